// Our bottom-up bitmaps as Qt images, for painting and for PNG output.
#pragma once

#include <QImage>

#include "imaging/Bitmap.h"

namespace imaging {

// A top-down copy of the bitmap: RGB888 for 24-bit pages, Mono with the colour
// table black, white for one-bit pages. A null image when the bitmap is empty or
// the image cannot be allocated.
QImage ToQImage(const Bitmap& bitmap);

}  // namespace imaging
