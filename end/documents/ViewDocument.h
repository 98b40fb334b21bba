// The document of one page view: what it shows (a page container, a single image, a
// blank page), the files behind it, the page on screen and what is drawn on each
// page (a drawing::PageDrawing per page). Nothing here has a window: each operation
// returns what the view has to do (the message box to show, whether to write the
// drawing document), and the view does the showing, zooming and drawing input.
//
// Temporary files: every document starts with its own output path
// "<temp folder>docs<n>.pgx", n from a 16-bit counter shared by the process. Files
// of that name with any extension (a conversion, the JPEG copy of a BMP, a
// download) are the document's own and are deleted when it lets go of them; a file
// the user opened is never deleted, wherever it lies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/DocumentMessage.h"
#include "documents/PageContainer.h"
#include "drawing/PageDrawing.h"
#include "imaging/Bitmap.h"

namespace imaging {
class GifDecoder;
}

namespace documents {

// The name that marks a blank page.
inline constexpr char kBlankDocumentName[] = "empty doc";
inline constexpr uint32_t kBlankPageWidth = 800;
inline constexpr uint32_t kBlankPageHeight = 600;

// Texts of the message boxes the view shows for its documents.
inline constexpr char kBitmapCopyFailedText[] = "Failed to Create File!";
inline constexpr char kMetafileFailedText[] = "Failed to open file!";
inline constexpr char kSaveTargetInUseText[] = "The File you selected is in using,please select aother!";
inline constexpr char kCloseQuestionText[] = "Close the Document？";
inline constexpr char kCloseQuestionCaption[] = "Doc information";
inline constexpr char kCaptureFileFailedText[] = "Failed Create File!";

// The file every captured window is written to.
inline constexpr char kSharedPictureName[] = "ShareApp.jpg";

// Where a captured window is written: kSharedPictureName in the process's private
// temporary folder `tempDirectory`, never beside a document, whose folder may be
// shared with other users.
std::string SharedPicturePath(const std::string& tempDirectory);

// The size of a page shown white because its record cannot be decoded: what the
// record's header says when it can be read, else the size held in *width and
// *height (the page shown before) when there is one, else the blank page's.
void WhitePageSize(PageContainer& container, int index, uint32_t* width, uint32_t* height);

// The picture tiles cut from a JPEG exactly this wide.
inline constexpr uint32_t kWideImageWidth = 1855;

struct SaveResult {
  bool ok = false;
  DocumentMessage message;
  // Write the drawing document beside the saved path (SaveDrawingDocument with the
  // path given to SaveContainerAs and the document's drawings).
  bool writeDrawingDocument = false;
};

// What the save dialog proposes.
struct SaveNaming {
  std::string proposedName;  // "report.pgx", "photo.JPG", "empty.pgx"
  std::string extension;     // ".pgx", ".jpg", ...
  std::string filter;        // "*.pgx|*.pgx||"
  std::string dialogFilter;  // the same for platform::GetSaveFileName: "*.pgx (*.pgx)"
};

// A record for the session send callback.
struct SessionRecord {
  int target = 0;  // protocol::kTargetAll / kTargetHost
  int kind = 0;    // protocol::kKindAction / kKindClose
  std::vector<uint8_t> bytes;
};

struct CloseRequest {
  // Ask `question` first; anything but Yes keeps the document and sends nothing.
  bool confirm = false;
  DocumentMessage question;
  SessionRecord record;  // the close action, sent when the view closes with asking
};

// A tile of a wide picture: the rectangle it covers, in pixels from the left and
// from the bottom row of the bitmap, and its place in the grid (from 1).
struct ImageTile {
  int row = 0;
  int column = 0;
  uint32_t left = 0;
  uint32_t bottom = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The 5 × 5 grid of a picture kWideImageWidth pixels wide: columns of 400 pixels
// (the last 255), rows of 335 (the last 33), laid for a height of 1373. For another
// height the tiles are cut at the top edge of the bitmap and those that would start
// above it are left out, so no tile reaches outside. Empty for any other width.
std::vector<ImageTile> WideImageTiles(uint32_t width, uint32_t height);

// Writes the tiles of a 24-bit picture as "m<row>_<column>.jpg" (quality 30) into
// `directory` (ending in a separator). Returns how many were written.
int WriteWideImageTiles(const imaging::Bitmap& image, const std::string& directory);

class ViewDocument {
 public:
  enum class Kind { kNone, kContainer, kJpeg, kBitmap, kGif, kMetafile, kBlank };

