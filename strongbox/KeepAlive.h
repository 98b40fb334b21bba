// How the server finds members whose peer vanished without closing (a laptop
// shut, a cable pulled): TCP keep-alive on their sockets.
#pragma once

namespace strongbox {

// After this long without any traffic the first probe goes out.
inline constexpr int kKeepAliveIdleSeconds = 60;
// Then one probe this often, and after this many unanswered the connection is
// closed (and the member leaves): a peer that is gone is found within
// 60 + 6 x 10 = 120 seconds.
inline constexpr int kKeepAliveIntervalSeconds = 10;
inline constexpr int kKeepAliveProbes = 6;
// Data the peer does not acknowledge for this long closes the connection too
// (probes are not sent while data waits for an acknowledgement).
inline constexpr unsigned kUnacknowledgedTimeoutMs = 120000;

// Turns keep-alive with the figures above on for the socket; false (traced) when
// the system refuses an option.
bool EnableKeepAlive(int fd);

}  // namespace strongbox
