/*
 * Checks how the frame dispatches packets from the server, by packet type, to ApplyAction and
 * OpenAnnouncedDocument. RecordingFrame overrides those two to store what arrives, so tests
 * compare raw records and decoded announcements without opening any documents. SetUp connects the
 * frame to a ScriptedPeer, answers its login with user 120 and waits until the session has that
 * id; each test then writes packets and waits for their effect. Packets are handled in arrival
 * order, which the tests rely on by sending a last marker and waiting for it.
 */
#include <vector>

#include <gtest/gtest.h>

#include "HostRecorder.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "coding/LittleEndian.h"
#include "embedding/DocumentFrame.h"
#include "protocol/Action.h"
#include "protocol/Announcement.h"
#include "protocol/Session.h"

using testing_support::PumpEvents;
using testing_support::ScriptedPeer;
using testing_support::WaitUntil;
using namespace std::chrono_literals;

namespace {

// The frame with its routing entry points recorded.
class RecordingFrame : public DocumentFrame {
 public:
  using DocumentFrame::DocumentFrame;
  // Each applied record, copied; a zero-length call is stored as an empty vector.
  std::vector<std::vector<uint8_t>> actions;
  std::vector<protocol::DocumentAnnouncement> announced;

  void ApplyAction(const uint8_t* record, int length) override {
    actions.emplace_back(record, record + length);
  }

 protected:
  void OpenAnnouncedDocument(const protocol::DocumentAnnouncement& announcement) override {
    announced.push_back(announcement);
  }
};

class FrameDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Heap-allocated so TearDown can delete it while host_ and peer_ still exist, since members
    // are destroyed only after TearDown returns.
    frame_ = new RecordingFrame(&host_);
    frame_->SetHostWindow(&host_);
    ASSERT_TRUE(frame_->Connect("127.0.0.1", static_cast<int>(peer_.Port())));
    ASSERT_TRUE(peer_.Accept());
    ASSERT_TRUE(peer_.ReadPacket());  // login
    ASSERT_TRUE(peer_.WritePacket(0x6A, testing_support::LoginReplyPayload(120)));
    ASSERT_TRUE(WaitUntil([&] { return frame_->SessionUserId() == 120; }));
    frame_->actions.clear();  // Connect applied the empty action that closes tabs
  }
  void TearDown() override { delete frame_; }

  HostRecorder host_;
  ScriptedPeer peer_;
  RecordingFrame* frame_ = nullptr;
};

}  // namespace

TEST_F(FrameDispatchTest, ConnectClosesDocumentsWithTheEmptyAction) {
  // A second frame that is never accepted or logged in: the empty action is recorded by the time
  // Connect returns.
  RecordingFrame frame(&host_);
  ScriptedPeer other;
  ASSERT_TRUE(frame.Connect("127.0.0.1", static_cast<int>(other.Port())));
  ASSERT_EQ(frame.actions.size(), 1u);
  EXPECT_TRUE(frame.actions[0].empty());
}

TEST_F(FrameDispatchTest, ActionsAreAppliedAndAddressedOnesLoseTheMemberNumber) {
  const std::vector<uint8_t> record = {7, 0, 1, 0, 120, 0, 2, 0, 3, 0};
  // The addressed form puts a two-byte member number (121) before the record.
  std::vector<uint8_t> addressed(2 + record.size(), 0);
  addressed[0] = 121;
  std::copy(record.begin(), record.end(), addressed.begin() + 2);
  ASSERT_TRUE(peer_.WritePacket(0x6F, record));
  ASSERT_TRUE(peer_.WritePacket(0x71, addressed));
  ASSERT_TRUE(peer_.WritePacket(0x71, {5}));  // too short to hold a record: nothing
  ASSERT_TRUE(peer_.WritePacket(0x6F, {}));   // empty: handed on as it is
  // Whatever the others make is applied before this one.
  const std::vector<uint8_t> marker = {7, 0, 1, 0, 120, 0, 9, 0, 9, 0};
  ASSERT_TRUE(peer_.WritePacket(0x6F, marker));
  ASSERT_TRUE(WaitUntil([&] { return !frame_->actions.empty() && frame_->actions.back() == marker; }));
  // Four records: the plain one, the addressed one with its number stripped, the empty one and the
  // marker; the short packet added nothing.
  ASSERT_EQ(frame_->actions.size(), 4u);
  EXPECT_EQ(frame_->actions[0], record);
  EXPECT_EQ(frame_->actions[1], record);
  EXPECT_TRUE(frame_->actions[2].empty());
}

