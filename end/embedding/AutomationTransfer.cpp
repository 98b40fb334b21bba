#include "embedding/AutomationTransfer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <sstream>

#include "embedding/DocumentFrame.h"
#include "folio.h"
#include "import/PrintHandler.h"
#include "viewer/PageView.h"

namespace automation {
namespace {

constexpr int kUploadWaitSeconds = 300;

// Opens that print their document, handed to the event loop and not yet begun.
int queuedOpens = 0;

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
  const int mode = name == "open" ? FOLIO_OPEN_NEW_TAB : FOLIO_OPEN_ACTIVE_VIEW;
  if (import::ClassifyOpen(path) == import::OpenKind::kPrint) {
    // A conversion runs its dialog's loop until the last page: it starts from the
    // event loop, so that the caller can watch the pages arrive (the state line's
    // import= and pages=) instead of waiting here for the end.
    ++queuedOpens;
    QTimer::singleShot(0, &frame, [&frame, mode, path] {
      --queuedOpens;
      frame.OpenDocument(mode, path.c_str());
    });
    return std::string("ok queued");
  }
  frame.OpenDocument(mode, path.c_str());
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
  out += view && view->IsConverting() ? " import=converting" : queuedOpens > 0 ? " import=queued" : " import=idle";
  return out;
}

}  // namespace automation
