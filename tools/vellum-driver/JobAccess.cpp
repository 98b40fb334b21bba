/*
 * Resolves the CUPS job's user, checks that every folder on a path (and the settings file) is
 * owned by root or the running user and cannot be changed by others, makes the user's and the
 * job's folders with mode 0700, and gives up root for good. The driver uses these in order:
 * ResolveJobUser, then IsTrustedFolder and IsTrustedFile, MakeUserFolder while still root,
 * DropToUser, and MakeJobFolder as the user. Every failure returns false or an empty value and
 * leaves a readable reason in *error, with strerror text where a system call failed.
 */
#include "JobAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "spool/DriverSettings.h"
#include "spool/JobFolders.h"

namespace vellum {

namespace {

// Reads errno, so it must be called before anything else can change it.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Root-owned entries pass for any owner.
bool IsSafeOwner(uid_t uid, uid_t owner) { return uid == 0 || uid == owner; }

// Checks one path component; `last` forbids even a sticky shared folder.
bool TrustedEntry(const std::string& path, const struct stat& info, uid_t owner, bool last, std::string* error) {
  if (!IsSafeOwner(info.st_uid, owner)) {
    *error = path + " belongs to another user";
    return false;
  }
  // Group or other write access passes only for a sticky folder above the last component: /tmp
  // with mode 1777 passes in the middle of a path but fails as the last folder or as a file.
  const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (othersWrite && (last || !S_ISDIR(info.st_mode) || (info.st_mode & S_ISVTX) == 0)) {
    *error = path + " may be changed by other users";
    return false;
  }
  return true;
}

}  // namespace

std::optional<JobUser> ResolveJobUser(const std::string& name, std::string* error) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (name.empty() || getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    *error = "no such user: " + name;
    return std::nullopt;
  }
  // Jobs of root are refused outright, so a folder is never made or handed over for uid 0.
  if (found->pw_uid == 0) {
    *error = "jobs of root are not written";
    return std::nullopt;
  }
  // Without root, the backend can write only for its own user.
  if (geteuid() != 0 && geteuid() != found->pw_uid) {
    *error = "the backend runs as user " + std::to_string(geteuid()) + ", not as root, and cannot write for " + name +
             " (install it owned by root with mode 0700)";
    return std::nullopt;
  }
  return JobUser{found->pw_name, found->pw_uid, found->pw_gid};
}

// Checks each prefix ending before a slash, then the whole path. For "/srv/spool/" it checks
// "/srv", then "/srv/spool", which counts as last because only the trailing slash follows it.
bool IsTrustedFolder(const std::string& folder, uid_t owner, std::string* error) {
  if (folder.empty() || folder.front() != '/') {
    *error = "not an absolute folder: " + folder;
    return false;
  }
  std::string path;
  size_t at = 0;
  while (true) {
    const size_t next = folder.find('/', at + 1);
    path = folder.substr(0, next == std::string::npos ? folder.size() : next);
    if (path.empty()) path = "/";
    const bool last = next == std::string::npos || next + 1 >= folder.size();
    struct stat info {};
    // lstat does not follow links, and the folder test below then refuses a link anywhere on the
    // path.
    if (::lstat(path.c_str(), &info) != 0) {
      *error = Errno(path);
      return false;
    }
    if (!S_ISDIR(info.st_mode)) {
      *error = path + " is not a folder";
      return false;
    }
    if (!TrustedEntry(path, info, owner, last, error)) return false;
    if (last) return true;
    at = next;
  }
}

bool IsTrustedFile(const std::string& path, uid_t owner, std::string* error) {
  const size_t slash = path.find_last_of('/');
  // The folder part, slash included, is checked first; its own error is kept, except when there is
  // no slash at all.
  if (slash == std::string::npos || !IsTrustedFolder(path.substr(0, slash + 1), owner, error)) {
    if (slash == std::string::npos) *error = "not an absolute path: " + path;
    return false;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    *error = Errno(path);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = path + " is not a regular file";
    return false;
  }
  // The file counts as last, so the sticky-folder exception never applies to it.
  return TrustedEntry(path, info, owner, true, error);
}

std::string MakeUserFolder(const std::string& spoolFolder, const JobUser& user, std::string* error) {
  const std::string folder = spool::UserSpoolFolder(spoolFolder, user.name);
  // The folder comes back with a trailing slash, which is stripped for mkdir; EEXIST is accepted
  // so later jobs of the same user reuse it.
  const std::string path = folder.substr(0, folder.size() - 1);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = Errno("cannot make " + path);
    return {};
  }
  // Only root makes entries in the spool folder, so the name is ours; the owner
  // and mode are set on what was opened, never through a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  // The folder must already belong to the user or to root, as a fresh one made by root does; chown
  // happens only when running as root, and the mode is forced to 0700 whatever umask applied at
  // mkdir.
  const bool ok = fd >= 0 && ::fstat(fd, &info) == 0 && (info.st_uid == user.uid || info.st_uid == 0) &&
                  (geteuid() != 0 || ::fchown(fd, user.uid, user.gid) == 0) && ::fchmod(fd, 0700) == 0;
  if (!ok) *error = Errno("cannot give " + path + " to " + user.name);
  if (fd >= 0) ::close(fd);
  return ok ? folder : std::string();
}

std::string MakeJobFolder(const std::string& userFolder, int jobId, std::string* error) {
  const std::string folder = spool::JobFolder(userFolder, jobId);
  // A leftover folder of an earlier job with the same id is removed first, because mkdir here
  // refuses an existing folder.
  if (!spool::RemoveJobFolder(folder)) {
    *error = "cannot remove the leftover " + folder;
    return {};
  }
  const std::string path = folder.substr(0, folder.size() - 1);
  if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), 0700) != 0) {
    *error = Errno("cannot make " + path);
    return {};
  }
  return folder;
}

// Without root there is nothing to drop: it succeeds only if the process already runs as the job's
// user.
bool DropToUser(const JobUser& user, std::string* error) {
  if (geteuid() != 0) {
    if (geteuid() == user.uid) return true;
    *error = "cannot write as " + user.name;
    return false;
  }
  // Groups and group ids are changed first, while root still allows it; once the uid is the
  // user's, they could no longer change.
  if (::setgroups(1, &user.gid) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
      ::setresuid(user.uid, user.uid, user.uid) != 0) {
    *error = Errno("cannot become " + user.name);
    return false;
  }
  // Root must be out of reach for good.
  if (::setresuid(0, 0, 0) == 0 || geteuid() != user.uid || getegid() != user.gid) {
    *error = "still privileged after becoming " + user.name;
    return false;
  }
  return true;
}

// Reads the id the way a job folder's name is read; PrintJob treats a result of 0 as "not a job
// id".
int ParseJobId(const std::string& text) { return spool::JobIdOfFolderName(text); }

}  // namespace vellum
