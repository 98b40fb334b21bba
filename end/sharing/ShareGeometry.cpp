/*
 * Pure geometry and pixel arithmetic for application sharing, with no X11 calls. It places the
 * push window on a foreground window's caption, decides when the follow timer should move it,
 * clips windows to the screen and builds the shrinking animation frames. ScreenToBitmap checks the
 * format with IsReadableFormat before it reads a single byte.
 */
#include "sharing/ShareGeometry.h"

#include <algorithm>

namespace sharing {

// Example: a window at (100, 50) that is 800 wide gives (100 + 800 - 90, 50 + 6) = (810, 56).
QPoint PushPointFor(const QRect& window) {
  // QRect's right() is the last pixel column; the edge is one beyond it.
  return QPoint(window.x() + window.width() - kPushRightOffset, window.y() + kPushTopOffset);
}

std::optional<QPoint> FollowPoint(const QRect& window, bool visible, QPoint remembered) {
  if (window.width() < kSmallestFollowed || window.height() < kSmallestFollowed) return std::nullopt;
  const QPoint point = PushPointFor(window);
  if (point == remembered || !visible) return std::nullopt;
  return point;
}

QRect ClipToScreen(const QRect& window, const QRect& screen) {
  const QRect clipped = window.intersected(screen);
  return clipped.isValid() ? clipped : QRect();
}

std::vector<QRect> ShrinkingFrames(const QRect& window, int steps) {
  std::vector<QRect> frames;
  // Example with a 320 × 160 window and 8 steps: dx = 20 and dy = 10. The first frame reaches 160
  // and 80 pixels past each side, and the last reaches 20 and 10.
  const int dx = window.width() / 16, dy = window.height() / 16;
  QRect frame = window.adjusted(-window.width() / 2, -window.height() / 2, window.width() / 2, window.height() / 2);
  for (int i = 0; i < steps; ++i) {
    frames.push_back(frame);
    frame.adjust(dx, dy, -dx, -dy);
  }
  return frames;
}

bool IsReadableFormat(const ScreenFormat& format) {
  return (format.bitsPerPixel == 32 || format.bitsPerPixel == 24) && format.redMask == 0xFF0000 &&
         format.greenMask == 0x00FF00 && format.blueMask == 0x0000FF &&
         (format.scanlinePad == 8 || format.scanlinePad == 16 || format.scanlinePad == 32);
}

bool ScreenToBitmap(const uint8_t* data, size_t size, int width, int height, const ScreenFormat& format,
                    imaging::Bitmap* out) {
  if (!IsReadableFormat(format) || width <= 0 || height <= 0 || data == nullptr) return false;
  const size_t bytesPerPixel = static_cast<size_t>(format.bitsPerPixel / 8);
  const size_t padBytes = static_cast<size_t>(format.scanlinePad / 8);
  // Rows round up to whole pad units: 5 pixels at 3 bytes with 32-bit padding take 15 bytes, which
  // gives a 16-byte stride. Dividing size by stride avoids multiplying height by stride.
  const size_t stride = (static_cast<size_t>(width) * bytesPerPixel + padBytes - 1) / padBytes * padBytes;
  if (size / stride < static_cast<size_t>(height)) return false;
  if (!out->Allocate(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 24)) return false;
  // Byte positions of blue, green and red inside one pixel.
  const size_t last = bytesPerPixel - 1;
  // With 32 bits MSB first, last is 3, so blue, green and red sit at bytes 3, 2 and 1. With LSB
  // first they sit at 0, 1 and 2.
  const size_t blue = format.lsbFirst ? 0 : last, green = format.lsbFirst ? 1 : last - 1,
               red = format.lsbFirst ? 2 : last - 2;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = data + static_cast<size_t>(y) * stride;
    // The screen's top row is the bitmap's last.
    uint8_t* row = out->Row(static_cast<uint32_t>(height - 1 - y));
    for (int x = 0; x < width; ++x, in += bytesPerPixel) {
      row[3 * x] = in[blue];
      row[3 * x + 1] = in[green];
      row[3 * x + 2] = in[red];
    }
  }
  out->ClearRowPadding();
  return true;
}

}  // namespace sharing
