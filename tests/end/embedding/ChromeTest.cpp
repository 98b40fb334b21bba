// The window's chrome driven as a user drives it: clicks on tool-bar buttons,
// drop-down arrows and palettes, keys in the page box and the view, a double
// click on a tab; and the geometry of the bars and the view area.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstring>

#include "HostRecorder.h"
#include "TestSupport.h"
#include "controls/DocumentTabBar.h"
#include "controls/PageNumberBox.h"
#include "controls/DocumentToolBar.h"
#include "documents/PageContainer.h"
#include "embedding/CommandState.h"
#include "embedding/FolioModule.h"
#include "embedding/FrameChrome.h"
#include "embedding/DocumentFrame.h"
#include "folio.h"
#include "viewer/PageView.h"

using namespace commands;
using testing_support::DialogScript;

namespace {

// Writes a container at path with pages pages of 400x300 at 24 bits, each filled with the byte 40
// + 10 × its index so that pages differ. It returns false at the first step not reporting kOk.
bool MakeContainer(const std::string& path, int pages) {
  documents::PageContainer container;
  if (container.Begin(path) != documents::ContainerStatus::kOk) return false;
  imaging::Bitmap page;
  if (!page.Allocate(400, 300, 24)) return false;
  for (int p = 0; p < pages; ++p) {
    std::memset(page.bits.data(), 40 + 10 * p, page.bits.size());
    if (container.AppendPage(page) != documents::ContainerStatus::kOk) return false;
  }
  return container.Finish() == documents::ContainerStatus::kOk;
}

// The host is sized before the frame is parented to it and given the same 800x600. The ready
// message goes to the frame before the host is shown, and Settle then lets that startup run.
class Chrome : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.resize(800, 600);
    frame_ = new DocumentFrame(&host_);
    frame_->setGeometry(0, 0, 800, 600);
    // TearDown clears the current frame before the frame is deleted.
    folio::SetCurrentFrame(frame_);
    frame_->SendMessage(FOLIO_MSG_READY, FOLIO_READY_MAGIC, 0);
    host_.show();
    Settle();
  }
  void TearDown() override {
    folio::SetCurrentFrame(nullptr);
    delete frame_;
  }
  // Lets queued events and the idle update run.
  void Settle() {
    // Three passes let events posted by handlers of earlier events run as well. UpdateCommandUI
    // then refreshes enabled and checked states, so assertions see the current states.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    chrome()->UpdateCommandUI();
  }
  FrameChrome* chrome() const { return frame_->Chrome(); }
  QToolButton* Button(unsigned command) const { return chrome()->Button(command); }
  void Click(unsigned command) {
    QToolButton* button = Button(command);
    ASSERT_NE(button, nullptr) << command;
    // The click goes to the button's centre, away from any drop-down arrow at its right edge.
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    Settle();
  }
  void ClickArrow(unsigned command) {
    QToolButton* button = Button(command);
    // Three pixels from the right edge lands on the drop-down arrow rather than the button's body.
    // Unlike Click, there is no null check.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() - 3, button->height() / 2));
    Settle();
  }
  // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns a
  // value.
  std::string Lesson(int pages) {
    const std::string path = folder_.filePath(QString("lesson%1.pgx").arg(pages)).toStdString();
    EXPECT_TRUE(MakeContainer(path, pages));
    return path;
  }
  // A widget's rectangle in the frame's coordinates.
  QRect InFrame(QWidget* widget) const {
    // The rectangle is mapped to the frame, not the screen, so layout checks hold wherever the
    // host window sits.
    return QRect(widget->mapTo(frame_, QPoint(0, 0)), widget->size());
  }

  QTemporaryDir folder_;
  HostRecorder host_;
  DocumentFrame* frame_ = nullptr;
  // One scripted IDYES answer is held for every test in the fixture.
  DialogScript answers_{std::vector<platform::DialogAnswer>{{platform::IDYES, {}}}};
};

