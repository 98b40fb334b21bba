/*
 * Tests the platform system helpers: splitting paths at / or \, the temporary folder, the tick
 * counter, the file that holds a given code address, and PrivateTempPath. The last test points
 * TMPDIR at a folder of its own, then forks a child to show that the private folder is made once
 * per process, belongs to the user alone, is removed when its process exits, and leaves the
 * parent's folder in place.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/System.h"

using namespace platform;

TEST(Paths, NameAndDirectorySplitAtEitherSeparator) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {"/tmp/docs1.pgx", "/tmp/", "docs1.pgx"},
      {"C:\\Users\\a\\lesson.doc", "C:\\Users\\a\\", "lesson.doc"},
      {"mixed/dir\\file.txt", "mixed/dir\\", "file.txt"},
      {"plain.txt", "", "plain.txt"},
      {"/trailing/", "/trailing/", ""},
  };
  for (const Case& c : cases) {
    // The directory keeps its trailing separator, so directory plus name gives back the path; a
    // path ending in a separator has an empty name.
    EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
    EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
  }
}

TEST(System, TempPathEndsWithSeparatorAndTicksAdvance) {
  const std::string temp = TempPath();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '/');
  const uint32_t before = GetTickCount();
  usleep(20000);
  // The subtraction is done in uint32_t so a counter wrap between the two reads still gives the
  // elapsed time; 15 leaves room for coarse ticks within the 20 ms sleep.
  EXPECT_GE(static_cast<uint32_t>(GetTickCount() - before), 15u);
}

TEST(System, ModuleFilePathNamesTheFileHoldingTheCode) {
  char self[PATH_MAX] = {};
  // readlink adds no terminator, hence the zeroed buffer and one byte held back.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // TempPath lives in the test binary, so its module is the running executable.
  EXPECT_EQ(ModuleFilePath(reinterpret_cast<const void*>(&TempPath)), self);
  EXPECT_EQ(ModuleFilePath(nullptr), "");
}

// The process's own temporary folder: made once per temporary folder with a name
// nobody can guess, for the process's user alone, gone when the process exits;
// where none can be made, one in which no file can be created either.
TEST(System, PrivateTempPathIsOursAloneAndGoesAtExit) {
  char pattern[] = "/tmp/private-temp-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string temp = pattern;
  const char* previous = getenv("TMPDIR");
  const std::string restore = previous ? previous : "";
  setenv("TMPDIR", temp.c_str(), 1);

  const std::string own = PrivateTempPath();
  EXPECT_EQ(own.rfind(temp + "/folio-", 0), 0u) << own;
  // 14 is "/folio-" (7), six random characters and a closing separator, which lets callers append
  // file names directly as the child does.
  EXPECT_EQ(own.size(), temp.size() + 14) << "folio- and six random characters";
  // A second call returns the same folder instead of making another.
  EXPECT_EQ(PrivateTempPath(), own);
  struct stat info {};
  // lstat does not follow links, so a link to a directory would fail the S_ISDIR check.
  ASSERT_EQ(lstat(own.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());

  // A child's folders are its own and go when it exits.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // The child writes a file into its own folder, so removal at exit must cope with a non-empty
  // folder, then sends the path through the pipe and exits 0 only if its folder differs from the
  // parent's.
  const pid_t child = fork();
  if (child == 0) {
    const std::string mine = PrivateTempPath();
    if (FILE* file = std::fopen((mine + "docs1.pgx").c_str(), "w")) std::fclose(file);
    (void)!write(pipeEnds[1], mine.data(), mine.size());
    std::exit(mine != own ? 0 : 1);
  }
  close(pipeEnds[1]);
  char childFolder[512] = {};
  (void)!read(pipeEnds[0], childFolder, sizeof childFolder - 1);
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::string(childFolder).rfind(temp + "/folio-", 0), 0u) << childFolder;
  EXPECT_NE(access(childFolder, F_OK), 0) << "removed at the child's exit";
  EXPECT_EQ(access(own.c_str(), F_OK), 0) << "the parent's stays";

  // No folder can be made under /proc, yet a path still comes back; creating a file in it must
  // fail.
  setenv("TMPDIR", "/proc/no-such-folder", 1);
  const std::string unusable = PrivateTempPath();
  FILE* file = std::fopen((unusable + "docs1.pgx").c_str(), "w");
  EXPECT_EQ(file, nullptr) << unusable;
  if (file) std::fclose(file);

  if (previous) setenv("TMPDIR", restore.c_str(), 1);
  else unsetenv("TMPDIR");
  std::string command = "rm -rf " + temp;
  EXPECT_EQ(std::system(command.c_str()), 0);
}
