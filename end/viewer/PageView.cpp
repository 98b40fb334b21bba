/*
 * PageView is a scroll area whose viewport is a PageCanvas that passes paint, mouse, key and raw
 * window messages back to it. It shows the current page of document_ stretched to total_, which
 * the zoom helpers work out from the page and client sizes; the scroll bars' ranges follow total_
 * and the client size. Scrolls, zooms, page turns and blank pages made here are encoded as action
 * records and sent through sender_. ApplyAction() replays records from others with notification
 * off, so they are not echoed. Annotations go through controller_, which is attached to the
 * current page's drawing before use. Painting caches a scaled page copy keyed by pageGeneration_,
 * which every page change raises.
 */
#include "viewer/PageView.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <cstring>

#include "coding/LittleEndian.h"
#include "documents/DrawingDocument.h"
#include "drawing/DrawingRenderer.h"
#include "imaging/GifDecoder.h"
#include "imaging/JpegFile.h"
#include "imaging_qt/BitmapImage.h"
#include "import/ImportProgressDialog.h"
#include "import/PrintHandler.h"
#include "import/SpoolPoller.h"
#include "pdf/PdfExport.h"
#include "pdf/PageSources.h"
#include "platform/Dialogs.h"
#include "platform/Keys.h"
#include "platform/System.h"
#include "platform/Trace.h"
#include "protocol/Action.h"
#include "rendering/DcSurface.h"
#include "transfer/Download.h"
#include "viewer/ViewCursors.h"
#include "viewer/ViewLogo.h"

using platform::DC;
using platform::LPARAM;
using platform::LRESULT;
using platform::WPARAM;
using namespace viewer;

namespace {

constexpr uint32_t kFrameGray = 0x00808080;
// Each arrow key scrolls by this many pixels.
constexpr int kArrowStep = 4;
// The largest scaled page kept whole (pixels); beyond it each paint scales the
// visible part only.
constexpr qint64 kMaxScaledPagePixels = 48LL * 1024 * 1024;

// Colours are stored as 0x00BBGGRR with red in the low byte: 0x000000FF gives red 255, green 0,
// blue 0.
QColor Colour(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Context-menu commands (they go to the frame).
struct MenuItem {
  unsigned command;
  const char* label;
};
// An entry with a null label becomes a separator. Each command is stored in its action's data and
// handed to the frame when that action is chosen.
constexpr MenuItem kViewMenu[] = {
    {commands::kFirstPage, "First Page"},       {commands::kPrevPage, "Pre Page"},
    {commands::kNextPage, "Next Page"},         {commands::kLastPage, "Last Page"},
    {0, nullptr},                               {commands::kOriginalSize, "Original Size"},
    {commands::kFitWidth, "Fit Width"},         {commands::kFitHeight, "Fit Height"},
    {0, nullptr},                               {commands::kFullScreen, "FullScreen"},
    {commands::kSave, "另存为(&A)..."},          {commands::kCloseTab, "关闭当前窗口"},
};

}  // namespace

// ---------------------------------------------------------------------------
// PageCanvas: forwards everything to its view.

PageCanvas::PageCanvas(PageView* view) : platform::SurfaceWindow(view), view_(view) {
  setObjectName("PageCanvas");
  // StrongFocus lets the canvas take keyboard focus by click and by tab, so key presses reach the
  // view.
  setFocusPolicy(Qt::StrongFocus);
  // Mouse tracking delivers moves with no button down; MoveMouse() ignores them unless a pan is in
  // progress.
  setMouseTracking(true);
}

LRESULT PageCanvas::WindowProc(unsigned message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // The view gets the first say over every raw message; only those it does not handle fall through
  // to the base window.
  if (view_->HandleMessage(message, wParam, lParam, &result)) return result;
  return platform::SurfaceWindow::WindowProc(message, wParam, lParam);
}
void PageCanvas::OnPaint(DC& dc) { view_->Paint(dc); }
void PageCanvas::OnEraseBkgnd(DC& dc) { view_->EraseBackground(dc); }
void PageCanvas::OnLButtonDown(unsigned, QPoint point) { view_->PressLeft(point); }
void PageCanvas::OnLButtonUp(unsigned, QPoint point) { view_->ReleaseLeft(point); }
void PageCanvas::OnLButtonDblClk(unsigned, QPoint) { view_->DoubleClick(); }
void PageCanvas::OnRButtonUp(unsigned, QPoint point) { view_->ContextMenu(point); }
void PageCanvas::OnMouseMove(unsigned, QPoint point) { view_->MoveMouse(point); }
void PageCanvas::OnKeyDown(unsigned key, unsigned, unsigned) { view_->KeyDown(key); }
void PageCanvas::OnKeyUp(unsigned key, unsigned, unsigned) { view_->KeyUp(key); }
void PageCanvas::OnChar(const QString& text) { view_->Character(text); }
// Losing the capture ends any pan, so later moves no longer scroll the page.
void PageCanvas::OnCaptureChanged() { view_->panning_ = false; }

// ---------------------------------------------------------------------------

PageView::PageView(QWidget* parent, ViewFrame* frame)
    : QAbstractScrollArea(parent), frame_(frame), canvas_(new PageCanvas(this)), controller_(canvas_) {
  setObjectName("PageView");
  // The canvas becomes the scroll area's viewport, so paint and input events arrive at it.
  setViewport(canvas_);
  document_.SetDrawingSender([this](int target, int kind, const uint8_t* data, int length) {
    // sender_ is read at call time, so a sender set after construction is still used.
    if (sender_) sender_(target, kind, data, length);
  });
  printer_ = import::VirtualPrinter([this](const std::string& text) { ShowStatusLine(text); });
  // Keys given to the view reach the page, which turns pages with them (the
  // scroll area would take Page Up and Page Down for itself).
  canvas_->setFocusProxy(nullptr);  // the scroll area made itself the viewport's proxy
  setFocusProxy(canvas_);
  // Both paste chords are bound to the canvas as widget shortcuts, so they fire only while the
  // canvas has focus.
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}) {
    auto* paste = new QShortcut(keys, canvas_, [this] {
      if (frame_) frame_->OnViewCommand(kCommandPaste);
    });
    paste->setContext(Qt::WidgetShortcut);
  }
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A 100×100 total stands in until a page sets real extents.
  ApplyTotal(QSize(100, 100));
  // One empty drawing gives the view a current drawing before any document is open.
  ResetDrawings(1);
  UpdateCursor();
}

