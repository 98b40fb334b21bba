// The storage folder on real files: links, the incoming folder, the lock and
// what a new owner removes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "strongbox/StorageFolder.h"
#include "strongbox/StorageNames.h"

namespace strongbox {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder under /tmp, with store/ for StorageFolder and a file named secret
// outside the store as a link target that must never be reached or removed.
class StorageFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/strongbox-storage-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    path_ = root_ + "/store/";
    fs::create_directories(path_);
    std::ofstream(root_ + "/secret") << "secret";
  }
  void TearDown() override { fs::remove_all(root_); }

  // The trailing slash in path_ lets names be appended directly.
  void Write(const std::string& name, const std::string& text) { std::ofstream(path_ + name) << text; }

  std::string root_, path_;
};

TEST_F(StorageFolderTest, StoredFilesOpenOnlyAsRegularFilesNeverThroughLinks) {
  Write("plain.doc", "abc");
  fs::create_symlink(root_ + "/secret", path_ + "link.doc");
  fs::create_directory(path_ + "folder.doc");
  StorageFolder storage(path_);
  // Only the plain file may open. A link to a file outside the store, a folder, a missing name, a
  // name leading out of the store and the empty name must all give a negative descriptor.
  struct Case {
    const char* name;
    bool opens;
  } cases[] = {
      {"plain.doc", true}, {"link.doc", false}, {"folder.doc", false},
      {"missing.doc", false}, {"../secret", false}, {"", false},
  };
  for (const Case& c : cases) {
    const int fd = storage.OpenStored(c.name);
    EXPECT_EQ(fd >= 0, c.opens) << c.name;
    if (fd >= 0) ::close(fd);
  }
}

// Each case puts something different where the incoming folder goes. A new StorageFolder must
// replace it with a real folder and accept an upload there. It must publish that upload into the
// store without writing anything through the link into elsewhere.
TEST_F(StorageFolderTest, WhateverStandsInPlaceOfIncomingIsReplacedByAPrivateFolder) {
  fs::create_directories(root_ + "/elsewhere");
  struct Case {
    const char* what;
    void (*make)(const std::string& incoming, const std::string& root);
  } cases[] = {
      {"nothing", [](const std::string&, const std::string&) {}},
      {"a link to a folder", [](const std::string& in, const std::string& root) {
         fs::create_directory_symlink(root + "/elsewhere", in);
       }},
      {"a dangling link", [](const std::string& in, const std::string& root) {
         fs::create_symlink(root + "/nowhere", in);
       }},
      {"a file", [](const std::string& in, const std::string&) { std::ofstream(in) << "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string incoming = path_ + StorageFolder::kIncoming;
    // Removes the previous case's incoming folder so each case starts from its own setup.
    fs::remove_all(incoming);
    c.make(incoming, root_);
    StorageFolder storage(path_);
    EXPECT_TRUE(storage.AcceptsUploads());
    EXPECT_FALSE(fs::is_symlink(incoming));
    EXPECT_TRUE(fs::is_directory(incoming));
    std::string partial;
    const int fd = storage.CreatePartial(&partial);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "data", 4), 4);
    ::close(fd);
    EXPECT_TRUE(fs::exists(incoming + "/" + partial));
    ASSERT_TRUE(storage.Publish(partial, "1$2$3.doc"));
    EXPECT_EQ(fs::file_size(path_ + "1$2$3.doc"), 4u);
    EXPECT_TRUE(fs::is_empty(root_ + "/elsewhere"));
  }
}

// Mode 0777 lets other users write into incoming; StorageFolder is expected to refuse uploads and
// create nothing there.
TEST_F(StorageFolderTest, AnIncomingFolderOthersMayWriteInTurnsUploadsOff) {
  fs::create_directory(path_ + "incoming");
  ::chmod((path_ + "incoming").c_str(), 0777);
  StorageFolder storage(path_);
  EXPECT_FALSE(storage.AcceptsUploads());
  std::string partial;
  EXPECT_LT(storage.CreatePartial(&partial), 0);
  EXPECT_TRUE(fs::is_empty(path_ + "incoming"));
}

