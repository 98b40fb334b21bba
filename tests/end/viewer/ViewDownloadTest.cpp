// A page view given a URL: the worker fetches it from an HTTP server on 127.0.0.1,
// actions wait meanwhile and are applied after the open, a failed download keeps
// them, and a file that cannot be opened closes the tab.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "LoopbackServer.h"
#include "TestSupport.h"
#include "coding/LittleEndian.h"
#include "imaging/Bitmap.h"
#include "imaging/JpegFile.h"
#include "protocol/Action.h"
#include "transfer/Download.h"
#include "viewer/PageView.h"

using testing_support::LoopbackServer;
using testing_support::WaitUntil;
using namespace std::chrono_literals;

#include "QuietFrame.h"

namespace {

// Takes the viewer role and records the commands and shared paths that QuietFrame would drop, so
// the tests can check that a download neither sends a command nor uploads the document again.
struct RecordingFrame : testing_support::QuietFrame {
  RecordingFrame() { role = commands::Role::kViewer; }
  std::vector<unsigned> commands;
  std::vector<std::string> shared;
  void OnViewCommand(unsigned command) override { commands.push_back(command); }
  void ShareDocument(uint16_t, const std::string& path) override { shared.push_back(path); }
};

// The record is an action header followed by a 4-byte payload holding the zoom mode. The tests
// pass view 500 so that the action is addressed to the view that SetUp numbered 500.
std::vector<uint8_t> ZoomRecord(uint16_t view, int mode) {
  std::vector<uint8_t> record(protocol::kActionHeaderSize + 4);
  protocol::EncodeActionHeader(record.data(), {protocol::kActionZoom, view, 7, 4});
  coding::EncodeU32(record.data() + protocol::kActionHeaderSize, static_cast<uint32_t>(mode));
  return record;
}

// Serves one body per path once the test lets it go.
class HeldServer {
 public:
  // Each request's headers are read at once, but the answer is held for up to 10 s or until
  // Release. Holding it lets a test observe the running download and queue actions before the
  // document arrives.
  HeldServer()
      : server_([this](int fd, LoopbackServer&) {
          const std::string path = testing_support::RequestPath(LoopbackServer::ReadHeaders(fd));
          {
            std::unique_lock lock(mutex_);
            // The predicate guards against spurious wakeups. The timeout makes the handler answer
            // anyway, so a test that never releases cannot hang the server thread for good.
            released_.wait_for(lock, 10s, [this] { return open_; });
          }
          // bodies_ is read here without the lock, so Add must be called before the URL is opened.
          const auto body = bodies_.find(path);
          const std::string answer =
              body == bodies_.end()
                  ? std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                  : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->second.size()) +
                        "\r\nConnection: close\r\n\r\n" + body->second;
          LoopbackServer::WriteAll(fd, answer.data(), answer.size());
        }) {}
  // Releasing here lets any waiting handler finish before the members go away.
  ~HeldServer() { Release(); }
  void Add(const std::string& path, std::string body) { bodies_[path] = std::move(body); }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_.Port()) + path; }

 private:
  std::map<std::string, std::string> bodies_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
  // It is declared last so it is destroyed first, while the mutex and the condition variable its
  // handler waits on still exist.
  LoopbackServer server_;
};

std::string JpegBytes(const QString& folder) {
  imaging::Bitmap picture;
  picture.Allocate(64, 48, 24);
  for (uint32_t y = 0; y < 48; ++y) std::memset(picture.Row(y), static_cast<int>(y * 5), 64 * 3);
  const std::string path = (folder + "/p.jpg").toStdString();
  imaging::WriteJpegFile(path, picture, 90);
  QFile file(QString::fromStdString(path));
  file.open(QIODevice::ReadOnly);
  return file.readAll().toStdString();
}

