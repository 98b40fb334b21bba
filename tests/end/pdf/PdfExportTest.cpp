// Documents exported as PDF and read back with the tools others read them with:
// qpdf checks every file, pdfimages finds the stored pages, pdftotext the text,
// pdftoppm renders the pages, which are compared with the window's picture.
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <climits>
#include <cstring>
#include <memory>
#include <sstream>

#include "DrawingTestSupport.h"
#include "PdfTestSupport.h"
#include "documents/PageContainer.h"
#include "drawing/PageDrawing.h"
#include "end/imaging/ImagingTestSupport.h"
#include "imaging/JpegFile.h"
#include "imaging_qt/BitmapImage.h"
#include "pdf/PageSources.h"
#include "pdf/PdfExport.h"
#include "platform/DC.h"
#include "rendering/DcSurface.h"

namespace {

using drawing::DrawRecord;
using drawing_test::Figure;
using pdf_test::Bytes;
using pdf_test::RunTool;

// Colours are stored with red in the low byte and blue in the third, so kRed is 0x0000FF and kBlue
// is 0xFF0000; the window's drawing records and the PDF both read them that way.
constexpr uint32_t kRed = 0x000000FF, kGreen = 0x00008200, kBlue = 0x00FF0000, kYellow = 0x0000FFFF;
constexpr uint32_t kBlack = 0, kWhite = 0x00FFFFFF, kPurple = 0x00840084, kCyan = 0x00FFFF00;

// Encodes at the quality used for stored pages; a failed encode is only recorded as a test
// failure, and the empty vector is still returned.
Bytes JpegOf(const imaging::Bitmap& bitmap) {
  std::vector<uint8_t> jpeg;
  EXPECT_TRUE(imaging::EncodeJpeg(bitmap, imaging::kJpegPageQuality, &jpeg));
  return jpeg;
}

// Gives the container body for a one-bit page. Like JpegOf, a failure marks the test as failed but
// still returns what was written.
Bytes Ml10Of(const imaging::Bitmap& bitmap) {
  std::vector<uint8_t> body;
  EXPECT_TRUE(documents::EncodeMl10Body(bitmap, &body));
  return body;
}

// A printed-looking page: black bars on white, one bit per pixel.
imaging::Bitmap BarsPage(uint32_t width, uint32_t height) {
  // True means white. Rows fall in 12-pixel bands, and every third band (y/12 % 3 == 1, so rows
  // 12–23, 48–59, …) is a bar. Within a bar band, pixels are black except for a 9-pixel white gap
  // at the start of each 97-pixel run (x % 97 of 0–8).
  return imaging_test::MakeBitmap1(width, height, [](uint32_t x, uint32_t y) {
    return !((y / 12) % 3 == 1 && x % 97 > 8);
  });
}

// Red ramps across a 300-pixel width, green ramps down a 200-pixel height, and blue alternates
// between 40 and 220 in 20-pixel squares. The page has smooth and sharp detail together, so JPEG
// bytes and sizes differ from page to page.
imaging::Bitmap ColourPage(uint32_t width, uint32_t height) {
  return imaging_test::MakeBitmap24(width, height, [](uint32_t x, uint32_t y) {
    return imaging_test::Rgb{static_cast<uint8_t>(x * 255 / 300), static_cast<uint8_t>(y * 255 / 200),
                             static_cast<uint8_t>((x / 20 + y / 20) % 2 ? 40 : 220)};
  });
}

// Builds the block the drawing loader reads: a 4-byte length in host byte order, then the records.
// For no records, the block is just the prefix holding 0.
std::unique_ptr<drawing::PageDrawing> DrawingOf(const std::vector<DrawRecord>& records) {
  auto page = std::make_unique<drawing::PageDrawing>();
  Bytes block(4);
  for (const DrawRecord& r : records) r.AppendTo(&block);
  // The length counts only the record bytes after the prefix, so the 4 reserved bytes are
  // subtracted before the count is written over them.
  const uint32_t n = static_cast<uint32_t>(block.size() - 4);
  std::memcpy(block.data(), &n, 4);
  drawing_test::LoadInto(*page, block);
  return page;
}

// Takes the record by value, so the caller's Figure is not changed.
DrawRecord WithText(DrawRecord r, const std::string& text) {
  r.SetText(text);
  return r;
}

// The window's picture of a page: the page image at 100 % and the drawing over it,
// as PageView::RenderPage paints it.
QImage WindowPicture(const imaging::Bitmap* page, QSize size, const drawing::PageDrawing* drawing) {
  // Starts from white, so a null page gives the white sheet of a blank document. The page bitmap
  // is then scaled to exactly `size`, and the drawing is painted last so annotations lie over the
  // image.
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  if (page) {
    QPainter painter(&image);
    painter.drawImage(QRect(QPoint(0, 0), size), imaging::ToQImage(*page));
  }
  if (drawing) {
    platform::DC dc(&image);
    rendering::PaintPage(dc, *drawing);
  }
  return image;
}

class PdfExport : public ::testing::Test {
 protected:
  // Every file lives in the fixture's temporary directory, which QTemporaryDir removes when the
  // test ends.
  std::string Path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }

