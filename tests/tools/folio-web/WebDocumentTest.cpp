// Fetched documents as the browsers get them: JPEG pages as the bytes they are,
// one-bit pages and pictures as PNG, the sizes of every page, and the kinds a
// browser cannot be shown.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <fstream>
#include <set>

#include "documents/PageContainer.h"
#include "gateway/PagePng.h"
#include "gateway/WebDocument.h"
#include "imaging/JpegFile.h"

namespace gateway {
namespace {

// Opens files as WebDocuments and checks what browsers are sent: page count, page sizes, and each
// page's picture with its content type. Colour and OneBit build bitmaps whose pixels can be
// checked after a PNG round trip. Write puts raw bytes into the fixture's temporary folder, and
// the tests then open those files by path. EncodePng and RandomId are also tested on their own.
imaging::Bitmap Colour(uint32_t width, uint32_t height) {
  imaging::Bitmap page;
  EXPECT_TRUE(page.Allocate(width, height, 24));
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Pixels are stored blue, green, red: blue is 4x, green is 4y and red is 200.
      uint8_t* p = page.Row(y) + 3 * x;
      p[0] = static_cast<uint8_t>(x * 4), p[1] = static_cast<uint8_t>(y * 4), p[2] = 200;
    }
  page.ClearRowPadding();
  return page;
}

// Black left half, white right half, and one black pixel in the top right corner.
imaging::Bitmap OneBit(uint32_t width, uint32_t height) {
  imaging::Bitmap page;
  EXPECT_TRUE(page.Allocate(width, height, 1));
  std::fill(page.bits.data(), page.bits.data() + page.bits.size(), 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = width / 2; x < width; ++x)
      if (!(y == height - 1 && x == width - 1)) page.Row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return page;
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream is flushed and closed at the end of the statement.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

class Documents : public ::testing::Test {
 protected:
  // Each test has its own temporary folder, which is removed with the fixture.
  std::string Path(const char* name) const { return folder_.filePath(name).toStdString(); }
  QTemporaryDir folder_;
};

TEST_F(Documents, AContainerServesItsJpegPagesAsTheyAreAndOneBitPagesAsPng) {
  const std::string path = Path("mixed.pgx");
  {
    documents::PageContainer container;
    ASSERT_EQ(container.Begin(path), documents::ContainerStatus::kOk);
    ASSERT_EQ(container.AppendPage(Colour(40, 30)), documents::ContainerStatus::kOk);
    ASSERT_EQ(container.AppendPage(OneBit(37, 20)), documents::ContainerStatus::kOk);
    ASSERT_EQ(container.Finish(), documents::ContainerStatus::kOk);
  }
  std::vector<uint8_t> jpegBody;
  {
    documents::PageContainer container;
    ASSERT_EQ(container.Open(path), documents::ContainerStatus::kOk);
    // The stored body of the colour page, to compare with what the document serves.
    ASSERT_EQ(container.ReadPageBody(0, &jpegBody), documents::ContainerStatus::kOk);
  }
  std::string error;
  std::unique_ptr<WebDocument> document = WebDocument::Open(path, &error);
  ASSERT_TRUE(document) << error;
  ASSERT_EQ(document->PageCount(), 2);
  EXPECT_EQ(document->PageSizes()[0].width, 40u);
  EXPECT_EQ(document->PageSizes()[1].width, 37u);
  EXPECT_EQ(document->PageSizes()[1].height, 20u);
  // The id is 32 characters, the same length RandomId gives.
  EXPECT_EQ(document->Id().size(), 32u);

  PagePicture picture;
  ASSERT_TRUE(document->Picture(0, &picture));
  EXPECT_STREQ(picture.contentType, "image/jpeg");
  // The JPEG page is served byte for byte as stored.
  EXPECT_EQ(*picture.bytes, jpegBody);

  ASSERT_TRUE(document->Picture(1, &picture));
  EXPECT_STREQ(picture.contentType, "image/png");
  const QImage png = QImage::fromData(picture.bytes->data(), static_cast<int>(picture.bytes->size()), "PNG");
  ASSERT_EQ(png.size(), QSize(37, 20));
  EXPECT_EQ(png.depth(), 1);
  // The left half is black and the right half white. The one black pixel, at bitmap row 19, column
  // 36, shows in PNG row 0 because the bitmap's rows run bottom up.
  EXPECT_EQ(qGray(png.pixel(0, 10)), 0);
  EXPECT_EQ(qGray(png.pixel(30, 10)), 255);
  EXPECT_EQ(qGray(png.pixel(36, 0)), 0);  // the top row is the bitmap's last
  EXPECT_EQ(qGray(png.pixel(36, 1)), 255);

  // Indexes past the end and below 0 both give no picture.
  EXPECT_FALSE(document->Picture(2, &picture));
  EXPECT_FALSE(document->Picture(-1, &picture));
  // The file goes with the document.
  document.reset();
  // Destroying the document deletes its file.
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(Documents, SinglePicturesAndKindsABrowserCannotShow) {
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(imaging::EncodeJpeg(Colour(24, 16), 75, &jpeg));
  Write(Path("photo.JPG"), jpeg);
  // The smallest GIF: one pixel of a two-colour table.
  Write(Path("dot.gif"), {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02,
                          0x02, 0x44, 0x01, 0x00, 0x3B});
  Write(Path("notes.doc"), {1, 2, 3});
  Write(Path("fake.pgx"), {'P', 'G', 'X'});
  Write(Path("broken.jpg"), {0xFF, 0xD8, 0x00});

  struct Case {
    const char* name;
    bool opens;
    const char* type;
    uint32_t width, height;
  };
  // The upper-case extension still opens as JPEG and keeps its bytes, and the GIF is served as
  // PNG. The other three fail with a message.
  const Case cases[] = {
      {"photo.JPG", true, "image/jpeg", 24, 16},
      {"dot.gif", true, "image/png", 1, 1},
      {"notes.doc", false, "", 0, 0},
      {"fake.pgx", false, "", 0, 0},
      {"broken.jpg", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    std::unique_ptr<WebDocument> document = WebDocument::Open(Path(c.name), &error);
    ASSERT_EQ(document != nullptr, c.opens) << c.name << ": " << error;
    if (!c.opens) {
      EXPECT_FALSE(error.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(document->PageCount(), 1) << c.name;
    EXPECT_EQ(document->PageSizes()[0].width, c.width) << c.name;
    EXPECT_EQ(document->PageSizes()[0].height, c.height) << c.name;
    PagePicture picture;
    ASSERT_TRUE(document->Picture(0, &picture)) << c.name;
    EXPECT_STREQ(picture.contentType, c.type) << c.name;
    if (std::string(c.name) == "photo.JPG") {
      EXPECT_EQ(*picture.bytes, jpeg);
    }
  }
}

TEST(PagePng, ColourPicturesKeepTheirColours) {
  const imaging::Bitmap page = Colour(9, 5);
  std::vector<uint8_t> png;
  ASSERT_TRUE(EncodePng(page, &png));
  const QImage image = QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
  ASSERT_EQ(image.size(), QSize(9, 5));
  // Row 0 of the bitmap is the bottom row; its pixels are blue, green, red.
  EXPECT_EQ(image.pixel(3, 4), qRgb(200, 0, 12));
  // PNG row 0 is bitmap row 4: at x 8, blue is 32, green 16 and red 200.
  EXPECT_EQ(image.pixel(8, 0), qRgb(200, 16, 32));
  // An empty bitmap fails and empties the output, even though the output still held the earlier
  // PNG.
  EXPECT_FALSE(EncodePng(imaging::Bitmap{}, &png));
  EXPECT_TRUE(png.empty());
}

TEST(RandomId, IdsAreLongAndDoNotRepeat) {
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.insert(RandomId());
  EXPECT_EQ(ids.size(), 100u);
  // Only the first id in set order is checked for length.
  EXPECT_EQ(ids.begin()->size(), 32u);
}

}  // namespace
}  // namespace gateway
