// The document window: a child window of the host that holds the classroom session
// (session socket, user ids, server endpoint, document base URL), the main page
// view and one tab with a page view per further open document, the current tool
// and colours, the role and full-screen state. It routes every packet of the
// session and every received action to the view it names.
#pragma once

#include <QPointer>
#include <QRect>
#include <memory>
#include <string>
#include <vector>

#include "embedding/CommandState.h"
#include "platform/Window.h"
#include "protocol/Action.h"
#include "protocol/Announcement.h"
#include "protocol/Session.h"
#include "session/SessionSocket.h"
#include "viewer/ViewFrame.h"

class DocumentTabBar;
class PageView;
class ShareButtonWindow;
class UploadProgressDialog;
class FrameChrome;

namespace transfer {
struct DownloadLimits;
struct RoomOrigin;
}  // namespace transfer

class DocumentFrame : public platform::Window, public session::SessionSocketOwner, public viewer::ViewFrame {
 public:
  explicit DocumentFrame(QWidget* parent);
  ~DocumentFrame() override;

  // Host window that receives the host events.
  void SetHostWindow(QWidget* host) { hostWindow_ = host; }
  QWidget* HostWindow() const { return hostWindow_; }
  void PostHostEvent(platform::WPARAM wParam, platform::LPARAM lParam);

  // Closes any previous session and its documents, then connects. True when
  // connected or connecting; false on an immediate failure (no host event then).
  bool Connect(const std::string& server, int port);

  // Closes the session and transfer sockets without any host event.
  void CloseSockets();

  // Queues an action record as one 'o' packet; false when the queue refused it.
  bool SendAction(const uint8_t* record, int length);

  // A received action record (payload of 'o', or of 'q' after its member number).
  // Length 0 closes every document tab.
  virtual void ApplyAction(const uint8_t* record, int length);

  // The open-document operation of Folio_OpenFile (FOLIO_OPEN_*). Returns 0.
  int OpenDocument(int type, const void* argument);
  // The open command: the open dialog with its rotation row, then the chosen file
  // in a new tab (DocumentFrameImport.cpp). False when the dialog is cancelled.
  bool OpenFileCommand();

  // --- Documents and tabs ---
  PageView* MainView() const { return mainView_; }
  // The view whose tab is current, or the main view when no tab is.
  PageView* ActiveView() const { return activeView_; }
  DocumentTabBar* TabBar() const { return tabBar_; }
  int TabCount() const;
  PageView* TabView(int index) const;
  // The current tab, -1 when there is none.
  int CurrentTab() const;
  // The title of a view's tab; the main view's document name.
  std::string ViewTitle(const PageView* view) const;
  // Switches to tab `index` as a click on it does.
  void SelectTab(int index);
  // Closes the current tab; `confirm` asks and reports (the local user's request).
  void CloseCurrentTab(bool confirm);

  // --- Application sharing ---
  // Captures the X11 window `window` into the "Share Application" tab (view 33) and
  // hands its picture to the others (open-document type 4). False, after showing
  // the reason in a message box, when there is no X11 display or the window cannot
  // be captured; *error then holds that text.
  bool ShareWindow(uint32_t window, std::string* error = nullptr);
  // The push window; made on first use.
  ShareButtonWindow* PushWindow();
  bool IsShareBarShown() const { return shareBarShown_; }

  // --- Commands of the tool bars, menus and keys ---
  void OnCommand(unsigned command);
  // What decides which commands are enabled and checked (commands::IsEnabled).
  commands::FrameState CommandState() const;
  // Tool kind: -1 none, 0 select, 1 drawing shape, 2 text.
  commands::ToolKind ToolKind() const { return toolKind_; }
  int DrawShape() const { return drawShape_; }
  uint32_t PenColour() const { return penColour_; }
  uint32_t FillColour() const { return fillColour_; }
  commands::ColourBarMode ColourBarMode() const { return colourBarMode_; }
  void SetColourBarMode(commands::ColourBarMode mode) { colourBarMode_ = mode; }
  int ZoomIndex() const { return zoomIndex_; }
  // The zoom list's choice: the view takes it and reports it.
  void ChooseZoom(int index);
  const std::string& PageText() const { return pageText_; }
  uint16_t DocumentCounter() const { return documentCounter_; }

  // viewer::ViewFrame
  void ShowPageText(const std::string& text) override;
  void ShowPageInfo(int pageCount, double aspect, int zoomMode) override;
  void SelectZoomIndex(int mode) override;
  void ReportScroll(QPoint scroll, QSize client, QSize total) override;
  bool IsFullScreen() const override { return fullScreen_; }
  void ToggleFullScreen(bool report) override;
  commands::Role Role() const override { return role_; }
  bool ViewerMayDraw() const override { return viewerMayDraw_; }
  void OnViewCommand(unsigned command) override { OnCommand(command); }
  void ShareDocument(uint16_t viewNumber, const std::string& path) override;

  uint32_t SessionUserId() const { return sessionUserId_; }
  uint32_t LocalUserId() const { return localUserId_; }
  const std::string& ServerAddress() const { return serverAddress_; }
  int ServerPort() const { return serverPort_; }
  const std::string& BaseUrl() const { return baseUrl_; }
  // The room's transports as this session knows them: where announced documents
  // may come from.
  transfer::RoomOrigin RoomTransports() const;
  // The limits of the downloads of announced documents; the ceiling comes from
  // FOLIO_MAX_DOWNLOAD.
  const transfer::DownloadLimits& AnnouncedLimits() const { return *downloadLimits_; }
  void SetAnnouncedLimits(const transfer::DownloadLimits& limits);
  bool IsViewReady() const { return viewReady_; }

