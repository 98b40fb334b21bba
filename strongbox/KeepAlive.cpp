/*
 * Applies the keep-alive figures of KeepAlive.h to one socket, one setsockopt call per option.
 */
#include "strongbox/KeepAlive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/Trace.h"

namespace strongbox {

namespace {

// Sets one integer option; on refusal traces the option number and errno and returns false.
bool Set(int fd, int level, int option, int value) {
  if (::setsockopt(fd, level, option, &value, sizeof value) == 0) return true;
  platform::Trace("keep-alive option %d error:%d\n", option, errno);
  return false;
}

}  // namespace

bool EnableKeepAlive(int fd) {
  // The && chain stops at the first refused option, and options set before it stay set.
  // TCP_USER_TIMEOUT is given in milliseconds.
  return Set(fd, SOL_SOCKET, SO_KEEPALIVE, 1) && Set(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds) &&
         Set(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds) &&
         Set(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes) &&
         Set(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUnacknowledgedTimeoutMs));
}

}  // namespace strongbox
