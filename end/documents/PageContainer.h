// The page-document container (.pgx): a converted document as one file.
//
//   offset 0  4 bytes  magic "PGXC"
//   offset 4  4 bytes  page count, signed, 0 to 1023
//   offset 8           page records back to back, page 0 first:
//                        4 bytes body length L, then L bytes of body
//   at the end         1 byte 0x15
//
// A body is a complete JPEG file (colour pages) or an ML10 block (one-bit pages):
//   "ML10", raw size (4 bytes, stride × height of the bitmap), width (2 bytes),
//   height (2 bytes), then the bitmap compressed with LZO1X-1.
// The one-bit bitmap has rows bottom-up, stride ((width + 7) / 8) rounded up to a
// multiple of 4, the leftmost pixel in the high bit, 0 black and 1 white.
//
// PageContainer is the container a view owns: it opens one file for reading
// (offset table, page loads, copies) or fills a new one from the spool page files
// of a conversion. Failures come back as ContainerStatus values; the view shows
// the message boxes (MessageFor).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"

namespace documents {

inline constexpr char kContainerMagic[] = "PGXC";
inline constexpr char kMl10Magic[] = "ML10";
inline constexpr uint8_t kContainerEndByte = 0x15;
inline constexpr size_t kContainerHeaderSize = 8;
inline constexpr size_t kMl10HeaderSize = 12;
// Size of the page offset table of a view.
inline constexpr int kPageTableEntries = 1024;
// The largest page count a container may hold: opening refuses more, and a
// conversion stops collecting there, so every container written can be opened.
inline constexpr int kMaxPages = 1023;

// Message boxes the view shows.
inline constexpr char kOpenFileCaption[] = "Open file";
inline constexpr char kOpenFailedText[] = "Failed open the file";
inline constexpr char kBadFileText[] = "The file is bad!\r\n";  // followed by the path
inline constexpr char kSaveFailedText[] = "Failed to open file to write";
inline constexpr char kSaveMemoryText[] = "Memory error";

enum class ContainerStatus {
  kOk,
  kCannotOpen,     // Open: the file cannot be opened
  kBadFile,        // Open: not "PGXC", shorter than the header, count outside 0..1023
  kCannotCreate,   // Begin, CopyTo: the target cannot be created
  kWriteFailed,    // a record, the finishing bytes or a copy could not be written
  kWrongState,     // the operation does not fit: nothing open, or not filling
  kNoSuchPage,     // page number outside the pages that were found
  kBadPage,        // the record cannot be read or decoded
  kFull,           // kMaxPages pages collected already
  kSpoolSkipped,   // the spool page file is missing, short, unknown or cut short
  kEncodeFailed,   // the page could not be encoded
  kOutOfMemory,
};

// The message box for a failure of Open or CopyTo: its text and caption. The text
// is empty for statuses that show nothing.
struct ContainerMessage {
  std::string text;
  std::string caption;
};
ContainerMessage MessageFor(ContainerStatus status, const std::string& path);

// A short English description, for tools and traces.
const char* Describe(ContainerStatus status);

enum class PageKind { kJpeg, kMl10 };

// What a page record holds, without decoding its pixels.
struct PageInfo {
  PageKind kind = PageKind::kJpeg;
  uint32_t bodyLength = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// "ML10" in the first four bytes marks an ML10 block; anything else is a JPEG.
PageKind KindOfBody(const uint8_t* body, size_t size);

// Decodes a page record's body into a 24-bit (JPEG) or 1-bit (ML10) bitmap. An ML10
// block is decompressed into exactly its raw size, which must match its width and
// height. *detail receives the decoder's message for a JPEG that fails.
ContainerStatus DecodePageBody(const uint8_t* body, size_t size, imaging::Bitmap* page,
                               std::string* detail = nullptr,
                               const imaging::DecodeLimits& limits = {});

// Encodes a one-bit bitmap as an ML10 block.
bool EncodeMl10Body(const imaging::Bitmap& page, std::vector<uint8_t>* body);

class PageContainer {
 public:
  enum class State { kNone, kFilling, kOpen };

