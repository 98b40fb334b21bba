// Small POSIX file helpers shared by the containers, the settings files and the
// printer driver (which loads no Qt: nothing here may use it).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Writes all `size` bytes to `fd`, again after an interrupted or short write;
// false when a write fails.
bool WriteAll(int fd, const void* data, size_t size);

// Whether two paths name the same existing file, however they are spelt.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace platform
