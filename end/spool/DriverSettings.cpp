#include "spool/DriverSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Profile.h"

namespace spool {

namespace {

std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}

// mkdir -p, then the mode (mkdir's is cut by the umask).
bool MakeFolder(const std::string& folder, mode_t mode) {
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if ((info.st_mode & 07777) != mode && ::chmod(folder.c_str(), mode) != 0) {
    // Not ours to change (root's): usable as long as we can write.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
  }
  return true;
}

}  // namespace

std::string DriverFolder() {
  const char* folder = std::getenv("FOLIO_PRINT_DIR");
  if (folder && *folder) return WithSeparator(folder);
  return kDefaultDriverFolder;
}

std::string SpoolFolder() { return DriverFolder() + "pages/"; }

std::string DeviceUri(const std::string& driverFolder) { return kDeviceUriScheme + driverFolder; }

std::string SpoolFolderFromIni(const std::string& driverFolder) {
  std::string folder =
      platform::GetProfileString(WithSeparator(driverFolder) + kIniName, kIniSection, kIniKey, kDefaultSpoolFolder);
  if (folder.empty()) folder = kDefaultSpoolFolder;
  return WithSeparator(folder);
}

std::string SpoolBaseFromIni(const std::string& driverFolder) {
  return SpoolFolderFromIni(driverFolder) + kSpoolBaseName;
}

std::string UserSpoolFolder(const std::string& spoolFolder, const std::string& user) {
  return WithSeparator(spoolFolder) + user + "/";
}

std::string JobFolder(const std::string& userSpoolFolder, int jobId) {
  return WithSeparator(userSpoolFolder) + std::to_string(jobId) + "/";
}

std::string JobSpoolBase(const std::string& userSpoolFolder, int jobId) {
  return JobFolder(userSpoolFolder, jobId) + kSpoolBaseName;
}

int JobIdOfFolderName(const std::string& name) {
  // CUPS job ids are positive 32-bit numbers, written without leading zeros.
  if (name.empty() || name.size() > 10 || name[0] < '1' || name[0] > '9') return 0;
  long long id = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    id = id * 10 + (c - '0');
  }
  return id <= 0x7FFFFFFF ? static_cast<int>(id) : 0;
}

std::string DriverFolderFromUri(const std::string& uri) {
  const std::string scheme = kDeviceUriScheme;
  if (uri.compare(0, scheme.size(), scheme) != 0) return {};
  std::string folder = uri.substr(scheme.size());
  // CUPS writes URIs with an empty host ("vellum:///folder"); a bare path serves too.
  if (folder.compare(0, 2, "//") == 0) folder.erase(0, 2);
  if (folder.empty() || folder.front() != '/') return {};
  return WithSeparator(folder);
}

bool WriteDriverSettings(const std::string& driverFolder, const std::string& spoolFolder) {
  if (!MakeFolder(driverFolder, 0755) || !MakeFolder(spoolFolder, 0755)) return false;
  const std::string ini = driverFolder + kIniName;
  // A settings file that already names this spool folder stays as it is.
  if (::access(ini.c_str(), R_OK) == 0 && SpoolBaseFromIni(driverFolder) == WithSeparator(spoolFolder) + kSpoolBaseName)
    return true;
  if (!platform::WriteProfileString(ini, kIniSection, kIniKey, "\"" + spoolFolder + "\"")) return false;
  // The driver reads it under the print system's user.
  ::chmod(ini.c_str(), 0644);
  return true;
}

}  // namespace spool