TEST_F(Chrome, BarsSpanTheWidthPageBarUnderMainTabBarToTheRightEndViewFillsTheRest) {
  const QRect main = InFrame(chrome()->MainBar());
  const QRect page = InFrame(chrome()->PageBar());
  EXPECT_EQ(main.topLeft(), QPoint(0, 0));
  EXPECT_EQ(main.width(), frame_->width());
  EXPECT_EQ(page.left(), 0);
  EXPECT_EQ(page.top(), main.bottom() + 1);
  EXPECT_EQ(page.width(), frame_->width());
  EXPECT_FALSE(frame_->TabBar()->isVisible());  // no tabs, no tab bar
  QRect view = InFrame(frame_->MainView());
  // The view starts on the row below the page bar and runs to the frame's bottom at full width.
  EXPECT_EQ(view, QRect(0, page.bottom() + 1, frame_->width(), frame_->height() - page.bottom() - 1));

  frame_->OpenDocument(FOLIO_OPEN_NEW_TAB, Lesson(3).c_str());
  Settle();
  ASSERT_TRUE(frame_->TabBar()->isVisible());
  const QRect tabs = InFrame(frame_->TabBar());
  // From after the last page button to the bar's right end (less the bar's own margin).
  EXPECT_GT(tabs.left(), InFrame(Button(kLastPage)).right());
  // The 8 allows for the page bar's own right margin.
  EXPECT_GE(tabs.right(), page.right() - 8);
  // The opened document's view takes exactly the area the empty main view had.
  EXPECT_EQ(InFrame(frame_->ActiveView()), view);

  // The page bar moves up when the main bar goes; the view takes the room.
  chrome()->MainBar()->hide();
  Settle();
  EXPECT_EQ(InFrame(chrome()->PageBar()).top(), 0);
  EXPECT_EQ(InFrame(frame_->ActiveView()).top(), InFrame(chrome()->PageBar()).bottom() + 1);

  // Wider window: bars and view follow.
  chrome()->MainBar()->show();
  // After the resize to 1000x700, the view's bottom row is 699.
  frame_->resize(1000, 700);
  Settle();
  EXPECT_EQ(InFrame(chrome()->MainBar()).width(), 1000);
  EXPECT_EQ(InFrame(chrome()->PageBar()).width(), 1000);
  EXPECT_EQ(InFrame(frame_->ActiveView()).bottom(), 699);
  EXPECT_EQ(InFrame(frame_->ActiveView()).width(), 1000);
}

TEST_F(Chrome, ZoomButtonsFollowTheZoomListAndDisabledButtonsDoNothing) {
  struct Case {
    int index;
    bool zoomIn, zoomOut;
  };
  // At index 0 only zoom out is enabled, at 8 only zoom in, and at 9 and 10 neither is.
  const Case cases[] = {{0, false, true}, {4, true, true}, {8, true, false}, {9, false, false}, {10, false, false}};
  for (const Case& c : cases) {
    // Chosen in the list as a user does: the list has the focus, arrow keys move it.
    QComboBox* list = chrome()->ZoomList();
    list->setFocus();
    // Each key press moves the list one entry, so the loop steps until the wanted index is
    // current.
    while (list->currentIndex() != c.index)
      QTest::keyClick(list, list->currentIndex() < c.index ? Qt::Key_Down : Qt::Key_Up);
    Settle();
    EXPECT_EQ(frame_->ZoomIndex(), c.index);
    EXPECT_EQ(frame_->ActiveView()->ZoomMode(), c.index);
    EXPECT_EQ(Button(kZoomIn)->isEnabled(), c.zoomIn) << c.index;
    EXPECT_EQ(Button(kZoomOut)->isEnabled(), c.zoomOut) << c.index;
    Click(kZoomIn);
    // Zoom in moves one entry up the list (index − 1). With the button disabled, the click leaves
    // the index where it was.
    EXPECT_EQ(frame_->ZoomIndex(), c.zoomIn ? c.index - 1 : c.index) << c.index;
    EXPECT_EQ(list->currentIndex(), frame_->ZoomIndex());
  }
  // Fit height selects entry 10 in the list and is checked exclusively against original size.
  Click(kFitHeight);
  EXPECT_EQ(chrome()->ZoomList()->currentIndex(), 10);
  EXPECT_TRUE(Button(kFitHeight)->isChecked());
  EXPECT_FALSE(Button(kOriginalSize)->isChecked());
}