TEST_F(FrameDispatchTest, BaseUrlFromTheServerOrItsOwnEndpoint) {
  ASSERT_TRUE(peer_.WritePacket(0xA0, {'x'}));
  // A payload that is not usable as a URL makes the frame build one from the server's own address
  // and port, in exactly this letter case.
  const std::string expected = "HttP://127.0.0.1:" + std::to_string(peer_.Port());
  ASSERT_TRUE(WaitUntil([&] { return frame_->BaseUrl() == expected; }));

  // An unknown type is skipped and the next packet is still handled.
  const std::string url = "http://10.1.2.3/files";
  std::vector<uint8_t> payload(url.begin(), url.end());
  // The URL is sent zero-terminated, and the stored base URL does not include the terminator.
  payload.push_back(0);
  ASSERT_TRUE(peer_.WritePacket(0x55, {1, 2, 3}));
  ASSERT_TRUE(peer_.WritePacket(0xA0, payload));
  ASSERT_TRUE(WaitUntil([&] { return frame_->BaseUrl() == url; }));
}

TEST_F(FrameDispatchTest, AnnouncementsAreReadOnlyUpToWhatArrived) {
  auto record = protocol::EncodeAnnouncement({"lesson.pgx", 121, 1005, 5000, "lesson_121.pgx"});
  ASSERT_TRUE(record);
  ASSERT_TRUE(peer_.WritePacket(0xAB, std::vector<uint8_t>(record->begin(), record->end())));
  // Only the first 30 bytes of the second record are sent.
  ASSERT_TRUE(peer_.WritePacket(0xAB, std::vector<uint8_t>(record->begin(), record->begin() + 30)));
  ASSERT_TRUE(WaitUntil([&] { return frame_->announced.size() == 2; }));
  EXPECT_EQ(frame_->announced[0].shortName, "lesson.pgx");
  EXPECT_EQ(frame_->announced[0].owner, 121u);
  EXPECT_EQ(frame_->announced[0].viewNumber, 1005u);
  EXPECT_EQ(frame_->announced[0].path, "lesson_121.pgx");
  EXPECT_EQ(frame_->announced[1].owner, 121u);
  // Fields past the received bytes come out as zero or empty, while the owner, which did arrive,
  // is kept.
  EXPECT_EQ(frame_->announced[1].viewNumber, 0u);
  EXPECT_EQ(frame_->announced[1].path, "");
}

TEST_F(FrameDispatchTest, FileAcknowledgementAfterTheServerEndedTheUploadStopsReading) {
  // Before any upload it is read past.
  ASSERT_TRUE(peer_.WritePacket(0x7B, {0, 0, 0, 0}));
  // This action is applied, showing that the early acknowledgement did not stop reading.
  ASSERT_TRUE(peer_.WritePacket(0x6F, {7, 0, 1, 0, 120, 0, 0, 0}));
  ASSERT_TRUE(WaitUntil([&] { return frame_->actions.size() == 1; }));
  // The server's end packet ended it and no transfer socket is left: the late
  // acknowledgement stops reading.
  ASSERT_TRUE(peer_.WritePacket(0x7D, {}));
  ASSERT_TRUE(peer_.WritePacket(0x7B, {0, 0, 0, 0}));
  ASSERT_TRUE(peer_.WritePacket(0x6F, {7, 0, 1, 0, 120, 0, 0, 0}));
  // Pumping for a while gives a frame that is still reading time to apply the second action, which
  // must not happen.
  PumpEvents(100ms);
  EXPECT_EQ(frame_->actions.size(), 1u);
}
