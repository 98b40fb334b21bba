#include "platform/System.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace platform {

std::string TempPath() {
  const char* setting = std::getenv("TMPDIR");
  std::string path = setting && *setting ? setting : "/tmp";
  path = std::filesystem::path(path).lexically_normal().string();
  if (path.empty() || path.back() != '/') path += '/';
  return path;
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
