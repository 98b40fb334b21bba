/*
 * Holds what a view shows: a page container that is open or being filled by a conversion, or a
 * single picture (JPEG, BMP, GIF, metafile, capture), or a blank page, together with one drawing
 * per page. Each Open method decodes into a local object first and only on success calls
 * DropDocument, then sets kind, size and page counts and moves the output path. ReplaceOutputPath
 * deletes the previous output file when it is one of this document's own temporary files. A
 * conversion runs BeginConversion, then AppendSpoolPage for each spool file, then
 * FinishConversion. Session records carry userId_ and viewNumber_.
 */
#include "documents/ViewDocument.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "documents/Metafile.h"
#include "imaging/BmpFile.h"
#include "imaging/GifDecoder.h"
#include "imaging/JpegFile.h"
#include "platform/Dialogs.h"
#include "platform/FileIo.h"
#include "platform/System.h"
#include "platform/Trace.h"
#include "protocol/Action.h"
#include "protocol/Announcement.h"

namespace documents {
namespace {

constexpr char kContainerExtension[] = ".pgx";
constexpr char kJpegExtension[] = ".jpg";
// The wide image is cut into at most 5 × 5 tiles: four columns of 400 pixels and a last one of
// 255, four rows of 335 and a last one of 33.
constexpr int kTileRows = 5;
constexpr int kTileColumns = 5;
constexpr uint32_t kTileWidth = 400;
constexpr uint32_t kLastTileWidth = 255;
constexpr uint32_t kTileHeight = 335;
constexpr uint32_t kLastTileHeight = 33;

// Numbers the documents of the process: seeded once from the tick count, then one
// per document, wrapping at 16 bits.
uint16_t NextDocumentNumber() {
  // Only the low 16 bits of the tick count seed the counter; fetch_add hands out the previous
  // value, and an unsigned 16-bit atomic wraps from 65535 to 0.
  static std::atomic<uint16_t> next{static_cast<uint16_t>(platform::GetTickCount() & 0xFFFF)};
  return next.fetch_add(1);
}

using platform::SameFile;

bool RemoveFile(const std::string& path) {
  std::error_code error;
  // Uses the error_code overload, so a missing or locked file gives false instead of an exception.
  return std::filesystem::remove(path, error);
}

// Byte position where the last `count` characters of UTF-8 text start.
size_t StartOfLastChars(const std::string& text, size_t count) {
  size_t at = text.size();
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. For "photo.jpg" and
  // count 4 this stops at byte 5, the start of ".jpg". Text shorter than count gives 0.
  while (count > 0 && at > 0) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) --count;
  }
  return at;
}

std::string AsciiLower(std::string text) {
  // Only A to Z change; bytes of multi-byte UTF-8 characters stay as they are.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

DocumentMessage Message(const std::string& text, const std::string& caption = {},
                        unsigned style = platform::MB_OK) {
  return {text, caption, style};
}

DocumentMessage FromContainer(ContainerStatus status, const std::string& path) {
  const ContainerMessage message = MessageFor(status, path);
  return Message(message.text, message.caption);
}

}  // namespace

std::vector<ImageTile> WideImageTiles(uint32_t width, uint32_t height) {
  std::vector<ImageTile> tiles;
  // Any other width gives no tiles at all, whatever the height.
  if (width != kWideImageWidth) return tiles;
  for (int row = 1; row <= kTileRows; ++row) {
    // Rows are counted up from the first bitmap row. For height 700: row 1 starts at 0 and row 2
    // at 335, both 335 high; row 3 starts at 670 and is cut to 30; row 4 would start at 1005, so
    // the loop stops with 15 tiles.
    const uint32_t bottom = kTileHeight * static_cast<uint32_t>(row - 1);
    if (bottom >= height) break;
    const uint32_t fullHeight = row == kTileRows ? kLastTileHeight : kTileHeight;
    for (int column = 1; column <= kTileColumns; ++column) {
      ImageTile tile;
      tile.row = row;
      tile.column = column;
      tile.left = kTileWidth * static_cast<uint32_t>(column - 1);
      tile.bottom = bottom;
      tile.width = column == kTileColumns ? kLastTileWidth : kTileWidth;
      tile.height = std::min(fullHeight, height - bottom);
      tiles.push_back(tile);
    }
  }
  return tiles;
}

