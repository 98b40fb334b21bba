// The drawing document beside a document: layout, name rule, page counts, foreign
// files and failures. No application object: documents have no window.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "documents/DrawingDocument.h"
#include "drawing/PageDrawing.h"
#include "coding/LittleEndian.h"
#include "platform/Dialogs.h"

namespace {

using drawing::DrawRecord;

class DrawingDocumentTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // owned keeps every drawing alive for the whole test, and sent counts the objects announced
  // through the senders.
  std::vector<std::unique_ptr<drawing::PageDrawing>> owned;
  int sent = 0;

  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  std::string Path(const char* name) const { return (dir.path() + "/" + name).toStdString(); }
  // Each drawing gets owner `user`, page index i, and a sender that counts only messages whose
  // first 16-bit value is 50.
  std::vector<drawing::PageDrawing*> Drawings(int count, int user = 3) {
    std::vector<drawing::PageDrawing*> drawings;
    for (int i = 0; i < count; ++i) {
      owned.push_back(std::make_unique<drawing::PageDrawing>());
      drawing::PageDrawing* page = owned.back().get();
      page->SetOwner(user, 1);
      page->SetPageIndex(i);
      page->SetSender([this](int, int, const uint8_t* data, int) { sent += coding::DecodeU16(data) == 50; });
      drawings.push_back(page);
    }
    return drawings;
  }
  // A drawing document of `pages` blocks, block i holding i + 1 rectangles.
  void WriteDocument(const std::string& documentPath, int pages) {
    // The file is "SKT ", a 32-bit page count, then for each page a 32-bit length and that many
    // bytes of records; block i holds i + 1 locked rectangles of owner 9 at x = 10 i.
    std::vector<uint8_t> bytes = {'S', 'K', 'T', ' ', 0, 0, 0, 0};
    coding::EncodeU32(bytes.data() + 4, static_cast<uint32_t>(pages));
    for (int page = 0; page < pages; ++page) {
      std::vector<uint8_t> block(4);
      for (int i = 0; i <= page; ++i) {
        DrawRecord r;
        r.kind = drawing::kDrawRectangle;
        r.x1 = 10 * i, r.y1 = 10, r.x2 = 10 * i + 5, r.y2 = 20;
        r.owner = 9;
        r.id = static_cast<uint32_t>(i) | drawing::kLockMark;
        r.AppendTo(&block);
      }
      // The length written at the start of the block excludes its own four bytes.
      coding::EncodeU32(block.data(), static_cast<uint32_t>(block.size() - 4));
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

// The last four characters are replaced blindly: "/d/notes" keeps "/d/n", and "ab", shorter than
// four, leaves only ".skt".
TEST(DrawingDocumentPathTest, LastFourCharactersBecomeSkt) {
  EXPECT_EQ(DrawingDocumentPath("/d/lesson.pgx"), "/d/lesson.skt");
  EXPECT_EQ(DrawingDocumentPath("photo.jpg"), "photo.skt");
  EXPECT_EQ(DrawingDocumentPath("/d/notes"), "/d/n.skt");
  EXPECT_EQ(DrawingDocumentPath("ab"), ".skt");
}

TEST_F(DrawingDocumentTest, ThreeEmptyPagesAreTwentyBytes) {
  const documents::DocumentResult saved = SaveDrawingDocument(Path("a.pgx"), Drawings(3));
  ASSERT_TRUE(saved.ok);
  const QByteArray bytes = Read(Path("a.skt"));
  // Eight header bytes carrying the count 3, then three zero block lengths: 8 + 3 × 4 = 20 bytes.
  EXPECT_EQ(bytes, QByteArray("SKT \x03\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
  EXPECT_TRUE(saved.message.empty());
}

TEST_F(DrawingDocumentTest, PageCountIsCutToTheDocumentsPages) {
  WriteDocument(Path("a.pgx"), 7);
  auto five = Drawings(5);
  // Seven blocks loaded into five drawings yield five pages. Reading replaces owner 9 with the
  // reader's user 3 and clears the lock mark.
  EXPECT_EQ(LoadDrawingDocument(Path("a.pgx"), five, 5), 5);
  for (int page = 0; page < 5; ++page) EXPECT_EQ(five[page]->Objects().size(), static_cast<size_t>(page + 1));
  EXPECT_EQ(sent, 1 + 2 + 3 + 4 + 5);  // every object read is announced
  EXPECT_EQ(five[4]->Objects().back()->owner, 3u);
  EXPECT_FALSE(five[4]->Objects().back()->Locked());

  WriteDocument(Path("b.pgx"), 2);
  auto more = Drawings(5);
  // With fewer blocks than drawings, the return value is the block count and the later drawings
  // stay empty.
  EXPECT_EQ(LoadDrawingDocument(Path("b.pgx"), more, 5), 2);
  EXPECT_EQ(more[1]->Objects().size(), 2u);
  EXPECT_TRUE(more[2]->Objects().empty());

  auto single = Drawings(1);  // a single-image document reads the first block only
  // "a.jpg" maps to "a.skt", the seven-block file written above.
  EXPECT_EQ(LoadDrawingDocument(Path("a.jpg"), single, 1), 1);
  EXPECT_EQ(single[0]->Objects().size(), 1u);
}

TEST_F(DrawingDocumentTest, MissingForeignOrShortFilesAreIgnoredSilently) {
  auto drawings = Drawings(2);
  EXPECT_EQ(LoadDrawingDocument(Path("none.pgx"), drawings, 2), 0);
  {
    QFile file(QString::fromStdString(Path("x.skt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A file starting with "PGXC" instead of "SKT " is refused by both loaders.
    file.write("PGXC\x02\0\0\0\0\0\0\0", 12);
  }
  EXPECT_EQ(LoadDrawingDocument(Path("x.pgx"), drawings, 2), 0);
  EXPECT_FALSE(LoadDrawingOntoBlankPage(Path("x.pgx"), drawings[0]));
  WriteDocument(Path("c.pgx"), 3);
  // The file keeps the 8 header bytes, block 0's length and its 36-byte rectangle, then block 1's
  // length and 20 of its bytes. The cut block still counts as a page but adds no object.
  QFile::resize(QString::fromStdString(Path("c.skt")), 8 + 4 + 36 + 4 + 20);  // ends in block 1
  EXPECT_EQ(LoadDrawingDocument(Path("c.pgx"), drawings, 2), 2);
  EXPECT_EQ(drawings[0]->Objects().size(), 1u);
  EXPECT_TRUE(drawings[1]->Objects().empty());
}

TEST_F(DrawingDocumentTest, BlankPageTakesTheFirstBlockAfterEmptying) {
  WriteDocument(Path("d.pgx"), 3);
  auto drawings = Drawings(1);
  WriteDocument(Path("e.pgx"), 2);
  ASSERT_TRUE(LoadDrawingOntoBlankPage(Path("e.pgx"), drawings[0]));
  // The second load empties the page first, so only the first block of d remains, not e's block
  // plus d's.
  ASSERT_TRUE(LoadDrawingOntoBlankPage(Path("d.pgx"), drawings[0]));
  EXPECT_EQ(drawings[0]->Objects().size(), 1u);
}

TEST_F(DrawingDocumentTest, SavedAnnotationsComeBackAndTheLockMarkGoes) {
  WriteDocument(Path("f.pgx"), 2);
  auto first = Drawings(2);
  LoadDrawingDocument(Path("f.pgx"), first, 2);
  ASSERT_TRUE(SaveDrawingDocument(Path("g.pgx"), first).ok);
  // Saving drops the lock mark, and reloading under user 8 makes 8 the owner.
  auto second = Drawings(2, 8);
  EXPECT_EQ(LoadDrawingDocument(Path("g.pgx"), second, 2), 2);
  EXPECT_EQ(second[1]->Objects().size(), 2u);
  EXPECT_EQ(second[1]->Objects().back()->owner, 8u);
}

TEST_F(DrawingDocumentTest, UnwritableFileIsReportedAndNothingIsLeft) {
  // The folder does not exist, so opening for writing fails; the result carries an OK-style
  // message with no caption, and no file is created.
  const documents::DocumentResult saved = SaveDrawingDocument(Path("missing/dir/a.pgx"), Drawings(1));
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.message.text, "Failed to open file to write");
  EXPECT_EQ(saved.message.caption, "");
  EXPECT_EQ(saved.message.style, static_cast<unsigned>(platform::MB_OK));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("missing/dir/a.skt"))));
}

}  // namespace
