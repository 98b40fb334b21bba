// The document window's automation: one command line in, one answer out. Tools
// and tests drive the window through it (FOLIO_MSG_AUTOMATION); everything it does
// goes through the same operations and real input events that a user's actions
// take.
#pragma once

#include <string>

class DocumentFrame;

namespace automation {

// Runs `line` on `frame`; the answer starts with "ok" or "error ".
std::string Run(DocumentFrame& frame, const std::string& line);

}  // namespace automation
