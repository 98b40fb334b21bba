// The page model on its own: the messages each change made here sends, what each
// received message does, picking and the selection, and a drawing file written and
// read back through it.
#include <gtest/gtest.h>

#include <QBuffer>
#include <functional>
#include <string>

#include "DrawingTestSupport.h"
#include "drawing/DrawingFile.h"
#include "drawing/PageDrawing.h"

namespace {

using namespace drawing;
using namespace drawing_test;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// This user's id, expected as the owner of every record sent and at byte 4 of each message.
constexpr int kUser = 3;
// The view, expected at byte 2 of every message sent.
constexpr int kView = 30;
// The page index, expected at byte 8 of every message sent.
constexpr int kPage = 2;

// A page of user 3 in view 30, page 2, that records what it sends and which
// records it is told are leaving.
struct TestPage {
  PageDrawing page;
  SentLog log;
  // Records the page reports through its leaving callback, in order; tests check which ones or how
  // many.
  std::vector<const DrawRecord*> leaving;

  // Owner, page index, sender and leaving callback are all set before any change, so even the
  // first message carries them.
  TestPage() {
    page.SetOwner(kUser, kView);
    page.SetPageIndex(kPage);
    page.SetSender(log.Sender());
    page.SetRecordLeaving([this](const DrawRecord* r) { leaving.push_back(r); });
  }

  // Adds an own record and then empties the log, so a test sees only the messages of the change
  // under test; the owner and id passed as 0 are replaced by the page.
  DrawRecord* Add(DrawKind kind, int x1, int y1, int x2, int y2) {
    DrawRecord* made = page.AddOwnRecord(Shape(kind, x1, y1, x2, y2, 0, 0));
    log.Take();
    return made;
  }
  // A record of another participant, as received.
  DrawRecord* Receive(const DrawRecord& record) {
    // Applies an add message sent by user 9; ApplyMessage hands the new record back as const, and
    // tests need to change it.
    const Bytes message = BuildRecordMessage(kAddObject, kView, 9, kPage, record);
    return const_cast<DrawRecord*>(page.ApplyMessage(message.data(), message.size()).added);
  }
  AppliedMessage Apply(const Bytes& message) { return page.ApplyMessage(message.data(), message.size()); }
  // Ids as stored, so a lock mark set by a change shows in them, whereas SelectedIds strips it
  // with BareId.
  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> ids;
    for (const auto& r : page.Objects()) ids.push_back(r->id);
    return ids;
  }
  std::vector<uint32_t> SelectedIds() const {
    std::vector<uint32_t> ids;
    for (const DrawRecord* r : page.Selection()) ids.push_back(r->BareId());
    return ids;
  }
};

// Inherits TestPage, so tests use page, log, Add and Receive directly.
class PageDrawingTest : public ::testing::Test, public TestPage {};

// ---- what a change made here sends ------------------------------------------------

struct Sent {
  uint16_t type;
  Pairs pairs;        // for 51 and 52
  uint32_t id = 0;    // of the record of a 50 or 53
  uint32_t fill = 0;  // of that record
};

