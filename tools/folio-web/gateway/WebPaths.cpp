/*
 * Parses the gateway's request paths and the --server argument into what they name, with no state:
 * each function reads only its argument and returns a value or nothing. Every number goes through
 * one digits-only check with a range, so signs, spaces and overlong digit strings are refused
 * before conversion.
 */
#include "gateway/WebPaths.h"

#include <algorithm>
#include <charconv>

namespace gateway {
namespace {

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// At most 9 digits always fit an unsigned, so from_chars cannot fail here; "007" reads as 7.
std::optional<unsigned> Decimal(std::string_view text, unsigned low, unsigned high) {
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

const std::vector<std::string>& ViewerFiles() {
  static const std::vector<std::string> files = {"index.html", "viewer.css",   "viewer.js",
                                                 "room.js",    "drawing.js",   "text.js"};
  return files;
}

// Names are compared whole against the fixed list, so "/a/viewer.js" or "/viewer.js?x" give
// nothing.
std::optional<std::string> ViewerFileFor(std::string_view path) {
  if (path == "/") return std::string("index.html");
  if (path.size() < 2 || path[0] != '/') return std::nullopt;
  const std::string_view name = path.substr(1);
  for (const std::string& file : ViewerFiles())
    if (file == name) return file;
  return std::nullopt;
}

// Endings are matched case-sensitively; any other name gets application/octet-stream.
const char* ContentTypeOf(std::string_view name) {
  if (EndsWith(name, ".html")) return "text/html; charset=utf-8";
  if (EndsWith(name, ".js")) return "text/javascript; charset=utf-8";
  if (EndsWith(name, ".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

// Example: "/doc/" followed by 32 lower-case hex digits and "/7" gives page 7. Upper-case hex,
// "/doc/<id>/" with no page number, or page 1024 give nothing.
std::optional<PagePath> ParsePagePath(std::string_view path) {
  constexpr std::string_view kPrefix = "/doc/";
  constexpr size_t kIdLength = 32;
  if (path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  path.remove_prefix(kPrefix.size());
  if (path.size() < kIdLength + 2 || path[kIdLength] != '/') return std::nullopt;
  const std::string_view id = path.substr(0, kIdLength);
  if (!std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  const auto page = Decimal(path.substr(kIdLength + 1), 0, 1023);
  if (!page) return std::nullopt;
  return PagePath{std::string(id), static_cast<int>(*page)};
}

std::optional<unsigned> ParseRoomNumber(std::string_view text) { return Decimal(text, 0, 65535); }

std::optional<ServerAddress> ParseServerAddress(std::string_view text) {
  // The last colon splits host from port, so "::1:8080" gives host "::1" and port 8080. An empty
  // host or port 0 is refused.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  const auto port = Decimal(text.substr(colon + 1), 1, 65535);
  if (!port) return std::nullopt;
  // A host name or address: nothing that could end a line of the login.
  if (!std::all_of(host.begin(), host.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; }))
    return std::nullopt;
  return ServerAddress{std::string(host), *port};
}

}  // namespace gateway
