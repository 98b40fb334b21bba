// The arithmetic of application sharing, with no window inside: where the push
// window goes for a foreground window, the part of a window that is on the screen,
// the frames of the animation round a shared window, and the screen's pixel rows
// turned into the system's bottom-up 24-bit bitmap.
#pragma once

#include <QPoint>
#include <QRect>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/Bitmap.h"

namespace sharing {

// The push window sits this far left of the foreground window's right edge and
// this far below its top edge: on its caption.
inline constexpr int kPushRightOffset = 90;
inline constexpr int kPushTopOffset = 6;
// Windows narrower or lower than this are not followed.
inline constexpr int kSmallestFollowed = 100;
// The follow timer of the push window.
inline constexpr unsigned kFollowTimer = 5;
inline constexpr unsigned kFollowPeriodMs = 100;

// Where the push window goes for a window with the screen rectangle `window`.
QPoint PushPointFor(const QRect& window);

// The follow timer's decision for the foreground window's rectangle: the new point
// of the push window, or nothing when it stays (a window below kSmallestFollowed
// in either direction, an invisible window, or the point it already has).
std::optional<QPoint> FollowPoint(const QRect& window, bool visible, QPoint remembered);

// The part of `window` inside `screen` (left and top not below the screen's, right
// and bottom not beyond it); empty when nothing of it is on the screen.
QRect ClipToScreen(const QRect& window, const QRect& screen);

// The rectangles of the animation round a window about to be shared: it starts
// inflated on every side by half the window's width and height and shrinks by a
// sixteenth of them at each of `steps` steps.
std::vector<QRect> ShrinkingFrames(const QRect& window, int steps = 8);

// Pixel formats of an X server's screen we turn into bitmaps.
struct ScreenFormat {
  int bitsPerPixel = 32;  // 32 or 24 bits a pixel in the image data
  uint32_t redMask = 0xFF0000, greenMask = 0x00FF00, blueMask = 0x0000FF;
  bool lsbFirst = true;  // byte order of the image data
  int scanlinePad = 32;  // each row padded to this many bits
};
// True when ScreenToBitmap reads this format: 24 or 32 bits a pixel with 8-bit
// red, green and blue masks of 0xFF0000, 0xFF00 and 0xFF.
bool IsReadableFormat(const ScreenFormat& format);

// Turns `width` × `height` screen pixels, top row first, as an X server sends them
// in `format`, into a 24-bit bottom-up bitmap. False when the format is not
// readable, the data is shorter than the rows need, or memory cannot be had.
bool ScreenToBitmap(const uint8_t* data, size_t size, int width, int height, const ScreenFormat& format,
                    imaging::Bitmap* out);

}  // namespace sharing
