// The import's own logic without a print system: the open dispatch, the print
// handlers, the spool polling rule, the driver settings, the driver's rendering and
// the import dialog's keys.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QCoreApplication>
#include <QApplication>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>

#include "JobAccess.h"
#include "PageRaster.h"
#include "import/ImportProgressDialog.h"
#include "import/OpenDocumentDialog.h"
#include "import/PrintHandler.h"
#include "import/SpoolPoller.h"
#include "platform/Message.h"
#include "platform/System.h"
#include "spool/DriverSettings.h"
#include "spool/JobFolders.h"
#include "spool/SpoolPage.h"
#include "support/TestSupport.h"

namespace {

using import::OpenKind;

TEST(OpenDispatch, ByEndingFirstMatchWins) {
  const struct {
    const char* path;
    OpenKind kind;
  } cases[] = {
      {"http://host/a.pgx", OpenKind::kUrl},       {"HTTP://Host/Doc.PDF", OpenKind::kUrl},
      {"HtTp://x", OpenKind::kUrl},                {"/tmp/http://x.pdf", OpenKind::kPrint},
      {"/a/b.pgx", OpenKind::kContainer},          {"/a/B.PGX", OpenKind::kContainer},
      {"/a/photo.jpeg", OpenKind::kJpeg},          {"/a/photo.JPG", OpenKind::kJpeg},
      {"/a/photo.jpeg.doc", OpenKind::kPrint},     {"/a/pic.bmp", OpenKind::kBitmap},
      {"/a/anim.gif", OpenKind::kGif},             {"/a/draw.emf", OpenKind::kMetafile},
      {"/a/Slides.PPT", OpenKind::kPrint},         {"/a/noext", OpenKind::kPrint},
  };
  for (const auto& c : cases) EXPECT_EQ(import::ClassifyOpen(c.path), c.kind) << c.path;
}

TEST(PrintHandlers, OfficeToLibreOfficePdfToCupsOthersNone) {
  const struct {
    const char* path;
    const char* program;  // null: no handler; "": a print job
  } cases[] = {
      {"/a/Lesson.DOCX", "soffice"}, {"/a/s.ppt", "soffice"}, {"/a/s.pptx", "soffice"},
      {"/a/t.xlsx", "soffice"},      {"/a/n.txt", "soffice"}, {"/a/d.pdf", ""},
      {"/a/d.PS", ""},               {"/a/x.xyz", nullptr},   {"/a/doc", nullptr},
  };
  using Route = import::PrintCommand::Route;
  for (const auto& c : cases) {
    const auto command = import::PrintCommandFor(c.path, "Q");
    if (!c.program) {
      EXPECT_FALSE(command) << c.path;
      continue;
    }
    ASSERT_TRUE(command) << c.path;
    if (*c.program == '\0') {
      // The file goes by its own name to the queue.
      EXPECT_EQ(command->route, Route::kPrintJob) << c.path;
      EXPECT_EQ(command->queue, "Q");
      EXPECT_EQ(command->file, c.path);
      continue;
    }
    EXPECT_EQ(command->route, Route::kProgram) << c.path;
    EXPECT_EQ(command->program, c.program);
    // The file goes by its own name, after the queue.
    EXPECT_EQ(command->arguments.back(), c.path);
    EXPECT_EQ(command->arguments[command->arguments.size() - 2], "Q");
  }
}

class SpoolFolder : public ::testing::Test {
 protected:
  std::string Base() const { return dir_.path().toStdString() + "/vl983"; }
  void Page(int n) {
    imaging::Bitmap page;
    ASSERT_TRUE(page.Allocate(8, 4, 1));
    std::memset(page.bits.data(), 0xFF, page.bits.size());
    ASSERT_TRUE(spool::WritePage(Base(), n, page));
  }
  void End(int n) { ASSERT_TRUE(spool::WriteEndMarker(Base(), n)); }
  bool Exists(const std::string& path) { return QFile::exists(QString::fromStdString(path)); }
  QTemporaryDir dir_;
};

TEST_F(SpoolFolder, APageCountsOnlyOnceTheNextFileExists) {
  import::SpoolPoller poller(Base());
  EXPECT_EQ(poller.Poll(0).pages, 0);
  Page(1);
  EXPECT_EQ(poller.Poll(0).pages, 0) << "page 1 alone may still be written";
  Page(2);
  auto events = poller.Poll(0);
  EXPECT_TRUE(events.start);
  EXPECT_EQ(events.pages, 1);
  EXPECT_FALSE(events.end);
  // Not posted twice while the view has not handled it.
  EXPECT_EQ(poller.Poll(0).pages, 0);
  EXPECT_EQ(poller.Poll(1).pages, 0) << "page 2 waits for file 3";
  Page(3);
  Page(4);
  events = poller.Poll(1);
  EXPECT_FALSE(events.start);
  EXPECT_EQ(events.pages, 2) << "pages 2 and 3 are complete, 4 is not";
  End(5);
  events = poller.Poll(3);
  EXPECT_EQ(events.pages, 1);
  EXPECT_TRUE(events.end);
  EXPECT_FALSE(Exists(spool::PagePath(Base(), 5))) << "the end marker is removed";
  EXPECT_EQ(poller.Poll(4).pages, 0);
}

// A driver whose page files appear whole: each page counts as soon as it is there,
// and a job without pages ends at once (the dialog tells that as a failure).
TEST_F(SpoolFolder, WholePagesCountAtOnce) {
  ASSERT_TRUE(spool::WriteWholePagesMarker(Base()));
  import::SpoolPoller poller(Base());
  Page(1);
  auto events = poller.Poll(0);
  EXPECT_TRUE(events.start);
  EXPECT_EQ(events.pages, 1);
  Page(2);
  End(3);
  events = poller.Poll(1);
  EXPECT_EQ(events.pages, 1);
  EXPECT_TRUE(events.end);
  EXPECT_FALSE(Exists(spool::PagePath(Base(), 3)));
  import::ClearSpoolFiles(Base());
  EXPECT_FALSE(Exists(spool::WholePagesPath(Base())));

  ASSERT_TRUE(spool::WriteWholePagesMarker(Base()));
  End(1);
  import::SpoolPoller empty(Base());
  events = empty.Poll(0);
  EXPECT_TRUE(events.end);
  EXPECT_FALSE(events.start);
  EXPECT_EQ(events.pages, 0);
}

// Page 1 first: a conversion of two print jobs. The first job's end marker ends the
// job, not the conversion; the second job's pages follow on from the first's.
TEST_F(SpoolFolder, ASecondJobGoesOnFromTheFirst) {
  const std::string second = dir_.path().toStdString() + "/2/vl983";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(platform::DirectoryOf(second))));
  import::SpoolPoller poller(Base());
  Page(1);
  End(2);
  auto events = poller.Poll(0, false);
  EXPECT_TRUE(events.start);
  EXPECT_EQ(events.pages, 1);
  EXPECT_TRUE(events.jobEnded);
  EXPECT_FALSE(events.end);
  EXPECT_FALSE(poller.Ended());
  EXPECT_EQ(poller.Poll(1, false).pages, 0) << "nothing until the next job is known";
  EXPECT_TRUE(poller.JobEnded());

  poller.NextJob(second);
  imaging::Bitmap page;
  ASSERT_TRUE(page.Allocate(8, 4, 1));
  for (int n = 1; n <= 2; ++n) ASSERT_TRUE(spool::WritePage(second, n, page));
  ASSERT_TRUE(spool::WriteEndMarker(second, 3));
  events = poller.Poll(1, true);
  EXPECT_FALSE(events.start);
  EXPECT_EQ(events.pages, 2);
  EXPECT_TRUE(events.end);
  EXPECT_TRUE(poller.Ended());
  EXPECT_EQ(poller.Posted(), 3);
}

