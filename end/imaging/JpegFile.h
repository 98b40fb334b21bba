// JPEG files to and from the 24-bit bitmap, on libjpeg-turbo's libjpeg 6 interface.
// Failures come back as the text the caller shows in a message box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"

namespace imaging {

// Texts shown for JPEG failures; "%s" stands for the path.
inline constexpr char kJpegReadCantOpen[] = "JPEG :\nCan't open %s\n";
inline constexpr char kJpegOutOfMemory[] = "JpegFile :\nOut of memory";  // stop icon
inline constexpr char kJpegWriteCantOpen[] = "JpegFile :\nCan't open %s\n";

// Quality of page records, JPEG copies of BMP files and shared window pictures.
inline constexpr int kJpegPageQuality = 75;
// Quality of the picture tiles cut from a wide JPEG.
inline constexpr int kJpegTileQuality = 30;

// Reads a JPEG file into a 24-bit bitmap. Colour and greyscale images come out as
// blue, green, red; CMYK images are converted to RGB. Returns false with `out`
// empty and the text to show in *error when the file cannot be opened or decoded.
bool ReadJpegFile(const std::string& path, Bitmap* out, std::string* error = nullptr,
                  const DecodeLimits& limits = {});

// The same for a JPEG file held in memory (a page record of a container).
bool ReadJpegMemory(const uint8_t* data, size_t size, Bitmap* out,
                    std::string* error = nullptr, const DecodeLimits& limits = {});

// The same at reduced size, for small pictures: the decoder scales by 1/2, 1/4 or
// 1/8 while decoding, choosing the smallest result at least `minWidth` wide (the
// full size when even 1/2 is narrower).
bool ReadJpegMemoryScaled(const uint8_t* data, size_t size, uint32_t minWidth, Bitmap* out,
                          std::string* error = nullptr, const DecodeLimits& limits = {});

// What the header of a JPEG file says, without decoding the image.
struct JpegHeader {
  enum class Colours { kGray, kRgb, kYcc, kCmyk, kYcck, kOther };
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;
  Colours colours = Colours::kOther;
  // An Adobe marker: CMYK is stored with the inks inverted (255 = no ink).
  bool adobe = false;
  // The JFIF density: unit 0 is an aspect ratio only, 1 dots per inch, 2 dots per
  // centimetre.
  int densityUnit = 0;
  uint16_t xDensity = 0;
  uint16_t yDensity = 0;
};

// Reads only the header; true with the image size when it is a readable JPEG header.
bool ReadJpegSize(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height);
bool ReadJpegHeader(const uint8_t* data, size_t size, JpegHeader* header);

// Writes a 24-bit bitmap as a baseline JPEG file with the given quality (0-100).
// Returns false, creating no file, when the image is empty; a file left half
// written by a failed compression is removed.
bool WriteJpegFile(const std::string& path, const Bitmap& image, int quality,
                   std::string* error = nullptr);

// The same into memory: *out receives the complete JPEG file.
bool EncodeJpeg(const Bitmap& image, int quality, std::vector<uint8_t>* out,
                std::string* error = nullptr);

// Replaces the first "%s" of a message format with the path.
std::string FormatPathMessage(const char* format, const std::string& path);

}  // namespace imaging
