/*
 * Keeps a document's pages in one container, either a file or a buffer. The container is a header
 * of magic and page count, then one record per page (a u32 body length and the body, JPEG or
 * ML10), then an end byte. Open or OpenMemory checks the header and indexes the records in
 * offsets_. ReadBody then fetches a body into the shared body_ buffer for GetPageInfo, LoadPage
 * and ReadPageBody. Begin, then AppendPage or AppendSpoolPage, then Finish write a new container
 * and reopen it for reading; the count goes in last, so an unfinished file reads as empty.
 */
#include "documents/PageContainer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "imaging/JpegFile.h"
#include "imaging/PageCodec.h"
#include "imaging/Rotate.h"
#include "spool/SpoolPage.h"
#include "platform/Trace.h"
#include "coding/LittleEndian.h"
#include "platform/FileIo.h"

namespace documents {
namespace {

// The size of the stack buffer that CopyTo moves the file through.
constexpr size_t kCopyChunk = 4096;

// The same device and inode means that path names the open file, even under another name.
bool SameFile(int fd, const std::string& path) {
  struct stat open {}, target {};
  return fstat(fd, &open) == 0 && stat(path.c_str(), &target) == 0 &&
         open.st_dev == target.st_dev && open.st_ino == target.st_ino;
}

}  // namespace

// Only the open and save failures have a message box, and other statuses give an empty message; a
// bad file adds its path to the text.
ContainerMessage MessageFor(ContainerStatus status, const std::string& path) {
  switch (status) {
    case ContainerStatus::kCannotOpen: return {kOpenFailedText, kOpenFileCaption};
    case ContainerStatus::kBadFile: return {std::string(kBadFileText) + path, kOpenFileCaption};
    case ContainerStatus::kCannotCreate:
    case ContainerStatus::kWriteFailed: return {kSaveFailedText, {}};
    case ContainerStatus::kOutOfMemory: return {kSaveMemoryText, {}};
    default: return {};
  }
}

// Short texts for traces, one for each status.
const char* Describe(ContainerStatus status) {
  switch (status) {
    case ContainerStatus::kOk: return "ok";
    case ContainerStatus::kCannotOpen: return "cannot open the file";
    case ContainerStatus::kBadFile: return "not a page container";
    case ContainerStatus::kCannotCreate: return "cannot create the file";
    case ContainerStatus::kWriteFailed: return "write failed";
    case ContainerStatus::kWrongState: return "no container in the right state";
    case ContainerStatus::kNoSuchPage: return "no such page";
    case ContainerStatus::kBadPage: return "page record damaged";
    case ContainerStatus::kFull: return "container full";
    case ContainerStatus::kSpoolSkipped: return "spool page skipped";
    case ContainerStatus::kEncodeFailed: return "page could not be encoded";
    case ContainerStatus::kOutOfMemory: return "out of memory";
  }
  return "unknown";
}

// Anything that does not start with the ML10 magic, including bodies under four bytes, is treated
// as JPEG.
PageKind KindOfBody(const uint8_t* body, size_t size) {
  return size >= 4 && std::memcmp(body, kMl10Magic, 4) == 0 ? PageKind::kMl10 : PageKind::kJpeg;
}

ContainerStatus DecodePageBody(const uint8_t* body, size_t size, imaging::Bitmap* page,
                               std::string* detail, const imaging::DecodeLimits& limits) {
  if (KindOfBody(body, size) == PageKind::kJpeg) {
    std::string error;
    if (imaging::ReadJpegMemory(body, size, page, &error, limits)) return ContainerStatus::kOk;
    if (detail) *detail = error;
    // Only the JPEG reader's out-of-memory error is told apart; every other failure counts as a
    // damaged page.
    return error == imaging::kJpegOutOfMemory ? ContainerStatus::kOutOfMemory
                                              : ContainerStatus::kBadPage;
  }
  // The bitmap is emptied first, so no failure below leaves stale pixels.
  page->Reset();
  if (size < kMl10HeaderSize) return ContainerStatus::kBadPage;
  // ML10 layout: magic, raw size (u32 at 4), width and height (u16 at 8 and 10), then the
  // compressed rows from kMl10HeaderSize.
  const uint32_t rawSize = coding::DecodeU32(body + 4);
  const uint32_t width = coding::DecodeU16(body + 8);
  const uint32_t height = coding::DecodeU16(body + 10);
  // The raw size must be exactly what width and height describe, or the bitmap
  // would be read past its end.
  if (width == 0 || height == 0 || rawSize != imaging::RowStride(width, 1) * height)
    return ContainerStatus::kBadPage;
  // Allocation refuses pages above limits.maxPixels as well as a real shortage of memory.
  if (!page->Allocate(width, height, 1, limits.maxPixels)) return ContainerStatus::kOutOfMemory;
  imaging::PageCodec codec;
  const long length = codec.Decompress(body + kMl10HeaderSize, size - kMl10HeaderSize,
                                       page->bits.data(), rawSize);
  // The codec must yield exactly the raw size; anything else means damaged data.
  if (length != static_cast<long>(rawSize)) {
    page->Reset();
    return ContainerStatus::kBadPage;
  }
  return ContainerStatus::kOk;
}

bool EncodeMl10Body(const imaging::Bitmap& page, std::vector<uint8_t>* body) {
  body->clear();
  const size_t rawSize = page.Stride() * page.height;
  // Only 1-bit pages are taken; width and height must fit their 16-bit fields, and the bits must
  // hold every row.
  if (page.bitsPerPixel != 1 || page.width == 0 || page.height == 0 || page.width > 0xFFFF ||
      page.height > 0xFFFF || page.bits.size() < rawSize)
    return false;
  // Sized for the codec's worst case, then shrunk to the real length.
  body->resize(kMl10HeaderSize + imaging::PageCodec::WorstCase(rawSize));
  std::memcpy(body->data(), kMl10Magic, 4);
  coding::EncodeU32(body->data() + 4, static_cast<uint32_t>(rawSize));
  coding::EncodeU16(body->data() + 8, static_cast<uint16_t>(page.width));
  coding::EncodeU16(body->data() + 10, static_cast<uint16_t>(page.height));
  imaging::PageCodec codec;
  const size_t compressed = codec.Compress(page.bits.data(), rawSize, body->data() + kMl10HeaderSize);
  // A compressed length of 0 means the codec failed.
  if (compressed == 0) {
    body->clear();
    return false;
  }
  body->resize(kMl10HeaderSize + compressed);
  return true;
}

PageContainer::PageContainer() = default;

PageContainer::~PageContainer() { Close(); }

// Returns every field to the no-container state and releases the buffers rather than just emptying
// them.
void PageContainer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  memory_.clear();
  memory_.shrink_to_fit();
  state_ = State::kNone;
  size_ = 0;
  pageCount_ = headerCount_ = 0;
  writePosition_ = 0;
  spoolPage_.Reset();
  turnedPage_.Reset();
  encoded_.clear();
  encoded_.shrink_to_fit();
}

