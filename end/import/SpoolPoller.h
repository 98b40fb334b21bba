// The polling of a conversion: which spool events the import dialog posts on one
// tick of its timer. A page counts as complete once the next file of the series
// exists (another page or the end marker), because a driver writes the files one
// after another; a driver whose files appear whole says so (spool::WholePagesPath)
// and then a page counts as soon as its file is there. A conversion may come as
// more than one print job (page 1 first, then the rest): the pages of each job go
// on from the last one's, and only the last job's end marker ends the conversion.
#pragma once

#include <string>

namespace import {

// The spool event message to the view and its kinds (wParam).
inline constexpr unsigned kSpoolEventMessage = 4444;
inline constexpr int kSpoolStart = 1;
inline constexpr int kSpoolEnd = 2;
inline constexpr int kSpoolPage = 3;

// Removes files 1 to 99 of the series, the driver's scratch file and its marker of
// whole pages.
void ClearSpoolFiles(const std::string& spoolBase);

class SpoolPoller {
 public:
  struct Events {
    bool start = false;    // before the first page
    int pages = 0;         // pages complete from `reported + 1` on
    bool end = false;      // the last job's end marker follows them
    bool jobEnded = false;  // an earlier job's end marker follows them: another job comes
  };

  explicit SpoolPoller(std::string spoolBase = {}) : base_(std::move(spoolBase)) {}
  // A new conversion, its first job's spool base.
  void Reset(std::string spoolBase);
  // The next job of the same conversion, once the one before it has ended.
  void NextJob(std::string spoolBase);

  // One tick with k = `reported` pages handled by the view: every page from k + 1
  // that is complete, so a long document that printed faster than the ticks is not
  // read one page per tick. Pages already posted and not yet handled are not posted
  // again. An end marker is deleted with the scratch file when it is seen; it ends
  // the conversion when `lastJob`, else it ends the job. Nothing while the base is
  // empty (the job is not known yet) or while an ended job waits for the next.
  Events Poll(int reported, bool lastJob = true);

  const std::string& Base() const { return base_; }
  // The end marker of the conversion has been seen.
  bool Ended() const { return ended_; }
  // The current job has ended and the next one is not known yet.
  bool JobEnded() const { return jobEnded_; }
  // Pages posted so far, of all jobs.
  int Posted() const { return posted_; }

 private:
  std::string base_;
  int posted_ = 0;     // pages posted so far
  int jobOffset_ = 0;  // pages of the jobs before this one
  bool ended_ = false;
  bool jobEnded_ = false;
};

}  // namespace import
