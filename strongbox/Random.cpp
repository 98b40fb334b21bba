/*
 * Draws bytes from getrandom and builds a non-zero 64-bit number from them.
 */
#include "strongbox/Random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/Trace.h"

namespace strongbox {

bool RandomBytes(void* out, size_t size) {
  auto* bytes = static_cast<uint8_t*>(out);
  while (size > 0) {
    // getrandom may return fewer bytes than asked, so the loop advances by what came; interrupted
    // calls are retried.
    const ssize_t n = ::getrandom(bytes, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::Trace("getrandom error:%d\n", errno);
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<uint64_t> RandomNonZero64() {
  uint64_t value = 0;
  while (value == 0)
    if (!RandomBytes(&value, sizeof value)) return std::nullopt;
  return value;
}

}  // namespace strongbox
