// Automation commands of the document import.
#pragma once

#include <optional>
#include <string>

class DocumentFrame;

namespace automation {

// "open-dialog PATH ROTATION": the frame's open command with its dialog answered
// by PATH and the rotation row's choice (0, 1 or 2). Nothing when `line` is not an
// import command.
std::optional<std::string> RunImportCommand(DocumentFrame& frame, const std::string& line);

}  // namespace automation
