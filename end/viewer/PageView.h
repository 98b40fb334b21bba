// PageView: the page view. It shows one document of the document window: the
// current page stretched to the zoom, what is drawn on the page over it, a gray
// frame round it. It turns pages, zooms, scrolls and pans, hands presses to its
// drawing controller, reports what the local user changes as action records and
// applies the records that arrive for it (drawing messages to the page's drawing).
//
// The scroll area's viewport is a PageCanvas, a surface window: it is the client
// area that painting, the drawing controller and the mouse gestures use.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "annotation/DrawingController.h"
#include "commands/CommandIds.h"
#include "documents/ViewDocument.h"
#include "drawing/PageDrawing.h"
#include "import/VirtualPrinter.h"
#include "platform/SurfaceWindow.h"
#include "viewer/ViewCursors.h"
#include "viewer/ViewFrame.h"
#include "viewer/ViewGeometry.h"

class PageView;
class ImportProgressDialog;

namespace pdf {
struct ExportResult;
}

namespace transfer {
class ProgressPoster;
struct DownloadLimits;
}

namespace viewer {

// The client area of a page view.
class PageCanvas : public platform::SurfaceWindow {
 public:
  explicit PageCanvas(PageView* view);

 protected:
  platform::LRESULT WindowProc(unsigned message, platform::WPARAM wParam, platform::LPARAM lParam) override;
  void OnPaint(platform::DC& dc) override;
  void OnEraseBkgnd(platform::DC& dc) override;
  void OnLButtonDown(unsigned flags, QPoint point) override;
  void OnLButtonUp(unsigned flags, QPoint point) override;
  void OnLButtonDblClk(unsigned flags, QPoint point) override;
  void OnRButtonUp(unsigned flags, QPoint point) override;
  void OnMouseMove(unsigned flags, QPoint point) override;
  void OnKeyDown(unsigned key, unsigned repeat, unsigned flags) override;
  void OnKeyUp(unsigned key, unsigned repeat, unsigned flags) override;
  void OnChar(const QString& text) override;
  void OnCaptureChanged() override;

 private:
  PageView* view_;
};

}  // namespace viewer

class PageView : public QAbstractScrollArea {
 public:
  using Sender = std::function<void(int target, int kind, const uint8_t* data, int length)>;

  // Commands the view's context menu and keys send to the frame.
  static constexpr unsigned kCommandFullScreen = commands::kFullScreen;  // double click, Esc
  static constexpr unsigned kCommandPaste = commands::kPaste;            // Ctrl+V, Shift+Insert

  PageView(QWidget* parent, viewer::ViewFrame* frame);
  ~PageView() override;

  viewer::PageCanvas* Canvas() const { return canvas_; }
  documents::ViewDocument& Document() { return document_; }
  const documents::ViewDocument& Document() const { return document_; }

  // Identity and session.
  void SetViewNumber(uint16_t viewNumber);
  uint16_t ViewNumber() const { return viewNumber_; }
  void SetUserId(int userId);
  int UserId() const { return userId_; }
  void SetSender(Sender sender) { sender_ = std::move(sender); }
  void SetReady(bool ready) { ready_ = ready; }
  bool IsReady() const { return ready_; }

  // Follows the frame's role: in the viewer role the scroll bars take no input
  // (received scroll actions still move them).
  void UpdateRole();

  // Display.
  void EnableDisplay(bool enabled);
  bool IsDisplayEnabled() const { return displayEnabled_; }
  void ShowLogo();
  bool IsLogoMode() const { return logoMode_; }
  int GetViewKind() const;

  // Zoom, pages and scrolling.
  void SetZoom(int mode, bool notify);
  int ZoomMode() const { return zoomMode_; }
  void GoToPage(int index, bool notify);
  void NextPage() { GoToPage(CurrentPage() + 1, true); }
  void PrevPage() { GoToPage(CurrentPage() - 1, true); }
  void FirstPage() { GoToPage(0, true); }
  void LastPage() { GoToPage(PageCount() - 1, true); }
  int CurrentPage() const;
  int PageCount() const;
  int PagesAvailable() const;
  QSize PageSize() const;
  QSize TotalSize() const { return total_; }
  QPoint ScrollPosition() const;
  QSize ClientSize() const;
  void ScrollTo(QPoint position);
  void NotifyScroll(bool send);
  void ScrollToFraction(float x, float y);
  void SendFullScreen(bool on);
  // Tells the frame the page count, aspect, zoom and label; then applies the zoom.
  void UpdateFrameInfo(bool notify);
  // The page view geometry: page pixels to client pixels.
  viewer::PageMapping Mapping() const;