TEST_F(SpoolFolder, OnePageDocumentGivesStartPageEnd) {
  Page(1);
  End(2);
  import::SpoolPoller poller(Base());
  const auto events = poller.Poll(0);
  EXPECT_TRUE(events.start && events.pages == 1 && events.end);
}

TEST_F(SpoolFolder, ForeignAndHalfWrittenFilesNeverBlock) {
  // A stray file 1 that is no page, then a real end marker: polling goes on and ends.
  std::ofstream(spool::PagePath(Base(), 1)) << "junk";
  std::ofstream(spool::ScratchPath(Base())) << "half";
  End(2);
  import::SpoolPoller poller(Base());
  EXPECT_TRUE(poller.Poll(0).end);
  Page(5);
  import::ClearSpoolFiles(Base());
  EXPECT_FALSE(Exists(spool::PagePath(Base(), 1)));
  EXPECT_FALSE(Exists(spool::PagePath(Base(), 5)));
  EXPECT_FALSE(Exists(spool::ScratchPath(Base())));
}

TEST(DriverSettings, TheIniHoldsTheSpoolFolderInQuotes) {
  QTemporaryDir dir;
  const std::string driver = dir.path().toStdString() + "/driver/";
  const std::string spoolFolder = driver + "pages/";
  ASSERT_TRUE(spool::WriteDriverSettings(driver, spoolFolder));
  std::ifstream ini(driver + spool::kIniName);
  const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"" + spoolFolder + "\""), std::string::npos) << text;
  EXPECT_EQ(spool::SpoolBaseFromIni(driver), spoolFolder + "vl983");
  EXPECT_EQ(spool::SpoolBaseFromIni(dir.path().toStdString() + "/none/"),
            std::string(spool::kDefaultSpoolFolder) + "vl983");
  EXPECT_EQ(QFile::permissions(QString::fromStdString(spoolFolder)) & QFile::WriteOther, 0);
}

