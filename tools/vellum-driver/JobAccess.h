// Who the driver writes a print job for, and where. CUPS runs a backend that only
// root may run (mode 0700, owned by root) as root, and hands it the job's user
// name: the driver makes the user's folder in the root-owned spool folder and
// gives it to that user; everything after that (the job's folder in it, the
// pages) it does under the user's own ids. A backend CUPS runs as an unprivileged
// user (a private scheduler of one user) can write only for that same user.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vellum {

struct JobUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user a job is written for: `name` must be a user of this system other than
// root, and a driver that does not run as root can write only for itself.
// *error says why not.
std::optional<JobUser> ResolveJobUser(const std::string& name, std::string* error);

// True when `folder` (absolute) and every folder above it is a real folder (no
// link) that belongs to root or `owner` and that nobody else may change: a folder
// writable by others counts only when it is sticky and not the last one. Paths
// the driver writes under as root must pass, so that no user can redirect them.
bool IsTrustedFolder(const std::string& folder, uid_t owner, std::string* error);
// The same for a file: trusted folders above it, a regular file of root or
// `owner` that nobody else may change.
bool IsTrustedFile(const std::string& path, uid_t owner, std::string* error);

// Makes the user's folder "<spoolFolder><user>/" when it is missing and makes sure
// it is the user's, mode 0700. Returns the folder, empty with *error on failure.
std::string MakeUserFolder(const std::string& spoolFolder, const JobUser& user, std::string* error);

// Makes the job's folder "<userFolder><jobId>/" afresh, mode 0700: a leftover of an
// earlier job with that id (job ids start again when a scheduler loses its state)
// is removed first. Run under the user's ids. Returns the folder, empty with
// *error on failure.
std::string MakeJobFolder(const std::string& userFolder, int jobId, std::string* error);

// Gives up root for the user's ids for good (supplementary groups, group, user);
// nothing to do when the process already runs as that user.
bool DropToUser(const JobUser& user, std::string* error);

// The job id argument of a backend: a positive decimal number, else 0.
int ParseJobId(const std::string& text);

}  // namespace vellum