// Each case builds a new page with own rectangles 1 at (0,0,10,10) and 2 at (5,5,20,20), both
// selected, 1 first, with the log emptied.
TEST_F(PageDrawingTest, EveryChangeMadeHereSendsItsMessage) {
  struct Case {
    const char* name;
    std::function<void(TestPage&)> change;
    std::vector<Sent> sent;
  };
  // Before each change: rectangles 1 and 2 of this user, 2 selected after 1.
  const Case cases[] = {
      {"add", [](TestPage& t) { t.page.AddOwnRecord(Shape(kDrawEllipse, 0, 0, 9, 9, 77, 77)); },
       {{kAddObject, {}, 3, kNoFill}}},
      {"announce a move", [](TestPage& t) { t.page.AnnounceChange(*t.page.Objects().front()); },
       {{kChangeObject, {}, 1, kNoFill}}},
      {"new text", [](TestPage& t) { t.page.ReplaceText(t.page.Objects().back().get(), "hi"); },
       {{kChangeObject, {}, 2, kNoFill}}},
      {"show the pointer", [](TestPage& t) { t.page.ShowPointer(40, 50); }, {{kAddObject, {}, 0, 1}}},
      {"hide the pointer", [](TestPage& t) { t.page.HidePointer(); }, {{kDeleteObjects, {{3, 0}}}}},
      {"announce the selection", [](TestPage& t) { t.page.AnnounceSelection(); },
       {{kSelectObjects, {{1, 0}, {3, 2}, {3, 1}}}}},
      {"clear the selection", [](TestPage& t) { t.page.ClearSelection(); },
       {{kSelectObjects, {{0, 0}, {3, 2}, {3, 1}}}}},
      {"delete the selection", [](TestPage& t) { t.page.DeleteSelected(); },
       {{kDeleteObjects, {{3, 2}, {3, 1}}}}},
      {"recolour the selection", [](TestPage& t) { t.page.RecolourSelectionFill(0x0000FF00); },
       {{kChangeObject, {}, 1, 0x0000FF00}, {kChangeObject, {}, 2, 0x0000FF00}}},
      {"select in a rectangle", [](TestPage& t) {
         // Unselects rectangle 1, leaving only 2 selected; the rectangle then meets both, and the
         // expected pairs list 1 before 2.
         t.page.Unselect(t.page.Selection()[0]);
         t.page.SelectInRect({0, 0, 15, 15});
       },
       {{kSelectObjects, {{1, 0}, {3, 1}, {3, 2}}}}},
  };
  for (const Case& c : cases) {
    TestPage t;
    // The "add" case passes owner and id 77 but expects owner kUser and id 3, so the page assigns
    // both.
    t.page.AddToSelection(t.Add(kDrawRectangle, 0, 0, 10, 10));
    t.page.AddToSelection(t.Add(kDrawRectangle, 5, 5, 20, 20));
    c.change(t);
    const auto sent = t.log.Take();
    ASSERT_EQ(sent.size(), c.sent.size()) << c.name;
    for (size_t i = 0; i < sent.size(); ++i) {
      const SentMessage& m = sent[i];
      // Every message is sent to all participants as an action.
      EXPECT_EQ(m.target, protocol::kTargetAll) << c.name;
      EXPECT_EQ(m.kind, protocol::kKindAction) << c.name;
      EXPECT_EQ(m.Type(), c.sent[i].type) << c.name;
      EXPECT_EQ(coding::DecodeU16(m.bytes.data() + 2), kView) << c.name;
      EXPECT_EQ(coding::DecodeU16(m.bytes.data() + 4), kUser) << c.name;
      // The payload length at byte 6 counts every byte after the header.
      EXPECT_EQ(m.PayloadLength(), m.bytes.size() - kActionHeaderSize) << c.name;
      EXPECT_EQ(coding::DecodeU16(m.bytes.data() + 8), kPage) << c.name;
      // Select and delete messages carry (owner, id) pairs; add and change messages carry one
      // record.
      if (m.Type() == kSelectObjects || m.Type() == kDeleteObjects) {
        EXPECT_EQ(m.Pairs(), c.sent[i].pairs) << c.name;
      } else {
        EXPECT_EQ(m.Record().owner, static_cast<uint32_t>(kUser)) << c.name;
        EXPECT_EQ(m.Record().id, c.sent[i].id) << c.name;
        EXPECT_EQ(m.Record().fill, c.sent[i].fill) << c.name;
      }
    }
  }
}

TEST_F(PageDrawingTest, ChangesWithNothingToChangeSendNothing) {
  // Has this user's owner and id 1 but was never added, so the page has nothing to replace.
  DrawRecord stranger = Shape(kDrawRectangle, 0, 0, 5, 5, kUser, 1);
  EXPECT_FALSE(page.ReplaceText(&stranger, "x"));
  page.ClearSelection();
  EXPECT_FALSE(page.DeleteSelected());
  EXPECT_FALSE(page.RecolourSelectionPen(0));
  // With an empty page no record meets the rectangle, and no select message goes out.
  page.SelectInRect({0, 0, 100, 100});
  EXPECT_TRUE(log.Empty());
}

