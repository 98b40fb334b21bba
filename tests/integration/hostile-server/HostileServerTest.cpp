// The document window against a hostile room server on loopback. The session's
// far end is scripted here: it gives base URLs and announces local files, other
// hosts and ports, and sizes beyond the ceiling. Its file server (the transfer
// port; raw requests and HTTP on one socket) sends longer bodies than announced,
// lies about their length, or trickles them. Nothing of this computer may be
// opened or uploaded, nothing may be fetched from elsewhere, and a failed download
// leaves no file.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "HostRecorder.h"
#include "LoopbackServer.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "platform/System.h"
#include "embedding/DocumentFrame.h"
#include "embedding/FolioModule.h"
#include "folio.h"
#include "imaging/Bitmap.h"
#include "imaging/JpegFile.h"
#include "protocol/Announcement.h"
#include "protocol/Packet.h"
#include "transfer/Download.h"
#include "viewer/PageView.h"

using testing_support::LoopbackServer;
using testing_support::ScriptedPeer;
using testing_support::TraceCapture;
using testing_support::WaitUntil;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t kOwner = 121;
constexpr char kRefused[] = "announcement of view %u by %u refused: %s\n";

std::vector<int> callbackTargets;
int32_t RecordCallback(int32_t target, int32_t, const uint8_t*, int32_t) {
  callbackTargets.push_back(target);
  return 0;
}

