/*
 * Checks the BMP reader against files that MakeBmp builds from a BmpLayout, covering 1-, 4-, 8-
 * and 24-bit images, header variants and each refusal with its exact error text. Load wraps
 * LoadMemory, so a test sees the success flag, ErrorText and the bitmap together. The decoded
 * bitmap holds 24-bit rows padded to a multiple of four bytes and stored bottom row first, while
 * PixelAt counts y from the top. After any failure the bitmap must stay empty.
 */
#include <gtest/gtest.h>

#include "end/imaging/ImagingTestSupport.h"
#include "imaging/BmpFile.h"

namespace {

using imaging::Bitmap;
using imaging::BmpReader;
using namespace imaging_test;

const Rgb kBlack = {0, 0, 0};
const Rgb kWhite = {255, 255, 255};

struct Loaded {
  bool ok;
  std::string text;
  Bitmap bitmap;
};

// A fresh reader on every call, so no error text carries over from an earlier load.
Loaded Load(const Bytes& file) {
  BmpReader reader;
  Loaded result;
  result.ok = reader.LoadMemory(file.data(), file.size(), &result.bitmap);
  result.text = reader.ErrorText();
  return result;
}

TEST(BmpReader, OneBitThreeByTwo) {
  // File rows are bottom-up: bottom row white, black, white; top row black, white, black.
  BmpLayout layout;
  layout.bitCount = 1;
  layout.width = 3;
  layout.height = 2;
  layout.palette = {kBlack, kWhite};
  // Each file row is padded to four bytes and the high bit comes first. 0b101 gives indices 1, 0,
  // 1 for the bottom row, and 0b010 gives 0, 1, 0 for the top.
  layout.rows = {0b10100000, 0, 0, 0, 0b01000000, 0, 0, 0};
  TempDir dir;
  WriteBytes(dir.File("a.bmp"), MakeBmp(layout));

  BmpReader reader;
  Bitmap bitmap;
  ASSERT_TRUE(reader.Load(dir.File("a.bmp"), &bitmap));
  EXPECT_EQ(reader.ErrorText(), "OK");
  EXPECT_EQ(bitmap.width, 3u);
  EXPECT_EQ(bitmap.height, 2u);
  // Three pixels of three bytes make 9, rounded up to 12. Two rows make the 24 bytes below, with
  // the padding zeroed.
  EXPECT_EQ(bitmap.Stride(), 12u);
  ASSERT_EQ(bitmap.bits.size(), 24u);
  const Bytes expected = {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0,   // bottom row
                          0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0};        // top row
  EXPECT_EQ(Bytes(bitmap.bits.data(), bitmap.bits.data() + 24), expected);
}

// coloursUsed is left at 0, so the reader takes all 16 entries that 4 bits allow. Entry i is (i *
// 16, i, 255 - i).
TEST(BmpReader, FourBitWithColoursUsedZeroReadsSixteenEntries) {
  BmpLayout layout;
  layout.bitCount = 4;
  layout.width = 2;
  layout.height = 1;
  for (int i = 0; i < 16; ++i) layout.palette.push_back({uint8_t(i * 16), uint8_t(i), uint8_t(255 - i)});
  // The high nibble is the first pixel. Index 15 gives (240, 15, 240) and index 1 gives (16, 1,
  // 254).
  layout.rows = {0xF1, 0, 0, 0};  // pixel 0 index 15, pixel 1 index 1
  const Loaded loaded = Load(MakeBmp(layout));
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(PixelAt(loaded.bitmap, 0, 0), (Rgb{240, 15, 240}));
  EXPECT_EQ(PixelAt(loaded.bitmap, 1, 0), (Rgb{16, 1, 254}));
}

TEST(BmpReader, EightAndTwentyFourBitRowsWithPadding) {
  BmpLayout eight;
  eight.bitCount = 8;
  eight.width = 3;
  eight.height = 2;
  eight.coloursUsed = 3;
  eight.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  // Each 3-byte row is padded to four bytes with 0xEE, which must not appear in the output.
  eight.rows = {0, 1, 2, 0xEE, 2, 1, 0, 0xEE};
  Loaded loaded = Load(MakeBmp(eight));
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(PixelAt(loaded.bitmap, 0, 1), (Rgb{10, 20, 30}));  // bottom row, left
  EXPECT_EQ(PixelAt(loaded.bitmap, 0, 0), (Rgb{70, 80, 90}));  // top row, left
  // Row(0) is the bottom row. Byte 9 is its first padding byte, after 3 × 3 pixel bytes.
  EXPECT_EQ(loaded.bitmap.Row(0)[9], 0) << "padding is cleared";

  BmpLayout full;
  full.width = 1;
  full.height = 2;
  // No bitCount is set, so this layout is the 24-bit default.
  full.rows = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};  // blue, green, red per pixel
  loaded = Load(MakeBmp(full));
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(PixelAt(loaded.bitmap, 0, 1), (Rgb{3, 2, 1}));
  EXPECT_EQ(PixelAt(loaded.bitmap, 0, 0), (Rgb{6, 5, 4}));
  // One pixel takes 3 bytes, so byte 3 is padding.
  EXPECT_EQ(loaded.bitmap.Row(0)[3], 0);
}