// A settings file that names the same pages folder (the package's, or another
// user's in the shared folder) is left alone; one naming another folder is
// rewritten.
TEST(DriverSettings, AnIniNamingTheSameFolderIsLeftAlone) {
  QTemporaryDir dir;
  const std::string driver = dir.path().toStdString() + "/";
  const std::string spoolFolder = driver + "pages/";
  const std::string path = driver + spool::kIniName;
  const auto write = [&](const std::string& text) { std::ofstream(path) << text; };
  const auto read = [&] {
    std::ifstream ini(path);
    return std::string((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  };

  const std::string packaged = "; written at installation\n[KX]\npath=\"" + spoolFolder + "\"\n";
  write(packaged);
  ASSERT_TRUE(spool::WriteDriverSettings(driver, spoolFolder));
  EXPECT_EQ(read(), packaged);

  write("[KX]\npath=\"/elsewhere/\"\n");
  ASSERT_TRUE(spool::WriteDriverSettings(driver, spoolFolder));
  EXPECT_EQ(spool::SpoolBaseFromIni(driver), spoolFolder + "vl983") << read();
}

TEST(DriverSettings, DeviceUriNamesTheDriverFolder) {
  const struct {
    const char* uri;
    const char* folder;
  } cases[] = {
      {"vellum:/var/spool/vellum/", "/var/spool/vellum/"},
      {"vellum:///tmp/x", "/tmp/x/"},
      {"vellum:relative/", ""},
      {"file:///tmp/x/", ""},
      {"vellum:", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(spool::DriverFolderFromUri(c.uri), c.folder) << c.uri;
}

TEST(JobFolders, JobIdsAreDecimalNumbersWithoutLeadingZeros) {
  const struct {
    const char* text;
    int id;
  } cases[] = {{"1", 1}, {"17", 17}, {"2147483647", 2147483647}, {"0", 0}, {"017", 0}, {"-3", 0},
               {"3a", 0}, {"", 0}, {"2147483648", 0}, {"../1", 0}};
  for (const auto& c : cases) EXPECT_EQ(vellum::ParseJobId(c.text), c.id) << c.text;
}

// The driver refuses users it must not write for.
TEST(JobFolders, TheDriverWritesForExistingUsersOtherThanRoot) {
  std::string error;
  EXPECT_FALSE(vellum::ResolveJobUser("root", &error));
  EXPECT_NE(error.find("root"), std::string::npos) << error;
  EXPECT_FALSE(vellum::ResolveJobUser("no-such-user-of-folio", &error));
  EXPECT_FALSE(vellum::ResolveJobUser("", &error));
  // Not run as root, the driver writes for its own user only.
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 && nobody && nobody->pw_uid != geteuid()) {
    EXPECT_FALSE(vellum::ResolveJobUser("nobody", &error));
  }
  if (geteuid() == 0 && nobody) {
    EXPECT_TRUE(vellum::ResolveJobUser("nobody", &error)) << error;
  }
}

// Root writes only under folders no other user may change.
TEST(JobFolders, OnlyFoldersNobodyElseMayChangeAreTrusted) {
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString() + "/";
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  for (const char* name : {"closed", "open", "sticky", "sticky/inner"})
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + name)));
  ASSERT_EQ(::chmod((root + "open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((root + "sticky").c_str(), 01777), 0);
  ASSERT_EQ(::symlink((root + "closed").c_str(), (root + "link").c_str()), 0);
  std::string error;
  const uid_t self = geteuid();
  EXPECT_TRUE(vellum::IsTrustedFolder(root + "closed/", self, &error)) << error;
  EXPECT_TRUE(vellum::IsTrustedFolder(root + "sticky/inner", self, &error)) << "a sticky folder above: " << error;
  EXPECT_FALSE(vellum::IsTrustedFolder(root + "open/", self, &error));
  EXPECT_FALSE(vellum::IsTrustedFolder(root + "sticky/", self, &error)) << "the last folder itself may not be shared";
  EXPECT_FALSE(vellum::IsTrustedFolder(root + "link/", self, &error));
  EXPECT_FALSE(vellum::IsTrustedFolder("relative/", self, &error));
  if (self != 0) {
    EXPECT_FALSE(vellum::IsTrustedFolder(root + "closed/", self + 1, &error)) << "another user's";
  }
}

// A job folder goes with everything in it, links removed and never followed.
TEST(JobFolders, RemovingAJobFolderNeverFollowsLinks) {
  QTemporaryDir dir;
  const std::string base = dir.path().toStdString() + "/";
  const std::string outside = base + "outside/";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(outside)));
  std::ofstream(outside + "keep") << "x";
  const std::string job = base + "user/7/";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(job + "inner")));
  std::ofstream(job + "vl983.1") << "page";
  std::ofstream(job + "inner/file") << "x";
  ASSERT_EQ(::symlink(outside.c_str(), (job + "to-outside").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "keep").c_str(), (job + "vl983.2").c_str()), 0);
  EXPECT_TRUE(spool::RemoveJobFolder(job));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(job)));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(outside + "keep")));
  // A job folder that is itself a link is left alone, and so is its target.
  ASSERT_EQ(::symlink(outside.c_str(), (base + "user/8").c_str()), 0);
  EXPECT_FALSE(spool::RemoveJobFolder(base + "user/8/"));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(outside + "keep")));
  EXPECT_TRUE(spool::RemoveJobFolder(base + "user/9/")) << "nothing to remove";
}

