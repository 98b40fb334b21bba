// Conversion by printing end to end: a private CUPS scheduler with the virtual
// printer's driver, LibreOffice and the CUPS filters printing real documents, the
// import dialog polling the spool folder and the view filling a container.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>

#include "OfficeDocuments.h"
#include "end/viewer/QuietFrame.h"
#include "PrivatePrintSystem.h"
#include "documents/PageContainer.h"
#include "import/ImportProgressDialog.h"
#include "import/PrintHandler.h"
#include "import/VirtualPrinter.h"
#include "import/WarmConverter.h"
#include "platform/System.h"
#include "spool/DriverSettings.h"
#include "spool/JobFolders.h"
#include "spool/SpoolPage.h"
#include "support/MissingTools.h"
#include "support/TestSupport.h"
#include "viewer/PageView.h"

namespace {

using testing_support::DialogScript;
using testing_support::PrivatePrintSystem;

struct RecordingFrame : testing_support::QuietFrame {
  int pageCount = -1;
  std::vector<std::string> shared;
  void ShowPageInfo(int count, double, int) override { pageCount = count; }
  void ShareDocument(uint16_t, const std::string& path) override { shared.push_back(path); }
};

void WriteFile(const std::string& path, const std::string& text) {
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text.data(), static_cast<qint64>(text.size()));
}

// A PDF of `pages` A4 pages, each with its number in large type.
void WritePdf(const std::string& path, int pages) {
  QPdfWriter writer(QString::fromStdString(path));
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(72);
  QPainter painter(&writer);
  for (int page = 1; page <= pages; ++page) {
    if (page > 1) writer.newPage();
    painter.setFont(QFont("DejaVu Sans", 48));
    painter.drawText(100, 200, QString("Page %1").arg(page));
    painter.fillRect(100, 300, 200, 100, page % 2 ? Qt::red : Qt::blue);
  }
}

// A flat OpenDocument text of `pages` pages.
std::string FlatText(int pages) {
  std::string body;
  for (int page = 1; page <= pages; ++page)
    body += std::string("<text:p text:style-name=\"") + (page > 1 ? "Break" : "Standard") + "\">Page " +
            std::to_string(page) + " of the lesson</text:p>";
  return testing_support::FlatTextDocument(body);
}

// A flat OpenDocument workbook of `sheets` small sheets (a page each when printed).
std::string FlatWorkbook(int sheets) {
  std::string body;
  for (int sheet = 1; sheet <= sheets; ++sheet) {
    body += "<table:table table:name=\"Sheet" + std::to_string(sheet) + "\"><table:table-row>"
            "<table:table-cell office:value-type=\"float\" office:value=\"" + std::to_string(sheet) +
            "\"/></table:table-row></table:table>";
  }
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>)" + body + "</office:spreadsheet></office:body></office:document>\n";
}

// One paragraph of English and Chinese text in the face `face` (western) at 11 pt,
// long enough to wrap over several lines.
std::string FlatTextInFace(const std::string& face) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "The class reads chapter " + std::to_string(i + 1) + " 今天我们学习新的课文。";
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls><style:font-face style:name=")" + face + R"(" svg:font-family=")" + face + R"("/>
<style:font-face style:name="Noto Sans CJK SC" svg:font-family="'Noto Sans CJK SC'"/></office:font-face-decls>
<office:automatic-styles><style:style style:name="P1" style:family="paragraph"><style:text-properties
 style:font-name=")" + face + R"(" fo:font-size="11pt" style:font-name-asian="Noto Sans CJK SC"
 style:font-size-asian="11pt"/></style:style></office:automatic-styles>
<office:body><office:text><text:p text:style-name="P1">)" + text +
         "</text:p></office:text></office:body></office:document>\n";
}