TEST_F(Chrome, ArrowsFloatThePalettesUnderTheButtonInRowsOfFiveAndFour) {
  struct Case {
    unsigned button;
    commands::ColourBarMode mode;
    bool colours;
  };
  using commands::ColourBarMode;
  // The draw arrow opens the draw palette. The pen and fill arrows both open the colour palette,
  // setting which colour it applies to.
  for (const Case& c : {Case{kDraw, ColourBarMode::kPen, false}, Case{kPenColour, ColourBarMode::kPen, true},
                        Case{kFillColour, ColourBarMode::kFill, true}}) {
    ClickArrow(c.button);
    DocumentToolBar* palette = c.colours ? chrome()->ColourPalette() : chrome()->DrawPalette();
    DocumentToolBar* other = c.colours ? chrome()->DrawPalette() : chrome()->ColourPalette();
    ASSERT_TRUE(palette->isVisible()) << c.button;
    EXPECT_FALSE(other->isVisible());
    EXPECT_TRUE(palette->isWindow());
    EXPECT_FALSE(palette->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QToolButton* button = Button(c.button);
    // The palette's top-left corner sits at the button's bottom-left corner, in global
    // coordinates.
    EXPECT_EQ(palette->pos(), button->mapToGlobal(QPoint(0, button->height())));
    if (c.colours) {
      EXPECT_EQ(frame_->ColourBarMode(), c.mode);
    }
    EXPECT_EQ(frame_->ToolKind(), commands::ToolKind::kNone) << "the arrow issues no command";
  }
  // Rows of 5 (draw tools) and 4 (colours).
  auto rows = [&](const unsigned* commands, int count, int columns) {
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(Button(commands[i])->y(), Button(commands[i - i % columns])->y()) << commands[i];
      if (i % columns) {
        EXPECT_GT(Button(commands[i])->x(), Button(commands[i - 1])->x());
      }
      if (i >= columns) {
        EXPECT_GT(Button(commands[i])->y(), Button(commands[i - columns])->y());
      }
    }
  };
  rows(kDrawPaletteButtons, 10, 5);
  unsigned colours[16];
  // The 16 colour commands are consecutive from kPaletteFirst.
  for (unsigned i = 0; i < 16; ++i) colours[i] = kPaletteFirst + i;
  rows(colours, 16, 4);
  EXPECT_EQ(chrome()->DrawPalette()->windowTitle(), "Draw Tools");
  EXPECT_EQ(chrome()->ColourPalette()->windowTitle(), "Select Color");

  // A press in the window (mouse activation) puts the palettes away.
  QTest::mouseClick(frame_->ActiveView()->Canvas(), Qt::LeftButton, {}, QPoint(50, 50));
  Settle();
  EXPECT_FALSE(chrome()->ColourPalette()->isVisible());
}

TEST_F(Chrome, SilverFillIsNoFillCheckedAndShownOnTheFillButton) {
  ClickArrow(kFillColour);
  // Picking a colour closes the palette and shows that colour's image, numbered by palette index,
  // on the fill button.
  Click(kPaletteFirst + 13);  // blue
  EXPECT_EQ(frame_->FillColour(), 0x00FF0000u);
  EXPECT_FALSE(chrome()->ColourPalette()->isVisible());
  EXPECT_EQ(chrome()->ButtonImage(kFillColour), kFillImageFirst + 13);
  ClickArrow(kFillColour);
  Click(kPaletteFirst + 3);  // silver
  // Silver (index 3) sets fill 0xFFFFFFFF, the no-fill value, in the frame and in the active view.
  EXPECT_EQ(frame_->FillColour(), 0xFFFFFFFFu);
  EXPECT_EQ(frame_->ActiveView()->FillColour(), 0xFFFFFFFFu);
  EXPECT_EQ(chrome()->ButtonImage(kFillColour), kFillImageFirst + 3);
  // Palette actions check exclusively: checking silver unchecks blue.
  EXPECT_TRUE(chrome()->Action(kPaletteFirst + 3)->isChecked());
  EXPECT_FALSE(chrome()->Action(kPaletteFirst + 13)->isChecked());
  // The pen arrow: the palette sets the pen now, and its picture follows.
  ClickArrow(kPenColour);
  Click(kPaletteFirst + 8);  // green
  // A pick after the pen arrow changes only the pen. The fill stays as silver left it.
  EXPECT_EQ(frame_->PenColour(), 0x00008200u);
  EXPECT_EQ(frame_->FillColour(), 0xFFFFFFFFu);
  EXPECT_EQ(chrome()->ButtonImage(kPenColour), kPenImageFirst + 8);
}

