// How uploaded files are named in the storage folder and announced to a room, and
// which names a download may ask for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace strongbox {

// Random bits in a stored file's name: nobody who was not told the name can
// guess it, so that only the members of its room can ask for the file.
inline constexpr size_t kStoredNameRandomBytes = 16;

// Longest client file name kept in a file record, in bytes.
inline constexpr size_t kRecordNameMax = 22;

using RecordName = std::array<uint8_t, 24>;

// The extension of a client file name: from its last '.' on, lower-cased, unless
// that '.' is its first character; empty too when it holds '\\', '/', ':' or a
// control character (a CR or LF would split the withdrawal text "name\r\nowner").
std::string FileExtension(std::string_view clientName);

// A new stored file's name inside the storage folder: 32 lower-case hexadecimal
// digits from the system's random source, then the extension. Nothing when the
// random source fails.
std::optional<std::string> NewStoredFileName(std::string_view extension);

// The stored file name, "&" and the size as a signed decimal: the name under which
// the file is announced and requested.
std::string ServerFileName(std::string_view storedName, uint32_t size);

// The client file name cut to kRecordNameMax bytes (never inside a UTF-8
// sequence), NUL-terminated, the rest zero.
RecordName MakeRecordName(std::string_view clientName);

// True for a name NewStoredFileName makes, and for the names of earlier versions
// (three lower-case hexadecimal numbers joined by '$'): either of them, then
// nothing or an extension as FileExtension gives it.
bool IsStoredFileName(std::string_view name);

// True for a name that stays inside the folder it is looked up in: not empty, no
// '\\', '/' or ':', not "." or "..".
bool IsPlainName(std::string_view name);

}  // namespace strongbox
