// The five exports of libstrongbox.so. No exception leaves them.
//
// The library runs its server on an event-loop thread of its own, started by the
// first Sbx_StartServer; each export hands its work to that thread (LoopCaller:
// an eventfd wakes the loop) and waits for the answer, so a host may call them
// from any thread and needs no event loop of its own.
#include <openssl/crypto.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "eventloop/LoopCaller.h"
#include "strongbox.h"
#include "strongbox/ServerHost.h"

namespace {

using strongbox::ServerHost;

class LibraryServer {
 public:
  LibraryServer() : host_(strongbox::SettingsFromEnvironment()), caller_(host_.Loop()) {
    thread_ = std::thread([this] {
      // Signals are the host's: none is delivered to this thread, and a peer
      // that vanishes during a download makes sendfile fail instead of raising
      // SIGPIPE in the host.
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      host_.Loop().Run();
    });
  }

  // Library unload or process exit: the thread ends. The connections are not
  // closed and the rooms' files stay (as when the process is killed); the next
  // server removes them.
  void Stop() {
    caller_.Call([this] { host_.Loop().Stop(); });
    thread_.join();
  }

  template <typename Work>
  auto Call(Work work) {
    decltype(work(host_)) result{};
    caller_.Call([&] { result = work(host_); });
    return result;
  }

 private:
  ServerHost host_;
  eventloop::LoopCaller caller_;
  std::thread thread_;
};

std::mutex g_mutex;
LibraryServer* g_server = nullptr;  // made by the first Sbx_StartServer; never freed

LibraryServer* Existing() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_server;
}

struct UnloadGuard {
  // OpenSSL (join tokens, link keys) loads its configuration on the first thread
  // that uses it and keeps an error state for that thread. On the loop thread that
  // state outlived OpenSSL's exit clean-up, which runs before this guard ends the
  // thread; loaded here, on the thread that loads the library, it is freed with
  // the process's own.
  UnloadGuard() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }
  ~UnloadGuard() {
    if (LibraryServer* server = Existing()) server->Stop();
  }
} g_unloadGuard;

}  // namespace

extern "C" {

SBX_API int Sbx_StartServer(int port, int room) {
  try {
    LibraryServer* server = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (!g_server) g_server = new LibraryServer();
      server = g_server;
    }
    return server->Call([&](ServerHost& host) {
      // Read when the listening socket is made (strongbox.h).
      if (!host.ListeningPort()) {
        const char* address = std::getenv(STRONGBOX_ENV_LISTEN_ADDRESS);
        host.SetListenAddress(address ? address : "");
      }
      return host.StartServer(port, room);
    });
  } catch (...) {
    return 0;
  }
}

SBX_API int Sbx_StopServer(int room) {
  try {
    LibraryServer* server = Existing();
    return server ? server->Call([room](ServerHost& host) { return host.StopServer(room); }) : 0;
  } catch (...) {
    return 0;
  }
}

SBX_API void Sbx_InitApp(void) {
  try {
    if (LibraryServer* server = Existing()) server->Call([](ServerHost& host) { host.InitApp(); return 0; });
  } catch (...) {
  }
}

SBX_API int Sbx_Count(void) {
  try {
    LibraryServer* server = Existing();
    return server ? server->Call([](ServerHost& host) { return host.Count(); }) : 0;
  } catch (...) {
    return 0;
  }
}

SBX_API void Sbx_Close(void) {
  try {
    if (LibraryServer* server = Existing()) server->Call([](ServerHost& host) { host.Close(); return 0; });
  } catch (...) {
  }
}

}  // extern "C"
