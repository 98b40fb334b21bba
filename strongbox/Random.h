// Unguessable bytes for names and keys that strangers must not find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace strongbox {

// Fills `out` from the system's random source (getrandom); false when it fails.
bool RandomBytes(void* out, size_t size);

// A random 64-bit number other than 0; nothing when the random source fails.
std::optional<uint64_t> RandomNonZero64();

}  // namespace strongbox