  // Exports and checks the file with qpdf, which must find nothing wrong.
  pdf::ExportResult Export(pdf::PageSource& pages, const std::vector<const drawing::PageDrawing*>& drawings,
                           const std::string& name) {
    // The qpdf and pdfinfo checks run only on success; a failed export is left for the caller to
    // judge.
    const pdf::ExportResult result = pdf::ExportPdf(pages, drawings, Path(name));
    if (result.ok) {
      const pdf_test::ToolRun check = RunTool("qpdf", {"--check", QString::fromStdString(Path(name))});
      EXPECT_EQ(check.status, 0) << check.out << check.err;
      EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;
      const pdf_test::ToolRun info = RunTool("pdfinfo", {QString::fromStdString(Path(name))});
      EXPECT_EQ(info.status, 0);
      EXPECT_EQ(info.err, "");  // poppler warns on standard error
    }
    return result;
  }
  // Writes the bodies as a container file and opens it as a page source. A null source is reported
  // but still returned, so the caller's dereference fails the test.
  std::unique_ptr<pdf::PageSource> Container(const std::string& name, const std::vector<Bytes>& bodies) {
    pdf_test::WriteContainer(Path(name), bodies);
    std::string error;
    auto pages = pdf::OpenContainerPages(Path(name), &error);
    EXPECT_TRUE(pages) << error;
    return pages;
  }
  // "Page    N size: W x H pts" of pdfinfo.
  std::string PageSize(const std::string& name, int page) {
    // Passing the same number to -f and -l makes pdfinfo list just that page, so the single
    // "size:" found belongs to it.
    const QString n = QString::number(page);
    const std::string out = RunTool("pdfinfo", {"-f", n, "-l", n, QString::fromStdString(Path(name))}).out;
    size_t at = out.find("size:");
    // With no "size:" line (no such page, or a tool failure), the result is empty and the caller's
    // comparison fails.
    if (at == std::string::npos) return "";
    // Skips the padding spaces after "size:", then takes everything up to " pts". For example,
    // "size:      144 x 96 pts" gives "144 x 96".
    at = out.find_first_not_of(' ', at + 5);
    return out.substr(at, out.find(" pts", at) - at);
  }
  // The rows of `pdfimages -list` after its two header lines, split into words.
  std::vector<std::vector<std::string>> ImageList(const std::string& name) {
    // Only standard output is read; an empty listing gives no rows.
    std::istringstream in(RunTool("pdfimages", {"-list", QString::fromStdString(Path(name))}).out);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    // The first two lines are the column titles and a dashed rule. Each later line becomes one
    // row, and words are split on any whitespace.
    for (int i = 0; std::getline(in, line); ++i) {
      if (i < 2) continue;
      std::istringstream words(line);
      rows.emplace_back();
      for (std::string w; words >> w;) rows.back().push_back(w);
    }
    return rows;
  }

  QTemporaryDir dir_;
};

