#include "platform/System.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace platform {

std::string TempPath() {
  const char* setting = std::getenv("TMPDIR");
  std::string path = setting && *setting ? setting : "/tmp";
  path = std::filesystem::path(path).lexically_normal().string();
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

namespace {

struct PrivateFolders {
  std::mutex lock;
  std::map<std::string, std::string> byTemp;  // temporary folder -> ours in it
  pid_t owner = 0;                            // a forked child removes nothing
};

PrivateFolders& Folders() {
  static auto* folders = new PrivateFolders;  // outlives every static destructor
  return *folders;
}

void RemovePrivateFolders() {
  PrivateFolders& folders = Folders();
  std::lock_guard<std::mutex> hold(folders.lock);
  if (folders.owner != getpid()) return;
  for (const auto& [temp, folder] : folders.byTemp) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  folders.byTemp.clear();
}

}  // namespace

std::string PrivateTempPath() {
  const std::string temp = TempPath();
  PrivateFolders& folders = Folders();
  std::lock_guard<std::mutex> hold(folders.lock);
  if (folders.owner != getpid()) {
    // First use, or a forked child: its folders are its own.
    if (folders.owner == 0) std::atexit(RemovePrivateFolders);
    folders.owner = getpid();
    folders.byTemp.clear();
  }
  const auto known = folders.byTemp.find(temp);
  if (known != folders.byTemp.end()) return known->second;
  std::string pattern = temp + "folio-XXXXXX";
  // Without a folder of our own, a folder where no file can be made: work that
  // needs one fails instead of writing somewhere shared or in the current folder.
  if (!::mkdtemp(pattern.data())) return "/proc/self/fdinfo/";
  return folders.byTemp[temp] = pattern + "/";
}

uint32_t GetTickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string ModuleFilePath(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[4096];
  if (realpath(info.dli_fname, resolved) != nullptr) return resolved;
  return info.dli_fname;
}

std::string DirectoryOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string FileNameOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace platform
