// import_bench: a 20-page Word document, 20 slides, a workbook of 5 sheets and a
// 20-page PDF converted into a page container by printing (private CUPS
// scheduler, vellum-driver, the warm LibreOffice), each the first time (the warm
// LibreOffice starting) and three times more (warm), with the time until the first
// page is shown and the total; beside them, in the same run on the same files, the
// plain tools started cold: soffice --convert-to pdf (and pdftoppm -r 150 -jpeg of
// its PDF) for the office files; pdftoppm -r 150 -jpeg of page 1 alone and of all
// pages for the PDF.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "OfficeDocuments.h"
#include "end/viewer/QuietFrame.h"
#include "PrivatePrintSystem.h"
#include "import/PrintHandler.h"
#include "import/WarmConverter.h"
#include "platform/Dialogs.h"
#include "viewer/PageView.h"

namespace {

// Records how long the view took to report its first page. `clock` must point at a started timer
// before the view reports any pages, and `firstPage` keeps only the first report with a nonzero
// count, so later page updates leave it unchanged.
struct TimingFrame : testing_support::QuietFrame {
  QElapsedTimer* clock = nullptr;
  qint64 firstPage = -1;
  void ShowPageInfo(int count, double, int) override {
    if (count > 0 && firstPage < 0) firstPage = clock->elapsed();
  }
};

// Discards the child's output and succeeds only when the process ends within `timeoutMs` (default
// 300,000 ms, five minutes) with exit code 0. On timeout it kills the process and waits up to 5 s
// so none is left running.
bool Run(const QString& program, const QStringList& arguments, int timeoutMs = 300'000) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, arguments);
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(5'000);
    return false;
  }
  return process.exitCode() == 0;
}

// Points each cold soffice at the profile folder `import::OfficeProfileFolder()` names, given as a
// file URL.
QString Profile() { return QString::fromStdString("-env:UserInstallation=file://" + import::OfficeProfileFolder()); }

// At 72 dpi one unit is one point, so A4 is 595 by 842. The 45 lines at 14 pt from y 150 end at
// 150 + 44 × 14 = 766, still on the page.
void WritePdf(const QString& path, int pages) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(72);
  QPainter painter(&writer);
  painter.setFont(QFont("DejaVu Sans", 11));
  for (int page = 1; page <= pages; ++page) {
    // The writer already holds page 1, so only later pages need `newPage`.
    if (page > 1) writer.newPage();
    painter.fillRect(60, 60, 475, 60, QColor(40, 90, 160));
    for (int line = 0; line < 45; ++line)
      painter.drawText(60, 150 + line * 14, QString("Page %1, line %2: the quick brown fox jumps over the lazy dog")
                                                .arg(page)
                                                .arg(line + 1));
  }
}

// Each page has 30 paragraphs. The first paragraph of every page after page 1 takes the "Break"
// style, so 20 pages give 19 of them.
void WriteFlatText(const QString& path, int pages) {
  QString body;
  for (int page = 1; page <= pages; ++page) {
    for (int line = 0; line < 30; ++line)
      body += QString("<text:p text:style-name=\"%1\">Page %2, paragraph %3: the quick brown fox jumps over the "
                      "lazy dog.</text:p>")
                  .arg(line == 0 && page > 1 ? "Break" : "Standard")
                  .arg(page)
                  .arg(line + 1);
  }
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(QByteArray::fromStdString(testing_support::FlatTextDocument(body.toStdString())));
}

// A value of -1 means not measured. `firstPageMs` stays -1 when the view never reported a page.
struct Figures {
  double totalMs = -1;
  double firstPageMs = -1;
  int pages = 0;
};