// Any running download is stopped before the view's members go away.
PageView::~PageView() { StopDownload(); }

// --- identity --------------------------------------------------------------

void PageView::SetViewNumber(uint16_t viewNumber) {
  viewNumber_ = viewNumber;
  // The document always receives the user and view numbers together.
  document_.SetIdentity(userId_, viewNumber_);
}

void PageView::SetUserId(int userId) {
  // Only the low 16 bits of the user id are kept.
  userId_ = static_cast<uint16_t>(userId);
  document_.SetIdentity(userId_, viewNumber_);
}

int PageView::GetViewKind() const { return ViewKind(logoMode_, viewNumber_); }

// --- geometry --------------------------------------------------------------

int PageView::CurrentPage() const { return document_.CurrentPage(); }
int PageView::PageCount() const { return document_.PageCount(); }
int PageView::PagesAvailable() const { return document_.PagesAvailable(); }
QSize PageView::PageSize() const { return QSize(static_cast<int>(document_.Width()), static_cast<int>(document_.Height())); }

QPoint PageView::ScrollPosition() const {
  return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QSize PageView::ClientSize() const { return canvas_->size(); }

PageMapping PageView::Mapping() const { return MappingFor(PageSize(), total_, ScrollPosition()); }

void PageView::ApplyTotal(QSize total) {
  // A position clamped to the new range is no move of the user's.
  const bool quiet = applyingScroll_;
  applyingScroll_ = true;
  total_ = total;
  const QSize client = ClientSize();
  // Each range is the total less the client, never below zero: a 1000×800 total in a 600×900
  // client gives a horizontal range of 0..400 and a vertical range of 0..0.
  horizontalScrollBar()->setRange(0, std::max(0, total.width() - client.width()));
  verticalScrollBar()->setRange(0, std::max(0, total.height() - client.height()));
  horizontalScrollBar()->setPageStep(std::max(1, client.width()));
  verticalScrollBar()->setPageStep(std::max(1, client.height()));
  // One arrow step on a bar is a tenth of the client, at least 1 pixel.
  horizontalScrollBar()->setSingleStep(std::max(1, client.width() / 10));
  verticalScrollBar()->setSingleStep(std::max(1, client.height() / 10));
  // The earlier value is restored rather than cleared, so a caller that had already set the flag
  // keeps it set.
  applyingScroll_ = quiet;
}

void PageView::UpdateRole() {
  // Viewers cannot scroll with the bars.
  horizontalScrollBar()->setEnabled(!IsViewer());
  verticalScrollBar()->setEnabled(!IsViewer());
}

void PageView::EnableDisplay(bool enabled) {
  displayEnabled_ = enabled;
  UpdateCursor();
  canvas_->Invalidate(true);
}

void PageView::SetZoom(int mode, bool notify) {
  zoomMode_ = mode;
  const QSize page = PageSize();
  // With no page, only the mode is stored; later calls use it once a page has a size.
  if (page.width() == 0 && page.height() == 0) return;
  ScrollBarExtents bars;
  // Both bar sizes come from the style's metric, so the zoom helper can allow for bars that
  // appear.
  bars.vertical = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  bars.horizontal = bars.vertical;
  const auto total = ZoomTotal({mode, page, ClientSize(), total_, bars});
  // When the helper returns no total, the current one stays.
  if (total) ApplyTotal(*total);
  canvas_->Invalidate(true);
  // A new total may clamp the scroll position, so the change is reported, and sent only when
  // notify is set.
  NotifyScroll(notify);
  if (notify) {
    uint8_t payload[4];
    // The mode travels as 32 bits and the receiver reads it signed, which keeps the full-screen
    // codes -1 and -2 apart from real modes.
    coding::EncodeU32(payload, static_cast<uint32_t>(mode));
    SendAction(protocol::kActionZoom, payload, 4, protocol::kKindAction);
  }
}

void PageView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const QSize client = ClientSize();
  const QSize page = PageSize();
  // Without a page, the ranges are only recomputed for the new client size.
  if (page.width() == 0 && page.height() == 0) {
    ApplyTotal(total_);
    return;
  }
  // A client smaller than 8 pixels either way leaves the totals as they are.
  if (client.width() < 8 || client.height() < 8) return;
  if (!displayEnabled_) {
    // While display is off, the view keeps a fixed 100×100 total.
    ApplyTotal(QSize(100, 100));
    return;
  }
  // Only the fit modes follow the window's size; other modes keep their total and only update the
  // ranges.
  if (zoomMode_ == kZoomFitWidth || zoomMode_ == kZoomFitHeight) {
    ScrollBarExtents bars;
    bars.vertical = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    bars.horizontal = bars.vertical;
    if (const auto total = ResizeTotal({zoomMode_, page, client, total_, bars})) ApplyTotal(*total);
  } else {
    ApplyTotal(total_);
  }
}

