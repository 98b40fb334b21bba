// Uploads against a transfer server scripted here (on a thread of its own, since
// the progress dialog runs a modal loop on the test's thread): what the server
// sees, what the dialog shows, and the host event each ending posts.
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "HostRecorder.h"
#include "LoopbackServer.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "embedding/DocumentFrame.h"
#include "protocol/Packet.h"
#include "protocol/Session.h"
#include "transfer/UploadProgressDialog.h"

using testing_support::DialogScript;
using testing_support::LoopbackServer;
using testing_support::ScriptedPeer;
using testing_support::WaitUntil;
using namespace std::chrono_literals;

namespace {

// The user id the scripted login reply assigns. The frame must report it before any upload starts,
// and the transfer greeting and file header must carry it back.
constexpr uint32_t kUserId = 120;
// The view number passed to Upload. It must come back as the file header's view number, and kView
// + 1 marks the second document in the hand-off test.
constexpr uint16_t kView = 345;

// One packet as the transfer server read it: its type and raw payload, kept so the test can parse
// them afterwards.
struct Seen {
  uint8_t type = 0;
  std::vector<uint8_t> payload;
};

// How the scripted server ends the upload.
enum class Ending {
  kComplete,     // acknowledges the header, answers the end packet
  kSilent,       // reads everything, never answers
  // Records the file header, then leaves the read loop and drops the connection without answering,
  // so the upload breaks midway.
  kCloseAfterHeader,
};

// Serve runs on the loopback server's thread while the test thread polls Packets and Closed, so
// both sides lock mutex_. Packets returns a copy, so the test never walks the vector while Serve
// appends to it.
class TransferServer {
 public:
  // server_ is declared after mutex_, packets_ and closed_, so it is constructed after them and
  // destroyed before them. Its callback uses all three.
  explicit TransferServer(Ending ending)
      : server_([this, ending](int fd, LoopbackServer&) { Serve(fd, ending); }) {}
  unsigned Port() const { return server_.Port(); }
  std::vector<Seen> Packets() {
    std::lock_guard lock(mutex_);
    return packets_;
  }
  bool Closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  void Serve(int fd, Ending ending) {
    for (;;) {
      // The loop ends on an empty header read, or on a payload shorter than the header's length.
      // Either way the connection is marked closed below.
      const std::string head = LoopbackServer::ReadExactly(fd, protocol::kPacketHeaderSize);
      if (head.empty()) break;
      const auto* h = reinterpret_cast<const uint8_t*>(head.data());
      const size_t length = protocol::PacketPayloadLength(h);
      const std::string payload = length ? LoopbackServer::ReadExactly(fd, length) : std::string();
      if (payload.size() != length) break;
      const uint8_t type = protocol::PacketTypeOf(h);
      {
        std::lock_guard lock(mutex_);
        // Each packet is recorded before any answer, so even the header that kCloseAfterHeader
        // stops on shows up in Packets.
        packets_.push_back({type, std::vector<uint8_t>(payload.begin(), payload.end())});
      }
      if (type == protocol::kFileHeader && ending == Ending::kCloseAfterHeader) break;
      // kComplete echoes the header payload back as its acknowledgement and answers the end packet
      // with an empty payload. kSilent never writes.
      if (type == protocol::kFileHeader && ending == Ending::kComplete) Answer(fd, protocol::kFileHeader, payload);
      if (type == protocol::kFileEnd && ending == Ending::kComplete) Answer(fd, protocol::kFileEnd, {});
    }
    std::lock_guard lock(mutex_);
    // Closed turns true only after the read loop has ended, and tests wait on it to know the
    // server has seen everything.
    closed_ = true;
  }
  static void Answer(int fd, uint8_t type, const std::string& payload) {
    // Builds the header and payload in one buffer and sends them with a single WriteAll. The
    // header carries the length in 16 bits.
    std::vector<uint8_t> packet(protocol::kPacketHeaderSize + payload.size());
    protocol::EncodePacketHeader(packet.data(), type, static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), packet.begin() + protocol::kPacketHeaderSize);
    LoopbackServer::WriteAll(fd, packet.data(), packet.size());
  }

