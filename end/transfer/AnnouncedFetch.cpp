/*
 * Decides whether a document the room server announces may be fetched, and returns either the URL
 * and size or a Refusal. ResolveAnnouncement first requires a base URL that parses with a plain
 * host, then builds the name with AnnouncedName and checks it along one of two paths.
 * Raw-transport URLs must name the session's server, one of its raw ports and a nonzero size
 * within the ceiling. HTTP URLs must match the base's host and port, or only the server host when
 * the base is itself a raw URL.
 */
#include "transfer/AnnouncedFetch.h"

#include <algorithm>
#include <cctype>

namespace transfer {
namespace {

// A host name or address as a URL carries it, and nothing a URL parser could read
// as user, query or fragment: letters, digits, ".", "-", "_", or a bracketed IPv6
// address.
bool IsHostText(const std::string& host) {
  if (host.empty()) return false;
  // The bracketed form needs at least one character inside, and each must be a hex digit, ':' or
  // '.'.
  if (host.front() == '[') {
    return host.size() > 2 && host.back() == ']' &&
           std::all_of(host.begin() + 1, host.end() - 1,
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
  }
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; });
}

std::string NormalHost(const std::string& host) {
  // Brackets are dropped and case is folded, so "[FE80::1]" and "fe80::1" compare equal.
  std::string normal = host.size() > 2 && host.front() == '[' && host.back() == ']'
                           ? host.substr(1, host.size() - 2)
                           : host;
  std::transform(normal.begin(), normal.end(), normal.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return normal;
}

// An empty `a` never matches. A non-empty `a` cannot equal an empty `b` either, so a missing
// server host refuses every host it is compared with.
bool SameHost(const std::string& a, const std::string& b) { return !a.empty() && NormalHost(a) == NormalHost(b); }

AnnouncedFetch Refused(Refusal refusal) { return {refusal, {}, 0}; }

}  // namespace

std::string AnnouncedName(const std::string& baseUrl, const protocol::DocumentAnnouncement& announcement) {
  if (baseUrl.empty() || HasHttpScheme(announcement.path)) return announcement.path;
  return baseUrl + "/" + announcement.path + "&" + announcement.shortName;
}

AnnouncedFetch ResolveAnnouncement(const RoomOrigin& origin, const protocol::DocumentAnnouncement& announcement) {
  if (origin.baseUrl.empty()) return Refused(Refusal::kNoBase);
  const std::optional<UrlParts> base = SplitUrl(origin.baseUrl);
  if (!IsValidDownloadUrl(origin.baseUrl) || !base || !IsHostText(base->host)) return Refused(Refusal::kBaseNotUrl);

  const std::string url = AnnouncedName(origin.baseUrl, announcement);
  if (!IsValidDownloadUrl(url)) return Refused(Refusal::kNotUrl);

  if (IsRawTransportUrl(url)) {
    const std::optional<RawUrl> raw = ParseRawUrl(url);
    if (!raw || !IsHostText(raw->host)) return Refused(Refusal::kNotUrl);
    if (!SameHost(raw->host, origin.serverHost)) return Refused(Refusal::kOtherHost);
    if (std::find(origin.rawPorts.begin(), origin.rawPorts.end(), raw->port) == origin.rawPorts.end())
      return Refused(Refusal::kOtherPort);
    // The size comes from the URL's own size field, not from announcement.size, and zero is
    // refused.
    if (raw->expected == 0) return Refused(Refusal::kNoSize);
    if (raw->expected > origin.ceiling) return Refused(Refusal::kTooLarge);
    return {Refusal::kNone, url, raw->expected};
  }

  const std::optional<UrlParts> parts = SplitUrl(url);
  if (!parts || !IsHostText(parts->host)) return Refused(Refusal::kNotUrl);
  if (IsRawTransportUrl(origin.baseUrl)) {
    // The server named no web address: its own host is the room's.
    if (!SameHost(parts->host, origin.serverHost)) return Refused(Refusal::kOtherHost);
  } else {
    if (!SameHost(parts->host, base->host)) return Refused(Refusal::kOtherHost);
    if (parts->port != base->port) return Refused(Refusal::kOtherPort);
  }
  if (announcement.size > origin.ceiling) return Refused(Refusal::kTooLarge);
  return {Refusal::kNone, url, announcement.size};
}

const char* RefusalReason(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone: return "none";
    case Refusal::kNoBase: return "no document base URL";
    case Refusal::kBaseNotUrl: return "the base URL is no http URL";
    case Refusal::kNotUrl: return "no download URL";
    case Refusal::kOtherHost: return "another host";
    case Refusal::kOtherPort: return "another port";
    case Refusal::kNoSize: return "no size";
    case Refusal::kTooLarge: return "larger than the download ceiling";
  }
  return "?";
}

}  // namespace transfer
