// The job folders in the spool folder: removing one without following anything a
// user may have put in it (the driver cleans up as root), and finding them by age
// and owner.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace spool {

// Removes `folder` and everything in it. Links are removed, never followed, and a
// folder that is itself a link is left alone. False when something stays.
bool RemoveJobFolder(const std::string& folder);

// Removes the job folders of every user's folder in `spoolFolder`, other than
// `keepJob`'s, that nothing has changed since `before`: their jobs are over (the
// queue prints one job at a time) and no window collects them any more; then the
// users' folders left empty that long. Returns how many job folders went.
int RemoveStaleJobFolders(const std::string& spoolFolder, int keepJob, time_t before);

// The job ids of the folders in `userSpoolFolder` that belong to `owner` and were
// made at `since` or later, lowest first.
std::vector<int> JobFoldersOf(const std::string& userSpoolFolder, uid_t owner, time_t since);

}  // namespace spool
