// folio-host commands of application sharing:
//   share XID     open-document type 4 with X11 window XID (decimal or 0x hex)
//   push-follow   one tick of the push window's follow timer; answers
//                 "ok x=X y=Y shown=0|1 moved=0|1" with the push window's position
#pragma once

#include <optional>
#include <string>

class DocumentFrame;

namespace automation {

// The answer to `line`, or nothing when it is not a sharing command.
std::optional<std::string> RunSharing(DocumentFrame& frame, const std::string& line);

}  // namespace automation