// Shows that JPEG pages are embedded without re-encoding and that page size follows the picture's
// resolution.
TEST_F(PdfExport, JpegPagesGoInAsTheirOwnBytes) {
  imaging::Bitmap gray = imaging_test::MakeBitmap24(120, 90, [](uint32_t x, uint32_t) {
    const uint8_t v = static_cast<uint8_t>(x * 2);
    return imaging_test::Rgb{v, v, v};
  });
  const std::vector<Bytes> bodies = {JpegOf(ColourPage(300, 200)), JpegOf(ColourPage(160, 240))};
  auto pages = Container("two.pgx", bodies);
  const pdf::ExportResult result = Export(*pages, {}, "two.pdf");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.pages, 2);
  const auto images = ImageList("two.pdf");
  ASSERT_EQ(images.size(), 2u);
  // page num type width height color comp bpc enc interp object ID x-ppi y-ppi
  EXPECT_EQ(images[0][3], "300");
  EXPECT_EQ(images[0][4], "200");
  EXPECT_EQ(images[0][5], "rgb");
  EXPECT_EQ(images[0][8], "jpeg");
  EXPECT_EQ(images[0][12], "150");
  EXPECT_EQ(images[1][3], "160");
  // The pictures taken out again are the records, byte for byte.
  ASSERT_EQ(RunTool("pdfimages", {"-all", QString::fromStdString(Path("two.pdf")), QString::fromStdString(Path("x"))})
                .status,
            0);
  // pdfimages numbers the extracted files from 000 in page order, so x-000.jpg is the first record
  // and x-001.jpg the second.
  EXPECT_EQ(imaging_test::ReadBytes(Path("x-000.jpg")), bodies[0]);
  EXPECT_EQ(imaging_test::ReadBytes(Path("x-001.jpg")), bodies[1]);
  // Each page is the sheet its picture was printed on: 300 x 200 pixels at 150 dpi.
  EXPECT_EQ(PageSize("two.pdf", 1), "144 x 96");
  EXPECT_EQ(PageSize("two.pdf", 2), "76.8 x 115.2");
}

// Shows that a one-bit page is stored as a 1-bit gray image and that every pixel keeps its value
// through export and decoding.
TEST_F(PdfExport, OneBitPagesStayOneBitWithTheSameBits) {
  // 203 pixels: rows end inside a byte, and the stored rows carry padding.
  const auto white = [](uint32_t x, uint32_t y) { return ((x * 7 + y * 3) / 5) % 4 != 0 || x == 202; };
  const imaging::Bitmap page = imaging_test::MakeBitmap1(203, 77, white);
  auto pages = Container("mono.pgx", {Ml10Of(page)});
  const pdf::ExportResult result = Export(*pages, {}, "mono.pdf");
  ASSERT_TRUE(result.ok) << result.error;
  const auto images = ImageList("mono.pdf");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0][5], "gray");
  EXPECT_EQ(images[0][6], "1");  // components
  EXPECT_EQ(images[0][7], "1");  // bits per component
  EXPECT_EQ(images[0][8], "image");  // Flate
  // The stream's bytes, decoded by qpdf: the rows top down, 26 bytes each.
  const pdf_test::ToolRun stream = RunTool(
      "qpdf", {"--show-object=" + QString::fromStdString(images[0][10]), "--filtered-stream-data",
               QString::fromStdString(Path("mono.pdf"))});
  ASSERT_EQ(stream.status, 0) << stream.err;
  // Each row is ceil(203/8) = 26 bytes, of which 25 are full and 3 bits of the last are used, so
  // 77 rows make 2002 bytes.
  ASSERT_EQ(stream.out.size(), 26u * 77);
  // Bits are read most significant first, so pixel x is bit 7 − x % 8 of byte x / 8. A 1 bit must
  // be a white pixel, which is what DeviceGray with 1 bit per component means.
  for (uint32_t y = 0; y < 77; ++y)
    for (uint32_t x = 0; x < 203; ++x)
      ASSERT_EQ((static_cast<uint8_t>(stream.out[y * 26 + x / 8]) >> (7 - x % 8)) & 1, white(x, y) ? 1 : 0)
          << x << "," << y;
  // And as pdfimages writes it out: black where the page is black.
  ASSERT_EQ(RunTool("pdfimages", {"-png", QString::fromStdString(Path("mono.pdf")), QString::fromStdString(Path("m"))})
                .status,
            0);
  // pdfimages numbers from 000, so this is the only image. A gray level above 128 counts as white,
  // which matches the PDF's reading of the bits rather than just their raw values.
  const QImage out(QString::fromStdString(Path("m-000.png")));
  ASSERT_EQ(out.size(), QSize(203, 77));
  for (uint32_t y = 0; y < 77; ++y)
    for (uint32_t x = 0; x < 203; ++x) ASSERT_EQ(qGray(out.pixel(x, y)) > 128, white(x, y)) << x << "," << y;
}

