// Automation of the window's chrome: tool-bar buttons and drop-down arrows, the
// zoom list, the page box, the index bar and the about box, each driven by real
// mouse and key events.
#pragma once

#include <optional>
#include <string>

class DocumentFrame;

namespace automation {

// nullopt when `line` is not one of these commands.
std::optional<std::string> RunChrome(DocumentFrame& frame, const std::string& line);
// " index-row=N" for the state line.
std::string ChromeState(DocumentFrame& frame);

}  // namespace automation