  std::mutex mutex_;
  std::vector<Seen> packets_;
  bool closed_ = false;
  LoopbackServer server_;
};

// Notes what the dialog showed when it opened.
class DialogWatch : public QObject {
 public:
  // The filter sits on the dialog itself, so it sees a Show each time the dialog opens.
  explicit DialogWatch(UploadProgressDialog* dialog) : dialog_(dialog) { dialog->installEventFilter(this); }
  int shown = 0;
  QString totalText;
  std::function<void()> onShow;

 protected:
  // Counts shows and captures TotalText at the moment of showing. onShow is queued with the dialog
  // as context, so it runs inside the dialog's modal loop after the show completes, not inside the
  // filter. Returning false lets the dialog still handle Show.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      ++shown;
      totalText = dialog_->TotalText();
      if (onShow) QTimer::singleShot(0, dialog_, onShow);
    }
    return false;
  }

 private:
  UploadProgressDialog* dialog_;
};

// Each test gets a frame logged in over the scripted session, with the recorder as its host
// window.
class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    frame_ = new DocumentFrame(&host_);
    frame_->SetHostWindow(&host_);
    ASSERT_TRUE(frame_->Connect("127.0.0.1", static_cast<int>(session_.Port())));
    ASSERT_TRUE(session_.Accept());
    // The first packet the frame sends is its login. Only its arrival is checked.
    ASSERT_TRUE(session_.ReadPacket());  // login
    ASSERT_TRUE(session_.WritePacket(protocol::kLoginReply, testing_support::LoginReplyPayload(kUserId)));
    ASSERT_TRUE(WaitUntil([&] { return frame_->SessionUserId() == kUserId; }));
    // Drops whatever host events the login posted, so each test sees only those of its upload.
    host_.events.clear();
  }
  void TearDown() override {
    // The port variable is process-wide, so it is removed after every test to keep later tests
    // from inheriting a server port that no longer exists.
    unsetenv("FOLIO_TRANSFER_PORT");
    delete frame_;
  }

  std::string File(const char* name, size_t size) {
    const QString path = folder_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // Byte i holds i * 31 truncated to 8 bits, so the contents are not uniform. Size 0 leaves the
    // file empty.
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    for (size_t i = 0; i < size; ++i) bytes[static_cast<qsizetype>(i)] = static_cast<char>(i * 31);
    file.write(bytes);
    return path.toStdString();
  }

  void UploadTo(TransferServer& server, const std::string& path) {
    // The frame takes its transfer port from this variable (see
    // TheTransferPortIsTheSessionsUnlessConfigured), so the upload reaches this test's server
    // rather than the session port.
    setenv("FOLIO_TRANSFER_PORT", std::to_string(server.Port()).c_str(), 1);
    frame_->Upload(kView, path);
  }

  bool Ended() {
    // Counts as ended only once the upload has stopped and the dialog's window is gone, waiting at
    // most 10 seconds.
    return WaitUntil([&] { return !frame_->IsUploadRunning() && !frame_->UploadDialog()->HasWindow(); }, 10s);
  }

  QTemporaryDir folder_;
  HostRecorder host_;
  ScriptedPeer session_;
  DocumentFrame* frame_ = nullptr;
};