// Job folders nobody touched for long go at the next job; the current job's,
// recent ones and anything that is not a job folder stay.
TEST(JobFolders, StaleJobFoldersGo) {
  QTemporaryDir dir;
  const std::string spoolFolder = dir.path().toStdString() + "/";
  for (const char* folder : {"ann/3", "ann/4", "ann/5", "ann/notes", "bob/6"})
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(spoolFolder + folder)));
  // "Untouched since" as the driver sees it: everything made now is older than
  // a moment from now, and newer than a moment ago.
  EXPECT_EQ(spool::RemoveStaleJobFolders(spoolFolder, 4, std::time(nullptr) - 60), 0);
  EXPECT_EQ(spool::RemoveStaleJobFolders(spoolFolder, 4, std::time(nullptr) + 2), 3);
  for (const char* gone : {"ann/3", "ann/5", "bob"})
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(spoolFolder + gone))) << gone;
  for (const char* kept : {"ann/4", "ann/notes"})
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(spoolFolder + kept))) << kept;
  EXPECT_EQ(spool::JobFoldersOf(spoolFolder + "ann/", geteuid(), 0), std::vector<int>{4});
  EXPECT_TRUE(spool::JobFoldersOf(spoolFolder + "ann/", geteuid() + 1, 0).empty());
}

