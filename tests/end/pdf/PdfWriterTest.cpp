// The PDF writer's parts on their own: values, the file's objects and table, the
// page pictures' rows, and annotation text laid out exactly as the screen does.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <limits>
#include <regex>

#include "PdfTestSupport.h"
#include "drawing/DrawingRenderer.h"
#include "end/imaging/ImagingTestSupport.h"
#include "pdf/AnnotationText.h"
#include "pdf/PageImages.h"
#include "pdf/PdfExport.h"
#include "pdf/PdfFile.h"
#include "platform/DC.h"

namespace {

// Numbers are written in the shortest form. Integers have no decimal point, values within about
// 1e-4 of an integer round to it (1e-5 becomes "0", 2.00004 becomes "2"), and NaN and infinity
// become "0". Names escape space, slash and parentheses as #hex. Text strings stay literal with
// backslash escapes while they are plain printable ASCII; a non-ASCII character, or a control
// character such as tab, switches the whole string to FEFF-prefixed UTF-16BE hex.
TEST(PdfValues, NumbersNamesAndTextStrings) {
  const struct {
    double value;
    const char* text;
  } numbers[] = {
      {0, "0"},         {1.5, "1.5"},   {-3, "-3"},      {100, "100"},  {0.25, "0.25"},
      {1e-5, "0"},      {-1e-5, "0"},   {2.00004, "2"},  {0.48, "0.48"}, {16777216, "16777216"},
      {std::numeric_limits<double>::quiet_NaN(), "0"}, {std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& n : numbers) EXPECT_EQ(pdf::Number(n.value), n.text) << n.value;
  EXPECT_EQ(pdf::Name("F1"), "/F1");
  EXPECT_EQ(pdf::Name("A B/(x)"), "/A#20B#2F#28x#29");
  EXPECT_EQ(pdf::TextString("lesson (1).pgx"), "(lesson \\(1\\).pgx)");
  EXPECT_EQ(pdf::TextString("back\\slash"), "(back\\\\slash)");
  EXPECT_EQ(pdf::TextString("中文"), "<FEFF4E2D6587>");
  EXPECT_EQ(pdf::TextString("tab\there"), "<FEFF00740061006200090068006500720065>");
}

TEST(PdfValues, PdfPathsEndInPdfInAnyCase) {
  // The match is on a final ".pdf" in any letter case, so ".pdf" alone counts. "pdf" with no dot,
  // ".pdfx" and "_pdf" do not.
  for (const char* yes : {"a.pdf", "/x/Lesson.PDF", "b.Pdf", ".pdf"}) EXPECT_TRUE(pdf::IsPdfPath(yes)) << yes;
  for (const char* no : {"a.pgx", "pdf", "a.pdfx", "a_pdf", ""}) EXPECT_FALSE(pdf::IsPdfPath(no)) << no;
}

class PdfFileTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }
  // Lists the files left in the test folder, so tests can check that no temporary file remains
  // beside the PDF.
  QStringList Files() const { return QDir(dir_.path()).entryList(QDir::Files); }
};