int WriteWideImageTiles(const imaging::Bitmap& image, const std::string& directory) {
  // Tiles are copied three bytes per pixel, so only 24-bit images can be cut.
  if (image.bitsPerPixel != 24 || image.empty()) return 0;
  int written = 0;
  imaging::Bitmap tile;
  for (const ImageTile& t : WideImageTiles(image.width, image.height)) {
    // One bitmap is reused for every tile; a tile that cannot be allocated is skipped and not
    // counted.
    if (!tile.Allocate(t.width, t.height, 24)) continue;
    for (uint32_t y = 0; y < t.height; ++y)
      std::memcpy(tile.Row(y), image.Row(t.bottom + y) + t.left * 3, t.width * 3);
    tile.ClearRowPadding();
    char name[32];
    // Names the tile by its 1-based row and column, for example "m3_5.jpg".
    std::snprintf(name, sizeof name, "m%d_%d.jpg", t.row, t.column);
    if (imaging::WriteJpegFile(directory + name, tile, imaging::kJpegTileQuality)) ++written;
  }
  return written;
}

ViewDocument::ViewDocument()
    : tempDirectory_(platform::PrivateTempPath()), container_(std::make_unique<PageContainer>()) {
  // For document number 517 this gives "<temp>docs517.pgx"; every temporary file of this document
  // shares the stem "<temp>docs517.".
  defaultOutputPath_ =
      tempDirectory_ + "docs" + std::to_string(NextDocumentNumber()) + kContainerExtension;
  outputPath_ = defaultOutputPath_;
}

ViewDocument::~ViewDocument() {
  // The container is closed before its file is deleted.
  container_.reset();
  if (IsOwnTemporaryFile(outputPath_)) RemoveFile(outputPath_);
}

void ViewDocument::SetIdentity(uint32_t userId, uint16_t viewNumber) {
  userId_ = userId;
  viewNumber_ = viewNumber;
  // Existing drawings take the new owner; drawings added later get it in AddDrawing.
  for (auto& drawing : drawings_) drawing->SetOwner(static_cast<int>(userId_), viewNumber_);
}

// --- drawings ----------------------------------------------------------------

void ViewDocument::SetDrawingSender(drawing::DrawSender sender) {
  drawingSender_ = std::move(sender);
  for (auto& drawing : drawings_) drawing->SetSender(drawingSender_);
}

void ViewDocument::AddDrawing() {
  auto drawing = std::make_unique<drawing::PageDrawing>();
  drawing->SetOwner(static_cast<int>(userId_), viewNumber_);
  // The page index is the drawing's position, so drawings stay numbered 0, 1, 2 in order.
  drawing->SetPageIndex(static_cast<int>(drawings_.size()));
  drawing->SetSender(drawingSender_);
  drawings_.push_back(std::move(drawing));
}

void ViewDocument::ResetDrawings(int count) {
  drawings_.clear();
  // Keeps at least one drawing, even for a count of zero or less.
  GrowDrawings(std::max(count, 1));
}

void ViewDocument::GrowDrawings(int count) {
  while (static_cast<int>(drawings_.size()) < count) AddDrawing();
}

drawing::PageDrawing* ViewDocument::Drawing(int page) {
  // Gives null for a page outside the drawings, so callers must check it.
  return page >= 0 && page < DrawingCount() ? drawings_[static_cast<size_t>(page)].get() : nullptr;
}

const drawing::PageDrawing* ViewDocument::Drawing(int page) const {
  return page >= 0 && page < DrawingCount() ? drawings_[static_cast<size_t>(page)].get() : nullptr;
}

std::vector<drawing::PageDrawing*> ViewDocument::Drawings() {
  std::vector<drawing::PageDrawing*> all;
  all.reserve(drawings_.size());
  for (auto& drawing : drawings_) all.push_back(drawing.get());
  return all;
}

void ViewDocument::SetDocumentName(const std::string& text) { name_ = AsciiLower(text); }

