// GIF87a/GIF89a decoder: holds a file in memory and decodes one image per call,
// moving on through the file and starting again after the trailer, so that an
// animation plays frame by frame as the view repaints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"

namespace imaging {

// One decoded image: 8-bit palette indexes, top row first, rows padded to a
// multiple of 4 bytes.
struct GifImage {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int stride = 0;
  bool interlaced = false;
  std::vector<uint8_t> pixels;            // stride × height
  std::array<uint8_t, 256 * 4> colours{};  // blue, green, red, 0 per entry
  int colourCount = 0;                     // entries taken from the file's table

  // The image as a 24-bit bitmap (bottom row first), for drawing and saving.
  bool ToBitmap(Bitmap* out) const;
};

// Why a Load or NextImage call gave nothing.
enum class GifProblem {
  kNone,             // none: NextImage found no further image
  kUnreadable,       // the file cannot be read or is no GIF
  kDamaged,          // the image's data are damaged or cut short before its codes
  kTooLarge,         // more pixels than the decode limits allow
  kMoreThanItsData,  // more pixels than the image's compressed data can give
  kOutOfMemory,      // the memory for the file or the image cannot be had
};

class GifDecoder {
 public:
  // Reads the file. Fails, leaving the decoder empty, when it cannot be read, is
  // shorter than the 13-byte header, is not "GIF87a" or "GIF89a", or its global
  // colour table is cut short. Reports the logical screen size.
  bool Load(const std::string& path, int* width = nullptr, int* height = nullptr);
  bool LoadMemory(const uint8_t* data, size_t size, int* width = nullptr,
                  int* height = nullptr);

  // Decodes the next image. Nothing when there is no further image before the end
  // of the data, or the image cannot be decoded; the call after that goes on (or
  // starts again from the first image).
  std::optional<GifImage> NextImage();

  // Why the last Load, LoadMemory or NextImage call gave nothing, with the size
  // of the image concerned, on one line (empty for kNone).
  GifProblem Problem() const { return problem_; }
  std::string DescribeProblem() const;

  bool IsLoaded() const { return screenWidth_ > 0; }
  void Release();

  void SetLimits(const DecodeLimits& limits) { limits_ = limits; }

  int ScreenWidth() const { return screenWidth_; }
  int ScreenHeight() const { return screenHeight_; }
  int BackgroundIndex() const { return background_; }
  // From the last graphic control extension.
  int Disposal() const { return disposal_; }  // packed byte AND 0x1C, not shifted
  bool TransparentFlag() const { return transparentFlag_; }
  int Delay() const { return delay_; }  // hundredths of a second
  int TransparentIndex() const { return transparentIndex_; }
  // Red + green·256 + blue·65536 of the transparent entry; recorded only.
  uint32_t TransparentColour() const { return transparentColour_; }

 private:
  bool Take(uint8_t* byte);
  bool SkipSubBlocks();
  bool SkipExtension(uint8_t label);
  void Rewind() { cursor_ = 0; }
  // Decodes the image whose descriptor follows the cursor; nothing when it is
  // damaged (the cursor then stands behind it) or the data ends inside it.
  std::optional<GifImage> DecodeImage(bool* dataEnded);
  // Bytes of the sub-blocks starting at `at`, up to their terminator or the end.
  size_t SubBlockBytes(size_t at) const;
  std::optional<GifImage> Refuse(GifProblem problem);

  std::vector<uint8_t> globalPalette_;  // red, green, blue per entry
  std::vector<uint8_t> data_;           // everything after the global table
  size_t cursor_ = 0;
  int globalEntries_ = 0;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  int background_ = 0;
  int disposal_ = 0;
  bool transparentFlag_ = false;
  int delay_ = 0;
  int transparentIndex_ = 0;
  uint32_t transparentColour_ = 0;
  DecodeLimits limits_;
  GifProblem problem_ = GifProblem::kNone;
  int problemWidth_ = 0;  // of the image a problem concerns
  int problemHeight_ = 0;
  size_t problemBytes_ = 0;  // of its compressed data
};

}  // namespace imaging
