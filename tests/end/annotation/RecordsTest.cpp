// Records, blocks and messages: the byte layouts, reading blocks back, ids and the
// lock mark, and applying received messages.
#include <gtest/gtest.h>

#include <QBuffer>

#include "LayerHost.h"
#include "TestSupport.h"
#include "annotation/DrawGeometry.h"
#include "annotation/Palette.h"
#include "controls/AnnotationTextBox.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the layer's block into an in-memory buffer and returns its bytes. A failed save is
// reported through EXPECT_TRUE, but whatever was written is still returned, so the comparison that
// follows also runs.
Bytes BlockOf(CCoolDraw& layer) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(layer.SaveBlock(buffer));
  const QByteArray& data = buffer.data();
  return Bytes(data.begin(), data.end());
}

// Wraps the bytes in a read-only buffer and checks what LoadBlock returns. Pass false for blocks
// meant to be truncated or to overrun, where LoadBlock reports an incomplete read.
void LoadInto(CCoolDraw& layer, const Bytes& bytes, bool expectComplete = true) {
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  EXPECT_EQ(layer.LoadBlock(buffer), expectComplete);
}

// Builds a record with a fixed pen and the default fill. The corners are stored exactly as given,
// so a caller can pass reversed corners on purpose.
DrawRecord Shape(DrawKind kind, int x1, int y1, int x2, int y2, uint32_t owner, uint32_t id) {
  DrawRecord r;
  r.kind = kind;
  r.x1 = x1, r.y1 = y1, r.x2 = x2, r.y2 = y2;
  r.pen = 0x000000FF;
  r.owner = owner;
  r.id = id;
  return r;
}

const Bytes kLineBlock = {0x24, 0x00, 0x00, 0x00,                          // N = 36
                          0x02, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,  // kind, tail, x1
                          0x14, 0x00, 0x00, 0x00, 0x6E, 0x00, 0x00, 0x00,  // y1, x2
                          0x14, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00,  // y2, pen
                          0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00,  // fill, owner
                          0x01, 0x00, 0x00, 0x00};                         // id

// A layer with no objects writes only the 4-byte count, and that count is zero.
TEST(RecordsTest, EmptyPageWritesAZeroCount) {
  CCoolDraw layer;
  EXPECT_EQ(BlockOf(layer), (Bytes{0, 0, 0, 0}));
}

// With the default zoom of 1 and no scroll, the page mapping is one to one, so the client pixels
// of the drag land unchanged in the saved record.
TEST(RecordsTest, LineDrawnWithTheMouseWritesTheExactBlock) {
  LayerHost host;  // user 3
  host.layer.SetTool(kDrawLine);
  host.Drag({{10, 20}, {60, 20}, {110, 20}});
  EXPECT_EQ(BlockOf(host.layer), kLineBlock);
}

// Loading replaces each record's owner and id with local ones. Here the owner becomes 7 and the id
// comes from the counter, which is 5 and then moves to 6. Each loaded object is also announced in
// one add message.
TEST(RecordsTest, ReadingABlockMakesLocalObjectsWithFreshIdsAndAnnouncesThem) {
  LayerHost host;
  host.layer.SetOwner(7, 1);
  host.layer.SetIdCounter(5);
  LoadInto(host.layer, kLineBlock);
  ASSERT_EQ(host.layer.Objects().size(), 1u);
  const DrawRecord& r = *host.layer.Objects().front();
  EXPECT_EQ(r.kind, kDrawLine);
  EXPECT_EQ(r.owner, 7u);
  EXPECT_EQ(r.id, 5u);
  EXPECT_EQ(r.x2, 110);
  EXPECT_EQ(host.layer.IdCounter(), 6);
  auto sent = host.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Type(), kAddObject);
  EXPECT_EQ(platform::DecodeU16(sent[0].bytes.data() + 4), 7);  // sender's user id
  EXPECT_EQ(sent[0].Record().owner, 7u);
}