TEST_F(PageDrawingTest, ThePointerMarkKeepsIdZeroAndIsNeverRecoloured) {
  EXPECT_EQ(Add(kDrawLine, 0, 0, 10, 10)->id, 1u);  // the mark took 0
  page.ShowPointer(200, 200);
  EXPECT_EQ(page.FindObjectAt(210, 210), &page.OwnPointer());
  EXPECT_EQ(page.FindObjectAt(232, 232), nullptr);  // corners x2, y2 are outside
  page.AddToSelection(page.FindObjectAt(210, 210));
  log.Take();
  // Reported as done, yet no change message goes out and the mark's pen keeps kLocalPointerHandle.
  EXPECT_TRUE(page.RecolourSelectionPen(0x00123456));
  EXPECT_TRUE(log.Empty());
  EXPECT_EQ(page.OwnPointer().pen, kLocalPointerHandle);
  // Deleting a selection with the mark in it hides the mark; the others delete it.
  EXPECT_TRUE(page.DeleteSelected());
  EXPECT_FALSE(page.IsPointerShown());
  // The delete names the mark as (kUser, 0).
  EXPECT_EQ(log.Take()[0].Pairs(), (Pairs{{kUser, 0}}));
}

TEST_F(PageDrawingTest, ReplacingATextKeepsItsPlaceAndTakesItOutOfTheSelection) {
  Add(kDrawLine, 0, 0, 10, 10);
  DrawRecord* box = Add(kDrawRectangle, 20, 20, 80, 60);
  Add(kDrawEllipse, 0, 0, 10, 10);
  page.AddToSelection(box);
  // The box leaves, the selection is emptied, and a new record with the same id and coordinates
  // stands second, where the box stood.
  ASSERT_TRUE(page.ReplaceText(box, "new"));
  EXPECT_EQ(leaving, std::vector<const DrawRecord*>{box});
  EXPECT_TRUE(page.Selection().empty());
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{1, 2, 3}));
  const DrawRecord& replaced = **std::next(page.Objects().begin());
  EXPECT_EQ(replaced.Text(), "new");
  EXPECT_EQ(replaced.x2, 80);
}

// ---- what a received message does ---------------------------------------------------

