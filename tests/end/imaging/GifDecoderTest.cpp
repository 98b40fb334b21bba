/*
 * Exercises the GIF decoder on files that Gif assembles: a header for a 16 × 16 screen with a
 * global table, then the given blocks and the 0x3B trailer. A test loads a file through LoadMemory
 * and pulls images one at a time with NextImage. Each image is palette indices in rows padded to a
 * multiple of four, plus a table of four bytes per colour. Timing and transparency are read from
 * the decoder after each call. A bad or oversized image yields nothing, while the decoder still
 * reaches the images after it.
 */
#include <gtest/gtest.h>

#include "end/imaging/HostileImages.h"
#include "end/imaging/ImagingTestSupport.h"
#include "imaging/GifDecoder.h"

namespace {

using imaging::GifDecoder;
using imaging::GifImage;
using namespace imaging_test;

// Black, red, green, blue, in the index order the pixel and colour checks below rely on.
const std::vector<Rgb> kFourColours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// A frame filled with one index, width × height times.
GifFrameLayout SolidFrame(uint16_t width, uint16_t height, uint8_t index) {
  GifFrameLayout frame;
  frame.width = width;
  frame.height = height;
  frame.indices.assign(size_t(width) * height, index);
  return frame;
}

Bytes Gif(const std::vector<Bytes>& blocks, const std::vector<Rgb>& global = kFourColours,
          const char* version = "GIF89a") {
  Bytes out = GifHeader(version, 16, 16, global);
  for (const Bytes& block : blocks) Append(out, block);
  out.push_back(0x3B);
  return out;
}

// Fails the test if loading fails, but still returns the decoder so the caller's own checks run.
GifDecoder Loaded(const Bytes& file) {
  GifDecoder decoder;
  EXPECT_TRUE(decoder.LoadMemory(file.data(), file.size()));
  return decoder;
}

// The pixel index at (x, y) from the top.
uint8_t At(const GifImage& image, int x, int y) { return image.pixels[size_t(y) * image.stride + x]; }

TEST(GifDecoder, LoadReportsTheScreenAndRefusesOtherFiles) {
  GifDecoder decoder;
  int width = 0, height = 0;
  const Bytes good = Gif({GifImageBlock(SolidFrame(2, 2, 1))});
  ASSERT_TRUE(decoder.LoadMemory(good.data(), good.size(), &width, &height));
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 16);
  EXPECT_TRUE(decoder.IsLoaded());

  // GIF87a is accepted too, even with no images.
  Bytes old = Gif({}, kFourColours, "GIF87a");
  EXPECT_TRUE(decoder.LoadMemory(old.data(), old.size()));

  const Bytes version88 = Gif({}, kFourColours, "GIF88a");
  // 12 bytes is shorter than the 13-byte signature and screen descriptor, 13 + 5 stops inside the
  // 12-byte global table, and version 88a is refused. A failed load leaves nothing loaded and no
  // image to return.
  const Bytes shortFile(good.begin(), good.begin() + 12);
  const Bytes cutTable(good.begin(), good.begin() + 13 + 5);
  const Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H'};
  for (const Bytes* bad : {&version88, &shortFile, &cutTable, &png}) {
    EXPECT_FALSE(decoder.LoadMemory(bad->data(), bad->size()));
    EXPECT_FALSE(decoder.IsLoaded());
    EXPECT_FALSE(decoder.NextImage());
  }
  EXPECT_FALSE(decoder.Load("/nonexistent/a.gif"));
}

