// JSON text as the gateway writes it to the browsers: a small appending writer.
// Strings from the room (titles, annotation text) are UTF-8 from peers and may be
// malformed; a byte that does not start a valid UTF-8 character is written as
// U+FFFD, so every message is valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gateway {

class JsonText {
 public:
  // Separators between members and elements are written by the writer.
  JsonText& BeginObject();
  JsonText& EndObject();
  JsonText& BeginArray();
  JsonText& EndArray();
  // The name of the next member of an object.
  JsonText& Key(std::string_view name);

  JsonText& String(std::string_view text);
  JsonText& Int(int64_t value);
  // Non-finite numbers are written as 0.
  JsonText& Number(double value);
  JsonText& Bool(bool value);
  JsonText& Null();
  // A value that is already JSON text.
  JsonText& Raw(std::string_view json);

  const std::string& Text() const { return text_; }
  std::string Take() { return std::move(text_); }

 private:
  void Separate();

  std::string text_;
  bool first_ = true;  // no element yet in the innermost container
  bool afterKey_ = false;
};

// `text` as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

}  // namespace gateway