// Opens the file in a fresh view with the timing frame. Every dialog gets a default answer so that
// no prompt stalls the run. The total is read when `OpenByType` returns, and the responder is
// cleared afterwards.
Figures Convert(const std::string& path) {
  QElapsedTimer clock;
  TimingFrame frame;
  frame.clock = &clock;
  PageView view(nullptr, &frame);
  view.resize(800, 600);
  view.SetReady(true);
  platform::SetDialogResponder([](const platform::DialogRequest&) { return platform::DialogAnswer{}; });
  // Started after the view is built, so both figures cover only the open itself.
  clock.start();
  const bool ok = view.OpenByType(path, false);
  Figures figures;
  figures.totalMs = static_cast<double>(clock.elapsed());
  figures.firstPageMs = static_cast<double>(frame.firstPage);
  figures.pages = ok ? view.PageCount() : 0;
  platform::SetDialogResponder({});
  return figures;
}

// Returns milliseconds, or -1 when the work reports failure.
double Time(const std::function<bool()>& work) {
  QElapsedTimer clock;
  clock.start();
  if (!work()) return -1;
  return static_cast<double>(clock.elapsed());
}

// The median of `rounds` timings of `work` (-1 when any failed): one cold start
// alone swings by half on a busy machine.
double MedianTime(int rounds, const std::function<bool()>& work) {
  // The first failure ends the series; the remaining rounds are not run.
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    const double time = Time(work);
    if (time < 0) return -1;
    times.push_back(time);
  }
  std::sort(times.begin(), times.end());
  // With 3 rounds this is index 1, the middle value. With an even count it is the upper of the two
  // middle values.
  return times[times.size() / 2];
}

// True only when the file opened and every UTF-8 byte was written.
bool WriteText(const QString& path, const QString& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// Five sheets of 40 rows by 6 columns, one printed page each.
QString FlatWorkbook(int sheets) {
  // Cell values are sheet × 1000 + row × 10 + column, for example 2034 for sheet 2, row 3, column
  // 4. With 6 columns and 40 rows, every cell is distinct.
  QString body;
  for (int sheet = 1; sheet <= sheets; ++sheet) {
    body += QString("<table:table table:name=\"Sheet%1\">").arg(sheet);
    for (int row = 1; row <= 40; ++row) {
      body += "<table:table-row>";
      for (int column = 1; column <= 6; ++column)
        body += QString("<table:table-cell office:value-type=\"float\" office:value=\"%1\"/>")
                    .arg(sheet * 1000 + row * 10 + column);
      body += "</table:table-row>";
    }
    body += "</table:table>";
  }
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>)" +
         body + "</office:spreadsheet></office:body></office:document>\n";
}

// Rounds behind each median reference time.
constexpr int kReferenceRounds = 3;

// One line of the table per file.
struct Row {
  std::string name;
  std::vector<Figures> runs;  // the first (converter starting), then warm
  double referenceFirst = -1;  // cold soffice --convert-to pdf; for the PDF pdftoppm of page 1
  double referenceTotal = -1;  // that and pdftoppm of all pages; for the PDF pdftoppm of all pages
};

}  // namespace

