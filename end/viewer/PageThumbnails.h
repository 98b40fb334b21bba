// Small pictures of a document's pages for the index bar, made on a worker thread
// so that the view never waits for them. JPEG pages are decoded at reduced size
// (the decoder scales by 1/2 to 1/8), one-bit pages in full (they are cheap) and
// then scaled. Each page is made once per document and kept until the document
// goes. The page the view shows is never decoded here: the view's own picture of
// it is handed in with Put().
#pragma once

#include <QImage>
#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace viewer {

class PageThumbnails {
 public:
  // `ready(page)` runs on `context`'s thread when a page's picture has come in.
  PageThumbnails(QObject* context, std::function<void(int page)> ready);
  ~PageThumbnails();
  PageThumbnails(const PageThumbnails&) = delete;
  PageThumbnails& operator=(const PageThumbnails&) = delete;

  // A document: `key` tells documents apart, `containerPath` is the page container
  // to read ("" for documents whose only page is the view's). A new key or path
  // drops every picture and every pending request.
  void SetDocument(const void* key, const std::string& containerPath, int pageCount);
  // Width the pictures are made for.
  void SetWidth(int width);
  int Width() const { return width_; }

  // The picture of a page, or null while it is not made.
  const QImage* Find(int page) const;
  void Put(int page, const QImage& picture);
  // The pages wanted now, most wanted first; replaces what was asked before.
  // Pages already made or being made are left out.
  void Request(const std::vector<int>& pages);
  // Pages made by the worker since the document was set (for tests and benchmarks).
  int Decoded() const { return decoded_; }

 private:
  struct Job {
    unsigned generation;
    std::string path;
    int page;
    int width;
  };
  void Run();
  void Deliver(unsigned generation, int page, QImage picture);

  QObject* context_;
  std::function<void(int)> ready_;
  const void* key_ = nullptr;
  std::string path_;
  int pageCount_ = 0;
  int width_ = 100;
  int decoded_ = 0;
  std::map<int, QImage> pictures_;
  std::set<int> requested_;  // queued or being made

  // Shared with the worker.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  unsigned generation_ = 0;
  bool stop_ = false;
  std::thread worker_;
};

// Makes one page's small picture from a container, as the worker does (used by the
// benchmark too). Null when the page cannot be read.
QImage MakePageThumbnail(class PageSource& source, int page, int width);

// The container a worker reads, opened on its own file handle.
class PageSource {
 public:
  explicit PageSource(const std::string& path);
  ~PageSource();
  bool IsOpen() const;
  bool ReadBody(int page, std::vector<uint8_t>* body);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace viewer
