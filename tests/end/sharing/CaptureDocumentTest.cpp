// A captured window as the document of a view: the file it is written to, what
// the document becomes, and a file that cannot be written.
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "documents/ViewDocument.h"
#include "imaging/JpegFile.h"

namespace {

imaging::Bitmap Picture(uint32_t width, uint32_t height, uint8_t blue, uint8_t green, uint8_t red) {
  imaging::Bitmap picture;
  EXPECT_TRUE(picture.Allocate(width, height, 24));
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      picture.Row(y)[3 * x] = blue;
      picture.Row(y)[3 * x + 1] = green;
      picture.Row(y)[3 * x + 2] = red;
    }
  picture.ClearRowPadding();
  return picture;
}


class CaptureDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    previous_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", folder_.path().toUtf8());
  }
  void TearDown() override { qputenv("TMPDIR", previous_); }

  QTemporaryDir folder_;
  QByteArray previous_;
};

TEST_F(CaptureDocument, BecomesOneUnsavedPageWrittenAsShareAppJpg) {
  documents::ViewDocument document;
  const std::string own = document.DefaultOutputPath();
  ASSERT_TRUE(document.ShowCapture(Picture(300, 200, 0x20, 0x20, 0xE0)).ok);
  // In the process's own temporary folder, whatever document was open before.
  const QString privateFolder = QString::fromStdString(document.TempDirectory());
  EXPECT_TRUE(privateFolder.startsWith(folder_.path() + "/folio-")) << privateFolder.toStdString();
  EXPECT_EQ(document.OutputPath(), (privateFolder + "ShareApp.jpg").toStdString());
  EXPECT_EQ(document.DocumentName(), "shareapp.jpg");
  EXPECT_TRUE(document.Unsaved());
  EXPECT_EQ(document.PageCount(), 1);
  EXPECT_EQ(document.PagesAvailable(), 1);
  EXPECT_EQ(document.CurrentPage(), 0);
  EXPECT_EQ(document.Width(), 300u);
  EXPECT_EQ(document.Height(), 200u);
  EXPECT_FALSE(document.PageBitmap().empty());
  const QImage file(privateFolder + "ShareApp.jpg");
  ASSERT_EQ(file.size(), QSize(300, 200));
  EXPECT_GT(qRed(file.pixel(150, 100)), 200);

  // The next capture replaces picture and file.
  ASSERT_TRUE(document.ShowCapture(Picture(120, 110, 0xE0, 0x20, 0x20)).ok);
  EXPECT_EQ(QImage(privateFolder + "ShareApp.jpg").size(), QSize(120, 110));
  EXPECT_EQ(document.Width(), 120u);
  EXPECT_EQ(QDir(privateFolder).entryList(QDir::Files), QStringList{"ShareApp.jpg"});
  EXPECT_TRUE(QDir(folder_.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(CaptureDocument, AFileThatCannotBeWrittenStillShowsThePicture) {
  // No private folder can be made in a temporary folder that does not exist.
  qputenv("TMPDIR", "/proc/no-such-folder");
  documents::ViewDocument document;
  const documents::DocumentResult result = document.ShowCapture(Picture(64, 48, 1, 2, 3));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message.text, "Failed Create File!");
  EXPECT_EQ(document.Width(), 64u);
  EXPECT_FALSE(document.PageBitmap().empty());
  EXPECT_FALSE(document.Unsaved());
}

TEST_F(CaptureDocument, AnEmptyPictureChangesNothing) {
  documents::ViewDocument document;
  document.NewBlankPage();
  EXPECT_FALSE(document.ShowCapture(imaging::Bitmap()).ok);
  EXPECT_TRUE(document.IsBlankPage());
}

}  // namespace
