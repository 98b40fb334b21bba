// The drawing document beside a document: layout, name rule, page counts, foreign
// files and failures.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "annotation/CoolDraw.h"
#include "documents/DrawingDocument.h"
#include "platform/Dialogs.h"
#include "platform/Coding.h"

namespace {

class DrawingDocumentTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  std::vector<platform::DialogRequest> boxes;
  std::vector<std::unique_ptr<CCoolDraw>> owned;
  int sent = 0;

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    platform::SetDialogResponder([this](const platform::DialogRequest& request) {
      boxes.push_back(request);
      return platform::DialogAnswer{platform::IDOK, {}};
    });
  }
  void TearDown() override { platform::SetDialogResponder({}); }

  std::string Path(const char* name) const { return (dir.path() + "/" + name).toStdString(); }
  std::vector<CCoolDraw*> Layers(int count, int user = 3) {
    std::vector<CCoolDraw*> layers;
    for (int i = 0; i < count; ++i) {
      owned.push_back(std::make_unique<CCoolDraw>());
      CCoolDraw* layer = owned.back().get();
      layer->SetOwner(user, 1);
      layer->Init(nullptr, i, nullptr);
      layer->SetSender([this](int, int, const uint8_t* data, int) { sent += platform::DecodeU16(data) == 50; });
      layers.push_back(layer);
    }
    return layers;
  }
  // A drawing document of `pages` blocks, block i holding i + 1 rectangles.
  void WriteDocument(const std::string& documentPath, int pages) {
    std::vector<uint8_t> bytes = {'S', 'K', 'T', ' ', 0, 0, 0, 0};
    platform::EncodeU32(bytes.data() + 4, static_cast<uint32_t>(pages));
    for (int page = 0; page < pages; ++page) {
      std::vector<uint8_t> block(4);
      for (int i = 0; i <= page; ++i) {
        DrawRecord r;
        r.kind = kDrawRectangle;
        r.x1 = 10 * i, r.y1 = 10, r.x2 = 10 * i + 5, r.y2 = 20;
        r.owner = 9;
        r.id = static_cast<uint32_t>(i) | kLockMark;
        r.AppendTo(&block);
      }
      platform::EncodeU32(block.data(), static_cast<uint32_t>(block.size() - 4));
      bytes.insert(bytes.end(), block.begin(), block.end());
    }
    QFile file(QString::fromStdString(DrawingDocumentPath(documentPath)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  }
  QByteArray Read(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

TEST(DrawingDocumentPathTest, LastFourCharactersBecomeSkt) {
  EXPECT_EQ(DrawingDocumentPath("/d/lesson.pgx"), "/d/lesson.skt");
  EXPECT_EQ(DrawingDocumentPath("photo.jpg"), "photo.skt");
  EXPECT_EQ(DrawingDocumentPath("/d/notes"), "/d/n.skt");
  EXPECT_EQ(DrawingDocumentPath("ab"), ".skt");
}

TEST_F(DrawingDocumentTest, ThreeEmptyPagesAreTwentyBytes) {
  ASSERT_TRUE(SaveDrawingDocument(nullptr, Path("a.pgx"), Layers(3)));
  const QByteArray bytes = Read(Path("a.skt"));
  EXPECT_EQ(bytes, QByteArray("SKT \x03\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(DrawingDocumentTest, PageCountIsCutToTheDocumentsPages) {
  WriteDocument(Path("a.pgx"), 7);
  auto five = Layers(5);
  EXPECT_EQ(LoadDrawingDocument(Path("a.pgx"), five, 5), 5);
  for (int page = 0; page < 5; ++page) EXPECT_EQ(five[page]->Objects().size(), static_cast<size_t>(page + 1));
  EXPECT_EQ(sent, 1 + 2 + 3 + 4 + 5);  // every object read is announced
  EXPECT_EQ(five[4]->Objects().back()->owner, 3u);
  EXPECT_FALSE(five[4]->Objects().back()->Locked());

  WriteDocument(Path("b.pgx"), 2);
  auto more = Layers(5);
  EXPECT_EQ(LoadDrawingDocument(Path("b.pgx"), more, 5), 2);
  EXPECT_EQ(more[1]->Objects().size(), 2u);
  EXPECT_TRUE(more[2]->Objects().empty());

  auto single = Layers(1);  // a single-image document reads the first block only
  EXPECT_EQ(LoadDrawingDocument(Path("a.jpg"), single, 1), 1);
  EXPECT_EQ(single[0]->Objects().size(), 1u);
}

TEST_F(DrawingDocumentTest, MissingForeignOrShortFilesAreIgnoredSilently) {
  auto layers = Layers(2);
  EXPECT_EQ(LoadDrawingDocument(Path("none.pgx"), layers, 2), 0);
  {
    QFile file(QString::fromStdString(Path("x.skt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("PGXC\x02\0\0\0\0\0\0\0", 12);
  }
  EXPECT_EQ(LoadDrawingDocument(Path("x.pgx"), layers, 2), 0);
  EXPECT_FALSE(LoadDrawingOntoBlankPage(Path("x.pgx"), layers[0]));
  WriteDocument(Path("c.pgx"), 3);
  QFile::resize(QString::fromStdString(Path("c.skt")), 8 + 4 + 36 + 4 + 20);  // ends in block 1
  EXPECT_EQ(LoadDrawingDocument(Path("c.pgx"), layers, 2), 2);
  EXPECT_EQ(layers[0]->Objects().size(), 1u);
  EXPECT_TRUE(layers[1]->Objects().empty());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(DrawingDocumentTest, BlankPageTakesTheFirstBlockAfterEmptying) {
  WriteDocument(Path("d.pgx"), 3);
  auto layers = Layers(1);
  WriteDocument(Path("e.pgx"), 2);
  ASSERT_TRUE(LoadDrawingOntoBlankPage(Path("e.pgx"), layers[0]));
  ASSERT_TRUE(LoadDrawingOntoBlankPage(Path("d.pgx"), layers[0]));
  EXPECT_EQ(layers[0]->Objects().size(), 1u);
}

TEST_F(DrawingDocumentTest, SavedAnnotationsComeBackAndTheLockMarkGoes) {
  WriteDocument(Path("f.pgx"), 2);
  auto first = Layers(2);
  LoadDrawingDocument(Path("f.pgx"), first, 2);
  ASSERT_TRUE(SaveDrawingDocument(nullptr, Path("g.pgx"), first));
  auto second = Layers(2, 8);
  EXPECT_EQ(LoadDrawingDocument(Path("g.pgx"), second, 2), 2);
  EXPECT_EQ(second[1]->Objects().size(), 2u);
  EXPECT_EQ(second[1]->Objects().back()->owner, 8u);
}

TEST_F(DrawingDocumentTest, UnwritableFileIsReportedAndNothingIsLeft) {
  EXPECT_FALSE(SaveDrawingDocument(nullptr, Path("missing/dir/a.pgx"), Layers(1)));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Failed to open file to write");
  EXPECT_EQ(boxes[0].caption, "");
}

}  // namespace