void PageView::scrollContentsBy(int, int) {
  // Every scroll repaints without erasing. Moves made by code set applyingScroll_ and are not sent
  // as the user's own.
  canvas_->Invalidate(false);
  if (!applyingScroll_) NotifyScroll(true);
}

bool PageView::viewportEvent(QEvent* event) {
  // The canvas handles its own events (painting, input); the scroll area must not
  // swallow them, except the wheel, which scrolls unless we are a viewer. A resize
  // of the canvas also goes to resizeEvent (the fit modes follow the window's size
  // from there), and on to the canvas, which resizes its surface.
  if (event->type() == QEvent::Wheel) {
    if (IsViewer()) return true;
    return QAbstractScrollArea::viewportEvent(event);
  }
  // The resize also goes to resizeEvent(); returning false then lets the canvas see it too.
  if (event->type() == QEvent::Resize) resizeEvent(static_cast<QResizeEvent*>(event));
  return false;
}

void PageView::ScrollTo(QPoint position) {
  // The target is clamped to the scroll range before either bar is set.
  const QPoint target = ClampScroll(position, total_, ClientSize());
  horizontalScrollBar()->setValue(target.x());
  verticalScrollBar()->setValue(target.y());
}

void PageView::NotifyScroll(bool send) {
  // Nothing is reported before the view is ready.
  if (!ready_) return;
  const QPoint scroll = ScrollPosition();
  const auto x = static_cast<uint16_t>(scroll.x());
  const auto y = static_cast<uint16_t>(scroll.y());
  // A position equal to the last one reported is neither passed to the frame nor sent.
  if (x == lastReportedX_ && y == lastReportedY_) return;
  lastReportedX_ = x;
  lastReportedY_ = y;
  if (frame_) frame_->ReportScroll(scroll, ClientSize(), total_);
  if (!send) return;
  // Positions are sent as fractions of the total: a scroll of 250 in a total of 1000 sends 0.25. A
  // zero total sends 0.
  const float fx = total_.width() > 0 ? static_cast<float>(scroll.x()) / total_.width() : 0.0f;
  const float fy = total_.height() > 0 ? static_cast<float>(scroll.y()) / total_.height() : 0.0f;
  SendScroll(fx, fy);
}

void PageView::SendScroll(float x, float y) {
  uint8_t payload[8];
  uint32_t bits;
  // Each float's bit pattern is copied into a 32-bit word and encoded, giving an 8-byte payload.
  std::memcpy(&bits, &x, 4);
  coding::EncodeU32(payload, bits);
  std::memcpy(&bits, &y, 4);
  coding::EncodeU32(payload + 4, bits);
  SendAction(protocol::kActionScroll, payload, 8, protocol::kKindAction);
}

void PageView::ScrollToFraction(float x, float y) {
  // Fractions from outside: capped to 0..1 (not a number reads as 0).
  const auto fraction = [](float f) { return f > 0.0f ? std::min(f, 1.0f) : 0.0f; };
  x = fraction(x);
  y = fraction(y);
  // The flag keeps scrollContentsBy() from sending the clamped pixel position; the frame is still
  // told through NotifyScroll(false).
  applyingScroll_ = true;
  ScrollTo(ScrollTargetFor(x, y, total_));
  applyingScroll_ = false;
  NotifyScroll(false);
  // Reported with the fractions asked for, as the index bar means them.
  if (ready_) SendScroll(x, y);
}

void PageView::SendFullScreen(bool on) {
  uint8_t payload[4];
  // -1 asks the others to enter full screen and -2 to leave it. ApplyAction() toggles only when
  // the receiver's state differs.
  coding::EncodeU32(payload, static_cast<uint32_t>(on ? -1 : -2));
  SendAction(protocol::kActionZoom, payload, 4, protocol::kKindAction);
}

void PageView::UpdateFrameInfo(bool notify) {
  if (frame_) {
    if (logoMode_) {
      // The logo counts as one page with aspect 0.75 and the label "0/0".
      frame_->ShowPageInfo(1, 0.75, zoomMode_);
      frame_->ShowPageText("0/0");
    } else {
      const QSize page = PageSize();
      // The aspect is height over width, with the width held to at least 1: an 800×1000 page gives
      // 1.25.
      frame_->ShowPageInfo(PageCount(), static_cast<double>(page.height()) / std::max(page.width(), 1),
                           zoomMode_);
      frame_->ShowPageText(PageLabel(CurrentPage(), PageCount()));
    }
  }
  // The zoom is reapplied for the page, and sent to others only when notify is set.
  SetZoom(zoomMode_, notify);
}

// --- pages -------------------------------------------------------------------

void PageView::GoToPage(int index, bool notify) {
  // Out-of-range pages, pages not yet available and the current page change nothing but the label.
  if (index < 0 || index == CurrentPage() || index >= PagesAvailable()) {
    if (frame_) frame_->ShowPageText(PageLabel(CurrentPage(), PageCount()));
    return;
  }
  // The others are told before this window decodes its page, so that every
  // participant decodes at the same time instead of one after the other.
  if (notify) {
    uint8_t payload[2];
    // The page index travels as 16 bits.
    coding::EncodeU16(payload, static_cast<uint16_t>(index));
    SendAction(protocol::kActionPageTurn, payload, 2, protocol::kKindAction);
  }
  document_.LoadPage(index);
  if (frame_) frame_->ShowPageText(PageLabel(CurrentPage(), PageCount()));
  PageChanged();
  // After a page turn, no tool behaves as the select tool.
  AttachCurrentDrawing(/*noToolAsSelect=*/true);
}