// Each case gives a JFIF density and the resolution ResolutionOf must derive from it; the last
// part checks the effect on an exported page.
TEST_F(PdfExport, ThePageTakesTheResolutionItsPictureStores) {
  const struct {
    const char* name;
    int unit, x, y;  // JFIF density; unit 0 is an aspect ratio only
    uint32_t width;
    double dpiX, dpiY;
  } cases[] = {
      {"none stored", 0, 1, 1, 300, 150, 150},
      {"300 dpi", 1, 300, 300, 300, 300, 300},
      {"dots per centimetre", 2, 118, 118, 300, 299.72, 299.72},
      {"not square", 1, 200, 100, 300, 200, 100},
      {"absurdly low", 1, 1, 1, 300, 150, 150},
      {"absurdly high", 1, 60000, 60000, 300, 150, 150},
      {"wider than 200 inches at 150", 0, 1, 1, 40000, 200, 150},
  };
  for (const auto& c : cases) {
    pdf::StoredPage page;
    page.kind = pdf::StoredPage::Kind::kJpeg;
    page.jpeg = JpegOf(imaging_test::MakeBitmap24(c.width, 20, [](uint32_t, uint32_t) { return imaging_test::Rgb{}; }));
    pdf_test::SetJfifDensity(&page.jpeg, c.unit, c.x, c.y);
    page.width = c.width, page.height = 20;
    const pdf::PageResolution dpi = pdf::ResolutionOf(page);
    EXPECT_NEAR(dpi.x, c.dpiX, 0.001) << c.name;
    EXPECT_NEAR(dpi.y, c.dpiY, 0.001) << c.name;
  }
  // A one-bit page has no density to read and always takes the default resolution.
  pdf::StoredPage oneBit;
  oneBit.kind = pdf::StoredPage::Kind::kOneBit;
  oneBit.width = 1275, oneBit.height = 1650;
  EXPECT_EQ(pdf::ResolutionOf(oneBit).x, pdf::kDefaultDpi);

  Bytes jpeg = JpegOf(ColourPage(300, 200));
  pdf_test::SetJfifDensity(&jpeg, 1, 300, 100);
  auto pages = Container("dense.pgx", {jpeg});
  ASSERT_TRUE(Export(*pages, {}, "dense.pdf").ok);
  // 300 pixels at 300 dpi is 1 inch = 72 points; 200 pixels at 100 dpi is 2 inches = 144 points.
  EXPECT_EQ(PageSize("dense.pdf", 1), "72 x 144");
}