// The count 0x24 covers exactly one 36-byte record, so the rebuilt block is 4 + 36 = 40 bytes.
TEST(RecordsTest, ReversedCornersSurviveBlockAndMessage) {
  CCoolDraw layer;
  layer.SetOwner(2, 1);
  Bytes block = {0x24, 0, 0, 0};
  Shape(kDrawEllipse, 50, 60, 10, 20, 2, 9).AppendTo(&block);
  LoadInto(layer, block);
  const DrawRecord& r = *layer.Objects().front();
  EXPECT_EQ(r.x1, 50);
  EXPECT_EQ(r.y2, 20);
  // The record keeps its corners as stored, while TestRect orders them. That is why the point (30,
  // 40) still hits.
  EXPECT_EQ(TestRect(r), (PageRect{10, 20, 50, 60}));
  EXPECT_TRUE(HitTest(r, 30, 40));
  EXPECT_EQ(BlockOf(layer).size(), 40u);
}

TEST(RecordsTest, OwnPointerIsRestoredOnlyForTheSameUser) {
  CCoolDraw writer;
  writer.SetOwner(4, 1);
  // Passing no DC turns on the own pointer, and saving writes it as a record in the block.
  writer.TogglePointer(nullptr);
  ASSERT_TRUE(writer.IsPointerShown());
  const Bytes block = BlockOf(writer);
  ASSERT_EQ(block.size(), 40u);

  CCoolDraw same;
  same.SetOwner(4, 1);
  // For the same user, the pointer comes back as the own pointer and not as an object in the list.
  LoadInto(same, block);
  EXPECT_TRUE(same.IsPointerShown());
  EXPECT_EQ(same.OwnPointer().x1, 100);
  EXPECT_TRUE(same.Objects().empty());

  CCoolDraw other;
  other.SetOwner(5, 1);
  // For a different user, the pointer comes back as an ordinary pointer object, and its owner is
  // rewritten to the loading user (5).
  LoadInto(other, block);
  EXPECT_FALSE(other.IsPointerShown());
  ASSERT_EQ(other.Objects().size(), 1u);
  EXPECT_EQ(other.Objects().front()->kind, kDrawPointer);
  EXPECT_EQ(other.Objects().front()->owner, 5u);
}

TEST(RecordsTest, ChangeMessageLocksTheCopyAndSaveLoadClearsTheMark) {
  LayerHost host;
  host.layer.SetOwner(3, 1);
  host.layer.SetTool(kDrawRectangle);
  host.Drag({{100, 100}, {200, 200}});
  DrawRecord changed = *host.layer.Objects().back();
  ASSERT_EQ(host.layer.Selection().size(), 1u);
  changed.fill = 0x00FF0000;
  changed.id |= kLockMark;  // bit 31 is ignored when matching
  // The copy is matched with bit 31 of the id ignored. It takes the new fill, becomes locked,
  // leaves the selection and can no longer be hit.
  host.Receive(BuildRecordMessage(kChangeObject, 1, 9, 0, changed));
  const DrawRecord& local = *host.layer.Objects().back();
  EXPECT_TRUE(local.Locked());
  EXPECT_EQ(local.fill, 0x00FF0000u);
  EXPECT_TRUE(host.layer.Selection().empty());
  EXPECT_EQ(host.layer.FindObjectAt(150, 150), nullptr);

  const Bytes block = BlockOf(host.layer);
  // The save and load round trip drops the lock mark, which makes the object hittable again.
  LoadInto(host.layer, block);
  EXPECT_FALSE(host.layer.Objects().back()->Locked());
  EXPECT_NE(host.layer.FindObjectAt(150, 150), nullptr);
}

TEST(RecordsTest, DeleteMessageRemovesASelectedObjectFromTheSelectionToo) {
  LayerHost host;
  host.layer.SetTool(kDrawRectangle);
  host.Drag({{100, 100}, {200, 200}});
  host.Drag({{300, 300}, {400, 400}});
  ASSERT_EQ(host.layer.Selection().size(), 1u);
  const DrawRecord* second = host.layer.Objects().back().get();
  ASSERT_EQ(host.layer.Selection()[0], second);
  // The first pair names the second rectangle (owner 3, id 2). The pair (77, 77) matches nothing,
  // so only one object goes.
  host.Receive(BuildDeleteMessage(1, 9, 0, {{3, 2}, {77, 77}}));
  EXPECT_EQ(host.layer.Objects().size(), 1u);
  EXPECT_TRUE(host.layer.Selection().empty());
  EXPECT_TRUE(host.Take().size() >= 1);  // only what the drawing sent
}

