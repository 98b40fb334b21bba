// The page view's downloads: a document given by URL is fetched on a worker
// thread, which reports by posted messages; actions for the view wait meanwhile
// and are applied once the file is open.
#include <QMetaObject>
#include <cinttypes>
#include <cstdio>
#include <functional>

#include "import/SpoolPoller.h"
#include "platform/DC.h"
#include "platform/Message.h"
#include "platform/Trace.h"
#include "transfer/Download.h"
#include "viewer/PageView.h"

using platform::LPARAM;
using platform::LRESULT;
using platform::WPARAM;

namespace {

// Worker to view: progress as posted messages, the status line as a queued call.
// Both are dropped by Qt once the canvas is gone.
class PostingReport : public transfer::DownloadReport {
 public:
  PostingReport(QObject* canvas, transfer::ProgressPoster* progress, std::function<void(const std::string&)> status)
      : canvas_(canvas), progress_(progress), status_(std::move(status)) {}
  void Status(const char* text) override {
    QMetaObject::invokeMethod(canvas_, [show = status_, line = std::string(text)] { show(line); },
                              Qt::QueuedConnection);
  }
  void Progress(uint32_t received, uint32_t expected) override { progress_->Post(received, expected); }

 private:
  QObject* canvas_;
  transfer::ProgressPoster* progress_;
  std::function<void(const std::string&)> status_;
};

}  // namespace

void PageView::StartDownload(const std::string& url) { StartDownload(url, transfer::ConfiguredLimits()); }

void PageView::StartDownload(const std::string& url, const transfer::DownloadLimits& limits) {
  if (worker_.joinable()) {
    platform::Trace("download running, dropped:%s\n", url.c_str());
    return;
  }
  url_ = url;
  // Always the view's own temporary name, so a download never lands on a file the
  // user opened in this view.
  downloadPath_ = transfer::DownloadTarget(document_.DefaultOutputPath(), url);
  if (url.empty() || !transfer::IsValidDownloadUrl(url)) return;
  downloading_ = true;
  cancelDownload_ = false;
  statusText_.clear();
  progressText_.clear();
  QObject* canvas = canvas_;
  progress_ = std::make_unique<transfer::ProgressPoster>(canvas, kMsgDownloadProgress);
  worker_ = std::thread([this, canvas, url, limits, path = downloadPath_]() mutable {
    PostingReport report(canvas, progress_.get(), [this](const std::string& text) { ShowStatusLine(text); });
    transfer::RunDownload(url, &path, report, limits, &cancelDownload_);
    downloadPath_ = path;  // read by the view only after joining
    platform::PostMessage(canvas, kMsgDownloadEnded);
  });
  platform::Trace("download thread started: 0x%08lX\n",
                  static_cast<unsigned long>(std::hash<std::thread::id>{}(worker_.get_id()) & 0xFFFFFFFFu));
}

void PageView::StopDownload() {
  if (!worker_.joinable()) return;
  cancelDownload_ = true;
  worker_.join();
}

void PageView::OnEndDownload() {
  platform::Trace("download ended\n");
  if (worker_.joinable()) worker_.join();
  downloading_ = false;
  if (downloadPath_.empty()) {
    canvas_->Invalidate(false);
    return;  // failed: the status says so; deferred records stay
  }
  if (!OpenByType(downloadPath_, false)) {
    if (frame_) frame_->OnViewCommand(commands::kCloseTab);
    return;
  }
  for (const std::vector<uint8_t>& record : TakeDeferredActions())
    ApplyAction(record.data(), static_cast<int>(record.size()));
  canvas_->Invalidate(false);
}

void PageView::OnDownloadProgress(uint32_t received, uint32_t total) {
  char text[64];
  std::snprintf(text, sizeof text, "  %" PRIu32 " of %" PRIu32, received, total);
  progressText_ = text;
  canvas_->Invalidate(false);
}

void PageView::ShowStatusLine(const std::string& text) {
  statusText_ = text;
  // The printer set-up runs without returning to the event loop: paint now.
  canvas_->Invalidate(false);
  canvas_->UpdateWindow();
}

void PageView::ClearStatusLines() {
  statusText_.clear();
  progressText_.clear();
}

// The texts stay on the view until a document replaces them.
void PageView::PaintStatus(platform::DC& dc) {
  if (!statusText_.empty()) dc.TextOut(10, 10, statusText_);
  if (!progressText_.empty()) dc.TextOut(10, 30, progressText_);
}

// Messages posted to the view: its download worker and the import dialog report this way.
bool PageView::HandleMessage(unsigned message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == kMsgDownloadEnded) {
    OnEndDownload();
    *result = 0;
    return true;
  }
  if (message == import::kSpoolEventMessage) {
    OnSpoolEvent(static_cast<int>(wParam));
    *result = 0;
    return true;
  }
  if (message == kMsgDownloadProgress) {
    if (progress_) progress_->Handled();
    OnDownloadProgress(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
    *result = 0;
    return true;
  }
  return false;
}