// Every kind of annotation, as paths and text over a page, against the window's
// picture of the same page.
TEST_F(PdfExport, EveryKindOfAnnotationLooksAsInTheWindow) {
  // Every annotation kind on one bars page, compared region by region with WindowPicture.
  constexpr uint32_t kWidth = 600, kHeight = 700;
  const imaging::Bitmap page = BarsPage(kWidth, kHeight);
  const struct {
    const char* name;
    DrawRecord record;
  } cases[] = {
      {"line", Figure(drawing::kDrawLine, 40, 40, 420, 140, kRed, drawing::kNoFill)},
      {"line drawn backwards", Figure(drawing::kDrawLine, 560, 40, 450, 150, kBlue, drawing::kNoFill)},
      {"filled rectangle", Figure(drawing::kDrawRectangle, 40, 160, 260, 300, kBlue, kYellow)},
      {"round rectangle with text", WithText(Figure(drawing::kDrawRoundRect, 300, 160, 560, 300, kGreen,
                                                    drawing::kNoFill), "圆角矩形 round")},
      {"filled ellipse", Figure(drawing::kDrawEllipse, 40, 320, 260, 460, kPurple, kCyan)},
      {"note with text", WithText(Figure(drawing::kDrawNote, 560, 470, 300, 320, kBlue, kWhite), "批注 note")},
      {"text", WithText(Figure(drawing::kDrawText, 40, 480, 290, 690, kBlack, drawing::kNoFill),
                        "中文注释 Chinese text that wraps")},
      {"pencil", pdf_test::StrokeRecord(drawing::kDrawPencil, kRed,
                                        {{320, 520}, {360, 560}, {400, 530}, {460, 600}, {520, 580}})},
      {"highlighter over printed lines", pdf_test::StrokeRecord(drawing::kDrawHighlighter, kYellow,
                                                {{310, 610}, {580, 610}, {580, 625}, {310, 625}})},
      {"pointer", Figure(drawing::kDrawPointer, 480, 640, 512, 672, 0, 1)},
  };
  std::vector<DrawRecord> all;
  for (const auto& c : cases) all.push_back(c.record);
  const auto drawing = DrawingOf(all);
  auto pages = Container("kinds.pgx", {Ml10Of(page)});
  ASSERT_TRUE(Export(*pages, {drawing.get()}, "kinds.pdf").ok);
  // Rendering at kDefaultDpi gives one rendered pixel per page pixel, which the size check and
  // pixel comparisons below depend on.
  const QImage pdf = pdf_test::RenderPage(Path("kinds.pdf"), 1, pdf::kDefaultDpi, Path("kinds"));
  const QImage window = WindowPicture(&page, QSize(kWidth, kHeight), drawing.get());
  ASSERT_EQ(pdf.size(), window.size());
  for (const auto& c : cases) {
    // Normalised orders the corners, so records drawn backwards, such as the note from 560 to 300,
    // still give a proper rectangle. The 6-pixel margin takes in stroke width and anti-aliasing
    // past the record's box.
    const drawing::PageRect r = drawing::Normalised(c.record.x1, c.record.y1, c.record.x2, c.record.y2);
    const QRect region = r.ToQRect().adjusted(-6, -6, 6, 6);
    EXPECT_GE(pdf_test::Fidelity(pdf, window, region), 0.98) << c.name;
  }
  // The page as a whole must match more closely than any single region, since most of it is the
  // unchanged bars image.
  EXPECT_GE(pdf_test::Fidelity(pdf, window), 0.995);
  // The highlighter leaves the printed lines black and makes the paper yellow.
  EXPECT_EQ(pdf.pixel(400, 627), qRgb(0, 0, 0));
  EXPECT_EQ(pdf.pixel(400, 608), qRgb(255, 255, 0));
}

// Where nothing is slanted or curved, the rendered page has the very pixels of the
// window: strokes and fills lie exactly where the device context paints them.
TEST_F(PdfExport, StraightEdgesCoverExactlyThePixelsOfTheWindow) {
  const struct {
    const char* name;
    DrawRecord record;
  } cases[] = {
      {"rectangle", Figure(drawing::kDrawRectangle, 30, 30, 171, 120, kBlue, drawing::kNoFill)},
      {"filled rectangle", Figure(drawing::kDrawRectangle, 200, 30, 330, 121, kRed, kCyan)},
      {"rectangle drawn backwards", Figure(drawing::kDrawRectangle, 470, 120, 360, 30, kGreen, kYellow)},
      {"across", Figure(drawing::kDrawLine, 30, 160, 300, 160, kRed, drawing::kNoFill)},
      {"down", Figure(drawing::kDrawLine, 350, 150, 350, 280, kBlue, drawing::kNoFill)},
      {"highlighter across", pdf_test::StrokeRecord(drawing::kDrawHighlighter, kYellow, {{30, 220}, {300, 220}})},
  };
  for (const auto& c : cases) {
    const auto drawing = DrawingOf({c.record});
    // A white page with no stored image, so any difference comes from the drawing alone.
    auto pages = pdf::WhitePages(1, 500, 300);
    ASSERT_TRUE(Export(*pages, {drawing.get()}, "straight.pdf").ok);
    const QImage pdf = pdf_test::RenderPage(Path("straight.pdf"), 1, pdf::kDefaultDpi, Path("straight"));
    const QImage window = WindowPicture(nullptr, QSize(500, 300), drawing.get());
    // Within16 counts pixels whose colours agree closely; 0.9995 allows for the few anti-aliased
    // pixels at round stroke ends.
    EXPECT_GE(pdf_test::Within16(pdf, window), 0.9995) << c.name;  // round ends are anti-aliased
  }
}