  // The account line sent in the login; FOLIO_ACCOUNT overrides the default "580".
  static std::string AccountLine();

  session::SessionSocket& Session() { return *session_; }

  // --- Uploads (DocumentFrameTransfer.cpp) ---
  // A document for the others: handed to the host while no server is known,
  // otherwise sent over a transfer connection with the progress dialog.
  void Upload(uint16_t viewNumber, const std::string& path);
  bool IsUploadRunning() const { return transfer_ != nullptr; }
  UploadProgressDialog* UploadDialog() const { return uploadDialog_; }
  // The port uploads go to: FOLIO_TRANSFER_PORT, else the session's port.
  int TransferPort() const;
  static constexpr unsigned kUploadEndTimer = 58;

  // Tool bars, palettes, zoom list, page box and the index bar.
  FrameChrome* Chrome() const { return chrome_; }
  // Places the page views over the view area.
  void LayOutViews();

  // True while a notification of one of the frame's sockets is being handled, so
  // the frame must not be deleted right now.
  bool IsInSocketNotification() const { return notificationDepth_ > 0; }

 protected:
  platform::LRESULT WindowProc(unsigned message, platform::WPARAM wParam,
                               platform::LPARAM lParam) override;

  // A document announced by the server (packet 0xAB): fetched from the room, or
  // refused with a trace and no tab.
  virtual void OpenAnnouncedDocument(const protocol::DocumentAnnouncement& announcement);

  // SessionSocketOwner
  int OnPacket(session::SessionSocket* client, uint8_t* packet, int length) override;
  void OnClientConnected(session::SessionSocket* client, int error) override;
  void OnClientClosed(session::SessionSocket* client) override;
  void OnFileProgress(session::SessionSocket* client, long bytesRead) override;
  void OnFileSent(session::SessionSocket* client) override;

 private:
  class NotificationScope;

  void CloseSession();
  void SendLogin();
  void HandleLoginReply(const uint8_t* payload, int length, bool* stop);

  // A document announced by the host (FOLIO_OPEN_ANNOUNCED), opened by its name.
  void OpenHostAnnouncement(const protocol::DocumentAnnouncement& announcement);
  // The tab an announced document goes to: its own, the shared application's, or
  // a new one.
  PageView* AnnouncedTab(const protocol::DocumentAnnouncement& announcement);

  void StartUpload(const std::string& path, uint16_t viewNumber);
  void TransferConnected(int error);
  void TransferClosed();
  void DropTransfer();
  void OnTimer(unsigned id) override;

  void resizeEvent(QResizeEvent* event) override;
  void LayOut();
  // A new tab with its own view, made current; the view is not opened yet.
  PageView* AddTabView(const std::string& title, uint16_t viewNumber, int owner, bool reportMainZoom);
  PageView* MakeView(QWidget* parent);
  void AttachSender(PageView* view);
  int FindTab(uint16_t owner, uint16_t viewNumber) const;
  int FindTabOfKind(int kind) const;
  void SwitchToView(PageView* view);
  void SetRole(commands::Role role);
  void SetViewTool(int tool);
  void SelectShape(int shape);
  void GiveZoom(int index);
  // The share bar shown or hidden (kShareBar), the window under it shared (kShareWindow).
  void ToggleShareBar();
  void ShareWindowUnderPush();
  void ShowShareFailure(const std::string& text);

  QPointer<QWidget> hostWindow_;
  std::unique_ptr<session::SessionSocket> session_;
  session::SessionSocket* transfer_ = nullptr;  // an upload connection, when one runs
  UploadProgressDialog* uploadDialog_ = nullptr;  // the frame's for its whole life
  std::string handOffPath_;               // the path given to the host, kept alive here
  std::string serverAddress_;
  int serverPort_ = 0;
  uint32_t sessionUserId_ = 0;
  // From the welcome: what the transfer greeting proves the link with (0: none),
  // and whether a viewer may draw.
  uint64_t linkKey_ = 0;
  bool viewerMayDraw_ = false;
  uint32_t localUserId_;
  std::string baseUrl_;
  std::unique_ptr<transfer::DownloadLimits> downloadLimits_;
  commands::Role role_ = commands::Role::kPresenter;
  bool viewReady_ = false;
  int notificationDepth_ = 0;

  PageView* mainView_ = nullptr;
  PageView* activeView_ = nullptr;
  DocumentTabBar* tabBar_ = nullptr;
  bool confirmClose_ = false;
  bool fullScreen_ = false;
  commands::ToolKind toolKind_ = commands::ToolKind::kNone;
  int drawShape_ = 0;
  uint32_t penColour_ = 0x000000FF;
  uint32_t fillColour_ = 0xFFFFFFFF;
  commands::ColourBarMode colourBarMode_ = commands::ColourBarMode::kPen;
  int zoomIndex_ = 3;
  bool shareBarShown_ = false;
  std::unique_ptr<ShareButtonWindow> push_;  // a window of its own on the screen
  std::string pageText_;
  uint16_t documentCounter_;
  // What the index bar is told (it shows them once it exists).
  int indexPageCount_ = 0;
  double indexAspect_ = 0.75;
  QPoint indexScroll_;
  QSize indexClient_, indexTotal_;

  FrameChrome* chrome_ = nullptr;
  // Full screen: where the frame was before it became a window of its own.
  QPointer<QWidget> savedParent_;
  QRect savedGeometry_;
};