std::string JpegBytes(const std::string& path) {
  imaging::Bitmap picture;
  picture.Allocate(64, 48, 24);
  for (uint32_t y = 0; y < 48; ++y) std::memset(picture.Row(y), static_cast<int>(y * 5), 64 * 3);
  imaging::WriteJpegFile(path, picture, 90);
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

bool Send(int fd, const std::string& bytes) { return LoopbackServer::WriteAll(fd, bytes.data(), bytes.size()); }

// The room's file server, scripted by the name asked for:
//   photo.jpg    the picture, as announced;
//   longer.jpg   the picture and then more, without end;
//   liar.jpg     an HTTP length of 400 MB, and then data without end;
//   trickle.jpg  the picture's length announced, one byte every 50 ms.
// Anything else on the socket (an upload's greeting) is only recorded.
class FileServer {
 public:
  explicit FileServer(std::string picture)
      : picture_(std::move(picture)), server_([this](int fd, LoopbackServer& self) { Serve(fd, self); }) {}
  unsigned Port() const { return server_.Port(); }
  // "raw NAME", "http NAME" or "packet TYPE", in arrival order.
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Serve(int fd, LoopbackServer& self) {
    const std::string head = LoopbackServer::ReadExactly(fd, 4);
    if (head.size() != 4) return;
    std::string name;
    bool http = false;
    if (head == "GET ") {
      http = true;
      const std::string path = testing_support::RequestPath(head + LoopbackServer::ReadHeaders(fd));
      name = path.substr(1, path.find('&') - 1);
    } else {
      const auto* h = reinterpret_cast<const uint8_t*>(head.data());
      const std::string payload = LoopbackServer::ReadExactly(fd, protocol::PacketPayloadLength(h));
      if (protocol::PacketTypeOf(h) != protocol::kDownloadRequest) {
        Record("packet " + std::to_string(protocol::PacketTypeOf(h)));
        return;
      }
      name = protocol::ParseDownloadRequest(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()).name;
    }
    Record((http ? "http " : "raw ") + name);
    auto lengthHead = [http](long long length) {
      if (!http) return std::string();
      return "HTTP/1.1 200 OK\r\nConnection: close\r\n" +
             (length >= 0 ? "Content-Length: " + std::to_string(length) + "\r\n" : std::string()) + "\r\n";
    };
    const std::string endless(64 * 1024, 'x');
    if (name == "photo.jpg") {
      Send(fd, lengthHead(static_cast<long long>(picture_.size())) + picture_);
    } else if (name == "longer.jpg") {
      if (!Send(fd, lengthHead(-1) + picture_)) return;
      while (Send(fd, endless) && !self.WaitForStop(0ms)) {
      }
    } else if (name == "liar.jpg") {
      if (!Send(fd, lengthHead(400000000))) return;
      while (Send(fd, endless) && !self.WaitForStop(0ms)) {
      }
    } else if (name == "trickle.jpg") {
      if (!Send(fd, lengthHead(static_cast<long long>(picture_.size())))) return;
      for (size_t i = 0; i < picture_.size() && !self.WaitForStop(50ms); ++i)
        if (!Send(fd, picture_.substr(i, 1))) return;
    }
  }
  void Record(const std::string& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }

  std::string picture_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  LoopbackServer server_;
};

class HostileRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    ASSERT_TRUE(QDir().mkpath(Temporary()));
    picturePath_ = folder_.filePath("photo.jpg").toStdString();
    picture_ = JpegBytes(picturePath_);
    ASSERT_FALSE(picture_.empty());
    files_ = std::make_unique<FileServer>(picture_);
    // The window's own files go to a folder of this test; its uploads and raw
    // downloads go to the file server.
    savedTmp_ = qgetenv("TMPDIR");
    setenv("TMPDIR", Temporary().toStdString().c_str(), 1);
    setenv("FOLIO_TRANSFER_PORT", std::to_string(files_->Port()).c_str(), 1);
    callbackTargets.clear();
    folio::SetSendCallback(&RecordCallback);

    host_.resize(640, 480);
    frame_ = new DocumentFrame(&host_);
    frame_->setGeometry(0, 0, 640, 480);
    frame_->SetHostWindow(&host_);
    folio::SetCurrentFrame(frame_);
    frame_->SendMessage(8955, 222, 0);
    transfer::DownloadLimits limits = frame_->AnnouncedLimits();
    limits.deadlineBaseSeconds = 2;
    limits.deadlineBytesPerSecond = 1u << 30;  // the deadline is 2 s whatever the size
    limits.stallSeconds = 60;                  // so only the deadline ends a trickle
    frame_->SetAnnouncedLimits(limits);

    ASSERT_TRUE(frame_->Connect("127.0.0.1", static_cast<int>(peer_.Port())));
    ASSERT_TRUE(peer_.Accept());
    ASSERT_TRUE(peer_.ReadPacket());  // login
    ASSERT_TRUE(peer_.WritePacket(0x6A, testing_support::LoginReplyPayload(120)));
    ASSERT_TRUE(WaitUntil([&] { return frame_->SessionUserId() == 120; }));
  }
  void TearDown() override {
    delete frame_;
    folio::SetCurrentFrame(nullptr);
    folio::SetSendCallback(nullptr);
    unsetenv("FOLIO_TRANSFER_PORT");
    if (savedTmp_.isNull()) unsetenv("TMPDIR");
    else setenv("TMPDIR", savedTmp_.constData(), 1);
  }

  QString Temporary() const { return folder_.filePath("tmp"); }
  std::string Files() const { return "127.0.0.1:" + std::to_string(files_->Port()); }

  void Base(const std::string& text) {
    std::vector<uint8_t> payload(text.begin(), text.end());
    payload.push_back(0);
    payload.push_back(0);  // a text that ends before the last byte: empty when `text` is
    ASSERT_TRUE(peer_.WritePacket(0xA0, payload));
  }
  void SessionBase() { ASSERT_TRUE(peer_.WritePacket(0xA0, {1})); }
  void Announce(uint16_t view, const std::string& path, uint32_t size, const std::string& shortName = "photo.jpg") {
    const auto record =
        protocol::EncodeAnnouncement({shortName, kOwner, view, size, path}, protocol::AnnouncementForm::kCompact);
    ASSERT_TRUE(record);
    ASSERT_TRUE(peer_.WritePacket(0xAB, *record));
  }
  // Every packet sent before has been handled once the frame has this base.
  void Settle() {
    const std::string marker = "http://127.0.0.1:1/settled" + std::to_string(++settled_);
    Base(marker);
    ASSERT_TRUE(WaitUntil([&] { return frame_->BaseUrl() == marker; }));
  }
  // The refusal reasons traced, in order.
  std::vector<std::string> Refusals() const {
    std::vector<std::string> reasons;
    for (const auto& line : trace_.Lines())
      if (line.format == kRefused) reasons.push_back(line.text.substr(line.text.find(": ") + 2, std::string::npos));
    for (std::string& reason : reasons) reason.pop_back();  // the line feed
    return reasons;
  }
  PageView* Tab(uint16_t view) {
    for (int i = 0; i < frame_->TabCount(); ++i)
      if (frame_->TabView(i)->ViewNumber() == view) return frame_->TabView(i);
    return nullptr;
  }
  bool Finished(PageView* view) {
    return WaitUntil([&] { return !view->IsDownloadRunning() && !view->IsDownloading(); }, 20s);
  }
  // Downloaded files left in the window's folder.
  QStringList Downloads() const {
    return QDir(QString::fromStdString(platform::PrivateTempPath())).entryList({"docs*"}, QDir::Files);
  }
  // Nothing went to the host or the file server, and no tab was made.
  void ExpectNothingHappened() {
    EXPECT_EQ(frame_->TabCount(), 0);
    EXPECT_TRUE(files_->Requests().empty());
    EXPECT_TRUE(callbackTargets.empty());
    ASSERT_EQ(host_.events.size(), 1u);  // the login only: no hand-off
    EXPECT_EQ(host_.events[0].first, FOLIO_EVENT_LOGGED_IN);
    EXPECT_TRUE(Downloads().empty());
  }

  QTemporaryDir folder_;
  std::string picturePath_, picture_;
  QByteArray savedTmp_;
  std::unique_ptr<FileServer> files_;
  HostRecorder host_;
  ScriptedPeer peer_;
  DocumentFrame* frame_ = nullptr;
  TraceCapture trace_;
  int settled_ = 0;
};

}  // namespace

