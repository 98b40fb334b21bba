/*
 * Converts between the bottom-up Bitmap and top-down QImage, flipping row order and swapping the
 * blue and red bytes of each pixel. The by-value ToQImage delegates to the pointer overload and
 * returns whatever image that left, which is null on failure.
 */
#include "imaging_qt/BitmapImage.h"

#include <cstring>

namespace imaging {

QImage ToQImage(const Bitmap& bitmap) {
  QImage image;
  ToQImage(bitmap, &image);
  return image;
}

bool ToQImage(const Bitmap& bitmap, QImage* image) {
  if (bitmap.empty() || bitmap.width == 0 || bitmap.height == 0) {
    *image = QImage();
    return false;
  }
  const int width = static_cast<int>(bitmap.width);
  const int height = static_cast<int>(bitmap.height);
  // 32-bit pixels are what painting and smooth scaling work in: one pass here
  // saves a conversion in each of them.
  const QImage::Format format = bitmap.bitsPerPixel == 1 ? QImage::Format_Mono : QImage::Format_RGB32;
  // A fresh image is allocated unless the target matches in size and format and shares no pixels
  // with another copy.
  if (image->size() != QSize(width, height) || image->format() != format || !image->isDetached()) {
    *image = QImage(width, height, format);
    if (image->isNull()) return false;
  }
  if (bitmap.bitsPerPixel == 1) {
    // Index 0 is black, so a clear bit paints black.
    image->setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // Only the bytes holding pixels are copied, e.g. width 10 gives 2 bytes.
    const size_t used = (bitmap.width + 7) / 8;
    for (int y = 0; y < height; ++y)
      std::memcpy(image->scanLine(y), bitmap.Row(static_cast<uint32_t>(height - 1 - y)), used);
  } else {
    for (int y = 0; y < height; ++y) {
      // The bottom source row becomes the top line.
      const uint8_t* src = bitmap.Row(static_cast<uint32_t>(height - 1 - y));
      auto* dst = reinterpret_cast<QRgb*>(image->scanLine(y));
      for (int x = 0; x < width; ++x, src += 3) dst[x] = qRgb(src[2], src[1], src[0]);
    }
  }
  return true;
}

bool FromQImage(const QImage& image, Bitmap* out) {
  if (image.isNull()) return false;
  // RGB888 stores red first, so each pixel is reversed into blue, green, red.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  if (rgb.isNull()) return false;
  const auto width = static_cast<uint32_t>(rgb.width());
  const auto height = static_cast<uint32_t>(rgb.height());
  if (!out->Allocate(width, height, 24)) return false;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = rgb.constScanLine(static_cast<int>(y));
    uint8_t* dst = out->Row(height - 1 - y);
    for (uint32_t x = 0; x < width; ++x, src += 3, dst += 3) dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
  }
  // Zeroes the stride padding the pixel loop never writes.
  out->ClearRowPadding();
  return true;
}

}  // namespace imaging