TEST_F(Chrome, HighlighterTwiceThenDrawOffAndOnRestoresIt) {
  ClickArrow(kDraw);
  // kShapes[1] is the highlighter. Picking it closes the palette, puts its image on the draw
  // button and checks that button.
  Click(kShapes[1].command);
  EXPECT_FALSE(chrome()->DrawPalette()->isVisible());
  EXPECT_EQ(chrome()->ButtonImage(kDraw), kPaletteImageFirst + 1);
  EXPECT_TRUE(Button(kDraw)->isChecked());
  ClickArrow(kDraw);
  Click(kShapes[1].command);  // changes nothing
  EXPECT_EQ(frame_->ToolKind(), commands::ToolKind::kShape);
  EXPECT_EQ(frame_->ActiveView()->Tool(), kShapes[1].tool);
  // Clicking the checked draw button turns drawing off. Clicking it again brings back the last
  // shape chosen rather than a default.
  Click(kDraw);  // off
  EXPECT_EQ(frame_->ToolKind(), commands::ToolKind::kNone);
  EXPECT_FALSE(Button(kDraw)->isChecked());
  Click(kDraw);  // on again: the highlighter
  EXPECT_EQ(frame_->ActiveView()->Tool(), kShapes[1].tool);
  EXPECT_TRUE(Button(kDraw)->isChecked());
  // The eraser's picture sits after the pointer in the palette.
  ClickArrow(kDraw);
  Click(kShapes[7].command);
  // The eraser is kShapes[7] but its image is palette image 8, one place further on.
  EXPECT_EQ(chrome()->ButtonImage(kDraw), kPaletteImageFirst + 8);
}

TEST_F(Chrome, PageBoxAndPageButtons) {
  frame_->OpenDocument(FOLIO_OPEN_NEW_TAB, Lesson(20).c_str());
  Settle();
  PageNumberBox* box = chrome()->PageBox();
  // The box shows the current page counted from 1, then the page count.
  EXPECT_EQ(box->text(), "1/20");
  EXPECT_FALSE(Button(kPrevPage)->isEnabled());
  struct Case {
    const char* typed;
    int page;
  };
  // Pages are counted from 0, so "12" goes to page 11. From the sequence: "x0" after page 11 gives
  // 0, "7a" goes to 6, and "" after page 6 gives 0.
  for (const Case& c : {Case{"12", 11}, Case{"x0", 0}, Case{"7a", 6}, Case{"", 0}}) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, c.typed);
    QTest::keyClick(box, Qt::Key_Return);
    // Focus is dropped before the check, as a user leaving the box would.
    box->clearFocus();
    Settle();
    EXPECT_EQ(frame_->ActiveView()->CurrentPage(), c.page) << c.typed;
  }
  Click(kLastPage);
  EXPECT_EQ(frame_->ActiveView()->CurrentPage(), 19);
  EXPECT_EQ(box->text(), "20/20");
  EXPECT_FALSE(Button(kNextPage)->isEnabled());
  Click(kNextPage);
  // The disabled next-page button leaves the last page as it is.
  EXPECT_EQ(frame_->ActiveView()->CurrentPage(), 19);
  Click(kPrevPage);
  EXPECT_EQ(frame_->ActiveView()->CurrentPage(), 18);
}

