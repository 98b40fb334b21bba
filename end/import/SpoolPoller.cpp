#include "import/SpoolPoller.h"

#include <unistd.h>

#include "spool/SpoolPage.h"

namespace import {

namespace {

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

void ClearSpoolFiles(const std::string& spoolBase) {
  for (int n = 1; n <= 99; ++n) ::unlink(spool::PagePath(spoolBase, n).c_str());
  ::unlink(spool::ScratchPath(spoolBase).c_str());
}

void SpoolPoller::Reset(std::string spoolBase) {
  base_ = std::move(spoolBase);
  posted_ = 0;
  ended_ = false;
}

SpoolPoller::Events SpoolPoller::Poll(int reported) {
  Events events;
  // The view has not handled the pages posted last: wait for it, so no page is
  // posted twice when a tick comes before the view's turn.
  if (ended_ || reported < posted_ || base_.empty()) return events;
  int page = reported + 1;
  while (page < 1000 && Exists(spool::PagePath(base_, page)) && Exists(spool::PagePath(base_, page + 1))) {
    ++events.pages;
    const std::string after = spool::PagePath(base_, page + 1);
    if (spool::IsEndMarker(after)) {
      events.end = true;
      ended_ = true;
      ::unlink(after.c_str());
      ::unlink(spool::ScratchPath(base_).c_str());
      break;
    }
    ++page;
  }
  events.start = reported == 0 && events.pages > 0;
  posted_ = reported + events.pages;
  return events;
}

}  // namespace import
