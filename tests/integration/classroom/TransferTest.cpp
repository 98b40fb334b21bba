// A document from the presenter to a viewer through a real strongboxd: uploaded
// when opened, announced, downloaded by the raw request into a tab of its own,
// and the presenter's actions that arrived meanwhile applied once it is open.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

#include "ClassroomSupport.h"
#include "TestSupport.h"
#include "HoldingRelay.h"
#include "ServerProcess.h"
#include "imaging/Bitmap.h"
#include "imaging/JpegFile.h"

using classroom::HoldingRelay;
using classroom::MakeContainer;
using classroom::Window;
using strongbox::test::ServerProcess;

namespace {

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files of `folder` whose names match `pattern`, by content.
std::vector<QByteArray> FilesIn(const QString& folder, const QString& pattern) {
  std::vector<QByteArray> files;
  for (const QString& name : QDir(folder).entryList({pattern}, QDir::Files)) files.push_back(Contents(folder + "/" + name));
  return files;
}

// The files a window started with TMPDIR=`folder` made in its private folder there.
std::vector<QByteArray> WindowFilesIn(const QString& folder, const QString& pattern) {
  std::vector<QByteArray> files;
  for (const std::string& path : testing_support::FilesInPrivateTemp(folder.toStdString(), {pattern.toStdString()}))
    files.push_back(Contents(QString::fromStdString(path)));
  return files;
}

bool MakeJpeg(const std::string& path) {
  imaging::Bitmap picture;
  if (!picture.Allocate(400, 300, 24)) return false;
  for (uint32_t y = 0; y < 300; ++y)
    for (uint32_t x = 0; x < 400; ++x) {
      uint8_t* pixel = picture.Row(y) + 3 * x;
      pixel[0] = static_cast<uint8_t>(x);
      pixel[1] = static_cast<uint8_t>(y);
      pixel[2] = static_cast<uint8_t>((x + y) / 3);
    }
  return imaging::WriteJpegFile(path, picture, 85);
}

class DocumentTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    lesson_ = Path("lesson.pgx");
    photo_ = Path("photo.jpg");
    ASSERT_TRUE(MakeContainer(lesson_, 6, 620, 877));
    ASSERT_TRUE(MakeJpeg(photo_));
    ASSERT_TRUE(QDir().mkpath(Folder("storage")) && QDir().mkpath(Folder("viewer-tmp")));
    ASSERT_TRUE(server_.Start({"--storage", Path("storage")}));
    relay_ = std::make_unique<HoldingRelay>(server_.port());
    ASSERT_NE(relay_->Port(), 0);
    ASSERT_TRUE(presenter_.Start(server_.port()));
    // The viewer's downloads go through the relay (its base URL is its own
    // endpoint) and land in a folder of its own.
    const QByteArray tmp = qgetenv("TMPDIR");
    setenv("TMPDIR", Path("viewer-tmp").c_str(), 1);
    const bool started = viewer_.Start(relay_->Port());
    if (tmp.isNull()) unsetenv("TMPDIR");
    else setenv("TMPDIR", tmp.constData(), 1);
    ASSERT_TRUE(started);
  }
  void TearDown() override {
    presenter_.Quit();
    viewer_.Quit();
    relay_.reset();
    server_.Stop(SIGTERM);
  }

  std::string Path(const char* name) const { return folder_.filePath(name).toStdString(); }
  QString Folder(const char* name) const { return folder_.filePath(name); }

  QTemporaryDir folder_;
  std::string lesson_, photo_;
  ServerProcess server_;
  std::unique_ptr<HoldingRelay> relay_;
  Window presenter_, viewer_;
};

TEST_F(DocumentTransfer, ActionsDuringTheDownloadAreAppliedAfterTheOpenInOrder) {
  relay_->HoldDownloads(true);
  presenter_.Do("open " + lesson_);  // answers once the upload has ended
  EXPECT_EQ(presenter_.State()["upload"], "idle");
  ASSERT_TRUE(viewer_.WaitFor("tabs=1 download=running title=lesson.pgx"));
  EXPECT_EQ(viewer_.State()["owner"], std::to_string(presenter_.UserId()));

  // Before the viewer has the file: a page turn, a zoom and a drawing on that page.
  presenter_.Do("page 2");
  presenter_.Do("zoom 3");
  presenter_.Do("tool rect");
  presenter_.Do("color pen 5");
  presenter_.Do("drag 100 120 300 260");
  const auto sent = presenter_.State();
  ASSERT_EQ(sent.at("objects"), "1");
  // Four records wait: the page turn, the zoom with the scroll position it
  // reports, and the rectangle.
  ASSERT_TRUE(viewer_.WaitFor("download=running deferred=4")) << viewer_.Run("state");
  EXPECT_EQ(viewer_.State()["pages"], "0");

  relay_->HoldDownloads(false);
  ASSERT_TRUE(viewer_.WaitFor("download=idle deferred=0 pages=6 page=2 zoom=3 objects=1", 30));
  EXPECT_EQ(viewer_.Objects(), presenter_.Objects());
  // A click beside it: the new rectangle's selection marks are the presenter's alone.
  presenter_.Do("tool select");
  presenter_.Do("drag 500 800 500 800");
  presenter_.Do("export-page " + Path("presenter.png"));
  viewer_.Do("export-page " + Path("viewer.png"));
  const QImage mine(Folder("presenter.png")), theirs(Folder("viewer.png"));
  ASSERT_FALSE(mine.isNull());
  EXPECT_TRUE(mine == theirs);

  // A picture next: its own tab, the same pixels.
  presenter_.Do("open " + photo_);
  ASSERT_TRUE(viewer_.WaitFor("tabs=2 download=idle pages=1 title=photo.jpg", 30));
  presenter_.Do("export-page " + Path("presenter-photo.png"));
  viewer_.Do("export-page " + Path("viewer-photo.png"));
  const QImage myPhoto(Folder("presenter-photo.png")), theirPhoto(Folder("viewer-photo.png"));
  ASSERT_FALSE(myPhoto.isNull());
  EXPECT_TRUE(myPhoto == theirPhoto);
  EXPECT_EQ(relay_->Downloads(), 2);

  // The stored files and the downloaded ones are the originals, byte for byte.
  const QByteArray lesson = Contents(QString::fromStdString(lesson_));
  const QByteArray photo = Contents(QString::fromStdString(photo_));
  const auto stored = FilesIn(Folder("storage"), "*");
  EXPECT_EQ(std::count(stored.begin(), stored.end(), lesson), 1);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), photo), 1);
  EXPECT_EQ(WindowFilesIn(Folder("viewer-tmp"), "docs*.pgx"), std::vector<QByteArray>{lesson});
  EXPECT_EQ(WindowFilesIn(Folder("viewer-tmp"), "docs*.jpg"), std::vector<QByteArray>{photo});
  EXPECT_TRUE(FilesIn(Folder("viewer-tmp"), "*").empty()) << "nothing beside the window's own folder";
}

}  // namespace