  ViewDocument();
  // Deletes the document's own temporary file (see above).
  ~ViewDocument();
  ViewDocument(const ViewDocument&) = delete;
  ViewDocument& operator=(const ViewDocument&) = delete;

  // --- Identity and names ---

  // Action records carry the low 16 bits of the user id; so do the messages of the
  // page drawings, which take the identity too.
  void SetIdentity(uint32_t userId, uint16_t viewNumber);
  uint32_t UserId() const { return userId_; }
  uint16_t ViewNumber() const { return viewNumber_; }

  // Stores the name lower-cased ("Empty Doc" names a blank page).
  void SetDocumentName(const std::string& text);
  // The name as a file dialog shows it: the part after the last '/' or '\\', case kept.
  void SetDocumentNameFromPath(const std::string& path);
  const std::string& DocumentName() const { return name_; }
  bool IsBlankPage() const { return name_ == kBlankDocumentName; }

  // --- Files ---

  const std::string& TempDirectory() const { return tempDirectory_; }
  // This document's own "<temp folder>docs<n>.pgx", fixed at construction.
  const std::string& DefaultOutputPath() const { return defaultOutputPath_; }
  // The file that is shown, shared and saved from.
  const std::string& OutputPath() const { return outputPath_; }
  // Makes `path` the output path (a download target, a file opened by type). The
  // previous one is deleted when it is this document's own temporary file.
  void SetOutputPath(const std::string& path);
  // True for the document's own temporary files: its default output path with any
  // extension.
  bool IsOwnTemporaryFile(const std::string& path) const;

  // --- Opening ---
  //
  // Every successful open replaces the whole document (container, picture,
  // metafile bits, unsaved mark); a failed one changes nothing. The file of a
  // JPEG, GIF or metafile open becomes the output path.

  // Opens a page container and decodes page 0. On failure ("Failed open the file",
  // "The file is bad!\r\n"+path, caption "Open file") the previous document,
  // its open container included, stays as it was.
  DocumentResult OpenContainer(const std::string& path);
  // A JPEG picture; one exactly kWideImageWidth pixels wide is also written out as
  // tiles beside the default output path. The failure text is the decoder's.
  DocumentResult OpenJpegImage(const std::string& path);
  // A BMP picture, kept as its JPEG copy (quality 75) at the default output path
  // with ".jpg" for ".pgx", which becomes the output path; sets the unsaved mark.
  // Fails with the reader's status text or "Failed to Create File!".
  DocumentResult OpenBitmapImage(const std::string& path);
  // A GIF picture; the page is its logical screen. The decoder (Gif()) paints it.
  DocumentResult OpenGifImage(const std::string& path);
  // An enhanced metafile: its bits are kept and its frame gives the page size;
  // "Failed to open file!".
  DocumentResult OpenMetafile(const std::string& path);

  // A white 800 × 600 page named "empty doc", whatever was shown before.
  void NewBlankPage();

  // A captured window: `picture` (24-bit) becomes the one page, whatever was shown
  // before, and is written as SharedPicturePath (JPEG, quality 75), which becomes
  // the output path; the document is named "shareapp.jpg" and marked unsaved. When
  // the file cannot be written the picture is still shown and the result carries
  // "Failed Create File!". An empty picture changes nothing and fails.
  DocumentResult ShowCapture(imaging::Bitmap&& picture);

  // --- A conversion fills a new container at the default output path ---

  ContainerStatus BeginConversion();
  // Appends the next spool page file; pages available grows with each page.
  ContainerStatus AppendSpoolPage(const std::string& spoolBase, int rotation);
  // Completes the container and shows its page 0 (nothing for an empty conversion).
  ContainerStatus FinishConversion();

  // --- Pages ---

