// Quarter turns of a page bitmap (24 or 1 bit per pixel), as applied to printed
// pages before they are stored.
#pragma once

#include "imaging/Bitmap.h"

namespace imaging {

enum Rotation : int {
  kRotateNone = 0,
  kRotateCounterClockwise = 1,  // the top edge of the page becomes the left edge
  kRotateClockwise = 2,
};

// Writes `src` turned by a quarter into `dst` (width and height exchanged, row
// stride recomputed). Returns false when the rotation is not 1 or 2, the bitmap is
// empty, or memory cannot be had.
bool RotateBitmap(const Bitmap& src, int rotation, Bitmap* dst);

}  // namespace imaging
