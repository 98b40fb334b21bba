// The polling of a conversion: which spool events the import dialog posts on one
// tick of its timer. A page counts as complete only once the next file of the
// series exists (another page or the end marker), because the driver writes the
// files one after another.
#pragma once

#include <string>

namespace import {

// The spool event message to the view and its kinds (wParam).
inline constexpr unsigned kSpoolEventMessage = 4444;
inline constexpr int kSpoolStart = 1;
inline constexpr int kSpoolEnd = 2;
inline constexpr int kSpoolPage = 3;

// Removes files 1 to 99 of the series and the driver's scratch file.
void ClearSpoolFiles(const std::string& spoolBase);

class SpoolPoller {
 public:
  struct Events {
    bool start = false;  // before the first page
    int pages = 0;       // pages complete from `reported + 1` on
    bool end = false;    // the file after the last of them is the end marker
  };

  explicit SpoolPoller(std::string spoolBase = {}) : base_(std::move(spoolBase)) {}
  void Reset(std::string spoolBase);

  // One tick with k = `reported` pages handled by the view: every page from k + 1
  // whose next file exists, so a long document that printed faster than the ticks
  // is not read one page per tick. Pages already posted and not yet handled are not
  // posted again. On the end event the end marker and the scratch file are deleted.
  // Nothing while the base is empty (the job is not known yet).
  Events Poll(int reported);

  const std::string& Base() const { return base_; }
  // The end marker has been seen.
  bool Ended() const { return ended_; }

 private:
  std::string base_;
  int posted_ = 0;  // pages posted so far
  bool ended_ = false;
};

}  // namespace import