bool PageContainer::ReadAt(uint64_t offset, uint8_t* dst, size_t size) {
  // Written as two tests so that offset + size cannot wrap: a read must end within size_.
  if (offset > size_ || size > size_ - offset) return false;
  // With no descriptor, the container lives in memory_.
  if (fd_ < 0) {
    if (size) std::memcpy(dst, memory_.data() + offset, size);
    return true;
  }
  while (size > 0) {
    // pread may return fewer bytes than asked, so it loops; interrupted calls are retried, and 0
    // (end of file) fails.
    const ssize_t got = pread(fd_, dst, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool PageContainer::WriteAt(uint64_t offset, const uint8_t* src, size_t size) {
  while (size > 0) {
    // The same loop for writes, used only on a descriptor opened for writing.
    const ssize_t done = pwrite(fd_, src, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    src += done;
    offset += static_cast<uint64_t>(done);
    size -= static_cast<size_t>(done);
  }
  return true;
}

ContainerStatus PageContainer::Open(const std::string& path) {
  Close();
  // Read-only; O_CLOEXEC keeps the descriptor out of child processes.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  // Only regular files are taken.
  if (fd_ < 0 || fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    Close();
    return ContainerStatus::kCannotOpen;
  }
  size_ = static_cast<uint64_t>(info.st_size);
  const ContainerStatus status = LocatePages();
  // Any failure closes again, so a container is either fully open or not open at all.
  if (status != ContainerStatus::kOk) {
    Close();
    return status;
  }
  // The path is kept only for a file that opened.
  path_ = path;
  return status;
}

ContainerStatus PageContainer::OpenMemory(std::vector<uint8_t> bytes) {
  Close();
  // The container takes over the bytes, and ReadAt serves them from memory_.
  memory_ = std::move(bytes);
  size_ = memory_.size();
  const ContainerStatus status = LocatePages();
  if (status != ContainerStatus::kOk) {
    Close();
    return status;
  }
  path_.clear();
  return status;
}

ContainerStatus PageContainer::LocatePages() {
  uint8_t header[kContainerHeaderSize];
  if (!ReadAt(0, header, sizeof header) || std::memcmp(header, kContainerMagic, 4) != 0)
    return ContainerStatus::kBadFile;
  const int32_t count = coding::DecodeI32(header + 4);
  // A negative count or one above kMaxPages marks the file as no container.
  if (count < 0 || count > kMaxPages) return ContainerStatus::kBadFile;
  // Only records that lie whole inside the file count as pages.
  uint64_t position = kContainerHeaderSize;
  int found = 0;
  // The first record that does not lie whole in the file ends the walk: with a count of 5 and the
  // file cut inside the third record, two pages are found.
  while (found < count) {
    uint8_t length[4];
    if (!ReadAt(position, length, 4)) break;
    const uint64_t end = position + 4 + coding::DecodeU32(length);
    if (end > size_) break;
    offsets_[found++] = position;
    position = end;
  }
  // headerCount_ is what the header says; pageCount_ is what can actually be read.
  headerCount_ = count;
  pageCount_ = found;
  state_ = State::kOpen;
  return ContainerStatus::kOk;
}

ContainerStatus PageContainer::ReadBody(int page, uint32_t* length) {
  // Pages already appended to a container being filled can be read too, so a
  // conversion shows its first pages while the rest are still printing.
  if (state_ != State::kOpen && state_ != State::kFilling) return ContainerStatus::kWrongState;
  if (page < 0 || page >= pageCount_) return ContainerStatus::kNoSuchPage;
  uint8_t field[4];
  // A record is a u32 length, then the body; ReadAt checks the body's bounds against size_.
  if (!ReadAt(offsets_[page], field, 4)) return ContainerStatus::kBadPage;
  *length = coding::DecodeU32(field);
  // body_ is reused for every page, so its contents hold only until the next read.
  if (!body_.Resize(*length)) return ContainerStatus::kOutOfMemory;
  if (!ReadAt(offsets_[page] + 4, body_.data(), *length)) return ContainerStatus::kBadPage;
  return ContainerStatus::kOk;
}

// Fills in the body length, kind and size; info is cleared first, so it is empty on any failure.
ContainerStatus PageContainer::GetPageInfo(int page, PageInfo* info) {
  *info = PageInfo();
  uint32_t length = 0;
  const ContainerStatus status = ReadBody(page, &length);
  if (status != ContainerStatus::kOk) return status;
  const uint8_t* body = body_.data();
  info->bodyLength = length;
  info->kind = KindOfBody(body, length);
  // ML10 sizes come straight from the header, without decompressing.
  if (info->kind == PageKind::kMl10) {
    if (length < kMl10HeaderSize) return ContainerStatus::kBadPage;
    info->width = coding::DecodeU16(body + 8);
    info->height = coding::DecodeU16(body + 10);
    return ContainerStatus::kOk;
  }
  // JPEG sizes are read from the stream by ReadJpegSize.
  return imaging::ReadJpegSize(body, length, &info->width, &info->height)
             ? ContainerStatus::kOk
             : ContainerStatus::kBadPage;
}

ContainerStatus PageContainer::LoadPage(int page, imaging::Bitmap* out, std::string* detail) {
  uint32_t length = 0;
  const ContainerStatus status = ReadBody(page, &length);
  if (status != ContainerStatus::kOk) {
    // A page that cannot be read leaves an empty bitmap.
    out->Reset();
    return status;
  }
  // Decoding keeps to the container's limits_.
  return DecodePageBody(body_.data(), length, out, detail, limits_);
}

ContainerStatus PageContainer::ReadPageBody(int page, std::vector<uint8_t>* body) {
  uint32_t length = 0;
  const ContainerStatus status = ReadBody(page, &length);
  if (status != ContainerStatus::kOk) return status;
  // Copies the raw body out of the shared buffer, undecoded.
  body->assign(body_.data(), body_.data() + length);
  return ContainerStatus::kOk;
}

ContainerStatus PageContainer::CopyTo(const std::string& path) {
  // Only a container opened for reading is copied; while it is being filled, its file still counts
  // 0 pages.
  if (state_ != State::kOpen) return ContainerStatus::kWrongState;
  // Copying onto the open file would truncate it before it is read, so that case succeeds at once;
  // a memory container has no descriptor and is always written out.
  if (fd_ >= 0 && SameFile(fd_, path)) return ContainerStatus::kOk;
  const int target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (target < 0) return ContainerStatus::kCannotCreate;
  uint8_t chunk[kCopyChunk];
  bool ok = true;
  for (uint64_t at = 0; ok && at < size_;) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, size_ - at));
    ok = ReadAt(at, chunk, step) && platform::WriteAll(target, chunk, step);
    at += step;
  }
  // A failed close also fails the copy, and a partial copy is removed.
  ok = ::close(target) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    return ContainerStatus::kWriteFailed;
  }
  return ContainerStatus::kOk;
}