// A new page image: the scaled copy is made again at the next paint.
void PageView::PageChanged() {
  // Raising the generation invalidates both the 32-bit copy and the scaled copy of the page.
  ++pageGeneration_;
  canvas_->Invalidate(false);
}

// --- drawings ----------------------------------------------------------------

void PageView::ResetDrawings(int count) {
  // The controller is detached before the drawings are reset, then attached to the new current
  // one.
  controller_.Detach();
  document_.ResetDrawings(count);
  AttachCurrentDrawing(/*noToolAsSelect=*/false);
}

void PageView::AttachCurrentDrawing(bool noToolAsSelect) {
  controller_.Attach(CurrentDrawing());
  int tool = tool_;
  // With no tool chosen, a page turn gives select while a reset gives none.
  if (tool == kNoTool) tool = noToolAsSelect ? drawing::kDrawSelect : drawing::kDrawNone;
  controller_.SetTool(tool);
}

annotation::DrawingController& PageView::ControllerOnCurrentPage() {
  controller_.Attach(CurrentDrawing());
  return controller_;
}

void PageView::PrepareController() {
  const PageMapping mapping = Mapping();
  // The controller maps mouse points with the same scroll and zoom that painting uses.
  controller_.SetTransform(mapping.scroll.x(), mapping.scroll.y(), mapping.DrawingZoom());
}

void PageView::ApplyPageMapping(DC& dc) const {
  const PageMapping mapping = Mapping();
  // The isotropic mapping takes page units to viewport pixels, with the origin moved by the
  // scroll. Extents are held to at least 1.
  dc.SetMapMode(platform::MM_ISOTROPIC);
  dc.SetWindowExt(std::max(mapping.page.width(), 1), std::max(mapping.page.height(), 1));
  dc.SetViewportExt(std::max(mapping.viewport.width(), 1), std::max(mapping.viewport.height(), 1));
  dc.SetViewportOrg(-mapping.scroll.x(), -mapping.scroll.y());
}

std::unique_ptr<DC> PageView::PageDC() {
  auto dc = canvas_->GetDC();
  ApplyPageMapping(*dc);
  return dc;
}

void PageView::SetTool(int tool) {
  // The pointer tool is toggled on the current drawing and never becomes tool_.
  if (tool == drawing::kDrawPointer) {
    if (ControllerOnCurrentPage().Page()) {
      auto dc = PageDC();
      PrepareController();
      controller_.TogglePointer(dc.get());
    }
    return;
  }
  tool_ = tool;
  // tool_ keeps a negative value as given, but the controller receives none.
  ControllerOnCurrentPage().SetTool(tool < 0 ? drawing::kDrawNone : tool);
  UpdateCursor();
}

void PageView::SetPenColour(uint32_t colour) { ControllerOnCurrentPage().SetPenColor(colour); }

void PageView::SetFillColour(uint32_t colour) { ControllerOnCurrentPage().SetFillColor(colour); }

void PageView::ClearSelection() {
  // Only pages that are both available and have a drawing are cleared.
  for (int i = 0; i < std::min(PagesAvailable(), document_.DrawingCount()); ++i) document_.Drawing(i)->ClearSelection();
  canvas_->Invalidate(false);
}

bool PageView::IsPointerShown() const {
  const drawing::PageDrawing* page = document_.Drawing(CurrentPage());
  return page && page->IsPointerShown();
}

void PageView::DeleteSelected() { ControllerOnCurrentPage().DeleteSelected(); }

// --- actions -----------------------------------------------------------------

void PageView::SendAction(uint16_t code, const uint8_t* payload, uint16_t length, int kind) {
  if (!sender_) return;
  uint8_t record[protocol::kActionHeaderSize + 8];
  // Payloads over 8 bytes are dropped: the record buffer holds the header and at most 8 payload
  // bytes.
  if (length > 8) return;
  protocol::EncodeActionHeader(record, {code, viewNumber_, static_cast<uint16_t>(userId_), length});
  if (length > 0) std::memcpy(record + protocol::kActionHeaderSize, payload, length);
  sender_(protocol::kTargetAll, kind, record, static_cast<int>(protocol::kActionHeaderSize + length));
}

// Returns the records held during a download and leaves the list empty.
std::vector<std::vector<uint8_t>> PageView::TakeDeferredActions() { return std::exchange(deferred_, {}); }

