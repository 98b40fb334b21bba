// export_bench: the annotated lesson as a PDF, measured against its goals.
//
//  (a) Speed: a 100-page container of A4 150-dpi JPEG pages with 10 annotations a
//      page, exported by `pgx export-pdf` (a process of its own, as a user runs
//      it), against `img2pdf` wrapping the same JPEG pages without annotations, in
//      the same run, rounds interleaved; the median of each. Goal: at most 1.5 x.
//      Beside it the export in this process, without the program's start.
//  (b) Size: the PDF against the page records' bytes + 2 % + 20 KB per annotated
//      page; img2pdf's file beside it.
//  (c) One-bit pages: printed text pages as ML10 records (LZO) and as the PDF's
//      Flate streams at zlib levels 1, 6 and 9: bytes and time per page.
//  (d) Fidelity: pages of the PDF rendered by pdftoppm at 150 dpi against the
//      window's pictures of them (the fidelity measure of the tests, and plainly
//      pixel by pixel within 16 levels; poppler's pdftoppm blends the rows of an
//      image even at 1:1, its pdftocairo does not, so the plain figure is given
//      for both).
//
// Usage: export_bench [--pages N] [--rounds R]
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "BenchPages.h"
#include "coding/LittleEndian.h"
#include "documents/PageContainer.h"
#include "drawing/PageDrawing.h"
#include "end/pdf/PdfTestSupport.h"
#include "imaging_qt/BitmapImage.h"
#include "pdf/Deflate.h"
#include "pdf/PageImages.h"
#include "pdf/PageSources.h"
#include "pdf/PdfExport.h"
#include "platform/DC.h"
#include "rendering/DcSurface.h"

namespace {

using Clock = std::chrono::steady_clock;
using drawing::DrawRecord;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "export_bench: %s\n", what.c_str());
  std::exit(1);
}

DrawRecord Record(drawing::DrawKind kind, int x1, int y1, int x2, int y2, uint32_t pen, uint32_t fill) {
  DrawRecord r;
  r.kind = kind;
  r.x1 = x1, r.y1 = y1, r.x2 = x2, r.y2 = y2;
  r.pen = pen, r.fill = fill;
  return r;
}

// Ten annotations of a lesson, somewhat different on every page: figures, strokes
// of a few dozen points, notes and texts in Chinese and English.
std::vector<DrawRecord> Annotations(int page, std::mt19937& random) {
  const int dx = static_cast<int>(random() % 60), dy = static_cast<int>(random() % 80);
  std::vector<DrawRecord> records;
  records.push_back(Record(drawing::kDrawLine, 120 + dx, 160 + dy, 900 + dx, 220 + dy, 0x000000FF, drawing::kNoFill));
  records.push_back(Record(drawing::kDrawRectangle, 150 + dx, 300, 520 + dx, 520, 0x00FF0000, drawing::kNoFill));
  DrawRecord round = Record(drawing::kDrawRoundRect, 600, 300 + dy, 1050, 480 + dy, 0x00008200, 0x00C0FFFF);
  round.SetText("第" + std::to_string(page + 1) + "页 key point");
  records.push_back(round);
  records.push_back(Record(drawing::kDrawEllipse, 200, 1150 + dy, 500, 1300 + dy, 0x00840084, drawing::kNoFill));
  DrawRecord note = Record(drawing::kDrawNote, 700 + dx, 1100, 1100 + dx, 1350, 0x00FF0000, 0x00FFFFFF);
  note.SetText("请注意这里 Remember this step");
  records.push_back(note);
  DrawRecord text = Record(drawing::kDrawText, 130, 1420 + dy, 1100, 1560 + dy, 0x00000000, drawing::kNoFill);
  text.SetText("课堂笔记：答案是四十二 The answer is 42, page " + std::to_string(page + 1));
  records.push_back(text);
  std::vector<QPoint> pencil;
  for (int i = 0; i < 60; ++i) pencil.emplace_back(300 + i * 9, 620 + static_cast<int>(40 * std::sin(i / 5.0)) + dy);
  records.push_back(pdf_test::StrokeRecord(drawing::kDrawPencil, 0x000000FF, pencil));
  std::vector<QPoint> mark;
  for (int i = 0; i < 20; ++i) mark.emplace_back(140 + i * 45, 760 + (i % 3) + dy);
  records.push_back(pdf_test::StrokeRecord(drawing::kDrawHighlighter, 0x0000FFFF, mark));
  std::vector<QPoint> tick = {{1000, 700}, {1030, 740}, {1090, 650}};
  records.push_back(pdf_test::StrokeRecord(drawing::kDrawPencil, 0x00008200, tick));
  records.push_back(Record(drawing::kDrawPointer, 1100, 900 + dy, 1132, 932 + dy, 0, 1));
  return records;
}

