/*
 * Reads and rewrites INI-style settings files line by line with plain POSIX and standard-library
 * calls. Each query reads the whole file through ReadLines and walks the lines, tracking whether
 * the current section matches by case-insensitive name, then parses its key=value lines. Each
 * change rebuilds the list of lines and hands it to WriteLines, which replaces the file through a
 * temporary file and a rename. No state is kept between calls except the counter for temporary
 * names.
 */
#include "platform/Profile.h"

#include "platform/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

// Plain POSIX file calls rather than Qt's: the printer driver reads its settings
// through this file and starts faster without Qt loaded.

namespace platform {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::vector<std::string> ReadLines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  if (!in) return lines;
  // The whole file is read at once. A missing or unreadable file gives no lines, which every
  // caller treats as an empty profile.
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string_view rest(all);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // CRLF endings lose their '\r', so "k=1\r\n" reads as "k=1". A final newline adds no empty
    // line: "a\nb\n" gives two lines.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

// The whole file replaced at once: written beside it under a unique name, flushed,
// then renamed over it. An existing file keeps its mode (a link, its target's);
// a new one gets 0666 less the umask.
bool WriteLines(const std::string& file, const std::vector<std::string>& lines) {
  std::string target = file;
  char resolved[PATH_MAX];
  struct stat existing {};
  const bool exists = ::stat(file.c_str(), &existing) == 0;
  // A link is resolved so that the rename replaces its target and the link itself stays.
  if (exists && ::realpath(file.c_str(), resolved)) target = resolved;
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int fd = -1;
  // A new name is tried only when the previous one already exists (EEXIST). Any other open error
  // stops at once, and after 100 names already taken the write gives up.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  std::string bytes;
  // Lines go back with CRLF endings, whatever endings the file had.
  for (const std::string& line : lines) bytes += line + "\r\n";
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  // The temporary file was created 0666 less the umask, so an existing file's permission bits are
  // copied onto it before the rename.
  if (ok && exists) ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
  if (ok) ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
  // On any failure the temporary file is removed and the original file is left as it was.
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

// "[name]" -> name; nothing when the line is no section header.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // The name is the text up to the first ']', trimmed: "[ Net ] x" gives "Net".
  return Trim(line.substr(1, close - 1));
}

// "key=value" -> (key, value), both trimmed.
std::optional<std::pair<std::string_view, std::string_view>> KeyValue(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::make_pair(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
}

}  // namespace

std::string GetProfileString(const std::string& file, const std::string& section,
                             const std::string& key, const std::string& defaultValue) {
  bool inSection = false;
  for (const std::string& line : ReadLines(file)) {
    if (auto name = SectionName(line)) {
      inSection = SameName(*name, section);
      continue;
    }
    if (!inSection) continue;
    auto kv = KeyValue(line);
    if (!kv || !SameName(kv->first, key)) continue;
    std::string_view value = kv->second;
    // The first matching key in a matching section wins. "'a b'" loses its quotes, while "'a\"" is
    // returned unchanged.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return defaultValue;
}

int GetProfileInt(const std::string& file, const std::string& section, const std::string& key,
                  int defaultValue) {
  const std::string value = GetProfileString(file, section, key, {});
  const char* p = value.c_str();
  char* end = nullptr;
  // strtol skips leading spaces and stops at the first non-digit, so "42px" gives 42 and "px"
  // gives the default.
  long parsed = std::strtol(p, &end, 10);
  if (end == p) return defaultValue;
  return static_cast<int>(parsed);
}

bool WriteProfileString(const std::string& file, const std::string& section,
                        const std::string& key, const std::optional<std::string>& value) {
  std::vector<std::string> lines = ReadLines(file);
  const std::string entry = key + "=" + value.value_or("");
  bool inSection = false;
  size_t sectionEnd = std::string::npos;  // index after the last line of our section
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto name = SectionName(lines[i])) {
      inSection = SameName(*name, section);
      // When a section name occurs more than once, its last occurrence is where a new key goes.
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    // Blank lines do not extend the section, so a new key lands right after the section's last
    // non-blank line, ahead of any blank lines before the next header.
    if (!Trim(lines[i]).empty()) sectionEnd = i + 1;
    auto kv = KeyValue(lines[i]);
    if (kv && SameName(kv->first, key)) {
      // The key keeps the spelling it already has in the file.
      if (value) lines[i] = std::string(kv->first) + "=" + *value;
      else lines.erase(lines.begin() + static_cast<long>(i));
      return WriteLines(file, lines);
    }
  }
  // Removing a key that is not there leaves the file unwritten.
  if (!value) return true;  // nothing to remove
  if (sectionEnd == std::string::npos) {
    lines.push_back("[" + section + "]");
    lines.push_back(entry);
  } else {
    lines.insert(lines.begin() + static_cast<long>(sectionEnd), entry);
  }
  return WriteLines(file, lines);
}

bool DeleteProfileSection(const std::string& file, const std::string& section) {
  std::vector<std::string> lines = ReadLines(file);
  std::vector<std::string> kept;
  bool inSection = false;
  for (std::string& line : lines) {
    // A header sets inSection before the push, so the matching header is dropped along with its
    // lines. The next header with another name ends the removal.
    if (auto name = SectionName(line)) inSection = SameName(*name, section);
    if (!inSection) kept.push_back(std::move(line));
  }
  return WriteLines(file, kept);
}

}  // namespace platform