void PageView::ApplyAction(const uint8_t* record, int length) {
  if (record == nullptr || length < 0) return;
  if (downloading_) {
    // During a download, whole records are kept for later and not parsed.
    deferred_.emplace_back(record, record + length);
    return;
  }
  const auto header = protocol::ParseActionHeader(record, static_cast<size_t>(length));
  // The declared payload length must match the bytes after the header exactly; otherwise the
  // record is traced and dropped.
  if (!header || header->payloadLength != length - static_cast<int>(protocol::kActionHeaderSize)) {
    platform::Trace("接收包长度有误:%d!=%d\n", header ? header->payloadLength : -1,
                    length - static_cast<int>(protocol::kActionHeaderSize));
    return;
  }
  const uint8_t* payload = record + protocol::kActionHeaderSize;
  const int payloadLength = header->payloadLength;
  switch (header->code) {
    case protocol::kActionAddObject:
    case protocol::kActionSelectObjects:
    case protocol::kActionDeleteObjects:
    case protocol::kActionChangeObject: {
      // Object messages start with a 16-bit page number, and the whole record goes to that page's
      // drawing.
      if (payloadLength < 2) return;
      const int page = coding::DecodeU16(payload);
      drawing::PageDrawing* drawing = Drawing(page);
      if (page >= PagesAvailable() || !drawing) {
        platform::Trace("pages error:%d\n", page);
        return;
      }
      ShowReceivedChange(drawing->ApplyMessage(record, static_cast<size_t>(length)), page);
      return;
    }
    case protocol::kActionZoom: {
      if (payloadLength < 4) return;
      const int32_t mode = coding::DecodeI32(payload);
      // -1 and -2 are full-screen requests; any other mode is applied only if it differs, and is
      // not sent again.
      if (mode == -1 || mode == -2) {
        if (frame_ && frame_->IsFullScreen() == (mode == -2)) frame_->ToggleFullScreen(false);
      } else if (mode != zoomMode_) {
        SetZoom(mode, false);
        if (frame_) frame_->SelectZoomIndex(mode);
      }
      return;
    }
    case protocol::kActionScroll: {
      if (payloadLength < 8) return;
      float fx, fy;
      const uint32_t bx = coding::DecodeU32(payload), by = coding::DecodeU32(payload + 4);
      std::memcpy(&fx, &bx, 4);
      std::memcpy(&fy, &by, 4);
      const QPoint target = ScrollTargetFor(fx, fy, total_);
      // The fractions are turned into pixels for this view's own total. A differing target is
      // applied under the flag and reported to the frame only.
      if (target != ScrollPosition()) {
        applyingScroll_ = true;
        ScrollTo(target);
        applyingScroll_ = false;
        NotifyScroll(false);
      }
      return;
    }
    case protocol::kActionPageTurn:
      // A received page turn is applied without notification, so it is not echoed.
      if (payloadLength >= 2) GoToPage(coding::DecodeU16(payload), false);
      return;
    case protocol::kActionNewDocument:
      NewBlankPage(false);
      return;
    default:
      return;
  }
}

void PageView::ShowReceivedChange(const drawing::AppliedMessage& applied, int page) {
  switch (applied.change) {
    case drawing::AppliedMessage::Change::kAdded: {
      // A new object is painted at once, when its page is the one shown.
      if (page != CurrentPage() || PageSize().isEmpty()) return;
      auto dc = PageDC();
      rendering::DcSurface surface(*dc);
      drawing::DrawingRenderer(surface).PaintRecord(*applied.added);
      return;
    }
    // Deletions repaint with erasing, other changes without.
    case drawing::AppliedMessage::Change::kDeleted: canvas_->Invalidate(true); return;
    case drawing::AppliedMessage::Change::kChanged: canvas_->Invalidate(false); return;
    case drawing::AppliedMessage::Change::kNone: return;
  }
}

// --- painting ----------------------------------------------------------------

const QImage& PageView::ScaledPage(QSize target) {
  // The copy is rebuilt when the page changed or the target size did, as happens after a zoom.
  if (scaledGeneration_ != pageGeneration_ || scaledPage_.size() != target) {
    scaledPage_ = QImage();
    scaledGeneration_ = pageGeneration_;
    ++scaleCount_;
    const QImage& page = PageImage();
    // Past the limit (8000×8000 is 64 million pixels, above 48×1024×1024), no copy is kept, and
    // Paint() stretches the full page image on every paint.
    if (!page.isNull() && qint64{target.width()} * target.height() <= kMaxScaledPagePixels)
      scaledPage_ = page.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_RGB32);
  }
  return scaledPage_;
}

// The page in 32-bit pixels, converted once per page into the same buffer: a
// page turn maps and faults in no new memory for it.
const QImage& PageView::PageImage() {
  if (pageImageGeneration_ != pageGeneration_) {
    pageImageGeneration_ = pageGeneration_;
    // The conversion runs once per generation into the existing buffer; a failed conversion leaves
    // a null image.
    if (!imaging::ToQImage(document_.PageBitmap(), &pageImage_)) pageImage_ = QImage();
  }
  return pageImage_;
}

QImage PageView::PagePicture() const {
  // The logo or an empty page gives no picture.
  if (logoMode_ || document_.PageBitmap().empty()) return {};
  // The cached scaled copy is preferred, then the full copy; otherwise a fresh conversion is made
  // and not cached, as this method is const.
  if (!scaledPage_.isNull() && scaledGeneration_ == pageGeneration_) return scaledPage_;
  if (!pageImage_.isNull() && pageImageGeneration_ == pageGeneration_) return pageImage_;
  return imaging::ToQImage(document_.PageBitmap());
}