// Each case starts from a valid 1 × 1 24-bit file and breaks one thing. A cut in the headers reads
// "Read Error!", while a cut in the pixel rows reads "Read Error". With 54 bytes of headers, two
// 4-byte palette entries reach byte 62, so offset 58 lies inside the palette. A 200000 × 200000
// image would need 120 billion bytes.
TEST(BmpReader, RefusalsCarryTheirTexts) {
  BmpLayout base;
  base.width = 1;
  base.height = 1;
  base.rows = {0, 0, 0, 0};
  struct Case {
    const char* name;
    std::function<Bytes()> file;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"sixteen bit", [&] { BmpLayout s = base; s.bitCount = 16; return MakeBmp(s); }, "no surport file."},
      {"thirty-two bit", [&] { BmpLayout s = base; s.bitCount = 32; return MakeBmp(s); }, "no surport file."},
      {"run-length", [&] { BmpLayout s = base; s.bitCount = 8; s.compression = 1; return MakeBmp(s); },
       "This is a compressed file."},
      {"bit fields", [&] { BmpLayout s = base; s.bitCount = 32; s.compression = 3; return MakeBmp(s); },
       "This is a compressed file."},
      {"offset inside the palette",
       [&] { BmpLayout s = base; s.bitCount = 1; s.palette = {kBlack, kWhite}; s.pixelOffset = 58; return MakeBmp(s); },
       "Corrupt palette"},
      {"not a bitmap", [&] { Bytes b = MakeBmp(base); b[1] = 'X'; return b; }, "Not a valid BMP File"},
      {"one byte", [] { return Bytes{'B'}; }, "Not a valid BMP File"},
      {"short header", [&] { Bytes b = MakeBmp(base); b.resize(30); return b; }, "Read Error!"},
      {"short palette",
       [&] { BmpLayout s = base; s.bitCount = 8; s.coloursUsed = 256; s.palette = {kBlack}; s.pixelOffset = 2000;
             // A 256-entry palette needs 1024 bytes after the headers, but the file stops at byte
             // 60.
             Bytes b = MakeBmp(s); b.resize(60); return b; },
       "Read Error!"},
      {"rows cut short", [&] { Bytes b = MakeBmp(base); b.pop_back(); return b; }, "Read Error"},
      {"pixels missing", [&] { Bytes b = MakeBmp(base); b.resize(b.size() - 4); return b; }, "Read Error"},
      {"core header", [&] { BmpLayout s = base; s.headerSize = 12; s.pixelOffset = 54; return MakeBmp(s); },
       "no surport file."},
      {"zero width", [&] { BmpLayout s = base; s.width = 0; return MakeBmp(s); }, "no surport file."},
      {"zero height", [&] { BmpLayout s = base; s.height = 0; return MakeBmp(s); }, "no surport file."},
      {"too large", [&] { BmpLayout s = base; s.width = 200000; s.height = 200000; return MakeBmp(s); },
       "Memory alloc Failed"},
  };
  // Each case builds its file afresh, and each check is labelled with the case name.
  for (const Case& c : cases) {
    const Loaded loaded = Load(c.file());
    EXPECT_FALSE(loaded.ok) << c.name;
    EXPECT_EQ(loaded.text, c.text) << c.name;
    EXPECT_TRUE(loaded.bitmap.empty()) << c.name;
  }
}

// After an open failure, ErrorText ends with the path on its own line.
TEST(BmpReader, MissingFileNamesThePath) {
  BmpReader reader;
  Bitmap bitmap;
  EXPECT_FALSE(reader.Load("/nonexistent/x.bmp", &bitmap));
  EXPECT_EQ(reader.ErrorText(), "Can't open file for reading :\n/nonexistent/x.bmp");
}

// A negative height means the first row in the file is the top one. The bitmap still reports a
// positive height of 2.
TEST(BmpReader, NegativeHeightIsReadTopDown) {
  BmpLayout layout;
  layout.width = 1;
  layout.height = -2;
  layout.rows = {1, 2, 3, 0, 4, 5, 6, 0};  // top row first
  const Loaded loaded = Load(MakeBmp(layout));
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(loaded.bitmap.height, 2u);
  EXPECT_EQ(PixelAt(loaded.bitmap, 0, 0), (Rgb{3, 2, 1}));
  EXPECT_EQ(PixelAt(loaded.bitmap, 0, 1), (Rgb{6, 5, 4}));
}

// With a 124-byte info header the palette starts after 14 + 124 bytes, and index 1 must pick its
// second entry.
TEST(BmpReader, LongerHeaderPutsThePaletteBehindIt) {
  BmpLayout layout;
  layout.headerSize = 124;
  layout.bitCount = 8;
  layout.coloursUsed = 2;
  layout.palette = {{1, 2, 3}, {200, 100, 50}};
  layout.rows = {1, 0, 0, 0};
  const Loaded loaded = Load(MakeBmp(layout));
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(PixelAt(loaded.bitmap, 0, 0), (Rgb{200, 100, 50}));
}

// Index 200 lies past the single palette entry. It reads as black, and the load still succeeds.
TEST(BmpReader, IndexWithoutPaletteEntryIsBlack) {
  BmpLayout layout;
  layout.bitCount = 8;
  layout.coloursUsed = 1;
  layout.palette = {{9, 9, 9}};
  layout.rows = {200, 0, 0, 0};
  const Loaded loaded = Load(MakeBmp(layout));
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(PixelAt(loaded.bitmap, 0, 0), kBlack);
}

}  // namespace