int main(int argc, char** argv) {
  // Keeps any platform the caller chose; otherwise renders offscreen, so no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::string missing;
  // On failure, `missing` names what is absent.
  if (!testing_support::PrivatePrintSystem::Installed(&missing)) {
    std::fprintf(stderr, "import_bench: %s is not installed (scripts/install-deps.sh)\n", missing.c_str());
    return 1;
  }
  testing_support::PrivatePrintSystem printSystem;
  if (!printSystem.Running()) {
    std::fprintf(stderr, "import_bench: no print system: %s\n", printSystem.Error().c_str());
    return 1;
  }
  // Test files live inside the print system's own folder.
  const QString folder = QString::fromStdString(printSystem.Folder() + "files/");
  // LibreOffice profiles of this run only.
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(printSystem.Folder() + "cache"));
  QDir().mkpath(folder);
  const QString pdf = folder + "twenty.pdf";
  WritePdf(pdf, 20);
  WriteFlatText(folder + "twenty.fodt", 20);
  WriteText(folder + "twenty.fodp", QString::fromStdString(testing_support::FlatPresentation(20, 8)));
  WriteText(folder + "five.fods", FlatWorkbook(5));
  // Makes the Office formats from the flat OpenDocument files with soffice. Any failure ends the
  // run with status 1.
  for (const auto& [source, format] : {std::pair{"twenty.fodt", "docx"}, std::pair{"twenty.fodp", "pptx"},
                                       std::pair{"five.fods", "xlsx"}}) {
    if (!Run("soffice", {"--headless", "--norestore", Profile(), "--convert-to", format, "--outdir", folder,
                         folder + source})) {
      std::fprintf(stderr, "import_bench: cannot make %s\n", source);
      return 1;
    }
  }
  // A LibreOffice profile is made once per user, not per conversion.
  Convert((folder + "twenty.docx").toStdString());
  // The first run plus 3 warm ones gives four rows per file.
  const int warmRuns = 3;
  std::vector<Row> rows;
  for (const char* name : {"twenty.docx", "twenty.pptx", "five.xlsx", "twenty.pdf"}) {
    Row row;
    row.name = name;
    const QString path = folder + name;
    // The first conversion starts the converter.
    import::WarmConverter::Instance().Stop(false);
    // Stopping the converter first makes run 1 include its start; runs 2 to 4 reuse it.
    for (int run = 0; run <= warmRuns; ++run) row.runs.push_back(Convert(path.toStdString()));
    // Each file gets its own output prefix, ref-0 to ref-3, by its position in `rows`.
    const QString out = folder + "ref-" + QString::number(rows.size());
    // For the PDF, the first-page reference renders page 1 alone, and the total renders all pages.
    if (row.name == "twenty.pdf") {
      row.referenceFirst = MedianTime(
          kReferenceRounds, [&] { return Run("pdftoppm", {"-r", "150", "-f", "1", "-l", "1", "-jpeg", path, out + "-first"}); });
      row.referenceTotal =
          MedianTime(kReferenceRounds, [&] { return Run("pdftoppm", {"-r", "150", "-jpeg", path, out}); });
    } else {
      // For twenty.docx this is "twenty", the name soffice gives its PDF inside `out`.
      const QString stem = QFileInfo(path).completeBaseName();
      row.referenceFirst = MedianTime(kReferenceRounds, [&] {
        return Run("soffice", {"--headless", "--norestore", Profile(), "--convert-to", "pdf", "--outdir", out, path});
      });
      const double raster = MedianTime(
          kReferenceRounds, [&] { return Run("pdftoppm", {"-r", "150", "-jpeg", out + "/" + stem + ".pdf", out + "/page"}); });
      // Either step failing makes the total -1, not a partial sum.
      row.referenceTotal = row.referenceFirst < 0 || raster < 0 ? -1 : row.referenceFirst + raster;
    }
    rows.push_back(row);
  }
  import::WarmConverter::Instance().Stop(false);

  std::printf("import_bench: 150 dpi, A4; first page shown and total in ms; run 1 starts the converter, 2-%d are warm\n",
              warmRuns + 1);
  std::printf("%-12s %5s %4s %9s %9s %9s %9s %10s %10s\n", "file", "pages", "run", "first", "total", "ref first",
              "ref total", "first/ref", "total/ref");
  // A missing or failed reference prints its ratio as 0.00 rather than dividing by -1.
  for (const Row& row : rows) {
    for (size_t run = 0; run < row.runs.size(); ++run) {
      const Figures& f = row.runs[run];
      std::printf("%-12s %5d %4zu %9.0f %9.0f %9.0f %9.0f %10.2f %10.2f\n", row.name.c_str(), f.pages, run + 1,
                  f.firstPageMs, f.totalMs, row.referenceFirst, row.referenceTotal,
                  row.referenceFirst > 0 ? f.firstPageMs / row.referenceFirst : 0.0,
                  row.referenceTotal > 0 ? f.totalMs / row.referenceTotal : 0.0);
    }
  }
  // Footnotes explaining what the two reference columns timed.
  std::printf("ref first (median of %d): office files soffice --convert-to pdf (cold), the PDF pdftoppm -r 150 -f 1 -l 1 -jpeg\n",
              kReferenceRounds);
  std::printf("ref total: office files that + pdftoppm -r 150 -jpeg of its PDF, the PDF pdftoppm -r 150 -jpeg\n");
  return 0;
}