void ViewDocument::SetDocumentNameFromPath(const std::string& path) {
  name_ = platform::FileNameOf(path);
}

bool ViewDocument::IsOwnTemporaryFile(const std::string& path) const {
  // The default path without its ".pgx", then a dot and an extension.
  const std::string stem =
      defaultOutputPath_.substr(0, defaultOutputPath_.size() - std::strlen(kContainerExtension) + 1);
  return path.size() > stem.size() && path.compare(0, stem.size(), stem) == 0 &&
         path.find_first_of("/\\", stem.size()) == std::string::npos;
}

void ViewDocument::ReplaceOutputPath(const std::string& path) {
  // The old file is deleted only when it is this document's temporary file and the new path does
  // not name that same file under another spelling.
  if (path != outputPath_ && IsOwnTemporaryFile(outputPath_) && !SameFile(outputPath_, path))
    RemoveFile(outputPath_);
  outputPath_ = path;
}

void ViewDocument::SetOutputPath(const std::string& path) { ReplaceOutputPath(path); }

void ViewDocument::DropDocument() {
  // Replacing the container closes its file. The output path and the drawings are left as they
  // are.
  container_ = std::make_unique<PageContainer>();
  gif_.reset();
  metafile_.clear();
  metafile_.shrink_to_fit();
  page_.Reset();
  unsaved_ = false;
}

void ViewDocument::ShowSinglePage(Kind kind, uint32_t width, uint32_t height) {
  kind_ = kind;
  width_ = width;
  height_ = height;
  bitsPerPixel_ = 24;
  currentPage_ = 0;
  pageCount_ = 1;
  pagesAvailable_ = 1;
}

DocumentResult ViewDocument::OpenContainer(const std::string& path) {
  // Opens into a separate container, so a file that fails leaves the current document shown.
  auto opened = std::make_unique<PageContainer>();
  const ContainerStatus status = opened->Open(path);
  if (status != ContainerStatus::kOk) return {false, FromContainer(status, path)};
  DropDocument();
  container_ = std::move(opened);
  kind_ = Kind::kContainer;
  pageCount_ = pagesAvailable_ = container_->PageCount();
  currentPage_ = 0;
  // Runs after DropDocument has closed the old container, so an old temporary file can be deleted.
  ReplaceOutputPath(path);
  width_ = height_ = 0;
  bitsPerPixel_ = 24;
  // LoadPage needs kind_ set to kContainer first; if page 0 fails it shows a white page of the
  // record's size instead.
  if (pageCount_ > 0) LoadPage(0);
  return {true, {}};
}

DocumentResult ViewDocument::OpenJpegImage(const std::string& path) {
  imaging::Bitmap decoded;
  std::string error;
  if (!imaging::ReadJpegFile(path, &decoded, &error)) {
    // Only the decoder's out-of-memory text gets the stop icon; other errors show a plain box.
    const bool outOfMemory = error == imaging::kJpegOutOfMemory;
    return {false, Message(error, {}, outOfMemory ? platform::MB_ICONSTOP : platform::MB_OK)};
  }
  // The tiles go beside this document's own temporary files, never into a folder
  // of the user's.
  if (decoded.width == kWideImageWidth)
    WriteWideImageTiles(decoded, platform::DirectoryOf(defaultOutputPath_));
  DropDocument();
  page_ = std::move(decoded);
  ShowSinglePage(Kind::kJpeg, page_.width, page_.height);
  ReplaceOutputPath(path);
  return {true, {}};
}

DocumentResult ViewDocument::OpenBitmapImage(const std::string& path) {
  imaging::Bitmap decoded;
  imaging::BmpReader reader;
  // A load that reports success with an error text still counts as a failure, and the reader's
  // text becomes the message.
  if (!reader.Load(path, &decoded) || reader.ErrorText() != imaging::kBmpOk)
    return {false, Message(reader.ErrorText())};
  // "<temp>docs517.pgx" becomes "<temp>docs517.jpg", one of this document's own temporary files,
  // so a later ReplaceOutputPath deletes it.
  const std::string copy =
      defaultOutputPath_.substr(0, defaultOutputPath_.size() - std::strlen(kContainerExtension)) +
      kJpegExtension;
  std::string error;
  // If the user opens that very JPEG path, it is refused instead of being overwritten by its own
  // copy.
  if (SameFile(copy, path) || !imaging::WriteJpegFile(copy, decoded, imaging::kJpegPageQuality, &error)) {
    if (!error.empty()) platform::Trace("bmp copy:%s\n", error.c_str());
    return {false, Message(kBitmapCopyFailedText)};
  }
  DropDocument();
  page_ = std::move(decoded);
  ShowSinglePage(Kind::kBitmap, page_.width, page_.height);
  ReplaceOutputPath(copy);
  // The shown file is a temporary copy, so closing asks before it is lost.
  unsaved_ = true;
  return {true, {}};
}

