// A stored page as a PDF image: a JPEG file as it is (DCTDecode), a one-bit page
// as one-bit rows (Flate), a picture as RGB rows (Flate).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/JpegFile.h"

namespace pdf {

struct ImageStream {
  std::string entries;  // of the image's dictionary, without /Length
  // The stream bytes: `data` points into the stored JPEG, or at `owned`.
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t> owned;
};

// False when the JPEG's colours have no PDF colour space (the window cannot show
// them either).
bool JpegImage(const std::vector<uint8_t>& jpeg, const imaging::JpegHeader& header, ImageStream* image);
// The rows of a one-bit page top row first, each (width + 7) / 8 bytes: the PDF's
// layout of the same bits (0 black, 1 white).
std::vector<uint8_t> OneBitRows(const imaging::Bitmap& page);
bool OneBitImage(const imaging::Bitmap& page, ImageStream* image);
bool ColourImage(const imaging::Bitmap& picture, ImageStream* image);

}  // namespace pdf