TEST_F(HostileRoom, WithoutABaseUrlLocalFilesAreNeitherOpenedNorUploaded) {
  Base("");
  Announce(1001, picturePath_, 0);
  Announce(1002, "../../" + picturePath_, 0);
  Announce(1003, "http://" + Files() + "/photo.jpg", static_cast<uint32_t>(picture_.size()));
  Settle();
  // The session's endpoint as base: a local path becomes no server name either.
  SessionBase();
  Announce(1004, picturePath_, 0);
  Settle();
  EXPECT_EQ(Refusals(), (std::vector<std::string>{"no document base URL", "no document base URL",
                                                  "no document base URL", "no download URL"}));
  ExpectNothingHappened();
}

TEST_F(HostileRoom, OtherHostsAndPortsAreRefused) {
  LoopbackServer elsewhere([](int, LoopbackServer&) {});
  const std::string other = "127.0.0.1:" + std::to_string(elsewhere.Port());
  const std::string size = std::to_string(picture_.size());
  SessionBase();
  Announce(1001, "HttP://127.0.0.2:" + std::to_string(files_->Port()) + "/photo.jpg&" + size + "&photo.jpg", 0);
  Announce(1002, "HttP://" + other + "/photo.jpg&" + size + "&photo.jpg", 0);
  Announce(1003, "http://localhost:" + std::to_string(files_->Port()) + "/photo.jpg", 100);
  Settle();
  Base("http://" + Files() + "/docs");
  Announce(1004, "http://" + other + "/photo.jpg", 100);
  Announce(1005, "http://" + Files() + "@" + other + "/photo.jpg", 100);
  Settle();
  EXPECT_EQ(Refusals(), (std::vector<std::string>{"another host", "another port", "another host", "another port",
                                                  "no download URL"}));
  EXPECT_EQ(elsewhere.Connections(), 0);
  ExpectNothingHappened();
}

TEST_F(HostileRoom, SizesAboveTheCeilingAreRefused) {
  SessionBase();
  Announce(1001, "HttP://" + Files() + "/photo.jpg&4000000000&photo.jpg", 0);
  Base("http://" + Files());
  Announce(1002, "photo.jpg", 4000000000u);
  Settle();
  EXPECT_EQ(Refusals(),
            (std::vector<std::string>{"larger than the download ceiling", "larger than the download ceiling"}));
  ExpectNothingHappened();
}