// Shows that annotation text is real text with a Unicode map, not outlines, by extracting it with
// pdftotext.
TEST_F(PdfExport, AnnotationTextIsTextThatCanBeFoundAndCopied) {
  const auto drawing = DrawingOf({
      WithText(Figure(drawing::kDrawText, 20, 20, 580, 200, kBlack, drawing::kNoFill),
               "中文注释可以搜索 Searchable words"),
      WithText(Figure(drawing::kDrawNote, 20, 220, 300, 380, kRed, kWhite), "批注"),
  });
  auto pages = pdf::WhitePages(1, 600, 400);
  ASSERT_TRUE(Export(*pages, {drawing.get()}, "text.pdf").ok);
  // "-" as the output file makes pdftotext write to standard output.
  const pdf_test::ToolRun text = RunTool("pdftotext", {QString::fromStdString(Path("text.pdf")), "-"});
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("中文注释可以搜索"), std::string::npos) << text.out;
  // English words are checked one at a time because the box may wrap "Searchable" and "words" onto
  // separate lines.
  EXPECT_NE(text.out.find("Searchable"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("words"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("批注"), std::string::npos) << text.out;
  // Embedded, as a subset, with a table back to the characters.
  const std::string fonts = RunTool("pdffonts", {QString::fromStdString(Path("text.pdf"))}).out;
  // The three "yes" columns of pdffonts are embedded, subset and Unicode map. The '+' in the next
  // check marks the subset name prefix.
  EXPECT_NE(fonts.find("CID TrueType      Identity-H       yes yes yes"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("+WenQuanYiZenHei"), std::string::npos) << fonts;
  // A subset of a few glyphs, not the 16 MB font.
  EXPECT_LT(QFileInfo(QString::fromStdString(Path("text.pdf"))).size(), 20 * 1024);
}

// No drawing list, a list of empty drawings, and a null entry must all give the same plain pages.
TEST_F(PdfExport, EmptyDrawingsAndNoDrawingsGivePagesWithoutAnnotations) {
  const auto empty = DrawingOf({});
  auto pages = Container("plain.pgx", {JpegOf(ColourPage(300, 200)), Ml10Of(BarsPage(90, 60))});
  // The same page source is exported three times, so it must be readable again after an export.
  for (const auto& drawings : {std::vector<const drawing::PageDrawing*>{},
                               std::vector<const drawing::PageDrawing*>{empty.get(), empty.get()},
                               std::vector<const drawing::PageDrawing*>{nullptr, empty.get()}}) {
    const pdf::ExportResult result = Export(*pages, drawings, "plain.pdf");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.pages, 2);
    const std::string fonts = RunTool("pdffonts", {QString::fromStdString(Path("plain.pdf"))}).out;
    // pdffonts prints a header line and a rule even with no fonts, so two newlines mean no fonts
    // at all.
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 2) << fonts;  // the header only
    EXPECT_EQ(ImageList("plain.pdf").size(), 2u);
  }
  // A white page with nothing on it is still a page.
  auto white = pdf::WhitePages(1, 800, 600);
  ASSERT_TRUE(Export(*white, {empty.get()}, "blank.pdf").ok);
  // A white page with no image still takes the default resolution: 800 / 150 × 72 = 384 and 600 /
  // 150 × 72 = 288.
  EXPECT_EQ(PageSize("blank.pdf", 1), "384 x 288");
  EXPECT_TRUE(ImageList("blank.pdf").empty());
}

// An empty container is refused when it is opened, and zero pages are refused at export, before
// any file is created.
TEST_F(PdfExport, NoPagesIsAnErrorAndWritesNothing) {
  pdf_test::WriteContainer(Path("empty.pgx"), {});
  std::string error;
  EXPECT_EQ(pdf::OpenContainerPages(Path("empty.pgx"), &error), nullptr);
  EXPECT_NE(error.find("no pages"), std::string::npos) << error;
  EXPECT_EQ(pdf::OpenDocumentPages(Path("empty.pgx"), &error), nullptr);
  auto none = pdf::WhitePages(0, 800, 600);
  const pdf::ExportResult result = pdf::ExportPdf(*none, {}, Path("none.pdf"));
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("no pages"), std::string::npos) << result.error;
  EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("none.pdf"))));
}