  // Actions from the session.
  void ApplyAction(const uint8_t* record, int length);
  // While a download runs, received actions wait in arrival order.
  void SetDownloading(bool downloading) { downloading_ = downloading; }
  bool IsDownloading() const { return downloading_; }
  std::vector<std::vector<uint8_t>> TakeDeferredActions();

  // Downloads (PageViewDownload.cpp). A URL given to OpenByType is fetched by a
  // worker thread into the view's own folder; the worker ends with message 1025,
  // then the file is opened and the deferred actions are applied in order.
  static constexpr unsigned kMsgDownloadEnded = 1025;
  static constexpr unsigned kMsgDownloadProgress = 1026;
  // The limits are the configured ones unless given (an announced document's size).
  void StartDownload(const std::string& url);
  void StartDownload(const std::string& url, const transfer::DownloadLimits& limits);
  bool IsDownloadRunning() const { return worker_.joinable(); }
  // A conversion by printing runs: its printing started and its dialog is open
  // (it closes with the end event, a failure or a cancel).
  bool IsConverting() const;
  const std::string& DownloadUrl() const { return url_; }
  // Stores the status line (the download worker's or the printer set-up's steps)
  // and shows it at once at (10, 10) of the client area.
  void ShowStatusLine(const std::string& text);
  const std::string& StatusText() const { return statusText_; }
  const std::string& ProgressText() const { return progressText_; }
  size_t DeferredCount() const { return deferred_.size(); }

  // Drawing: the tool and colours, handed to the drawing controller, which edits
  // the current page's drawing. With viewer::kNoTool the mouse pans the page.
  void SetTool(int tool);
  int Tool() const { return tool_; }
  void SetPenColour(uint32_t colour);
  void SetFillColour(uint32_t colour);
  uint32_t PenColour() const { return controller_.PenColor(); }
  uint32_t FillColour() const { return controller_.FillColor(); }
  void ClearSelection();
  bool IsPointerShown() const;
  void DeleteSelected();
  drawing::PageDrawing* CurrentDrawing() { return Drawing(CurrentPage()); }
  drawing::PageDrawing* Drawing(int page) { return document_.Drawing(page); }
  annotation::DrawingController& Controller() { return controller_; }

  // Documents (results of ViewDocument shown as message boxes here).
  bool OpenContainer(const std::string& path);
  bool OpenJpegImage(const std::string& path, bool share);
  bool OpenBitmapImage(const std::string& path, bool share);
  bool OpenGifImage(const std::string& path, bool share);
  bool OpenMetafile(const std::string& path, bool share);
  // Opens a local file by its ending: containers and the four image types. The
  // other branches (URLs, printing) belong to the transfer and import parts.
  bool OpenByType(const std::string& path, bool share);
  // Prints the document to the virtual printer and collects its pages into a new
  // container (PageViewImport.cpp); the first pages show while the rest print.
  bool ConvertByPrinting(const std::string& path, bool share);
  // Spool events 1 start, 3 page, 2 end (message 4444 from the import dialog).
  void OnSpoolEvent(int kind);
  // The paste command: the print dialog and the printer test page on the chosen
  // printer (PageViewImport.cpp). False when cancelled or anything failed.
  bool PrintTestPage();
  ImportProgressDialog& ImportDialog();
  import::VirtualPrinter& Printer() { return printer_; }
  void NewBlankPage(bool notify);
  // A captured application window (24-bit pixels) becomes this view's one page and
  // its file "ShareApp.jpg", which is handed to the frame for the others; the page's
  // drawing starts empty. Returns the drawing of page 0 (null for an empty picture).
  drawing::PageDrawing* ShowCapturedWindow(imaging::Bitmap&& pixels);
  void SetDocumentName(const std::string& name);
  bool LoadDrawingOntoBlankPage(const std::string& path);
  void SaveCommand();
  // The document with every page's annotations, as every participant sees them, as
  // a PDF at `path` (the save command's "PDF" format).
  pdf::ExportResult ExportPdf(const std::string& path);
  bool CloseDocument(bool ask);
  void AnnounceDocument(const std::string& path);