TEST(DriverRendering, TextPagesAreOneBitColourPagesTwentyFour) {
  QTemporaryDir dir;
  const std::string pdf = dir.path().toStdString() + "/two.pdf";
  {
    QPdfWriter writer(QString::fromStdString(pdf));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    painter.fillRect(100, 100, 300, 40, Qt::black);  // black and white only
    writer.newPage();
    painter.fillRect(100, 100, 300, 40, Qt::red);
  }
  std::ifstream in(pdf, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string base = dir.path().toStdString() + "/vl983";
  std::vector<int> seen;
  const vellum::RenderResult result =
      vellum::RenderPdfToSpool(bytes, base, vellum::kDotsPerInch, [&](int page) { seen.push_back(page); });
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.pages, 2);
  EXPECT_EQ(result.oneBitPages, 1);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  imaging::Bitmap page;
  ASSERT_EQ(spool::ReadPage(spool::PagePath(base, 1), &page), spool::ReadStatus::kOk);
  EXPECT_EQ(page.bitsPerPixel, 1u);
  EXPECT_EQ(page.width, 1240u);
  EXPECT_EQ(page.height, 1754u);
  ASSERT_EQ(spool::ReadPage(spool::PagePath(base, 2), &page), spool::ReadStatus::kOk);
  EXPECT_EQ(page.bitsPerPixel, 24u);
  EXPECT_TRUE(spool::IsEndMarker(spool::PagePath(base, 3)));
  EXPECT_FALSE(vellum::RenderPdfToSpool({'x', 'y'}, base).ok);
}

// The import dialog's keys and closing.
struct Receiver : QObject {
  std::vector<int> events;
  bool event(QEvent* e) override {
    if (e->type() != platform::kMessageEventType) return QObject::event(e);
    auto* message = static_cast<platform::MessageEvent*>(e);
    if (message->message == import::kSpoolEventMessage) events.push_back(static_cast<int>(message->wParam));
    return true;
  }
};

TEST(ImportDialog, EnterDoesNothingAndNoKeepsItOpen) {
  QTemporaryDir dir;
  Receiver owner;
  ImportProgressDialog dialog;
  dialog.Prepare(&owner, "/a/lesson.docx", dir.path().toStdString() + "/");
  dialog.show();
  EXPECT_EQ(dialog.StatusText(), import::kReadyText);
  EXPECT_EQ(dialog.windowTitle().toStdString(), std::string(import::kTitlePrefix) + "/a/lesson.docx");
  EXPECT_TRUE(dialog.IsPolling());
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(&dialog, &enter);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.IsPolling());
  {
    testing_support::DialogScript answers(std::vector<platform::DialogAnswer>{{platform::IDNO, {}}});
    dialog.reject();
    ASSERT_EQ(answers.Requests().size(), 1u);
    EXPECT_EQ(answers.Requests()[0].text, import::kCancelQuestionText);
    EXPECT_EQ(answers.Requests()[0].caption, import::kCancelQuestionCaption);
  }
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.IsPolling());
  // After the end event it closes without asking.
  testing_support::DialogScript answers;
  dialog.EndByConversion();
  EXPECT_TRUE(answers.Requests().empty());
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.IsPolling());
}

