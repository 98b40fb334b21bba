// The driver settings file as anyone may have written it: read through the profile
// reader as the window and the driver read it, then changed and read again.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Profile.h"
#include "spool/DriverSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = "/tmp/fuzz-driver-ini-" + std::to_string(getpid()) + "/";
  static const bool made = (std::remove(folder.c_str()), ::mkdir(folder.c_str(), 0700) == 0 || true);
  (void)made;
  const std::string file = folder + spool::kIniName;
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);
  }
  const std::string base = spool::SpoolBaseFromIni(folder);
  if (base.size() < 5 || base.compare(base.size() - 5, 5, spool::kSpoolBaseName) != 0) __builtin_trap();
  platform::GetProfileInt(file, "KX", "dpi", 150);
  platform::GetProfileString(file, "", "");
  // A write keeps every other section and key readable, and the value reads back.
  if (platform::WriteProfileString(file, spool::kIniSection, spool::kIniKey, "\"/spool/\"")) {
    if (platform::GetProfileString(file, spool::kIniSection, spool::kIniKey) != "/spool/") __builtin_trap();
  }
  return 0;
}
