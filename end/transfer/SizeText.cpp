/*
 * Formats byte counts for the upload dialog as groups of 1024, and turns sent over total into a
 * percentage capped at 100.
 */
#include "transfer/SizeText.h"

#include <cstdio>

namespace transfer {

std::string SentSizeText(uint32_t n) {
  char text[48];
  if (n < 1024u) std::snprintf(text, sizeof text, "%u", n);
  else if (n < 1048576u) std::snprintf(text, sizeof text, "%u,%u", n / 1024u, n % 1024u);
  else std::snprintf(text, sizeof text, "%u,%u,%u", n / 1048576u, (n / 1024u) % 1024u, n % 1024u);
  return text;
}

std::string TotalSizeText(uint32_t n) { return "大小:" + SentSizeText(n); }

int ProgressPercent(uint32_t sent, uint32_t total) {
  if (total == 0) return -1;
  const uint64_t percent = static_cast<uint64_t>(sent) * 100u / total;
  return percent > 100u ? 100 : static_cast<int>(percent);
}

}  // namespace transfer