void PageView::Paint(DC& dc) {
  if (!displayEnabled_) return;
  ++paintCount_;
  const QPoint scroll = ScrollPosition();
  const QSize client = ClientSize();
  // Page rectangle in client coordinates.
  const QRect pageRect(kPageFrame - scroll.x(), kPageFrame - scroll.y(), total_.width() - 2 * kPageFrame,
                       total_.height() - 2 * kPageFrame);
  QPainter painter(dc.Surface());
  bool content = false;
  // The cases are tried in order: page bitmap, loaded GIF, blank page, then any other state with
  // pages or the logo.
  if (!document_.PageBitmap().empty() && pageRect.width() > 0 && pageRect.height() > 0) {
    const QImage& scaled = ScaledPage(pageRect.size());
    if (!scaled.isNull()) {
      // The cached copy already has the rectangle's size, so it is drawn without scaling.
      painter.drawImage(pageRect.topLeft(), scaled);
    } else {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(pageRect, PageImage());
    }
    content = true;
  } else if (imaging::GifDecoder* gif = document_.Gif(); gif && gif->IsLoaded()) {
    imaging::Bitmap frame;
    // Each paint advances the GIF to its next frame.
    if (auto image = gif->NextImage(); image && image->ToBitmap(&frame)) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(pageRect, imaging::ToQImage(frame));
    }
    content = true;
  } else if (document_.IsBlankPage()) {
    painter.fillRect(pageRect, Qt::white);
    content = true;
  } else if (PageCount() != 0 || logoMode_) {
    // With pages but nothing to draw, or in logo mode, the whole client is white.
    painter.fillRect(QRect(QPoint(0, 0), client), Qt::white);
    content = true;
  }
  if (content) {
    const QColor gray = Colour(kFrameGray);
    // The gray reaches to the larger of the visible area and the total, so it also covers any
    // client area past the page.
    const int right = std::max(client.width() + scroll.x(), total_.width());
    const int bottom = std::max(client.height() + scroll.y(), total_.height());
    // Four strips, each kPageFrame wide, gray out the top, bottom, left and right borders around
    // the page.
    painter.fillRect(QRect(-scroll.x(), -scroll.y(), right, kPageFrame), gray);
    painter.fillRect(QRect(-scroll.x(), total_.height() - kPageFrame - scroll.y(), right,
                           bottom - total_.height() + kPageFrame), gray);
    painter.fillRect(QRect(-scroll.x(), -scroll.y(), kPageFrame, bottom), gray);
    painter.fillRect(QRect(total_.width() - kPageFrame - scroll.x(), -scroll.y(),
                           right - total_.width() + kPageFrame, bottom), gray);
  }
  // The painter is ended before the DC does its own drawing below.
  painter.end();
  const QSize page = PageSize();
  // Drawings are painted only on a page of nonzero size, under the page mapping, which is saved
  // and restored around them.
  if (page.width() != 0 && page.height() != 0) {
    if (const drawing::PageDrawing* drawing = CurrentDrawing()) {
      dc.Save();
      ApplyPageMapping(dc);
      rendering::PaintPage(dc, *drawing);
      dc.Restore();
    }
  }
  PaintStatus(dc);
  // Painting reports a changed position to the frame only: what the user moves is
  // sent where it is moved, and what was received or clamped is not echoed.
  NotifyScroll(false);
}

void PageView::EraseBackground(DC& dc) {
  const QSize page = PageSize();
  // With a page, Paint() covers everything, so erasing is skipped.
  if (page.width() != 0 || page.height() != 0) return;
  const QPoint scroll = ScrollPosition();
  const QSize client = ClientSize();
  const QSize area(std::max(client.width(), total_.width()), std::max(client.height(), total_.height()));
  QPainter painter(dc.Surface());
  const QRect whole(-scroll.x(), -scroll.y(), area.width(), area.height());
  painter.fillRect(whole, Colour(kFrameGray));
  // Inside the gray frame the area is white.
  painter.fillRect(whole.adjusted(kPageFrame, kPageFrame, -kPageFrame, -kPageFrame), Qt::white);
}

QImage PageView::RenderPage() {
  const QSize page = PageSize();
  // An empty page size gives a null image.
  if (page.isEmpty()) return {};
  QImage image(page, QImage::Format_RGB32);
  // The white fill means a page whose image is missing still renders, with its drawings on white.
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    if (const QImage& picture = PageImage(); !picture.isNull()) painter.drawImage(QRect(QPoint(0, 0), page), picture);
  }
  if (const drawing::PageDrawing* drawing = CurrentDrawing()) {
    // Drawings are painted in page units, which are the image's own pixels here.
    DC dc(&image);
    rendering::PaintPage(dc, *drawing);
  }
  return image;
}

// --- input -------------------------------------------------------------------

void PageView::PressLeft(QPoint point) {
  // Clicking gives the canvas focus so later keys reach the view.
  canvas_->setFocus(Qt::MouseFocusReason);
  // A viewer only draws, and only when it may (no panning).
  if (IsViewer() && (tool_ == kNoTool || !frame_->ViewerMayDraw())) return;
  // With no tool, a press starts a pan and captures the mouse.
  if (tool_ == kNoTool) {
    panning_ = true;
    panFrom_ = point;
    canvas_->SetCapture();
    return;
  }
  // With no drawing for the page, the press does nothing.
  if (!ControllerOnCurrentPage().Page()) return;
  auto dc = PageDC();
  PrepareController();
  controller_.OnLButtonDown(dc.get(), point.x(), point.y());
}

void PageView::MoveMouse(QPoint point) {
  if (!panning_ || !ready_) return;
  // The page follows the mouse: a move from (100,100) to (90,100) scrolls 10 pixels right.
  const QPoint target = ScrollPosition() + (panFrom_ - point);
  panFrom_ = point;
  ScrollTo(target);
  // Pans are sent to others, unlike positions received or clamped.
  NotifyScroll(true);
}

void PageView::ReleaseLeft(QPoint) {
  if (!panning_) return;
  panning_ = false;
  canvas_->ReleaseCapture();
}

void PageView::DoubleClick() {
  if (tool_ == kNoTool && frame_) frame_->OnViewCommand(kCommandFullScreen);
}

void PageView::KeyDown(unsigned key) {
  // Viewers ignore keys.
  if (IsViewer()) return;
  QPoint delta;
  switch (key) {
    case platform::VK_LEFT: delta = QPoint(-kArrowStep, 0); break;
    case platform::VK_RIGHT: delta = QPoint(kArrowStep, 0); break;
    case platform::VK_UP: delta = QPoint(0, -kArrowStep); break;
    case platform::VK_DOWN: delta = QPoint(0, kArrowStep); break;
    case platform::VK_DELETE: DeleteSelected(); return;
    default: return;
  }
  // Arrow keys scroll by kArrowStep, clamped to the range.
  ScrollTo(ScrollPosition() + delta);
}

