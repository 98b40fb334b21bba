/*
 * Blocking write helpers and a path comparison for the POSIX file code.
 */
#include "platform/FileIo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

namespace platform {

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* src = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t done = ::write(fd, src, size);
    // An interrupted write is retried; a write that returns zero counts as a failure, so the loop
    // cannot spin forever.
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    src += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  // An empty path never matches. The error-code overload reports a missing file through `error`
  // instead of throwing.
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace platform
