// pgx export-pdf on real files: the document with the drawing document beside it
// or named, a blank page's drawing document alone, and every way it can go wrong.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "coding/LittleEndian.h"
#include "documents/PageContainer.h"
#include "drawing/DrawRecord.h"
#include "end/imaging/ImagingTestSupport.h"
#include "end/pdf/PdfTestSupport.h"

namespace {

using namespace drawing;
using pdf_test::Bytes;

struct Outcome {
  int status = -1;  // -1: ended by a signal
  std::string out, err;
};

class PgxPdfTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }

  // args is pasted into the shell command unquoted, so every path built from the temp dir must be
  // usable without quoting.
  Outcome Pgx(const std::string& args) {
    const std::string command = std::string(PGX_PROGRAM) + " " + args + " >" + Path("out") + " 2>" + Path("err");
    const int raw = std::system(command.c_str());
    Outcome run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const Bytes out = imaging_test::ReadBytes(Path("out")), err = imaging_test::ReadBytes(Path("err"));
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    return run;
  }
  // Text, Info and Valid run the external pdftotext, pdfinfo and qpdf --check on a file in the
  // temp dir and return their output or result.
  std::string Text(const std::string& pdf) {
    return pdf_test::RunTool("pdftotext", {QString::fromStdString(Path(pdf)), "-"}).out;
  }
  std::string Info(const std::string& pdf) {
    return pdf_test::RunTool("pdfinfo", {QString::fromStdString(Path(pdf))}).out;
  }
  bool Valid(const std::string& pdf) {
    return pdf_test::RunTool("qpdf", {"--check", QString::fromStdString(Path(pdf))}).status == 0;
  }

  // A drawing document with one text record on each page.
  void WriteDrawing(const std::string& name, const std::vector<std::string>& texts) {
    // The file is "SKT " and a page count, then for each page a 4-byte length followed by that
    // page's records. Each block starts with 4 placeholder bytes that receive the length once the
    // record is appended.
    Bytes bytes = {'S', 'K', 'T', ' ', 0, 0, 0, 0};
    coding::EncodeU32(bytes.data() + 4, static_cast<uint32_t>(texts.size()));
    for (const std::string& text : texts) {
      DrawRecord r;
      r.kind = kDrawText;
      r.x1 = 10, r.y1 = 10, r.x2 = 590, r.y2 = 150;
      r.SetText(text);
      Bytes block(4);
      r.AppendTo(&block);
      coding::EncodeU32(block.data(), static_cast<uint32_t>(block.size() - 4));
      bytes.insert(bytes.end(), block.begin(), block.end());
    }
    imaging_test::WriteBytes(Path(name), bytes);
  }
  void WriteLesson(const std::string& name, int pages) {
    std::vector<Bytes> bodies;
    // Each page is a 600x400 1-bit bitmap. x % 50 > 3 is false only for columns 0 to 3 of every
    // 50, which gives thin stripes.
    const imaging::Bitmap page = imaging_test::MakeBitmap1(600, 400, [](uint32_t x, uint32_t) { return x % 50 > 3; });
    for (int i = 0; i < pages; ++i) {
      bodies.emplace_back();
      EXPECT_TRUE(documents::EncodeMl10Body(page, &bodies.back()));
    }
    pdf_test::WriteContainer(Path(name), bodies);
  }

  QTemporaryDir dir_;
};