// Pages of the spool folder itself, of an earlier job and of another job never
// reach a conversion: only the folder of its own job is read, and it is gone when
// the run is over.
TEST(ImportDialog, OnlyTheJobsOwnFolderIsPolledAndItGoesAfterwards) {
  QTemporaryDir dir;
  const std::string spoolFolder = dir.path().toStdString() + "/";
  imaging::Bitmap page;
  ASSERT_TRUE(page.Allocate(8, 4, 1));
  std::memset(page.bits.data(), 0, page.bits.size());
  const auto job = [&](const std::string& base, int pages) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(platform::DirectoryOf(base))));
    for (int n = 1; n <= pages; ++n) ASSERT_TRUE(spool::WritePage(base, n, page));
    ASSERT_TRUE(spool::WriteEndMarker(base, pages + 1));
  };
  job(spoolFolder + "vl983", 3);                  // the shared layout of old
  job(spool::JobSpoolBase(spoolFolder, 6), 4);    // an earlier job's leftovers
  job(spool::JobSpoolBase(spoolFolder, 9), 2);    // a later job
  Receiver owner;
  ImportProgressDialog dialog;
  dialog.Prepare(&owner, "/a/one.pdf", spoolFolder);
  dialog.OnTimer(import::kPollTimer);
  ASSERT_TRUE(testing_support::DeliverPostedEvents());
  EXPECT_TRUE(owner.events.empty()) << "no job yet, nothing is read";

  job(spool::JobSpoolBase(spoolFolder, 7), 1);
  dialog.TakeJob(7);
  EXPECT_EQ(dialog.JobSpoolBase(), spool::JobSpoolBase(spoolFolder, 7));
  dialog.OnTimer(import::kPollTimer);
  ASSERT_TRUE(testing_support::DeliverPostedEvents());
  EXPECT_EQ(owner.events, (std::vector<int>{import::kSpoolStart, import::kSpoolPage, import::kSpoolEnd}));
  EXPECT_EQ(dialog.StatusText(), "End");

  dialog.EndByConversion();
  QTimer::singleShot(0, &dialog, [&] { dialog.reject(); });
  dialog.DoModal();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(spool::JobFolder(spoolFolder, 7))));
  for (int other : {6, 9})
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(spool::PagePath(spool::JobSpoolBase(spoolFolder, other), 1))));
}

// A printing program that sends page 1 in a job of its own says so ("jobs 2"): the
// dialog follows the first job to its end, then the next job of the conversion,
// and the view reads every page from the folder of its own job, in order.
TEST(ImportDialog, APrintingProgramsSecondJobFollowsItsFirst) {
  QTemporaryDir dir;
  const std::string spoolFolder = dir.path().toStdString() + "/";
  // The jobs are made aside and moved into the spool folder by the printing
  // program, after it has said how many there are, as the real one prints them.
  const std::string staging = dir.path().toStdString() + "/staging/";
  const auto job = [&](int id, int pages, uint8_t firstShade) {
    const std::string base = spool::JobSpoolBase(staging, id);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(platform::DirectoryOf(base))));
    ASSERT_TRUE(spool::WriteWholePagesMarker(base));
    for (int n = 1; n <= pages; ++n) {
      imaging::Bitmap page;
      ASSERT_TRUE(page.Allocate(8, 4, 24));
      std::memset(page.bits.data(), firstShade + n - 1, page.bits.size());
      ASSERT_TRUE(spool::WritePage(base, n, page));
    }
    ASSERT_TRUE(spool::WriteEndMarker(base, pages + 1));
  };
  import::PrintCommand program;
  program.program = "sh";
  program.arguments = {"-c", "echo 'jobs 2'; sleep 0.05; mv \"$0/11\" \"$1\"; sleep 0.05; mv \"$0/12\" \"$1\"",
                       staging, spoolFolder, "lesson.docx"};
  std::vector<int> found{12, 11};  // findJob hands out the first job, then the later one
  ImportProgressDialog dialog;
  // What the view does with each event: the next page file of the dialog's current
  // job (its numbering starts again with a new job), then the page reported.
  struct Reader : QObject {
    ImportProgressDialog* dialog = nullptr;
    std::string base;
    int next = 1;
    std::vector<uint8_t> shades;
    bool ended = false;
    bool event(QEvent* e) override {
      if (e->type() != platform::kMessageEventType) return QObject::event(e);
      const int kind = static_cast<int>(static_cast<platform::MessageEvent*>(e)->wParam);
      if (kind == import::kSpoolPage) {
        if (dialog->JobSpoolBase() != base) {
          base = dialog->JobSpoolBase();
          next = 1;
        }
        imaging::Bitmap page;
        shades.push_back(spool::ReadPage(spool::PagePath(base, next++), &page) == spool::ReadStatus::kOk ? page.bits.data()[0] : 0);
        dialog->OnPageReported();
      }
      if (kind == import::kSpoolEnd) ended = true;
      return true;
    }
  } reader;
  reader.dialog = &dialog;
  dialog.Prepare(&reader, "/a/lesson.docx", spoolFolder);
  dialog.SetConverter(program, 10'000,
                      {[](int) {}, [](int) { return false; }, [](const std::string&, const std::string&) { return 0; },
                       [&](const std::string& title, time_t) {
                         EXPECT_EQ(title, "lesson.docx");
                         if (found.empty()) return 0;
                         const int id = found.back();
                         found.pop_back();
                         return id;
                       }});
  job(11, 1, 100);
  job(12, 2, 200);
  ASSERT_TRUE(dialog.StartConverter());
  for (int tick = 0; tick < 200 && !reader.ended && dialog.FailureText().empty(); ++tick) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
    dialog.OnTimer(import::kPollTimer);
  }
  EXPECT_TRUE(reader.ended) << dialog.FailureText();
  EXPECT_EQ(reader.shades, (std::vector<uint8_t>{100, 200, 201}));
  EXPECT_EQ(dialog.JobId(), 12);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(spool::JobFolder(spoolFolder, 11))))
      << "the first job's folder goes once its pages are in";
}