  PageContainer();
  ~PageContainer();
  PageContainer(const PageContainer&) = delete;
  PageContainer& operator=(const PageContainer&) = delete;

  State GetState() const { return state_; }
  // The file open for reading or being filled.
  const std::string& Path() const { return path_; }
  // Pages found on open, or appended while filling.
  int PageCount() const { return pageCount_; }

  // --- Reading ---

  // Opens a container, closing whatever was open or being filled. Locates every
  // complete record up to the header's page count; a file cut short opens with
  // the pages that are whole (HeaderClaimsMore() then tells). On failure nothing
  // is open.
  ContainerStatus Open(const std::string& path);
  // The same for a container held in memory.
  ContainerStatus OpenMemory(std::vector<uint8_t> bytes);
  // True when the header counted more pages than the file holds whole.
  bool HeaderClaimsMore() const { return headerCount_ > pageCount_; }

  // Limits applied when pages are decoded.
  void SetLimits(const imaging::DecodeLimits& limits) { limits_ = limits; }

  ContainerStatus GetPageInfo(int page, PageInfo* info);
  // Reads and decodes one page, reusing the bitmap's memory where it fits.
  ContainerStatus LoadPage(int page, imaging::Bitmap* out, std::string* detail = nullptr);
  // The raw body of a page record.
  ContainerStatus ReadPageBody(int page, std::vector<uint8_t>* body);
  // Copies the open container file to another path (nothing to do when it is the
  // same file). A copy that fails half way is removed.
  ContainerStatus CopyTo(const std::string& path);

  // --- Filling (a conversion) ---

  // Creates the file (truncating it) as a complete empty container: "PGXC", count
  // 0, end byte. Records then overwrite the end byte. With `fresh`, only a file
  // that does not exist yet, never through a link.
  ContainerStatus Begin(const std::string& path, bool fresh = false);
  // Turns the next spool page file of the series ("<spoolBase>.<n>", n from 1,
  // advancing on every call, from 1 again when the base changes: a conversion
  // printed as more than one job) into a page record, turned by `rotation` (0 none,
  // 1 counter-clockwise, 2 clockwise): 24-bit pages as JPEG at quality 75, 1-bit
  // pages as ML10. The spool file is deleted once its record is written (tools
  // keep it with deleteSpoolFile false); a file that cannot be used is left on
  // disk and skipped (kSpoolSkipped).
  ContainerStatus AppendSpoolPage(const std::string& spoolBase, int rotation,
                                  bool deleteSpoolFile = true);
  // Number of the spool page file the next AppendSpoolPage reads.
  int NextSpoolNumber() const { return nextSpool_; }
  // Appends a bitmap (24 or 1 bit per pixel) as a page record.
  ContainerStatus AppendPage(const imaging::Bitmap& page);
  // Writes the end byte and then the page count, and closes the file; with at
  // least one page the container is opened again for reading. A container whose
  // finishing fails keeps page count 0 in its header.
  ContainerStatus Finish();

  // Closes the file. A container being filled stays as it is: its header still
  // counts 0 pages, so it never claims records it may not have.
  void Close();

 private:
  bool ReadAt(uint64_t offset, uint8_t* dst, size_t size);
  bool WriteAt(uint64_t offset, const uint8_t* src, size_t size);
  ContainerStatus LocatePages();
  ContainerStatus ReadBody(int page, uint32_t* length);

  State state_ = State::kNone;
  std::string path_;
  int fd_ = -1;
  std::vector<uint8_t> memory_;  // container opened from memory
  uint64_t size_ = 0;            // length of the open file
  int pageCount_ = 0;
  int headerCount_ = 0;
  std::array<uint64_t, kPageTableEntries> offsets_{};  // position of each record
  uint64_t writePosition_ = 0;  // where the next record goes while filling
  int nextSpool_ = 1;
  std::string spoolBase_;  // the series nextSpool_ counts in
  imaging::ImageBuffer body_;   // record body, reused for every page
  imaging::DecodeLimits limits_;
  // Reused for every page of a conversion; freed when the file is closed.
  imaging::Bitmap spoolPage_;
  imaging::Bitmap turnedPage_;
  std::vector<uint8_t> encoded_;
};

}  // namespace documents
