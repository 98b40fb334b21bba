// PdfFile: a PDF file written front to back. Objects go out as they are made
// (a page's picture is written and forgotten before the next page is read), the
// cross-reference table and the trailer at the end. The file is written beside its
// path and renamed into place by Finish, so an export that fails or is abandoned
// leaves whatever was there before untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pdf {

class PdfFile {
 public:
  PdfFile() = default;
  // Removes the unfinished file.
  ~PdfFile();
  PdfFile(const PdfFile&) = delete;
  PdfFile& operator=(const PdfFile&) = delete;

  // Starts the file that Finish puts at `path`; false with *error when the folder
  // does not take a new file.
  bool Create(const std::string& path, std::string* error);

  // A number for an object that is written later (pages name their fonts before
  // the fonts are written).
  int Reserve();
  // Writes object `number`; `body` is its value (a dictionary, an array, ...).
  void WriteObject(int number, std::string_view body);
  // A stream: `entries` are the dictionary's entries without /Length.
  void WriteStream(int number, std::string_view entries, const uint8_t* data, size_t size);
  void WriteStream(int number, std::string_view entries, std::string_view data) {
    WriteStream(number, entries, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }

  // Writes the cross-reference table and the trailer, closes the file and puts it
  // in place. False with *error when a write failed or a reserved object was never
  // written.
  bool Finish(int catalog, int info, std::string* error);

  bool Failed() const { return failed_; }
  uint64_t Size() const { return written_; }

 private:
  void Put(const void* data, size_t size);
  void Put(std::string_view text) { Put(text.data(), text.size()); }
  void Flush();
  void BeginObject(int number);
  void Abandon();

  std::string path_;
  std::string partPath_;
  int fd_ = -1;
  bool failed_ = false;
  int error_ = 0;  // errno of the first failure
  uint64_t written_ = 0;
  std::vector<uint8_t> buffer_;
  std::vector<uint64_t> offsets_;  // by object number; 0: not written yet
};

// Formatting of PDF values.
// A number with at most four decimals and no exponent ("12", "0.5", "-3.1416").
std::string Number(double value);
// A name object from plain ASCII letters and digits ("/F1").
std::string Name(std::string_view name);
// A text string (document information): literal for printable ASCII, else UTF-16BE
// with its byte order mark in hexadecimal.
std::string TextString(const std::string& utf8);

}  // namespace pdf
