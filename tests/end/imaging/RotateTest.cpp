#include <gtest/gtest.h>

#include "end/imaging/ImagingTestSupport.h"
#include "imaging/Rotate.h"

namespace {

using imaging::Bitmap;
using namespace imaging_test;

// Pixel (x, y) from the top-left of a W × H page lands at
//   counter-clockwise: (y, W - 1 - x)    clockwise: (H - 1 - y, x)
TEST(Rotate, QuarterTurnsMoveEveryPixel) {
  const uint32_t w = 5, h = 3;
  const auto colour = [](uint32_t x, uint32_t y) { return Rgb{uint8_t(x), uint8_t(y), 7}; };
  const auto white = [](uint32_t x, uint32_t y) { return (x * 3 + y) % 4 == 0; };
  const Bitmap colourPage = MakeBitmap24(w, h, colour);
  const Bitmap monoPage = MakeBitmap1(w, h, white);
  for (int rotation : {1, 2}) {
    Bitmap turned, turnedMono;
    ASSERT_TRUE(imaging::RotateBitmap(colourPage, rotation, &turned));
    ASSERT_TRUE(imaging::RotateBitmap(monoPage, rotation, &turnedMono));
    EXPECT_EQ(turned.width, h);
    EXPECT_EQ(turned.height, w);
    EXPECT_EQ(turned.Stride(), 12u);
    EXPECT_EQ(turnedMono.width, h);
    EXPECT_EQ(turnedMono.height, w);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t nx = rotation == 1 ? y : h - 1 - y;
        const uint32_t ny = rotation == 1 ? w - 1 - x : x;
        EXPECT_EQ(PixelAt(turned, nx, ny), colour(x, y)) << rotation << " " << x << "," << y;
        EXPECT_EQ(WhiteAt(turnedMono, nx, ny), white(x, y)) << rotation << " " << x << "," << y;
      }
  }
}

TEST(Rotate, RefusesWhatItCannotTurn) {
  Bitmap out;
  const Bitmap page = MakeBitmap24(2, 2, [](auto, auto) { return Rgb{}; });
  EXPECT_FALSE(imaging::RotateBitmap(page, 0, &out));
  EXPECT_FALSE(imaging::RotateBitmap(page, 3, &out));
  EXPECT_FALSE(imaging::RotateBitmap(Bitmap(), 1, &out));
}

}  // namespace
