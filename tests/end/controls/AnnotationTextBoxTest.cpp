// The growing annotation text box.
#include <QTest>
#include <gtest/gtest.h>

#include "controls/AnnotationTextBox.h"
#include "platform/SurfaceWindow.h"

namespace {

// The fixture shows an 800×600 window holding a 100×60 box at (200, 292) and gives the box focus,
// so the QTest key clicks of each test reach it as typed input.
class AnnotationTextBoxTest : public ::testing::Test {
 protected:
  platform::SurfaceWindow parent;
  AnnotationTextBox* box = new AnnotationTextBox(&parent);

  AnnotationTextBoxTest() {
    parent.resize(800, 600);
    box->SetEditFont(platform::Font::Point("宋体", 320));
    box->MoveWindow(QRect(200, 292, 100, 60));
    parent.show();
    box->show();
    box->setFocus();
  }
  // The advance of one CJK character in the box's font is the step by which the box widens, so the
  // width expectations below are written in it.
  int Wide() const { return QFontMetrics(box->font()).horizontalAdvance(QString::fromUtf8("我")); }
  int Advance(const char* text) const { return QFontMetrics(box->font()).horizontalAdvance(QString::fromUtf8(text)); }
};

TEST_F(AnnotationTextBoxTest, NewTextGrowsDownOnEnterAndRightWhenALineWouldNotFit) {
  const int h = box->LineHeight();
  QTest::keyClicks(box, "ab");
  EXPECT_EQ(box->WindowRect(), QRect(200, 292, 100, 60));  // "a" and "我" fit in 100
  QTest::keyClick(box, Qt::Key_Return);
  // Two lines give a height of (2 + 2) line heights, and the unchanged top shows that the box
  // grows downward.
  EXPECT_EQ(box->WindowRect().height(), (2 + 2) * h);
  EXPECT_EQ(box->WindowRect().top(), 292);
  QTest::keyClicks(box, "c");
  EXPECT_EQ(box->GetText(), "ab\r\nc");
  // Each character typed on a line that with "我" no longer fits widens by "我".
  int width = box->WindowRect().width();
  std::string line = "c";
  for (char ch : std::string("defghij")) {
    // Whether the box widens is decided before the key is sent: it widens when the current width
    // cannot hold the line typed so far plus one wide character.
    const bool grows = width < Advance(line.c_str()) + Wide();
    QTest::keyClick(box, ch);
    line += ch;
    if (grows) width += Wide();
    EXPECT_EQ(box->WindowRect().width(), width) << line;
  }
  EXPECT_GT(width, 100);
}

// A single-line box shrinks to its line's advance plus one wide character; after an empty last
// line is dropped, the height is (lines + 1) line heights rather than (lines + 2).
TEST_F(AnnotationTextBoxTest, BackspaceShrinksToTheLongestLineOrDropsAnEmptyLastLine) {
  const int h = box->LineHeight();
  QTest::keyClicks(box, "abcdefgh");
  const int grown = box->WindowRect().width();
  ASSERT_GT(grown, 100);
  QTest::keyClick(box, Qt::Key_Backspace);  // "abcdefgh" is the only line
  EXPECT_EQ(box->WindowRect().width(), Advance("abcdefgh") + Wide());
  QTest::keyClick(box, Qt::Key_Return);
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(box->WindowRect().height(), (3 + 2) * h);
  QTest::keyClick(box, Qt::Key_Backspace);  // caret on the empty third line
  EXPECT_EQ(box->WindowRect().height(), (2 + 1) * h);
}

TEST_F(AnnotationTextBoxTest, EditingAnExistingRecordNeverResizes) {
  // With keeps-size set, no typing, line break or deletion changes the rectangle; the flag is
  // cleared again at the end.
  box->SetKeepsSize(true);
  const QRect before = box->WindowRect();
  QTest::keyClicks(box, "a long line of text that does not fit");
  QTest::keyClick(box, Qt::Key_Return);
  QTest::keyClick(box, Qt::Key_Backspace);
  QTest::keyClick(box, Qt::Key_Backspace);
  EXPECT_EQ(box->WindowRect(), before);
  box->SetKeepsSize(false);
}

TEST_F(AnnotationTextBoxTest, TextRoundTripsWithCrLfAndPaintsInItsColour) {
  box->SetText("一\r\n二");
  EXPECT_EQ(box->toPlainText(), QString::fromUtf8("一\n二"));
  EXPECT_EQ(box->GetText(), "一\r\n二");
  // The low byte of the colour value is red: 0x000000FF gives the palette text colour (255, 0, 0).
  box->SetTextColor(0x000000FF);
  EXPECT_EQ(box->TextColor(), 0x000000FFu);
  EXPECT_EQ(box->palette().color(QPalette::Text), QColor(255, 0, 0));
  // A grab of the box must contain at least one pixel of exactly that red.
  const QImage shot = box->grab().toImage();
  bool red = false;
  for (int y = 0; y < shot.height() && !red; ++y)
    for (int x = 0; x < shot.width() && !red; ++x) red = shot.pixelColor(x, y) == QColor(255, 0, 0);
  EXPECT_TRUE(red);
}

}  // namespace
