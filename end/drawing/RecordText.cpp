/*
 * Formats one drawing record as a single text line, the record's numbers first and then either a
 * stroke's point count or its text with control bytes escaped so that the answer never spans
 * lines.
 */
#include "drawing/RecordText.h"

#include <cstdio>

namespace drawing {

namespace {

// Text on one line: line breaks and other control bytes as escapes.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Backslash is escaped as well, so "\n" in the output always stands for a line break and never
    // for text that held a backslash and an n.
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20) {
      char escaped[8];
      // Other control bytes come out as two hex digits, so byte 9 prints as \x09.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::string RecordLine(int page, const DrawRecord& r) {
  char head[160];
  std::snprintf(head, sizeof head, "%d %u %d %d %d %d 0x%08X 0x%08X %u %u %u", page, r.kind, r.x1, r.y1, r.x2,
                r.y2, r.pen, r.fill, r.owner, r.id, static_cast<unsigned>(r.TailLength()));
  std::string line = head;
  // A stroke's point count is its tail size over four, so a 40-byte tail prints 10.
  if (r.IsStroke()) line += " " + std::to_string(r.tail.size() / 4);
  else if (!r.tail.empty()) line += " " + Printable(r.Text());
  return line;
}

}  // namespace drawing
