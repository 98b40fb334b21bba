// Records, blocks and messages: the byte layouts, reading blocks back, ids and the
// lock mark, and applying received messages. No application object: the page model
// works without one.
#include <gtest/gtest.h>

#include <QBuffer>

#include "DrawingTestSupport.h"
#include "TestSupport.h"
#include "drawing/DrawGeometry.h"
#include "drawing/PageDrawing.h"

namespace {

using namespace drawing;
using namespace drawing_test;

// An empty page still writes the four-byte count field that opens every block, and with no records
// the count is zero.
TEST(RecordsTest, EmptyPageWritesAZeroCount) {
  PageDrawing page;
  EXPECT_EQ(BlockOf(page), (Bytes{0, 0, 0, 0}));
}

// The id counter starts at 5. The loaded record keeps its shape, but its owner becomes the local
// user (7) and its id is taken from the counter, which then advances to 6. Each loaded object is
// announced once through the sender as a kAddObject message.
TEST(RecordsTest, ReadingABlockMakesLocalObjectsWithFreshIdsAndAnnouncesThem) {
  PageDrawing page;
  SentLog log;
  page.SetSender(log.Sender());
  page.SetOwner(7, 1);
  page.SetIdCounter(5);
  LoadInto(page, kLineBlock);
  ASSERT_EQ(page.Objects().size(), 1u);
  const DrawRecord& r = *page.Objects().front();
  EXPECT_EQ(r.kind, kDrawLine);
  EXPECT_EQ(r.owner, 7u);
  EXPECT_EQ(r.id, 5u);
  EXPECT_EQ(r.x2, 110);
  EXPECT_EQ(page.IdCounter(), 6);
  auto sent = log.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Type(), kAddObject);
  EXPECT_EQ(coding::DecodeU16(sent[0].bytes.data() + 4), 7);  // sender's user id
  EXPECT_EQ(sent[0].Record().owner, 7u);
}

// The ellipse's corners are given as (50,60) then (10,20). The record keeps them in that order,
// but TestRect orders them into {10,20,50,60}, so the point (30,40) hits. Writing the block back
// gives 40 bytes: 4 for the count and 36 for the record.
TEST(RecordsTest, ReversedCornersSurviveBlockAndMessage) {
  PageDrawing page;
  page.SetOwner(2, 1);
  // 0x24 is 36, the byte length of the one record that follows, written low byte first.
  Bytes block = {0x24, 0, 0, 0};
  Shape(kDrawEllipse, 50, 60, 10, 20, 2, 9).AppendTo(&block);
  LoadInto(page, block);
  const DrawRecord& r = *page.Objects().front();
  EXPECT_EQ(r.x1, 50);
  EXPECT_EQ(r.y2, 20);
  EXPECT_EQ(TestRect(r), (PageRect{10, 20, 50, 60}));
  EXPECT_TRUE(HitTest(r, 30, 40));
  EXPECT_EQ(BlockOf(page).size(), 40u);
}

// The writer's shown pointer is written into the block as one 36-byte record after the count.
// Reading it back depends on the user id set by SetOwner.
TEST(RecordsTest, OwnPointerIsRestoredOnlyForTheSameUser) {
  PageDrawing writer;
  writer.SetOwner(4, 1);
  writer.ShowPointer(kPointerMarkStart, kPointerMarkStart);
  ASSERT_TRUE(writer.IsPointerShown());
  const Bytes block = BlockOf(writer);
  ASSERT_EQ(block.size(), 40u);

  // For the same user, the record becomes the page's own shown pointer again and is not added to
  // Objects.
  PageDrawing same;
  same.SetOwner(4, 1);
  LoadInto(same, block);
  EXPECT_TRUE(same.IsPointerShown());
  EXPECT_EQ(same.OwnPointer().x1, 100);
  EXPECT_TRUE(same.Objects().empty());

  // For a different user, the same record is loaded as an ordinary kDrawPointer object owned by
  // that user, and no pointer is shown.
  PageDrawing other;
  other.SetOwner(5, 1);
  LoadInto(other, block);
  EXPECT_FALSE(other.IsPointerShown());
  ASSERT_EQ(other.Objects().size(), 1u);
  EXPECT_EQ(other.Objects().front()->kind, kDrawPointer);
  EXPECT_EQ(other.Objects().front()->owner, 5u);
}

