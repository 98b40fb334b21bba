/*
 * Handles "open-dialog PATH ROTATION" and returns nullopt for any other line. The last word is the
 * rotation digit and everything between the command and that word is the path, so paths may hold
 * spaces. For the length of one open-file command, the dialog responder is wrapped so that the
 * open-file dialog gets this path and rotation, while other dialogs go to the responder that was
 * there before.
 */
#include "embedding/AutomationImport.h"

#include "embedding/DocumentFrame.h"
#include "platform/Dialogs.h"

namespace automation {

std::optional<std::string> RunImportCommand(DocumentFrame& frame, const std::string& line) {
  const std::string command = "open-dialog";
  const size_t start = line.find_first_not_of(' ');
  // The space check keeps a longer word such as "open-dialogs" from matching.
  if (start == std::string::npos || line.compare(start, command.size(), command) != 0 ||
      (line.size() > start + command.size() && line[start + command.size()] != ' '))
    return std::nullopt;
  std::string rest = line.substr(start + command.size());
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  // "open-dialog my file.pdf 1" splits into rotation "1" and path "my file.pdf" after leading
  // spaces are removed.
  const size_t split = rest.find_last_of(' ');
  if (split == std::string::npos) return "error open-dialog wants PATH ROTATION";
  const std::string rotation = rest.substr(split + 1);
  std::string path = rest.substr(0, split);
  path.erase(0, path.find_first_not_of(' '));
  if (path.empty() || rotation.size() != 1 || rotation[0] < '0' || rotation[0] > '2')
    return "error open-dialog wants PATH ROTATION (0, 1 or 2)";

  // The file dialog takes PATH and the choice; every other box is answered as before.
  platform::DialogResponder previous;
  // `previous` receives the old responder. The lambda reaches it, `path` and `rotation` by
  // reference, so the old responder is put back before they go out of scope.
  previous = platform::SetDialogResponder([&](const platform::DialogRequest& request) {
    if (request.kind == platform::DialogRequest::Kind::kOpenFile)
      return platform::DialogAnswer{platform::IDOK, path, rotation[0] - '0'};
    return previous ? previous(request) : platform::DialogAnswer{};
  });
  const bool opened = frame.OpenFileCommand();
  platform::SetDialogResponder(previous);
  return opened ? "ok" : "error open dialog cancelled";
}

}  // namespace automation
