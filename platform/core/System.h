// Small system services: the temporary folder, the millisecond tick count, and the
// file a loaded library came from.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The temporary folder ($TMPDIR, else /tmp) with a trailing '/'.
std::string TempPath();

// This process's own folder in the temporary folder, with a trailing '/': made
// with a random name and mode 0700 the first time it is asked for (for each
// temporary folder the process has used), removed with everything in it when the
// process exits. Every file the window writes while it works lies there, so no
// other user can see it, put a file or a link in its place, or guess its name.
// When it cannot be made, a folder in which no file can be created.
std::string PrivateTempPath();

// Milliseconds of a steady clock, wrapping at 2^32.
uint32_t GetTickCount();

// Full path of the shared object (or program) that contains `address`; empty when
// it cannot be told.
std::string ModuleFilePath(const void* address);

// The folder part of a path up to and including its last '/' or '\\' (names from
// other systems may use either); empty when there is none.
std::string DirectoryOf(const std::string& path);

// The part after the last '/' or '\\'; the whole text when there is none.
std::string FileNameOf(const std::string& path);

}  // namespace platform