// The counter starts at 2147483647, the largest 32-bit signed value. The first record takes that
// id, the second wraps to 0, and the counter is left at 1.
TEST(RecordsTest, IdCounterWrapsToZero) {
  PageDrawing page;
  page.SetOwner(1, 1);
  page.SetIdCounter(2147483647);
  // 72 is the byte count of two 36-byte records with no tail.
  Bytes block = {72, 0, 0, 0};
  Shape(kDrawRectangle, 0, 0, 10, 10, 1, 1).AppendTo(&block);
  Shape(kDrawRectangle, 0, 0, 10, 10, 1, 2).AppendTo(&block);
  LoadInto(page, block);
  EXPECT_EQ(page.Objects().front()->id, 2147483647u);
  EXPECT_EQ(page.Objects().back()->id, 0u);
  EXPECT_EQ(page.IdCounter(), 1);
}

// The count field is first written as zero, then set to the real byte length of both records once
// they are appended.
TEST(RecordsTest, TruncatedOrOverrunningBlocksStopSafely) {
  Bytes two = {0, 0, 0, 0};
  DrawRecord text = Shape(kDrawText, 0, 0, 100, 40, 1, 1);
  text.SetText("hi");
  text.AppendTo(&two);
  Shape(kDrawLine, 0, 0, 50, 50, 1, 2).AppendTo(&two);
  coding::EncodeU32(two.data(), static_cast<uint32_t>(two.size() - 4));
  struct Case {
    const char* name;
    Bytes bytes;
    size_t objects;
  };
  Bytes cut = two;
  // Cutting ten bytes off keeps the first record whole, so one object loads.
  cut.resize(two.size() - 10);  // the file ends inside the second record
  Bytes shortCount = two;
  // 39 + 10 covers the first record (39 bytes here) and only ten bytes of the second. Only the
  // first record loads.
  coding::EncodeU32(shortCount.data(), 39 + 10);  // the second record runs past N
  Bytes tailPast = two;
  // Bytes 2..3 of the first record hold its tail length. Setting it to 60 makes the first record's
  // tail run past the block's end, so nothing loads.
  coding::EncodeU16(tailPast.data() + 4 + 2, 60);  // the first tail runs past N
  const Case cases[] = {
      {"whole", two, 2}, {"cut", cut, 1}, {"count short", shortCount, 1}, {"tail past", tailPast, 0},
      {"no count", {1, 0}, 0},
  };
  for (const Case& c : cases) {
    PageDrawing page;
    // Only the "whole" case passes true as the third argument.
    LoadInto(page, c.bytes, c.objects == 2);
    EXPECT_EQ(page.Objects().size(), c.objects) << c.name;
  }
  // After an overrun the next block is still found where the count says.
  Bytes file = shortCount;
  // The file holds the short count and exactly the 49 bytes it claims, followed by a whole line
  // block. The first LoadBlock fails but must leave the buffer positioned after those 4 + 49
  // bytes.
  file.resize(4 + 39 + 10);
  const Bytes next = kLineBlock;
  file.insert(file.end(), next.begin(), next.end());
  // The bytes are copied into a QByteArray so that both loads read one after another from the same
  // QBuffer.
  QByteArray data(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  PageDrawing first, second;
  EXPECT_FALSE(first.LoadBlock(buffer));
  EXPECT_TRUE(second.LoadBlock(buffer));
  ASSERT_EQ(second.Objects().size(), 1u);
  EXPECT_EQ(second.Objects().front()->kind, kDrawLine);
}

// good is 8 header bytes, 2 more bytes, the 36-byte record and 6 tail bytes for "hello". Each bad
// variant changes one length so it disagrees with what arrived.
TEST(RecordsTest, ReceivedMessagesAreCheckedAgainstWhatArrived) {
  PageDrawing page;
  SentLog log;
  page.SetSender(log.Sender());
  page.SetOwner(3, 1);
  DrawRecord text = Shape(kDrawText, 10, 10, 200, 60, 9, 4);
  text.SetText("hello");
  Bytes good = BuildRecordMessage(kAddObject, 1, 9, 0, text);
  ASSERT_EQ(good.size(), 8u + 2 + 36 + 6);

  Bytes tailPast = good;  // tail length says more than arrived; header agrees
  // The record's tail length sits at byte 12 (10 + 2). Writing 7 there claims more than the 6 tail
  // bytes that arrived.
  coding::EncodeU16(tailPast.data() + 10 + 2, 7);
  Bytes lengthOff = good;  // header length disagrees with the size
  // The header's length field at byte 6 claims 2 bytes more than follow the 8-byte header.
  coding::EncodeU16(lengthOff.data() + 6, static_cast<uint16_t>(good.size() - 8 + 2));
  // Ten bytes whose header length is 2, too short to hold any record.
  Bytes headless = {50, 0, 1, 0, 9, 0, 2, 0, 0, 0};
  for (const Bytes& bad : {tailPast, lengthOff, headless})
    EXPECT_EQ(page.ApplyMessage(bad.data(), bad.size()).change, AppliedMessage::Change::kNone);
  EXPECT_TRUE(page.Objects().empty());

  // A received add keeps the sender's owner and id instead of taking local ones as a loaded block
  // does.
  page.ApplyMessage(good.data(), good.size());
  ASSERT_EQ(page.Objects().size(), 1u);
  EXPECT_EQ(page.Objects().back()->owner, 9u);  // keeps owner and id
  EXPECT_EQ(page.Objects().back()->id, 4u);
  EXPECT_EQ(page.Objects().back()->Text(), "hello");

  // A delete whose length leaves a partial pair reads only whole pairs.
  Bytes partial = BuildDeleteMessage(1, 9, 0, {{9, 4}});
  // One byte is dropped and the header length is rewritten to match, so that only the broken last
  // pair differs from a valid delete. The object therefore stays.
  partial.resize(partial.size() - 1);
  coding::EncodeU16(partial.data() + 6, static_cast<uint16_t>(partial.size() - 8));
  page.ApplyMessage(partial.data(), partial.size());
  EXPECT_EQ(page.Objects().size(), 1u);
  const Bytes whole = BuildDeleteMessage(1, 9, 0, {{9, 4}});
  page.ApplyMessage(whole.data(), whole.size());
  EXPECT_TRUE(page.Objects().empty());
  // The log is checked only at the end, after every apply, so no received add or delete has been
  // sent back.
  EXPECT_TRUE(log.Empty());  // nothing received is sent back
}

// The pen value 0xDEADBEEF sent with the pointer is discarded in favour of kLocalPointerHandle.
TEST(RecordsTest, ReceivedPointerTakesTheLocalIconAndSelectionIsNotActedOn) {
  PageDrawing page;
  DrawRecord pointer = Shape(kDrawPointer, 300, 300, 332, 332, 9, 0);
  pointer.pen = 0xDEADBEEF;
  pointer.fill = 1;
  const Bytes add = BuildRecordMessage(kAddObject, 1, 9, 0, pointer);
  page.ApplyMessage(add.data(), add.size());
  ASSERT_EQ(page.Objects().size(), 1u);
  EXPECT_EQ(page.Objects().back()->pen, kLocalPointerHandle);
  // A select naming the received pointer (owner 9, id 0) returns kNone. It neither locks that
  // object nor adds it to the local selection.
  const Bytes select = BuildSelectMessage(1, 9, 0, 1, {{9, 0}});
  EXPECT_EQ(page.ApplyMessage(select.data(), select.size()).change, AppliedMessage::Change::kNone);
  EXPECT_FALSE(page.Objects().back()->Locked());
  EXPECT_TRUE(page.Selection().empty());
}

// In each message, bytes 6..7 give the length after the 8-byte header. That is 26 for the select
// and 10 for the delete. Each (owner, id) pair is written as two 32-bit little-endian values, so
// the delete's pair {3,5} becomes 3,0,0,0,5,0,0,0.
TEST(RecordsTest, MessageLayouts) {
  const Bytes select = BuildSelectMessage(30, 7, 2, 1, {{7, 3}, {7, 1}});
  EXPECT_EQ(select, (Bytes{51, 0, 30, 0, 7, 0, 26, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                           7, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0}));
  const Bytes del = BuildDeleteMessage(1, 3, 0, {{3, 5}});
  EXPECT_EQ(del, (Bytes{52, 0, 1, 0, 3, 0, 10, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0}));
  DrawRecord huge = Shape(kDrawText, 0, 0, 1, 1, 1, 1);
  huge.tail.assign(45000, 'x');
  // A 45000-byte tail makes the message too large, so BuildRecordMessage returns an empty result.
  EXPECT_TRUE(BuildRecordMessage(kAddObject, 1, 1, 0, huge).empty());  // does not fit a packet
}

TEST(RecordsTest, ARecordTooLongToSendIsChangedHereAndReported) {
  // A peer's record may be as long as a packet allows, more than our send queue
  // takes: changing it here cannot be announced, and the page says so.
  PageDrawing page;
  SentLog log;
  page.SetSender(log.Sender());
  testing_support::TraceCapture trace;
  DrawRecord big = Shape(kDrawText, 10, 10, 200, 60, 9, 4);
  big.tail.assign(40500, 'x');
  // The message is built by hand because BuildRecordMessage rejects sizes this large. Its size is
  // header, two bytes and the record, and it must fall between the send limit and the receive
  // limit.
  Bytes received(kActionHeaderSize + 2 + big.Size());
  ASSERT_GT(received.size(), kMaxSentActionRecord);
  ASSERT_LE(received.size(), kMaxActionRecord);
  protocol::EncodeActionHeader(received.data(),
                               {kAddObject, 1, 9, static_cast<uint16_t>(received.size() - 8)});
  big.Encode(received.data() + kActionHeaderSize + 2);
  page.ApplyMessage(received.data(), received.size());
  ASSERT_EQ(page.Objects().size(), 1u);

  page.SelectInRect({0, 0, 300, 300});
  // Take clears whatever selecting sent, so the Empty check below sees only what the recolour
  // sent.
  log.Take();
  page.RecolourSelectionPen(0x00FF00);
  EXPECT_EQ(page.Objects().back()->pen, 0x00FF00u);
  EXPECT_TRUE(log.Empty());
  // 40536 is the record's size: the 36 fixed bytes plus the 40500-byte tail.
  EXPECT_TRUE(trace.Contains("draw record too long to send:%d\n", "draw record too long to send:40536\n"));
}

// "我" takes three bytes in UTF-8, so "ab我" is 5 bytes. Limits of 3 or 4 would end inside the
// character, so the cut drops it whole. A limit of 5 keeps it, and in "ab我c" a limit of 5 drops
// the trailing c.
TEST(RecordsTest, Utf8CutNeverSplitsACharacter) {
  EXPECT_EQ(CutUtf8("abc", 2000), "abc");
  EXPECT_EQ(CutUtf8("ab我", 3), "ab");
  EXPECT_EQ(CutUtf8("ab我", 4), "ab");
  EXPECT_EQ(CutUtf8("ab我", 5), "ab我");
  EXPECT_EQ(CutUtf8("ab我c", 5), "ab我");
}

}  // namespace