DocumentResult ViewDocument::OpenGifImage(const std::string& path) {
  auto decoder = std::make_unique<imaging::GifDecoder>();
  int width = 0, height = 0;
  // A failed GIF returns an empty message, so no box is shown.
  if (!decoder->Load(path, &width, &height) || width <= 0 || height <= 0) return {false, {}};
  DropDocument();
  gif_ = std::move(decoder);
  ShowSinglePage(Kind::kGif, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  ReplaceOutputPath(path);
  return {true, {}};
}

DocumentResult ViewDocument::OpenMetafile(const std::string& path) {
  std::optional<Metafile> metafile = LoadMetafile(path);
  if (!metafile) return {false, Message(kMetafileFailedText)};
  DropDocument();
  metafile_ = std::move(metafile->bits);
  // One page that navigation and drawing messages can reach, like every picture.
  ShowSinglePage(Kind::kMetafile, metafile->page.width, metafile->page.height);
  ReplaceOutputPath(path);
  return {true, {}};
}

std::string SharedPicturePath(const std::string& tempDirectory) { return tempDirectory + kSharedPictureName; }

DocumentResult ViewDocument::ShowCapture(imaging::Bitmap&& picture) {
  if (picture.empty() || picture.bitsPerPixel != 24) return {false, {}};
  DropDocument();
  page_ = std::move(picture);
  ShowSinglePage(Kind::kJpeg, page_.width, page_.height);
  name_ = AsciiLower(kSharedPictureName);
  const std::string path = SharedPicturePath(tempDirectory_);
  std::string error;
  // The picture is already shown at this point; if the file cannot be written the output path
  // stays as it was.
  if (!imaging::WriteJpegFile(path, page_, imaging::kJpegPageQuality, &error)) {
    platform::Trace("capture file:%s\n", error.c_str());
    return {false, Message(kCaptureFileFailedText)};
  }
  ReplaceOutputPath(path);
  unsaved_ = true;
  return {true, {}};
}

void ViewDocument::NewBlankPage() {
  DropDocument();
  name_ = kBlankDocumentName;
  ShowSinglePage(Kind::kBlank, kBlankPageWidth, kBlankPageHeight);
}

ContainerStatus ViewDocument::BeginConversion() {
  DropDocument();
  // Deletes the previous temporary output, such as a BMP copy, before the default container path
  // is used again.
  ReplaceOutputPath(defaultOutputPath_);
  kind_ = Kind::kContainer;
  pageCount_ = pagesAvailable_ = currentPage_ = 0;
  width_ = height_ = 0;
  // The view's own file in the private temporary folder, made afresh.
  RemoveFile(outputPath_);
  return container_->Begin(outputPath_, true);
}

ContainerStatus ViewDocument::AppendSpoolPage(const std::string& spoolBase, int rotation) {
  // Only while filling; before BeginConversion or after FinishConversion this is refused.
  if (container_->GetState() != PageContainer::State::kFilling) return ContainerStatus::kWrongState;
  const ContainerStatus status = container_->AppendSpoolPage(spoolBase, rotation);
  if (status == ContainerStatus::kOk) {
    // Pages are there as soon as they are appended: the count grows while printing.
    pageCount_ = pagesAvailable_ = container_->PageCount();
    // Only the first page is loaded here, so the view shows something while later pages are still
    // printing.
    if (pageCount_ == 1) LoadPage(0);
  }
  return status;
}

ContainerStatus ViewDocument::FinishConversion() {
  if (container_->GetState() != PageContainer::State::kFilling) return ContainerStatus::kWrongState;
  const ContainerStatus status = container_->Finish();
  // Counts are taken from the container even when Finish fails.
  pageCount_ = pagesAvailable_ = container_->PageCount();
  currentPage_ = 0;
  if (pageCount_ > 0) LoadPage(0);
  return status;
}

void WhitePageSize(PageContainer& container, int index, uint32_t* width, uint32_t* height) {
  PageInfo info;
  // The product is taken in 64 bits: 70000 × 70000 is 4.9 billion, which would wrap in 32 bits.
  // Otherwise the size already shown is kept, or the blank page size when none is set.
  if (container.GetPageInfo(index, &info) == ContainerStatus::kOk && info.width > 0 && info.height > 0 &&
      uint64_t{info.width} * info.height <= imaging::kMaxImagePixels) {
    *width = info.width;
    *height = info.height;
  } else if (*width == 0 || *height == 0) {
    *width = kBlankPageWidth;
    *height = kBlankPageHeight;
  }
}

void ViewDocument::ShowWhitePage(int index) {
  // Resetting the bitmap leaves only the size, so a white area of that size is shown.
  page_.Reset();
  WhitePageSize(*container_, index, &width_, &height_);
  bitsPerPixel_ = 24;
}

bool ViewDocument::LoadPage(int index) {
  const PageContainer::State state = container_->GetState();
  if (kind_ != Kind::kContainer ||
      (state != PageContainer::State::kOpen && state != PageContainer::State::kFilling) || index < 0 || index >= container_->PageCount())
    return false;
  // Set before loading, so a page that fails to decode still becomes current and shows white.
  currentPage_ = index;
  std::string detail;
  const ContainerStatus status = container_->LoadPage(index, &page_, &detail);
  if (status != ContainerStatus::kOk) {
    platform::Trace("page %d: %s\n", index, detail.empty() ? Describe(status) : detail.c_str());
    ShowWhitePage(index);
    return false;
  }
  width_ = page_.width;
  height_ = page_.height;
  bitsPerPixel_ = page_.bitsPerPixel;
  return true;
}

bool ViewDocument::CanGoToPage(int index) const {
  // The current page counts as not reachable, so going to it again does nothing.
  return index >= 0 && index != currentPage_ && index < pagesAvailable_;
}

std::string ViewDocument::PageLabel() const {
  char label[32];
  // Pages are shown from 1: page index 2 of 5 gives "3/5"; an empty container gives "0/0".
  std::snprintf(label, sizeof label, "%d/%d", pageCount_ < 1 ? currentPage_ : currentPage_ + 1,
                pageCount_);
  return label;
}

double ViewDocument::Aspect() const {
  // A zero width counts as 1, so the ratio never divides by zero.
  return static_cast<double>(height_) / std::max<uint32_t>(width_, 1);
}

SaveNaming ViewDocument::GetSaveNaming() const {
  static const char* const kKnown[] = {".jpg", ".bmp", ".gif", ".emf", ".pgx"};
  const size_t cut = StartOfLastChars(name_, 4);
  std::string extension = AsciiLower(name_.substr(cut));
  bool known = false;
  for (const char* k : kKnown) known = known || extension == k;
  SaveNaming naming;
  // A BMP is shown from its JPEG copy, so "scan.BMP" is offered as "scan.jpg".
  if (kind_ == Kind::kBitmap && extension == ".bmp") {
    extension = kJpegExtension;
    naming.proposedName = name_.substr(0, cut) + kJpegExtension;
  } else if (known) {
    naming.proposedName = name_;
  } else {
    // Other names get their last four characters replaced: "letter.doc" becomes "letter.pgx".
    extension = kContainerExtension;
    naming.proposedName = name_.substr(0, cut) + kContainerExtension;
  }
  naming.extension = extension;
  // For ".jpg" this gives "*.jpg|*.jpg||" and "*.jpg (*.jpg)".
  naming.filter = "*" + extension + "|*" + extension + "||";
  naming.dialogFilter = "*" + extension + " (*" + extension + ")";
  return naming;
}

SaveResult ViewDocument::SaveContainerAs(const std::string& path) {
  if (path.empty()) return {};
  // Saving onto the file being shown or read would copy a file onto itself, so it is refused with
  // an information box.
  if (path == outputPath_ || SameFile(path, outputPath_) || SameFile(path, container_->Path()))
    return {false, Message(kSaveTargetInUseText, {}, platform::MB_ICONINFORMATION), false};
  // A blank page has no file: its annotations are all there is to save.
  if (IsBlankPage() || kind_ == Kind::kBlank) return {true, {}, true};

  switch (kind_) {
    case Kind::kContainer: {
      // A container still being filled has no finished header, so it is not copied.
      if (container_->GetState() != PageContainer::State::kOpen) return {};
      const ContainerStatus status = container_->CopyTo(path);
      if (status != ContainerStatus::kOk) return {false, FromContainer(status, path), false};
      // Read on from the copy, so that the open file is the one the output path names.
      auto reopened = std::make_unique<PageContainer>();
      // If the copy cannot be opened with the same page count, reading goes on from the old
      // container.
      if (reopened->Open(path) == ContainerStatus::kOk && reopened->PageCount() == pageCount_)
        container_ = std::move(reopened);
      break;
    }
    case Kind::kJpeg:
    case Kind::kBitmap:
    case Kind::kGif:
    case Kind::kMetafile: {
      // A picture is saved as the file it is shown from.
      std::error_code error;
      // For a BMP or a capture this copies the JPEG file made on opening, not the source.
      std::filesystem::copy_file(outputPath_, path, std::filesystem::copy_options::overwrite_existing,
                                 error);
      if (error) {
        // A partly written target is removed.
        RemoveFile(path);
        return {false, Message(kSaveFailedText), false};
      }
      break;
    }
    case Kind::kNone:
    case Kind::kBlank:
      return {};
  }
  // The saved file becomes the output path, and an old temporary file is deleted here.
  ReplaceOutputPath(path);
  unsaved_ = false;
  return {true, {}, true};
}

SessionRecord ViewDocument::ActionRecord(uint16_t code, int target, int kind) const {
  SessionRecord record;
  record.target = target;
  record.kind = kind;
  // The bytes are sized before the header is encoded into them; the record is the header alone,
  // with payload length 0.
  record.bytes.resize(protocol::kActionHeaderSize);
  protocol::ActionHeader header;
  header.code = code;
  header.viewNumber = viewNumber_;
  // The user id is cut to 16 bits here, while announcements carry it whole.
  header.owner = static_cast<uint16_t>(userId_);
  header.payloadLength = 0;
  protocol::EncodeActionHeader(record.bytes.data(), header);
  return record;
}

CloseRequest ViewDocument::CloseRecord() const {
  CloseRequest request;
  // Asks only when unsaved_ is set; the question is filled in either way.
  request.confirm = unsaved_;
  request.question = Message(kCloseQuestionText, kCloseQuestionCaption,
                             platform::MB_YESNO | platform::MB_ICONQUESTION);
  request.record = ActionRecord(protocol::kActionCloseDocument, protocol::kTargetAll, protocol::kKindClose);
  return request;
}

SessionRecord ViewDocument::NewBlankPageRecord() const {
  return ActionRecord(protocol::kActionNewDocument, protocol::kTargetAll, protocol::kKindAction);
}

std::optional<SessionRecord> ViewDocument::AnnouncementRecord(const std::string& path) const {
  // Only paths that contain a folder separator are announced; a bare name gives nothing.
  if (path.find_first_of("/\\") == std::string::npos) return std::nullopt;
  protocol::DocumentAnnouncement announcement;
  announcement.shortName = protocol::AnnouncementShortName(path);
  announcement.owner = userId_;
  announcement.viewNumber = viewNumber_;
  announcement.size = 0;
  announcement.path = path;
  auto bytes = protocol::EncodeAnnouncement(announcement, protocol::AnnouncementForm::kFull);
  // A failed encoding gives no record at all.
  if (!bytes) return std::nullopt;
  return SessionRecord{protocol::kTargetHost, protocol::kKindAction, std::move(*bytes)};
}

}  // namespace documents
