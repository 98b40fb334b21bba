// pgx images: pictures in, one container page each, or no container at all.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdlib>

#include "documents/PageContainer.h"
#include "imaging_qt/BitmapImage.h"

namespace {

// status is -1 when the shell did not exit normally.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// An unreadable or missing file reads as an empty string.
std::string Slurp(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

class PgxImages : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return (dir_.path() + "/" + name).toStdString(); }

  // Builds a shell command with each argument in single quotes and output redirected into files in
  // the temp dir. WIFEXITED and WEXITSTATUS decode system()'s wait status.
  Outcome Pgx(const std::vector<std::string>& args) {
    std::string command = PGX_PROGRAM;
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >" + Path("out") + " 2>" + Path("err");
    const int raw = std::system(command.c_str());
    Outcome run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = Slurp(QString::fromStdString(Path("out")));
    run.err = Slurp(QString::fromStdString(Path("err")));
    return run;
  }

  // A picture: red left half, blue right half.
  std::string Picture(const char* name, const char* format, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, Qt::red);
    // The right fill starts at width/2 and spans width - width/2, so odd widths are fully covered:
    // a 5-wide image gets 2 red columns and 3 blue ones.
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    painter.end();
    const std::string path = Path(name);
    // The quality of 95 only matters to the JPEG writer.
    EXPECT_TRUE(image.save(QString::fromStdString(path), format, 95));
    return path;
  }

  QTemporaryDir dir_;
};

// Pictures become pages 0, 1 and 2 in argument order. Each one is printed as it is added, then the
// total.
TEST_F(PgxImages, EveryPictureBecomesOnePageInOrder) {
  const std::string png = Picture("a.png", "PNG", 120, 80);
  const std::string jpeg = Picture("b.jpg", "JPEG", 64, 96);
  const std::string bmp = Picture("c.bmp", "BMP", 40, 30);
  const std::string out = Path("lesson.pgx");
  const Outcome run = Pgx({"images", out, png, jpeg, bmp});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "page 0: " + png + "\npage 1: " + jpeg + "\npage 2: " + bmp + "\npages 3\n");

  documents::PageContainer container;
  ASSERT_EQ(container.Open(out), documents::ContainerStatus::kOk);
  ASSERT_EQ(container.PageCount(), 3);
  const QSize sizes[] = {{120, 80}, {64, 96}, {40, 30}};
  for (int page = 0; page < 3; ++page) {
    imaging::Bitmap bitmap;
    ASSERT_EQ(container.LoadPage(page, &bitmap, nullptr), documents::ContainerStatus::kOk) << page;
    const QImage image = imaging::ToQImage(bitmap);
    ASSERT_EQ(image.size(), sizes[page]) << page;
    // The pages are JPEG inside: near the colours, not exactly them.
    const QColor left = image.pixelColor(2, image.height() / 2);
    const QColor right = image.pixelColor(image.width() - 3, image.height() / 2);
    EXPECT_GT(left.red(), 200) << page;
    EXPECT_LT(left.blue(), 60) << page;
    EXPECT_GT(right.blue(), 200) << page;
    EXPECT_LT(right.red(), 60) << page;
  }
}

// A good picture always comes first and a bad one second. The run must still fail with status 1,
// name the bad file and its reason, and leave no out.pgx behind.
TEST_F(PgxImages, ABadPictureLeavesNoContainer) {
  const std::string good = Picture("good.png", "PNG", 50, 50);
  {
    QFile text(QString::fromStdString(Path("notes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture\n");
  }
  // A PNG cut short after its signature and header.
  const std::string whole = Slurp(QString::fromStdString(good));
  {
    QFile cut(QString::fromStdString(Path("cut.png")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(whole.data(), 40);
  }
  struct Case {
    std::string picture;
    const char* says;
  };
  // Each expected message is matched together with the path and ": " in front of it.
  const Case cases[] = {
      {Path("missing.png"), "cannot open the file"},
      {Path("notes.txt"), "not a BMP, JPEG or GIF file"},
      {Path("cut.png"), "not a readable PNG file"},
  };
  for (const Case& c : cases) {
    const std::string out = Path("out.pgx");
    const Outcome run = Pgx({"images", out, good, c.picture});
    EXPECT_EQ(run.status, 1) << c.picture;
    EXPECT_NE(run.err.find(c.picture + ": " + c.says), std::string::npos) << run.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out))) << c.picture;
  }
}

// images with an output but no pictures is a usage error, status 2.
TEST_F(PgxImages, WithoutPicturesItShowsTheUsage) {
  const Outcome run = Pgx({"images", Path("out.pgx")});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("usage: pgx images OUT.pgx IMAGE..."), std::string::npos) << run.err;
}

}  // namespace