// With no drawing named, pgx uses lesson.skt beside lesson.pgx. The PDF title is the document's
// file name.
TEST_F(PgxPdfTest, TheDrawingDocumentBesideOrNamedGoesOnThePages) {
  WriteLesson("lesson.pgx", 2);
  WriteDrawing("lesson.skt", {"beside first", "beside second"});
  WriteDrawing("other.skt", {"named 批注"});
  Outcome run = Pgx("export-pdf " + Path("lesson.pgx") + " " + Path("lesson.pdf"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "pages 2\n");
  EXPECT_TRUE(Valid("lesson.pdf"));
  EXPECT_NE(Text("lesson.pdf").find("beside first"), std::string::npos);
  EXPECT_NE(Text("lesson.pdf").find("beside second"), std::string::npos);
  EXPECT_NE(Info("lesson.pdf").find("Title:           lesson.pgx"), std::string::npos);

  // Naming other.skt replaces the drawing beside the document: only its text appears, and "beside"
  // is absent.
  run = Pgx("export-pdf " + Path("lesson.pgx") + " " + Path("other.skt") + " " + Path("named.pdf"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(Text("named.pdf").find("named 批注"), std::string::npos);
  EXPECT_EQ(Text("named.pdf").find("beside"), std::string::npos);
}

// A drawing document given alone renders only its first page, over a blank page of 384 x 288
// points.
TEST_F(PgxPdfTest, ABlankPagesDrawingDocumentAloneIsOneBlankPage) {
  WriteDrawing("board.skt", {"on the board", "never shown"});
  const Outcome run = Pgx("export-pdf " + Path("board.skt") + " " + Path("board.pdf"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "pages 1\n");
  EXPECT_NE(Info("board.pdf").find("Page size:       384 x 288 pts"), std::string::npos);
  EXPECT_NE(Text("board.pdf").find("on the board"), std::string::npos);
  EXPECT_EQ(Text("board.pdf").find("never shown"), std::string::npos);
}

// One argument or four is a usage error with status 2. Missing, empty, foreign and self-replacing
// inputs give status 1, including the "./" spelling of the same path. An output in a missing
// directory reports the system's error text.
TEST_F(PgxPdfTest, MistakesAreSaidAndLeaveNoFile) {
  WriteLesson("lesson.pgx", 1);
  WriteLesson("empty.pgx", 0);
  imaging_test::WriteBytes(Path("notes.txt"), {'n', 'o', 't', 'e', 's'});
  const struct {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {Path("lesson.pgx"), 2, "usage: pgx export-pdf DOCUMENT [DRAWING.skt] OUT.pdf"},
      {Path("a") + " " + Path("b") + " " + Path("c") + " " + Path("d"), 2, "usage: pgx export-pdf"},
      {Path("missing.pgx") + " " + Path("x.pdf"), 1, Path("missing.pgx") + ": cannot open the file"},
      {Path("empty.pgx") + " " + Path("x.pdf"), 1, "the container has no pages"},
      {Path("notes.txt") + " " + Path("x.pdf"), 1, "not a page container, a picture or a drawing document"},
      {Path("lesson.pgx") + " " + Path("notes.txt") + " " + Path("x.pdf"), 1, "not a drawing document"},
      {Path("lesson.pgx") + " " + Path("lesson.pgx"), 1, "would replace its own document"},
      {Path("lesson.pgx") + " " + dir_.path().toStdString() + "/./lesson.pgx", 1, "would replace its own document"},
      {Path("lesson.pgx") + " " + Path("nowhere/x.pdf"), 1, Path("nowhere/x.pdf") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    const Outcome run = Pgx("export-pdf " + c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.args << ": " << run.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("x.pdf")))) << c.args;
  }
  // After all the cases, no .pdf file or file with a longer .pdf* name is left in the directory.
  EXPECT_EQ(QDir(dir_.path()).entryList({"*.pdf*"}, QDir::Files), QStringList());
}

// Drawing documents cut short, with counts and lengths that lie, or plain noise:
// pgx never crashes, and what it writes is a valid PDF.
TEST_F(PgxPdfTest, HostileDrawingDocumentsDoNoHarm) {
  // The variants start from a valid three-page drawing. One is cut in half, one has a huge page
  // count, one has a huge first block length, and one has a 16-bit field inside the first record
  // set to 0xFFFF. The last is 5000 fixed noise bytes after a header claiming 3 pages.
  WriteLesson("lesson.pgx", 3);
  WriteDrawing("good.skt", {"one", "two", "three"});
  const Bytes good = imaging_test::ReadBytes(Path("good.skt"));
  Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  Bytes lyingCount = good;
  coding::EncodeU32(lyingCount.data() + 4, 0x7FFFFFFF);
  Bytes lyingBlock = good;
  coding::EncodeU32(lyingBlock.data() + 8, 0xFFFFFFF0);
  Bytes lyingTail = good;
  coding::EncodeU16(lyingTail.data() + 14, 0xFFFF);
  Bytes noise = {'S', 'K', 'T', ' ', 3, 0, 0, 0};
  for (int i = 0; i < 5000; ++i) noise.push_back(static_cast<uint8_t>((i * 7919) >> 3));
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"cut", cut}, {"count", lyingCount}, {"block", lyingBlock}, {"tail", lyingTail}, {"noise", noise}};
  for (const auto& [name, bytes] : files) {
    imaging_test::WriteBytes(Path("hostile.skt"), bytes);
    const Outcome run = Pgx("export-pdf " + Path("lesson.pgx") + " " + Path("hostile.skt") + " " + Path("h.pdf"));
    // Every variant must still exit with 0 and give a PDF that qpdf accepts.
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_TRUE(Valid("h.pdf")) << name;
  }
}

}  // namespace
