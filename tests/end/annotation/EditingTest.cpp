// Objects made with the mouse and what the others' messages do to them: the exact
// block of a drawn line, a received change or deletion of a selected object or of
// the one whose text is being typed; and the palette's colours and commands.
#include <gtest/gtest.h>

#include "PageHost.h"
#include "annotation/Palette.h"
#include "controls/AnnotationTextBox.h"

namespace {

using namespace drawing;
using namespace drawing_test;

TEST(EditingTest, LineDrawnWithTheMouseWritesTheExactBlock) {
  PageHost host;  // user 3
  host.control.SetTool(kDrawLine);
  host.Drag({{10, 20}, {60, 20}, {110, 20}});
  EXPECT_EQ(BlockOf(host.page), kLineBlock);
}

TEST(EditingTest, ChangeMessageLocksTheCopyAndSaveLoadClearsTheMark) {
  PageHost host;
  host.page.SetOwner(3, 1);
  host.control.SetTool(kDrawRectangle);
  host.Drag({{100, 100}, {200, 200}});
  DrawRecord changed = *host.page.Objects().back();
  ASSERT_EQ(host.page.Selection().size(), 1u);
  changed.fill = 0x00FF0000;
  changed.id |= kLockMark;  // bit 31 is ignored when matching
  host.Receive(BuildRecordMessage(kChangeObject, 1, 9, 0, changed));
  const DrawRecord& local = *host.page.Objects().back();
  EXPECT_TRUE(local.Locked());
  EXPECT_EQ(local.fill, 0x00FF0000u);
  EXPECT_TRUE(host.page.Selection().empty());
  EXPECT_EQ(host.page.FindObjectAt(150, 150), nullptr);

  const Bytes block = BlockOf(host.page);
  LoadInto(host.page, block);
  EXPECT_FALSE(host.page.Objects().back()->Locked());
  EXPECT_NE(host.page.FindObjectAt(150, 150), nullptr);
}

TEST(EditingTest, DeleteMessageRemovesASelectedObjectFromTheSelectionToo) {
  PageHost host;
  host.control.SetTool(kDrawRectangle);
  host.Drag({{100, 100}, {200, 200}});
  host.Drag({{300, 300}, {400, 400}});
  ASSERT_EQ(host.page.Selection().size(), 1u);
  const DrawRecord* second = host.page.Objects().back().get();
  ASSERT_EQ(host.page.Selection()[0], second);
  host.Receive(BuildDeleteMessage(1, 9, 0, {{3, 2}, {77, 77}}));
  EXPECT_EQ(host.page.Objects().size(), 1u);
  EXPECT_TRUE(host.page.Selection().empty());
  EXPECT_TRUE(host.Take().size() >= 1);  // only what the drawing sent
}

TEST(EditingTest, ReceivedDeleteOrChangeOfTheEditedRecordDropsTheLocalEdit) {
  for (uint16_t type : {kDeleteObjects, kChangeObject}) {
    PageHost host;
    host.control.SetTool(kDrawRectangle);
    host.Drag({{100, 100}, {300, 200}});
    DrawRecord* rect = host.page.Objects().back().get();
    rect->SetText("old");
    host.Click({200, 150});  // a click on the rectangle's text with a shape tool
    ASSERT_EQ(host.control.EditedRecord(), rect);
    host.control.EditBox()->SetText("mine");
    DrawRecord theirs = *rect;
    theirs.SetText("theirs");
    host.Receive(type == kDeleteObjects ? BuildDeleteMessage(1, 9, 0, {{3, 1}})
                                        : BuildRecordMessage(kChangeObject, 1, 9, 0, theirs));
    EXPECT_FALSE(host.control.EditBox()->isVisible());
    EXPECT_EQ(host.control.EditedRecord(), nullptr);
    host.Take();
    host.control.SetTool(kDrawSelect);  // nothing left to commit
    EXPECT_TRUE(host.Take().empty());
    if (type == kChangeObject) EXPECT_EQ(host.page.Objects().back()->Text(), "theirs");
    else EXPECT_TRUE(host.page.Objects().empty());
  }
}

TEST(PaletteTest, EmptyRuleAndCheckMarks) {
  EXPECT_EQ(FillColorFromPalette(3), 0xFFFFFFFFu);
  EXPECT_EQ(PenColorFromPalette(3), 0x00C0C0C0u);
  EXPECT_EQ(FillColorFromPalette(4), 0x00000084u);
  EXPECT_EQ(PenColorFromPalette(6), 0x00008284u);
  EXPECT_EQ(PenColorFromPalette(10), 0x00848200u);
  EXPECT_EQ(PenColorFromPalette(14), 0x00840084u);
  EXPECT_TRUE(FillEntryChecked(3, 0xFFFFFFFF));
  EXPECT_FALSE(PenEntryChecked(3, 0xFFFFFFFF));
  EXPECT_TRUE(PenEntryChecked(5, kDefaultPenColor));
  EXPECT_EQ(PenEntryOfCommand(32835), 3);
  EXPECT_EQ(FillEntryOfCommand(32866), 15);
  EXPECT_EQ(FillEntryOfCommand(32867), -1);
  EXPECT_STREQ(kPalette[3].fillText, "Empty");
  EXPECT_STREQ(kPalette[3].penText, "argent");
}

}  // namespace