// A progress callback that returns false stops the export. The target file must keep its old
// bytes, and no partial file may be left next to it.
TEST_F(PdfExport, AnExportThatStopsLeavesTheEarlierFileAsItWas) {
  imaging_test::WriteBytes(Path("out.pdf"), {'o', 'l', 'd'});
  auto pages = Container("three.pgx", {JpegOf(ColourPage(300, 200)), JpegOf(ColourPage(300, 200)),
                                       JpegOf(ColourPage(300, 200))});
  pdf::ExportOptions options;
  int told = 0;
  // done counts from 1 up and must rise by one on each call. Returning done < 2 continues after
  // page 1 and stops after page 2, so exactly two calls happen.
  options.progress = [&](int done, int count) {
    EXPECT_EQ(count, 3);
    EXPECT_EQ(done, ++told);
    return done < 2;
  };
  const pdf::ExportResult result = pdf::ExportPdf(*pages, {}, Path("out.pdf"), options);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(told, 2);
  EXPECT_EQ(imaging_test::ReadBytes(Path("out.pdf")), (Bytes{'o', 'l', 'd'}));
  // The listing holds only the old output and the container, so whatever was being written was
  // removed when the export stopped.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), (QStringList{"out.pdf", "three.pgx"}));
  // Finished, it takes the old file's place.
  ASSERT_TRUE(Export(*pages, {}, "out.pdf").ok);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), (QStringList{"out.pdf", "three.pgx"}));
}

// Unreadable pages become white pages, and their indices are reported counting from 0.
TEST_F(PdfExport, PagesThatCannotBeReadAreWhiteAsInTheWindow) {
  Bytes brokenMl10 = Ml10Of(BarsPage(123, 45));
  // The first 12 bytes are kept so the header and its page size stay readable, and everything
  // after them is overwritten.
  std::fill(brokenMl10.begin() + 12, brokenMl10.end(), 0xEE);  // the LZO data
  auto pages = Container("broken.pgx", {JpegOf(ColourPage(300, 200)), Bytes{'j', 'u', 'n', 'k', 1, 2, 3},
                                        brokenMl10, JpegOf(ColourPage(160, 240))});
  const pdf::ExportResult result = Export(*pages, {}, "broken.pdf");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.pages, 4);
  // Indices count from 0, so 1 and 2 are the junk page and the broken one-bit page, shown by
  // pdfinfo as pages 2 and 3.
  EXPECT_EQ(result.unreadablePages, (std::vector<int>{1, 2}));
  // The junk bytes carry no size, so the page borrows the previous page's 300 × 200 at 150 dpi.
  EXPECT_EQ(PageSize("broken.pdf", 2), "144 x 96");     // the page before's size
  // 123 / 150 × 72 = 59.04 and 45 / 150 × 72 = 21.6, from the header that survived.
  EXPECT_EQ(PageSize("broken.pdf", 3), "59.04 x 21.6");  // its own header's
  // Only the two good JPEG pages store images; white pages have none.
  EXPECT_EQ(ImageList("broken.pdf").size(), 2u);
}