// soffice --convert-to, bounded.
bool Convert(const std::string& source, const std::string& format, const std::string& folder) {
  QProcess office;
  office.start("soffice", {"--headless", "--norestore",
                           QString::fromStdString("-env:UserInstallation=file://" + import::OfficeProfileFolder()),
                           "--convert-to", QString::fromStdString(format), "--outdir",
                           QString::fromStdString(folder), QString::fromStdString(source)});
  if (!office.waitForFinished(120'000)) {
    office.kill();
    office.waitForFinished(5'000);
    return false;
  }
  return office.exitCode() == 0;
}

// Waits for a helper with the event loop running, as the window does: the warm
// LibreOffice's own restarts are handled there.
bool FinishedPumping(QProcess& process, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (process.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    process.waitForFinished(20);
  }
  return process.state() == QProcess::NotRunning;
}

// Starts folio-convert exporting `source` as the PDF `pdf` through `warm`.
std::unique_ptr<QProcess> StartPdfExport(const import::WarmOffice& warm, const std::string& source,
                                         const std::string& pdf) {
  auto helper = std::make_unique<QProcess>();
  helper->start(QString::fromStdString(warm.helper),
                {"--pipe", QString::fromStdString(warm.pipe), "--lock", QString::fromStdString(warm.lockFile), "--pdf",
                 QString::fromStdString(pdf), QString::fromStdString(source)});
  return helper;
}

// The page count pdfinfo reads, -1 when it cannot.
int PdfPages(const std::string& path) {
  QProcess info;
  info.start("pdfinfo", {QString::fromStdString(path)});
  if (!info.waitForFinished(30'000) || info.exitCode() != 0) return -1;
  for (const QByteArray& line : info.readAllStandardOutput().split('\n'))
    if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
  return -1;
}

class Conversion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string missing;
    if (!PrivatePrintSystem::Installed(&missing)) {
      skipReason_ = new std::string("not installed: " + missing + " (scripts/install-deps.sh)");
      return;
    }
    printSystem_ = new PrivatePrintSystem();
    if (!printSystem_->Running()) return;
    files_ = printSystem_->Folder() + "files/";
    QDir().mkpath(QString::fromStdString(files_));
    // The LibreOffice profiles (cold and warm) of this run only.
    setenv("XDG_CACHE_HOME", (printSystem_->Folder() + "cache").c_str(), 1);
    WritePdf(files_ + "three.pdf", 3);
    WriteFile(files_ + "three.fodt", FlatText(3));
    WriteFile(files_ + "two.fodp", testing_support::FlatPresentation(2, 1));
    WriteFile(files_ + "table.csv", "name,score\nLi,90\nWang,85\n");
    WriteFile(files_ + "sheets.fods", FlatWorkbook(3));
    WriteFile(files_ + "calibri.fodt", FlatTextInFace("Calibri"));
    WriteFile(files_ + "carlito.fodt", FlatTextInFace("Carlito"));
    WriteFile(files_ + "chinese-ni.txt", "你你你你你你你你\n");
    WriteFile(files_ + "chinese-hao.txt", "好好好好好好好好\n");
    WriteFile(files_ + "empty.pdf", "");
    WriteFile(files_ + "notes.xyz", "nothing prints this\n");
    converted_ = Convert(files_ + "three.fodt", "docx", files_) && Convert(files_ + "two.fodp", "pptx", files_) &&
                 Convert(files_ + "table.csv", "xlsx", files_) && Convert(files_ + "sheets.fods", "xlsx", files_) &&
                 Convert(files_ + "calibri.fodt", "docx", files_) && Convert(files_ + "carlito.fodt", "docx", files_);
    QFile::copy(QString::fromStdString(files_ + "two.pptx"), QString::fromStdString(files_ + "SLIDES.PPTX"));
  }
  static void TearDownTestSuite() {
    import::WarmConverter::Instance().Stop(true);
    delete printSystem_;
    printSystem_ = nullptr;
  }

  void SetUp() override {
    if (skipReason_) SKIP_OR_FAIL_FOR_MISSING_TOOLS(*skipReason_);
    ASSERT_TRUE(printSystem_->Running()) << printSystem_->Error();
    ASSERT_TRUE(converted_) << "the office fixtures could not be made";
    view_ = std::make_unique<PageView>(nullptr, &frame_);
    view_->resize(500, 400);
    view_->SetReady(true);
    import::SetRotationSetting(0);
  }
  void TearDown() override { import::SetRotationSetting(0); }

  // Converts and returns the page count of the finished container, -1 on failure.
  int ConvertFile(const std::string& name, bool share = false) {
    DialogScript answers(std::vector<platform::DialogAnswer>{{platform::IDYES, {}}});
    if (!view_->OpenByType(files_ + name, share)) return -1;
    const documents::PageContainer* container = view_->Document().Container();
    if (!container || container->GetState() != documents::PageContainer::State::kOpen) return -1;
    return view_->PageCount();
  }

  // Print jobs the scheduler has had, of every state.
  static int JobCount() {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    if (count > 0) cupsFreeJobs(count, jobs);
    return count;
  }
  // The pixels of every page of the view's document.
  std::vector<std::vector<uint8_t>> PagePixels() {
    std::vector<std::vector<uint8_t>> pages;
    documents::ViewDocument& document = view_->Document();
    for (int page = 0; page < view_->PageCount(); ++page) {
      if (!document.LoadPage(page)) return {};
      const imaging::Bitmap& bitmap = document.PageBitmap();
      pages.emplace_back(bitmap.bits.data(), bitmap.bits.data() + bitmap.Stride() * bitmap.height);
    }
    return pages;
  }

  static inline std::string* skipReason_ = nullptr;
  static inline PrivatePrintSystem* printSystem_ = nullptr;
  static inline std::string files_;
  static inline bool converted_ = false;
  RecordingFrame frame_;
  std::unique_ptr<PageView> view_;
};

TEST_F(Conversion, DocumentsBecomeContainersOfTheirPageCount) {
  // Slides print in landscape.
  const struct {
    const char* name;
    int pages;
    uint32_t width;
  } cases[] = {
      {"three.pdf", 3, 1240},   {"three.docx", 3, 1240}, {"two.pptx", 2, 1754},
      {"SLIDES.PPTX", 2, 1754}, {"table.xlsx", 1, 1240}, {"sheets.xlsx", 3, 1240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertFile(c.name), c.pages);
    EXPECT_EQ(frame_.pageCount, c.pages);
    EXPECT_EQ(view_->Document().OutputPath(), view_->Document().DefaultOutputPath());
    EXPECT_EQ(view_->Document().PageBitmap().width, c.width);
  }
}

TEST_F(Conversion, ChineseTextPrintsAsCharacters) {
  ASSERT_EQ(ConvertFile("chinese-ni.txt"), 1);
  const imaging::Bitmap& page = view_->Document().PageBitmap();
  ASSERT_FALSE(page.empty());
  const std::vector<uint8_t> ni(page.bits.data(), page.bits.data() + page.Stride() * page.height);
  ASSERT_EQ(ConvertFile("chinese-hao.txt"), 1);
  const imaging::Bitmap& hao = view_->Document().PageBitmap();
  ASSERT_EQ(hao.Stride() * hao.height, ni.size());
  // Missing glyphs would print the same empty box for both characters.
  EXPECT_NE(0, std::memcmp(ni.data(), hao.bits.data(), ni.size()));
}

TEST_F(Conversion, RotationTurnsEveryPage) {
  for (int rotation : {1, 2}) {
    SCOPED_TRACE(rotation);
    import::SetRotationSetting(rotation);
    ASSERT_EQ(ConvertFile("three.pdf"), 3);
    EXPECT_EQ(view_->Document().PageBitmap().width, 1754u);
    EXPECT_EQ(view_->Document().PageBitmap().height, 1240u);
  }
}

TEST_F(Conversion, TheDefaultPrinterIsRestoredAndTheResultShared) {
  ASSERT_TRUE(printSystem_->Run("lpadmin", {"-p", "Classroom", "-E", "-v", "vellum:/nowhere/"}));
  ASSERT_TRUE(printSystem_->Run("lpoptions", {"-d", "Classroom"}));
  ASSERT_EQ(import::VirtualPrinter::GetDefaultPrinterName(), "Classroom");
  EXPECT_EQ(ConvertFile("three.pdf", true), 3);
  EXPECT_EQ(import::VirtualPrinter::GetDefaultPrinterName(), "Classroom");
  ASSERT_EQ(frame_.shared.size(), 1u);
  EXPECT_EQ(frame_.shared[0], view_->Document().DefaultOutputPath());
}

TEST_F(Conversion, RefusedFilesLeaveTheDefaultAlone) {
  ASSERT_TRUE(printSystem_->Run("lpadmin", {"-p", "Classroom", "-E", "-v", "vellum:/nowhere/"}));
  ASSERT_TRUE(printSystem_->Run("lpoptions", {"-d", "Classroom"}));
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"empty.pdf", "File is empty!"},
      {"notes.xyz", "No application associate this file type,so cannot open it!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogScript answers;
    EXPECT_FALSE(view_->OpenByType(files_ + c.name, true));
    ASSERT_EQ(answers.Requests().size(), 1u);
    EXPECT_EQ(answers.Requests()[0].text, c.text);
    EXPECT_EQ(import::VirtualPrinter::GetDefaultPrinterName(), "Classroom");
  }
  EXPECT_TRUE(frame_.shared.empty());
}

TEST_F(Conversion, ThePrinterIsInstalledWhenMissingAndItsStatusLineGoesWithThePages) {
  import::VirtualPrinter printer;
  ASSERT_TRUE(printer.PrepareVirtualPrinter());
  printer.RestoreDefaultPrinter();
  ASSERT_TRUE(printSystem_->Run("lpadmin", {"-x", spool::kVirtualPrinter}));
  ASSERT_FALSE(import::VirtualPrinter::PrinterExists(spool::kVirtualPrinter));
  EXPECT_EQ(ConvertFile("three.pdf"), 3);
  EXPECT_TRUE(import::VirtualPrinter::PrinterExists(spool::kVirtualPrinter));
  // "Installing the printer" does not stay over the converted pages.
  EXPECT_EQ(view_->StatusText(), "");
}

TEST_F(Conversion, AJobTheSchedulerRefusesEndsWithItsMessage) {
  ASSERT_TRUE(printSystem_->Run("lpadmin", {"-p", "Classroom", "-E", "-v", "vellum:/nowhere/"}));
  ASSERT_TRUE(printSystem_->Run("lpoptions", {"-d", "Classroom"}));
  import::VirtualPrinter printer;
  ASSERT_TRUE(printer.PrepareVirtualPrinter());
  printer.RestoreDefaultPrinter();
  ASSERT_TRUE(printSystem_->Run("cupsreject", {spool::kVirtualPrinter}));
  DialogScript answers;
  const bool opened = view_->OpenByType(files_ + "three.pdf", true);
  ASSERT_TRUE(printSystem_->Run("cupsaccept", {spool::kVirtualPrinter}));
  EXPECT_FALSE(opened);
  ASSERT_EQ(answers.Requests().size(), 1u);
  EXPECT_EQ(answers.Requests()[0].text, import::kPrintFailedText);
  EXPECT_EQ(import::VirtualPrinter::GetDefaultPrinterName(), "Classroom");
  EXPECT_TRUE(frame_.shared.empty());
}

TEST_F(Conversion, CancelBeforeTheFirstPageReturnsFalse) {
  ASSERT_TRUE(printSystem_->Run("lpadmin", {"-p", "Classroom", "-E", "-v", "vellum:/nowhere/"}));
  ASSERT_TRUE(printSystem_->Run("lpoptions", {"-d", "Classroom"}));
  DialogScript answers(std::vector<platform::DialogAnswer>{{platform::IDYES, {}}});
  // Cancelled as soon as the dialog runs, before its first tick.
  QTimer::singleShot(0, view_.get(), [this] { view_->ImportDialog().reject(); });
  EXPECT_FALSE(view_->OpenByType(files_ + "three.docx", true));
  ASSERT_FALSE(answers.Requests().empty());
  EXPECT_EQ(answers.Requests()[0].text, import::kCancelQuestionText);
  EXPECT_EQ(import::VirtualPrinter::GetDefaultPrinterName(), "Classroom");
  EXPECT_TRUE(frame_.shared.empty());
  EXPECT_EQ(view_->PageCount(), 0);
}

// Office documents go through the warm LibreOffice: it stays for the next one.
// Page 1 first: a text document or a presentation of more than one page prints as
// two jobs, page 1 and then the rest.
TEST_F(Conversion, WarmConverterPrintsWordAndSlidesAndStays) {
  ASSERT_TRUE(import::WarmConverterEnabled());
  int jobs = JobCount();
  ASSERT_EQ(ConvertFile("three.docx"), 3);
  EXPECT_EQ(JobCount() - jobs, 2);
  import::WarmConverter& warm = import::WarmConverter::Instance();
  ASSERT_TRUE(warm.Running());
  const qint64 office = warm.OfficeProcessId();
  EXPECT_EQ(view_->Document().PageBitmap().width, 1240u);
  jobs = JobCount();
  ASSERT_EQ(ConvertFile("two.pptx"), 2);
  EXPECT_EQ(JobCount() - jobs, 2);
  EXPECT_EQ(view_->Document().PageBitmap().width, 1754u);
  EXPECT_EQ(warm.OfficeProcessId(), office);
  EXPECT_EQ(QFileInfo(QString::fromStdString(warm.ProfileFolder())).absolutePath().toStdString(),
            printSystem_->Folder() + "cache/folio");
}

TEST_F(Conversion, AKilledConverterFailsItsConversionAndTheNextOneWorks) {
  import::WarmConverter& warm = import::WarmConverter::Instance();
  ASSERT_TRUE(warm.Ready());
  const qint64 office = warm.OfficeProcessId();
  DialogScript answers(std::vector<platform::DialogAnswer>{{platform::IDOK, {}}});
  // Killed once the conversion runs (the helper started, the dialog's loop up): a
  // warm conversion of three pages is over in a fifth of a second.
  QTimer::singleShot(0, view_.get(), [office] { ::kill(static_cast<pid_t>(office), SIGKILL); });
  EXPECT_FALSE(view_->OpenByType(files_ + "three.docx", true));
  ASSERT_EQ(answers.Requests().size(), 1u);
  EXPECT_EQ(answers.Requests()[0].text, import::kPrintFailedText);
  EXPECT_TRUE(frame_.shared.empty());
  EXPECT_EQ(ConvertFile("two.pptx"), 2);
  EXPECT_NE(warm.OfficeProcessId(), office);
}

TEST_F(Conversion, AConversionGivenUpRestartsTheConverter) {
  import::WarmConverter& warm = import::WarmConverter::Instance();
  ASSERT_TRUE(warm.Ready());
  const qint64 office = warm.OfficeProcessId();
  // A LibreOffice that hangs: the conversion is given up on (here by the user),
  // and the converter is a new one.
  ::kill(static_cast<pid_t>(office), SIGSTOP);
  DialogScript answers(std::vector<platform::DialogAnswer>{{platform::IDYES, {}}});
  QTimer::singleShot(500, view_.get(), [this] { view_->ImportDialog().reject(); });
  EXPECT_FALSE(view_->OpenByType(files_ + "three.docx", true));
  EXPECT_NE(warm.OfficeProcessId(), office);
  EXPECT_EQ(ConvertFile("three.docx"), 3);
}

// Two conversions asked at once take turns in the one LibreOffice.
TEST_F(Conversion, TwoConversionsAtOnceAreSerialised) {
  const std::optional<import::WarmOffice> warm = import::WarmConverter::Instance().Ready();
  ASSERT_TRUE(warm);
  const struct {
    const char* name;
    int pages;
  } cases[] = {{"three.docx", 3}, {"two.pptx", 2}};
  std::vector<std::unique_ptr<QProcess>> helpers;
  for (const auto& c : cases) helpers.push_back(StartPdfExport(*warm, files_ + c.name, files_ + c.name + ".pdf"));
  std::vector<std::pair<double, double>> spans;
  for (size_t i = 0; i < helpers.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(FinishedPumping(*helpers[i], 120'000));
    EXPECT_EQ(helpers[i]->exitCode(), 0);
    // "folio-convert: TIME begin NAME" ... "folio-convert: TIME end NAME"
    double begin = -1, end = -1;
    for (const QByteArray& line : helpers[i]->readAllStandardError().split('\n')) {
      const QList<QByteArray> words = line.split(' ');
      if (words.size() < 3) continue;
      if (words[2] == "begin") begin = words[1].toDouble();
      if (words[2] == "end") end = words[1].toDouble();
    }
    ASSERT_GT(begin, 0);
    ASSERT_GT(end, begin);
    spans.emplace_back(begin, end);
    EXPECT_EQ(PdfPages(files_ + cases[i].name + ".pdf"), cases[i].pages);
  }
  EXPECT_TRUE(spans[0].second <= spans[1].first || spans[1].second <= spans[0].first)
      << spans[0].first << "-" << spans[0].second << " and " << spans[1].first << "-" << spans[1].second;
}

// Without the warm converter the document prints in one job of a LibreOffice of its
// own; its pages are those the warm converter gives in two jobs, in the same order.
TEST_F(Conversion, WarmConverterOffPrintsWithALibreOfficeOfItsOwn) {
  ASSERT_EQ(ConvertFile("three.docx"), 3);
  const std::vector<std::vector<uint8_t>> warmPages = PagePixels();
  import::WarmConverter::Instance().Stop(true);
  setenv("FOLIO_WARM_CONVERTER", "0", 1);
  const int jobs = JobCount();
  const int pages = ConvertFile("three.docx");
  const bool running = import::WarmConverter::Instance().Running();
  unsetenv("FOLIO_WARM_CONVERTER");
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(JobCount() - jobs, 1);
  EXPECT_FALSE(running);
  EXPECT_EQ(view_->Document().PageBitmap().width, 1240u);
  const std::vector<std::vector<uint8_t>> coldPages = PagePixels();
  ASSERT_EQ(coldPages.size(), warmPages.size());
  for (size_t page = 0; page < coldPages.size(); ++page) EXPECT_TRUE(coldPages[page] == warmPages[page]) << page;
}

// Pages of earlier jobs never enter a conversion: neither those of the old shared
// layout in the spool folder itself, nor an earlier job's folder, nor a leftover
// folder under the very id the next job gets (job ids start again when a
// scheduler loses its state).
TEST_F(Conversion, LeftoversOfEarlierJobsAreNeverTaken) {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  int next = 1;
  for (int i = 0; i < count; ++i) next = std::max(next, jobs[i].id + 1);
  if (count > 0) cupsFreeJobs(count, jobs);

  const std::string userFolder = import::VirtualPrinter::UserSpoolFolder();
  const passwd* user = getpwnam(cupsUser());
  ASSERT_NE(user, nullptr);
  imaging::Bitmap small;
  ASSERT_TRUE(small.Allocate(64, 64, 1));
  std::memset(small.bits.data(), 0, small.bits.size());
  // Left by the user's own earlier jobs, so the user's.
  const auto leftover = [&](const std::string& base) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(platform::DirectoryOf(base))));
    for (int page = 1; page <= 5; ++page) ASSERT_TRUE(spool::WritePage(base, page, small));
    ASSERT_TRUE(spool::WriteEndMarker(base, 6));
    QDirIterator files(QString::fromStdString(platform::DirectoryOf(base)), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    while (files.hasNext()) ASSERT_EQ(::lchown(files.next().toLocal8Bit().constData(), user->pw_uid, user->pw_gid), 0);
    ASSERT_EQ(::lchown(platform::DirectoryOf(base).c_str(), user->pw_uid, user->pw_gid), 0);
  };
  leftover(userFolder + "vl983");
  leftover(spool::JobSpoolBase(userFolder, next - 1 > 0 ? next - 1 : 1000));
  leftover(spool::JobSpoolBase(userFolder, next));

  EXPECT_EQ(ConvertFile("three.pdf"), 3);
  EXPECT_EQ(view_->Document().PageBitmap().width, 1240u);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(spool::JobFolder(userFolder, next))));
  spool::RemoveJobFolder(spool::JobFolder(userFolder, next - 1 > 0 ? next - 1 : 1000));
  for (int page = 1; page <= 6; ++page) ::unlink(spool::PagePath(userFolder + "vl983", page).c_str());
}

