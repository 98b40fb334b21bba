/*
 * Spool page files are checked from both ends here: pages are written, their bytes compared with
 * the driver's header and row layout, then read back or damaged on purpose. The writer puts each
 * page at base plus ".n" by way of a scratch file that is renamed away. An end marker closes a run
 * of pages. The reader reports each kind of damage as its own status.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "end/imaging/ImagingTestSupport.h"
#include "spool/SpoolPage.h"

namespace {

using imaging::Bitmap;
using spool::ReadStatus;
using namespace imaging_test;

TEST(SpoolPage, WrittenPagesHaveTheDriverLayout) {
  TempDir dir;
  const std::string base = dir.File("vl983");
  const Bitmap colour = MakeBitmap24(3, 2, [](uint32_t x, uint32_t y) { return Rgb{uint8_t(x), uint8_t(y), 9}; });
  ASSERT_TRUE(spool::WritePage(base, 1, colour));
  const Bytes file = ReadBytes(base + ".1");
  // Three 24-bit pixels take 9 bytes, padded to a 12-byte stride, so two rows give 24 bytes after
  // the 8-byte header.
  ASSERT_EQ(file.size(), 8u + 12 * 2);
  // Four magic bytes, then width and height as two bytes each with the low byte first: here 3 and
  // 2.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), (Bytes{'K', 'X', 'B', 'P', 3, 0, 2, 0}));
  // Rows are copied just as the bitmap holds them, padding included.
  EXPECT_EQ(Bytes(file.begin() + 8, file.end()), Bytes(colour.bits.data(), colour.bits.data() + 24));
  EXPECT_FALSE(std::filesystem::exists(spool::ScratchPath(base))) << "scratch file renamed away";

  const Bitmap mono = MakeBitmap1(33, 2, [](uint32_t x, uint32_t) { return x % 2 == 0; });
  ASSERT_TRUE(spool::WritePage(base, 2, mono));
  const Bytes monoFile = ReadBytes(base + ".2");
  ASSERT_EQ(monoFile.size(), 8u + 8 * 2);  // 33 pixels: 5 bytes, stride 8
  EXPECT_EQ(Bytes(monoFile.begin(), monoFile.begin() + 8), (Bytes{'K', 'X', 'B', 'I', 33, 0, 2, 0}));

  ASSERT_TRUE(spool::WriteEndMarker(base, 3));
  // Only the marker file counts: a page file and a missing file do not.
  EXPECT_TRUE(spool::IsEndMarker(base + ".3"));
  EXPECT_FALSE(spool::IsEndMarker(base + ".2"));
  EXPECT_FALSE(spool::IsEndMarker(base + ".4"));

  for (int n : {1, 2}) {
    Bitmap read;
    ASSERT_EQ(spool::ReadPage(spool::PagePath(base, n), &read), ReadStatus::kOk);
    const Bitmap& written = n == 1 ? colour : mono;
    EXPECT_EQ(read.width, written.width);
    EXPECT_EQ(read.height, written.height);
    EXPECT_EQ(read.bitsPerPixel, written.bitsPerPixel);
    EXPECT_EQ(Bytes(read.bits.data(), read.bits.data() + read.bits.size()),
              Bytes(written.bits.data(), written.bits.data() + written.bits.size()));
  }
  Bitmap read;
  EXPECT_EQ(spool::ReadPage(base + ".3", &read), ReadStatus::kEndMarker);
}

TEST(SpoolPage, DamagedFilesAreTold) {
  TempDir dir;
  // At 2x2 and 24 bits a row is 6 bytes padded to 8, so a whole file is 8 + 16 bytes.
  const Bytes header24 = {'K', 'X', 'B', 'P', 2, 0, 2, 0};
  Bytes whole = header24;
  whole.resize(8 + 8 * 2, 0);
  struct Case {
    const char* name;
    Bytes bytes;
    ReadStatus status;
  };
  const std::vector<Case> cases = {
      {"three bytes", {'K', 'X', 'B'}, ReadStatus::kTooShort},
      {"magic only", {'K', 'X', 'B', 'I'}, ReadStatus::kTooShort},
      {"unknown magic", {'A', 'B', 'C', 'D', 1, 0, 1, 0, 0, 0, 0, 0}, ReadStatus::kUnknownMagic},
      {"rows cut short", Bytes(whole.begin(), whole.end() - 1), ReadStatus::kTruncated},
      {"zero width", {'K', 'X', 'B', 'I', 0, 0, 5, 0}, ReadStatus::kEmpty},
      {"huge claim", {'K', 'X', 'B', 'P', 0xFF, 0xFF, 0xFF, 0xFF}, ReadStatus::kTooLarge},
      {"whole", whole, ReadStatus::kOk},
  };
  for (const Case& c : cases) {
    // Every case reuses one file; length gives the bytes it held, and the page stays empty on any
    // status but kOk.
    WriteBytes(dir.File("page"), c.bytes);
    Bitmap page;
    uint64_t length = 0;
    EXPECT_EQ(spool::ReadPage(dir.File("page"), &page, &length), c.status) << c.name;
    EXPECT_EQ(length, c.bytes.size()) << c.name;
    EXPECT_EQ(page.empty(), c.status != ReadStatus::kOk) << c.name;
  }
  Bitmap page;
  EXPECT_EQ(spool::ReadPage(dir.File("none"), &page), ReadStatus::kMissing);
}

TEST(SpoolPage, WriterRefusesPagesTheLayoutCannotHold) {
  TempDir dir;
  const std::string base = dir.File("vl983");
  Bitmap wide;
  // A width of 70000 does not fit in the header's two width bytes.
  wide.Allocate(70000, 1, 1);
  EXPECT_FALSE(spool::WritePage(base, 1, wide));
  EXPECT_FALSE(spool::WritePage(base, 1, Bitmap()));
  // Neither refused write leaves a page file behind.
  EXPECT_FALSE(std::filesystem::exists(base + ".1"));
}

}  // namespace