TEST(GifDecoder, DecodesPixelsAndColours) {
  GifFrameLayout frame;
  frame.width = 3;
  frame.height = 2;
  frame.indices = {0, 1, 2, 3, 3, 1};
  GifDecoder decoder = Loaded(Gif({GifImageBlock(frame)}));
  const auto image = decoder.NextImage();
  ASSERT_TRUE(image);
  // Width 3 rounds up to stride 4, so each row gains a zero byte: 0, 1, 2, 0, then 3, 3, 1, 0.
  EXPECT_EQ(image->stride, 4);
  EXPECT_EQ((Bytes(image->pixels.begin(), image->pixels.end())), (Bytes{0, 1, 2, 0, 3, 3, 1, 0}));
  EXPECT_EQ(image->colourCount, 4);
  // Blue, green, red, 0 per entry.
  EXPECT_EQ(image->colours[1 * 4 + 2], 255);
  // Entry 1 (red) has 255 at offset 2, the red slot. Entry 3 (blue) has it at offset 0.
  EXPECT_EQ(image->colours[3 * 4 + 0], 255);

  imaging::Bitmap bitmap;
  ASSERT_TRUE(image->ToBitmap(&bitmap));
  // ToBitmap maps indices through the table: (1, 0) holds index 1, red, and (0, 1) holds index 3,
  // blue.
  EXPECT_EQ(PixelAt(bitmap, 1, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(PixelAt(bitmap, 0, 1), (Rgb{0, 0, 255}));
}

TEST(GifDecoder, LongImagesGrowTheCodeSize) {
  // Enough varied pixels to fill the table past 12-bit codes and force clears.
  GifFrameLayout frame;
  frame.width = 200;
  frame.height = 150;
  frame.minCodeSize = 8;
  uint32_t state = 1;
  for (int i = 0; i < 200 * 150; ++i) {
    state = state * 1103515245 + 12345;
    // Values stay within 0..8: a pseudo-random 0..6 plus the row number modulo 3. They sit under
    // an 8-bit minimum code size and a 256-entry table.
    frame.indices.push_back(static_cast<uint8_t>((state >> 16) % 7 + (i / 200) % 3));
  }
  std::vector<Rgb> table(256);
  GifDecoder decoder = Loaded(Gif({GifImageBlock(frame)}, table));
  const auto image = decoder.NextImage();
  ASSERT_TRUE(image);
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(At(*image, x, y), frame.indices[size_t(y) * 200 + x]) << x << "," << y;
}

TEST(GifDecoder, WithoutColourTablesTheTableIsEmpty) {
  // No global table and no local one: colourCount is 0 and every table byte is zero, yet the
  // indices still decode.
  GifDecoder decoder = Loaded(Gif({GifImageBlock(SolidFrame(2, 1, 1))}, {}));
  const auto image = decoder.NextImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->colourCount, 0);
  for (uint8_t value : image->colours) EXPECT_EQ(value, 0);
  EXPECT_EQ(At(*image, 1, 0), 1);
}

TEST(GifDecoder, LocalTableWinsOverTheGlobalOne) {
  GifFrameLayout frame = SolidFrame(1, 1, 1);
  // Local entry 1 is (4, 5, 6), stored blue first, so bytes 4 and 6 hold 6 and 4. The global table
  // would have given red.
  frame.localTable = {{1, 2, 3}, {4, 5, 6}};
  GifDecoder decoder = Loaded(Gif({GifImageBlock(frame)}));
  const auto image = decoder.NextImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->colourCount, 2);
  EXPECT_EQ(image->colours[4 + 0], 6);
  EXPECT_EQ(image->colours[4 + 2], 4);
}

TEST(GifDecoder, AnimationLoopsAfterTheLastImage) {
  Bytes comment = {0x21, 0xFE, 3, 'h', 'i', '!', 0};
  // An application extension naming NETSCAPE2.0 sits before the frames. The comment block between
  // the first two images must be skipped.
  Bytes loop = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  GifDecoder decoder = Loaded(Gif({loop, GraphicControl(0x08 | 1, 10, 3), GifImageBlock(SolidFrame(2, 2, 1)),
                                   comment, GraphicControl(0x04, 20, 0), GifImageBlock(SolidFrame(2, 2, 2)),
                                   GraphicControl(0, 30, 0), GifImageBlock(SolidFrame(2, 2, 3))}));
  std::vector<int> seen, delays;
  // Seven calls over three images: after the third image the decoder starts again at the first,
  // and Delay follows each image's own graphic control block.
  for (int i = 0; i < 7; ++i) {
    const auto image = decoder.NextImage();
    ASSERT_TRUE(image) << i;
    seen.push_back(At(*image, 0, 0));
    delays.push_back(decoder.Delay());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 1, 2, 3, 1}));
  EXPECT_EQ(delays, (std::vector<int>{10, 20, 30, 10, 20, 30, 10}));
}

TEST(GifDecoder, GraphicControlIsRecorded) {
  // GraphicControl takes the flags, delay and transparent index that the checks below read back.
  GifDecoder decoder = Loaded(Gif({GraphicControl(0x08 | 1, 250, 2), GifImageBlock(SolidFrame(1, 1, 0))}));
  ASSERT_TRUE(decoder.NextImage());
  EXPECT_EQ(decoder.Disposal(), 0x08);
  EXPECT_TRUE(decoder.TransparentFlag());
  EXPECT_EQ(decoder.Delay(), 250);
  EXPECT_EQ(decoder.TransparentIndex(), 2);
  // Index 2 is (0, 255, 0), so the colour is 255 × 256 = 0x00FF00.
  EXPECT_EQ(decoder.TransparentColour(), 0x00FF00u);  // green: red + green·256 + blue·65536
}

