#include "embedding/AutomationTransfer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <sstream>

#include "embedding/DocumentFrame.h"
#include "folio.h"
#include "viewer/PageView.h"

namespace automation {
namespace {

constexpr int kUploadWaitSeconds = 300;

std::string PathAfterCommand(const std::string& line) {
  const size_t start = line.find_first_not_of(' ');
  const size_t space = start == std::string::npos ? std::string::npos : line.find(' ', start);
  return space == std::string::npos ? std::string() : line.substr(space + 1);
}

}  // namespace

std::optional<std::string> RunTransfer(DocumentFrame& frame, const std::string& line) {
  std::istringstream in(line);
  std::string name;
  in >> name;
  if (name != "open" && name != "open-main") return std::nullopt;
  const std::string path = PathAfterCommand(line);
  if (path.empty()) return "error " + name + " wants a path";
  frame.OpenDocument(name == "open" ? FOLIO_OPEN_NEW_TAB : FOLIO_OPEN_ACTIVE_VIEW, path.c_str());
  // The upload's dialog runs in a notification that comes while we wait here.
  const QDeadlineTimer deadline(kUploadWaitSeconds * 1000);
  while (frame.IsUploadRunning() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  if (frame.IsUploadRunning()) return std::string("error upload still running");
  return std::string("ok");
}

std::string TransferState(DocumentFrame& frame) {
  const PageView* view = frame.ActiveView();
  std::string out = frame.IsUploadRunning() ? " upload=running" : " upload=idle";
  out += view && view->IsDownloadRunning() ? " download=running" : " download=idle";
  out += " deferred=" + std::to_string(view ? view->DeferredCount() : 0);
  return out;
}

}  // namespace automation
