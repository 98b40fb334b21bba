// The demo's sample lesson: four pictures and a PDF of the same four pages, the
// PDF read back by poppler.
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <memory>

#include "Lesson.h"

namespace {

TEST(Lesson, ThePicturesAndThePdfShowTheSameFourPages) {
  QTemporaryDir folder;
  QString error;
  const QStringList written = lesson::WriteLesson(folder.filePath(QStringLiteral("lesson")), &error);
  ASSERT_EQ(written.size(), lesson::kPages + 1) << error.toStdString();
  ASSERT_TRUE(written.back().endsWith(QStringLiteral("/lesson.pdf")));

  std::unique_ptr<poppler::document> pdf(poppler::document::load_from_file(written.back().toStdString()));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->pages(), lesson::kPages);
  poppler::page_renderer renderer;
  for (int page = 0; page < lesson::kPages; ++page) {
    const QImage picture(written[page]);
    ASSERT_EQ(picture.size(), lesson::kPageSize) << page;
    std::unique_ptr<poppler::page> pdfPage(pdf->create_page(page));
    ASSERT_TRUE(pdfPage);
    // A4 in points.
    EXPECT_NEAR(pdfPage->page_rect().width(), 595, 1) << page;
    EXPECT_NEAR(pdfPage->page_rect().height(), 842, 1) << page;
    // Rendered at the pictures' 75 dots per inch, the page is the picture, but
    // for the smoothing of edges: every sample point away from edges agrees.
    const poppler::image rendered = renderer.render_page(pdfPage.get(), 75, 75);
    ASSERT_TRUE(rendered.is_valid());
    const QImage drawn(reinterpret_cast<const uchar*>(rendered.const_data()), rendered.width(), rendered.height(),
                       rendered.bytes_per_row(), QImage::Format_ARGB32);
    int compared = 0, agreeing = 0;
    for (int y = 10; y < std::min(drawn.height(), picture.height()); y += 37)
      for (int x = 10; x < std::min(drawn.width(), picture.width()); x += 29) {
        const QColor a = picture.pixelColor(x, y), b = drawn.pixelColor(x, y);
        ++compared;
        agreeing += std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
                    std::abs(a.blue() - b.blue()) < 40;
      }
    EXPECT_GT(agreeing * 100, compared * 95) << "page " << page << ": " << agreeing << " of " << compared;
  }
}

TEST(Lesson, AFolderThatCannotBeMadeIsSaid) {
  QString error;
  EXPECT_TRUE(lesson::WriteLesson(QStringLiteral("/proc/no/such/folder"), &error).isEmpty());
  EXPECT_TRUE(error.startsWith(QStringLiteral("/proc/no/such/folder"))) << error.toStdString();
}

}  // namespace
