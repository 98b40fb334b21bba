#include <unistd.h>

#include <climits>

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
  EXPECT_GE(static_cast<uint32_t>(GetTickCount() - before), 15u);
}

TEST(System, ModuleFilePathNamesTheFileHoldingTheCode) {
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_EQ(ModuleFilePath(reinterpret_cast<const void*>(&TempPath)), self);
  EXPECT_EQ(ModuleFilePath(nullptr), "");
}
