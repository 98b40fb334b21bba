// The folder that holds a server's uploaded files. Every file in it is reached
// relative to the folder's descriptor and never through a symbolic link, so that
// a link placed in the folder can neither be served nor written through. Uploads
// are written in "incoming/", which must be a real folder of our own, and are
// moved into place when they end.
//
// One server owns a folder at a time (a lock on the folder itself, which the
// system releases when the process ends, however it ends); the owner removes
// what an earlier run left behind when it starts. OpenStored may be called from any
// thread; everything else runs on the server's thread.
#pragma once

#include <string>
#include <string_view>

namespace strongbox {

class StorageFolder {
 public:
  static constexpr const char* kIncoming = "incoming";

  // Opens `path` (ending with '/'; created when missing), takes the folder's lock
  // when no other live server holds it, and prepares incoming/: a link or a file
  // in its place is replaced by a folder when we own the lock; a folder that is
  // not ours, or open to other users' writes, leaves uploads off.
  explicit StorageFolder(std::string path);
  ~StorageFolder();
  StorageFolder(const StorageFolder&) = delete;
  StorageFolder& operator=(const StorageFolder&) = delete;

  const std::string& Path() const { return path_; }
  bool IsOpen() const { return folder_ >= 0; }
  // True when this server holds the folder's lock.
  bool Owned() const { return owned_; }
  bool AcceptsUploads() const { return incoming_ >= 0; }

  // Removes every file in incoming/ and every file or link under a stored name:
  // what a run that ended without cleaning up (a crash, a kill) left behind.
  // Only for the owner, before it keeps any record. Returns how many went.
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

  std::string path_;
  int folder_ = -1;
  bool owned_ = false;
  int incoming_ = -1;
  unsigned long nextPartial_ = 1;
};

}  // namespace strongbox
