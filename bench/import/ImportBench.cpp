// import_bench: a 20-page PDF and a 20-page Word document converted into a page
// container by printing (private CUPS scheduler, vellum-driver, LibreOffice), with
// the total time and the time until the first page is shown; beside them, in the
// same run on the same files, the plain tools: pdftoppm -r 150 -jpeg for the PDF,
// soffice --convert-to pdf followed by pdftoppm for the Word document.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <cstdio>
#include <string>

#include "OfficeDocuments.h"
#include "end/viewer/QuietFrame.h"
#include "PrivatePrintSystem.h"
#include "spool/DriverSettings.h"
#include "import/PrintHandler.h"
#include "platform/Dialogs.h"
#include "viewer/PageView.h"

namespace {

struct TimingFrame : testing_support::QuietFrame {
  QElapsedTimer* clock = nullptr;
  qint64 firstPage = -1;
  void ShowPageInfo(int count, double, int) override {
    if (count > 0 && firstPage < 0) firstPage = clock->elapsed();
  }
};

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

QString Profile() { return QString::fromStdString("-env:UserInstallation=file://" + import::OfficeProfileFolder()); }

void WritePdf(const QString& path, int pages) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(72);
  QPainter painter(&writer);
  painter.setFont(QFont("DejaVu Sans", 11));
  for (int page = 1; page <= pages; ++page) {
    if (page > 1) writer.newPage();
    painter.fillRect(60, 60, 475, 60, QColor(40, 90, 160));
    for (int line = 0; line < 45; ++line)
      painter.drawText(60, 150 + line * 14, QString("Page %1, line %2: the quick brown fox jumps over the lazy dog")
                                                .arg(page)
                                                .arg(line + 1));
  }
}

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

struct Figures {
  double totalMs = -1;
  double firstPageMs = -1;
  int pages = 0;
};

Figures Convert(const std::string& path) {
  QElapsedTimer clock;
  TimingFrame frame;
  frame.clock = &clock;
  PageView view(nullptr, &frame);
  view.resize(800, 600);
  view.SetReady(true);
  platform::SetDialogResponder([](const platform::DialogRequest&) { return platform::DialogAnswer{}; });
  clock.start();
  const bool ok = view.OpenByType(path, false);
  Figures figures;
  figures.totalMs = static_cast<double>(clock.elapsed());
  figures.firstPageMs = static_cast<double>(frame.firstPage);
  figures.pages = ok ? view.PageCount() : 0;
  platform::SetDialogResponder({});
  return figures;
}

double Time(const std::function<bool()>& work) {
  QElapsedTimer clock;
  clock.start();
  if (!work()) return -1;
  return static_cast<double>(clock.elapsed());
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::string missing;
  if (!testing_support::PrivatePrintSystem::Installed(&missing)) {
    std::fprintf(stderr, "import_bench: %s is not installed (scripts/install-deps.sh)\n", missing.c_str());
    return 1;
  }
  testing_support::PrivatePrintSystem printSystem;
  if (!printSystem.Running()) {
    std::fprintf(stderr, "import_bench: no print system: %s\n", printSystem.Error().c_str());
    return 1;
  }
  const QString folder = QString::fromStdString(printSystem.Folder() + "files/");
  QDir().mkpath(folder);
  const QString pdf = folder + "twenty.pdf";
  WritePdf(pdf, 20);
  WriteFlatText(folder + "twenty.fodt", 20);
  if (!Run("soffice", {"--headless", "--norestore", Profile(), "--convert-to", "docx", "--outdir", folder,
                       folder + "twenty.fodt"})) {
    std::fprintf(stderr, "import_bench: cannot make the Word document\n");
    return 1;
  }
  const QString docx = folder + "twenty.docx";
  // LibreOffice's first start with a profile is not what a conversion costs.
  Convert(pdf.toStdString());

  const Figures pdfFigures = Convert(pdf.toStdString());
  const double pdfReference = Time([&] {
    return Run("pdftoppm", {"-r", "150", "-jpeg", pdf, folder + "ref-pdf"});
  });
  // The driver's own share: rendering the 20 pages into spool files.
  const QString driverFolder = folder + "driver/";
  spool::WriteDriverSettings(driverFolder.toStdString(), (driverFolder + "pages/").toStdString());
  const double driverOnly = Time([&] { return Run(VELLUM_DRIVER_PATH, {"--render", driverFolder, pdf}); });
  const Figures docxFigures = Convert(docx.toStdString());
  const double docxReference = Time([&] {
    return Run("soffice", {"--headless", "--norestore", Profile(), "--convert-to", "pdf", "--outdir",
                           folder + "ref", docx}) &&
           Run("pdftoppm", {"-r", "150", "-jpeg", folder + "ref/twenty.pdf", folder + "ref-docx"});
  });

  std::printf("import_bench: 150 dpi, A4, 20 pages each\n");
  std::printf("%-6s %6s %12s %16s %14s %8s %12s\n", "file", "pages", "total ms", "first page ms", "reference ms",
              "ratio", "first/total");
  for (const auto& [name, figures, reference] :
       {std::tuple{"pdf", pdfFigures, pdfReference}, std::tuple{"docx", docxFigures, docxReference}}) {
    std::printf("%-6s %6d %12.0f %16.0f %14.0f %8.2f %12.2f\n", name, figures.pages, figures.totalMs,
                figures.firstPageMs, reference, reference > 0 ? figures.totalMs / reference : 0.0,
                figures.totalMs > 0 ? figures.firstPageMs / figures.totalMs : 0.0);
  }
  std::printf("of the pdf's total, vellum-driver rendering alone: %.0f ms\n", driverOnly);
  std::printf("reference: pdf = pdftoppm -r 150 -jpeg; docx = soffice --convert-to pdf + pdftoppm -r 150 -jpeg\n");
  return 0;
}
