/*
 * Makes and checks the names of uploaded files: a stored name is 32 random lower-case hex digits
 * plus an extension taken from the client's name, announced with '&' and its size appended, while
 * the client's own name is kept cut into a fixed record. IsStoredFileName also accepts an older
 * three-number form, and IsPlainName keeps a requested name inside its folder.
 */
#include "strongbox/StorageNames.h"

#include <cstdio>

#include "strongbox/Random.h"

namespace strongbox {

namespace {

// The cast keeps bytes of 0x80 and above, such as UTF-8 sequences, out of the control range where
// char is signed.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Characters an extension may not hold: path separators and control characters.
bool IsExtensionSafe(std::string_view extension) {
  for (char c : extension)
    if (c == '\\' || c == '/' || c == ':' || IsControl(c)) return false;
  return true;
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// One to eight lower-case hexadecimal digits at the front of `text`, which
// moves past them.
bool TakeHex(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() && n < 9 && IsLowerHex(text[n])) ++n;
  if (n == 0 || n > 8) return false;
  text.remove_prefix(n);
  return true;
}

// The random digits of a stored name at the front of `text`, which moves past them.
bool TakeRandomPart(std::string_view& text) {
  constexpr size_t kDigits = 2 * kStoredNameRandomBytes;
  if (text.size() < kDigits) return false;
  for (size_t i = 0; i < kDigits; ++i)
    if (!IsLowerHex(text[i])) return false;
  // A 33rd hex digit fails; on any failure `text` is left untouched, so IsStoredFileName can retry
  // the older form from the start.
  if (text.size() > kDigits && text[kDigits] != '.') return false;
  text.remove_prefix(kDigits);
  return true;
}

}  // namespace

std::string FileExtension(std::string_view clientName) {
  const size_t dot = clientName.rfind('.');
  // A dot at the front, as in ".profile", names no extension; "Photo.JPG" gives ".jpg", only A-Z
  // being lowered.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(clientName.substr(dot));
  if (!IsExtensionSafe(extension)) return {};
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

std::optional<std::string> NewStoredFileName(std::string_view extension) {
  uint8_t random[kStoredNameRandomBytes];
  if (!RandomBytes(random, sizeof random)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  name.reserve(2 * sizeof random + extension.size());
  for (uint8_t byte : random) {
    name.push_back(kHex[byte >> 4]);
    name.push_back(kHex[byte & 0xF]);
  }
  name.append(extension);
  return name;
}

std::string ServerFileName(std::string_view storedName, uint32_t size) {
  char number[16];
  // The int32 cast shows sizes of 2^31 and above as negative: 3000000000 gives "&-1294967296".
  std::snprintf(number, sizeof number, "&%d", static_cast<int32_t>(size));
  std::string name(storedName);
  name.append(number);
  return name;
}

RecordName MakeRecordName(std::string_view clientName) {
  RecordName name{};
  size_t length = clientName.size();
  if (length > kRecordNameMax) {
    length = kRecordNameMax;
    // Back off to the start of a UTF-8 sequence so that no character is split.
    while (length > 0 && (static_cast<uint8_t>(clientName[length]) & 0xC0) == 0x80) --length;
  }
  // With 21 ASCII bytes then "é" (C3 A9), byte 22 is A9, a continuation, so length drops to 21;
  // the zeroed 24-byte array keeps at least two NULs after the copy.
  for (size_t i = 0; i < length; ++i) name[i] = static_cast<uint8_t>(clientName[i]);
  return name;
}

bool IsStoredFileName(std::string_view name) {
  if (!TakeRandomPart(name)) {
    for (int number = 0; number < 3; ++number) {
      if (number > 0) {
        if (name.empty() || name.front() != '$') return false;
        name.remove_prefix(1);
      }
      // Each older number is one to eight digits, as in "1a$ff$0.png".
      if (!TakeHex(name)) return false;
    }
  }
  return name.empty() || (name.front() == '.' && IsExtensionSafe(name));
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace strongbox