ContainerStatus PageContainer::Begin(const std::string& path, bool fresh) {
  Close();
  // A fresh container must be a new file, with no symlink followed; otherwise an existing file is
  // truncated.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | (fresh ? O_EXCL | O_NOFOLLOW : O_TRUNC) | O_CLOEXEC, 0644);
  if (fd_ < 0) return ContainerStatus::kCannotCreate;
  // A header with count 0, then the end byte: until Finish the file reads as an empty container.
  uint8_t empty[kContainerHeaderSize + 1];
  std::memcpy(empty, kContainerMagic, 4);
  coding::EncodeU32(empty + 4, 0);
  empty[8] = kContainerEndByte;
  if (!WriteAt(0, empty, sizeof empty)) {
    Close();
    return ContainerStatus::kWriteFailed;
  }
  path_ = path;
  state_ = State::kFilling;
  writePosition_ = kContainerHeaderSize;  // the first record overwrites the end byte
  size_ = writePosition_;
  // Spool file numbers start again at 1.
  nextSpool_ = 1;
  spoolBase_.clear();
  return ContainerStatus::kOk;
}

ContainerStatus PageContainer::AppendPage(const imaging::Bitmap& page) {
  if (state_ != State::kFilling) return ContainerStatus::kWrongState;
  // The container is full once pageCount_ reaches kMaxPages, the most a header may count.
  if (pageCount_ >= kMaxPages) return ContainerStatus::kFull;
  std::vector<uint8_t>& body = encoded_;
  // 24-bit pages become JPEG at kJpegPageQuality; all others go to ML10, which takes only 1-bit
  // pages.
  const bool encoded = page.bitsPerPixel == 24
                           ? imaging::EncodeJpeg(page, imaging::kJpegPageQuality, &body)
                           : EncodeMl10Body(page, &body);
  // The record's length field is 32 bits, so larger bodies cannot be stored.
  if (!encoded || body.size() > UINT32_MAX) return ContainerStatus::kEncodeFailed;
  uint8_t length[4];
  coding::EncodeU32(length, static_cast<uint32_t>(body.size()));
  if (!WriteAt(writePosition_, length, 4) ||
      !WriteAt(writePosition_ + 4, body.data(), body.size())) {
    // Cut off whatever part of the record arrived, so the next one follows cleanly.
    if (ftruncate(fd_, static_cast<off_t>(writePosition_)) != 0) {
      platform::Trace("page record cut failed:%d\n", errno);
    }
    return ContainerStatus::kWriteFailed;
  }
  // The record is indexed and size_ moves past it, so ReadBody can already read the page.
  offsets_[pageCount_++] = writePosition_;
  writePosition_ += 4 + body.size();
  size_ = writePosition_;
  return ContainerStatus::kOk;
}

