// Where a document announced by the room server may be fetched from. The server
// names the room's documents; it never names files of this computer nor other
// hosts. An announcement is fetched only through the room's own transports:
//   - the raw request to the session's server (at the session's or the transfer
//     port);
//   - HTTP to the host and port of the document base URL the server gave, or, when
//     the base is the session's own endpoint (the server named no web address),
//     to the session's server host.
// Anything else is refused, and so is a size above the ceiling.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Announcement.h"
#include "transfer/Download.h"

namespace transfer {

// What the session knows of the room's transports.
struct RoomOrigin {
  std::string baseUrl;     // as the base URL packet set it; empty before one came
  std::string serverHost;  // the session's server, as given to Connect
  std::vector<unsigned> rawPorts;  // where that server takes raw requests
  uint64_t ceiling = kDefaultCeiling;
};

enum class Refusal {
  kNone,
  kNoBase,      // no base URL: the path would name a local file
  kBaseNotUrl,  // the base URL is no http URL
  kNotUrl,      // what the announcement resolves to is no download URL
  kOtherHost,
  kOtherPort,
  kNoSize,      // a raw request for 0 bytes
  kTooLarge,    // the announced size is above the ceiling
};

struct AnnouncedFetch {
  Refusal refusal = Refusal::kNone;
  std::string url;
  uint64_t size = 0;  // the announced size; 0 when none was (HTTP)
};

// The name an announcement opens: its path when the base URL is empty or the path
// is an "http://" URL, otherwise base "/" path "&" short name.
std::string AnnouncedName(const std::string& baseUrl, const protocol::DocumentAnnouncement& announcement);

// The URL and size to fetch an announced document with, or why it is refused.
AnnouncedFetch ResolveAnnouncement(const RoomOrigin& origin, const protocol::DocumentAnnouncement& announcement);

// A few words for the trace.
const char* RefusalReason(Refusal refusal);

}  // namespace transfer