TEST_F(Upload, PacketsAndTotalTextOfAWholeUpload) {
  struct Case {
    size_t size;
    const char* totalText;
  };
  // The second size is 1,048,576 + 524,288 + 300 = 1,573,164 bytes. The expected dialog texts are
  // compared literally as given.
  const Case cases[] = {{5000, "大小:4,904"}, {1048576 + 512 * 1024 + 300, "大小:1,512,300"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // A fresh server and watch per case, so packets and show counts from the first case don't leak
    // into the second.
    TransferServer server(Ending::kComplete);
    DialogWatch watch(frame_->UploadDialog());
    UploadTo(server, File("lesson.pgx", c.size));
    ASSERT_TRUE(Ended());
    EXPECT_TRUE(WaitUntil([&] { return server.Closed(); }));
    EXPECT_EQ(watch.shown, 1);
    EXPECT_EQ(watch.totalText.toStdString(), c.totalText);
    EXPECT_TRUE(testing_support::DeliverPostedEvents());
    // After the posted events are delivered, a completed upload must have left no host event.
    EXPECT_TRUE(host_.events.empty());

    const std::vector<Seen> seen = server.Packets();
    // At least a greeting, a header, one data packet and an end packet.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0].type, protocol::kTransferGreeting);
    const auto greeting = protocol::ParseTransferGreeting(seen[0].payload.data(), seen[0].payload.size());
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->room, 1);
    EXPECT_EQ(greeting->member, kUserId);
    EXPECT_EQ(seen[1].type, protocol::kFileHeader);
    const auto header = protocol::ParseFileHeader(seen[1].payload.data(), seen[1].payload.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->owner, kUserId);
    EXPECT_EQ(header->viewNumber, kView);
    EXPECT_EQ(header->size, c.size);
    EXPECT_EQ(header->name, "lesson.pgx");
    EXPECT_EQ(seen.back().type, protocol::kFileEnd);
    std::vector<size_t> pieces;
    // Every packet from index 2 up to the final end packet must be data. For 5000 bytes that is
    // one full 4096-byte piece and the 904 left over.
    for (size_t i = 2; i + 1 < seen.size(); ++i) {
      EXPECT_EQ(seen[i].type, protocol::kFileData);
      pieces.push_back(seen[i].payload.size());
    }
    if (c.size == 5000) {
      EXPECT_EQ(pieces, (std::vector<size_t>{4096, 904}));
    }
    size_t total = 0;
    for (size_t piece : pieces) total += piece;
    EXPECT_EQ(total, c.size);
  }
}

// An empty file stops after the greeting: no header, no data and no dialog. One transfer-failed
// event arrives, with 2 as its second value.
TEST_F(Upload, AnEmptyFileEndsWithEventFourTwoAndNoDialog) {
  TransferServer server(Ending::kComplete);
  DialogWatch watch(frame_->UploadDialog());
  UploadTo(server, File("empty.pgx", 0));
  ASSERT_TRUE(WaitUntil([&] { return server.Closed(); }));
  EXPECT_FALSE(frame_->IsUploadRunning());
  EXPECT_EQ(watch.shown, 0);
  ASSERT_TRUE(WaitUntil([&] { return !host_.events.empty(); }));
  EXPECT_EQ(host_.events, (std::vector<std::pair<uintptr_t, intptr_t>>{{FOLIO_EVENT_TRANSFER_FAILED, 2}}));
  const std::vector<Seen> seen = server.Packets();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, protocol::kTransferGreeting);
}

TEST_F(Upload, CancelAnsweredNoKeepsGoingYesClosesWithoutAnEvent) {
  TransferServer server(Ending::kSilent);
  // DialogScript answers the confirmation requests in order: first No, then Yes.
  DialogScript answers(std::vector<platform::DialogAnswer>{{platform::IDNO, {}}, {platform::IDYES, {}}});
  DialogWatch watch(frame_->UploadDialog());
  bool stayedAfterNo = false;
  // Both clicks happen in one queued call inside the modal loop. The check between them records
  // whether No left both the dialog and the upload in place.
  watch.onShow = [&] {
    frame_->UploadDialog()->CancelButton()->click();  // answered No
    stayedAfterNo = frame_->UploadDialog()->HasWindow() && frame_->IsUploadRunning();
    frame_->UploadDialog()->CancelButton()->click();  // answered Yes
  };
  UploadTo(server, File("lesson.pgx", 5000));
  ASSERT_TRUE(Ended());
  EXPECT_TRUE(stayedAfterNo);
  // Exactly two confirmations were asked. The first one's text and caption are matched literally.
  ASSERT_EQ(answers.Requests().size(), 2u);
  EXPECT_EQ(answers.Requests()[0].text, "是否取消文件传输?");
  EXPECT_EQ(answers.Requests()[0].caption, "确认");
  EXPECT_TRUE(WaitUntil([&] { return server.Closed(); }));
  EXPECT_TRUE(testing_support::DeliverPostedEvents());
  // Cancelling with Yes posts no host event.
  EXPECT_TRUE(host_.events.empty());
}

