/*
 * Plays automation lines against the document window through FolioSendMessage, paced by the Qt
 * event loop. Load fills lines_, and Start resets next_ and posts Next. Next sends lines in order
 * until a sleep line arms the single-shot pause_, whose timeout resumes at next_. Stop clears
 * running_, which ends the loop.
 */
#include "ScriptPlayer.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "CommandLine.h"
#include "folio.h"

namespace podium {

ScriptPlayer::ScriptPlayer() {
  pause_.setSingleShot(true);
  QObject::connect(&pause_, &QTimer::timeout, this, [this] { Next(); });
}

bool ScriptPlayer::Load(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  lines_.clear();
  for (std::string line; std::getline(in, line);) {
    // Drops the carriage return of a CRLF file.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    lines_.push_back(line.substr(first));
  }
  return true;
}

void ScriptPlayer::Start(void* window) {
  Stop();
  window_ = window;
  next_ = 0;
  running_ = window != nullptr;
  // The first line runs from the event loop, after Start has returned.
  if (running_) QTimer::singleShot(0, this, [this] { Next(); });
}

void ScriptPlayer::Stop() {
  running_ = false;
  pause_.stop();
}

void ScriptPlayer::Next() {
  // A command can pump events (a drag does), so a stop can come in between.
  while (running_ && next_ < lines_.size()) {
    const std::string& line = lines_[next_++];
    std::istringstream words(line);
    std::string verb, argument, extra;
    words >> verb >> argument >> extra;
    double seconds = 0;
    // Only an exact "sleep N" with no third word pauses, and any other line goes to the window;
    // "sleep 1.5" waits 1500 ms.
    if (verb == "sleep" && extra.empty() && tools::ParseSeconds(argument, 3600, &seconds)) {
      pause_.start(static_cast<int>(seconds * 1000));
      return;
    }
    std::vector<char> reply(1 << 16);
    FolioAutomation request{line.c_str(), reply.data(), static_cast<int32_t>(reply.size())};
    // When the send fails, an error text is printed in place of a reply.
    if (!FolioSendMessage(window_, FOLIO_MSG_AUTOMATION, 0, reinterpret_cast<intptr_t>(&request)))
      std::snprintf(reply.data(), reply.size(), "error the document window did not answer");
    std::printf("podium: %s: %s\n", line.c_str(), reply.data());
    std::fflush(stdout);
  }
  running_ = false;
}

}  // namespace podium