class ViewDownload : public ::testing::Test {
 protected:
  // View number 500 matches the view that ZoomRecord addresses, so the actions reach this view.
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    view_ = new PageView(nullptr, &frame_);
    view_->resize(400, 300);
    view_->SetViewNumber(500);
    view_->SetReady(true);
  }
  void TearDown() override { delete view_; }
  // Both flags must be clear: the worker has stopped and the view no longer counts itself as
  // downloading.
  bool Finished() { return WaitUntil([&] { return !view_->IsDownloadRunning() && !view_->IsDownloading(); }, 10s); }

  QTemporaryDir folder_;
  RecordingFrame frame_;
  PageView* view_ = nullptr;
};

TEST_F(ViewDownload, ActionsWaitAndAreAppliedAfterThePictureIsOpen) {
  HeldServer server;
  server.Add("/photo.jpg", JpegBytes(folder_.path()));
  ASSERT_TRUE(view_->OpenByType(server.Url("/photo.jpg"), true));
  EXPECT_TRUE(view_->IsDownloadRunning());
  view_->StartDownload(server.Url("/other.jpg"));  // a second one meanwhile is dropped
  EXPECT_EQ(view_->DownloadUrl(), server.Url("/photo.jpg"));
  const auto zoom = ZoomRecord(500, 3);
  view_->ApplyAction(zoom.data(), static_cast<int>(zoom.size()));
  // The zoom is queued rather than applied while the download is held.
  EXPECT_EQ(view_->DeferredCount(), 1u);
  server.Release();
  ASSERT_TRUE(Finished());
  EXPECT_EQ(view_->PageCount(), 1);
  EXPECT_EQ(view_->ZoomMode(), 3);
  EXPECT_EQ(view_->DeferredCount(), 0u);
  EXPECT_TRUE(frame_.commands.empty());
  EXPECT_TRUE(frame_.shared.empty());  // a downloaded document is not uploaded again
  // The output path is the default one with its last four characters replaced by .jpg, the
  // downloaded file's extension.
  EXPECT_EQ(view_->Document().OutputPath(),
            view_->Document().DefaultOutputPath().substr(0, view_->Document().DefaultOutputPath().size() - 4) + ".jpg");
}

TEST_F(ViewDownload, AFailedDownloadKeepsTheWaitingActionsAndSaysSo) {
  HeldServer server;
  ASSERT_TRUE(view_->OpenByType(server.Url("/gone.pgx"), true));
  const auto zoom = ZoomRecord(500, 3);
  view_->ApplyAction(zoom.data(), static_cast<int>(zoom.size()));
  server.Release();
  ASSERT_TRUE(Finished());
  // No body was added for this path, so the server answers 404. The queued zoom stays queued and
  // no page is loaded.
  EXPECT_EQ(view_->DeferredCount(), 1u);
  EXPECT_EQ(view_->PageCount(), 0);
  EXPECT_TRUE(WaitUntil([&] { return view_->StatusText() == transfer::kStatusFailed; }));
  EXPECT_TRUE(frame_.commands.empty());
  // The text stays until a document fills the view.
  JpegBytes(folder_.path());
  // Opening a local file fills the view, which clears the failure text.
  ASSERT_TRUE(view_->OpenByType((folder_.path() + "/p.jpg").toStdString(), false));
  EXPECT_EQ(view_->StatusText(), "");
}

TEST_F(ViewDownload, AFileThatCannotBeOpenedClosesTheTab) {
  HeldServer server;
  server.Add("/lesson.asf", "not a page container at all");
  testing_support::DialogScript answers;
  // Released before the open, so the answer comes back without waiting.
  server.Release();
  ASSERT_TRUE(view_->OpenByType(server.Url("/lesson.asf"), true));
  ASSERT_TRUE(Finished());
  // Exactly one command reaches the frame when the downloaded body cannot be opened.
  EXPECT_EQ(frame_.commands, std::vector<unsigned>{32783});
}

TEST_F(ViewDownload, AnInvalidUrlStartsNothing) {
  // The space makes the URL invalid, so no worker is started at all.
  view_->StartDownload("http://host/a b.pgx");
  EXPECT_FALSE(view_->IsDownloadRunning());
  EXPECT_FALSE(view_->IsDownloading());
}

}  // namespace