  // The picture of the current page as it is held for painting (no decoding);
  // null when the page has no bitmap.
  QImage PagePicture() const;
  // The current page with its annotations at 100 % (page pixels).
  QImage RenderPage();
  // Counted for tests and benchmarks: paints of the page area, and how often the
  // page was scaled to the page rectangle (once per page and zoom).
  uint64_t PaintCount() const { return paintCount_; }
  uint64_t ScaleCount() const { return scaleCount_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  friend class viewer::PageCanvas;

  void Paint(platform::DC& dc);
  void EraseBackground(platform::DC& dc);
  void PressLeft(QPoint point);
  void ReleaseLeft(QPoint point);
  void MoveMouse(QPoint point);
  void KeyDown(unsigned key);
  void KeyUp(unsigned key);
  void Character(const QString& text);
  void ContextMenu(QPoint point);
  void DoubleClick();
  bool HandleMessage(unsigned message, platform::WPARAM wParam, platform::LPARAM lParam,
                     platform::LRESULT* result);
  void OnEndDownload();
  void OnDownloadProgress(uint32_t received, uint32_t total);
  void StopDownload();
  void PaintStatus(platform::DC& dc);
  // A document now fills the view: the status lines of whatever brought it go.
  void ClearStatusLines();

  void ApplyTotal(QSize total);
  void SendAction(uint16_t code, const uint8_t* payload, uint16_t length, int kind);
  void SendScroll(float x, float y);
  void ApplyPageMapping(platform::DC& dc) const;
  std::unique_ptr<platform::DC> PageDC();
  // Gives the controller the page mapping before it handles input.
  void PrepareController();
  // Empty drawings for `count` pages in place of all there were.
  void ResetDrawings(int count);
  // Adds drawings up to `count`, keeping what is drawn on the existing ones.
  void GrowDrawings(int count);
  // The controller edits the current page's drawing, with the view's tool (no
  // tool becomes select when asked, none otherwise).
  void AttachCurrentDrawing(bool noToolAsSelect);
  // The controller, on the page shown (a document opened without new drawings
  // shows its first page).
  annotation::DrawingController& ControllerOnCurrentPage();
  // Shows what a received drawing message changed on page `page`.
  void ShowReceivedChange(const drawing::AppliedMessage& applied, int page);
  void LoadDrawingDocument(const std::string& documentPath, int pages);
  void AfterSingleImage(bool share, const std::string& path);
  bool FinishSingleImage(const documents::DocumentResult& result, bool share, const std::string& path);
  void PageChanged();
  void ShowMessage(const documents::DocumentMessage& message);
  const QImage& ScaledPage(QSize target);
  const QImage& PageImage();
  void UpdateCursor();
  bool IsViewer() const { return frame_ && frame_->Role() == commands::Role::kViewer; }

  viewer::ViewFrame* frame_;
  viewer::PageCanvas* canvas_;
  documents::ViewDocument document_;
  // After the document: it lets go of the page drawing it edits before they go.
  annotation::DrawingController controller_;
  Sender sender_;

  bool displayEnabled_ = true;
  uint16_t viewNumber_ = 1;
  bool ready_ = false;
  uint16_t lastReportedX_ = 0, lastReportedY_ = 0;
  int zoomMode_ = viewer::kZoomFitWidth;
  QSize total_{100, 100};
  bool panning_ = false;
  QPoint panFrom_;
  bool logoMode_ = false;
  int tool_ = viewer::kNoTool;
  int userId_ = 1;
  bool downloading_ = false;
  std::vector<std::vector<uint8_t>> deferred_;
  // The download: URL and target are written before the worker starts and read
  // after it was joined; the flag ends it early when the view goes.
  std::string url_;
  std::string downloadPath_;
  std::thread worker_;
  std::atomic<bool> cancelDownload_{false};
  std::unique_ptr<transfer::ProgressPoster> progress_;
  std::string statusText_;
  std::string progressText_;
  bool applyingScroll_ = false;

  // Conversion by printing.
  import::VirtualPrinter printer_;
  std::unique_ptr<ImportProgressDialog> importDlg_;
  bool converting_ = false;
  int convertedPages_ = 0;

  // The current page scaled to the page rectangle, made once per page and zoom so
  // that scrolling only copies pixels.
  QImage pageImage_;  // the page in 32-bit pixels, valid for pageImageGeneration_
  uint64_t pageImageGeneration_ = ~uint64_t{0};
  QImage scaledPage_;
  uint64_t pageGeneration_ = 0;
  uint64_t scaledGeneration_ = ~uint64_t{0};
  uint64_t paintCount_ = 0;
  uint64_t scaleCount_ = 0;
};
