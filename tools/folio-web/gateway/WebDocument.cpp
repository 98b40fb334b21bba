/*
 * Turns a fetched file into page pictures for browsers. Open sorts the file by kind: container
 * pages are sized up front and encoded on demand, a JPEG is kept as it is, a BMP is re-encoded as
 * JPEG, and a GIF's first image becomes PNG. Pictures sit in cache_, newest first, under mutex_,
 * and Picture moves each hit to the front. The document owns the file on disk and unlinks it when
 * destroyed. Each document gets a random 32-character hex id.
 */
#include "gateway/WebDocument.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "gateway/PagePng.h"
#include "imaging/BmpFile.h"
#include "imaging/GifDecoder.h"
#include "imaging/JpegFile.h"
#include "import/PrintHandler.h"

namespace gateway {
namespace {

constexpr char kJpegType[] = "image/jpeg";
constexpr char kPngType[] = "image/png";

// Reads until end of file, failing only if the file won't open or the stream goes bad.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The bytes are held through a shared pointer to const, so the cache and every caller share one
// copy.
PagePicture MakePicture(std::vector<uint8_t>&& bytes, const char* type) {
  return PagePicture{std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), type};
}

}  // namespace

// getrandom may return fewer bytes than asked, so it is called until all 16 arrive. An error or a
// zero return gives an empty id, which Open treats as failure.
std::string RandomId() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return {};
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (uint8_t b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

// path_ is set before anything can fail, so an early return destroys the document and its
// destructor unlinks the file too.
std::unique_ptr<WebDocument> WebDocument::Open(const std::string& path, std::string* error) {
  std::unique_ptr<WebDocument> document(new WebDocument);
  document->path_ = path;  // deleted with the document from here on
  document->id_ = RandomId();
  if (document->id_.empty()) {
    *error = "no random id";
    return nullptr;
  }
  switch (import::ClassifyOpen(path)) {
    case import::OpenKind::kContainer: {
      documents::PageContainer& container = document->container_;
      const documents::ContainerStatus status = container.Open(path);
      if (status != documents::ContainerStatus::kOk) {
        *error = documents::Describe(status);
        return nullptr;
      }
      document->kind_ = Kind::kContainer;
      for (int page = 0; page < container.PageCount(); ++page) {
        documents::PageInfo info;
        // A page whose header cannot be read shows white, as the window shows it.
        if (container.GetPageInfo(page, &info) != documents::ContainerStatus::kOk) info = {};
        document->sizes_.push_back(PageSize{info.width, info.height});
      }
      // A container with no pages is refused.
      if (document->sizes_.empty()) {
        *error = "no pages";
        return nullptr;
      }
      return document;
    }
    case import::OpenKind::kJpeg: {
      std::vector<uint8_t> bytes;
      PageSize size;
      if (!ReadWholeFile(path, &bytes) || !imaging::ReadJpegSize(bytes.data(), bytes.size(), &size.width, &size.height)) {
        *error = "not a JPEG file";
        return nullptr;
      }
      document->kind_ = Kind::kJpeg;
      document->sizes_.push_back(size);
      // Single-picture kinds put page 0 in the cache at open. Encode never runs for them, so that
      // entry is never evicted.
      document->cache_.emplace_front(0, MakePicture(std::move(bytes), kJpegType));
      return document;
    }
    case import::OpenKind::kBitmap: {
      imaging::BmpReader reader;
      imaging::Bitmap bitmap;
      std::vector<uint8_t> jpeg;
      if (!reader.Load(path, &bitmap) || !imaging::EncodeJpeg(bitmap, imaging::kJpegPageQuality, &jpeg)) {
        *error = "not a BMP file";
        return nullptr;
      }
      document->kind_ = Kind::kPicture;
      document->sizes_.push_back(PageSize{bitmap.width, bitmap.height});
      document->cache_.emplace_front(0, MakePicture(std::move(jpeg), kJpegType));
      return document;
    }
    case import::OpenKind::kGif: {
      imaging::GifDecoder decoder;
      imaging::Bitmap bitmap;
      std::vector<uint8_t> png;
      int width = 0, height = 0;
      std::optional<imaging::GifImage> image;
      // Only the first image is used. The page size comes from the decoder's Load, not from the
      // bitmap.
      if (decoder.Load(path, &width, &height)) image = decoder.NextImage();
      if (!image || !image->ToBitmap(&bitmap) || !EncodePng(bitmap, &png)) {
        *error = "not a GIF file";
        return nullptr;
      }
      document->kind_ = Kind::kPicture;
      document->sizes_.push_back(PageSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)});
      document->cache_.emplace_front(0, MakePicture(std::move(png), kPngType));
      return document;
    }
    default:
      *error = "a kind of document a browser cannot be shown";
      return nullptr;
  }
}

WebDocument::~WebDocument() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

// The range check runs without the lock. A cache hit moves to the front, so eviction drops the
// least recently used picture. On a miss only containers can make one, and Encode runs while the
// lock is held.
bool WebDocument::Picture(int page, PagePicture* out) {
  if (page < 0 || page >= PageCount()) return false;
  std::lock_guard lock(mutex_);
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first != page) continue;
    // splice moves the node without invalidating `it`, so it still refers to the entry that was
    // found.
    cache_.splice(cache_.begin(), cache_, it);
    *out = it->second;
    return true;
  }
  if (kind_ != Kind::kContainer) return false;
  return Encode(page, out);
}

// Must be called with mutex_ held, since it changes cache_. Only PNG results are cached, and past
// kCachedPictures the oldest entry is dropped.
bool WebDocument::Encode(int page, PagePicture* out) {
  std::vector<uint8_t> body;
  if (container_.ReadPageBody(page, &body) != documents::ContainerStatus::kOk) return false;
  if (documents::KindOfBody(body.data(), body.size()) == documents::PageKind::kJpeg) {
    // JPEG pages go out as the bytes they are; the system keeps them cached.
    *out = MakePicture(std::move(body), kJpegType);
    return true;
  }
  imaging::Bitmap bitmap;
  std::vector<uint8_t> png;
  if (documents::DecodePageBody(body.data(), body.size(), &bitmap) != documents::ContainerStatus::kOk ||
      !EncodePng(bitmap, &png))
    return false;
  *out = MakePicture(std::move(png), kPngType);
  cache_.emplace_front(page, *out);
  if (cache_.size() > kCachedPictures) cache_.pop_back();
  return true;
}

}  // namespace gateway
