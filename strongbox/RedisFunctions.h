// The Redis function library the servers of a cluster load (FUNCTION LOAD
// REPLACE) each time they connect: RedisFunctions.lua.
#pragma once

namespace strongbox {

extern const char* const kRedisFunctions;

}  // namespace strongbox
