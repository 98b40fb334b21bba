// PNG pictures of page bitmaps, for the browsers: one-bit pages stay one bit deep
// (0 black, 1 white, as the page stores them), 24-bit pictures become RGB.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"

namespace gateway {

// Encodes `bitmap` (1 or 24 bits per pixel, rows bottom-up) as a PNG file in
// *out. False, with *out empty, for an empty bitmap or when libpng fails.
bool EncodePng(const imaging::Bitmap& bitmap, std::vector<uint8_t>* out);

}  // namespace gateway