TEST(GifDecoder, OtherExtensionsAreSkipped) {
  // A plain-text extension and an unknown label 0x99 are both passed over, so the image after them
  // decodes.
  Bytes plainText = {0x21, 0x01, 12, 0, 0, 0, 0, 4, 0, 4, 0, 1, 1, 0, 1, 2, 'a', 'b', 0};
  Bytes unknown = {0x21, 0x99, 2, 7, 7, 0};
  GifDecoder decoder = Loaded(Gif({plainText, unknown, GifImageBlock(SolidFrame(1, 1, 2))}));
  const auto image = decoder.NextImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(At(*image, 0, 0), 2);
}

TEST(GifDecoder, InterlacedRowsArePlacedExactlyOnce) {
  for (int height : {1, 2, 3, 5, 8, 9, 17}) {
    // Row r holds the value r; the stream lists rows in the order of the passes.
    std::vector<int> order;
    // Passes start at rows 0, 4, 2, 1 with steps 8, 8, 4, 2. For height 5 the stream order is 0,
    // 4, 2, 1, 3. Each row is filled with row + 1 and every y must end up holding y + 1, so a row
    // placed twice or left out shows up.
    for (int start : {0, 4, 2, 1})
      for (int row = start; row < height; row += (start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2))
        order.push_back(row);
    ASSERT_EQ(int(order.size()), height);
    GifFrameLayout frame;
    frame.width = 3;
    frame.height = static_cast<uint16_t>(height);
    frame.interlaced = true;
    // Minimum code size 5 and a 32-entry table leave room for values up to 17.
    frame.minCodeSize = 5;
    for (int row : order)
      for (int x = 0; x < 3; ++x) frame.indices.push_back(static_cast<uint8_t>(row + 1));
    std::vector<Rgb> table(32);
    GifDecoder decoder = Loaded(Gif({GifImageBlock(frame)}, table));
    const auto image = decoder.NextImage();
    ASSERT_TRUE(image) << height;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(At(*image, x, y), y + 1) << "height " << height << " row " << y;
  }
}

TEST(GifDecoder, RowStrideIsAMultipleOfFour) {
  // Widths 1 and 4 give stride 4 and width 5 gives 8. The buffer holds stride × 2 rows.
  for (const auto& [width, stride] : {std::pair{1, 4}, std::pair{4, 4}, std::pair{5, 8}}) {
    GifDecoder decoder = Loaded(Gif({GifImageBlock(SolidFrame(uint16_t(width), 2, 1))}));
    const auto image = decoder.NextImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->stride, stride) << width;
    EXPECT_EQ(image->pixels.size(), size_t(stride) * 2);
  }
}

TEST(GifDecoder, BadCodeStreamsGiveNoImageAndTheDecoderGoesOn) {
  // Minimum code size 2: clear 4, end 5, first free 6; codes are 3 bits wide.
  const auto codes = [](std::vector<int> list) {
    BitPacker packer;
    for (int code : list) packer.Put(code, 3);
    return packer.Finish();
  };
  struct Case {
    const char* name;
    Bytes stream;
  };
  // After a clear and a 1, the next free code is 6, and 7 lies past it. The other two cases open
  // with code 6 before any table entry exists.
  const std::vector<Case> cases = {
      {"code above the next free one", codes({4, 1, 7, 5})},
      {"first code is not a colour", codes({4, 6, 5})},
      {"first code is the first free one", codes({4, 6, 1, 5})},
  };
  // Each bad image is followed by a good one-pixel image of index 3. The bad one yields nothing,
  // and the next call must still find the good one.
  for (const Case& c : cases) {
    GifFrameLayout bad = SolidFrame(4, 1, 0);
    bad.codes = c.stream;
    GifDecoder decoder = Loaded(Gif({GifImageBlock(bad), GifImageBlock(SolidFrame(1, 1, 3))}));
    EXPECT_FALSE(decoder.NextImage()) << c.name;
    const auto next = decoder.NextImage();
    ASSERT_TRUE(next) << c.name;
    EXPECT_EQ(At(*next, 0, 0), 3) << c.name;
  }
}

// Without a leading clear the table starts as if just cleared. Code 6 after 1 and 2 stands for "1
// 2", so the four pixels come out 1, 2, 1, 2.
TEST(GifDecoder, StreamWithoutLeadingClearDecodesAsIfCleared) {
  BitPacker packer;
  for (int code : {1, 2, 6, 5}) packer.Put(code, 3);  // 1, 2, then "1 2" from the table
  GifFrameLayout frame = SolidFrame(4, 1, 0);
  frame.codes = packer.Finish();
  GifDecoder decoder = Loaded(Gif({GifImageBlock(frame)}));
  const auto image = decoder.NextImage();
  ASSERT_TRUE(image);
  EXPECT_EQ((Bytes(image->pixels.begin(), image->pixels.begin() + 4)), (Bytes{1, 2, 1, 2}));
}

