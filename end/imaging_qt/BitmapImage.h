// Our bottom-up bitmaps as Qt images, for painting and for PNG output.
#pragma once

#include <QImage>

#include "imaging/Bitmap.h"

namespace imaging {

// A top-down copy of the bitmap: RGB32 for 24-bit pages, Mono with the colour
// table black, white for one-bit pages. A null image when the bitmap is empty or
// the image cannot be allocated.
QImage ToQImage(const Bitmap& bitmap);
// The same into `image`, whose pixels are reused when it already has the size and
// format and is not shared (a page turn then maps no new memory); false (and a
// null image) for an empty bitmap or when no memory is left.
bool ToQImage(const Bitmap& bitmap, QImage* image);

// A 24-bit bitmap of any Qt image; false when the image is null or the memory
// cannot be had.
bool FromQImage(const QImage& image, Bitmap* out);

}  // namespace imaging
