// Flate compression (zlib) of PDF streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pdf {

// zlib's default level: for one-bit pages it makes streams a third smaller than
// their LZO records at a sixth of the time of level 9 (bench/export).
inline constexpr int kDeflateLevel = 6;

// The zlib stream of `data`; empty only when memory runs out.
std::vector<uint8_t> Deflate(const uint8_t* data, size_t size, int level = kDeflateLevel);
inline std::vector<uint8_t> Deflate(std::string_view text, int level = kDeflateLevel) {
  return Deflate(reinterpret_cast<const uint8_t*>(text.data()), text.size(), level);
}

}  // namespace pdf