TEST_F(Upload, EnterDoesNotCloseTheDialog) {
  TransferServer server(Ending::kSilent);
  DialogScript answers(std::vector<platform::DialogAnswer>{{platform::IDYES, {}}});
  DialogWatch watch(frame_->UploadDialog());
  bool stayed = false;
  watch.onShow = [&] {
    // accept() stands in for the Enter key, and the dialog must still have its window afterwards.
    // reject() then ends the upload so that Ended can succeed.
    frame_->UploadDialog()->accept();  // what Enter does
    stayed = frame_->UploadDialog()->HasWindow();
    frame_->UploadDialog()->reject();
  };
  UploadTo(server, File("lesson.pgx", 5000));
  ASSERT_TRUE(Ended());
  EXPECT_TRUE(stayed);
}

TEST_F(Upload, TheServerClosingMidwayEndsTheDialogWithEventFourOne) {
  TransferServer server(Ending::kCloseAfterHeader);
  DialogWatch watch(frame_->UploadDialog());
  testing_support::TraceCapture trace;
  // 3 MiB leaves data still to send when the server closes after the header, so the dialog is open
  // at that moment.
  UploadTo(server, File("lesson.pgx", 3 * 1048576));
  ASSERT_TRUE(Ended());
  EXPECT_EQ(watch.shown, 1);
  ASSERT_TRUE(WaitUntil([&] { return !host_.events.empty(); }));
  // Losing the connection midway posts a transfer-failed event with second value 1, against 2 for
  // the empty file.
  EXPECT_EQ(host_.events, (std::vector<std::pair<uintptr_t, intptr_t>>{{FOLIO_EVENT_TRANSFER_FAILED, 1}}));
  EXPECT_TRUE(trace.Contains("意外中断文件传输\n", "意外中断文件传输\n"));
}

TEST_F(Upload, NoServerOrAnUploadRunningHandsTheDocumentToTheHost) {
  // A second document while one is on its way: the running upload goes on.
  TransferServer server(Ending::kComplete);
  DialogWatch watch(frame_->UploadDialog());
  const std::string second = File("second.pgx", 10);
  bool runningAfter = false;
  watch.onShow = [&] {
    // A second Upload while one runs must not replace it. The frame instead posts a host event
    // whose first value is the new view number and whose second points at the path, read back
    // below as a C string.
    frame_->Upload(kView + 1, second);
    runningAfter = frame_->IsUploadRunning() && frame_->UploadDialog()->HasWindow();
  };
  UploadTo(server, File("lesson.pgx", 5000));
  ASSERT_TRUE(Ended());
  EXPECT_TRUE(runningAfter);
  EXPECT_TRUE(testing_support::DeliverPostedEvents());
  ASSERT_EQ(host_.events.size(), 1u);
  EXPECT_EQ(host_.events[0].first, kView + 1u);
  EXPECT_EQ(reinterpret_cast<const char*>(host_.events[0].second), second);
  // The first upload still runs through to its end packet.
  EXPECT_EQ(server.Packets().back().type, protocol::kFileEnd);

  HostRecorder host;
  // A frame that never connected hands the document straight to its host in the same form and
  // starts no upload.
  DocumentFrame unconnected(&host);
  unconnected.SetHostWindow(&host);
  const std::string path = File("offline.pgx", 10);
  unconnected.Upload(kView, path);
  ASSERT_TRUE(WaitUntil([&] { return !host.events.empty(); }));
  EXPECT_EQ(host.events[0].first, kView);
  EXPECT_EQ(reinterpret_cast<const char*>(host.events[0].second), path);
  EXPECT_FALSE(unconnected.IsUploadRunning());
}

TEST_F(Upload, TheTransferPortIsTheSessionsUnlessConfigured) {
  EXPECT_EQ(frame_->TransferPort(), static_cast<int>(session_.Port()));
  // A numeric value overrides the session's port. One that does not parse as a whole number, such
  // as "91x0", falls back to the session's port.
  setenv("FOLIO_TRANSFER_PORT", "9100", 1);
  EXPECT_EQ(frame_->TransferPort(), 9100);
  setenv("FOLIO_TRANSFER_PORT", "91x0", 1);
  EXPECT_EQ(frame_->TransferPort(), static_cast<int>(session_.Port()));
}

}  // namespace