// The drawing document of the whole lesson.
std::vector<uint8_t> DrawingFile(int pages) {
  std::mt19937 random(11);
  std::vector<uint8_t> file = {'S', 'K', 'T', ' ', 0, 0, 0, 0};
  coding::EncodeU32(file.data() + 4, static_cast<uint32_t>(pages));
  for (int p = 0; p < pages; ++p) {
    std::vector<uint8_t> block(4);
    for (const DrawRecord& r : Annotations(p, random)) r.AppendTo(&block);
    coding::EncodeU32(block.data(), static_cast<uint32_t>(block.size() - 4));
    file.insert(file.end(), block.begin(), block.end());
  }
  return file;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
    Fail(path + ": cannot write");
}

// A page of printed text at 150 dpi, one bit per pixel: what the virtual printer
// makes of a page of a text document.
imaging::Bitmap TextPage(int number) {
  QImage image(1240, 1754, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    QFont font("DejaVu Serif");
    font.setPixelSize(23);
    painter.setFont(font);
    painter.setPen(Qt::black);
    std::mt19937 random(static_cast<unsigned>(number));
    static const char* kWords[] = {"the", "lesson", "of", "today", "is", "about", "fractions", "and", "how", "we",
                                   "add", "them", "together", "when", "their", "denominators", "differ", "first"};
    for (int y = 160; y < 1600; y += 34) {
      std::string line;
      while (line.size() < 85) line += std::string(kWords[random() % 18]) + " ";
      painter.drawText(150, y, QString::fromStdString(line));
    }
    painter.drawText(600, 1680, QString::number(number + 1));
  }
  imaging::Bitmap page;
  page.Allocate(1240, 1754, 1);
  std::memset(page.bits.data(), 0, page.bits.size());
  for (uint32_t y = 0; y < 1754; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(y)));
    uint8_t* row = page.Row(1753 - y);
    for (uint32_t x = 0; x < 1240; ++x)
      if (qGray(line[x]) >= 128) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  return page;
}

double RunProcess(const QString& program, const QStringList& arguments) {
  QProcess process;
  const auto start = Clock::now();
  process.start(program, arguments);
  if (!process.waitForStarted(10'000) || !process.waitForFinished(600'000) ||
      process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    Fail(program.toStdString() + " failed: " + process.readAllStandardError().toStdString());
  return Seconds(Clock::now() - start);
}

int64_t FileSize(const std::string& path) { return QFileInfo(QString::fromStdString(path)).size(); }

}  // namespace

