/*
 * Runs the document window's session and message handling. Connect opens the session socket;
 * OnClientConnected then sends the login, and the login reply sets the session user id that
 * SendAction requires. OnPacket routes each packet to the received-action path, the upload
 * bookkeeping, the base-URL open or an announcement. WindowProc handles the frame's own messages:
 * view ready, close tab, role, automation requests and outgoing actions. NotificationScope counts
 * socket callbacks on the stack so the frame is not deleted inside one.
 */
#include "embedding/DocumentFrame.h"

#include <cstdlib>

#include <cstring>

#include "controls/DocumentTabBar.h"
#include "embedding/Automation.h"
#include "embedding/FolioModule.h"
#include "embedding/FrameChrome.h"
#include "folio.h"
#include "sharing/ShareButtonWindow.h"
#include "viewer/PageView.h"
#include "platform/Message.h"
#include "platform/System.h"
#include "platform/Trace.h"
#include "protocol/Packet.h"
#include "transfer/Download.h"
#include "transfer/UploadProgressDialog.h"

// The public header spells the session protocol's callback values for hosts.
static_assert(FOLIO_TARGET_ALL == protocol::kTargetAll && FOLIO_TARGET_HOST == protocol::kTargetHost);
// These checks stop the build if the public header's values drift from the protocol's.
static_assert(FOLIO_KIND_CLOSE == protocol::kKindClose && FOLIO_KIND_ACTION == protocol::kKindAction);
static_assert(FOLIO_ROLE_PRESENTER == static_cast<int>(commands::Role::kPresenter) &&
              FOLIO_ROLE_VIEWER == static_cast<int>(commands::Role::kViewer));

using platform::LPARAM;
using platform::LRESULT;
using platform::WPARAM;

// Counts the frame's socket notifications on the stack (see IsInSocketNotification).
class DocumentFrame::NotificationScope {
 public:
  // The depth rises for exactly the scope's lifetime, so nested callbacks stack correctly.
  explicit NotificationScope(DocumentFrame* frame) : frame_(frame) { ++frame_->notificationDepth_; }
  ~NotificationScope() { --frame_->notificationDepth_; }
  // Copying is deleted so that one increment can never be undone twice.
  NotificationScope(const NotificationScope&) = delete;
  NotificationScope& operator=(const NotificationScope&) = delete;

 private:
  DocumentFrame* frame_;
};

// Until a login reply replaces it, the local user id is the low 16 bits of the tick count.
// documentCounter_ lies in 100 to 1099; a tick count of 123456 gives 456 + 100 = 556.
DocumentFrame::DocumentFrame(QWidget* parent)
    : platform::Window(parent),
      session_(std::make_unique<session::SessionSocket>()),
      localUserId_(platform::GetTickCount() & 0xFFFF),
      downloadLimits_(std::make_unique<transfer::DownloadLimits>(transfer::ConfiguredLimits())),
      documentCounter_(static_cast<uint16_t>(platform::GetTickCount() % 1000 + 100)) {
  setObjectName("DOCWINDOW");
  setWindowTitle("DOCWINDOW");
  session_->SetOwner(this);
  tabBar_ = new DocumentTabBar(this);
  // The tab bar's close request comes back as FOLIO_MSG_CLOSE_TAB through WindowProc.
  tabBar_->SetNotify(this, FOLIO_MSG_CLOSE_TAB);
  tabBar_->setToolTip("Double Click to Close it");
  chrome_ = new FrameChrome(this, tabBar_);
  // currentChanged reports -1 when no tab is left; that index is not selected.
  QObject::connect(tabBar_, &QTabBar::currentChanged, this, [this](int index) {
    if (index >= 0) SelectTab(index);
  });
  uploadDialog_ = new UploadProgressDialog(this);
  // The main view carries the main view number and the provisional user id, and it is the active
  // view until a tab is chosen.
  mainView_ = MakeView(chrome_->ViewHost());
  mainView_->show();
  mainView_->SetViewNumber(protocol::kMainViewNumber);
  mainView_->SetUserId(static_cast<int>(localUserId_));
  activeView_ = mainView_;
  LayOut();
}

DocumentFrame::~DocumentFrame() {
  // CloseSockets runs first so the transfer, its timer and the dialog end before the session
  // socket is handed off.
  CloseSockets();
  // A socket whose notification is still on the stack goes once it has returned.
  platform::AsyncSocket::Destroy(session_.release());
}

void DocumentFrame::PostHostEvent(WPARAM wParam, LPARAM lParam) {
  platform::PostMessage(hostWindow_.data(), FOLIO_HOST_EVENT, wParam, lParam);
}