// The watch over the printing: a printing program that fails or overruns its time
// limit, a job the scheduler refuses, a job that stays in the queue too long.
TEST(ImportDialog, TheConverterWatchGivesUpWithItsReason) {
  import::PrintCommand failing;
  failing.program = "false";
  import::PrintCommand hanging;
  hanging.program = "sleep";
  hanging.arguments = {"30"};
  import::PrintCommand job;
  job.route = import::PrintCommand::Route::kPrintJob;
  job.queue = "Q";
  job.file = "/a/lesson.pdf";
  const struct {
    const char* name;
    import::PrintCommand command;
    bool schedulerTakesJobs;
    const char* reason;
  } cases[] = {
      {"program ends in error", failing, true, import::kPrintFailedText},
      {"program overruns", hanging, true, import::kTimedOutText},
      {"job refused", job, false, import::kPrintFailedText},
      {"job stays queued", job, true, import::kTimedOutText},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    Receiver owner;
    ImportProgressDialog dialog;
    std::vector<int> cancels;
    std::vector<std::string> sent;
    dialog.Prepare(&owner, "/a/lesson.pdf", dir.path().toStdString() + "/");
    dialog.SetConverter(c.command, 300,
                        {[&](int job) { cancels.push_back(job); }, [](int) { return true; },
                         [&](const std::string& queue, const std::string& file) {
                           sent.push_back(queue + " " + file);
                           return c.schedulerTakesJobs ? 41 : 0;
                         },
                         [](const std::string&, time_t) { return 0; }});
    ASSERT_TRUE(dialog.StartConverter()) << c.name;
    for (int tick = 0; tick < 100 && dialog.FailureText().empty(); ++tick) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(20);
      dialog.OnTimer(import::kPollTimer);
    }
    EXPECT_EQ(dialog.FailureText(), c.reason) << c.name;
    // Only the conversion's own job is cancelled.
    const bool jobTaken = c.command.route == import::PrintCommand::Route::kPrintJob && c.schedulerTakesJobs;
    EXPECT_EQ(cancels, std::vector<int>{jobTaken ? 41 : 0}) << c.name;
    const bool isJob = c.command.route == import::PrintCommand::Route::kPrintJob;
    EXPECT_EQ(sent, isJob ? std::vector<std::string>{"Q /a/lesson.pdf"} : std::vector<std::string>{}) << c.name;
  }
}

}  // namespace

