/*
 * Writes a PDF front to back into a temporary file created by mkstemp beside the target, through a
 * 256 KiB buffer. offsets_ records each object's byte offset as BeginObject starts it, and Finish
 * turns these into the cross-reference table before closing and renaming the file over `path`. The
 * first failure is latched in failed_ and error_; later Puts only count bytes, so Finish reports
 * that first errno. Until Finish succeeds, Abandon, which the destructor also runs, closes and
 * unlinks the temporary file. Number, Name and TextString format values for the bodies.
 */
#include "pdf/PdfFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/FileIo.h"

namespace pdf {

namespace {

// Bytes gathered before a write; pictures larger than this go out directly.
constexpr size_t kBufferSize = 256 * 1024;

std::string Describe(const std::string& path, int error) { return path + ": " + std::strerror(error); }

}  // namespace

PdfFile::~PdfFile() { Abandon(); }

// fd_ is negative when nothing is open or Finish has taken the descriptor.
void PdfFile::Abandon() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(partPath_.c_str());
}

bool PdfFile::Create(const std::string& path, std::string* error) {
  // A second Create discards the previous unfinished file.
  Abandon();
  path_ = path;
  // mkstemp replaces the six X's in place, which is why it writes through data().
  partPath_ = path + ".XXXXXX";
  fd_ = ::mkstemp(partPath_.data());
  if (fd_ < 0) {
    *error = Describe(path, errno);
    return false;
  }
  // mkstemp makes the file private; the finished file gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
  failed_ = false;
  error_ = 0;
  written_ = 0;
  // Entry 0 stands for object 0, the free head of the cross-reference table.
  offsets_.assign(1, 0);
  buffer_.clear();
  buffer_.reserve(kBufferSize);
  // A binary file, as the second line's high bytes tell transfer programs.
  Put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  return true;
}

void PdfFile::Flush() {
  if (buffer_.empty()) return;
  // After a failure the buffered bytes are dropped rather than written.
  if (!failed_ && !platform::WriteAll(fd_, buffer_.data(), buffer_.size())) {
    failed_ = true;
    error_ = errno;
  }
  buffer_.clear();
}

void PdfFile::Put(const void* data, size_t size) {
  // Counting comes before the failure check, so offsets stay consistent after a failure and Finish
  // still fails.
  written_ += size;
  if (fd_ < 0 || failed_) return;
  // Flushing first keeps the bytes in order before a large block bypasses the buffer.
  if (buffer_.size() + size > kBufferSize) Flush();
  if (size >= kBufferSize) {
    if (!platform::WriteAll(fd_, data, size)) {
      failed_ = true;
      error_ = errno;
    }
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
}

int PdfFile::Reserve() {
  offsets_.push_back(0);
  // offsets_ restarts at one entry in Create, so numbers count up from 1.
  return static_cast<int>(offsets_.size() - 1);
}

void PdfFile::BeginObject(int number) {
  // No written object can sit at offset 0, because the header always comes first, so 0 can safely
  // mean "not written".
  if (number <= 0 || static_cast<size_t>(number) >= offsets_.size() || offsets_[number] != 0) {
    // A number never reserved or written twice: a fault of the caller.
    failed_ = true;
    error_ = EINVAL;
    return;
  }
  // The offset is taken before the "N 0 obj" line, where the cross-reference entry must point.
  offsets_[number] = written_;
  Put(std::to_string(number) + " 0 obj\n");
}

void PdfFile::WriteObject(int number, std::string_view body) {
  BeginObject(number);
  Put(body);
  Put("\nendobj\n");
}

void PdfFile::WriteStream(int number, std::string_view entries, const uint8_t* data, size_t size) {
  BeginObject(number);
  // /Length is the byte count given, and the data goes out unchanged.
  Put("<< /Length " + std::to_string(size));
  if (!entries.empty()) {
    Put(" ");
    Put(entries);
  }
  Put(" >>\nstream\n");
  Put(data, size);
  Put("\nendstream\nendobj\n");
}

bool PdfFile::Finish(int catalog, int info, std::string* error) {
  if (fd_ < 0) {
    *error = path_ + ": the file was not created";
    return false;
  }
  for (size_t n = 1; n < offsets_.size(); ++n) {
    if (offsets_[n] == 0) {
      failed_ = true;
      // An earlier write errno is kept; only a missing object alone reports EINVAL.
      error_ = error_ ? error_ : EINVAL;
    }
  }
  const uint64_t xref = written_;
  // There is one subsection from object 0. Each entry is 20 bytes: a 10-digit offset, generation
  // 00000, "n", a space and a newline.
  std::string table = "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
  char entry[24];
  for (size_t n = 1; n < offsets_.size(); ++n) {
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets_[n]));
    table += entry;
  }
  Put(table);
  std::string trailer = "trailer\n<< /Size " + std::to_string(offsets_.size()) + " /Root " +
                        std::to_string(catalog) + " 0 R";
  if (info > 0) trailer += " /Info " + std::to_string(info) + " 0 R";
  trailer += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  Put(trailer);
  Flush();
  if (failed_) {
    *error = Describe(path_, error_);
    Abandon();
    return false;
  }
  // fd_ is cleared before close so that Abandon in the destructor never closes or unlinks again.
  // On this path the temporary file is unlinked directly.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(partPath_.c_str(), path_.c_str()) != 0) {
    *error = Describe(path_, errno);
    ::unlink(partPath_.c_str());
    return false;
  }
  return true;
}

std::string Number(double value) {
  if (!std::isfinite(value)) return "0";
  char text[48];
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string s = text;
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string Name(std::string_view name) {
  std::string out = "/";
  // Bytes other than letters, digits and "+-_." become #XX in hex, so a space becomes "#20".
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                       c == '-' || c == '_' || c == '.';
    if (plain) {
      out += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "#%02X", static_cast<unsigned char>(c));
      out += escaped;
    }
  }
  return out;
}

std::string TextString(const std::string& utf8) {
  bool printable = true;
  // Any control byte or non-ASCII byte sends the whole string to the hex form.
  for (unsigned char c : utf8) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable) {
    std::string out = "(";
    for (char c : utf8) {
      // Parentheses and backslashes are escaped, so "a(b" becomes "(a\(b)".
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out + ")";
  }
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  std::string out = "<FEFF";
  char unit[8];
  // These are UTF-16 code units, so a character outside the BMP gives its two surrogates; "é"
  // becomes "<FEFF00E9>".
  for (QChar c : text) {
    std::snprintf(unit, sizeof unit, "%04X", c.unicode());
    out += unit;
  }
  return out + ">";
}

}  // namespace pdf
