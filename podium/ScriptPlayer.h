// Runs a file of the document window's automation commands (FOLIO_MSG_AUTOMATION),
// one line after another, for demonstrations: "sleep SECONDS" pauses without
// blocking the window, blank lines and lines starting with '#' are skipped. Each
// answer is printed on standard output.
#pragma once

#include <QObject>
#include <QTimer>
#include <string>
#include <vector>

namespace podium {

class ScriptPlayer : public QObject {
 public:
  ScriptPlayer();
  // False when the file cannot be read.
  bool Load(const std::string& path);
  const std::vector<std::string>& Lines() const { return lines_; }

  // Runs the lines against `window` from the first; a run in progress stops.
  void Start(void* window);
  void Stop();
  bool Running() const { return running_; }

 private:
  void Next();

  std::vector<std::string> lines_;
  size_t next_ = 0;
  void* window_ = nullptr;
  bool running_ = false;
  QTimer pause_;
};

}  // namespace podium
