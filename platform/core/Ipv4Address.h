// IPv4 socket addresses from the texts the programs and settings give.
#pragma once

#include <netinet/in.h>

#include <string>

namespace platform {

// `host` (dotted digits or a name; empty: any address) and `port` as an IPv4
// socket address; false when the name does not resolve.
bool ResolveIPv4(const std::string& host, unsigned port, sockaddr_in& out);

}  // namespace platform
