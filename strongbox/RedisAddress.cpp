#include "strongbox/RedisAddress.h"

#include <charconv>

namespace strongbox {

namespace {

// Accepts one to five characters, all consumed, within 0 to most: "6380" with most 65535 gives
// 6380, "-1" parses but is below 0, and "+1" stops at the sign.
bool ParseNumber(std::string_view text, int most, int* value) {
  if (text.empty() || text.size() > 5) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size() && *value >= 0 && *value <= most;
}

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

std::string RedisAddress::Text() const {
  return "redis://" + host + ":" + std::to_string(port) + (db ? "/" + std::to_string(db) : std::string());
}

std::optional<RedisAddress> ParseRedisAddress(std::string_view text, std::string* error) {
  constexpr std::string_view kScheme = "redis://";
  if (text.substr(0, kScheme.size()) != kScheme) {
    *error = "not a redis:// address";
    return std::nullopt;
  }
  text.remove_prefix(kScheme.size());
  RedisAddress address;
  if (const size_t slash = text.find('/'); slash != std::string_view::npos) {
    if (!ParseNumber(text.substr(slash + 1), 15, &address.db)) {
      *error = "bad database number (0 to 15)";
      return std::nullopt;
    }
    text = text.substr(0, slash);
  }
  if (text.find('@') != std::string_view::npos) {
    *error = "a user or password does not belong in the address";
    return std::nullopt;
  }
  if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    if (!ParseNumber(text.substr(colon + 1), 65535, &address.port) || address.port == 0) {
      *error = "bad port (1 to 65535)";
      return std::nullopt;
    }
    text = text.substr(0, colon);
  }
  // 253 is the longest DNS name. Only letters, digits, dots and hyphens may follow, so bracketed
  // IPv6 addresses and underscores are refused.
  if (text.empty() || text.size() > 253) {
    *error = "no host";
    return std::nullopt;
  }
  for (char c : text) {
    if (!IsHostCharacter(c)) {
      *error = "bad host name";
      return std::nullopt;
    }
  }
  address.host = std::string(text);
  return address;
}

}  // namespace strongbox
