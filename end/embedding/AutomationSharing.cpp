/*
 * Answers the automation host's sharing commands. The line is split into whitespace-separated
 * words, and the first word picks the command. "share" parses a window id and hands it to the
 * frame's ShareWindow. "push-follow" runs one follow step on the frame's push window and reports
 * where it is. Any other first word gives nothing, so the caller can try its other command sets.
 */
#include "embedding/AutomationSharing.h"

#include <charconv>
#include <sstream>
#include <vector>

#include "embedding/DocumentFrame.h"
#include "sharing/ShareButtonWindow.h"

namespace automation {

namespace {

// A window id as xdotool and xwininfo print it: decimal, or hexadecimal after 0x.
bool ParseWindowId(const std::string& text, uint32_t* id) {
  // rfind at position 0 only tests for the prefix, so "0x1a00004" is read as hexadecimal from the
  // digits after "0x".
  const bool hex = text.rfind("0x", 0) == 0;
  const char* begin = text.data() + (hex ? 2 : 0);
  const char* end = text.data() + text.size();
  uint32_t value = 0;
  const auto result = std::from_chars(begin, end, value, hex ? 16 : 10);
  // Refuses a bare "0x" (no digits), trailing characters such as "12ab" in decimal, values beyond
  // 32 bits (from_chars reports out of range) and zero.
  if (begin == end || result.ec != std::errc() || result.ptr != end || value == 0) return false;
  *id = value;
  return true;
}

}  // namespace

std::optional<std::string> RunSharing(DocumentFrame& frame, const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) return std::nullopt;
  if (words[0] == "share") {
    uint32_t window = 0;
    // Exactly one argument is accepted; "share" alone or with extra words gets the same error.
    if (words.size() != 2 || !ParseWindowId(words[1], &window)) return "error share wants an X11 window id";
    std::string error;
    if (!frame.ShareWindow(window, &error)) return "error " + error;
    return "ok";
  }
  if (words[0] == "push-follow") {
    ShareButtonWindow* push = frame.PushWindow();
    // Without a desktop the answer separates a missing X11 desktop, with its reason, from a push
    // window that is merely not shown.
    if (!push->Desktop()) {
      std::string why;
      if (!sharing::X11Desktop::OfApplication(&why)) return "error " + why;
      return "error the push window is not shown";
    }
    const bool moved = push->FollowForeground();
    const QPoint at = push->Position();
    std::ostringstream out;
    out << "ok x=" << at.x() << " y=" << at.y() << " shown=" << (push->isVisible() ? 1 : 0)
        << " moved=" << (moved ? 1 : 0);
    return out.str();
  }
  return std::nullopt;
}

}  // namespace automation
