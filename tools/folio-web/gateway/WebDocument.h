// A document the gateway fetched for its browsers: the file of an announced
// document, opened once and served page by page as pictures. Containers serve
// their JPEG pages as the bytes they hold and their one-bit pages as PNG; a JPEG
// document is its own file; a BMP is served as the JPEG copy the window makes of
// it (quality 75); a GIF as a PNG of its first image. Other kinds (metafiles,
// documents the window would print) cannot be shown in a browser.
//
// Every document has an unguessable id (128 random bits), the folder of its
// pages in the gateway's web space; only the members of its room are told it.
// The file is deleted with the document.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "documents/PageContainer.h"

namespace gateway {

struct PageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// A picture as it goes over HTTP.
struct PagePicture {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  const char* contentType = "";
};

class WebDocument {
 public:
  // How many encoded pages (PNG, converted pictures) a document keeps in memory.
  static constexpr size_t kCachedPictures = 6;

  // Opens the fetched file `path`, whose kind its name tells (as the window's open
  // by type does). Nothing, with the reason in *error, when it is of a kind a
  // browser cannot be shown or cannot be read. The file is deleted in either case
  // once nobody needs it.
  static std::unique_ptr<WebDocument> Open(const std::string& path, std::string* error);

  ~WebDocument();
  WebDocument(const WebDocument&) = delete;
  WebDocument& operator=(const WebDocument&) = delete;

  const std::string& Id() const { return id_; }
  int PageCount() const { return static_cast<int>(sizes_.size()); }
  const std::vector<PageSize>& PageSizes() const { return sizes_; }

  // The picture of page `page`; false for a page outside the document or one
  // that cannot be read. Safe from any thread.
  bool Picture(int page, PagePicture* out);

 private:
  enum class Kind { kContainer, kJpeg, kPicture };
  WebDocument() = default;
  bool Encode(int page, PagePicture* out);

  std::string id_;
  std::string path_;
  Kind kind_ = Kind::kContainer;
  std::vector<PageSize> sizes_;
  std::mutex mutex_;  // the container and the cache
  documents::PageContainer container_;
  // Single pictures and recently encoded pages, the newest first.
  std::list<std::pair<int, PagePicture>> cache_;
};

// 32 lower-case hexadecimal digits of the system's random source; empty when it
// fails.
std::string RandomId();

}  // namespace gateway
