/*
 * Reads the numbered page files of a job's spool series to decide what one timer tick may post.
 * Across ticks it keeps the pages posted, the pages of earlier jobs and whether the job or the
 * conversion has ended. Reset starts a conversion, NextJob moves to the next job's base, and Poll
 * takes the view's count of handled pages.
 */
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
  ::unlink(spool::WholePagesPath(spoolBase).c_str());
}

void SpoolPoller::Reset(std::string spoolBase) {
  base_ = std::move(spoolBase);
  posted_ = 0;
  jobOffset_ = 0;
  ended_ = false;
  jobEnded_ = false;
}

void SpoolPoller::NextJob(std::string spoolBase) {
  base_ = std::move(spoolBase);
  // Pages of earlier jobs stay counted: after one page of job 1, file 1 of job 2 is page 2.
  jobOffset_ = posted_;
  jobEnded_ = false;
}

SpoolPoller::Events SpoolPoller::Poll(int reported, bool lastJob) {
  Events events;
  // The view has not handled the pages posted last: wait for it, so no page is
  // posted twice when a tick comes before the view's turn.
  if (ended_ || jobEnded_ || reported < posted_ || base_.empty()) return events;
  const bool whole = Exists(spool::WholePagesPath(base_));
  // File numbers within the current job.
  int file = reported - jobOffset_ + 1;
  std::string endMarker;
  while (file < 1000 && Exists(spool::PagePath(base_, file))) {
    const std::string path = spool::PagePath(base_, file);
    if (whole) {
      if (spool::IsEndMarker(path)) {
        endMarker = path;
        break;
      }
    } else {
      // With files 1 and 2 and the marker as file 3, file 1 counts once file 2 exists, and file 2
      // counts once the marker does.
      const std::string after = spool::PagePath(base_, file + 1);
      if (!Exists(after)) break;
      if (spool::IsEndMarker(after)) {
        ++events.pages;
        endMarker = after;
        break;
      }
    }
    ++events.pages;
    ++file;
  }
  if (!endMarker.empty()) {
    ::unlink(endMarker.c_str());
    ::unlink(spool::ScratchPath(base_).c_str());
    (lastJob ? ended_ : jobEnded_) = true;
    (lastJob ? events.end : events.jobEnded) = true;
  }
  events.start = reported == 0 && events.pages > 0;
  posted_ = reported + events.pages;
  return events;
}

}  // namespace import
