/*
 * JsonText builds its text by appending. Every value method first calls Separate, which writes a
 * comma unless the value is the first in its container or directly follows a key. Begin sets
 * first_ so the first element gets no comma, and End clears it so a following sibling gets one.
 * The writer keeps no stack and does not check that containers are balanced. Strings pass through
 * AppendString, which checks the UTF-8 one character at a time.
 */
#include "gateway/JsonText.h"

#include <cmath>
#include <cstdio>

namespace gateway {
namespace {

// The length of the valid UTF-8 character at `s`, or 0.
size_t Utf8Length(std::string_view s) {
  // Reads s[0], so s must not be empty; AppendString calls it only while text is non-empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t n = 0;
  uint32_t cp = 0;
  if (b0 < 0x80) return 1;
  // The lead bytes 0xC0 and 0xC1 would only encode overlong two-byte forms, and bytes from 0xF5 up
  // would exceed U+10FFFF, so both fall to return 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) n = 2, cp = b0 & 0x1F;
  else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3, cp = b0 & 0x0F;
  else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4, cp = b0 & 0x07;
  else return 0;
  // A sequence cut off at the end of the text is invalid.
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    const size_t n = Utf8Length(text);
    // Only one byte is replaced at a time. For example, E0 80 80 decodes to 0 < 0x800 and is
    // rejected; then 80 alone is no lead byte, so the three bytes become three U+FFFD escapes.
    if (n == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    if (n == 1) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
          } else {
            out += static_cast<char>(c);
          }
      }
    } else {
      // A valid multibyte character is copied through unchanged.
      out.append(text.data(), n);
    }
    text.remove_prefix(n);
  }
  out += '"';
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out;
  AppendString(out, text);
  return out;
}

void JsonText::Separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // For example, BeginObject, Key("a"), Int(1), Key("b"), Int(2), EndObject gives {"a":1,"b":2}.
  // Int(1) gets no comma because it follows a key, and Key("b") gets one because first_ is false.
  if (!first_) text_ += ',';
  first_ = false;
}

JsonText& JsonText::BeginObject() {
  Separate();
  text_ += '{';
  first_ = true;
  return *this;
}

JsonText& JsonText::EndObject() {
  text_ += '}';
  // The closed container was itself an element of its parent, so the next sibling in the parent
  // needs a comma.
  first_ = false;
  return *this;
}

JsonText& JsonText::BeginArray() {
  Separate();
  text_ += '[';
  first_ = true;
  return *this;
}

JsonText& JsonText::EndArray() {
  text_ += ']';
  first_ = false;
  return *this;
}

JsonText& JsonText::Key(std::string_view name) {
  Separate();
  AppendString(text_, name);
  text_ += ':';
  afterKey_ = true;
  return *this;
}

JsonText& JsonText::String(std::string_view text) {
  Separate();
  AppendString(text_, text);
  return *this;
}

JsonText& JsonText::Int(int64_t value) {
  Separate();
  text_ += std::to_string(value);
  return *this;
}

JsonText& JsonText::Number(double value) {
  Separate();
  if (!std::isfinite(value)) value = 0;
  char buffer[32];
  // %.9g gives short, valid JSON numbers; for example, 0.1 gives 0.1 and 1e20 gives 1e+20.
  std::snprintf(buffer, sizeof buffer, "%.9g", value);
  text_ += buffer;
  return *this;
}

JsonText& JsonText::Bool(bool value) {
  Separate();
  text_ += value ? "true" : "false";
  return *this;
}

JsonText& JsonText::Null() {
  Separate();
  text_ += "null";
  return *this;
}

JsonText& JsonText::Raw(std::string_view json) {
  Separate();
  // The text is appended as is, with no check that it is JSON.
  text_ += json;
  return *this;
}

}  // namespace gateway
