// Small helpers for tests that run Qt event loops: waiting on a condition while
// events are processed, and capturing trace lines and dialogs.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Trace.h"

namespace testing_support {

using namespace std::chrono_literals;

// The files whose names match `patterns` in the private temporary folders
// ("folio-*", platform::PrivateTempPath) that programs started with TMPDIR=`temp`
// made there, as full paths in name order.
std::vector<std::string> FilesInPrivateTemp(const std::string& temp, const std::vector<std::string>& patterns);

// Processes Qt events until `done` answers true or `timeout` passes. Returns done().
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms);

// Processes Qt events for a while (for checking that something does NOT happen
// where nothing later can show it; prefer DeliverPostedEvents or a marker).
void PumpEvents(std::chrono::milliseconds duration);

// Posts a marker event and processes events until it arrives: every event posted
// on this thread before it (at normal or higher priority) has then been delivered.
bool DeliverPostedEvents(std::chrono::milliseconds timeout = 5000ms);

// Records every trace line while alive.
class TraceCapture {
 public:
  struct Line {
    std::string format;
    std::string text;
  };
  TraceCapture();
  ~TraceCapture();
  std::vector<Line> Lines() const;
  bool Contains(const std::string& format, const std::string& text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  platform::TraceHook previous_;
};

// Answers every dialog with the scripted answers in order (the last one repeats)
// and records the requests, while alive.
class DialogScript {
 public:
  explicit DialogScript(std::vector<platform::DialogAnswer> answers = {{platform::IDOK, {}}});
  ~DialogScript();
  const std::vector<platform::DialogRequest>& Requests() const { return requests_; }

 private:
  std::vector<platform::DialogAnswer> answers_;
  std::vector<platform::DialogRequest> requests_;
  platform::DialogResponder previous_;
};

}  // namespace testing_support