TEST_F(PageDrawingTest, ReceivedMessages) {
  struct Case {
    const char* name;
    std::function<Bytes()> message;
    AppliedMessage::Change change;
    std::vector<uint32_t> ids;       // the objects afterwards, oldest first
    std::vector<uint32_t> selected;  // bare ids
    size_t leaving;                  // records told to leave
  };
  // Object 7 of user 9, received before each case.
  DrawRecord theirs = Shape(kDrawRectangle, 0, 0, 30, 30, 9, 7);
  DrawRecord changed = theirs;
  changed.id = 7 | kLockMark;  // the mark is ignored when matching
  // A new fill, so the replaced record can be told from the old one.
  changed.fill = 0x00FF0000;
  // Before each message: object 7 of user 9, then object 1 of this user, selected.
  const Case cases[] = {
      {"add", [&] { return BuildRecordMessage(kAddObject, kView, 9, kPage, Shape(kDrawLine, 0, 0, 4, 4, 9, 8)); },
       AppliedMessage::Change::kAdded, {7, 1, 8}, {1}, 0},
      {"add with a tail past the message",
       [&] {
         // Writes 1 into the record's second 16-bit field, the one labelled tail in kLineBlock, so
         // the tail claims more bytes than the message holds and the add is refused.
         Bytes m = BuildRecordMessage(kAddObject, kView, 9, kPage, Shape(kDrawLine, 0, 0, 4, 4, 9, 8));
         coding::EncodeU16(m.data() + 10 + 2, 1);
         return m;
       },
       AppliedMessage::Change::kNone, {7, 1}, {1}, 0},
      {"delete one of theirs, one of ours and one unknown",
       [] { return BuildDeleteMessage(kView, 9, kPage, {{9, 7}, {kUser, 1}, {5, 5}}); },
       AppliedMessage::Change::kDeleted, {}, {}, 2},
      {"delete of an owner's id under another owner",
       [] { return BuildDeleteMessage(kView, 9, kPage, {{kUser, 7}}); }, AppliedMessage::Change::kDeleted, {7, 1},
       {1}, 0},
      {"change", [&] { return BuildRecordMessage(kChangeObject, kView, 9, kPage, changed); },
       AppliedMessage::Change::kChanged, {7 | kLockMark, 1}, {1}, 1},
      {"change of a selected object",
       [&] { return BuildRecordMessage(kChangeObject, kView, 9, kPage, Shape(kDrawLine, 1, 1, 2, 2, kUser, 1)); },
       AppliedMessage::Change::kChanged, {7, 1 | kLockMark}, {}, 1},
      {"change of an unknown object",
       [&] { return BuildRecordMessage(kChangeObject, kView, 9, kPage, Shape(kDrawLine, 1, 1, 2, 2, 9, 99)); },
       AppliedMessage::Change::kChanged, {7, 1}, {1}, 0},
      {"a selection", [] { return BuildSelectMessage(kView, 9, kPage, 1, {{9, 7}}); },
       AppliedMessage::Change::kNone, {7, 1}, {1}, 0},
      {"an unknown code",
       [] {
         // Sets the type to 60, which no case handles; the message changes nothing.
         Bytes m = BuildDeleteMessage(kView, 9, kPage, {{9, 7}});
         coding::EncodeU16(m.data(), 60);
         return m;
       },
       AppliedMessage::Change::kNone, {7, 1}, {1}, 0},
      {"a length that disagrees",
       [] {
         // One extra byte makes the payload length in the header disagree with the size, so the
         // message is ignored.
         Bytes m = BuildDeleteMessage(kView, 9, kPage, {{9, 7}});
         m.push_back(0);
         return m;
       },
       AppliedMessage::Change::kNone, {7, 1}, {1}, 0},
  };
  // Each case gets a new page: user 9's object 7 received, then own ellipse 1 added and selected.
  for (const Case& c : cases) {
    TestPage t;
    t.Receive(theirs);
    t.page.AddToSelection(t.Add(kDrawEllipse, 50, 50, 90, 90));
    // Delete case: (9,7) and (kUser,1) go and both leave, while (5,5) matches nothing; a change
    // replaces the record with one whose id bears the lock mark; a change to an unknown id still
    // reports kChanged but alters nothing.
    const AppliedMessage applied = t.Apply(c.message());
    EXPECT_EQ(applied.change, c.change) << c.name;
    if (applied.change == AppliedMessage::Change::kAdded) {
      EXPECT_EQ(applied.added, t.page.Objects().back().get()) << c.name;
    }
    EXPECT_EQ(t.Ids(), c.ids) << c.name;
    EXPECT_EQ(t.SelectedIds(), c.selected) << c.name;
    EXPECT_EQ(t.leaving.size(), c.leaving) << c.name;
    EXPECT_TRUE(t.log.Empty()) << c.name;  // nothing received is sent back
  }
}

// Two received records share owner 9 and id 4; the delete removes the later one and keeps the
// first, whose x2 is 5.
TEST_F(PageDrawingTest, ADeleteTakesTheNewestOfTwinObjects) {
  DrawRecord twin = Shape(kDrawLine, 0, 0, 5, 5, 9, 4);
  Receive(twin);
  twin.x2 = 50;
  const DrawRecord* newest = Receive(twin);
  Apply(BuildDeleteMessage(kView, 9, kPage, {{9, 4}}));
  ASSERT_EQ(page.Objects().size(), 1u);
  EXPECT_NE(page.Objects().front().get(), newest);
  EXPECT_EQ(page.Objects().front()->x2, 5);
}

// ---- picking and the selection ------------------------------------------------------