  // Decodes page `index` of the open container (only the current page is held).
  // False, changing nothing, for a page outside the container. A record that
  // cannot be decoded shows as a white page: no bitmap, the size from the record's
  // header when it can be read, else the previous page's, else 800 × 600.
  bool LoadPage(int index);
  // True when navigation may go to `index`: not the current page, below pages
  // available.
  bool CanGoToPage(int index) const;

  int CurrentPage() const { return currentPage_; }
  int PageCount() const { return pageCount_; }
  int PagesAvailable() const { return pagesAvailable_; }
  // "%d/%d": current page + 1 and the count; with no pages the current page itself.
  std::string PageLabel() const;

  // The decoded page (empty for a white page, a GIF, a metafile or a blank page).
  const imaging::Bitmap& PageBitmap() const { return page_; }
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  unsigned BitsPerPixel() const { return bitsPerPixel_; }
  // Height over width, the width taken as at least 1.
  double Aspect() const;

  Kind GetKind() const { return kind_; }
  bool Unsaved() const { return unsaved_; }
  // Marks a document that exists only as a temporary file (a captured window).
  void SetUnsaved(bool unsaved) { unsaved_ = unsaved; }
  const std::vector<uint8_t>& MetafileData() const { return metafile_; }
  // The decoder of a GIF document (each NextImage() is the next frame), else null.
  imaging::GifDecoder* Gif() { return gif_.get(); }
  const PageContainer* Container() const { return container_.get(); }

  // --- What is drawn on the pages ---
  //
  // One drawing per page, made by the view when a document comes (the page
  // containers, pictures and blank pages do not hold them). Each takes the
  // identity, its page index and the sender given here.

  // The way out of every page drawing's messages.
  void SetDrawingSender(drawing::DrawSender sender);
  // Empty drawings for `count` pages (at least one), in place of all there were.
  void ResetDrawings(int count);
  // Empty drawings up to `count` pages; those there are stay as they are.
  void GrowDrawings(int count);
  // The drawing of a page; null outside the drawings.
  drawing::PageDrawing* Drawing(int page);
  const drawing::PageDrawing* Drawing(int page) const;
  int DrawingCount() const { return static_cast<int>(drawings_.size()); }
  std::vector<drawing::PageDrawing*> Drawings();

  // --- Saving ---

  // From the document name: a name ending in .jpg, .bmp, .gif, .emf or .pgx is kept,
  // any other has its last four characters replaced by ".pgx". A BMP document is
  // saved as its JPEG copy, so it proposes ".jpg".
  SaveNaming GetSaveNaming() const;
  // Saves the document under `path`: a container or picture is copied there and
  // `path` becomes the output path; a blank page writes only its drawing document.
  // A target that is the output document itself is refused.
  SaveResult SaveContainerAs(const std::string& path);

  // --- Session records ---

  CloseRequest CloseRecord() const;
  // Action 10: the view became a blank page.
  SessionRecord NewBlankPageRecord() const;
  // The 1000-byte announcement of a document file; nothing for a path without a
  // directory part ('/' or '\\') or one too long for the record.
  std::optional<SessionRecord> AnnouncementRecord(const std::string& path) const;

 private:
  void ReplaceOutputPath(const std::string& path);
  // Lets go of the previous document's container, picture and metafile bits.
  void DropDocument();
  void ShowSinglePage(Kind kind, uint32_t width, uint32_t height);
  void ShowWhitePage(int index);
  SessionRecord ActionRecord(uint16_t code, int target, int kind) const;
  void AddDrawing();

  uint32_t userId_ = 0;
  uint16_t viewNumber_ = 0;
  std::string name_;
  std::string tempDirectory_;
  std::string defaultOutputPath_;
  std::string outputPath_;
  std::unique_ptr<PageContainer> container_;
  int pageCount_ = 0;
  int currentPage_ = 0;
  int pagesAvailable_ = 0;
  imaging::Bitmap page_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  unsigned bitsPerPixel_ = 24;
  Kind kind_ = Kind::kNone;
  bool unsaved_ = false;
  std::vector<uint8_t> metafile_;
  std::unique_ptr<imaging::GifDecoder> gif_;
  drawing::DrawSender drawingSender_;
  std::vector<std::unique_ptr<drawing::PageDrawing>> drawings_;
};

}  // namespace documents