std::string DocumentFrame::AccountLine() {
  const char* configured = std::getenv("FOLIO_ACCOUNT");
  // FOLIO_ACCOUNT is used only when it passes the protocol's check; otherwise the default line is
  // sent.
  if (configured && protocol::IsValidAccountLine(configured)) return configured;
  return protocol::kDefaultAccountLine;
}

void DocumentFrame::CloseSession() {
  session_->Close();
  session_->Reset();
}

void DocumentFrame::CloseSockets() {
  session_->Close();
  // The upload-end timer is stopped so that it cannot fire after the transfer is dropped.
  KillTimer(kUploadEndTimer);
  DropTransfer();
  if (uploadDialog_ && uploadDialog_->HasWindow()) uploadDialog_->EndDialog(false);
}

bool DocumentFrame::Connect(const std::string& server, int port) {
  CloseSession();
  // An action of length 0 closes every document tab.
  ApplyAction(nullptr, 0);  // closes every document tab

  serverAddress_ = server;
  serverPort_ = port;
  linkKey_ = 0;
  if (!session_->Create(0, platform::AsyncSocket::FD_ALL_EVENTS)) {
    CloseSession();
    return false;
  }
  // Ports outside 1 to 65535 are refused, and the session is closed on each failure path.
  if (port <= 0 || port > 0xFFFF) {
    CloseSession();
    return false;
  }
  // An immediate connect goes straight to the connected handler, which sends the login.
  if (session_->Connect(server, static_cast<unsigned>(port))) {
    OnClientConnected(session_.get(), 0);
    return true;
  }
  // A would-block connect is still pending; its outcome arrives through OnClientConnected.
  if (session_->LastError() == platform::AsyncSocket::kWouldBlock) return true;
  CloseSession();
  return false;
}

void DocumentFrame::SendLogin() {
  const std::vector<uint8_t> payload = protocol::BuildLoginRequest(AccountLine(), serverAddress_);
  session_->SendPacket(protocol::kLogin, payload.data(), static_cast<int>(payload.size()));
}

bool DocumentFrame::SendAction(const uint8_t* record, int length) {
  if (record == nullptr || length <= 0) return false;
  // Before the login is answered the server takes nothing but the login: an action
  // queued now would go out first and cost the session.
  if (sessionUserId_ == 0) {
    platform::Trace("action before login:%d\n", length);
    return false;
  }
  // SendPacket returns 0 when it accepts the whole packet.
  if (session_->SendPacket(protocol::kAction, record, length) == 0) return true;
  // Refused whole: the queue is full or the record is longer than a packet can be.
  platform::Trace("action not sent:%d\n", length);
  return false;
}


LRESULT DocumentFrame::WindowProc(unsigned message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case FOLIO_MSG_READY:
      // The magic value keeps stray ready messages from marking the view ready.
      if (wParam == FOLIO_READY_MAGIC) {
        viewReady_ = true;
        if (activeView_) activeView_->SetReady(true);
      }
      return 0;
    case FOLIO_MSG_CLOSE_TAB:
      // confirmClose_ is true only for the duration of this close.
      confirmClose_ = true;
      CloseCurrentTab(true);
      confirmClose_ = false;
      return 0;
    case FOLIO_MSG_ROLE:
      // Other values are ignored, and full screen is only entered from here, never left.
      if (wParam == FOLIO_ROLE_PRESENTER || wParam == FOLIO_ROLE_VIEWER) SetRole(static_cast<commands::Role>(wParam));
      else if (wParam == FOLIO_ROLE_FULL_SCREEN && !fullScreen_) ToggleFullScreen(true);
      return 0;
    case FOLIO_MSG_AUTOMATION: {
      auto* request = reinterpret_cast<FolioAutomation*>(lParam);
      // The reply buffer needs at least one byte for the terminator.
      if (!request || !request->command || !request->reply || request->replySize <= 0) return 0;
      const std::string answer = automation::Run(*this, request->command);
      // Long answers are cut to fit. With replySize 16 and a 20-character answer, 15 characters
      // are copied and then a NUL.
      const size_t size = std::min(answer.size(), static_cast<size_t>(request->replySize - 1));
      std::memcpy(request->reply, answer.data(), size);
      request->reply[size] = '\0';
      return 1;
    }
    case FOLIO_MSG_SEND_ACTION: {
      FolioSendCallback callback = folio::SendCallback();
      // wParam is the record length, 1 to 65535, and lParam points to the record.
      if (!callback || lParam == 0 || wParam == 0 || wParam > 0xFFFF) return 0;
      callback(FOLIO_TARGET_ALL, FOLIO_KIND_ACTION, reinterpret_cast<const uint8_t*>(lParam),
               static_cast<int32_t>(wParam));
      return 1;
    }
    default:
      return platform::Window::WindowProc(message, wParam, lParam);
  }
}

