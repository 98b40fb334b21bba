#include <gtest/gtest.h>

#include <QImage>

#include "end/imaging/ImagingTestSupport.h"
#include "imaging_qt/BitmapImage.h"

namespace {

using namespace imaging_test;

// A page converted into the image of the page before it reuses its pixels, but
// never those of an image someone else still holds, and follows a change of size
// or depth.
TEST(BitmapImage, ConversionReusesOnlyAnUnsharedImageOfTheSameShape) {
  const auto red = [](uint32_t, uint32_t) { return Rgb{255, 0, 0}; };
  const auto blue = [](uint32_t, uint32_t) { return Rgb{0, 0, 255}; };
  const imaging::Bitmap first = MakeBitmap24(6, 4, red);
  const imaging::Bitmap second = MakeBitmap24(6, 4, blue);

  QImage image;
  ASSERT_TRUE(imaging::ToQImage(first, &image));
  EXPECT_EQ(image.pixel(5, 3), qRgb(255, 0, 0));
  const uchar* pixels = image.constBits();
  ASSERT_TRUE(imaging::ToQImage(second, &image));
  EXPECT_EQ(image.constBits(), pixels) << "same shape, not shared: converted in place";
  EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 255));

  const QImage heldElsewhere = image;  // a picture handed to the index bar
  ASSERT_TRUE(imaging::ToQImage(first, &image));
  EXPECT_EQ(heldElsewhere.pixel(0, 0), qRgb(0, 0, 255)) << "the held copy is untouched";
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));

  const imaging::Bitmap wider = MakeBitmap24(9, 4, blue);
  ASSERT_TRUE(imaging::ToQImage(wider, &image));
  EXPECT_EQ(image.size(), QSize(9, 4));
  const imaging::Bitmap mono = MakeBitmap1(6, 4, [](uint32_t x, uint32_t) { return x % 2 == 0; });
  ASSERT_TRUE(imaging::ToQImage(mono, &image));
  EXPECT_EQ(image.format(), QImage::Format_Mono);
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 0));

  EXPECT_FALSE(imaging::ToQImage(imaging::Bitmap(), &image));
  EXPECT_TRUE(image.isNull());
}

}  // namespace
