// Which stored file a download request gets: the file side of a download, without
// sockets (DownloadService sends it).
#pragma once

#include <cstdint>
#include <string_view>

namespace strongbox {

class StorageFolder;

enum class DownloadOpen {
  kNotPlain,      // the name could reach outside the storage folder: close at once
  kMissing,       // no such regular file (a link is none): close without data
  kSizeMismatch,  // the file is not as long as asked: close without data
  kReady,         // *fileFd is open at the file's start
};

// Opens the stored file `name` for a download of `expected` bytes.
DownloadOpen OpenDownloadFile(const StorageFolder& storage, std::string_view name, uint32_t expected,
                              int* fileFd);

}  // namespace strongbox
