/*
 * Makes small page pictures on one worker thread and hands them back to the owner's thread.
 * Request() fills a queue shared under mutex_. Run() takes jobs one at a time, reads each page
 * through a PageSource that it reopens only when a job's path changes, and posts the result to
 * Deliver() on the context object's thread. Each job carries the generation it was queued under.
 * SetDocument() and a large SetWidth() raise the generation, so Deliver() drops pictures made for
 * an earlier one. pictures_, requested_ and decoded_ are used only on the owner's thread; queue_,
 * generation_ and stop_ are shared with the worker.
 */
#include "viewer/PageThumbnails.h"

#include <QMetaObject>
#include <algorithm>

#include "documents/PageContainer.h"
#include "imaging/JpegFile.h"
#include "imaging_qt/BitmapImage.h"

namespace viewer {

struct PageSource::Impl {
  documents::PageContainer container;
  bool open = false;
};

PageSource::PageSource(const std::string& path) : impl_(new Impl) {
  // The container counts as open only on kOk; after a failed open, ReadBody() returns false for
  // every page.
  impl_->open = impl_->container.Open(path) == documents::ContainerStatus::kOk;
}

PageSource::~PageSource() { delete impl_; }

bool PageSource::IsOpen() const { return impl_->open; }

bool PageSource::ReadBody(int page, std::vector<uint8_t>* body) {
  return impl_->open && impl_->container.ReadPageBody(page, body) == documents::ContainerStatus::kOk;
}

QImage MakePageThumbnail(PageSource& source, int page, int width) {
  std::vector<uint8_t> body;
  // A width below 1, an unreadable page or an empty body all give a null image, which Deliver()
  // turns into a white pixel.
  if (width < 1 || !source.ReadBody(page, &body) || body.empty()) return {};
  imaging::Bitmap bitmap;
  const auto size = body.size();
  bool ok = false;
  // JPEG bodies are decoded by the scaling decoder at the target width, so the decode itself is
  // smaller; every other kind is decoded in full and scaled afterwards.
  if (documents::KindOfBody(body.data(), size) == documents::PageKind::kJpeg) {
    ok = imaging::ReadJpegMemoryScaled(body.data(), size, static_cast<uint32_t>(width), &bitmap);
  } else {
    ok = documents::DecodePageBody(body.data(), size, &bitmap) == documents::ContainerStatus::kOk;
  }
  if (!ok || bitmap.empty()) return {};
  const QImage full = imaging::ToQImage(bitmap);
  // Pictures are never enlarged: with width 100, an 80-pixel-wide decode stays 80 wide and is only
  // converted to 32-bit pixels.
  if (full.width() <= width) return full.convertToFormat(QImage::Format_RGB32);
  return full.scaledToWidth(width, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
}

// worker_ is the last member, so the thread starts only after the mutex, queue and flags it waits
// on are built.
PageThumbnails::PageThumbnails(QObject* context, std::function<void(int)> ready)
    : context_(context), ready_(std::move(ready)), worker_([this] { Run(); }) {}

// stop_ is set and the queue emptied under the lock, then the worker is woken; it returns at its
// next wait, and join() waits for any job still in progress.
PageThumbnails::~PageThumbnails() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  worker_.join();
}

void PageThumbnails::SetDocument(const void* key, const std::string& containerPath, int pageCount) {
  pageCount_ = pageCount;
  // pageCount_ is stored even for the same document, so a grown count widens what Request()
  // accepts without dropping pictures.
  if (key == key_ && containerPath == path_) return;
  key_ = key;
  path_ = containerPath;
  pictures_.clear();
  requested_.clear();
  decoded_ = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // The generation is raised under the lock, so a job the worker has already taken is discarded
  // when it is delivered.
  ++generation_;
  queue_.clear();
}

void PageThumbnails::SetWidth(int width) {
  width = std::max(width, 1);
  if (width == width_) return;
  // Pictures made much narrower than the rows would look coarse: make them again.
  const bool remake = width > width_ * 3 / 2;
  width_ = width;
  if (remake) {
    pictures_.clear();
    requested_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    queue_.clear();
  }
}

const QImage* PageThumbnails::Find(int page) const {
  const auto it = pictures_.find(page);
  // The pointer stays valid until that entry is replaced or the map is cleared.
  return it == pictures_.end() ? nullptr : &it->second;
}

void PageThumbnails::Put(int page, const QImage& picture) {
  if (picture.isNull()) return;
  // A null picture is ignored and leaves the page to the worker. Wider pictures are scaled down to
  // width_ and never up.
  pictures_[page] = picture.width() > width_ ? picture.scaledToWidth(width_, Qt::SmoothTransformation) : picture;
}

void PageThumbnails::Request(const std::vector<int>& pages) {
  // Without a container path, nothing is queued.
  if (path_.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Pages still waiting may be asked for again; those the worker has taken may not.
  for (const Job& job : queue_) requested_.erase(job.page);
  queue_.clear();
  for (int page : pages) {
    // Out-of-range, finished and in-flight pages are skipped. Because each page goes into
    // requested_, a page listed twice is queued only once.
    if (page < 0 || page >= pageCount_ || pictures_.count(page) || requested_.count(page)) continue;
    requested_.insert(page);
    // The job keeps the generation, path and width current at request time.
    queue_.push_back({generation_, path_, page, width_});
  }
  if (!queue_.empty()) wake_.notify_one();
}

void PageThumbnails::Run() {
  std::unique_ptr<PageSource> source;
  std::string sourcePath;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate covers spurious wakeups, and stop_ is checked first, so shutdown wins over
      // any jobs still queued.
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    if (!source || sourcePath != job.path) {
      source = std::make_unique<PageSource>(job.path);
      sourcePath = job.path;
    }
    // Decoding runs outside the lock, so Request() and SetDocument() are not held up by it.
    QImage picture = MakePageThumbnail(*source, job.page, job.width);
    // The queued call runs Deliver() on context_'s thread, with the picture moved into the lambda.
    QMetaObject::invokeMethod(
        context_, [this, generation = job.generation, page = job.page, picture = std::move(picture)] {
          Deliver(generation, page, picture);
        },
        Qt::QueuedConnection);
  }
}

void PageThumbnails::Deliver(unsigned generation, int page, QImage picture) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A picture made under an older generation (another document or width) is dropped. requested_
    // was already cleared when the generation changed.
    if (generation != generation_) return;  // made for a document that has gone
  }
  requested_.erase(page);
  // An unreadable page becomes a 1×1 white picture, so it counts as made and is not asked for
  // again.
  if (picture.isNull()) picture = QImage(1, 1, QImage::Format_RGB32), picture.fill(Qt::white);  // unreadable: white
  pictures_[page] = std::move(picture);
  ++decoded_;
  // The callback runs after the picture is stored, so Find(page) already returns it.
  if (ready_) ready_(page);
}

}  // namespace viewer