namespace {

TEST(OpenDialog, FilterListInOrder) {
  const std::vector<std::string> filters = import::NameFilters(import::kOpenFilter);
  ASSERT_EQ(filters.size(), 9u);
  EXPECT_EQ(filters[0],
            "General Document(*.doc;*.ppt;*.pdf;*.txt...) (*.doc *.docx *.ppt *.pdf *.txt *.xls *.xlsx *.pptx *.pgx)");
  EXPECT_EQ(filters[3], "PowerPoint文件(*.ppt) (*.ppt)");
  EXPECT_EQ(filters[8], "All(*.*) (*.*)");
}

TEST(OpenDialog, TheRotationRowStartsAtNoRotationEveryTime) {
  QTemporaryDir dir;
  const QString file = dir.filePath("lesson.pdf");
  QFile(file).open(QIODevice::WriteOnly);
  for (int round = 0; round < 2; ++round) {
    OpenDocumentDialog dialog(import::kOpenFilter, nullptr);
    ASSERT_EQ(dialog.RotationCombo()->count(), 3);
    EXPECT_EQ(dialog.RotationCombo()->currentIndex(), 0);
    EXPECT_EQ(dialog.RotationCombo()->currentText().toStdString(), import::kRotationItems[0]);
    EXPECT_EQ(dialog.RotationLabel()->text().toStdString(), import::kRotationLabel);
    dialog.setDirectory(dir.path());
    dialog.selectFile(file);
    dialog.RotationCombo()->setCurrentIndex(2);
    dialog.accept();
    EXPECT_EQ(dialog.RotationChoice(), 2);
    EXPECT_EQ(dialog.GetPathName(), file.toStdString());
  }
}

TEST(OpenDialog, CancelChangesNothing) {
  import::SetRotationSetting(1);
  testing_support::DialogScript answers(std::vector<platform::DialogAnswer>{{platform::IDCANCEL, {}}});
  OpenDocumentDialog dialog(import::kOpenFilter, nullptr);
  EXPECT_EQ(dialog.DoModal(), platform::IDCANCEL);
  EXPECT_EQ(dialog.RotationChoice(), 0);
  EXPECT_EQ(import::RotationSetting(), 1);
  import::SetRotationSetting(0);
}

}  // namespace

TEST(PrintHandlers, OfficeDocumentsGoThroughTheWarmHelperAndProfilesLieInTheCache) {
  const import::WarmOffice warm{"/x/folio-convert", "pipe-1", "/c/lock"};
  const auto word = import::PrintCommandFor("/a/-Lesson.DOCX", "Q", &warm);
  ASSERT_TRUE(word);
  EXPECT_EQ(word->program, "/x/folio-convert");
  EXPECT_EQ(word->arguments, (std::vector<std::string>{"--pipe", "pipe-1", "--lock", "/c/lock", "--queue", "Q", "--",
                                                       "/a/-Lesson.DOCX"}));
  // A PDF still goes to the queue as it is.
  EXPECT_EQ(import::PrintCommandFor("/a/d.pdf", "Q", &warm)->route, import::PrintCommand::Route::kPrintJob);

  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* cacheBefore = std::getenv("XDG_CACHE_HOME");
  const std::string savedCache = cacheBefore ? cacheBefore : "";
  const struct {
    const char* cache;  // null: unset
    const char* home;
    std::string folder;
  } cases[] = {
      {"/c", "/h", "/c/folio/"},
      {"relative", "/h", "/h/.cache/folio/"},  // only an absolute setting counts
      {nullptr, "/h", "/h/.cache/folio/"},
  };
  for (const auto& c : cases) {
    if (c.cache) setenv("XDG_CACHE_HOME", c.cache, 1);
    else unsetenv("XDG_CACHE_HOME");
    setenv("HOME", c.home, 1);
    EXPECT_EQ(import::CacheFolder(), c.folder);
    EXPECT_EQ(import::OfficeProfileFolder(), c.folder + "office-profile");
  }
  setenv("HOME", home.c_str(), 1);
  if (cacheBefore) setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
  else unsetenv("XDG_CACHE_HOME");
}
