// The folder that holds a server's uploaded files. Every file in it is reached
// relative to the folder's descriptor and never through a symbolic link, so that
// a link placed in the folder can neither be served nor written through. Uploads
// are written in "incoming/", which must be a real folder of our own, and are
// moved into place when they end.
//
// One server owns a folder at a time (a lock on the folder itself, which the
// system releases when the process ends, however it ends); the owner removes
// what an earlier run left behind when it starts.
//
// The servers of a cluster share one folder instead (NFS, or one local folder
// when they share a machine): each holds a shared lock on the folder, writes its
// uploads in a folder of its own, incoming/<node>/, and holds the lock file
// incoming/<node>.lock while it runs. At its start a server removes the
// incoming folders whose lock nobody holds (their server ended), and stored
// files only when no other server of the cluster runs. A server of its own never
// starts on a folder a cluster uses, nor a cluster's server on one a server of
// its own owns.
//
// OpenStored may be called from any thread; everything else runs on the
// server's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace strongbox {

class StorageFolder {
 public:
  static constexpr const char* kIncoming = "incoming";

  // Opens `path` (ending with '/'; created when missing), takes the folder's lock
  // when no other live server holds it, and prepares incoming/: a link or a file
  // in its place is replaced by a folder when we own the lock; a folder that is
  // not ours, or open to other users' writes, leaves uploads off. With `node`
  // (a plain name) the folder is shared by the servers of a cluster.
  explicit StorageFolder(std::string path, std::string node = {});
  ~StorageFolder();
  StorageFolder(const StorageFolder&) = delete;
  StorageFolder& operator=(const StorageFolder&) = delete;

  const std::string& Path() const { return path_; }
  bool IsOpen() const { return folder_ >= 0; }
  // True when this server holds the folder's lock (of its own, or shared with
  // the other servers of its cluster).
  bool Owned() const { return owned_; }
  bool Shared() const { return !node_.empty(); }
  bool AcceptsUploads() const { return incoming_ >= 0; }

  // Removes every file in incoming/ and every file or link under a stored name:
  // what a run that ended without cleaning up (a crash, a kill) left behind.
  // Only for the owner, before it keeps any record. Returns how many went. In a
  // shared folder: the incoming folders of servers that ended, and the stored
  // files made before this one started only when no other server runs.
  size_t RemoveLeftovers();

  // Opens the stored file `name` (a plain name) for reading: a regular file, not
  // a link. -1 otherwise, with errno set.
  int OpenStored(std::string_view name) const;

  // Creates a new, empty file in incoming/ for writing; its name goes to *name.
  // -1 when uploads are off or the file cannot be made.
  int CreatePartial(std::string* name);
  // Moves a finished upload into the folder under `stored`, replacing a file of
  // that name.
  bool Publish(const std::string& partial, const std::string& stored);
  void RemovePartial(const std::string& partial);
  void RemoveStored(const std::string& stored);

 private:
  void PrepareIncoming();
  // incoming/<node>/ and its lock file, in the shared incoming/ folder.
  void PrepareNodeFolder();
  // Removes the incoming folders of ended servers; how many files went. *others
  // gets how many other servers run.
  size_t RemoveEndedNodes(size_t* others);
  size_t RemoveStoredLeftovers(bool onlyOld);

  std::string path_;
  std::string node_;  // empty: a server of its own
  int folder_ = -1;
  bool owned_ = false;
  int incoming_ = -1;      // where this server's uploads are written
  int sharedIncoming_ = -1;  // incoming/ of a shared folder
  int nodeLock_ = -1;
  int64_t startedAt_ = 0;    // seconds since the epoch
  unsigned long nextPartial_ = 1;
};

}  // namespace strongbox
