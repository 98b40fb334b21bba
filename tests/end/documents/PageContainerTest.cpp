/*
 * Exercises PageContainer on files made of "PGXC", a 32-bit page count, one length-prefixed body
 * per page and an end byte 0x15. Open checks the header and indexes whole records. LoadPage,
 * GetPageInfo and ReadPageBody then decode a single body (ML10 for one-bit pages, JPEG otherwise),
 * so a damaged body fails alone. Writing is Begin, then AppendPage or AppendSpoolPage calls, then
 * Finish: only Finish writes the count, and after storing pages it leaves the container open on
 * the new file. AppendSpoolPage reads numbered files base.1, base.2 and so on in turn, deleting
 * each one it stores.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "documents/PageContainer.h"
#include "end/imaging/ImagingTestSupport.h"
#include "imaging/JpegFile.h"
#include "platform/Trace.h"
#include "spool/SpoolPage.h"

namespace {

using documents::ContainerStatus;
using documents::PageContainer;
using documents::PageInfo;
using documents::PageKind;
using imaging::Bitmap;
using namespace imaging_test;

// Builds a container with any claimed count, so the header and the bodies may disagree; each body
// is preceded by its 32-bit size, and the 0x15 end byte is optional.
Bytes Container(int32_t count, const std::vector<Bytes>& bodies, bool endByte = true) {
  Bytes out = {'P', 'G', 'X', 'C'};
  PutU32(out, static_cast<uint32_t>(count));
  for (const Bytes& body : bodies) {
    PutU32(out, static_cast<uint32_t>(body.size()));
    Append(out, body);
  }
  if (endByte) out.push_back(0x15);
  return out;
}

// An encoding failure is reported as a test failure, and the body is still returned.
Bytes Ml10(const Bitmap& page) {
  Bytes body;
  EXPECT_TRUE(documents::EncodeMl10Body(page, &body));
  return body;
}

// A one-bit page with a pattern that shows any misplaced bit.
Bitmap MonoPage(uint32_t width, uint32_t height) {
  // Bit (x, y) is set when (7x + 3y) mod 5 < 2. (0, 0) gives 0 and is set, while (1, 0) gives 2
  // and is clear, so a shifted or swapped row changes the bits.
  return MakeBitmap1(width, height, [](uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 5 < 2; });
}

Bytes BitsOf(const Bitmap& bitmap) { return Bytes(bitmap.bits.data(), bitmap.bits.data() + bitmap.bits.size()); }

class PageContainerTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_.File(name);
    WriteBytes(path, bytes);
    return path;
  }
  // Spool pages are written as this base plus ".N" for page N.
  std::string Base() const { return dir_.File("vl983"); }

  TempDir dir_;
  PageContainer container_;
};

TEST_F(PageContainerTest, OpenRefusesWhatIsNoContainer) {
  const Bytes good = Container(1, {Ml10(MonoPage(8, 8))});
  Bytes wrongMagic = good;
  wrongMagic[3] = 'X';
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Counts 1024 and -1 lie outside 0..1023 and are refused just like a wrong magic or a header cut
  // before its eighth byte; each refusal must leave the state kNone.
  const std::vector<Case> cases = {
      {"wrong magic", wrongMagic},
      {"empty", {}},
      {"magic only", {'P', 'G', 'X', 'C'}},
      {"seven bytes", Bytes(good.begin(), good.begin() + 7)},
      {"count 1024", Container(1024, {})},
      {"count -1", Container(-1, {})},
  };
  for (const Case& c : cases) {
    const std::string path = Write("bad.pgx", c.bytes);
    EXPECT_EQ(container_.Open(path), ContainerStatus::kBadFile) << c.name;
    EXPECT_EQ(container_.GetState(), PageContainer::State::kNone) << c.name;
    const auto message = documents::MessageFor(ContainerStatus::kBadFile, path);
    EXPECT_EQ(message.text, "The file is bad!\r\n" + path);
    EXPECT_EQ(message.caption, "Open file");
  }
  // A missing file gives kCannotOpen, not kBadFile.
  EXPECT_EQ(container_.Open(dir_.File("missing.pgx")), ContainerStatus::kCannotOpen);
  EXPECT_EQ(documents::MessageFor(ContainerStatus::kCannotOpen, "x").text, "Failed open the file");
}

// Counts 0 and 1023 both open. An empty body is only noticed when its page is loaded, as kBadPage.
TEST_F(PageContainerTest, PageCountsAtTheLimits) {
  EXPECT_EQ(container_.Open(Write("0.pgx", Container(0, {}))), ContainerStatus::kOk);
  EXPECT_EQ(container_.PageCount(), 0);
  EXPECT_FALSE(container_.HeaderClaimsMore());
  Bitmap page;
  EXPECT_EQ(container_.LoadPage(0, &page), ContainerStatus::kNoSuchPage);

  const std::vector<Bytes> bodies(1023, Bytes{});
  EXPECT_EQ(container_.Open(Write("1023.pgx", Container(1023, bodies))), ContainerStatus::kOk);
  EXPECT_EQ(container_.PageCount(), 1023);
  EXPECT_EQ(container_.LoadPage(1022, &page), ContainerStatus::kBadPage);  // empty body
}

TEST_F(PageContainerTest, CutShortFilesOpenWithTheirWholeRecords) {
  const Bitmap a = MonoPage(16, 4), b = MonoPage(24, 6);
  const Bytes whole = Container(3, {Ml10(a), Ml10(b), Ml10(MonoPage(8, 8))});
  // This is the offset of the third record's size field: 8 header bytes, then each earlier body
  // with its 4-byte size.
  const size_t thirdRecord = 8 + 4 + Ml10(a).size() + 4 + Ml10(b).size();
  // The cuts fall inside the third size field, just after it, inside its body, and two bytes
  // before the end (losing the end byte and one body byte). All of them leave two whole records
  // while the header still claims three.
  for (size_t cut : {thirdRecord + 2, thirdRecord + 4, thirdRecord + 10, whole.size() - 2}) {
    ASSERT_EQ(container_.Open(Write("cut.pgx", Bytes(whole.begin(), whole.begin() + cut))), ContainerStatus::kOk);
    EXPECT_EQ(container_.PageCount(), 2) << cut;
    EXPECT_TRUE(container_.HeaderClaimsMore());
    Bitmap page;
    ASSERT_EQ(container_.LoadPage(1, &page), ContainerStatus::kOk);
    EXPECT_EQ(BitsOf(page), BitsOf(b));
    EXPECT_EQ(container_.LoadPage(2, &page), ContainerStatus::kNoSuchPage);
  }
  // The end byte is not needed.
  ASSERT_EQ(container_.Open(Write("noend.pgx", Bytes(whole.begin(), whole.end() - 1))), ContainerStatus::kOk);
  // With only the end byte missing, all three records are whole, so the count stays 3.
  EXPECT_EQ(container_.PageCount(), 3);
}

TEST_F(PageContainerTest, DamagedRecordsFailAlone) {
  const Bitmap good = MonoPage(40, 10);
  Bytes wrongRaw = Ml10(good);
  wrongRaw[4] += 4;  // raw size no longer width and height
  Bytes wrongSize = Ml10(good);
  wrongSize[8] = 200;  // width 200 with the raw size of 40
  Bytes garbage = Ml10(good);
  for (size_t i = 12; i < garbage.size(); ++i) garbage[i] = 0xFF;
  const Bytes shortMl10 = {'M', 'L', '1', '0', 1, 0, 0, 0};
  const Bytes notJpeg = {1, 2, 3, 4, 5, 6};
  // Six damaged bodies precede a good one: a changed raw size, a width that no longer matches the
  // raw size, 0xFF over everything after the 12-byte header, a header with no data, bytes that are
  // neither ML10 nor JPEG, and a single 'M'.
  const std::vector<Bytes> bodies = {wrongRaw, wrongSize, garbage, shortMl10, notJpeg, Bytes{'M'}, Ml10(good)};
  ASSERT_EQ(container_.Open(Write("d.pgx", Container(int32_t(bodies.size()), bodies))), ContainerStatus::kOk);
  ASSERT_EQ(container_.PageCount(), int(bodies.size()));
  Bitmap page;
  // Every failure must also leave the output bitmap empty.
  for (int i = 0; i + 1 < int(bodies.size()); ++i) {
    EXPECT_EQ(container_.LoadPage(i, &page), ContainerStatus::kBadPage) << i;
    EXPECT_TRUE(page.empty()) << i;
  }
  ASSERT_EQ(container_.LoadPage(int(bodies.size()) - 1, &page), ContainerStatus::kOk);
  EXPECT_EQ(BitsOf(page), BitsOf(good));
}

// Begin already writes a complete empty container of nine bytes: magic, zero count and end byte.
// Finish with no page leaves it that way and does not reopen it.
TEST_F(PageContainerTest, EmptyConversionLeavesNineBytes) {
  const std::string path = dir_.File("docs1.pgx");
  ASSERT_EQ(container_.Begin(path), ContainerStatus::kOk);
  EXPECT_EQ(ReadBytes(path), (Bytes{'P', 'G', 'X', 'C', 0, 0, 0, 0, 0x15})) << "complete from the start";
  ASSERT_EQ(container_.Finish(), ContainerStatus::kOk);
  EXPECT_EQ(ReadBytes(path), (Bytes{'P', 'G', 'X', 'C', 0, 0, 0, 0, 0x15}));
  EXPECT_EQ(container_.GetState(), PageContainer::State::kNone) << "not reopened";
}

TEST_F(PageContainerTest, ConversionStoresOneBitPagesAsMl10AndColourAsJpeg) {
  const Bitmap mono = MonoPage(100, 50);
  const Bitmap colour = MakeBitmap24(64, 48, [](uint32_t x, uint32_t) {
    return x < 32 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
  });
  ASSERT_TRUE(spool::WritePage(Base(), 1, mono));
  ASSERT_TRUE(spool::WritePage(Base(), 2, colour));
  const std::string path = dir_.File("docs2.pgx");
  ASSERT_EQ(container_.Begin(path), ContainerStatus::kOk);
  // The same base and rotation 0 are passed each time; the container keeps the next spool number
  // itself, taking .1 and then .2.
  ASSERT_EQ(container_.AppendSpoolPage(Base(), 0), ContainerStatus::kOk);
  ASSERT_EQ(container_.AppendSpoolPage(Base(), 0), ContainerStatus::kOk);
  EXPECT_FALSE(std::filesystem::exists(Base() + ".1")) << "spool pages are deleted";
  EXPECT_FALSE(std::filesystem::exists(Base() + ".2"));
  // Byte 4 is the low byte of the page count.
  EXPECT_EQ(ReadBytes(path)[4], 0) << "the count is written only when finished";
  ASSERT_EQ(container_.Finish(), ContainerStatus::kOk);
  EXPECT_EQ(container_.GetState(), PageContainer::State::kOpen);
  ASSERT_EQ(container_.PageCount(), 2);
  const Bytes file = ReadBytes(path);
  EXPECT_EQ(file[4], 2);
  EXPECT_EQ(file.back(), 0x15);

  PageInfo info;
  ASSERT_EQ(container_.GetPageInfo(0, &info), ContainerStatus::kOk);
  EXPECT_EQ(info.kind, PageKind::kMl10);
  EXPECT_EQ(info.width, 100u);
  EXPECT_EQ(info.height, 50u);
  Bitmap page;
  ASSERT_EQ(container_.LoadPage(0, &page), ContainerStatus::kOk);
  EXPECT_EQ(page.bitsPerPixel, 1u);
  EXPECT_EQ(BitsOf(page), BitsOf(mono));
  // The first body starts at offset 12, after the 8-byte header and its 4-byte size; its first 12
  // bytes are the ML10 header.
  const Bytes body = Bytes(file.begin() + 12, file.begin() + 12 + 12);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 4), (Bytes{'M', 'L', '1', '0'}));
  EXPECT_EQ(body[4] | body[5] << 8, 16 * 50) << "raw size: stride 16 (13 rounded up) times 50";

  ASSERT_EQ(container_.GetPageInfo(1, &info), ContainerStatus::kOk);
  EXPECT_EQ(info.kind, PageKind::kJpeg);
  EXPECT_EQ(info.width, 64u);
  std::vector<uint8_t> jpeg;
  ASSERT_EQ(container_.ReadPageBody(1, &jpeg), ContainerStatus::kOk);
  // Every JPEG stream starts with FF D8, so the colour page was stored as JPEG.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  ASSERT_EQ(container_.LoadPage(1, &page), ContainerStatus::kOk);
  EXPECT_EQ(page.bitsPerPixel, 24u);
  EXPECT_TRUE(Near(PixelAt(page, 5, 5), {255, 0, 0}, 30));
  EXPECT_TRUE(Near(PixelAt(page, 60, 40), {0, 0, 255}, 30));
}

// ".1" has an unknown signature and ".2" lacks rows, so both are skipped and left on disk. The
// number still advances to 3, so page 3 is stored, and the missing ".4" is skipped again.
TEST_F(PageContainerTest, UnusableSpoolFilesAreLeftAndSkipped) {
  WriteBytes(Base() + ".1", {'A', 'B', 'C', 'D', 1, 0, 1, 0, 0, 0, 0, 0});
  WriteBytes(Base() + ".2", {'K', 'X', 'B', 'I', 8, 0, 8, 0, 1});  // rows missing
  ASSERT_TRUE(spool::WritePage(Base(), 3, MonoPage(8, 8)));
  ASSERT_EQ(container_.Begin(dir_.File("c.pgx")), ContainerStatus::kOk);
  EXPECT_EQ(container_.AppendSpoolPage(Base(), 0), ContainerStatus::kSpoolSkipped);
  EXPECT_EQ(container_.AppendSpoolPage(Base(), 0), ContainerStatus::kSpoolSkipped);
  EXPECT_EQ(container_.PageCount(), 0);
  EXPECT_TRUE(std::filesystem::exists(Base() + ".1"));
  EXPECT_TRUE(std::filesystem::exists(Base() + ".2"));
  EXPECT_EQ(container_.NextSpoolNumber(), 3);
  EXPECT_EQ(container_.AppendSpoolPage(Base(), 0), ContainerStatus::kOk) << "later pages still arrive";
  EXPECT_EQ(container_.AppendSpoolPage(Base(), 0), ContainerStatus::kSpoolSkipped) << "missing";
  ASSERT_EQ(container_.Finish(), ContainerStatus::kOk);
  EXPECT_EQ(container_.PageCount(), 1);
}

// A conversion printed as two jobs (page 1 first): the file numbers start again
// with the second job's series.
TEST_F(PageContainerTest, ANewSpoolSeriesIsReadFromItsFirstFile) {
  const std::string second = dir_.File("second-vl983");
  ASSERT_TRUE(spool::WritePage(Base(), 1, MonoPage(8, 8)));
  ASSERT_TRUE(spool::WritePage(second, 1, MonoPage(16, 8)));
  ASSERT_TRUE(spool::WritePage(second, 2, MonoPage(24, 8)));
  ASSERT_EQ(container_.Begin(dir_.File("c.pgx")), ContainerStatus::kOk);
  ASSERT_EQ(container_.AppendSpoolPage(Base(), 0), ContainerStatus::kOk);
  // Switching to another base restarts at its ".1"; the widths 8, 16 and 24 show that the pages
  // were stored in call order.
  ASSERT_EQ(container_.AppendSpoolPage(second, 0), ContainerStatus::kOk);
  ASSERT_EQ(container_.AppendSpoolPage(second, 0), ContainerStatus::kOk);
  ASSERT_EQ(container_.Finish(), ContainerStatus::kOk);
  ASSERT_EQ(container_.PageCount(), 3);
  for (int page = 0; page < 3; ++page) {
    PageInfo info;
    ASSERT_EQ(container_.GetPageInfo(page, &info), ContainerStatus::kOk);
    EXPECT_EQ(info.width, 8u * (page + 1)) << page;
  }
}

TEST_F(PageContainerTest, RotatedPagesExchangeWidthAndHeight) {
  // 100 × 50: the top row is white, everything else black.
  const Bitmap mono = MakeBitmap1(100, 50, [](uint32_t, uint32_t y) { return y == 0; });
  const Bitmap colour = MakeBitmap24(100, 50, [](uint32_t x, uint32_t y) {
    return y < 10 ? Rgb{255, 255, 255} : x < 50 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
  });
  // Rotation 1 turns the page counter-clockwise and 2 clockwise; both swap 100 × 50 to 50 × 100.
  for (int rotation : {1, 2}) {
    ASSERT_TRUE(spool::WritePage(Base(), 1, mono));
    ASSERT_TRUE(spool::WritePage(Base(), 2, colour));
    ASSERT_EQ(container_.Begin(dir_.File("r.pgx")), ContainerStatus::kOk);
    ASSERT_EQ(container_.AppendSpoolPage(Base(), rotation), ContainerStatus::kOk);
    ASSERT_EQ(container_.AppendSpoolPage(Base(), rotation), ContainerStatus::kOk);
    ASSERT_EQ(container_.Finish(), ContainerStatus::kOk);

    Bitmap page;
    ASSERT_EQ(container_.LoadPage(0, &page), ContainerStatus::kOk);
    EXPECT_EQ(page.width, 50u);
    EXPECT_EQ(page.height, 100u);
    // Counter-clockwise the former top row is the left column, clockwise the right.
    const uint32_t whiteColumn = rotation == 1 ? 0 : 49;
    for (uint32_t y = 0; y < 100; ++y)
      for (uint32_t x = 0; x < 50; ++x) ASSERT_EQ(WhiteAt(page, x, y), x == whiteColumn) << x << "," << y;

    ASSERT_EQ(container_.LoadPage(1, &page), ContainerStatus::kOk);
    EXPECT_EQ(page.width, 50u);
    EXPECT_EQ(page.height, 100u);
    // Counter-clockwise the left half (red) ends at the bottom; clockwise at the top.
    const Rgb top = rotation == 1 ? Rgb{0, 0, 255} : Rgb{255, 0, 0};
    const Rgb bottom = rotation == 1 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
    EXPECT_TRUE(Near(PixelAt(page, 25, 20), top, 30)) << rotation;
    EXPECT_TRUE(Near(PixelAt(page, 25, 80), bottom, 30)) << rotation;
    // The ten white rows become columns 0 to 9 or 40 to 49, so x = 3 or x = 46 must be white.
    EXPECT_TRUE(Near(PixelAt(page, rotation == 1 ? 3 : 46, 50), {255, 255, 255}, 30)) << rotation;
  }
}

// After kMaxPages appends, which the count check shows to be 1023, both kinds of append report
// kFull. The file then reopens with no claim of further pages.
TEST_F(PageContainerTest, ConversionStopsAtTheLargestOpenableCount) {
  ASSERT_EQ(container_.Begin(dir_.File("full.pgx")), ContainerStatus::kOk);
  const Bitmap tiny = MonoPage(1, 1);
  for (int i = 0; i < documents::kMaxPages; ++i) ASSERT_EQ(container_.AppendPage(tiny), ContainerStatus::kOk);
  EXPECT_EQ(container_.AppendPage(tiny), ContainerStatus::kFull);
  ASSERT_TRUE(spool::WritePage(Base(), 1, tiny));
  EXPECT_EQ(container_.AppendSpoolPage(Base(), 0), ContainerStatus::kFull);
  EXPECT_TRUE(std::filesystem::exists(Base() + ".1")) << "later spool pages stay untouched";
  ASSERT_EQ(container_.Finish(), ContainerStatus::kOk);
  EXPECT_EQ(container_.PageCount(), 1023);
  PageContainer again;
  ASSERT_EQ(again.Open(dir_.File("full.pgx")), ContainerStatus::kOk);
  EXPECT_EQ(again.PageCount(), 1023);
  EXPECT_FALSE(again.HeaderClaimsMore());
}

// A reader opening the file mid-conversion sees the zero count that Begin wrote; Close without
// Finish leaves that count at zero.
TEST_F(PageContainerTest, ReadersSeeNoPagesOfAnUnfinishedConversion) {
  const std::string path = dir_.File("filling.pgx");
  ASSERT_EQ(container_.Begin(path), ContainerStatus::kOk);
  ASSERT_EQ(container_.AppendPage(MonoPage(16, 16)), ContainerStatus::kOk);
  PageContainer reader;
  ASSERT_EQ(reader.Open(path), ContainerStatus::kOk);
  EXPECT_EQ(reader.PageCount(), 0);
  container_.Close();  // cancelled: stays uncounted
  ASSERT_EQ(reader.Open(path), ContainerStatus::kOk);
  EXPECT_EQ(reader.PageCount(), 0);
}

TEST_F(PageContainerTest, CopyToMakesAnExactCopy) {
  // The second page is 9000 pixels wide, which makes a longer body to copy.
  const Bytes bytes = Container(2, {Ml10(MonoPage(8, 8)), Ml10(MonoPage(9000, 3))});
  const std::string path = Write("a.pgx", bytes);
  ASSERT_EQ(container_.Open(path), ContainerStatus::kOk);
  ASSERT_EQ(container_.CopyTo(dir_.File("b.pgx")), ContainerStatus::kOk);
  EXPECT_EQ(ReadBytes(dir_.File("b.pgx")), bytes);
  // Copying onto the open file itself must keep its bytes unchanged.
  ASSERT_EQ(container_.CopyTo(path), ContainerStatus::kOk) << "onto itself";
  EXPECT_EQ(ReadBytes(path), bytes);
  EXPECT_EQ(container_.CopyTo(dir_.File("no/such/dir.pgx")), ContainerStatus::kCannotCreate);
  EXPECT_EQ(documents::MessageFor(ContainerStatus::kCannotCreate, "").text, "Failed to open file to write");
  PageContainer none;
  // A container that was never opened has nothing to copy.
  EXPECT_EQ(none.CopyTo(dir_.File("c.pgx")), ContainerStatus::kWrongState);
}

TEST_F(PageContainerTest, OperationsOutOfTurnAreRefused) {
  EXPECT_EQ(container_.AppendPage(MonoPage(8, 8)), ContainerStatus::kWrongState);
  EXPECT_EQ(container_.Finish(), ContainerStatus::kWrongState);
  // A failed Begin leaves no open state behind.
  EXPECT_EQ(container_.Begin(dir_.File("no/such/dir.pgx")), ContainerStatus::kCannotCreate);
  EXPECT_EQ(container_.GetState(), PageContainer::State::kNone);
  Bitmap page;
  EXPECT_EQ(container_.LoadPage(0, &page), ContainerStatus::kWrongState);
}

TEST_F(PageContainerTest, ConversionTracesFrameLengthAndRotationTime) {
  std::mutex mutex;
  std::vector<std::string> formats;
  // The hook records only format strings. The previous hook is restored before the check, so later
  // tests do not call into this test's locals.
  const auto previous = platform::SetTraceHook([&](const char* format, const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    formats.push_back(format);
  });
  ASSERT_TRUE(spool::WritePage(Base(), 1, MonoPage(8, 8)));
  ASSERT_EQ(container_.Begin(dir_.File("t.pgx")), ContainerStatus::kOk);
  ASSERT_EQ(container_.AppendSpoolPage(Base(), 1), ContainerStatus::kOk);
  platform::SetTraceHook(previous);
  // One rotated spool page traces its frame length and then the rotation time, and nothing else.
  EXPECT_EQ(formats, (std::vector<std::string>{"frame len:%d\n", "time:%d\n"}));
}

TEST_F(PageContainerTest, MemoryContainersReadLikeFiles) {
  const Bitmap page = MonoPage(30, 20);
  // OpenMemory takes the bytes themselves and reads them the way Open reads a file.
  ASSERT_EQ(container_.OpenMemory(Container(1, {Ml10(page)})), ContainerStatus::kOk);
  Bitmap read;
  ASSERT_EQ(container_.LoadPage(0, &read), ContainerStatus::kOk);
  EXPECT_EQ(BitsOf(read), BitsOf(page));
}

}  // namespace
