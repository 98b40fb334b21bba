#include "strongbox/StorageNames.h"

#include <cstdio>

namespace strongbox {

namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Characters an extension may not hold: path separators and control characters.
bool IsExtensionSafe(std::string_view extension) {
  for (char c : extension)
    if (c == '\\' || c == '/' || c == ':' || IsControl(c)) return false;
  return true;
}

// One to eight lower-case hexadecimal digits at the front of `text`, which
// moves past them.
bool TakeHex(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() && n < 9 && ((text[n] >= '0' && text[n] <= '9') || (text[n] >= 'a' && text[n] <= 'f'))) ++n;
  if (n == 0 || n > 8) return false;
  text.remove_prefix(n);
  return true;
}

}  // namespace

std::string FileExtension(std::string_view clientName) {
  const size_t dot = clientName.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(clientName.substr(dot));
  if (!IsExtensionSafe(extension)) return {};
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

std::string StoredFileName(int room, uint32_t owner, uint32_t view, std::string_view extension) {
  char numbers[3 * 9 + 3];
  std::snprintf(numbers, sizeof numbers, "%x$%x$%x", static_cast<uint32_t>(room) ^ kNameMask,
                owner ^ kNameMask, view ^ kNameMask);
  std::string name(numbers);
  name.append(extension);
  return name;
}

std::string ServerFileName(std::string_view storedName, uint32_t size) {
  char number[16];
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
  for (size_t i = 0; i < length; ++i) name[i] = static_cast<uint8_t>(clientName[i]);
  return name;
}

bool IsStoredFileName(std::string_view name) {
  for (int number = 0; number < 3; ++number) {
    if (number > 0) {
      if (name.empty() || name.front() != '$') return false;
      name.remove_prefix(1);
    }
    if (!TakeHex(name)) return false;
  }
  return name.empty() || (name.front() == '.' && IsExtensionSafe(name));
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace strongbox