TEST(RecordsTest, ReceivedDeleteOrChangeOfTheEditedRecordDropsTheLocalEdit) {
  // Each received message type is run on a fresh host so that the two cases cannot affect each
  // other.
  for (uint16_t type : {kDeleteObjects, kChangeObject}) {
    LayerHost host;
    host.layer.SetTool(kDrawRectangle);
    host.Drag({{100, 100}, {300, 200}});
    DrawRecord* rect = host.layer.Objects().back().get();
    rect->SetText("old");
    host.Click({200, 150});  // a click on the rectangle's text with a shape tool
    ASSERT_EQ(host.layer.EditBox()->EditedRecord(), rect);
    host.layer.EditBox()->SetText("mine");
    DrawRecord theirs = *rect;
    theirs.SetText("theirs");
    // Delete names the rectangle as (3, 1). Change carries the same record with other text. Either
    // message must close the edit box without committing "mine".
    host.Receive(type == kDeleteObjects ? BuildDeleteMessage(1, 9, 0, {{3, 1}})
                                        : BuildRecordMessage(kChangeObject, 1, 9, 0, theirs));
    EXPECT_FALSE(host.layer.EditBox()->isVisible());
    EXPECT_EQ(host.layer.EditBox()->EditedRecord(), nullptr);
    host.Take();
    // Switching tools would normally commit an open edit, so an empty Take shows the edit really
    // was dropped.
    host.layer.SetTool(kDrawSelect);  // nothing left to commit
    EXPECT_TRUE(host.Take().empty());
    if (type == kChangeObject) EXPECT_EQ(host.layer.Objects().back()->Text(), "theirs");
    else EXPECT_TRUE(host.layer.Objects().empty());
  }
}

TEST(RecordsTest, IdCounterWrapsToZero) {
  CCoolDraw layer;
  layer.SetOwner(1, 1);
  // The counter starts at the largest 32-bit signed value. The first loaded record takes that
  // value, the second wraps to 0, and the counter ends at 1.
  layer.SetIdCounter(2147483647);
  Bytes block = {72, 0, 0, 0};
  Shape(kDrawRectangle, 0, 0, 10, 10, 1, 1).AppendTo(&block);
  Shape(kDrawRectangle, 0, 0, 10, 10, 1, 2).AppendTo(&block);
  LoadInto(layer, block);
  EXPECT_EQ(layer.Objects().front()->id, 2147483647u);
  EXPECT_EQ(layer.Objects().back()->id, 0u);
  EXPECT_EQ(layer.IdCounter(), 1);
}