TEST_F(HostileRoom, LongerLyingAndTricklingDownloadsFailAndLeaveNoFile) {
  const std::string size = std::to_string(picture_.size());
  struct Case {
    const char* what;
    std::string base;  // empty: the session's endpoint
    std::string path;
    uint32_t announced;
    std::string request;
  };
  const Case cases[] = {
      {"longer over HTTP", "http://" + Files(), "longer.jpg", static_cast<uint32_t>(picture_.size()),
       "http longer.jpg"},
      {"longer over the raw transport", "", "HttP://" + Files() + "/longer.jpg&" + size + "&longer.jpg", 0,
       "raw longer.jpg"},
      {"a Content-Length above the announced size", "http://" + Files(), "liar.jpg",
       static_cast<uint32_t>(picture_.size()), "http liar.jpg"},
      {"a trickle over HTTP", "http://" + Files(), "trickle.jpg", static_cast<uint32_t>(picture_.size()),
       "http trickle.jpg"},
      {"a trickle over the raw transport", "", "HttP://" + Files() + "/trickle.jpg&" + size + "&trickle.jpg", 0,
       "raw trickle.jpg"},
  };
  uint16_t view = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.base.empty()) SessionBase();
    else Base(c.base);
    Announce(++view, c.path, c.announced, c.path.substr(c.path.rfind('&') + 1));
    Settle();
    PageView* tab = Tab(view);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(Finished(tab));
    EXPECT_EQ(tab->StatusText(), transfer::kStatusFailed);
    EXPECT_EQ(tab->PageCount(), 0);
    EXPECT_TRUE(Downloads().empty()) << Downloads().join(" ").toStdString();
    EXPECT_EQ(files_->Requests().back(), c.request);
  }
  EXPECT_TRUE(Refusals().empty());
}

TEST_F(HostileRoom, NoRoomOnTheDiskStartsNoDownload) {
  transfer::DownloadLimits limits = frame_->AnnouncedLimits();
  limits.reserveBytes = 1ull << 62;  // more than any disk has
  frame_->SetAnnouncedLimits(limits);
  Base("http://" + Files());
  Announce(1001, "photo.jpg", static_cast<uint32_t>(picture_.size()));
  Settle();
  PageView* tab = Tab(1001);
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(Finished(tab));
  EXPECT_TRUE(WaitUntil([&] { return tab->StatusText() == transfer::kStatusNoSpace; }));
  EXPECT_TRUE(files_->Requests().empty());
  EXPECT_TRUE(Downloads().empty());
}

TEST_F(HostileRoom, TheRoomsOwnDocumentsStillArrive) {
  SessionBase();
  Announce(1001, "HttP://" + Files() + "/photo.jpg&" + std::to_string(picture_.size()) + "&photo.jpg", 0);
  Base("http://" + Files());
  Announce(1002, "photo.jpg", static_cast<uint32_t>(picture_.size()));
  Announce(1003, "photo.jpg", 0);  // no size announced: the ceiling bounds it
  Settle();
  ASSERT_EQ(frame_->TabCount(), 3);
  for (uint16_t view : {1001, 1002, 1003}) {
    SCOPED_TRACE(view);
    PageView* tab = Tab(view);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(Finished(tab));
    EXPECT_EQ(tab->PageCount(), 1);
  }
  std::vector<std::string> requests = files_->Requests();  // the three run at once
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests, (std::vector<std::string>{"http photo.jpg", "http photo.jpg", "raw photo.jpg"}));
  // Downloaded documents are not announced again.
  EXPECT_EQ(std::count(callbackTargets.begin(), callbackTargets.end(), FOLIO_TARGET_HOST), 0);
}

// The host's own announcements come from its user: they may name local files.
TEST(HostAnnouncement, OpensALocalFile) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string path = folder.filePath("photo.jpg").toStdString();
  ASSERT_FALSE(JpegBytes(path).empty());
  HostRecorder host;
  auto* frame = new DocumentFrame(&host);
  frame->SetHostWindow(&host);
  folio::SetCurrentFrame(frame);
  frame->SendMessage(8955, 222, 0);
  const auto record = protocol::EncodeAnnouncement({"photo.jpg", 7, 1001, 0, path});
  ASSERT_TRUE(record);
  EXPECT_EQ(Folio_OpenFile(FOLIO_OPEN_ANNOUNCED, record->data()), 0);
  ASSERT_EQ(frame->TabCount(), 1);
  EXPECT_EQ(frame->TabView(0)->PageCount(), 1);
  folio::SetCurrentFrame(nullptr);
  delete frame;
}