TEST(GifDecoder, StreamWithoutEndCodeStopsWhenTheImageIsFull) {
  BitPacker packer;
  // After the clear, the first two 3s fill the 2 × 1 image. The surplus codes and the missing end
  // code must not spill into the next image.
  for (int code : {4, 3, 3, 3, 3, 3, 3, 3, 3, 3}) packer.Put(code, 3);
  GifFrameLayout frame = SolidFrame(2, 1, 0);
  frame.codes = packer.Finish();
  GifDecoder decoder = Loaded(Gif({GifImageBlock(frame), GifImageBlock(SolidFrame(1, 1, 2))}));
  const auto first = decoder.NextImage();
  ASSERT_TRUE(first);
  EXPECT_EQ(At(*first, 1, 0), 3);
  const auto second = decoder.NextImage();
  ASSERT_TRUE(second);
  EXPECT_EQ(At(*second, 0, 0), 2);
}

TEST(GifDecoder, FilesWithoutImagesOrCutShortEndQuietly) {
  GifDecoder empty = Loaded(Gif({}));
  EXPECT_FALSE(empty.NextImage());
  EXPECT_FALSE(empty.NextImage());

  const Bytes whole = Gif({GifImageBlock(SolidFrame(8, 8, 1))});
  // Cuts begin right after the 13-byte header and the 12-byte global table, then cover every later
  // length. Decoding must simply end.
  for (size_t cut = 13 + 12; cut < whole.size(); ++cut) {
    GifDecoder decoder = Loaded(Bytes(whole.begin(), whole.begin() + cut));
    for (int i = 0; i < 3; ++i) (void)decoder.NextImage();  // must not crash or hang
  }
  // An image cut inside its data keeps the pixels that arrived.
  GifDecoder cut = Loaded(Bytes(whole.begin(), whole.end() - 3));
  // Dropping the last three bytes removes the trailer and the bytes just before it, yet an image
  // still comes back.
  EXPECT_TRUE(cut.NextImage());
}

TEST(GifDecoder, OversizedImagesAreRefused) {
  GifFrameLayout frame = SolidFrame(100, 100, 1);
  GifDecoder decoder = Loaded(Gif({GifImageBlock(frame)}));
  // A limit of 9900 pixels, 100 short of the 100 × 100 image. DescribeProblem then names both
  // numbers.
  decoder.SetLimits({99 * 100});
  EXPECT_FALSE(decoder.NextImage());
  EXPECT_EQ(decoder.Problem(), imaging::GifProblem::kTooLarge);
  EXPECT_EQ(decoder.DescribeProblem(), "a 100 x 100 image is larger than 9900 pixels");
}

TEST(GifDecoder, ImagesClaimingMoreThanTheirDataCanGiveAreRefused) {
  // Minimum code size 2: codes of 3 bits or more, the k-th giving at most k
  // pixels and none more than 4096.
  struct Case {
    uint16_t width, height;
    size_t dataBytes;
    bool refused;
  } cases[] = {
      {10000, 10000, 4, true},      // 10 codes: at most 55 pixels
      {11, 5, 4, false},            // exactly 55
      {8, 7, 4, true},
      {10000, 10000, 12000, false}, // 32 000 codes can give 122 million pixels
      {10000, 10000, 9000, true},   // 24 000 codes: 90 million at most
  };
  // With 4 bytes, 32 bits give 10 three-bit codes, at most 1 + 2 + … + 10 = 55 pixels, so 11 × 5
  // passes and 8 × 7 = 56 is refused. With 12000 bytes, 32000 codes give at most 4096 · 4097 / 2 +
  // 27904 · 4096, about 122.7 million pixels, enough for 100 million. With 9000 bytes, 24000 codes
  // give about 89.9 million.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " in " + std::to_string(c.dataBytes));
    GifDecoder decoder = Loaded(ClaimingGif(c.width, c.height, c.dataBytes));
    const auto image = decoder.NextImage();
    // An image comes back exactly when the case is not refused, and a refusal names the size and
    // the byte count.
    EXPECT_EQ(!image, c.refused);
    if (c.refused) {
      EXPECT_EQ(decoder.Problem(), imaging::GifProblem::kMoreThanItsData);
      EXPECT_EQ(decoder.DescribeProblem(), "a " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                                               " image is more than its " + std::to_string(c.dataBytes) +
                                               " bytes of data can hold");
    }
  }
  // A whole image always fits what its own codes give, however well it compresses.
  for (uint16_t side : {1, 7, 64, 300}) {
    // Frames of one colour compress well, yet their own codes stay within the bound, so they are
    // accepted.
    GifDecoder decoder = Loaded(Gif({GifImageBlock(SolidFrame(side, side, 2))}));
    EXPECT_TRUE(decoder.NextImage()) << side;
  }
}

}  // namespace
