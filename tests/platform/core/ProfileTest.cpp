/*
 * Tests the profile functions on a settings.ini in a fresh temporary folder per test; the fixture
 * writes raw text to it and reads the whole file back, so tests check both the parsed answers and
 * the exact bytes written, with CRLF line ends. Reading ignores the case of names, trims spaces
 * and strips quotes. Writing replaces keys in place, appends new keys to their section, removes a
 * key given std::nullopt, and DeleteProfileSection drops a whole section.
 */
#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/Profile.h"

using namespace platform;

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  // std::ofstream truncates, so each call replaces the whole file.
  void Write(const std::string& text) { std::ofstream(path_) << text; }
  std::string Contents() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  QTemporaryDir dir_;
  // Declared after dir_, so dir_ is already constructed when this initializer asks for its path.
  std::string path_ = (dir_.path() + "/settings.ini").toStdString();
};

}  // namespace

TEST_F(ProfileTest, ReadsWithTheUsualRules) {
  Write("; comment\r\n[Driver]\r\n Path = \"/tmp/spool dir/\" \r\nPages=12abc\r\nName='x'\r\n"
        "Neg=-5\r\nWord=abc\r\n[Other]\r\nPath=elsewhere\r\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Driver", "Path", "/tmp/spool dir/"},  // trimmed, quotes stripped
      {"driver", "PATH", "/tmp/spool dir/"},  // names are case-insensitive
      {"Driver", "Name", "x"},
      {"Other", "Path", "elsewhere"},
      {"Driver", "Missing", "default"},
      {"Missing", "Path", "default"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetProfileString(path_, c.section, c.key, "default"), c.expected)
        << c.section << "/" << c.key;
  // Only leading digits count: "12abc" gives 12, "-5" gives -5, and "abc" with no digits gives the
  // default 7.
  EXPECT_EQ(GetProfileInt(path_, "Driver", "Pages", 0), 12);
  EXPECT_EQ(GetProfileInt(path_, "Driver", "Neg", 0), -5);
  EXPECT_EQ(GetProfileInt(path_, "Driver", "Word", 7), 7);
  EXPECT_EQ(GetProfileInt(path_, "Driver", "Missing", 9), 9);
}

TEST_F(ProfileTest, MissingFileAnswersDefaults) {
  EXPECT_EQ(GetProfileString(path_ + ".none", "A", "B", "d"), "d");
  EXPECT_EQ(GetProfileInt(path_ + ".none", "A", "B", 3), 3);
}

TEST_F(ProfileTest, WritesCreateReplaceAndRemove) {
  ASSERT_TRUE(WriteProfileString(path_, "Ports", "VLM1:", std::string("")));
  ASSERT_TRUE(WriteProfileString(path_, "Driver", "Rotate", std::string("1")));
  ASSERT_TRUE(WriteProfileString(path_, "Ports", "VLM2:", std::string("x")));
  // Differently cased names hit the existing key, which keeps its spelling and place in the file;
  // only its value changes.
  ASSERT_TRUE(WriteProfileString(path_, "driver", "ROTATE", std::string("2")));
  EXPECT_EQ(GetProfileInt(path_, "Driver", "Rotate", 0), 2);
  // VLM2: lands after VLM1: inside [Ports] even though [Driver] was written between them.
  EXPECT_EQ(Contents(), "[Ports]\r\nVLM1:=\r\nVLM2:=x\r\n[Driver]\r\nRotate=2\r\n");

  ASSERT_TRUE(WriteProfileString(path_, "Ports", "VLM1:", std::nullopt));
  EXPECT_EQ(GetProfileString(path_, "Ports", "VLM1:", "gone"), "gone");
  EXPECT_EQ(GetProfileString(path_, "Ports", "VLM2:", ""), "x");

  // Section names match case-insensitively here too.
  ASSERT_TRUE(DeleteProfileSection(path_, "PORTS"));
  EXPECT_EQ(Contents(), "[Driver]\r\nRotate=2\r\n");
}