TEST(RecordsTest, TruncatedOrOverrunningBlocksStopSafely) {
  Bytes two = {0, 0, 0, 0};
  DrawRecord text = Shape(kDrawText, 0, 0, 100, 40, 1, 1);
  text.SetText("hi");
  text.AppendTo(&two);
  Shape(kDrawLine, 0, 0, 50, 50, 1, 2).AppendTo(&two);
  // The count is set to the real length of both records after the 4-byte count.
  platform::EncodeU32(two.data(), static_cast<uint32_t>(two.size() - 4));
  struct Case {
    const char* name;
    Bytes bytes;
    size_t objects;
  };
  Bytes cut = two;
  cut.resize(two.size() - 10);  // the file ends inside the second record
  Bytes shortCount = two;
  platform::EncodeU32(shortCount.data(), 39 + 10);  // the second record runs past N
  Bytes tailPast = two;
  // Offset 4 + 2 is the first record's tail-length field. A tail of 60 runs past the count, so no
  // record is kept.
  platform::EncodeU16(tailPast.data() + 4 + 2, 60);  // the first tail runs past N
  const Case cases[] = {
      {"whole", two, 2}, {"cut", cut, 1}, {"count short", shortCount, 1}, {"tail past", tailPast, 0},
      {"no count", {1, 0}, 0},
  };
  for (const Case& c : cases) {
    CCoolDraw layer;
    // Only the whole block is expected to load completely. Every other case stops early with as
    // many objects as were read in full.
    LoadInto(layer, c.bytes, c.objects == 2);
    EXPECT_EQ(layer.Objects().size(), c.objects) << c.name;
  }
  // After an overrun the next block is still found where the count says.
  Bytes file = shortCount;
  // Trimming the file to 4 + 39 + 10 bytes ends it exactly where the short count says. The block
  // appended next must then be read by the second LoadBlock.
  file.resize(4 + 39 + 10);
  const Bytes next = kLineBlock;
  file.insert(file.end(), next.begin(), next.end());
  QByteArray data(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  CCoolDraw first, second;
  EXPECT_FALSE(first.LoadBlock(buffer));
  EXPECT_TRUE(second.LoadBlock(buffer));
  ASSERT_EQ(second.Objects().size(), 1u);
  EXPECT_EQ(second.Objects().front()->kind, kDrawLine);
}

TEST(RecordsTest, ReceivedMessagesAreCheckedAgainstWhatArrived) {
  LayerHost host;
  DrawRecord text = Shape(kDrawText, 10, 10, 200, 60, 9, 4);
  text.SetText("hello");
  Bytes good = BuildRecordMessage(kAddObject, 1, 9, 0, text);
  // The expected size adds the 8-byte header, the 2-byte page index, the fixed 36-byte record part
  // and the tail.
  ASSERT_EQ(good.size(), 8u + 2 + 36 + 6);

  Bytes tailPast = good;  // tail length says more than arrived; header agrees
  // Offset 10 + 2 is the record's tail length. Raising it to 7 claims more tail than arrived,
  // while the header length still matches.
  platform::EncodeU16(tailPast.data() + 10 + 2, 7);
  Bytes lengthOff = good;  // header length disagrees with the size
  // The header length claims 2 more bytes than the message holds.
  platform::EncodeU16(lengthOff.data() + 6, static_cast<uint16_t>(good.size() - 8 + 2));
  // The header length covers only the 2-byte page index, so no record follows.
  Bytes headless = {50, 0, 1, 0, 9, 0, 2, 0, 0, 0};
  for (const Bytes& bad : {tailPast, lengthOff, headless}) host.Receive(bad);
  EXPECT_TRUE(host.layer.Objects().empty());

  host.Receive(good);
  ASSERT_EQ(host.layer.Objects().size(), 1u);
  EXPECT_EQ(host.layer.Objects().back()->owner, 9u);  // keeps owner and id
  EXPECT_EQ(host.layer.Objects().back()->id, 4u);
  EXPECT_EQ(host.layer.Objects().back()->Text(), "hello");

  // A delete whose length leaves a partial pair reads only whole pairs.
  Bytes partial = BuildDeleteMessage(1, 9, 0, {{9, 4}});
  // Dropping one byte leaves a 7-byte remnant of the pair. The length is then fixed so that the
  // header agrees, and the remnant is not read as a pair.
  partial.resize(partial.size() - 1);
  platform::EncodeU16(partial.data() + 6, static_cast<uint16_t>(partial.size() - 8));
  host.Receive(partial);
  EXPECT_EQ(host.layer.Objects().size(), 1u);
  host.Receive(BuildDeleteMessage(1, 9, 0, {{9, 4}}));
  EXPECT_TRUE(host.layer.Objects().empty());
  EXPECT_TRUE(host.Take().empty());  // nothing received is sent back
}

TEST(RecordsTest, ReceivedPointerTakesTheLocalIconAndSelectionIsNotActedOn) {
  LayerHost host;
  // The pen and fill are odd values. A received pointer must take the local icon and not these
  // values.
  DrawRecord pointer = Shape(kDrawPointer, 300, 300, 332, 332, 9, 0);
  pointer.pen = 0xDEADBEEF;
  pointer.fill = 1;
  host.Receive(BuildRecordMessage(kAddObject, 1, 9, 0, pointer));
  ASSERT_EQ(host.layer.Objects().size(), 1u);
  EXPECT_NE(host.layer.Objects().back()->pen, 0xDEADBEEFu);
  // A received select message changes nothing locally; in particular, it sets no lock.
  host.Receive(BuildSelectMessage(1, 9, 0, 1, {{9, 0}}));
  EXPECT_FALSE(host.layer.Objects().back()->Locked());
}

TEST(RecordsTest, MessageLayouts) {
  const Bytes select = BuildSelectMessage(30, 7, 2, 1, {{7, 3}, {7, 1}});
  // The payload length is the total minus the 8-byte header. Here that is 34 − 8 = 26, and below
  // it is 18 − 8 = 10.
  EXPECT_EQ(select, (Bytes{51, 0, 30, 0, 7, 0, 26, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                           7, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0}));
  const Bytes del = BuildDeleteMessage(1, 3, 0, {{3, 5}});
  EXPECT_EQ(del, (Bytes{52, 0, 1, 0, 3, 0, 10, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0}));
  DrawRecord huge = Shape(kDrawText, 0, 0, 1, 1, 1, 1);
  huge.tail.assign(45000, 'x');
  // With a 45000-byte tail the record does not fit a packet, so the builder returns no bytes.
  EXPECT_TRUE(BuildRecordMessage(kAddObject, 1, 1, 0, huge).empty());  // does not fit a packet
}

TEST(RecordsTest, ARecordTooLongToSendIsChangedHereAndReported) {
  // A peer's record may be as long as a packet allows, more than our send queue
  // takes: changing it here cannot be announced, and the layer says so.
  LayerHost host;
  testing_support::TraceCapture trace;
  DrawRecord big = Shape(kDrawText, 10, 10, 200, 60, 9, 4);
  big.tail.assign(40500, 'x');
  // The message is built by hand with the header encoder. Its size lies above the send limit and
  // at or below the receive limit.
  Bytes received(kActionHeaderSize + 2 + big.Size());
  ASSERT_GT(received.size(), kMaxSentActionRecord);
  ASSERT_LE(received.size(), kMaxActionRecord);
  protocol::EncodeActionHeader(received.data(),
                               {kAddObject, 1, 9, static_cast<uint16_t>(received.size() - 8)});
  big.Encode(received.data() + kActionHeaderSize + 2);
  host.Receive(received);
  ASSERT_EQ(host.layer.Objects().size(), 1u);

  // Selecting everything and draining Take leaves only what the pen change itself would send.
  host.layer.SelectInRect({0, 0, 300, 300});
  host.Take();
  host.layer.SetPenColor(0x00FF00);
  EXPECT_EQ(host.layer.Objects().back()->pen, 0x00FF00u);
  EXPECT_TRUE(host.Take().empty());
  // The traced length is the record size: 36 fixed bytes plus the 40500-byte tail, or 40536.
  EXPECT_TRUE(trace.Contains("draw record too long to send:%d\n", "draw record too long to send:40536\n"));
}

TEST(RecordsTest, Utf8CutNeverSplitsACharacter) {
  EXPECT_EQ(CutUtf8("abc", 2000), "abc");
  // The character after "ab" takes 3 bytes in UTF-8, so limits of 3 and 4 stop before it, and 5
  // keeps it.
  EXPECT_EQ(CutUtf8("ab我", 3), "ab");
  EXPECT_EQ(CutUtf8("ab我", 4), "ab");
  EXPECT_EQ(CutUtf8("ab我", 5), "ab我");
  EXPECT_EQ(CutUtf8("ab我c", 5), "ab我");
}

TEST(PaletteTest, EmptyRuleAndCheckMarks) {
  // Entry 3 fills with the all-ones value. It is checked for that value as a fill but not as a
  // pen. Command 32867 maps to no fill entry.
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
