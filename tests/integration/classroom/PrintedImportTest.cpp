// A PDF printed into pages reaches the room: the presenter's folio-host converts
// it through a private CUPS scheduler with the virtual printer's driver, uploads
// the container to a real strongboxd, and the viewer's folio-host downloads it
// into a tab of its own and shows the same pages.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "ClassroomSupport.h"
#include "TestSupport.h"
#include "ServerProcess.h"
#include "end/import/PrivatePrintSystem.h"
#include "support/MissingTools.h"

using classroom::Window;
using strongbox::test::ServerProcess;
using testing_support::PrivatePrintSystem;

namespace {

constexpr int kPages = 3;

// A PDF of `pages` A4 pages, each told apart by its number and a coloured block.
bool WritePdf(const QString& path, int pages) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(72);
  QPainter painter(&writer);
  if (!painter.isActive()) return false;
  for (int page = 1; page <= pages; ++page) {
    if (page > 1) writer.newPage();
    painter.setFont(QFont("DejaVu Sans", 48));
    painter.drawText(100, 200, QString("Page %1").arg(page));
    painter.fillRect(100 * page, 300, 150, 100, page % 2 ? Qt::red : Qt::blue);
  }
  return painter.end();
}

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The containers a window started with TMPDIR=`folder` made in its private folder.
std::vector<QByteArray> ContainersIn(const QString& folder) {
  std::vector<QByteArray> files;
  for (const std::string& path : testing_support::FilesInPrivateTemp(folder.toStdString(), {"docs*.pgx"}))
    files.push_back(Contents(QString::fromStdString(path)));
  return files;
}

// Starts a window whose temporary files (converted and downloaded containers)
// go to `tmp`.
bool StartIn(Window& window, int port, const QString& tmp) {
  const QByteArray previous = qgetenv("TMPDIR");
  setenv("TMPDIR", tmp.toLocal8Bit().constData(), 1);
  const bool started = window.Start(port);
  if (previous.isNull()) unsetenv("TMPDIR");
  else setenv("TMPDIR", previous.constData(), 1);
  return started;
}

class PrintedImport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!PrivatePrintSystem::Installed(&missing))
      SKIP_OR_FAIL_FOR_MISSING_TOOLS("printing is not installed: " << missing << " (scripts/install-deps.sh)");
    // The scheduler's settings (CUPS_SERVER, FOLIO_PRINT_DIR, ...) reach both
    // windows through the environment they inherit.
    printSystem_ = std::make_unique<PrivatePrintSystem>();
    ASSERT_TRUE(printSystem_->Running()) << printSystem_->Error();
    ASSERT_TRUE(folder_.isValid());
    pdf_ = folder_.filePath("lesson.pdf");
    ASSERT_TRUE(WritePdf(pdf_, kPages));
    for (const char* name : {"storage", "presenter-tmp", "viewer-tmp"}) ASSERT_TRUE(QDir().mkpath(folder_.filePath(name)));
    ASSERT_TRUE(server_.Start({"--storage", Path("storage")}));
    ASSERT_TRUE(StartIn(presenter_, server_.port(), folder_.filePath("presenter-tmp")));
    ASSERT_TRUE(StartIn(viewer_, server_.port(), folder_.filePath("viewer-tmp")));
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      presenter_.Quit();
      viewer_.Quit();
      server_.Stop(SIGTERM);
    }
    printSystem_.reset();
  }

  std::string Path(const char* name) const { return folder_.filePath(name).toStdString(); }

  std::unique_ptr<PrivatePrintSystem> printSystem_;
  QTemporaryDir folder_;
  QString pdf_;
  ServerProcess server_;
  Window presenter_, viewer_;
  bool started_ = false;
};

TEST_F(PrintedImport, TheViewerShowsThePagesThePresenterPrinted) {
  // Answers once the conversion runs; the pages come, then the upload runs.
  ASSERT_EQ(presenter_.Run("open " + pdf_.toStdString(), 240'000), "ok");
  ASSERT_EQ(presenter_.Run("wait-for pages=" + std::to_string(kPages) + " import=idle 240", 250'000), "ok");
  // The upload begins once the conversion's dialog has returned, a moment after
  // import= turned idle: the viewer's copy is what tells that it is over.
  ASSERT_TRUE(viewer_.WaitFor("tabs=1 download=idle pages=" + std::to_string(kPages), 60)) << viewer_.Run("state");
  ASSERT_EQ(presenter_.Run("wait-for upload=idle 240", 250'000), "ok");
  const auto presenter = presenter_.State();
  ASSERT_EQ(presenter.at("pages"), std::to_string(kPages)) << presenter_.Run("state");
  EXPECT_EQ(presenter.at("tabs"), "1");
  EXPECT_EQ(presenter.at("upload"), "idle");

  EXPECT_EQ(viewer_.State()["owner"], std::to_string(presenter_.UserId()));

  // Every page: the viewer follows the page turn and draws the same pixels.
  QImage previous;
  for (int page = 0; page < kPages; ++page) {
    SCOPED_TRACE(page);
    presenter_.Do("page " + std::to_string(page));
    ASSERT_TRUE(viewer_.WaitFor("page=" + std::to_string(page)));
    const std::string mine = Path("presenter.png"), theirs = Path("viewer.png");
    presenter_.Do("export-page " + mine);
    viewer_.Do("export-page " + theirs);
    const QImage shown(QString::fromStdString(mine)), seen(QString::fromStdString(theirs));
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(1240, 1754));  // A4 at the driver's 150 dpi
    EXPECT_TRUE(shown == seen);
    EXPECT_FALSE(shown == previous) << "the pages are not told apart";
    previous = shown;
  }

  // The viewer holds the presenter's container byte for byte, as stored.
  const auto downloaded = ContainersIn(folder_.filePath("viewer-tmp"));
  ASSERT_EQ(downloaded.size(), 1u);
  const auto converted = ContainersIn(folder_.filePath("presenter-tmp"));
  EXPECT_EQ(std::count(converted.begin(), converted.end(), downloaded[0]), 1);
  std::vector<QByteArray> storedFiles;
  for (const QString& name : QDir(folder_.filePath("storage")).entryList(QDir::Files))
    storedFiles.push_back(Contents(folder_.filePath("storage") + "/" + name));
  EXPECT_EQ(std::count(storedFiles.begin(), storedFiles.end(), downloaded[0]), 1);
}

}  // namespace
