// INI profile files with the semantics our settings rely on: case-insensitive
// section and key names, values trimmed and stripped of one pair of surrounding
// double (or single) quotes on read, missing files and keys answered by defaults.
// Every call reads (and a write rewrites) the file, so readers always see the
// latest state.
#pragma once

#include <optional>
#include <string>

namespace platform {

std::string GetProfileString(const std::string& file, const std::string& section,
                             const std::string& key, const std::string& defaultValue = {});

// The leading decimal integer of the value (an optional sign, then digits); the
// default when the key is missing or has no digits.
int GetProfileInt(const std::string& file, const std::string& section, const std::string& key,
                  int defaultValue);

// Sets key = value in section, creating file and section when needed. A missing
// value removes the key. Writes atomically (temporary file, then rename).
bool WriteProfileString(const std::string& file, const std::string& section,
                        const std::string& key, const std::optional<std::string>& value);

// Removes a whole section.
bool DeleteProfileSection(const std::string& file, const std::string& section);

}  // namespace platform