TEST_F(PdfFileTest, TheTableFindsEveryObjectWrittenInAnyOrder) {
  // Reserve hands out numbers 1 to 4 in order, which the literal references "2 0 R" and "4 0 R"
  // rely on. The objects are then written in the reverse order, so the cross-reference table must
  // record offsets rather than assume the write order.
  const std::string path = Path("t.pdf");
  std::string error;
  {
    pdf::PdfFile file;
    ASSERT_TRUE(file.Create(path, &error)) << error;
    const int catalog = file.Reserve(), pages = file.Reserve(), page = file.Reserve(), content = file.Reserve();
    file.WriteStream(content, "", "0 0 m 10 10 l S");
    file.WriteObject(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>");
    file.WriteObject(pages, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    file.WriteObject(catalog, "<< /Type /Catalog /Pages 2 0 R >>");
    // Not there until it is finished.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    ASSERT_TRUE(file.Finish(catalog, 0, &error)) << error;
  }
  const pdf_test::Bytes bytes = imaging_test::ReadBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  // The pattern is anchored at $, so the file must end exactly with "startxref", the offset and
  // "%%EOF\n".
  const std::smatch xref = [&] {
    std::smatch m;
    std::regex_search(text, m, std::regex("startxref\n(\\d+)\n%%EOF\n$"));
    return m;
  }();
  ASSERT_FALSE(xref.empty());
  size_t at = std::stoul(xref[1]);
  // "xref\n" (5 bytes) plus "0 5\n" (4 bytes) make the 9 skipped here. Each table entry is 20
  // bytes, whose first 10 characters are the offset. Object n's entry must point at "n 0 obj"; for
  // object 1 that is 7 characters, 1 + 6.
  ASSERT_EQ(text.substr(at, 9), "xref\n0 5\n");
  at += 9 + 20;  // the free entry
  for (int n = 1; n <= 4; ++n, at += 20) {
    const size_t offset = std::stoul(text.substr(at, 10));
    EXPECT_EQ(text.substr(offset, std::to_string(n).size() + 6), std::to_string(n) + " 0 obj") << n;
  }
  EXPECT_EQ(pdf_test::RunTool("qpdf", {"--check", QString::fromStdString(path)}).status, 0);
  // Only t.pdf remains, so whatever was written while the file was unfinished has been renamed or
  // removed by Finish.
  EXPECT_EQ(Files(), QStringList{"t.pdf"});
}

TEST_F(PdfFileTest, AnObjectNeverWrittenFailsTheFileAndLeavesNothing) {
  // Object 2 is reserved but never written, so Finish must fail with an error naming the path.
  // After the PdfFile goes out of scope, the folder is empty.
  const std::string path = Path("t.pdf");
  std::string error;
  {
    pdf::PdfFile file;
    ASSERT_TRUE(file.Create(path, &error));
    const int catalog = file.Reserve();
    file.Reserve();  // never written
    file.WriteObject(catalog, "<< /Type /Catalog >>");
    EXPECT_FALSE(file.Finish(catalog, 0, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
  EXPECT_TRUE(Files().isEmpty());
  // While a file is unfinished, exactly one file exists, and it is not t.pdf itself.
  pdf::PdfFile unfinished;
  ASSERT_TRUE(unfinished.Create(path, &error));
  unfinished.WriteObject(unfinished.Reserve(), "null");
  EXPECT_EQ(Files().size(), 1);  // the file being written, under another name
}

TEST_F(PdfFileTest, AFolderThatDoesNotExistIsAnErrorNamingThePath) {
  // Create fails at once when the folder is missing, and its error text contains the requested
  // path.
  pdf::PdfFile file;
  std::string error;
  const std::string path = Path("missing/t.pdf");
  EXPECT_FALSE(file.Create(path, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

TEST(PageImages, OneBitRowsAreTopDownWithoutTheRowPadding) {
  // 11 pixels wide: two bytes a row in the PDF, four in the bitmap.
  const imaging::Bitmap page =
      imaging_test::MakeBitmap1(11, 3, [](uint32_t x, uint32_t y) { return (x + y) % 3 == 0; });
  const std::vector<uint8_t> rows = pdf::OneBitRows(page);
  ASSERT_EQ(rows.size(), 6u);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 11; ++x)
      EXPECT_EQ((rows[y * 2 + x / 8] >> (7 - x % 8)) & 1, (x + y) % 3 == 0 ? 1 : 0) << x << "," << y;
}

TEST(PageImages, JpegColoursBecomeTheirPdfColourSpaces) {
  using Colours = imaging::JpegHeader::Colours;
  // Each case is a header's colour model plus its Adobe flag, and the dictionary text expected
  // from it. Adobe CMYK and YCCK get an inverted Decode array; CMYK without the Adobe flag gets
  // none. Adobe RGB gets ColorTransform 0 and YCCK gets ColorTransform 1. kOther is refused.
  const struct {
    Colours colours;
    bool adobe;
    const char* expect;  // nullptr: refused
  } cases[] = {
      {Colours::kYcc, false, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode"},
      {Colours::kGray, false, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode"},
      {Colours::kRgb, true, "/DeviceRGB /DecodeParms << /ColorTransform 0 >>"},
      {Colours::kCmyk, true, "/DeviceCMYK /BitsPerComponent 8 /Decode [1 0 1 0 1 0 1 0]"},
      {Colours::kCmyk, false, "/DeviceCMYK /BitsPerComponent 8 /Filter"},
      {Colours::kYcck, true, "/ColorTransform 1 >> /BitsPerComponent 8 /Decode [1 0 1 0 1 0 1 0]"},
      {Colours::kOther, false, nullptr},
  };
  // These 100 bytes are not a JPEG at all. JpegImage builds the entries from the header passed in
  // and does not reject the bytes.
  const std::vector<uint8_t> jpeg(100, 0xAB);
  for (const auto& c : cases) {
    imaging::JpegHeader header;
    header.width = 30, header.height = 20, header.colours = c.colours, header.adobe = c.adobe;
    pdf::ImageStream image;
    ASSERT_EQ(pdf::JpegImage(jpeg, header, &image), c.expect != nullptr) << int(c.colours);
    if (!c.expect) continue;
    EXPECT_NE(image.entries.find(c.expect), std::string::npos) << image.entries;
    EXPECT_NE(image.entries.find("/Width 30 /Height 20"), std::string::npos);
    // The stored bytes themselves, not a copy.
    EXPECT_EQ(image.data, jpeg.data());
    EXPECT_EQ(image.size, jpeg.size());
  }
}

// Annotation text drawn from the layout with Qt's own glyph painting, and by the
// device context the window paints with, must be the same pixels: then the glyphs
// in a PDF stand where the screen shows them.
TEST(AnnotationText, TheLayoutIsTheScreensToThePixel) {
  // The cases cover word wrapping, Chinese with no spaces, mixed scripts, the three line-break
  // forms, tabs, a box too low for its lines, a word longer than a line, and empty text.
  const struct {
    const char* text;
    QRect box;
  } cases[] = {
      {"Hello annotation world", QRect(10, 10, 400, 60)},
      {"Words that do not fit on one line wrap at the spaces between them", QRect(5, 80, 300, 200)},
      {"中文注释可以搜索，也可以复制到别的文档里去", QRect(20, 20, 260, 300)},
      {"Mixed 中文 and English 混排 text", QRect(0, 0, 200, 300)},
      {"Line one\r\nLine two\rLine three\nfour", QRect(10, 10, 380, 300)},
      {"tab\tseparated\twords", QRect(10, 10, 380, 100)},
      {"A box too low for all of these lines shows what fits and cuts the rest", QRect(10, 10, 200, 70)},
      {"Averyveryverylongwordthatcannotbreakanywhere", QRect(10, 10, 120, 150)},
      {"", QRect(10, 10, 100, 100)},
  };
  const drawing::TextFont font = drawing::kAnnotationFont;
  for (const auto& c : cases) {
    // Both pictures start white. The DC draws in COLORREF 0x00000080, whose low byte is red, which
    // matches QColor(0x80, 0, 0) below.
    QImage screen(420, 320, QImage::Format_RGB32), laidOut(420, 320, QImage::Format_RGB32);
    screen.fill(Qt::white);
    laidOut.fill(Qt::white);
    {
      platform::DC dc(&screen);
      dc.SetBkMode(platform::TRANSPARENT);
      dc.SetTextColor(0x00000080);
      dc.SelectFont(platform::Font::Point(font.face, font.tenthsOfPoint));
      dc.DrawText(c.text, c.box, platform::DT_WORDBREAK);
    }
    const pdf::LaidOutText text = pdf::LayOutText(c.text, c.box, pdf::AnnotationQFont(font));
    {
      QPainter painter(&laidOut);
      // Antialiasing is turned off and drawing is clipped to the laid-out box, so cut-off lines
      // are cut exactly as DrawText cuts them. Glyph runs carry absolute positions, so they are
      // drawn at offset (0, 0).
      painter.setRenderHint(QPainter::Antialiasing, false);
      painter.setClipRect(text.box);
      painter.setPen(QColor(0x80, 0, 0));
      for (const QGlyphRun& run : text.runs) painter.drawGlyphRun(QPointF(0, 0), run);
    }
    // The comparison is exact image equality, not a tolerance. Runs exist exactly when the text is
    // non-empty.
    EXPECT_TRUE(screen == laidOut) << c.text;
    EXPECT_EQ(text.runs.isEmpty(), std::string(c.text).empty()) << c.text;
  }
}

}  // namespace
