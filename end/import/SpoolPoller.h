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
    bool page = false;   // page `reported + 1` is complete
    bool end = false;    // file `reported + 2` is the end marker
  };

  explicit SpoolPoller(std::string spoolBase = {}) : base_(std::move(spoolBase)) {}
  void Reset(std::string spoolBase);

  // One tick with k = `reported` pages handled by the view. A page already posted
  // and not yet handled is not posted again. On the end event the end marker and
  // the scratch file are deleted.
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
