// pgx skt and render-skt on real drawing documents.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>

#include "drawing/DrawRecord.h"
#include "coding/LittleEndian.h"

namespace {

using namespace drawing;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

class PgxSktTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  std::string Path(const char* name) const { return (dir.path() + "/" + name).toStdString(); }

  Outcome Pgx(const std::string& args) {
    const std::string command = std::string(PGX_PROGRAM) + " " + args + " >" + Path("out") + " 2>" + Path("err");
    const int raw = std::system(command.c_str());
    Outcome run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = Slurp(QString::fromStdString(Path("out")));
    run.err = Slurp(QString::fromStdString(Path("err")));
    return run;
  }

  // owner is always 3, which appears as the ninth column of every listed record.
  static DrawRecord Make(DrawKind kind, int x1, int y1, int x2, int y2, uint32_t pen, uint32_t fill, uint32_t id) {
    DrawRecord r;
    r.kind = kind;
    r.x1 = x1, r.y1 = y1, r.x2 = x2, r.y2 = y2;
    r.pen = pen, r.fill = fill, r.owner = 3, r.id = id;
    return r;
  }
  // Writes "SKT ", the count, then the blocks.
  void Write(const std::string& path, int32_t count, const std::vector<std::vector<DrawRecord>>& pages,
             size_t cut = 0) {
    // count is written as given, whatever the number of pages. cut drops that many bytes from the
    // end, so callers can build lying or truncated files.
    std::vector<uint8_t> bytes = {'S', 'K', 'T', ' ', 0, 0, 0, 0};
    coding::EncodeU32(bytes.data() + 4, static_cast<uint32_t>(count));
    for (const auto& page : pages) {
      std::vector<uint8_t> block(4);
      for (const DrawRecord& r : page) r.AppendTo(&block);
      coding::EncodeU32(block.data(), static_cast<uint32_t>(block.size() - 4));
      bytes.insert(bytes.end(), block.begin(), block.end());
    }
    bytes.resize(bytes.size() - cut);
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  }
  // Page 0 holds a line, a two-line text and a locked pencil stroke. Page 1 holds a filled
  // rectangle given from (50,60) to (10,20).
  std::vector<std::vector<DrawRecord>> Sample() {
    DrawRecord text = Make(kDrawText, 20, 40, 220, 100, 0x00FF0000, 0xFFFFFFFF, 2);
    text.SetText("第一\r\nline");
    DrawRecord stroke = Make(kDrawPencil, 10, 150, 110, 160, 0, 0xFFFFFFFF, 3 | kLockMark);
    stroke.SetStrokePoints({{10, 150}, {60, 160}, {110, 150}});
    return {{Make(kDrawLine, 10, 20, 110, 20, 0x000000FF, 0xFFFFFFFF, 1), text, stroke},
            {Make(kDrawRectangle, 50, 60, 10, 20, 0, 0x0000FF00, 4)}};
  }
};

// The stroke's id, 3 | kLockMark, is listed as 2147483651 = 3 + 2^31, so the lock is the top bit
// of the id.
TEST_F(PgxSktTest, ListsEveryRecordOfEveryPage) {
  Write(Path("a.skt"), 2, Sample());
  const Outcome run = Pgx("skt " + Path("a.skt"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "pages 2\n"
            "0 2 10 20 110 20 0x000000FF 0xFFFFFFFF 3 1 0\n"
            "0 6 20 40 220 100 0x00FF0000 0xFFFFFFFF 3 2 13 第一\\r\\nline\n"
            "0 8 10 150 110 160 0x00000000 0xFFFFFFFF 3 2147483651 12 3\n"
            "1 3 50 60 10 20 0x00000000 0x0000FF00 3 4 0\n");
}

// A page container header is refused as not a drawing document.
TEST_F(PgxSktTest, ForeignOrCutFilesFail) {
  {
    QFile file(QString::fromStdString(Path("x.skt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("PGXC\1\0\0\0", 8);
  }
  Outcome run = Pgx("skt " + Path("x.skt"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("not a drawing document"), std::string::npos);
  // Cutting 10 bytes off the end breaks page 1. Page 0's records are still printed before the
  // failure is reported.
  Write(Path("cut.skt"), 2, Sample(), 10);
  run = Pgx("skt " + Path("cut.skt"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("0 8 10 150"), std::string::npos);  // what was read is shown
  EXPECT_NE(run.err.find("page 1"), std::string::npos);
  // skt without a file is a usage error, status 2.
  EXPECT_EQ(Pgx("skt").status, 2);
}

// The arguments are file, page, width, height and output. A pen of 0x000000FF renders red and
// 0x00FF0000 renders blue, so red sits in the low byte of a colour value.
TEST_F(PgxSktTest, RendersOnePageOnWhiteAtScaleOne) {
  Write(Path("a.skt"), 2, Sample());
  Outcome run = Pgx("render-skt " + Path("a.skt") + " 0 300 200 " + Path("p0.png"));
  ASSERT_EQ(run.status, 0) << run.err;
  QImage page0(QString::fromStdString(Path("p0.png")));
  ASSERT_EQ(page0.size(), QSize(300, 200));
  EXPECT_EQ(page0.pixelColor(60, 20), QColor(255, 0, 0));     // the red line, 2 units wide
  EXPECT_EQ(page0.pixelColor(60, 30), QColor(255, 255, 255));
  EXPECT_EQ(page0.pixelColor(35, 155), QColor(0, 0, 0));      // the stroke
  bool blueText = false;
  for (int y = 41; y < 100 && !blueText; ++y)
    for (int x = 22; x < 218 && !blueText; ++x) blueText = page0.pixelColor(x, y) == QColor(0, 0, 255);
  EXPECT_TRUE(blueText);

  // The point (30,40) lies inside the reversed rectangle, so the green fill 0x0000FF00 must reach
  // it whatever the corner order.
  run = Pgx("render-skt " + Path("a.skt") + " 1 100 100 " + Path("p1.png"));
  ASSERT_EQ(run.status, 0) << run.err;
  QImage page1(QString::fromStdString(Path("p1.png")));
  EXPECT_EQ(page1.pixelColor(30, 40), QColor(0, 255, 0));  // filled, drawn from the lower right

  // A missing page 2 and a width of 0 are each refused with status 1.
  EXPECT_EQ(Pgx("render-skt " + Path("a.skt") + " 2 100 100 " + Path("p2.png")).status, 1);
  EXPECT_EQ(Pgx("render-skt " + Path("a.skt") + " 0 0 100 " + Path("p2.png")).status, 1);
}

}  // namespace
