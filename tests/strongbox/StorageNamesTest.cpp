/*
 * Unit tests for the naming rules of uploads: extensions taken from client file names, random
 * stored names and size-tagged server names, fixed-size record names cut on UTF-8 boundaries,
 * recognition of stored names in two shapes, and plain names that cannot leave their folder. Each
 * test runs a table of cases through one free function and tags any failure with the input.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "strongbox/StorageNames.h"

namespace strongbox {
namespace {

// Reads the record up to its first NUL, so it relies on a NUL following the name inside the
// record.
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
  // An extension keeps its dot and is lower-cased; it is empty when no dot follows the first
  // character or when the tail holds a separator, colon or control byte.
  for (const Case& c : cases) EXPECT_EQ(FileExtension(c.name), c.extension) << c.name;
}

TEST(StorageNames, StoredNamesAreRandomAndServerNamesAddTheSize) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string name = NewStoredFileName(".doc").value();
    // Together with the ".doc" check below, this fixes the hex part at 32 characters, so
    // kStoredNameRandomBytes must be 16.
    ASSERT_EQ(name.size(), 2 * kStoredNameRandomBytes + 4);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 2 * kStoredNameRandomBytes) << name;
    EXPECT_EQ(name.substr(32), ".doc");
    // With 128 random bits per name, a repeat among 100 names points to a source that is not
    // random.
    EXPECT_TRUE(seen.insert(name).second) << "a name came twice";
  }
  EXPECT_EQ(NewStoredFileName("").value().size(), 32u);
  // A server name is the stored name, '&', and the size in decimal.
  EXPECT_EQ(ServerFileName("n.doc", 1000), "n.doc&1000");
  // The size is printed signed.
  EXPECT_EQ(ServerFileName("n", 0xFFFFFFFFu), "n&-1");
}

TEST(StorageNames, RecordNamesAreCutTo22BytesOnCharacterBoundaries) {
  EXPECT_EQ(NameText(MakeRecordName("short.doc")), "short.doc");
  // The 30-byte name keeps only its first 22 bytes and loses its extension; a name of exactly 22
  // bytes stays whole.
  EXPECT_EQ(NameText(MakeRecordName("abcdefghijklmnopqrstuvwxyz.doc")), "abcdefghijklmnopqrstuv");
  EXPECT_EQ(NameText(MakeRecordName("abcdefghijklmnopqrstuv")), "abcdefghijklmnopqrstuv");
  // 7 three-byte characters are 21 bytes; the 8th would cross byte 22.
  EXPECT_EQ(NameText(MakeRecordName("一二三四五六七八九.txt")), "一二三四五六七");
  // Bytes 22 and 23 stay NUL even for a name cut at full length, so the record always ends its
  // text.
  const RecordName name = MakeRecordName("abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(name[22], 0);
  EXPECT_EQ(name[23], 0);
}

TEST(StorageNames, StoredNamesAreRecognised) {
  struct Case {
    std::string name;
    bool stored;
  } cases[] = {
      {NewStoredFileName(".doc").value(), true},
      {NewStoredFileName("").value(), true},
      {NewStoredFileName(".").value(), true},
      {"0123456789abcdef0123456789abcdef.tar.gz", true},
      {"0123456789abcdef0123456789abcde", false},     // a digit short
      {"0123456789abcdef0123456789abcdef0", false},   // one too many
      {"0123456789ABCDEF0123456789abcdef", false},
      {"0123456789abcdef0123456789abcdefx.doc", false},
      {"5a3f$5a3d$5a3e", true},                        // the shape of an earlier version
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
  // Accepted: 32 lower-case hex digits, or three lower-case hex numbers of at most 8 digits joined
  // by '$', either one optionally followed by an extension that starts with '.'.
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
  // A plain name is non-empty, not "." or "..", and free of '/', '\\' and ':'; other runs of dots,
  // as in "a..b", are allowed.
  for (const Case& c : cases) EXPECT_EQ(IsPlainName(c.name), c.plain) << c.name;
}

}  // namespace
}  // namespace strongbox
