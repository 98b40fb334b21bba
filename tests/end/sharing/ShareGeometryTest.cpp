// Where the push window goes, what part of a window is captured, the animation's
// frames, and the screen's pixel rows as a bottom-up bitmap.
#include <gtest/gtest.h>

#include <vector>

#include "sharing/ShareGeometry.h"

using namespace sharing;

namespace {

TEST(PushWindow, FollowsWindowsOfAtLeast100PixelsToTheirCaption) {
  struct Case {
    QRect window;
    bool visible;
    QPoint remembered;
    std::optional<QPoint> expected;
  };
  const Case cases[] = {
      {QRect(250, 150, 400, 300), true, QPoint(0, 0), QPoint(560, 156)},
      {QRect(0, 0, 100, 100), true, QPoint(0, 0), QPoint(10, 6)},       // smallest followed
      {QRect(10, 10, 99, 300), true, QPoint(0, 0), std::nullopt},        // 99 wide
      {QRect(10, 10, 300, 99), true, QPoint(0, 0), std::nullopt},        // 99 high
      {QRect(250, 150, 400, 300), false, QPoint(0, 0), std::nullopt},    // not visible
      {QRect(250, 150, 400, 300), true, QPoint(560, 156), std::nullopt}, // already there
      {QRect(-200, -20, 150, 120), true, QPoint(0, 0), QPoint(-140, -14)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FollowPoint(c.window, c.visible, c.remembered), c.expected)
        << c.window.x() << "," << c.window.y() << " " << c.window.width() << "x" << c.window.height();
  }
}

TEST(Capture, TakesTheOnScreenPartOfAWindow) {
  const QRect screen(0, 0, 800, 600);
  struct Case {
    QRect window, expected;
  };
  const Case cases[] = {
      {QRect(100, 100, 300, 200), QRect(100, 100, 300, 200)},
      {QRect(650, 450, 300, 200), QRect(650, 450, 150, 150)},
      {QRect(-100, -50, 300, 200), QRect(0, 0, 200, 150)},
      {QRect(-10, -10, 1000, 900), screen},
      {QRect(800, 0, 50, 50), QRect()},   // just beyond the right edge
      {QRect(-50, 10, 50, 50), QRect()},  // just before the left edge
  };
  for (const Case& c : cases) EXPECT_EQ(ClipToScreen(c.window, screen), c.expected) << c.window.x();
}

TEST(Capture, TheFrameShrinksOntoTheWindowInEightSteps) {
  const std::vector<QRect> frames = ShrinkingFrames(QRect(100, 100, 320, 160));
  ASSERT_EQ(frames.size(), 8u);
  EXPECT_EQ(frames.front(), QRect(-60, 20, 640, 320));
  // A sixteenth of the width and height off every side at each step.
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i], frames[i - 1].adjusted(20, 10, -20, -10));
  EXPECT_EQ(frames.back(), QRect(80, 90, 360, 180));
}

// Two rows of two pixels: red, green on top; blue, white below.
struct Pixels {
  std::vector<uint8_t> data;
  ScreenFormat format;
};

Pixels TwoByTwo(int bitsPerPixel, bool lsbFirst) {
  const uint32_t rgb[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  Pixels p;
  p.format.bitsPerPixel = bitsPerPixel;
  p.format.lsbFirst = lsbFirst;
  const size_t bytes = static_cast<size_t>(bitsPerPixel / 8);
  const size_t stride = (2 * bytes + 3) / 4 * 4;
  p.data.assign(2 * stride, 0xEE);
  for (int i = 0; i < 4; ++i) {
    uint8_t* at = p.data.data() + static_cast<size_t>(i / 2) * stride + static_cast<size_t>(i % 2) * bytes;
    for (size_t b = 0; b < bytes; ++b) {
      const size_t shift = lsbFirst ? b : bytes - 1 - b;
      at[b] = shift < 3 ? static_cast<uint8_t>(rgb[i] >> (8 * shift)) : 0;
    }
  }
  return p;
}

TEST(Capture, ScreenRowsBecomeABottomUpBitmap) {
  for (int bits : {32, 24}) {
    for (bool lsb : {true, false}) {
      SCOPED_TRACE(std::to_string(bits) + (lsb ? " lsb" : " msb"));
      const Pixels p = TwoByTwo(bits, lsb);
      imaging::Bitmap out;
      ASSERT_TRUE(ScreenToBitmap(p.data.data(), p.data.size(), 2, 2, p.format, &out));
      ASSERT_EQ(out.width, 2u);
      ASSERT_EQ(out.height, 2u);
      // Row 0 of the bitmap is the bottom row: blue, white. Bytes are blue, green, red.
      const std::vector<uint8_t> bottom(out.Row(0), out.Row(0) + 6), top(out.Row(1), out.Row(1) + 6);
      EXPECT_EQ(bottom, (std::vector<uint8_t>{255, 0, 0, 255, 255, 255}));
      EXPECT_EQ(top, (std::vector<uint8_t>{0, 0, 255, 0, 255, 0}));
    }
  }
}

TEST(Capture, UnreadableOrShortScreenDataIsRefused) {
  Pixels p = TwoByTwo(32, true);
  imaging::Bitmap out;
  EXPECT_FALSE(ScreenToBitmap(p.data.data(), p.data.size() - 1, 2, 2, p.format, &out));
  ScreenFormat sixteen = p.format;
  sixteen.bitsPerPixel = 16;
  EXPECT_FALSE(ScreenToBitmap(p.data.data(), p.data.size(), 2, 2, sixteen, &out));
  ScreenFormat swapped = p.format;
  std::swap(swapped.redMask, swapped.blueMask);
  EXPECT_FALSE(ScreenToBitmap(p.data.data(), p.data.size(), 2, 2, swapped, &out));
  EXPECT_FALSE(ScreenToBitmap(p.data.data(), p.data.size(), 0, 2, p.format, &out));
}

}  // namespace