// Pages turn on key release, not on press.
void PageView::KeyUp(unsigned key) {
  if (IsViewer()) return;
  switch (key) {
    case platform::VK_BACK:
    case platform::VK_PRIOR: PrevPage(); break;
    case platform::VK_RETURN:
    case platform::VK_SPACE:
    case platform::VK_NEXT: NextPage(); break;
    case platform::VK_HOME: FirstPage(); break;
    case platform::VK_END: LastPage(); break;
    default: break;
  }
}

void PageView::Character(const QString& text) {
  // An Escape character goes to the frame as the full-screen command.
  if (text == QString(QChar(27)) && frame_) frame_->OnViewCommand(kCommandFullScreen);
}

void PageView::ContextMenu(QPoint point) {
  // Viewers get no menu.
  if (IsViewer() || !frame_) return;
  QMenu menu(canvas_);
  menu.setObjectName("ViewMenu");
  for (const MenuItem& item : kViewMenu) {
    if (!item.label) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromUtf8(item.label));
    action->setData(item.command);
  }
  // The chosen action's data carries the command for the frame.
  if (QAction* chosen = menu.exec(canvas_->mapToGlobal(point)))
    frame_->OnViewCommand(chosen->data().toUInt());
}

void PageView::UpdateCursor() {
  // While display is off, the cursor is the plain arrow whatever the tool.
  canvas_->setCursor(displayEnabled_ ? CursorForTool(tool_) : QCursor(Qt::ArrowCursor));
}


// --- documents ---------------------------------------------------------------

void PageView::ShowMessage(const documents::DocumentMessage& message) {
  // An empty message shows nothing.
  if (!message.empty()) platform::MessageBox(this, message.text, message.caption, message.style);
}

void PageView::LoadDrawingDocument(const std::string& documentPath, int pages) {
  ::LoadDrawingDocument(documentPath, document_.Drawings(), pages);
}

bool PageView::OpenContainer(const std::string& path) {
  // A nonzero width means a page was already shown.
  const bool pageShownBefore = document_.Width() != 0;
  const documents::DocumentResult result = document_.OpenContainer(path);
  if (!result.ok) {
    ShowMessage(result.message);
    return false;
  }
  PageChanged();
  // A page shown before keeps the zoom quiet; the first page reports it.
  UpdateFrameInfo(!pageShownBefore);
  // One drawing per page, then any saved drawings for the file are loaded into them.
  ResetDrawings(PageCount());
  LoadDrawingDocument(path, PageCount());
  return true;
}

// What every single-image open does once the picture is in place.
void PageView::AfterSingleImage(bool share, const std::string& path) {
  PageChanged();
  SetZoom(zoomMode_, share);
  if (frame_) frame_->ShowPageText(PageLabel(CurrentPage(), PageCount()));
  // Unshared opens stop here and keep their current drawings.
  if (!share) return;
  ResetDrawings(1);
  LoadDrawingDocument(path, 1);
}

// Shows an open's failure, or finishes a picture that is in place.
bool PageView::FinishSingleImage(const documents::DocumentResult& result, bool share,
                                   const std::string& path) {
  if (!result.ok) {
    ShowMessage(result.message);
    return false;
  }
  AfterSingleImage(share, path);
  return true;
}

bool PageView::OpenJpegImage(const std::string& path, bool share) {
  return FinishSingleImage(document_.OpenJpegImage(path), share, path);
}

bool PageView::OpenBitmapImage(const std::string& path, bool share) {
  return FinishSingleImage(document_.OpenBitmapImage(path), share, path);
}

bool PageView::OpenGifImage(const std::string& path, bool share) {
  return FinishSingleImage(document_.OpenGifImage(path), share, path);
}

bool PageView::OpenMetafile(const std::string& path, bool share) {
  return FinishSingleImage(document_.OpenMetafile(path), share, path);
}

bool PageView::OpenByType(const std::string& path, bool share) {
  // Nothing is opened before the view is ready.
  if (!ready_) return false;
  const import::OpenKind kind = import::ClassifyOpen(path);
  if (kind == import::OpenKind::kUrl) {
    // Opened when the worker has fetched it.
    StartDownload(path);
    return true;
  }
  const QFileInfo file(QString::fromStdString(path));
  // A missing path or a non-file fails without a message; an empty file gets one.
  if (!file.exists() || !file.isFile()) return false;
  if (file.size() == 0) {
    platform::MessageBox(this, "File is empty!", "", platform::MB_OK);
    return false;
  }
  const std::string lower = import::LowerPath(path);
  // The document name is taken from the lowercased path.
  document_.SetDocumentName(platform::FileNameOf(lower));
  bool opened = false;
  switch (kind) {
    case import::OpenKind::kContainer:
      // Shared opens are announced before the file is opened.
      if (share) AnnounceDocument(path);
      opened = OpenContainer(path);
      break;
    case import::OpenKind::kJpeg:
      if (share) AnnounceDocument(path);
      opened = OpenJpegImage(path, true);
      break;
    case import::OpenKind::kBitmap:
      if (share) AnnounceDocument(path);
      opened = OpenBitmapImage(path, true);
      break;
    case import::OpenKind::kGif:
      if (share) AnnounceDocument(path);
      opened = OpenGifImage(path, true);
      break;
    case import::OpenKind::kMetafile:
      if (share) AnnounceDocument(path);
      opened = OpenMetafile(path, true);
      break;
    default:
      // Any other kind goes through print conversion, which skips the status clearing and sharing
      // below.
      return ConvertByPrinting(path, share);
  }
  if (opened) ClearStatusLines();
  if (opened && share && frame_) frame_->ShareDocument(viewNumber_, document_.OutputPath());
  return opened;
}

