// The gateway's web space: the viewer's page and scripts, the pictures of the
// documents, and the WebSocket. Pure functions over request paths.
//
//   /                       the viewer (index.html)
//   /<file>.js|.css|.html   the viewer's files, by name from a fixed list
//   /doc/<id>/<page>        a page picture of a document (id: 32 hex digits)
//   /ws?room=N[&token=JWT]  the WebSocket of one browser
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

inline constexpr char kWebSocketPath[] = "/ws";

// The files of the viewer that are served, by name.
const std::vector<std::string>& ViewerFiles();
// The viewer file a path asks for ("/" is index.html); nothing for any other path.
std::optional<std::string> ViewerFileFor(std::string_view path);
// The content type of a viewer file by its ending.
const char* ContentTypeOf(std::string_view name);

struct PagePath {
  std::string id;
  int page = 0;
};
// "/doc/<32 lower-case hex digits>/<page number>"; nothing otherwise.
std::optional<PagePath> ParsePagePath(std::string_view path);

// The room a browser asks for: a decimal number from 0 to 65535.
std::optional<unsigned> ParseRoomNumber(std::string_view text);

// "host:port" of --server; nothing for a missing host or a port outside 1-65535.
struct ServerAddress {
  std::string host;
  unsigned port = 0;
};
std::optional<ServerAddress> ParseServerAddress(std::string_view text);

}  // namespace gateway
