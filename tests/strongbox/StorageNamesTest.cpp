#include <gtest/gtest.h>

#include <string>

#include "strongbox/StorageNames.h"

namespace strongbox {
namespace {

std::string NameText(const RecordName& name) {
  return std::string(reinterpret_cast<const char*>(name.data()));
}

TEST(StorageNames, ExtensionOfClientNames) {
  struct Case {
    const char* name;
    const char* extension;
  } cases[] = {
      {"Report.DOC", ".doc"},
      {"archive.tar.GZ", ".gz"},
      {"README", ""},
      {".profile", ""},          // the only '.' is the first character
      {"a.", "."},
      {"x.d/oc", ""},            // separators and drive colons make it empty
      {"x.d\\oc", ""},
      {"x.c:", ""},
      {"x.d\r\noc", ""},          // control characters too: CR and LF split the withdrawal text
      {"x.doc\n", ""},
      {"x.d\toc", ""},
      {"x.d\x7f", ""},
      {"课件.PDF", ".pdf"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExtension(c.name), c.extension) << c.name;
}

TEST(StorageNames, StoredAndServerNamesMaskTheNumbers) {
  const uint32_t k = kNameMask;
  char expected[64];
  std::snprintf(expected, sizeof expected, "%x$%x$%x.doc", 3 ^ k, 1 ^ k, 2 ^ k);
  EXPECT_EQ(StoredFileName(3, 1, 2, ".doc"), expected);
  EXPECT_EQ(ServerFileName(expected, 1000), std::string(expected) + "&1000");
  // The size is printed signed; the mask changes only the low 16 bits.
  EXPECT_EQ(ServerFileName("n", 0xFFFFFFFFu), "n&-1");
  std::snprintf(expected, sizeof expected, "%x$%x$%x", 0x10000u ^ k, 0xFFFFFFFFu ^ k, 7 ^ k);
  EXPECT_EQ(StoredFileName(0x10000, 0xFFFFFFFFu, 7, ""), expected);
  EXPECT_EQ(std::string(expected).substr(0, 5), "15a3c");
}

TEST(StorageNames, RecordNamesAreCutTo22BytesOnCharacterBoundaries) {
  EXPECT_EQ(NameText(MakeRecordName("short.doc")), "short.doc");
  EXPECT_EQ(NameText(MakeRecordName("abcdefghijklmnopqrstuvwxyz.doc")), "abcdefghijklmnopqrstuv");
  EXPECT_EQ(NameText(MakeRecordName("abcdefghijklmnopqrstuv")), "abcdefghijklmnopqrstuv");
  // 7 three-byte characters are 21 bytes; the 8th would cross byte 22.
  EXPECT_EQ(NameText(MakeRecordName("一二三四五六七八九.txt")), "一二三四五六七");
  const RecordName name = MakeRecordName("abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(name[22], 0);
  EXPECT_EQ(name[23], 0);
}

TEST(StorageNames, StoredNamesAreRecognised) {
  struct Case {
    std::string name;
    bool stored;
  } cases[] = {
      {StoredFileName(3, 1, 2, ".doc"), true},
      {StoredFileName(0xFFFF, 0xFFFFFFFFu, 0, ""), true},
      {StoredFileName(1, 2, 3, "."), true},
      {"5a3f$5a3d$5a3e.tar.gz", true},
      {"5a3f$5a3d$5a3e.doc", true},
      {"5A3F$5a3d$5a3e.doc", false},  // %x writes lower case
      {"5a3f$5a3d", false},
      {"5a3f$5a3d$", false},
      {"5a3f$5a3d$5a3ex", false},
      {"123456789$1$1", false},       // more digits than 32 bits
      {"1$1$1.d\noc", false},
      {"notes.txt", false},
      {"incoming", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsStoredFileName(c.name), c.stored) << c.name;
}

TEST(StorageNames, PlainNamesStayInTheirFolder) {
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {
      {"5a3f$5a3d$5a3e.doc", true}, {"a..b", true}, {"...", true},
      {"", false}, {".", false}, {"..", false}, {"../secret", false}, {"a/b", false},
      {"..\\x", false}, {"c:x", false}, {"/etc/passwd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainName(c.name), c.plain) << c.name;
}

}  // namespace
}  // namespace strongbox