int main(int argc, char** argv) {
  int pages = 100, rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pages") == 0) pages = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QTemporaryDir dir;
  auto path = [&](const std::string& name) { return dir.filePath(QString::fromStdString(name)).toStdString(); };

  // The lesson: container, drawing document, and its JPEG pages as files for img2pdf.
  const std::string lesson = path("lesson.pgx");
  if (!bench_pages::MakeContainer(lesson, pages)) Fail("cannot make the container");
  WriteFile(path("lesson.skt"), DrawingFile(pages));
  documents::PageContainer container;
  if (container.Open(lesson) != documents::ContainerStatus::kOk) Fail("cannot open the container");
  QStringList jpegs;
  int64_t records = 0;
  for (int p = 0; p < pages; ++p) {
    std::vector<uint8_t> body;
    container.ReadPageBody(p, &body);
    records += static_cast<int64_t>(body.size());
    char name[32];
    std::snprintf(name, sizeof name, "p%04d.jpg", p);
    WriteFile(path(name), body);
    jpegs << QString::fromStdString(path(name));
  }
  std::printf("export_bench: %d A4 pages at 150 dpi (JPEG, %.1f MB of page records), 10 annotations a page\n\n", pages,
              records / 1e6);

  // (a) Speed, rounds interleaved.
  std::vector<double> ours, theirs, inProcess;
  const QStringList exportArguments = {"export-pdf", QString::fromStdString(lesson),
                                       QString::fromStdString(path("lesson.skt")),
                                       QString::fromStdString(path("lesson.pdf"))};
  QStringList img2pdfArguments = jpegs;
  img2pdfArguments << "-o" << QString::fromStdString(path("img2pdf.pdf"));
  std::vector<std::unique_ptr<drawing::PageDrawing>> drawings;
  std::vector<const drawing::PageDrawing*> drawingList;
  {
    std::vector<drawing::PageDrawing*> loading;
    for (int p = 0; p < pages; ++p) {
      drawings.push_back(std::make_unique<drawing::PageDrawing>());
      loading.push_back(drawings.back().get());
      drawingList.push_back(drawings.back().get());
    }
    QFile skt(QString::fromStdString(path("lesson.skt")));
    skt.open(QIODevice::ReadOnly);
    skt.seek(8);
    for (auto* d : loading) d->LoadBlock(skt);
  }
  for (int round = 0; round < rounds; ++round) {
    ours.push_back(RunProcess(PGX_PROGRAM, exportArguments));
    theirs.push_back(RunProcess("img2pdf", img2pdfArguments));
    std::string error;
    auto source = pdf::OpenContainerPages(lesson, &error);
    const auto start = Clock::now();
    const pdf::ExportResult result = pdf::ExportPdf(*source, drawingList, path("in-process.pdf"));
    inProcess.push_back(Seconds(Clock::now() - start));
    if (!result.ok) Fail(result.error);
  }
  std::printf("(a) speed, median of %d rounds\n", rounds);
  std::printf("    pgx export-pdf (with annotations)   %7.3f s\n", Median(ours));
  std::printf("    img2pdf (the JPEG pages only)        %7.3f s\n", Median(theirs));
  std::printf("    ratio                                %7.2f   (goal: at most 1.50)\n", Median(ours) / Median(theirs));
  std::printf("    the export in-process                %7.3f s  (%.1f ms a page)\n\n", Median(inProcess),
              1000 * Median(inProcess) / pages);

  // (b) Size.
  const int64_t pdfBytes = FileSize(path("lesson.pdf"));
  const double budget = records * 1.02 + 20.0 * 1024 * pages;
  std::printf("(b) size\n");
  std::printf("    page records                         %10lld bytes\n", static_cast<long long>(records));
  std::printf("    the PDF                              %10lld bytes  (+%.2f %% of the records)\n",
              static_cast<long long>(pdfBytes), 100.0 * (pdfBytes - records) / records);
  std::printf("    goal: records + 2 %% + 20 KB a page  %10.0f bytes  (%s)\n", budget,
              pdfBytes <= budget ? "met" : "MISSED");
  std::printf("    img2pdf without annotations          %10lld bytes\n\n",
              static_cast<long long>(FileSize(path("img2pdf.pdf"))));

  // (c) One-bit pages.
  const int textPages = std::min(pages, 20);
  int64_t lzo = 0;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<imaging::Bitmap> textBitmaps;
  for (int p = 0; p < textPages; ++p) {
    textBitmaps.push_back(TextPage(p));
    std::vector<uint8_t> body;
    documents::EncodeMl10Body(textBitmaps.back(), &body);
    lzo += static_cast<int64_t>(body.size());
    rows.push_back(pdf::OneBitRows(textBitmaps.back()));
  }
  std::printf("(c) one-bit pages: %d pages of printed text, 1240 x 1754\n", textPages);
  std::printf("    ML10 records (LZO1X-1)               %9lld bytes\n", static_cast<long long>(lzo));
  for (int level : {1, 6, 9}) {
    int64_t bytes = 0;
    const auto start = Clock::now();
    for (const auto& r : rows) bytes += static_cast<int64_t>(pdf::Deflate(r.data(), r.size(), level).size());
    const double ms = 1000 * Seconds(Clock::now() - start) / textPages;
    std::printf("    Flate level %d                        %9lld bytes  (%+.1f %%)  %6.1f ms a page%s\n", level,
                static_cast<long long>(bytes), 100.0 * (bytes - lzo) / lzo, ms,
                level == pdf::kDeflateLevel ? "  <- used" : "");
  }
  std::printf("\n");

  // (d) Fidelity of the first pages.
  std::printf("(d) fidelity: pdftoppm -r 150 against the window's picture\n");
  const int checked = std::min(pages, 5);
  for (int p = 0; p < checked; ++p) {
    // The window shows the decoded page record and the drawing over it.
    imaging::Bitmap shown;
    container.LoadPage(p, &shown);
    QImage window(static_cast<int>(shown.width), static_cast<int>(shown.height), QImage::Format_RGB32);
    {
      QPainter painter(&window);
      painter.drawImage(0, 0, imaging::ToQImage(shown));
    }
    {
      platform::DC dc(&window);
      rendering::PaintPage(dc, *drawingList[static_cast<size_t>(p)]);
    }
    const QImage rendered = pdf_test::RenderPage(path("lesson.pdf"), p + 1, 150, path("render"));
    const QImage cairo = pdf_test::RenderPage(path("lesson.pdf"), p + 1, 150, path("cairo"), "pdftocairo");
    std::printf("    page %d: %6.2f %% of pixels match; %6.2f %% within 16 levels pixel by pixel"
                " (pdftocairo: %6.2f %%)\n",
                p + 1, 100 * pdf_test::Fidelity(rendered, window), 100 * pdf_test::Within16(rendered, window),
                100 * pdf_test::Within16(cairo, window));
  }
  return 0;
}