TEST_F(PageDrawingTest, SelectingInARectangle) {
  struct Case {
    const char* name;
    PageRect rect;
    std::vector<uint32_t> selected;  // newest first, as they are taken
  };
  // Own rectangle 1; then stroke 2 along the top and down the right side of its box; then ellipse
  // 3 overlapping both.
  Add(kDrawRectangle, 10, 10, 50, 50);  // 1
  DrawRecord stroke = Shape(kDrawPencil, 100, 100, 200, 200, 0, 0);
  stroke.SetStrokePoints({{100, 100}, {200, 100}, {200, 200}});  // along the top, then down
  page.AddOwnRecord(stroke);            // 2
  Add(kDrawEllipse, 40, 40, 120, 120);  // 3
  DrawRecord locked = Shape(kDrawRectangle, 300, 300, 350, 350, 9, 5);
  Receive(locked);
  // A change applied to a received record locks it, as the ReceivedMessages cases show with the
  // lock mark.
  Apply(BuildRecordMessage(kChangeObject, kView, 9, kPage, locked));  // locked now
  Receive(Shape(kDrawPointer, 400, 400, 432, 432, 9, 0));
  // A rectangle must overlap, not just touch: x of 50 is the rectangle's edge. The stroke is met
  // by its segments, not its box, and a locked record and another user's pointer are never taken.
  const Case cases[] = {
      {"all", {0, 0, 1000, 1000}, {3, 2, 1}},
      {"a corner of the rectangle", {0, 0, 12, 12}, {1}},
      {"touching is not meeting", {50, 0, 60, 30}, {}},
      {"inside the stroke's box, away from its segments", {120, 150, 180, 190}, {}},
      {"across a segment of the stroke", {190, 150, 210, 160}, {2}},
      {"the overlap of two figures", {42, 42, 48, 48}, {3, 1}},
      {"only a locked object and a pointer", {290, 290, 500, 500}, {}},
  };
  // Unselects one by one until empty and then empties the log, so each case starts with no
  // selection and no messages.
  for (const Case& c : cases) {
    while (!page.Selection().empty()) page.Unselect(page.Selection().front());
    log.Take();
    page.SelectInRect(c.rect);
    std::vector<uint32_t> selected;
    for (const DrawRecord* r : page.Selection()) selected.push_back(r->id);
    EXPECT_EQ(selected, c.selected) << c.name;
    const auto sent = log.Take();
    // One select message when anything was chosen, none otherwise.
    EXPECT_EQ(sent.size(), c.selected.empty() ? 0u : 1u) << c.name;
  }
}

TEST_F(PageDrawingTest, PickingAPoint) {
  struct Case {
    const char* name;
    int x, y;
    uint32_t id;  // 0: nothing (the pointer mark is checked on its own)
  };
  Add(kDrawRectangle, 10, 10, 100, 100);  // 1
  // Added after the rectangle, so where the two cross the line is picked first: (30,51) gives 2.
  Add(kDrawLine, 0, 50, 200, 50);         // 2, across the rectangle
  Add(kDrawText, 150, 150, 250, 200);     // 3
  DrawRecord locked = Shape(kDrawRectangle, 300, 10, 400, 100, 9, 5);
  Receive(locked);
  Apply(BuildRecordMessage(kChangeObject, kView, 9, kPage, locked));
  Receive(Shape(kDrawPointer, 300, 150, 332, 182, 9, 0));
  // The line is picked 1 unit away at y 51 or 49 but not 10 away at y 60; the locked record and
  // user 9's pointer mark are never picked.
  const Case cases[] = {
      {"inside the rectangle", 30, 30, 1},   {"on the line, over the rectangle", 30, 51, 2},
      {"on the line outside", 150, 49, 2},   {"beside the line", 150, 60, 0},
      {"the text", 200, 170, 3},             {"a locked object", 350, 50, 0},
      {"another's pointer mark", 310, 160, 0}, {"nothing", 500, 500, 0},
  };
  for (const Case& c : cases) {
    const DrawRecord* found = page.FindObjectAt(c.x, c.y);
    EXPECT_EQ(found ? found->id : 0u, c.id) << c.name;
  }
  // The own mark, when shown, is picked before anything under it.
  page.ShowPointer(20, 20);
  EXPECT_EQ(page.FindObjectAt(30, 30), &page.OwnPointer());
  PageRect area;
  EXPECT_EQ(page.TextRectAt(30, 30, &area), nullptr);  // the mark carries no text
  page.HidePointer();
  ASSERT_NE(page.TextRectAt(200, 170, &area), nullptr);
  // TextRectAt gives the text record's own corners.
  EXPECT_EQ(area, (PageRect{150, 150, 250, 200}));
  EXPECT_EQ(page.TextRectAt(150, 49, &area), nullptr);  // a line carries no text
}

