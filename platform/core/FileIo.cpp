#include "platform/FileIo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* src = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t done = ::write(fd, src, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    src += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

}  // namespace platform