TEST_F(Chrome, TabsNumbersReuseAndClosingTheLastHidesTheTabBar) {
  // Each opened document takes the next number from the document counter, so the two views get
  // first and first + 1.
  const uint16_t first = frame_->DocumentCounter();
  frame_->OpenDocument(FOLIO_OPEN_NEW_TAB, Lesson(2).c_str());
  frame_->OpenDocument(FOLIO_OPEN_NEW_TAB, Lesson(3).c_str());
  ASSERT_EQ(frame_->TabCount(), 2);
  EXPECT_EQ(frame_->TabView(0)->ViewNumber(), first);
  EXPECT_EQ(frame_->TabView(1)->ViewNumber(), first + 1);
  Click(kNewBlank);
  Click(kNewBlank);  // the empty document's tab again
  EXPECT_EQ(frame_->TabCount(), 3);

  // A double click on a tab closes it (message 1225), then the next, ...
  DocumentTabBar* tabs = frame_->TabBar();
  while (frame_->TabCount() > 0) {
    const int before = frame_->TabCount();
    // The current tab is double-clicked each time, and each double click must close exactly one
    // tab.
    QTest::mouseDClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tabs->currentIndex()).center());
    Settle();
    ASSERT_EQ(frame_->TabCount(), before - 1);
  }
  EXPECT_FALSE(tabs->isVisible());
  // Once no tabs remain, the main view is active and shown again.
  EXPECT_EQ(frame_->ActiveView(), frame_->MainView());
  EXPECT_TRUE(frame_->MainView()->isVisible());
}

TEST_F(Chrome, FullScreenTakesTheWholeScreenAndEscapeBringsItBack) {
  // The frame's own Escape does nothing outside full screen (the page's Escape is
  // the view's full-screen key).
  QTest::keyClick(frame_, Qt::Key_Escape);
  Settle();
  EXPECT_FALSE(frame_->IsFullScreen());
  EXPECT_EQ(frame_->parentWidget(), &host_);

  // Full screen lifts the frame out of the host into its own window and hides both bars.
  Click(kFullScreen);
  ASSERT_TRUE(frame_->IsFullScreen());
  EXPECT_TRUE(frame_->isWindow());
  EXPECT_FALSE(chrome()->MainBar()->isVisible());
  EXPECT_FALSE(chrome()->PageBar()->isVisible());
  // The key as the window system hands it to the page.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
  QApplication::sendEvent(frame_->MainView()->Canvas(), &escape);
  Settle();
  EXPECT_FALSE(frame_->IsFullScreen());
  EXPECT_EQ(frame_->parentWidget(), &host_);
  // Leaving full screen re-parents the frame to the host and restores its 800x600 geometry at the
  // origin.
  EXPECT_EQ(frame_->geometry(), QRect(0, 0, 800, 600));
  EXPECT_TRUE(chrome()->MainBar()->isVisible());
  EXPECT_TRUE(chrome()->PageBar()->isVisible());

  // In the viewer role there are no bars, in or out of full screen.
  frame_->SendMessage(FOLIO_MSG_ROLE, FOLIO_ROLE_VIEWER, 0);
  Settle();
  EXPECT_FALSE(chrome()->MainBar()->isVisible());
  frame_->SendMessage(FOLIO_MSG_ROLE, FOLIO_ROLE_FULL_SCREEN, 0);
  EXPECT_TRUE(frame_->IsFullScreen());
  frame_->ToggleFullScreen(false);
  Settle();
  EXPECT_FALSE(chrome()->MainBar()->isVisible());
  EXPECT_EQ(InFrame(frame_->ActiveView()).top(), 0);
  // The presenter role brings both bars back.
  frame_->SendMessage(FOLIO_MSG_ROLE, FOLIO_ROLE_PRESENTER, 0);
  Settle();
  EXPECT_TRUE(chrome()->MainBar()->isVisible());
  EXPECT_TRUE(chrome()->PageBar()->isVisible());
}

TEST_F(Chrome, ButtonsCarryTheirCommandsTooltips) {
  struct Case {
    unsigned command;
    const char* tip;
  };
  for (const Case& c : {Case{kSelect, "Select"}, Case{kZoomOut, "Zoom out"}, Case{kPrevPage, "Pre Page"},
                        Case{kShareBar, "Share App UI"}, Case{kShapes[1].command, "荧光笔"}}) {
    // Tooltips are compared as exact strings, spelling included.
    EXPECT_EQ(Button(c.command)->toolTip().toStdString(), c.tip);
  }
  // The tab bar's tooltip states the double click that closes a tab.
  EXPECT_EQ(frame_->TabBar()->toolTip(), "Double Click to Close it");
}

}  // namespace
