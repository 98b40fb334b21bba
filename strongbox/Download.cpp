/*
 * Opens a stored file for a download only when its name is plain and its current length equals the
 * requested size, returning the open descriptor through fileFd.
 */
#include "strongbox/Download.h"

#include <sys/stat.h>
#include <unistd.h>

#include "strongbox/StorageFolder.h"
#include "strongbox/StorageNames.h"

namespace strongbox {

DownloadOpen OpenDownloadFile(const StorageFolder& storage, std::string_view name, uint32_t expected,
                              int* fileFd) {
  *fileFd = -1;
  if (!IsPlainName(name)) return DownloadOpen::kNotPlain;
  const int fd = storage.OpenStored(name);
  if (fd < 0) return DownloadOpen::kMissing;
  struct stat info {};
  // A failed fstat also reads as a size mismatch; the descriptor is closed first, so fileFd stays
  // -1 on every answer but kReady.
  if (::fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) != expected) {
    ::close(fd);
    return DownloadOpen::kSizeMismatch;
  }
  *fileFd = fd;
  return DownloadOpen::kReady;
}

}  // namespace strongbox