void PageView::NewBlankPage(bool notify) {
  document_.NewBlankPage();
  PageChanged();
  // A blank page uses its fixed size as the total.
  ApplyTotal(QSize(documents::kBlankPageWidth, documents::kBlankPageHeight));
  ResetDrawings(1);
  canvas_->Invalidate(true);
  if (frame_) frame_->ShowPageText(PageLabel(CurrentPage(), PageCount()));
  if (notify && sender_) {
    const documents::SessionRecord record = document_.NewBlankPageRecord();
    sender_(record.target, record.kind, record.bytes.data(), static_cast<int>(record.bytes.size()));
  }
}

drawing::PageDrawing* PageView::ShowCapturedWindow(imaging::Bitmap&& pixels) {
  // An empty capture shows nothing and returns null.
  if (pixels.empty()) return nullptr;
  platform::Trace("captured window %dx%d\n", static_cast<int>(pixels.width), static_cast<int>(pixels.height));
  const documents::DocumentResult result = document_.ShowCapture(std::move(pixels));
  PageChanged();
  if (frame_) frame_->ShowPageText(PageLabel(CurrentPage(), PageCount()));
  // On failure the message is shown, the zoom is reapplied without sending, and the drawings are
  // left as they were.
  if (!result.ok) {
    ShowMessage(result.message);
    SetZoom(zoomMode_, false);
    return Drawing(0);
  }
  // The capture is shared before its drawings are reset and the zoom is sent.
  if (frame_) frame_->ShareDocument(viewNumber_, document_.OutputPath());
  // The picture is new: so is what is drawn on it.
  ResetDrawings(1);
  SetZoom(zoomMode_, true);
  return Drawing(0);
}

void PageView::SetDocumentName(const std::string& name) { document_.SetDocumentName(name); }

bool PageView::LoadDrawingOntoBlankPage(const std::string& path) {
  drawing::PageDrawing* drawing = Drawing(0);
  if (!drawing) return false;
  // The canvas is repainted whether or not the load worked.
  const bool loaded = ::LoadDrawingOntoBlankPage(path, drawing);
  canvas_->Invalidate(false);
  return loaded;
}

void PageView::SaveCommand() {
  // The logo cannot be saved.
  if (logoMode_) return;
  const documents::SaveNaming naming = document_.GetSaveNaming();
  // The dialog offers the document's own filter first, then PDF.
  const auto path = platform::GetSaveFileName(this, "另存为", naming.dialogFilter + ";;" + pdf::kPdfDialogFilter,
                                              naming.proposedName);
  if (!path) return;
  // A PDF path exports the pages with their drawings; any other path saves the container.
  if (pdf::IsPdfPath(*path)) {
    const pdf::ExportResult result = ExportPdf(*path);
    if (!result.ok)
      platform::MessageBox(this, std::string(pdf::kPdfFailedText) + result.error, "",
                           platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  const documents::SaveResult result = document_.SaveContainerAs(*path);
  ShowMessage(result.message);
  // A drawing document is written beside the save only when the save result asks for it.
  if (result.writeDrawingDocument) ShowMessage(SaveDrawingDocument(*path, document_.Drawings()).message);
}

pdf::ExportResult PageView::ExportPdf(const std::string& path) {
  pdf::ExportResult result;
  // With the logo showing there is nothing to export.
  if (logoMode_) {
    result.error = "no document is open";
    return result;
  }
  const std::unique_ptr<pdf::PageSource> pages = pdf::PagesOf(document_, &result.error);
  if (!pages) return result;
  const std::vector<drawing::PageDrawing*> drawings = document_.Drawings();
  pdf::ExportOptions options;
  options.title = document_.DocumentName();
  // Nothing is handled while the pages are written: a message that arrives meanwhile
  // cannot change a drawing that is being painted.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  result = pdf::ExportPdf(*pages, std::vector<const drawing::PageDrawing*>(drawings.begin(), drawings.end()), path,
                          options);
  QApplication::restoreOverrideCursor();
  // Unreadable pages were exported as white; each one is traced.
  for (int page : result.unreadablePages) platform::Trace("pdf: page %d unreadable, exported white\n", page);
  return result;
}

bool PageView::CloseDocument(bool ask) {
  const documents::CloseRequest request = document_.CloseRecord();
  // The user is asked only when both ask and the request's confirm flag are set; declining returns
  // false and sends nothing.
  if (ask && request.confirm &&
      platform::MessageBox(this, request.question.text, request.question.caption, request.question.style) !=
          platform::IDYES)
    return false;
  // The close record is sent only when asking; the close goes ahead either way.
  if (ask && sender_)
    sender_(request.record.target, request.record.kind, request.record.bytes.data(),
            static_cast<int>(request.record.bytes.size()));
  return true;
}

void PageView::AnnounceDocument(const std::string& path) {
  if (!sender_) return;
  const auto record = document_.AnnouncementRecord(path);
  // When the document has no announcement for the path, nothing is sent.
  if (record) sender_(record->target, record->kind, record->bytes.data(), static_cast<int>(record->bytes.size()));
}

void PageView::ShowLogo() {
  // Showing the logo again does nothing.
  if (logoMode_) return;
  logoMode_ = true;
  zoomMode_ = kZoomFitWidth;
  imaging::Bitmap logo;
  const std::string file = platform::PrivateTempPath() + "doc@#4.tmp";
  // The logo is drawn, written to a temporary JPEG at quality 90, opened as a single image, then
  // the file is removed. If writing fails, the document is left as it was.
  if (imaging::FromQImage(DrawLogo(), &logo) && imaging::WriteJpegFile(file, logo, 90)) {
    document_.OpenJpegImage(file);
    std::remove(file.c_str());
  }
  PageChanged();
  // The logo's frame info and zoom are not sent to others.
  UpdateFrameInfo(false);
}