// Records no window makes, from a file or a peer: far off the page, inside out,
// overlong, text that is no UTF-8. The export draws what it can and stays valid.
TEST_F(PdfExport, HostileRecordsExportWithoutHarm) {
  // Corners at the ends of the int range, so width and height computations in the export cannot
  // rely on small values.
  DrawRecord farAway = Figure(drawing::kDrawRectangle, INT_MIN, INT_MIN, INT_MAX, INT_MAX, kRed, kYellow);
  DrawRecord insideOut = WithText(Figure(drawing::kDrawEllipse, 300, 300, 10, 10, kBlue, kWhite), "反");
  DrawRecord tiny = WithText(Figure(drawing::kDrawText, 5, 5, 6, 6, kBlack, drawing::kNoFill), "x");
  DrawRecord notUtf8 = Figure(drawing::kDrawText, 10, 10, 400, 200, kBlack, drawing::kNoFill);
  // Raw bytes put straight into the text tail: invalid UTF-8 lead and continuation bytes, control
  // bytes, PDF string delimiters and a backslash, a truncated two-byte sequence, and a NUL.
  notUtf8.tail = {0xFF, 0xFE, 0x80, 'a', 0x01, 0x1B, '(', ')', '\\', 0xC3, 0};
  // A note whose corners span almost the whole int range, with text far too long for any box.
  DrawRecord longText = WithText(Figure(drawing::kDrawNote, INT_MAX - 5, 0, INT_MIN, 100, kRed, kWhite),
                                 std::string(2000, 'W'));
  std::vector<QPoint> zigzag;
  // 4000 points jumping between the 16-bit extremes on each step, so the path is long and nearly
  // every segment crosses the page.
  for (int i = 0; i < 4000; ++i) zigzag.emplace_back(i % 2 ? 32767 : -32768, i);
  DrawRecord wild = pdf_test::StrokeRecord(drawing::kDrawHighlighter, kBlack, zigzag);
  // The stroke's stored bounding value is set near INT_MAX so that it disagrees with its points.
  wild.x1 = INT_MAX - 10;
  // A kind value outside the named drawing kinds, which the export must skip or handle.
  DrawRecord unknown = Figure(static_cast<drawing::DrawKind>(77), 1, 2, 3, 4, kRed, kRed);
  const auto drawing = DrawingOf({farAway, insideOut, tiny, notUtf8, longText, wild, unknown});
  auto pages = pdf::WhitePages(1, 500, 400);
  const pdf::ExportResult result = Export(*pages, {drawing.get()}, "hostile.pdf");
  ASSERT_TRUE(result.ok) << result.error;
  // A non-null rendering shows that a reader can still parse and draw the page; the file was
  // already checked with qpdf in Export.
  EXPECT_FALSE(pdf_test::RenderPage(Path("hostile.pdf"), 1, 150, Path("hostile")).isNull());
}

// A single picture or drawing file opens as a one-page document; anything else must be refused
// with a message.
TEST_F(PdfExport, PicturesAndBlankDrawingDocumentsAreOnePage) {
  const imaging::Bitmap colour = ColourPage(300, 200);
  imaging_test::WriteBytes(Path("photo.jpg"), JpegOf(colour));
  imaging_test::BmpLayout bmp;
  bmp.width = 2, bmp.height = 2;
  // BMP rows are stored bottom first, each padded to a multiple of 4 bytes: 2 pixels × 3 bytes + 2
  // padding bytes = 8 bytes per row, 16 in total.
  bmp.rows = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};  // bottom row first, padded
  imaging_test::WriteBytes(Path("tiny.bmp"), imaging_test::MakeBmp(bmp));
  imaging_test::WriteBytes(Path("notes.skt"), {'S', 'K', 'T', ' ', 0, 0, 0, 0});
  imaging_test::WriteBytes(Path("other.txt"), {'h', 'e', 'l', 'l', 'o'});
  const struct {
    const char* file;
    const char* size;
    size_t images;
    const char* encoding;
  } cases[] = {
      {"photo.jpg", "144 x 96", 1, "jpeg"},
      {"tiny.bmp", "0.96 x 0.96", 1, "image"},
      {"notes.skt", "384 x 288", 0, ""},
  };
  // Every case writes to one.pdf, so each export replaces the last one and the listing sees only
  // the current case.
  for (const auto& c : cases) {
    std::string error;
    auto pages = pdf::OpenDocumentPages(Path(c.file), &error);
    ASSERT_TRUE(pages) << c.file << ": " << error;
    ASSERT_TRUE(Export(*pages, {}, "one.pdf").ok) << c.file;
    EXPECT_EQ(PageSize("one.pdf", 1), c.size) << c.file;
    const auto images = ImageList("one.pdf");
    ASSERT_EQ(images.size(), c.images) << c.file;
    if (c.images) {
      EXPECT_EQ(images[0][8], c.encoding) << c.file;
    }
  }
  std::string error;
  // A file that is neither a picture, a drawing file nor a container is refused when it is opened.
  EXPECT_EQ(pdf::OpenDocumentPages(Path("other.txt"), &error), nullptr);
  EXPECT_NE(error.find("not a page container"), std::string::npos) << error;
  // A file that does not exist gives a different message from one that exists but has the wrong
  // kind.
  EXPECT_EQ(pdf::OpenDocumentPages(Path("missing.pgx"), &error), nullptr);
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