// stored and link take the form NewStoredFileName produces, so leftover removal treats them as its
// own; notes.txt and the folder must both stay.
TEST_F(StorageFolderTest, OneOwnerAtATimeAndOnlyItRemovesLeftovers) {
  const std::string stored = NewStoredFileName(".doc").value();
  const std::string link = NewStoredFileName("").value();
  const std::string folder = "5a3d$5a3e$5a39";  // a stored name of an earlier version
  auto plant = [&] {
    fs::create_directories(path_ + "incoming");
    Write("incoming/4242-1", "partial");
    Write(stored, "stored");
    fs::create_symlink(root_ + "/secret", path_ + link);
  };
  plant();
  Write("notes.txt", "the operator's");
  fs::create_directory(path_ + folder);  // a folder under a stored name stays

  auto first = std::make_unique<StorageFolder>(path_);
  ASSERT_TRUE(first->Owned());
  // Three removals are expected: the partial in incoming, the stored file and the link; removing
  // the link must leave its target alone.
  EXPECT_EQ(first->RemoveLeftovers(), 3u);
  EXPECT_TRUE(fs::is_empty(path_ + "incoming"));
  EXPECT_FALSE(fs::exists(path_ + stored));
  EXPECT_FALSE(fs::is_symlink(path_ + link));
  EXPECT_TRUE(fs::exists(root_ + "/secret")) << "a link's target was removed";
  EXPECT_TRUE(fs::exists(path_ + "notes.txt"));
  EXPECT_TRUE(fs::is_directory(path_ + folder));

  // A second server on the same folder leaves the first one's files alone.
  plant();
  // While first lives its lock is held, so second owns nothing and removes nothing; once first is
  // destroyed a third instance gets the lock.
  StorageFolder second(path_);
  EXPECT_FALSE(second.Owned());
  EXPECT_EQ(second.RemoveLeftovers(), 0u);
  EXPECT_TRUE(fs::exists(path_ + stored));
  first.reset();
  StorageFolder third(path_);
  EXPECT_TRUE(third.Owned()) << "the lock outlived its owner";
}

TEST_F(StorageFolderTest, TheServersOfAClusterShareTheFolderAndNeverRemoveWhatAnotherServes) {
  // Left by servers that ended: a partial upload in an incoming folder whose lock
  // nobody holds, one without a lock, and a stored file from before.
  fs::create_directories(path_ + "incoming/dead1");
  Write("incoming/dead1/1-1", "partial");
  Write("incoming/dead1.lock", "");
  fs::create_directories(path_ + "incoming/dead2");
  Write("incoming/dead2/1-1", "partial");
  const std::string old = NewStoredFileName(".pgx").value();
  Write(old, "old");
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(path_ + old, past);

  // With a node name, uploads go to incoming/<name>; the test sets both stored files an hour back,
  // so they are equally old.
  auto first = std::make_unique<StorageFolder>(path_, "node1");
  ASSERT_TRUE(first->Owned());
  ASSERT_TRUE(first->AcceptsUploads());
  EXPECT_EQ(first->RemoveLeftovers(), 3u) << "alone, it removes what ended servers left";
  EXPECT_FALSE(fs::exists(path_ + "incoming/dead1"));
  EXPECT_FALSE(fs::exists(path_ + "incoming/dead1.lock"));
  EXPECT_FALSE(fs::exists(path_ + "incoming/dead2"));
  EXPECT_FALSE(fs::exists(path_ + old));

  // The first server stores a file and has an upload running.
  std::string partial;
  int fd = first->CreatePartial(&partial);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(fs::exists(path_ + "incoming/node1/" + partial));
  const std::string stored = NewStoredFileName(".pgx").value();
  // The second partial is published as stored; the first stays in incoming/node1 as a running
  // upload.
  fd = first->CreatePartial(&partial);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_TRUE(first->Publish(partial, stored));
  fs::last_write_time(path_ + stored, past);

  // A second server starting beside it leaves both alone, and writes its own
  // uploads apart.
  StorageFolder second(path_, "node2");
  ASSERT_TRUE(second.Owned());
  EXPECT_EQ(second.RemoveLeftovers(), 0u);
  // Size 0 shows that the published file, empty because nothing was written to its partial,
  // survived the second server's removal.
  EXPECT_EQ(fs::file_size(path_ + stored), 0u);
  EXPECT_FALSE(fs::is_empty(path_ + "incoming/node1"));
  fd = second.CreatePartial(&partial);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(fs::exists(path_ + "incoming/node2/" + partial));
  // Any server opens any stored file.
  fd = second.OpenStored(stored);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);

  // The first one ends (as if killed: its upload stays); the next server to
  // start removes its folder but not the stored file the second still serves.
  first.reset();
  StorageFolder third(path_, "node3");
  // Exactly one removal, node1's unlocked folder; the stored file stays because node2 still runs.
  EXPECT_EQ(third.RemoveLeftovers(), 1u);
  EXPECT_FALSE(fs::exists(path_ + "incoming/node1"));
  EXPECT_TRUE(fs::exists(path_ + stored));
}

// A StorageFolder without a node name and one with a name exclude each other in either starting
// order: the later one neither owns the folder, accepts uploads nor removes anything.
TEST_F(StorageFolderTest, AServerOfItsOwnAndAClusterNeverShareAFolder) {
  {
    StorageFolder single(path_);
    ASSERT_TRUE(single.Owned());
    StorageFolder node(path_, "node1");
    EXPECT_FALSE(node.Owned());
    EXPECT_FALSE(node.AcceptsUploads());
    EXPECT_EQ(node.RemoveLeftovers(), 0u);
  }
  StorageFolder node(path_, "node1");
  ASSERT_TRUE(node.Owned());
  StorageFolder single(path_);
  EXPECT_FALSE(single.Owned());
  EXPECT_EQ(single.RemoveLeftovers(), 0u);
}

}  // namespace
}  // namespace strongbox
