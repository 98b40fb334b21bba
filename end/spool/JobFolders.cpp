#include "spool/JobFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "spool/DriverSettings.h"

namespace spool {

namespace {

// A job folder holds files; a folder inside it is not the driver's, and is removed
// only this deep.
constexpr int kMostDepth = 8;

// Empties the folder open as `fd` (which this takes) entry by entry relative to it.
bool EmptyFolder(int fd, int depth) {
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      ok = false;
      continue;
    }
    const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0 || depth >= kMostDepth) {
      if (inner >= 0) ::close(inner);
      ok = false;
      continue;
    }
    ok = EmptyFolder(inner, depth + 1) && ok;
    ok = ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
  }
  ::closedir(folder);
  return ok;
}

std::string WithoutSeparator(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

bool RemoveJobFolder(const std::string& folder) {
  const std::string path = WithoutSeparator(folder);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool emptied = EmptyFolder(fd, 0);
  return ::rmdir(path.c_str()) == 0 && emptied;
}

namespace {

// Calls `visit` with every real folder (no link) in `parent`: the parent's open
// descriptor, the name and what lstat says of it.
void ForEachFolder(const std::string& parent,
                   const std::function<void(int fd, const std::string& name, const struct stat& info)>& visit) {
  DIR* folder = ::opendir(parent.c_str());
  if (!folder) return;
  const int fd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    struct stat info {};
    if (name != "." && name != ".." && ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode))
      visit(fd, name, info);
  }
  ::closedir(folder);
}

bool Untouched(const struct stat& info, time_t before) { return info.st_mtime < before && info.st_ctime < before; }

int RemoveStaleJobsOfUser(const std::string& userFolder, int keepJob, time_t before) {
  int removed = 0;
  ForEachFolder(userFolder, [&](int, const std::string& name, const struct stat& info) {
    const int job = JobIdOfFolderName(name);
    if (job != 0 && job != keepJob && Untouched(info, before) && RemoveJobFolder(JobFolder(userFolder, job)))
      ++removed;
  });
  return removed;
}

}  // namespace

int RemoveStaleJobFolders(const std::string& spoolFolder, int keepJob, time_t before) {
  int removed = 0;
  ForEachFolder(spoolFolder, [&](int fd, const std::string& name, const struct stat&) {
    removed += RemoveStaleJobsOfUser(UserSpoolFolder(spoolFolder, name), keepJob, before);
    // Looked at again after its job folders went; fails while anything is in it.
    struct stat now {};
    if (::fstatat(fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(now.st_mode) && Untouched(now, before))
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  });
  return removed;
}

std::vector<int> JobFoldersOf(const std::string& userSpoolFolder, uid_t owner, time_t since) {
  std::vector<int> jobs;
  ForEachFolder(userSpoolFolder, [&](int, const std::string& name, const struct stat& info) {
    const int job = JobIdOfFolderName(name);
    if (job != 0 && info.st_uid == owner && info.st_ctime >= since) jobs.push_back(job);
  });
  std::sort(jobs.begin(), jobs.end());
  return jobs;
}

}  // namespace spool