TEST_F(Conversion, FolioHostOpenDialogConvertsWithTheChosenRotation) {
  const std::string png = printSystem_->Folder() + "page.png";
  QProcess host;
  host.start(FOLIO_HOST_PATH, {"--commands"});
  ASSERT_TRUE(host.waitForStarted(10'000));
  const std::string script = "open-dialog " + files_ + "three.pdf 1\nstate\nexport-page " + png + "\nquit\n";
  host.write(script.data(), static_cast<qint64>(script.size()));
  host.closeWriteChannel();
  if (!host.waitForFinished(300'000)) {
    host.kill();
    host.waitForFinished(5'000);
    FAIL() << "folio-host did not finish";
  }
  const std::string out = host.readAllStandardOutput().toStdString();
  EXPECT_EQ(out.rfind("ok\n", 0), 0u) << out;
  EXPECT_NE(out.find(" pages=3 "), std::string::npos) << out;
  const QImage page(QString::fromStdString(png));
  EXPECT_EQ(page.width(), 1754);
  EXPECT_EQ(page.height(), 1240);
}

// The faces office documents ask for most have metric-compatible stand-ins, and
// Chinese text has a face of its own.
TEST(Fonts, CommonOfficeFacesMapToMetricCompatibleOnes) {
  const struct {
    const char* pattern;
    const char* family;
  } cases[] = {
      {"Calibri", "Carlito"},
      {"Cambria", "Caladea"},
      {"Arial", "Liberation Sans"},
      {"Times New Roman", "Liberation Serif"},
      {"Courier New", "Liberation Mono"},
      {"sans-serif:lang=zh-cn", "Noto Sans CJK SC"},
      {"serif:lang=zh-cn", "Noto Serif CJK SC"},
  };
  for (const auto& c : cases) {
    QProcess match;
    match.start("fc-match", {"-f", "%{family[0]}", c.pattern});
    ASSERT_TRUE(match.waitForFinished(30'000));
    EXPECT_EQ(match.readAllStandardOutput().toStdString(), c.family) << c.pattern;
  }
}

// A Word page in Calibri breaks its lines where the same text in Carlito does.
TEST_F(Conversion, CalibriWithChineseTextBreaksLikeCarlito) {
  const std::optional<import::WarmOffice> warm = import::WarmConverter::Instance().Ready();
  ASSERT_TRUE(warm);
  std::vector<int> lineCounts;
  for (const char* name : {"calibri.docx", "carlito.docx"}) {
    SCOPED_TRACE(name);
    const std::string pdf = files_ + name + ".pdf";
    const std::unique_ptr<QProcess> helper = StartPdfExport(*warm, files_ + name, pdf);
    ASSERT_TRUE(FinishedPumping(*helper, 120'000));
    ASSERT_EQ(helper->exitCode(), 0);
    QProcess text;
    text.start("pdftotext", {"-layout", QString::fromStdString(pdf), "-"});
    ASSERT_TRUE(text.waitForFinished(30'000));
    int lines = 0;
    for (const QByteArray& line : text.readAllStandardOutput().split('\n'))
      if (!line.trimmed().isEmpty() && line.trimmed() != "\f") ++lines;
    lineCounts.push_back(lines);
  }
  EXPECT_GT(lineCounts[0], 3);
  EXPECT_EQ(lineCounts[0], lineCounts[1]);
}

// folio-host's open of a document that is printed answers once the conversion
// runs; state and wait-for then follow the pages as they come.
// folio-host is a second window process of the same user: while this process's
// warm LibreOffice holds the shared profile, it converts with one of its own.
TEST_F(Conversion, FolioHostOpenAnswersWhileTheConversionRuns) {
  ASSERT_TRUE(import::WarmConverter::Instance().Ready());
  QProcess host;
  host.start(FOLIO_HOST_PATH, {"--commands"});
  ASSERT_TRUE(host.waitForStarted(10'000));
  const std::string script = "open " + files_ + "three.docx\nstate\nwait-for pages=3 import=idle 120\nstate\nquit\n";
  host.write(script.data(), static_cast<qint64>(script.size()));
  host.closeWriteChannel();
  if (!host.waitForFinished(300'000)) {
    host.kill();
    host.waitForFinished(5'000);
    FAIL() << "folio-host did not finish";
  }
  const QList<QByteArray> lines = host.readAllStandardOutput().split('\n');
  ASSERT_GE(lines.size(), 5) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[0], "ok");
  EXPECT_NE(lines[1].indexOf(" import=converting"), -1) << lines[1].toStdString();
  EXPECT_EQ(lines[2], "ok");
  EXPECT_NE(lines[3].indexOf(" pages=3 "), -1) << lines[3].toStdString();
  EXPECT_NE(lines[3].indexOf(" import=idle"), -1) << lines[3].toStdString();
}

}  // namespace
