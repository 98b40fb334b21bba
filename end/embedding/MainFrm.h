// The document window: a child window of the host that holds the classroom session
// (session socket, user ids, server endpoint, document base URL) and routes every
// packet of it. Tool bars, tabs and views are added by the window's later parts.
#pragma once

#include <QPointer>
#include <memory>
#include <string>

#include "platform/Window.h"
#include "protocol/Action.h"
#include "protocol/Announcement.h"
#include "protocol/Session.h"
#include "session/XClient.h"

class CMainFrame : public platform::Window, public session::XClientOwner {
 public:
  explicit CMainFrame(QWidget* parent);
  ~CMainFrame() override;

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

  uint32_t SessionUserId() const { return sessionUserId_; }
  uint32_t LocalUserId() const { return localUserId_; }
  const std::string& ServerAddress() const { return serverAddress_; }
  int ServerPort() const { return serverPort_; }
  const std::string& BaseUrl() const { return baseUrl_; }
  int Role() const { return role_; }
  bool IsViewReady() const { return viewReady_; }

  // The account line sent in the login; FOLIO_ACCOUNT overrides the default "580".
  static std::string AccountLine();

  session::XClient& SessionSocket() { return *session_; }

  // True while a notification of one of the frame's sockets is being handled, so
  // the frame must not be deleted right now.
  bool IsInSocketNotification() const { return notificationDepth_ > 0; }

 protected:
  platform::LRESULT WindowProc(unsigned message, platform::WPARAM wParam,
                               platform::LPARAM lParam) override;

  // A document announced by the server (packet 0xAB or FOLIO_OPEN_ANNOUNCED).
  virtual void OpenAnnouncedDocument(const protocol::DocumentAnnouncement& announcement);

  // XClientOwner
  int OnPacket(session::XClient* client, uint8_t* packet, int length) override;
  void OnClientConnected(session::XClient* client, int error) override;
  void OnClientClosed(session::XClient* client) override;
  void OnFileProgress(session::XClient* client, long bytesRead) override;
  void OnFileSent(session::XClient* client) override;

 private:
  class NotificationScope;

  void CloseSession();
  void SendLogin();
  void HandleLoginReply(const uint8_t* payload, int length, bool* stop);

  QPointer<QWidget> hostWindow_;
  std::unique_ptr<session::XClient> session_;
  session::XClient* transfer_ = nullptr;  // an upload connection, when one runs
  std::string serverAddress_;
  int serverPort_ = 0;
  uint32_t sessionUserId_ = 0;
  uint32_t localUserId_;
  std::string baseUrl_;
  int role_ = 1;
  bool viewReady_ = false;
  int notificationDepth_ = 0;
};
