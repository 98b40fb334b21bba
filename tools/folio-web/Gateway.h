// Gateway: the folio-web process. One libwebsockets context serves the viewer's
// files and the documents' page pictures over HTTP and speaks WebSocket to the
// browsers on the same port; for every browser it keeps one member session with
// the room server (a raw client connection of the same context), so everything
// runs on one thread. The rooms (gateway::RoomModel) are fed by one session each;
// fetches run on threads of the document store, which wake the loop when done.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gateway/DocumentStore.h"
#include "gateway/RoomModel.h"

struct lws;
struct lws_context;
struct lws_vhost;

namespace web {

struct GatewayOptions {
  std::string serverHost;
  unsigned serverPort = 0;
  std::string listenAddress;  // empty: every interface
  int port = 8080;            // 0: one the system picks
  std::string wwwFolder;      // the viewer's files
  std::string storeFolder;    // where fetched documents go (private, exists)
  size_t maxBrowsers = 1000;
  uint64_t maxStoreBytes = 4ull << 30;
  gateway::RoomLimits roomLimits;
};

class Browser;
class Room;

class Gateway {
 public:
  explicit Gateway(GatewayOptions options);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Reads the viewer's files and starts listening; false with the reason.
  bool Start(std::string* error);
  int Port() const { return port_; }
  // Serves until Stop.
  void Run();
  // From any thread or a signal handler.
  void Stop();

  // --- for the libwebsockets callbacks ---
  int OnHttp(lws* wsi, int reason, void* user, void* in, size_t len);
  int OnRoomConnection(lws* wsi, int reason, void* in, size_t len);
  void OnTimer(Browser* browser);

 private:
  friend class Room;
  friend class Browser;
  int ServeHttp(lws* wsi, void* user, const char* path);
  int WriteHttpBody(lws* wsi, void* user);
  bool AcceptBrowser(lws* wsi);
  void OpenBrowser(lws* wsi, void* user);
  void CloseBrowser(Browser* browser);
  void Schedule(Browser* browser, int delayMs);
  void Retire(Room* room);
  void Connect(Browser* browser);
  void SessionEnded(Browser* browser);
  void Admitted(Browser* browser);
  void SendStatus(Browser* browser);
  void TakeFetched();
  Room& RoomFor(uint16_t number);
  void DropRoomIfEmpty(Room* room);

  GatewayOptions options_;
  lws_context* context_ = nullptr;
  lws_vhost* vhost_ = nullptr;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::map<std::string, std::string> files_;  // viewer files by name
  std::unique_ptr<gateway::DocumentStore> store_;
  std::map<uint16_t, std::unique_ptr<Room>> rooms_;
  size_t browsers_ = 0;
};

}  // namespace web
