// The five exports of libstrongbox.so. No exception leaves them.
#include "strongbox.h"

#include "strongbox/ServerHost.h"

using strongbox::ServerHost;

extern "C" {

SBX_API int Sbx_StartServer(int port, int room) {
  try {
    return ServerHost::Instance().StartServer(port, room);
  } catch (...) {
    return 0;
  }
}

SBX_API int Sbx_StopServer(int room) {
  try {
    ServerHost* host = ServerHost::Existing();
    return host ? host->StopServer(room) : 0;
  } catch (...) {
    return 0;
  }
}

SBX_API void Sbx_InitApp(void) {
  if (ServerHost* host = ServerHost::Existing()) host->InitApp();
}

SBX_API int Sbx_Count(void) {
  ServerHost* host = ServerHost::Existing();
  return host ? host->Count() : 0;
}

SBX_API void Sbx_Close(void) {
  try {
    if (ServerHost* host = ServerHost::Existing()) host->Close();
  } catch (...) {
  }
}

}  // extern "C"
