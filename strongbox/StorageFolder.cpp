/*
 * Holds the upload storage: a descriptor on the folder, an flock on it, and an incoming folder
 * where uploads are written under temporary names and then renamed into the folder. When Shared()
 * is false, the server locks the folder exclusively and writes into incoming directly. When it is
 * true, servers share the folder lock, and each writes into its own incoming subfolder named
 * node_, beside a "<node>.lock" file it keeps locked while it runs. RemoveLeftovers uses those
 * locks to clear what ended servers left. An upload goes CreatePartial, then Publish or
 * RemovePartial; every operation is relative to the held descriptors.
 */
#include "strongbox/StorageFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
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
  // fdopendir takes over the descriptor it is given and closedir closes it, so a dup is listed
  // instead. The dup shares the directory offset with fd, hence the rewind before reading.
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
  // Passes only for a directory owned by the effective user with neither group nor other write
  // permission.
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

StorageFolder::StorageFolder(std::string path, std::string node)
    : path_(std::move(path)), node_(std::move(node)), startedAt_(static_cast<int64_t>(std::time(nullptr))) {
  std::error_code error;
  std::filesystem::create_directories(path_, error);
  // A failure of create_directories is ignored and shows here instead. With folder_ at -1, every
  // descriptor stays -1 and uploads are off.
  folder_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    platform::Trace("storage folder %s: error %d\n", path_.c_str(), errno);
    return;
  }
  // node_ becomes a file name inside incoming, so it must be a plain name.
  if (!node_.empty() && !IsPlainName(node_)) {
    platform::Trace("storage folder %s: bad server name\n", path_.c_str());
    return;
  }
  // Exclusive against shared means a server with Shared() false excludes every other server, while
  // shared servers can hold the lock together.
  owned_ = ::flock(folder_, (Shared() ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
  if (!owned_)
    platform::Trace(Shared() ? "storage folder %s is in use by a server of its own; uploads are off\n"
                             : "storage folder %s is in use by another server\n",
                    path_.c_str());
  // PrepareIncoming runs even without the lock, but a shared server without it prepares nothing.
  if (!Shared()) PrepareIncoming();
  else if (owned_) PrepareNodeFolder();
}

StorageFolder::~StorageFolder() {
  // In the shared case incoming_ is the node subfolder. Removing a directory fails while entries
  // remain, which leaves a cut-off upload for RemoveEndedNodes.
  if (Shared() && incoming_ >= 0) {
    // Empty by now, unless an upload was cut off; then the next server's start
    // removes it.
    ::unlinkat(sharedIncoming_, node_.c_str(), AT_REMOVEDIR);
    ::unlinkat(sharedIncoming_, (node_ + ".lock").c_str(), 0);
  }
  if (incoming_ >= 0) ::close(incoming_);
  if (sharedIncoming_ >= 0 && sharedIncoming_ != incoming_) ::close(sharedIncoming_);
  if (nodeLock_ >= 0) ::close(nodeLock_);
  if (folder_ >= 0) ::close(folder_);  // releases the lock
}

void StorageFolder::PrepareNodeFolder() {
  PrepareIncoming();
  if (incoming_ < 0) return;
  // The incoming folder becomes the parent. incoming_ is reset so that uploads stay off unless the
  // node subfolder is made below.
  sharedIncoming_ = incoming_;
  incoming_ = -1;
  // The lock first, so that nobody takes the folder for one of an ended server
  // while it is being made.
  const std::string lock = node_ + ".lock";
  for (int attempt = 0; attempt < 3 && nodeLock_ < 0; ++attempt) {
    const int fd = ::openat(sharedIncoming_, lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) break;
    // Another server's start may have taken the file for an ended server's and
    // removed it between the open and the lock: then it is made again.
    struct stat held {}, listed {};
    // RemoveEndedNodes unlinks only lock files it has locked. So a lock taken here whose inode
    // still matches the listed file cannot be removed afterwards.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::fstatat(sharedIncoming_, lock.c_str(), &listed, AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == listed.st_ino &&
        held.st_dev == listed.st_dev)
      nodeLock_ = fd;
    else
      ::close(fd);
  }
  if (nodeLock_ < 0) {
    platform::Trace("storage folder %s: no lock for server %s (error %d); uploads are off\n", path_.c_str(),
                    node_.c_str(), errno);
    return;
  }
  // EEXIST reuses a subfolder left under the same name. The privacy check below still applies to
  // it.
  if (::mkdirat(sharedIncoming_, node_.c_str(), 0700) != 0 && errno != EEXIST) {
    platform::Trace("storage folder %s: no incoming folder for server %s (error %d); uploads are off\n",
                    path_.c_str(), node_.c_str(), errno);
    return;
  }
  const int fd = ::openat(sharedIncoming_, node_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A subfolder that is not private leaves incoming_ at -1 without a trace.
  if (fd >= 0 && IsPrivateFolder(fd)) incoming_ = fd;
  else if (fd >= 0) ::close(fd);
}

void StorageFolder::PrepareIncoming() {
  // At most: remove what is in the way, make the folder, open it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // For example, with a link in the way: ELOOP, then unlink; ENOENT, then mkdir; then the open
    // succeeds. That is all three attempts.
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
      // EEXIST means the folder appeared after the failed open, so the next round opens it.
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
  // Only a lock holder clears anything.
  if (!Owned()) return 0;
  size_t removed = 0;
  if (Shared()) {
    size_t others = 0;
    // others counts the subfolders whose servers still hold their locks.
    removed += RemoveEndedNodes(&others);
    // Another server of the cluster may serve any stored file.
    if (others == 0) removed += RemoveStoredLeftovers(true);
  } else {
    if (incoming_ >= 0) {
      // Every entry in incoming_ is removed, partial uploads included.
      for (const std::string& name : ListNames(incoming_))
        if (::unlinkat(incoming_, name.c_str(), 0) == 0) ++removed;
    }
    removed += RemoveStoredLeftovers(false);
  }
  if (removed) platform::Trace("storage folder %s: %zu leftover file(s) removed\n", path_.c_str(), removed);
  return removed;
}

size_t StorageFolder::RemoveStoredLeftovers(bool onlyOld) {
  size_t removed = 0;
  for (const std::string& name : ListNames(folder_)) {
    // fstatat does not follow links. Only regular files and links are removed, and directories are
    // left.
    if (!IsStoredFileName(name)) continue;
    struct stat info {};
    if (::fstatat(folder_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A server that started meanwhile may have stored it already.
    if (onlyOld && info.st_mtime >= startedAt_) continue;
    if ((S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) && ::unlinkat(folder_, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

size_t StorageFolder::RemoveEndedNodes(size_t* others) {
  *others = 0;
  // Without a shared incoming folder, there are no other servers' entries to scan.
  if (sharedIncoming_ < 0) return 0;
  size_t removed = 0;
  const std::vector<std::string> names = ListNames(sharedIncoming_);
  auto has = [&names](const std::string& name) {
    for (const std::string& n : names)
      if (n == name) return true;
    return false;
  };
  for (const std::string& name : names) {
    if (name == node_ || name == node_ + ".lock") continue;
    // For example, "abc.lock" stands for node "abc". A bare "abc" listed with its lock is skipped,
    // because the lock's own turn handles it. A name that is only ".lock" is not a lock.
    const bool isLock = name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0;
    const std::string node = isLock ? name.substr(0, name.size() - 5) : name;
    if (!isLock && has(node + ".lock")) continue;  // seen with its lock
    int lock = -1;
    if (isLock) {
      lock = ::openat(sharedIncoming_, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (lock < 0) continue;
      // The lock is held by a running server, so nothing of that server is touched.
      if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ++*others;  // its server runs
        ::close(lock);
        continue;
      }
    }
    struct stat info {};
    // The node's entry is cleared either with its lock held, or because it has no lock at all. A
    // subfolder loses its entries one by one and is then removed.
    if (::fstatat(sharedIncoming_, node.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(info.st_mode)) {
        const int folder = ::openat(sharedIncoming_, node.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder >= 0) {
          for (const std::string& file : ListNames(folder))
            if (::unlinkat(folder, file.c_str(), 0) == 0) ++removed;
          ::close(folder);
        }
        ::unlinkat(sharedIncoming_, node.c_str(), AT_REMOVEDIR);
      } else if (::unlinkat(sharedIncoming_, node.c_str(), 0) == 0) {
        ++removed;  // a partial upload of a server of its own
      }
    }
    // The lock file is unlinked while still locked. A starting server that opened it earlier then
    // finds a different inode, or none, and retries.
    if (lock >= 0) {
      ::unlinkat(sharedIncoming_, name.c_str(), 0);
      ::close(lock);
    }
  }
  return removed;
}

int StorageFolder::OpenStored(std::string_view name) const {
  // A plain name keeps the open inside folder_. O_NOFOLLOW refuses a link, O_NONBLOCK keeps a FIFO
  // from blocking the open, and anything not regular reports ENOENT.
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
    // Names look like "1234-0". O_EXCL turns a clash with a leftover of the same process id into
    // EEXIST, and the next counter value is tried, up to four.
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
  // renameat replaces a stored file of the same name in a single step.
  if (::renameat(incoming_, partial.c_str(), folder_, stored.c_str()) == 0) return true;
  platform::Trace("upload rename error:%d\n", errno);
  return false;
}

void StorageFolder::RemovePartial(const std::string& partial) {
  // An empty name is skipped rather than passed to unlinkat.
  if (incoming_ >= 0 && !partial.empty()) ::unlinkat(incoming_, partial.c_str(), 0);
}

void StorageFolder::RemoveStored(const std::string& stored) {
  // The name check keeps the removal inside folder_.
  if (folder_ >= 0 && IsPlainName(stored)) ::unlinkat(folder_, stored.c_str(), 0);
}

}  // namespace strongbox