ContainerStatus PageContainer::AppendSpoolPage(const std::string& spoolBase, int rotation,
                                               bool deleteSpoolFile) {
  if (state_ != State::kFilling) return ContainerStatus::kWrongState;
  if (pageCount_ >= kMaxPages) return ContainerStatus::kFull;
  // Every call uses up one file number, so that one bad page file never holds
  // back the pages printed after it.
  if (spoolBase != spoolBase_) {
    spoolBase_ = spoolBase;
    nextSpool_ = 1;
  }
  const std::string path = spool::PagePath(spoolBase, nextSpool_++);
  uint64_t fileLength = 0;
  const spool::ReadStatus read = spool::ReadPage(path, &spoolPage_, &fileLength);
  // The length is traced for every spool file that exists, even one that fails to read.
  if (read != spool::ReadStatus::kMissing)
    platform::Trace("frame len:%d\n", static_cast<int>(fileLength));
  if (read == spool::ReadStatus::kOutOfMemory) return ContainerStatus::kOutOfMemory;
  // A missing or damaged spool file skips only this page.
  if (read != spool::ReadStatus::kOk) return ContainerStatus::kSpoolSkipped;

  const imaging::Bitmap* page = &spoolPage_;
  // Only quarter turns are applied; any other rotation appends the page as read.
  if (rotation == imaging::kRotateCounterClockwise || rotation == imaging::kRotateClockwise) {
    const auto start = std::chrono::steady_clock::now();
    if (!imaging::RotateBitmap(spoolPage_, rotation, &turnedPage_)) return ContainerStatus::kOutOfMemory;
    page = &turnedPage_;
    const auto took = std::chrono::steady_clock::now() - start;
    platform::Trace("time:%d\n", static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  }
  const ContainerStatus status = AppendPage(*page);
  // The spool file is removed only after its page is in the container.
  if (status == ContainerStatus::kOk && deleteSpoolFile) ::unlink(path.c_str());
  return status;
}

ContainerStatus PageContainer::Finish() {
  if (state_ != State::kFilling) return ContainerStatus::kWrongState;
  // The count goes in last and only after the records are on disk, so a container
  // never counts pages it does not hold.
  const uint8_t end = kContainerEndByte;
  uint8_t count[4];
  coding::EncodeU32(count, static_cast<uint32_t>(pageCount_));
  // The order is: end byte after the last record, the file cut just past it, a sync of the
  // records, then the count at offset 4 and a second sync.
  const bool ok = WriteAt(writePosition_, &end, 1) &&
                  ftruncate(fd_, static_cast<off_t>(writePosition_ + 1)) == 0 &&
                  fdatasync(fd_) == 0 && WriteAt(4, count, 4) && fdatasync(fd_) == 0;
  // The descriptor is closed whatever happened, and a failed close fails Finish too.
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  // Close resets the fields, so the path and page count are kept across it.
  const std::string path = path_;
  const int pages = pageCount_;
  Close();
  path_ = path;
  if (!ok || !closed) return ContainerStatus::kWriteFailed;
  if (pages == 0) return ContainerStatus::kOk;  // an empty container is not reopened
  // Reopening indexes the finished file and leaves the container open for reading like any other.
  return Open(path);
}

}  // namespace documents
