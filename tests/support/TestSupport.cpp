/*
 * Drives the Qt event loop from test code. WaitUntil repeatedly processes events until a condition
 * holds, and PumpEvents and DeliverPostedEvents build on it. TraceCapture and DialogScript install
 * platform hooks in their constructors and put the previous ones back in their destructors, so
 * scoped instances nest.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

namespace testing_support {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // One last check at the deadline, so a condition that became true meanwhile still counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // deleteLater deletions run here, since processEvents alone leaves them pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::usleep(200);
  }
  return true;
}

void PumpEvents(std::chrono::milliseconds duration) {
  // The condition never holds, so this always runs for the whole duration.
  WaitUntil([] { return false; }, duration);
}

namespace {

class MarkerReceiver : public QObject {
 public:
  bool arrived = false;

 protected:
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    arrived = true;
    return true;
  }
};

}  // namespace

bool DeliverPostedEvents(std::chrono::milliseconds timeout) {
  // Objects already given up go first, so that what they post on the way out is
  // ahead of the marker too.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  MarkerReceiver receiver;
  // Events posted to one thread at the same priority are delivered in posting order, so the marker
  // arriving means the earlier ones have been delivered.
  QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
  return WaitUntil([&] { return receiver.arrived; }, timeout);
}

TraceCapture::TraceCapture() {
  previous_ = platform::SetTraceHook([this](const char* format, const std::string& text) {
    // The lock lets traces from other threads be recorded while Lines and Contains read the list.
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({format, text});
  });
}

TraceCapture::~TraceCapture() { platform::SetTraceHook(std::move(previous_)); }

std::vector<TraceCapture::Line> TraceCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool TraceCapture::Contains(const std::string& format, const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Line& line : lines_)
    if (line.format == format && line.text == text) return true;
  return false;
}

DialogScript::DialogScript(std::vector<platform::DialogAnswer> answers)
    : answers_(std::move(answers)) {
  previous_ = platform::SetDialogResponder([this](const platform::DialogRequest& request) {
    requests_.push_back(request);
    // Clamps to the last answer: with three answers the fifth request gets index min(4, 2) = 2; an
    // empty answer list gives a default DialogAnswer.
    const size_t index = std::min(requests_.size() - 1, answers_.size() - 1);
    return answers_.empty() ? platform::DialogAnswer{} : answers_[index];
  });
}

DialogScript::~DialogScript() { platform::SetDialogResponder(std::move(previous_)); }

std::vector<std::string> FilesInPrivateTemp(const std::string& temp, const std::vector<std::string>& patterns) {
  QStringList filters;
  for (const std::string& pattern : patterns) filters << QString::fromStdString(pattern);
  std::vector<std::string> files;
  const QDir root(QString::fromStdString(temp));
  // Only one level is searched: files directly inside each folio-* folder, with folders and files
  // both taken in name order.
  for (const QString& own : root.entryList({"folio-*"}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QDir folder(root.filePath(own));
    for (const QString& name : folder.entryList(filters, QDir::Files, QDir::Name))
      files.push_back(folder.filePath(name).toStdString());
  }
  return files;
}

}  // namespace testing_support
