// The document window itself (folio-host with real mouse and key events): what is
// drawn with every tool goes into the PDF, which looks as the window's export-page
// pictures, and the save command writes the same PDF.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sstream>

#include "PdfTestSupport.h"
#include "documents/PageContainer.h"
#include "end/imaging/ImagingTestSupport.h"

namespace {

using pdf_test::RunTool;

class PdfFromTheWindow : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }

  // Runs folio-host with the commands; its answers, one line each.
  std::vector<std::string> Host(const std::vector<std::string>& commands) {
    // Runs the host in its command mode, writes the whole script at once, then closes its input.
    // The output is filtered to lines that begin with "ok" or "error", so callers can match
    // answers to commands by position. The final "quit" adds one more answer.
    QProcess host;
    host.start(FOLIO_HOST_PATH, {"--commands"});
    EXPECT_TRUE(host.waitForStarted(10'000));
    std::string script;
    for (const std::string& c : commands) script += c + "\n";
    script += "quit\n";
    host.write(script.data(), static_cast<qint64>(script.size()));
    host.closeWriteChannel();
    // A host that hangs is killed after two minutes and counted as a failure. Whatever answers it
    // wrote are still returned, so the size check that follows reports the gap.
    if (!host.waitForFinished(120'000)) {
      host.kill();
      host.waitForFinished(5'000);
      ADD_FAILURE() << "folio-host did not finish";
    }
    std::vector<std::string> lines;
    std::istringstream out(host.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(out, line);)
      if (line.rfind("ok", 0) == 0 || line.rfind("error", 0) == 0) lines.push_back(line);
    return lines;
  }

  // A printed lesson: a colour page (JPEG) and a black and white one (ML10).
  std::string MakeLesson() {
    // Builds a two-page container through PageContainer: Begin, one AppendPage per page, then
    // Finish. Each step must report kOk.
    documents::PageContainer container;
    const std::string path = Path("lesson.pgx");
    EXPECT_EQ(container.Begin(path), documents::ContainerStatus::kOk);
    const imaging::Bitmap colour = imaging_test::MakeBitmap24(900, 700, [](uint32_t x, uint32_t y) {
      // Dark bars stand in for printed lines. With y / 14 % 3 == 1, rows 14 to 27, 56 to 69 and so
      // on are ink, broken by an 11-pixel gap every 120 columns (x % 120 <= 10). The paper's blue
      // channel runs through 200 to 249 across x, so a misplaced or resampled page shows.
      const bool ink = (y / 14) % 3 == 1 && x % 120 > 10;
      return ink ? imaging_test::Rgb{30, 30, 60} : imaging_test::Rgb{255, 250, static_cast<uint8_t>(200 + x % 50)};
    });
    const imaging::Bitmap mono = imaging_test::MakeBitmap1(900, 700, [](uint32_t x, uint32_t y) {
      // The predicate is false on bars where (y / 12) % 3 == 1 and x % 97 > 8, and true elsewhere.
      return !((y / 12) % 3 == 1 && x % 97 > 8);
    });
    EXPECT_EQ(container.AppendPage(colour), documents::ContainerStatus::kOk);
    EXPECT_EQ(container.AppendPage(mono), documents::ContainerStatus::kOk);
    EXPECT_EQ(container.Finish(), documents::ContainerStatus::kOk);
    return path;
  }

  QTemporaryDir dir_;
};

TEST_F(PdfFromTheWindow, EverythingDrawnGoesIntoThePdfAsTheWindowShowsIt) {
  const std::string lesson = MakeLesson();
  // Draws with every tool on page 0, then a highlighter stroke and typed text on page 1. It
  // exports the PDF and both window pictures, tries an export into a missing folder, and saves
  // through the command with a preset file answer.
  const std::vector<std::string> commands = {
      "open " + lesson,
      "tool rect", "color pen 13", "color fill 7", "drag 40 40 220 160",
      "tool roundrect", "color pen 8", "color fill 3", "drag 260 40 460 160",
      "tool ellipse", "color pen 14", "color fill 11", "drag 500 40 700 180",
      "tool line", "color pen 5", "drag 40 200 400 300",
      "tool note", "color pen 13", "color fill 1", "drag 460 220 720 380",
      "tool pen", "color pen 4", "drag 60 340 120 420 200 360 260 440",
      "tool highlighter", "color pen 0", "drag 40 470 600 470",
      "tool text", "color pen 0", "drag 100 540 100 540", "type 中文批注 typed words",
      "tool pointer",
      "page 1",
      "tool highlighter", "color pen 9", "drag 100 100 800 110",
      "tool text", "drag 100 300 100 300", "type 第二页 second page",
      "tool none",
      "export-pdf " + Path("window.pdf"),
      "export-page " + Path("page1.png"),
      "page 0",
      "export-page " + Path("page0.png"),
      "export-pdf " + Path("missing/window.pdf"),
      "answer file " + Path("saved.pdf"),
      "command 57604",
  };
  const std::vector<std::string> answers = Host(commands);
  ASSERT_EQ(answers.size(), commands.size() + 1);  // and quit's
  // Answers are matched to commands by index. Only the two export-pdf commands answer differently
  // from "ok": the good one reports the page count, and the failing one must begin "error"
  // followed by the path it could not write.
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i] == "export-pdf " + Path("window.pdf")) {
      EXPECT_EQ(answers[i], "ok pages=2");
    } else if (commands[i] == "export-pdf " + Path("missing/window.pdf")) {
      EXPECT_EQ(answers[i].rfind("error " + Path("missing/window.pdf"), 0), 0u) << answers[i];
    } else {
      EXPECT_EQ(answers[i], "ok") << commands[i];
    }
  }

  for (int page = 0; page < 2; ++page) {
    // The window's export-page PNG and a 150 dpi pdftoppm render of the same page must both be 900
    // x 700 before they are compared. Only Fidelity is asserted; Within16 is printed for
    // information.
    const QImage window(QString::fromStdString(Path("page" + std::to_string(page) + ".png")));
    const QImage pdf = pdf_test::RenderPage(Path("window.pdf"), page + 1, 150, Path("render"));
    ASSERT_EQ(pdf.size(), QSize(900, 700)) << page;
    ASSERT_EQ(window.size(), QSize(900, 700)) << page;
    const double fidelity = pdf_test::Fidelity(pdf, window);
    EXPECT_GE(fidelity, 0.995) << page;
    std::printf("page %d: %.2f %% of pixels match (%.2f %% within 16 levels pixel by pixel)\n", page,
                100 * fidelity, 100 * pdf_test::Within16(pdf, window));
  }
  // pdftotext with "-" writes to standard output. Finding the typed Chinese and English words
  // shows the annotation text is real text in the PDF, not only pixels.
  const std::string text = RunTool("pdftotext", {QString::fromStdString(Path("window.pdf")), "-"}).out;
  EXPECT_NE(text.find("中文批注 typed words"), std::string::npos) << text;
  EXPECT_NE(text.find("第二页 second page"), std::string::npos) << text;
  // The save command with a .pdf name writes the same document.
  ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(Path("saved.pdf"))));
  // Identical extracted text, plus a clean qpdf check (exit status 0), stand for "the same PDF".
  EXPECT_EQ(RunTool("pdftotext", {QString::fromStdString(Path("saved.pdf")), "-"}).out, text);
  EXPECT_EQ(RunTool("qpdf", {"--check", QString::fromStdString(Path("saved.pdf"))}).status, 0);
}

TEST_F(PdfFromTheWindow, ABlankPageIsOnePageOfItsOwnSize) {
  // The document starts blank rather than from a container, so the exported page takes the blank
  // page's own size.
  const std::vector<std::string> answers = Host({
      "blank",
      "tool ellipse",
      "drag 100 100 500 400",
      "export-pdf " + Path("blank.pdf"),
  });
  // Four commands plus quit give five answers; answers[3] is the export-pdf one.
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[3], "ok pages=1");
  const std::string info = RunTool("pdfinfo", {QString::fromStdString(Path("blank.pdf"))}).out;
  EXPECT_NE(info.find("Page size:       384 x 288 pts"), std::string::npos) << info;
}

}  // namespace
