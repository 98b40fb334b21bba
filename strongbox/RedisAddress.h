// Where a cluster's Redis is: redis://HOST[:PORT][/DB].
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace strongbox {

struct RedisAddress {
  static constexpr int kDefaultPort = 6379;

  std::string host;  // a name or an IPv4 address
  int port = kDefaultPort;
  int db = 0;        // 0 to 15, the databases a Redis has unless told otherwise

  std::string Text() const;
};

// Nothing, with `error` telling why, when the text is not such an address (a
// user or a password in it is refused: they would show in the process list).
std::optional<RedisAddress> ParseRedisAddress(std::string_view text, std::string* error);

}  // namespace strongbox