// ---- the drawing file ------------------------------------------------------------

TEST(DrawingFileTest, HeaderIsReadOnlyWhenWholeAndOurs) {
  struct Case {
    const char* name;
    QByteArray bytes;
    bool ok;
    int32_t pages;
  };
  // The header is the four bytes "SKT " and then a 32-bit little-endian page count; when the
  // header is refused, pages stays at 0.
  const Case cases[] = {
      {"three pages", QByteArray("SKT \x03\0\0\0", 8), true, 3},
      {"no pages", QByteArray("SKT \0\0\0\0", 8), true, 0},
      {"a negative count, left to the reader", QByteArray("SKT \xFF\xFF\xFF\xFF", 8), true, -1},
      {"another format", QByteArray("PGXC\x02\0\0\0", 8), false, 0},
      {"cut short", QByteArray("SKT \x03\0\0", 7), false, 0},
      {"empty", QByteArray(), false, 0},
  };
  for (const Case& c : cases) {
    QByteArray data = c.bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    int32_t pages = 0;
    EXPECT_EQ(ReadDrawingFileHeader(buffer, &pages), c.ok) << c.name;
    EXPECT_EQ(pages, c.pages) << c.name;
  }
}

TEST(DrawingFileTest, ADrawingFileWrittenAndReadBackIsTheSameByteForByte) {
  // Two pages of user 4: figures with text and a stroke on page 0, the pointer
  // mark shown on page 1, as the window writes them.
  std::vector<std::unique_ptr<PageDrawing>> pages;
  for (int i = 0; i < 2; ++i) {
    pages.push_back(std::make_unique<PageDrawing>());
    pages.back()->SetOwner(4, 1);
    pages.back()->SetPageIndex(i);
  }
  DrawRecord note = Shape(kDrawNote, 300, 300, 100, 100, 0, 0);
  note.SetText("两行\r\ntext");
  pages[0]->AddOwnRecord(note);
  DrawRecord stroke = Shape(kDrawHighlighter, 10, 10, 60, 30, 0, 0);
  stroke.SetStrokePoints({{10, 10}, {60, 30}, {35, 20}});
  pages[0]->AddOwnRecord(stroke);
  pages[1]->ShowPointer(120, 80);
  QBuffer file;
  file.open(QIODevice::WriteOnly);
  ASSERT_TRUE(WriteDrawingFileHeader(file, 2));
  for (const auto& page : pages) ASSERT_TRUE(page->SaveBlock(file));
  const QByteArray written = file.data();
  // 8 header bytes; page 0: a 4-byte length, two 36-byte records and tails of 13 and 12 bytes;
  // page 1: a 4-byte length and the mark's 36 bytes.
  ASSERT_EQ(written.size(), 8 + (4 + 36 + 13 + 36 + 12) + (4 + 36));

  QByteArray data = written;
  QBuffer in(&data);
  in.open(QIODevice::ReadOnly);
  int32_t count = 0;
  ASSERT_TRUE(ReadDrawingFileHeader(in, &count));
  ASSERT_EQ(count, 2);
  QBuffer again;
  again.open(QIODevice::WriteOnly);
  WriteDrawingFileHeader(again, 2);
  // Each block is loaded into a new page and saved again; the input must be used up exactly and
  // the rewritten bytes must equal the first write.
  for (int i = 0; i < count; ++i) {
    PageDrawing read;
    read.SetOwner(4, 1);
    EXPECT_TRUE(read.LoadBlock(in));
    read.SaveBlock(again);
  }
  EXPECT_TRUE(in.atEnd());
  EXPECT_EQ(again.data(), written);
}

}  // namespace
