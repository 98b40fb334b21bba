#include "strongbox/StorageFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Trace.h"
#include "strongbox/StorageNames.h"

namespace strongbox {

namespace {

// The names in the folder behind `fd` (the descriptor itself stays open).
std::vector<std::string> ListNames(int fd) {
  std::vector<std::string> names;
  const int copy = ::dup(fd);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  ::rewinddir(dir);
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// A folder we can trust with files on their way in: ours, and nobody else may
// add or swap entries in it.
bool IsPrivateFolder(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

StorageFolder::StorageFolder(std::string path) : path_(std::move(path)) {
  std::error_code error;
  std::filesystem::create_directories(path_, error);
  folder_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    platform::Trace("storage folder %s: error %d\n", path_.c_str(), errno);
    return;
  }
  owned_ = ::flock(folder_, LOCK_EX | LOCK_NB) == 0;
  if (!owned_) platform::Trace("storage folder %s is in use by another server\n", path_.c_str());
  PrepareIncoming();
}

StorageFolder::~StorageFolder() {
  if (incoming_ >= 0) ::close(incoming_);
  if (folder_ >= 0) ::close(folder_);  // releases the lock
}

void StorageFolder::PrepareIncoming() {
  // At most: remove what is in the way, make the folder, open it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::openat(folder_, kIncoming, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (IsPrivateFolder(fd)) {
        incoming_ = fd;
      } else {
        ::close(fd);
        platform::Trace("storage folder %s: %s/ is not a private folder of ours; uploads are off\n",
                        path_.c_str(), kIncoming);
      }
      return;
    }
    if (errno == ENOENT) {
      if (::mkdirat(folder_, kIncoming, 0700) != 0 && errno != EEXIST) break;
      continue;
    }
    // A link or a file where the folder belongs: only the owner may replace it.
    if ((errno == ELOOP || errno == ENOTDIR) && Owned() && ::unlinkat(folder_, kIncoming, 0) == 0) continue;
    break;
  }
  platform::Trace("storage folder %s: no usable %s/ (error %d); uploads are off\n", path_.c_str(), kIncoming,
                  errno);
}

size_t StorageFolder::RemoveLeftovers() {
  if (!Owned()) return 0;
  size_t removed = 0;
  if (incoming_ >= 0) {
    for (const std::string& name : ListNames(incoming_))
      if (::unlinkat(incoming_, name.c_str(), 0) == 0) ++removed;
  }
  for (const std::string& name : ListNames(folder_)) {
    if (!IsStoredFileName(name)) continue;
    struct stat info {};
    if (::fstatat(folder_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if ((S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) && ::unlinkat(folder_, name.c_str(), 0) == 0) ++removed;
  }
  if (removed) platform::Trace("storage folder %s: %zu leftover file(s) removed\n", path_.c_str(), removed);
  return removed;
}

int StorageFolder::OpenStored(std::string_view name) const {
  if (!IsPlainName(name)) {
    errno = EINVAL;
    return -1;
  }
  const std::string plain(name);
  const int fd = ::openat(folder_, plain.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}

int StorageFolder::CreatePartial(std::string* name) {
  if (incoming_ < 0) return -1;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string candidate = std::to_string(::getpid()) + "-" + std::to_string(nextPartial_++);
    const int fd = ::openat(incoming_, candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      *name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  platform::Trace("upload open error:%d\n", errno);
  return -1;
}

bool StorageFolder::Publish(const std::string& partial, const std::string& stored) {
  if (incoming_ < 0 || !IsPlainName(stored)) return false;
  if (::renameat(incoming_, partial.c_str(), folder_, stored.c_str()) == 0) return true;
  platform::Trace("upload rename error:%d\n", errno);
  return false;
}

void StorageFolder::RemovePartial(const std::string& partial) {
  if (incoming_ >= 0 && !partial.empty()) ::unlinkat(incoming_, partial.c_str(), 0);
}

void StorageFolder::RemoveStored(const std::string& stored) {
  if (folder_ >= 0 && IsPlainName(stored)) ::unlinkat(folder_, stored.c_str(), 0);
}

}  // namespace strongbox
