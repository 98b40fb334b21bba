// The page box, the tool bar and the icon button.
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "controls/IconButton.h"
#include "controls/PageNumberBox.h"
#include "controls/DocumentToolBar.h"

namespace {

// Each case types into a fresh box. Letters are dropped ("a7b" shows "7"), and the typed page is
// one-based, so "12" asks for 11 and "3/12" for 2. Both "0" and empty text ask for page 0.
TEST(PageNumberBox, EnterTurnsToTheTypedPageAndOnlyDigitsAndSlashesGetIn) {
  struct Case {
    const char* typed;
    const char* shown;
    int page;
  };
  const Case cases[] = {{"12", "12", 11}, {"0", "0", 0}, {"", "", 0}, {"3/12", "3/12", 2}, {"a7b", "7", 6}};
  for (const Case& c : cases) {
    PageNumberBox box;
    int asked = -1;
    box.SetGoToPage([&](int page) { asked = page; });
    QTest::keyClicks(&box, c.typed);
    EXPECT_EQ(box.text().toStdString(), c.shown) << c.typed;
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(asked, c.page) << c.typed;
  }
  PageNumberBox box;
  QTest::keyClicks(&box, "45");
  QTest::keyClick(&box, Qt::Key_Backspace);
  EXPECT_EQ(box.text().toStdString(), "4");
}

TEST(DocumentToolBar, FloatingHasNoCloseBoxAgainAfterDocking) {
  QMainWindow window;
  auto* bar = new DocumentToolBar("Draw Tools", &window);
  bar->addAction("x");
  window.addToolBar(bar);
  window.show();
  for (int round = 0; round < 2; ++round) {
    // Setting these flags and emitting topLevelChanged by hand stands in for a drag; the second
    // round checks that floating is handled again after docking.
    bar->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);  // floating, as a drag leaves it
    emit bar->topLevelChanged(true);
    EXPECT_TRUE(bar->FloatingHandled());
    EXPECT_FALSE(bar->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    window.addToolBar(bar);  // docked again
    emit bar->topLevelChanged(false);
    EXPECT_FALSE(bar->FloatingHandled());
  }
}

TEST(IconButton, PaintsItsEdgeSunkenWhilePressed) {
  IconButton button;
  button.resize(40, 24);
  const QImage raised = button.grab().toImage();
  button.setDown(true);
  const QImage sunken = button.grab().toImage();
  // Only the top-left pixel is compared, where the raised and sunken edges differ.
  EXPECT_NE(raised.pixelColor(0, 0), sunken.pixelColor(0, 0));
}

}  // namespace
