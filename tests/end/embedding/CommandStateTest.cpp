// Which commands are enabled and checked, and what the tool and colour commands do.
#include <QWidget>
#include <gtest/gtest.h>

#include "drawing/DrawRecord.h"
#include "embedding/CommandState.h"
#include "embedding/DocumentFrame.h"
#include "viewer/PageView.h"

using namespace commands;
using namespace drawing;

namespace {

TEST(CommandState, ZoomInAndOutFollowTheZoomIndex) {
  struct Case {
    int index;
    bool zoomIn, zoomOut;
  };
  // In these cases zoom in is off at index 0 and above 8, while zoom out is off from 8 upward, so
  // both are off at 9 and 10.
  const Case cases[] = {{0, false, true}, {3, true, true}, {7, true, true}, {8, true, false},
                        {9, false, false}, {10, false, false}};
  for (const Case& c : cases) {
    FrameState state;
    state.zoomIndex = c.index;
    // Streaming the index into the message names the failing row.
    EXPECT_EQ(IsEnabled(kZoomIn, state), c.zoomIn) << c.index;
    EXPECT_EQ(IsEnabled(kZoomOut, state), c.zoomOut) << c.index;
  }
}

TEST(CommandState, PageCommandsFollowTheCurrentPage) {
  // The test expects a fresh FrameState to count as the first page, so with 3 pages previous is
  // off and next is on; page 2 is then the last, which turns last page off.
  FrameState state;
  state.pageCount = 3;
  EXPECT_FALSE(IsEnabled(kPrevPage, state));
  EXPECT_TRUE(IsEnabled(kNextPage, state));
  state.currentPage = 2;
  EXPECT_TRUE(IsEnabled(kFirstPage, state));
  EXPECT_FALSE(IsEnabled(kLastPage, state));
  // Logo mode turns save off whatever the page.
  state.logoMode = true;
  EXPECT_FALSE(IsEnabled(kSave, state));
}

class FrameCommands : public ::testing::Test {
 protected:
  // host_ is declared first so it exists when frame_ takes its address as parent, and it is
  // destroyed after frame_.
  QWidget host_;
  DocumentFrame frame_{&host_};
};

TEST_F(FrameCommands, SilverAsFillIsNoFillAndChecked) {
  frame_.SetColourBarMode(commands::ColourBarMode::kFill);
  frame_.OnCommand(kPaletteFirst + 3);  // silver
  // The chosen fill colour reaches both the frame and its active view.
  EXPECT_EQ(frame_.FillColour(), 0xFFFFFFFFu);
  EXPECT_EQ(frame_.ActiveView()->FillColour(), 0xFFFFFFFFu);
  EXPECT_TRUE(IsChecked(kPaletteFirst + 3, frame_.CommandState()));
  frame_.SetColourBarMode(commands::ColourBarMode::kPen);
  frame_.OnCommand(kPaletteFirst + 13);  // blue
  EXPECT_EQ(frame_.PenColour(), 0x00FF0000u);
  EXPECT_TRUE(IsChecked(kPaletteFirst + 13, frame_.CommandState()));
  // Check marks follow the bar's mode: once in pen mode, the entry chosen as fill is no longer
  // checked.
  EXPECT_FALSE(IsChecked(kPaletteFirst + 3, frame_.CommandState()));
}

TEST_F(FrameCommands, HighlighterTwiceThenDrawOffAndOnAgain) {
  const unsigned highlighter = kShapes[1].command;
  frame_.OnCommand(highlighter);
  EXPECT_EQ(frame_.ToolKind(), commands::ToolKind::kShape);
  EXPECT_EQ(frame_.ActiveView()->Tool(), kDrawHighlighter);
  frame_.OnCommand(highlighter);  // changes nothing
  EXPECT_EQ(frame_.ToolKind(), commands::ToolKind::kShape);
  EXPECT_TRUE(IsChecked(highlighter, frame_.CommandState()));
  // kDraw toggles drawing, and turning it back on restores the last shape tool rather than some
  // default.
  frame_.OnCommand(kDraw);  // drawing off
  EXPECT_EQ(frame_.ToolKind(), commands::ToolKind::kNone);
  EXPECT_EQ(frame_.ActiveView()->Tool(), -1);
  EXPECT_FALSE(IsChecked(highlighter, frame_.CommandState()));
  frame_.OnCommand(kDraw);  // and on: the highlighter again
  EXPECT_EQ(frame_.ActiveView()->Tool(), kDrawHighlighter);
  EXPECT_TRUE(IsChecked(kDraw, frame_.CommandState()));
}

TEST_F(FrameCommands, SelectAndTextToggle) {
  frame_.OnCommand(kSelect);
  EXPECT_EQ(frame_.ActiveView()->Tool(), kDrawSelect);
  EXPECT_TRUE(IsChecked(kSelect, frame_.CommandState()));
  frame_.OnCommand(kText);
  EXPECT_EQ(frame_.ActiveView()->Tool(), kDrawText);
  // Unlike the highlighter, a second kText turns the tool off.
  frame_.OnCommand(kText);
  EXPECT_EQ(frame_.ActiveView()->Tool(), -1);
  EXPECT_EQ(frame_.ToolKind(), commands::ToolKind::kNone);
}

TEST_F(FrameCommands, NewBlankReusesTheEmptyDocumentTab) {
  frame_.OnCommand(kNewBlank);
  // The second press reuses the empty tab, leaving one tab with view number 30.
  frame_.OnCommand(kNewBlank);
  ASSERT_EQ(frame_.TabCount(), 1);
  EXPECT_EQ(frame_.TabView(0)->ViewNumber(), 30);
  EXPECT_EQ(frame_.ViewTitle(frame_.ActiveView()), "Empty Doc");
}

}  // namespace
