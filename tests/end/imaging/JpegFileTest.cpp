/*
 * Checks the JPEG reader and writer in imaging against files in a TempDir and buffers in memory.
 * It checks size, row stride and the bottom-up, blue-green-red row order of the 24-bit bitmaps
 * read back. It also reads greyscale and CMYK files made directly with libjpeg. Failure cases
 * cover empty or 1-bit bitmaps, exact error texts, damaged or truncated data, and files too small
 * for the size their header claims. The last test checks the size-only header read.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>

#include <jpeglib.h>

#include "end/imaging/HostileImages.h"
#include "end/imaging/ImagingTestSupport.h"
#include "imaging/JpegFile.h"

namespace {

using imaging::Bitmap;
using namespace imaging_test;

// Writes a JPEG straight through libjpeg with the given colour space, for the kinds
// our writer does not make (greyscale, CMYK).
Bytes LibjpegEncode(uint32_t width, uint32_t height, int components, J_COLOR_SPACE space,
                    const Bytes& samples) {
  // jpeg_std_error installs libjpeg's default handler, which ends the process on a fatal error, so
  // this helper must only be given valid sizes and enough samples.
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates and grows the buffer itself; it is released with free once copied out.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  // TRUE keeps the quantisation values within baseline limits at quality 95.
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < height) {
    // samples holds height rows of width * components bytes with no row padding; the library reads
    // each row through the non-const JSAMPROW.
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + cinfo.next_scanline * width * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  free(buffer);
  return out;
}

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value; on
// failure the empty result makes the caller's own checks fail.
Bytes EncodeOrDie(const Bitmap& bitmap, int quality = 90) {
  Bytes out;
  EXPECT_TRUE(imaging::EncodeJpeg(bitmap, quality, &out));
  return out;
}

// A 1-pixel row takes 3 bytes, rounded up to a stride of 4, and the reader clears the extra byte.
TEST(JpegFile, OnePixelColourHasStrideFour) {
  TempDir dir;
  const std::string path = dir.File("one.jpg");
  ASSERT_TRUE(imaging::WriteJpegFile(path, MakeBitmap24(1, 1, [](auto, auto) { return Rgb{200, 100, 50}; }), 75));
  Bitmap read;
  std::string error;
  ASSERT_TRUE(imaging::ReadJpegFile(path, &read, &error)) << error;
  EXPECT_EQ(read.width, 1u);
  EXPECT_EQ(read.height, 1u);
  ASSERT_EQ(read.bits.size(), 4u);
  EXPECT_TRUE(Near(PixelAt(read, 0, 0), {200, 100, 50}, 6));
  EXPECT_EQ(read.bits.data()[3], 0) << "padding byte";
}

TEST(JpegFile, StridesOfWidthsThreeAndFour) {
  // Strides are 3 * width rounded up to a multiple of four: 9 and 12 both give 12, and 15 gives
  // 16.
  for (const auto& [width, stride] : {std::pair{3u, 12u}, std::pair{4u, 12u}, std::pair{5u, 16u}}) {
    const Bytes jpeg = EncodeOrDie(MakeBitmap24(width, 2, [](auto, auto) { return Rgb{9, 9, 9}; }));
    Bitmap read;
    ASSERT_TRUE(imaging::ReadJpegMemory(jpeg.data(), jpeg.size(), &read));
    EXPECT_EQ(read.Stride(), stride) << width;
    EXPECT_EQ(read.bits.size(), stride * 2) << width;
  }
}

TEST(JpegFile, RoundTripKeepsSizeAndRowOrder) {
  // Top half red, bottom half blue, a green column on the left.
  const Bitmap page = MakeBitmap24(32, 16, [](uint32_t x, uint32_t y) {
    if (x < 8) return Rgb{0, 255, 0};
    return y < 8 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
  });
  TempDir dir;
  ASSERT_TRUE(imaging::WriteJpegFile(dir.File("p.jpg"), page, 90));
  Bitmap read;
  ASSERT_TRUE(imaging::ReadJpegFile(dir.File("p.jpg"), &read));
  EXPECT_EQ(read.width, 32u);
  EXPECT_EQ(read.height, 16u);
  // Tolerance 24 absorbs the colour loss of compression, and the sample points sit away from the
  // colour edges.
  EXPECT_TRUE(Near(PixelAt(read, 20, 2), {255, 0, 0}, 24));
  EXPECT_TRUE(Near(PixelAt(read, 20, 13), {0, 0, 255}, 24));
  EXPECT_TRUE(Near(PixelAt(read, 2, 8), {0, 255, 0}, 24));
  // The bottom row comes first in memory.
  const uint8_t* first = read.Row(0) + 20 * 3;
  EXPECT_GT(first[0], 200);  // blue
  EXPECT_LT(first[2], 60);   // red
}

TEST(JpegFile, GreyscaleReadsAsEqualChannels) {
  Bytes samples(4 * 3);
  // Twelve distinct grey levels from 0 to 220, so a reader that mixed up the channels would show
  // unequal values.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 20);
  const Bytes jpeg = LibjpegEncode(4, 3, 1, JCS_GRAYSCALE, samples);
  Bitmap read;
  ASSERT_TRUE(imaging::ReadJpegMemory(jpeg.data(), jpeg.size(), &read));
  ASSERT_EQ(read.width, 4u);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const Rgb p = PixelAt(read, x, y);
      EXPECT_EQ(p[0], p[1]);
      EXPECT_EQ(p[1], p[2]);
    }
}

TEST(JpegFile, CmykIsConvertedToRgb) {
  // libjpeg marks CMYK files with the Adobe marker, whose inks are stored
  // inverted: 255 is no ink. Left pixel: no ink (white); right: full magenta.
  const Bytes samples = {255, 255, 255, 255, 255, 0, 255, 255};
  Bytes wide;
  // Each row is 8 white pixels, then 8 magenta ones, giving a 16 x 8 image. x = 2 and x = 13 stay
  // clear of the seam at x = 8, where compression blurs the colours.
  for (int i = 0; i < 8; ++i) wide.insert(wide.end(), samples.begin(), samples.begin() + 4);
  for (int i = 0; i < 8; ++i) wide.insert(wide.end(), samples.begin() + 4, samples.end());
  Bytes rows;
  for (int y = 0; y < 8; ++y) rows.insert(rows.end(), wide.begin(), wide.end());
  const Bytes jpeg = LibjpegEncode(16, 8, 4, JCS_CMYK, rows);
  Bitmap read;
  ASSERT_TRUE(imaging::ReadJpegMemory(jpeg.data(), jpeg.size(), &read));
  EXPECT_TRUE(Near(PixelAt(read, 2, 4), {255, 255, 255}, 8));
  EXPECT_TRUE(Near(PixelAt(read, 13, 4), {255, 0, 255}, 8));
}

TEST(JpegFile, WriteRefusesEmptyImagesAndCreatesNoFile) {
  TempDir dir;
  Bitmap empty;
  // Both an empty bitmap and a 1-bit one are refused before any file is created.
  EXPECT_FALSE(imaging::WriteJpegFile(dir.File("h0.jpg"), empty, 75));
  EXPECT_FALSE(std::filesystem::exists(dir.File("h0.jpg")));
  Bitmap oneBit = MakeBitmap1(8, 8, [](auto, auto) { return true; });
  EXPECT_FALSE(imaging::WriteJpegFile(dir.File("b.jpg"), oneBit, 75));
  EXPECT_FALSE(std::filesystem::exists(dir.File("b.jpg")));
}

TEST(JpegFile, FailuresReportTheirTexts) {
  Bitmap read;
  std::string error;
  EXPECT_FALSE(imaging::ReadJpegFile("/nonexistent/a.jpg", &read, &error));
  // The texts are compared whole, including their prefix line and trailing newline.
  EXPECT_EQ(error, "JPEG :\nCan't open /nonexistent/a.jpg\n");

  const Bitmap one = MakeBitmap24(2, 2, [](auto, auto) { return Rgb{1, 2, 3}; });
  EXPECT_FALSE(imaging::WriteJpegFile("/nonexistent/b.jpg", one, 75, &error));
  EXPECT_EQ(error, "JpegFile :\nCan't open /nonexistent/b.jpg\n");

  const Bytes big = EncodeOrDie(MakeBitmap24(64, 64, [](auto, auto) { return Rgb{1, 2, 3}; }));
  // With the braced limit of 64 * 63 = 4032, the 64 x 64 image is refused as out of memory, and
  // read is left empty.
  EXPECT_FALSE(imaging::ReadJpegMemory(big.data(), big.size(), &read, &error, {64 * 63}));
  EXPECT_EQ(error, "JpegFile :\nOut of memory");
  EXPECT_TRUE(read.empty());
}

TEST(JpegFile, DamagedDataFailsWithTheLibraryMessageAndNothingLeft) {
  const Bytes good = EncodeOrDie(MakeBitmap24(160, 120, [](uint32_t x, uint32_t y) {
    return Rgb{uint8_t(x * 37 + y), uint8_t(y * 11 ^ x), uint8_t(x * y)};
  }));
  // Cases: no bytes, the start marker alone, the first 20 bytes of a valid file, and 100 bytes
  // with no JPEG marker.
  const std::vector<Bytes> damaged = {
      {},
      {0xFF, 0xD8},
      Bytes(good.begin(), good.begin() + 20),
      Bytes(100, 0x42),
  };
  for (const Bytes& bytes : damaged) {
    Bitmap read;
    std::string error;
    EXPECT_FALSE(imaging::ReadJpegMemory(bytes.data(), bytes.size(), &read, &error)) << bytes.size();
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(read.width, 0u);
  }
  // Entropy data cut short still decodes: libjpeg pads the missing part.
  const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 2 / 3));
  Bitmap read;
  EXPECT_TRUE(imaging::ReadJpegMemory(cut.data(), cut.size(), &read));
  EXPECT_EQ(read.height, 120u);
}

TEST(JpegFile, FilesTooShortForTheirImageAreRefusedBeforeDecoding) {
  // One bit per 8 x 8 block is the least a Huffman-coded scan spends.
  struct Case {
    // At least one bit per 8 x 8 block: 10000 x 10000 is 1250 * 1250 blocks per component, about
    // 195 KB for one component. 2000 x 2000 is 62,500 blocks, about 7.8 KB. 100 x 100 is only 169
    // blocks.
    uint16_t width, height;
    bool refused;
  } cases[] = {
      {10000, 10000, true},  // 1.5 million blocks from a few hundred bytes
      {2000, 2000, true},
      {100, 100, false},     // few enough blocks: decoded, the missing part padded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Bytes file = CutProgressiveJpeg(c.width, c.height);
    Bitmap read;
    std::string error;
    EXPECT_EQ(imaging::ReadJpegMemory(file.data(), file.size(), &read, &error), !c.refused);
    if (c.refused) {
      // The message states the real file length, so the check is on size against claim and not on
      // decoding.
      EXPECT_EQ(error, "a JPEG file of " + std::to_string(file.size()) + " bytes cannot hold a " +
                           std::to_string(c.width) + " x " + std::to_string(c.height) + " image");
      EXPECT_TRUE(read.empty());
    }
    // A file is measured by its length on disk.
    TempDir dir;
    WriteBytes(dir.File("a.jpg"), file);
    // read and error carry over from the memory read above; only the return value is compared.
    EXPECT_EQ(imaging::ReadJpegFile(dir.File("a.jpg"), &read, &error), !c.refused);
  }
}

TEST(JpegFile, HeaderOnlyGivesTheSize) {
  const Bytes jpeg = EncodeOrDie(MakeBitmap24(33, 17, [](auto, auto) { return Rgb{0, 0, 0}; }));
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(imaging::ReadJpegSize(jpeg.data(), jpeg.size(), &width, &height));
  EXPECT_EQ(width, 33u);
  EXPECT_EQ(height, 17u);
  // Ten bytes stop before the frame header, so the size cannot be read.
  EXPECT_FALSE(imaging::ReadJpegSize(jpeg.data(), 10, &width, &height));
}

}  // namespace