int DocumentFrame::OnPacket(session::SessionSocket* client, uint8_t* packet, int length) {
  NotificationScope scope(this);
  const uint8_t* payload = packet + protocol::kPacketHeaderSize;
  const int payloadLength = length - static_cast<int>(protocol::kPacketHeaderSize);
  switch (protocol::PacketTypeOf(packet)) {
    case protocol::kLoginReply: {
      // Only the session socket's login reply counts.
      if (client != session_.get()) break;
      bool stop = false;
      HandleLoginReply(payload, payloadLength, &stop);
      // Returning 0 stops reading this socket after a refused login.
      if (stop) return 0;
      break;
    }
    case protocol::kAction:
      ApplyAction(payload, payloadLength);
      break;
    case protocol::kAddressedAction:
      // The first two bytes are the member number; the action record follows them.
      if (payloadLength >= 2) ApplyAction(payload + 2, payloadLength - 2);
      break;
    case protocol::kFileHeader:
      // An acknowledgement after the upload was ended: stop reading this socket.
      if (uploadDialog_->Total() == 0 && !transfer_) return 0;
      break;
    case protocol::kFileEnd:
      // The server has the whole file; the connection goes shortly.
      uploadDialog_->SetTotal(0);
      // The upload is finished 100 ms later through OnTimer with kUploadEndTimer.
      SetTimer(kUploadEndTimer, 100);
      break;
    case protocol::kBaseUrl: {
      const std::string url = protocol::BaseUrlFromPayload(
          payload, static_cast<size_t>(payloadLength), serverAddress_, serverPort_);
      OpenDocument(FOLIO_OPEN_BASE_URL, url.c_str());
      break;
    }
    case protocol::kAnnouncement:
      OpenAnnouncedDocument(
          protocol::DecodeAnnouncement(payload, static_cast<size_t>(payloadLength)));
      break;
    default:
      break;  // other types (member left, room text, file withdrawn, ...) are not ours
  }
  return 1;
}

void DocumentFrame::HandleLoginReply(const uint8_t* payload, int length, bool* stop) {
  const auto reply = protocol::ParseLoginReply(payload, static_cast<size_t>(length));
  if (!reply) return;
  // A nonzero user id means the login was admitted, and this id replaces the provisional local
  // one.
  if (reply->userId != 0) {
    sessionUserId_ = reply->userId;
    localUserId_ = reply->userId;
    linkKey_ = reply->linkKey;
    // Admitted as a viewer: the window follows the presenter as if its host had
    // asked for the viewer role, annotating only when the server allows it.
    viewerMayDraw_ = (reply->flags & protocol::kMemberMayDraw) != 0;
    if ((reply->flags & protocol::kMemberRoleMask) == protocol::kMemberViewer) SetRole(commands::Role::kViewer);
    // Documents opened here from now on carry the session's user id.
    if (mainView_) mainView_->SetUserId(static_cast<int>(localUserId_));
    PostHostEvent(FOLIO_EVENT_LOGGED_IN, static_cast<LPARAM>(reply->userId));
    return;
  }
  // A zero id is a refusal: the session closes, the host gets the reason, and OnPacket stops
  // reading.
  session_->Close();
  PostHostEvent(FOLIO_EVENT_LOGIN_FAILED, reply->reason);
  *stop = true;
}

void DocumentFrame::OnClientConnected(session::SessionSocket* client, int error) {
  NotificationScope scope(this);
  // The transfer socket is checked first, so its events never reach the session handling.
  if (client == transfer_) {
    TransferConnected(error);
    return;
  }
  if (client != session_.get()) return;
  if (error != 0) {
    CloseSession();
    PostHostEvent(FOLIO_EVENT_LOGIN_FAILED, 0);
    return;
  }
  SendLogin();
}

void DocumentFrame::OnClientClosed(session::SessionSocket* client) {
  NotificationScope scope(this);
  // The socket is closed in every case before deciding whose it was.
  client->Close();
  if (client == transfer_) {
    TransferClosed();
    return;
  }
  if (client != session_.get()) return;
  // A close before admission is reported as a failed login with 1. After admission, sessionUserId_
  // is reset so SendAction refuses further actions.
  if (sessionUserId_ == 0) {
    PostHostEvent(FOLIO_EVENT_LOGIN_FAILED, 1);
  } else {
    sessionUserId_ = 0;
    PostHostEvent(FOLIO_EVENT_DISCONNECTED, 0);
  }
}

