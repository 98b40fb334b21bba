// The document side of the frame: the main view, the tabs and their views, routing
// of received actions, the open-document operation and closing tabs.
#include <QMainWindow>
#include <QResizeEvent>

#include "controls/DocumentTabBar.h"
#include "embedding/FolioModule.h"
#include "embedding/FrameChrome.h"
#include "embedding/DocumentFrame.h"
#include "folio.h"
#include "platform/Trace.h"
#include "protocol/Action.h"
#include "sharing/ShareButtonWindow.h"
#include "transfer/AnnouncedFetch.h"
#include "transfer/Download.h"
#include "viewer/PageView.h"

namespace {

// kEmptyDocTitle is also given to blank views as their document name.
constexpr char kEmptyDocTitle[] = "Empty Doc";
constexpr char kShareTitle[] = "Share Application";

// Cuts at the last slash or backslash, so "a/b\c.pdf" gives "c.pdf"; a path with neither comes
// back whole, and one ending in a separator gives an empty string.
std::string LastComponent(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Every view is made here: it gets the module's sender and the frame's current pen and fill
// colours, so a new tab starts with the colours chosen before it opened.
PageView* DocumentFrame::MakeView(QWidget* parent) {
  auto* view = new PageView(parent, this);
  AttachSender(view);
  view->SetPenColour(penColour_);
  view->SetFillColour(fillColour_);
  view->UpdateRole();
  return view;
}

// Actions of a view go to the session send callback of the module.
void DocumentFrame::AttachSender(PageView* view) {
  // The callback is looked up at each send, not captured, so one set after the view was made is
  // still used; with none set the action is dropped.
  view->SetSender([](int target, int kind, const uint8_t* data, int length) {
    if (FolioSendCallback callback = folio::SendCallback()) callback(target, kind, data, length);
  });
}

int DocumentFrame::TabCount() const { return tabBar_ ? tabBar_->count() : 0; }

// Tab views live as item data on the tab bar; the cast takes each stored item to be a PageView.
PageView* DocumentFrame::TabView(int index) const {
  return tabBar_ ? static_cast<PageView*>(tabBar_->GetItemData(index)) : nullptr;
}

// -1 when there are no tabs, so callers can test for a current tab with one comparison.
int DocumentFrame::CurrentTab() const { return TabCount() > 0 ? tabBar_->currentIndex() : -1; }

// The tab text wins over the document name; a view found in no tab falls back to its document's
// name, and a null view gives an empty string.
std::string DocumentFrame::ViewTitle(const PageView* view) const {
  const int index = tabBar_->FindItemData(view);
  if (index >= 0) return tabBar_->tabText(index).toStdString();
  return view ? view->Document().DocumentName() : std::string();
}

// Only the low 16 bits of the user id are compared, matching the 16-bit owner of an action header;
// the first tab matching both owner and view number wins.
int DocumentFrame::FindTab(uint16_t owner, uint16_t viewNumber) const {
  for (int i = 0; i < TabCount(); ++i) {
    const PageView* view = TabView(i);
    if (view && (view->UserId() & 0xFFFF) == owner && view->ViewNumber() == viewNumber) return i;
  }
  return -1;
}

// Kind 2 is looked up for the shared application tab and kind 3 for the blank drawing tab; the
// first matching tab is returned.
int DocumentFrame::FindTabOfKind(int kind) const {
  for (int i = 0; i < TabCount(); ++i)
    if (TabView(i) && TabView(i)->GetViewKind() == kind) return i;
  return -1;
}

void DocumentFrame::resizeEvent(QResizeEvent* event) {
  platform::Window::resizeEvent(event);
  // Zero-width resizes are not laid out.
  if (event->size().width() > 0) LayOut();
}

// The tab bar shows on the page bar while there are tabs; the views fill the view
// area, the tab views over the main view.
void DocumentFrame::LayOut() {
  chrome_->ShowTabBar(TabCount() > 0);
  // The dock host always fills the frame; the views then take the view host's rectangle.
  chrome_->DockHost()->setGeometry(rect());
  LayOutViews();
}

// The new view is shown and raised before the old one is hidden; the main view is never hidden or
// disabled here, as the tab views lie over it.
void DocumentFrame::SwitchToView(PageView* view) {
  if (!view) return;
  PageView* previous = activeView_;
  view->setEnabled(true);
  view->show();
  view->raise();
  activeView_ = view;
  view->UpdateFrameInfo(false);
  if (previous && previous != view && previous != mainView_) {
    previous->setEnabled(false);
    previous->hide();
  }
}

void DocumentFrame::SelectTab(int index) {
  if (index < 0 || index >= TabCount()) return;
  platform::Trace("tab %d selected\n", index);
  // The index is set with the tab bar's signals blocked, so it does not come back as a second
  // selection; the view switch is done here directly.
  if (tabBar_->currentIndex() != index) {
    const QSignalBlocker block(tabBar_);
    tabBar_->setCurrentIndex(index);
  }
  SwitchToView(TabView(index));
}

// When the first tab is added the main view is set to fit height; reportMainZoom says whether that
// zoom is reported.
PageView* DocumentFrame::AddTabView(const std::string& title, uint16_t viewNumber, int owner,
                                    bool reportMainZoom) {
  if (TabCount() == 0) mainView_->SetZoom(viewer::kZoomFitHeight, reportMainZoom);
  PageView* view = MakeView(chrome_->ViewHost());
  // A tab view is ready exactly when the main view is.
  view->SetReady(mainView_->IsReady());
  view->SetViewNumber(viewNumber);
  view->SetUserId(owner);
  // A new tab starts with no tool, whatever the previous view had.
  toolKind_ = commands::ToolKind::kNone;
  // The tab and its view are joined with signals blocked, so no selection signal arrives for a tab
  // whose item data is not set yet; LayOut then shows the tab bar before the tab is selected.
  const int index = [&] {
    const QSignalBlocker block(tabBar_);
    const int at = tabBar_->addTab(QString::fromStdString(title));
    tabBar_->SetItemData(at, view);
    return at;
  }();
  LayOut();
  SelectTab(index);
  return view;
}

// Only the current tab is closed; the main view is never closed here, and a view whose
// CloseDocument returns false keeps its tab.
void DocumentFrame::CloseCurrentTab(bool confirm) {
  const int index = CurrentTab();
  PageView* view = TabView(index);
  if (index < 0 || !view || view == mainView_) return;
  if (!view->CloseDocument(confirm)) return;
  {
    const QSignalBlocker block(tabBar_);
    tabBar_->removeTab(index);
  }
  // Cleared so that activeView_ never points at a view queued for deletion.
  if (activeView_ == view) activeView_ = nullptr;
  view->hide();
  view->deleteLater();
  if (TabCount() == 0) {
    LayOut();
    SwitchToView(mainView_);
  } else {
    // The tab that slid into the closed one's index is selected, or the first when the last tab
    // closed: closing index 2 of 3 leaves 2 tabs and selects index 0.
    SelectTab(index < TabCount() ? index : 0);
  }
}

// An empty record is the connect signal handled below; any other record is routed by its owner and
// view number.
void DocumentFrame::ApplyAction(const uint8_t* record, int length) {
  if (length == 0) {
    // Connect: every tab goes, without asking and without telling anyone.
    while (TabCount() > 0) {
      // The last tab is made current first because CloseCurrentTab closes only the current tab.
      SelectTab(TabCount() - 1);
      PageView* before = TabView(TabCount() - 1);
      CloseCurrentTab(false);
      if (TabCount() > 0 && TabView(TabCount() - 1) == before) break;  // refused; never loop
    }
    return;
  }
  // A negative length is passed as zero, so the parser sees an empty record rather than a huge
  // size_t.
  const auto header = protocol::ParseActionHeader(record, static_cast<size_t>(std::max(length, 0)));
  if (!header) return;
  PageView* target = nullptr;
  const int tab = FindTab(header->owner, header->viewNumber);
  if (tab >= 0) {
    // Any action but document data brings its tab to the front; document data fills a tab in the
    // background.
    if (header->code != protocol::kActionDocumentData && tab != CurrentTab()) SelectTab(tab);
    target = TabView(tab);
  } else if (header->viewNumber == protocol::kMainViewNumber) {
    target = mainView_;
  } else if (header->code == protocol::kActionNewDocument) {
    PageView* view = AddTabView(kEmptyDocTitle, header->viewNumber, header->owner, false);
    view->SetDocumentName(kEmptyDocTitle);
    view->NewBlankPage(false);
    return;
  } else {
    return;  // a document we do not have: dropped
  }
  // Closing goes through the current tab: the target was made current just above, since a close
  // action is not document data.
  if (header->code == protocol::kActionCloseDocument && target != mainView_) {
    CloseCurrentTab(false);
    return;
  }
  target->ApplyAction(record, length);
}

// The base URL, server address, session and transfer ports and download ceiling, against which
// announcements are resolved.
transfer::RoomOrigin DocumentFrame::RoomTransports() const {
  return {baseUrl_, serverAddress_, {static_cast<unsigned>(serverPort_), static_cast<unsigned>(TransferPort())},
          downloadLimits_->ceiling};
}

void DocumentFrame::SetAnnouncedLimits(const transfer::DownloadLimits& limits) { *downloadLimits_ = limits; }

// From the server: only the room's own documents, fetched from the room, and
// never larger than announced. A refusal leaves the tabs as they are.
void DocumentFrame::OpenAnnouncedDocument(const protocol::DocumentAnnouncement& announcement) {
  const transfer::AnnouncedFetch fetch = transfer::ResolveAnnouncement(RoomTransports(), announcement);
  // On refusal only a trace is written; no tab is added or selected.
  if (fetch.refusal != transfer::Refusal::kNone) {
    platform::Trace("announcement of view %u by %u refused: %s\n", announcement.viewNumber, announcement.owner,
                    transfer::RefusalReason(fetch.refusal));
    return;
  }
  PageView* view = AnnouncedTab(announcement);
  // AnnouncedTab leaves a new tab, or one found by owner and number, current; that tab is closed
  // again when it is not ready.
  if (!view->IsReady()) {
    CloseCurrentTab(false);
    return;
  }
  // A copy of the shared limits carrying this document's announced size, so one download never
  // changes the limits kept for the others.
  transfer::DownloadLimits limits = *downloadLimits_;
  limits.announcedBytes = fetch.size;
  view->StartDownload(fetch.url, limits);
}

// From the host (Folio_OpenFile): its records may name local files.
void DocumentFrame::OpenHostAnnouncement(const protocol::DocumentAnnouncement& announcement) {
  PageView* view = AnnouncedTab(announcement);
  // A file that cannot be opened removes the current tab again.
  if (!view->OpenByType(transfer::AnnouncedName(baseUrl_, announcement), true)) CloseCurrentTab(false);
}

// Clears the shown page text, then: a tab with the same owner and number is reused and selected;
// else an existing shared-application tab is reused, without being selected, for the shared view
// number; else a new tab is made, titled by the short name unless the number is the shared or
// empty one.
PageView* DocumentFrame::AnnouncedTab(const protocol::DocumentAnnouncement& announcement) {
  pageText_.clear();
  const auto owner = static_cast<uint16_t>(announcement.owner);
  const auto number = static_cast<uint16_t>(announcement.viewNumber);
  if (const int tab = FindTab(owner, number); tab >= 0) {
    if (tab != CurrentTab()) SelectTab(tab);
    return TabView(tab);
  }
  if (const int shared = FindTabOfKind(2); shared >= 0 && number == protocol::kSharedApplicationViewNumber)
    return TabView(shared);
  std::string title = announcement.shortName;
  if (number == protocol::kSharedApplicationViewNumber) title = kShareTitle;
  if (number == protocol::kEmptyDocumentViewNumber) title = kEmptyDocTitle;
  PageView* view = AddTabView(title, number, owner, true);
  if (number == protocol::kSharedApplicationViewNumber) view->SetZoom(viewer::kZoomOriginal, true);
  return view;
}

// Each type returns 0; types not handled here do nothing.
int DocumentFrame::OpenDocument(int type, const void* argument) {
  if (type == FOLIO_OPEN_ACTIVE_VIEW) {
    // The active view's own document: nothing is uploaded for the others.
    if (activeView_ && argument) activeView_->OpenByType(static_cast<const char*>(argument), false);
    return 0;
  }
  if (type == FOLIO_OPEN_BASE_URL) {
    // A null argument clears the base URL.
    baseUrl_ = argument ? static_cast<const char*>(argument) : "";
    return 0;
  }
  if (type == FOLIO_OPEN_ANNOUNCED) {
    // The argument is read as one announcement record of kAnnouncementSize bytes.
    if (argument)
      OpenHostAnnouncement(
          protocol::DecodeAnnouncement(static_cast<const uint8_t*>(argument), protocol::kAnnouncementSize));
    return 0;
  }
  if (type == FOLIO_OPEN_SHARE_WINDOW) {
    if (argument) ShareWindow(*static_cast<const uint32_t*>(argument));
    return 0;
  }
  if (type != FOLIO_OPEN_NEW_TAB && type != FOLIO_OPEN_DRAWING) return 0;
  if (type == FOLIO_OPEN_NEW_TAB && argument == nullptr) return 0;
  pageText_.clear();

  PageView* view = nullptr;
  if (type == FOLIO_OPEN_DRAWING) {
    // The blank drawing tab is reused when one exists; its page is made blank again either way.
    const int tab = FindTabOfKind(3);
    if (tab >= 0) {
      if (tab != CurrentTab()) SelectTab(tab);
      view = TabView(tab);
    } else {
      view = AddTabView(kEmptyDocTitle, protocol::kEmptyDocumentViewNumber, static_cast<int>(localUserId_), true);
    }
    view->SetDocumentName(kEmptyDocTitle);
    view->NewBlankPage(true);
    // A non-null argument names a drawing to load onto the new blank page.
    if (argument) view->LoadDrawingOntoBlankPage(static_cast<const char*>(argument));
    return 0;
  }

  const std::string path = static_cast<const char*>(argument);
  // Each opened file takes the next local view number; when the 16-bit counter wraps to 0 it
  // restarts at 100, so after 65535 comes 100.
  const uint16_t number = documentCounter_;
  documentCounter_ = static_cast<uint16_t>(documentCounter_ + 1);
  if (documentCounter_ == 0) documentCounter_ = 100;
  view = AddTabView(LastComponent(path), number, static_cast<int>(localUserId_), true);
  // If the file cannot be opened its new tab is closed again; the view number stays used.
  if (!view->OpenByType(path, true)) CloseCurrentTab(false);
  return 0;
}

bool DocumentFrame::ShareWindow(uint32_t window, std::string* error) {
  std::string why;
  const std::unique_ptr<sharing::X11Desktop> desktop = sharing::X11Desktop::OfApplication(&why);
  imaging::Bitmap pixels;
  QRect area;
  // The picture is taken before any tab changes what is on the screen; a window
  // that cannot be captured leaves the tabs as they were.
  if (!desktop || !sharing::CaptureWindow(*desktop, window, &pixels, &area, &why)) {
    ShowShareFailure(why);
    if (error) *error = why;
    return false;
  }
  pageText_.clear();
  PageView* view = nullptr;
  if (const int tab = FindTabOfKind(2); tab >= 0) {
    if (tab != CurrentTab()) SelectTab(tab);
    view = TabView(tab);
  } else {
    view = AddTabView(kShareTitle, protocol::kSharedApplicationViewNumber, static_cast<int>(localUserId_), true);
  }
  // The frame's zoom index is set with the view's, so the zoom list shows original size.
  zoomIndex_ = viewer::kZoomOriginal;
  view->SetZoom(viewer::kZoomOriginal, true);
  drawing::PageDrawing* drawing = view->ShowCapturedWindow(std::move(pixels));
  // The captured drawing and its view go to the push window, made here on first use.
  PushWindow()->AttachCapture(drawing, view);
  return true;
}

// --- what the views tell the frame ----------------------------------------------

void DocumentFrame::ShowPageText(const std::string& text) {
  pageText_ = text;
  chrome_->ShowPageText(text);
}

void DocumentFrame::ShowPageInfo(int pageCount, double aspect, int zoomMode) {
  indexPageCount_ = pageCount;
  indexAspect_ = aspect;
  // A zoom mode outside the list's range, such as -1, keeps the previous index; the list is
  // reselected either way.
  if (zoomMode >= 0 && zoomMode <= viewer::kZoomFitHeight) zoomIndex_ = zoomMode;
  chrome_->ShowPageInfo(pageCount, aspect);
  chrome_->SelectZoomIndex(zoomIndex_);
}

void DocumentFrame::SelectZoomIndex(int mode) {
  zoomIndex_ = mode;
  chrome_->SelectZoomIndex(mode);
}

void DocumentFrame::ReportScroll(QPoint scroll, QSize client, QSize total) {
  indexScroll_ = scroll;
  indexClient_ = client;
  indexTotal_ = total;
  chrome_->ReportScroll(scroll, client, total);
}

// Upload decides between sending the file to the server and handing the path to the host.
void DocumentFrame::ShareDocument(uint16_t viewNumber, const std::string& path) { Upload(viewNumber, path); }

// Every view, main and tabs, updates for the new role; a viewer also loses all selections and its
// tool, and the active view's canvas is redrawn.
void DocumentFrame::SetRole(commands::Role role) {
  role_ = role;
  chrome_->ApplyRole(role, viewerMayDraw_);
  mainView_->UpdateRole();
  for (int i = 0; i < TabCount(); ++i)
    if (PageView* view = TabView(i)) view->UpdateRole();
  if (role != commands::Role::kViewer) return;
  mainView_->ClearSelection();
  for (int i = 0; i < TabCount(); ++i)
    if (PageView* view = TabView(i)) view->ClearSelection();
  toolKind_ = commands::ToolKind::kNone;
  SetViewTool(-1);
  if (activeView_) activeView_->Canvas()->Invalidate(false);
}
