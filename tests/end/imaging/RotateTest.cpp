/*
 * Checks imaging::RotateBitmap on 24-bit and 1-bit bitmaps built with MakeBitmap24 and
 * MakeBitmap1. Rotations 1 and 2 swap width and height, and each pixel must land where the mapping
 * written above the first test puts it. Sizes around multiples of 8 test edge handling, and row
 * padding must come out zero. Rotations 0 and 3 and an empty bitmap must be refused.
 */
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
    // The turned width of 3 makes 9 bytes a row, rounded up to a stride of 12.
    EXPECT_EQ(turned.Stride(), 12u);
    EXPECT_EQ(turnedMono.width, h);
    EXPECT_EQ(turnedMono.height, w);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // With w = 5 and h = 3, pixel (4, 0) goes to (0, 0) for rotation 1 and to (2, 4) for
        // rotation 2.
        const uint32_t nx = rotation == 1 ? y : h - 1 - y;
        const uint32_t ny = rotation == 1 ? w - 1 - x : x;
        EXPECT_EQ(PixelAt(turned, nx, ny), colour(x, y)) << rotation << " " << x << "," << y;
        EXPECT_EQ(WhiteAt(turnedMono, nx, ny), white(x, y)) << rotation << " " << x << "," << y;
      }
  }
}

// Sizes around the 8-pixel blocks and tiles of the fast paths.
TEST(Rotate, OddSizesMatchPixelByPixel) {
  for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{8u, 8u}, std::pair{9u, 7u}, std::pair{37u, 21u},
                             std::pair{64u, 65u}, std::pair{130u, 3u}}) {
    const auto colour = [](uint32_t x, uint32_t y) { return Rgb{uint8_t(x * 5), uint8_t(y * 3), uint8_t(x ^ y)}; };
    const auto white = [](uint32_t x, uint32_t y) { return ((x * 7) ^ (y * 13)) % 3 == 0; };
    const Bitmap colourPage = MakeBitmap24(w, h, colour);
    const Bitmap monoPage = MakeBitmap1(w, h, white);
    for (int rotation : {1, 2}) {
      Bitmap turned, turnedMono;
      ASSERT_TRUE(imaging::RotateBitmap(colourPage, rotation, &turned));
      ASSERT_TRUE(imaging::RotateBitmap(monoPage, rotation, &turnedMono));
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t nx = rotation == 1 ? y : h - 1 - y;
          const uint32_t ny = rotation == 1 ? w - 1 - x : x;
          ASSERT_EQ(PixelAt(turned, nx, ny), colour(x, y)) << w << "x" << h << " " << rotation;
          ASSERT_EQ(WhiteAt(turnedMono, nx, ny), white(x, y)) << w << "x" << h << " " << rotation;
        }
      // Row padding is cleared in both.
      const size_t used24 = size_t(turned.width) * 3, used1 = (turnedMono.width + 7) / 8;
      for (uint32_t row = 0; row < turned.height; ++row) {
        for (size_t i = used24; i < turned.Stride(); ++i) ASSERT_EQ(turned.Row(row)[i], 0);
        for (size_t i = used1; i < turnedMono.Stride(); ++i) ASSERT_EQ(turnedMono.Row(row)[i], 0);
        if (turnedMono.width % 8) {
          // For a width of 3, spare is 0x1F: the five bits after pixel 2 in the row's last byte
          // must be clear.
          const uint8_t spare = static_cast<uint8_t>(0xFF >> (turnedMono.width % 8));
          ASSERT_EQ(turnedMono.Row(row)[used1 - 1] & spare, 0);
        }
      }
    }
  }
}

TEST(Rotate, RefusesWhatItCannotTurn) {
  Bitmap out;
  const Bitmap page = MakeBitmap24(2, 2, [](auto, auto) { return Rgb{}; });
  // Only rotations 1 and 2 are accepted, and an empty source fails as well.
  EXPECT_FALSE(imaging::RotateBitmap(page, 0, &out));
  EXPECT_FALSE(imaging::RotateBitmap(page, 3, &out));
  EXPECT_FALSE(imaging::RotateBitmap(Bitmap(), 1, &out));
}

}  // namespace
