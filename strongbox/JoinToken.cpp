/*
 * Checks and makes HS256 join tokens. Verify splits a token at its two dots and decodes each part
 * with the strict base64url decoder. It then reads the header with a strict one-object JSON reader
 * and compares the HMAC-SHA256 of the first two parts with the third in constant time. Only after
 * that does it read the claims and compare their times with the caller's clock. Mint goes the
 * other way: it writes the claims JSON by hand, encodes header and claims, and appends their
 * signature. ReadSecretFile supplies the key bytes and refuses files that group or others could
 * read or change.
 */
#include "strongbox/JoinToken.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace strongbox {

namespace {

// The 64 base64url characters in value order: index v gives the character, and Base64UrlValue is
// the inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Length of an HMAC-SHA256 output; Sign and Verify refuse any other length.
constexpr size_t kSignatureBytes = 32;
// A secret file longer than this is not a secret but a mistake.
constexpr off_t kMaxSecretFileBytes = 64 * 1024;
// NumericDates beyond this many seconds are clamped (no overflow converting them).
constexpr double kMaxSeconds = 9007199254740992.0;  // 2^53

// Inverse of kAlphabet; -1 for any other character, including the '=' padding, which strict
// decoding refuses.
int Base64UrlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// One JSON value of a token's header or claims. Objects and arrays are checked
// and kept as kOther: no claim of ours has that form.
struct JsonValue {
  enum Kind { kString, kNumber, kTrue, kFalse, kNull, kOther } kind = kNull;
  std::string text;  // the decoded string, or the number as written
};
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// A strict reader of one JSON object (RFC 8259): no trailing text, no duplicate
// names, no NUL inside strings, nesting at most kMaxDepth deep.
class JsonReader {
 public:
  // Reads exactly one object, which starts at depth 0; only whitespace may follow it, so '{}x' or
  // two objects in a row are refused.
  static std::optional<JsonObject> ReadObject(std::string_view text) {
    JsonReader reader(text);
    JsonObject object;
    if (!reader.Object(&object, 0)) return std::nullopt;
    reader.SkipSpace();
    if (reader.at_ != text.size()) return std::nullopt;
    return object;
  }

 private:
  // An object or array reached at depth 17 is refused, which bounds the recursion of Object, Array
  // and Value whatever the input.
  static constexpr int kMaxDepth = 16;

  explicit JsonReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return at_ >= text_.size(); }
  // Past the end Peek gives '\0', which no branch of the grammar accepts, so callers need not test
  // AtEnd first.
  char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
  void SkipSpace() {
    while (!AtEnd() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }
  // Skips whitespace before the character but not after it; what follows is skipped or refused by
  // the next step.
  bool Take(char c) {
    SkipSpace();
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  // Matches literal text with no whitespace skipped; substr shortens at the end, so a truncated
  // "tru" fails instead of reading past the text.
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Null: `out` is not wanted (a value inside an object or array of ours).
  bool Object(JsonObject* out, int depth) {
    // Depth is checked before the brace, so an over-deep object fails without being scanned; '{}'
    // returns at once.
    if (depth > kMaxDepth || !Take('{')) return false;
    if (Take('}')) return true;
    do {
      std::string name;
      JsonValue value;
      SkipSpace();
      if (!String(&name) || !Take(':') || !Value(&value, depth + 1)) return false;
      // Members are kept, and duplicate names refused, only when out is given, that is for the top
      // object; a nested object is checked for form alone.
      if (out) {
        for (const auto& member : *out)
          if (member.first == name) return false;
        out->emplace_back(std::move(name), std::move(value));
      }
    } while (Take(','));
    return Take('}');
  }

  // Checks an array's form only; its values are parsed and dropped.
  bool Array(int depth) {
    if (depth > kMaxDepth || !Take('[')) return false;
    if (Take(']')) return true;
    do {
      JsonValue value;
      if (!Value(&value, depth + 1)) return false;
    } while (Take(','));
    return Take(']');
  }

  // Chooses by the first character; anything that is not a string, container or literal is tried
  // as a number, so an empty value or a stray character fails in Number.
  bool Value(JsonValue* out, int depth) {
    SkipSpace();
    switch (Peek()) {
      case '"': out->kind = JsonValue::kString; return String(&out->text);
      case '{': out->kind = JsonValue::kOther; return Object(nullptr, depth);
      case '[': out->kind = JsonValue::kOther; return Array(depth);
      case 't': out->kind = JsonValue::kTrue; return Word("true");
      case 'f': out->kind = JsonValue::kFalse; return Word("false");
      case 'n': out->kind = JsonValue::kNull; return Word("null");
      default: out->kind = JsonValue::kNumber; return Number(&out->text);
    }
  }

  bool Digits() {
    const size_t start = at_;
    while (!AtEnd() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  // Follows the JSON number grammar: optional minus, a single 0 or a run of digits, then an
  // optional fraction and exponent that each need a digit. "01" stops after the 0 and fails in the
  // caller at the 1; "1." and "1e" fail here. The text is kept as written and converted only by
  // the claim that uses it.
  bool Number(std::string* out) {
    const size_t start = at_;
    if (Peek() == '-') ++at_;
    if (Peek() == '0') ++at_;
    else if (!Digits()) return false;
    if (Peek() == '.') {
      ++at_;
      if (!Digits()) return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!Digits()) return false;
    }
    *out = std::string(text_.substr(start, at_ - start));
    return true;
  }

  // Reads exactly four hex digits of either case; fewer than four characters left fails before
  // reading any.
  bool Hex4(uint32_t* out) {
    if (at_ + 4 > text_.size()) return false;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    *out = value;
    return true;
  }

  // Picks 1 to 4 UTF-8 bytes by the code point's size; for example 0xE9 gives 0xC3 (0xC0 | 0xE9 >>
  // 6) and 0xA9 (0x80 | 0xE9 & 0x3F).
  static void AppendUtf8(std::string* out, uint32_t code) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | code >> 6));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | code >> 12));
      out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | code >> 18));
      out->push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  bool Escape(std::string* out) {
    const char c = Peek();
    ++at_;
    switch (c) {
      case '"': case '\\': case '/': out->push_back(c); return true;
      case 'b': out->push_back('\b'); return true;
      case 'f': out->push_back('\f'); return true;
      case 'n': out->push_back('\n'); return true;
      case 'r': out->push_back('\r'); return true;
      case 't': out->push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    uint32_t code = 0;
    if (!Hex4(&code) || code == 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low = 0;
      if (!Word("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(out, code);
    return true;
  }

  // Appends the decoded string to *out. Raw bytes below 0x20 are refused; other bytes, including
  // those of 0x80 and above, are copied unchanged. Reaching the end without a closing quote fails.
  bool String(std::string* out) {
    if (Peek() != '"') return false;
    ++at_;
    while (!AtEnd()) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        ++at_;
        if (!Escape(out)) return false;
        continue;
      }
      out->push_back(c);
      ++at_;
    }
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
};

// First member with this name; top objects hold no duplicate names, so it is the only one.
const JsonValue* Find(const JsonObject& object, std::string_view name) {
  for (const auto& member : object)
    if (member.first == name) return &member.second;
  return nullptr;
}

// A NumericDate: any JSON number, read as whole seconds, rounded down (exp) or
// up (nbf) so that a fraction never widens the time a token is valid.
std::optional<int64_t> Seconds(const JsonValue& value, bool roundUp) {
  // Only JSON numbers qualify, so the string "100" is refused; the whole text must convert and NaN
  // is refused. The clamp keeps the cast to int64_t in range. Rounding: exp 99.7 gives 99, nbf
  // 99.2 gives 100.
  if (value.kind != JsonValue::kNumber) return std::nullopt;
  double seconds = 0;
  const char* end = value.text.data() + value.text.size();
  const auto [stop, error] = std::from_chars(value.text.data(), end, seconds);
  if (stop != end || (error != std::errc() && error != std::errc::result_out_of_range)) return std::nullopt;
  if (std::isnan(seconds)) return std::nullopt;
  seconds = std::fmax(-kMaxSeconds, std::fmin(kMaxSeconds, seconds));
  return static_cast<int64_t>(roundUp ? std::ceil(seconds) : std::floor(seconds));
}

// room, role and exp are required; nbf, name and draw are optional but refused when present with
// the wrong kind. Unknown members are ignored. *claims may be partly filled when false is
// returned.
bool ReadClaims(const JsonObject& object, JoinClaims* claims) {
  const JsonValue* room = Find(object, "room");
  uint32_t number = 0;
  if (!room || room->kind != JsonValue::kNumber) return false;
  const char* end = room->text.data() + room->text.size();
  // from_chars into an unsigned integer must consume the whole text, so "-1", "7.0" and "1e2" are
  // refused although JSON allows them; 65536 fails the range test.
  const auto [stop, error] = std::from_chars(room->text.data(), end, number);
  if (error != std::errc() || stop != end || number > 0xFFFF) return false;  // whole numbers only
  claims->room = static_cast<uint16_t>(number);

  const JsonValue* role = Find(object, "role");
  if (!role || role->kind != JsonValue::kString) return false;
  // Role names must match exactly, so "Viewer" is refused.
  if (role->text == "presenter") claims->role = TokenRole::kPresenter;
  else if (role->text == "viewer") claims->role = TokenRole::kViewer;
  else return false;

  const JsonValue* exp = Find(object, "exp");
  if (!exp) return false;
  const std::optional<int64_t> expires = Seconds(*exp, false);
  if (!expires) return false;
  claims->expires = *expires;

  // An nbf that is present but not a number refuses the claims rather than counting as absent.
  if (const JsonValue* nbf = Find(object, "nbf")) {
    claims->notBefore = Seconds(*nbf, true);
    if (!claims->notBefore) return false;
  }
  if (const JsonValue* name = Find(object, "name")) {
    if (name->kind != JsonValue::kString) return false;
    claims->name = name->text;
  }
  if (const JsonValue* draw = Find(object, "draw")) {
    if (draw->kind != JsonValue::kTrue && draw->kind != JsonValue::kFalse) return false;
    claims->draw = draw->kind == JsonValue::kTrue;
  }
  return true;
}

// Only HS256; a header with extensions that must be understood ("crit") is refused.
TokenError CheckHeader(const JsonObject& header) {
  const JsonValue* alg = Find(header, "alg");
  if (!alg || alg->kind != JsonValue::kString || alg->text != "HS256") return TokenError::kAlgorithm;
  // Any crit member refuses the token, whatever its value.
  if (Find(header, "crit")) return TokenError::kAlgorithm;
  if (const JsonValue* typ = Find(header, "typ")) {
    // When present, typ must spell JWT in any letter case: clearing bit 0x20 turns 'j', 'w', 't'
    // into 'J', 'W', 'T', so "jwt" passes.
    if (typ->kind != JsonValue::kString || typ->text.size() != 3) return TokenError::kMalformed;
    for (size_t i = 0; i < 3; ++i)
      if ((typ->text[i] & ~0x20) != "JWT"[i]) return TokenError::kMalformed;
  }
  return TokenError::kNone;
}

void AppendJsonString(std::string* out, std::string_view text) {
  out->push_back('"');
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out->append(escaped);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

}  // namespace

const char* TokenErrorText(TokenError error) {
  switch (error) {
    case TokenError::kNone: return "valid";
    case TokenError::kMalformed: return "not a token";
    case TokenError::kAlgorithm: return "not HS256";
    case TokenError::kSignature: return "bad signature";
    case TokenError::kClaims: return "bad claims";
    case TokenError::kExpired: return "expired";
    case TokenError::kNotYetValid: return "not yet valid";
  }
  // Reached only for values outside the enumerators.
  return "?";
}

std::string EncodeBase64Url(std::string_view bytes) {
  std::string text;
  // Each 3 bytes give 4 characters and a tail of 1 or 2 bytes gives 2 or 3, with no padding;
  // (n*4+2)/3 is that exact length, e.g. 2 bytes give 3 characters.
  text.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kAlphabet[v >> shift & 0x3F]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero, so the last character's unused bits are zero, the form the
    // decoder demands.
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    text.push_back(kAlphabet[v >> 18 & 0x3F]);
    text.push_back(kAlphabet[v >> 12 & 0x3F]);
    if (rest == 2) text.push_back(kAlphabet[v >> 6 & 0x3F]);
  }
  return text;
}

std::optional<std::string> DecodeBase64Url(std::string_view text) {
  // A length of 4k+1 leaves 6 bits after the last full byte, too few for a byte, so no encoder
  // produces it.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() * 3 / 4);
  // For example "TQ" gives 12 bits: the byte 0x4D after the second character and 4 zero bits left
  // over; "TR" leaves a 1 there and is refused.
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int value = Base64UrlValue(c);
    if (value < 0) return std::nullopt;
    // A byte is emitted as soon as 8 bits are held, so count ends at 0, 2 or 4. Shifting may push
    // high bits out of bits, but only its low count+8 bits are ever read.
    bits = bits << 6 | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>(bits >> count & 0xFF));
    }
  }
  // The bits left over must be zero: otherwise two texts would give these bytes.
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return bytes;
}

// Takes the bytes by move; the length requirement is not checked here.
JoinTokenKey::JoinTokenKey(std::string secret) : secret_(std::move(secret)) {}

// Wipes the secret before its memory is released; a copy made by the defaulted copy operations
// wipes its own bytes too.
JoinTokenKey::~JoinTokenKey() {
  if (!secret_.empty()) OPENSSL_cleanse(secret_.data(), secret_.size());
}

// Returns HMAC-SHA256 of signingInput under the secret as 32 raw bytes, or an empty string when
// HMAC fails or gives another length; Verify then counts that as a mismatch.
std::string JoinTokenKey::Sign(std::string_view signingInput) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
            reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac, &length) ||
      length != kSignatureBytes)
    return {};
  return std::string(reinterpret_cast<const char*>(mac), length);
}

JoinTokenKey::Result JoinTokenKey::Verify(std::string_view token, int64_t nowSeconds) const {
  Result result;
  // result starts as kMalformed, so every return before the header check reports a malformed
  // token. Empty tokens and ones over kMaxTokenBytes are refused before any parsing.
  if (token.empty() || token.size() > kMaxTokenBytes) return result;
  const size_t firstDot = token.find('.');
  // Exactly two dots are needed: "a.b" and "a.b.c.d" are refused. Empty parts pass here and fail
  // in the later checks.
  const size_t secondDot = firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
  if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != std::string_view::npos)
    return result;
  const std::string_view headerText = token.substr(0, firstDot);
  const std::string_view claimsText = token.substr(firstDot + 1, secondDot - firstDot - 1);
  const std::string_view signatureText = token.substr(secondDot + 1);

  // The claims are only base64url-decoded here; their JSON is not read until the signature
  // matches.
  const std::optional<std::string> headerJson = DecodeBase64Url(headerText);
  const std::optional<std::string> claimsJson = DecodeBase64Url(claimsText);
  if (!headerJson || !claimsJson) return result;
  const std::optional<JsonObject> header = JsonReader::ReadObject(*headerJson);
  if (!header) return result;
  // A wrong or missing alg, or any crit, gives kAlgorithm; a bad typ gives kMalformed.
  result.error = CheckHeader(*header);
  if (result.error != TokenError::kNone) return result;

  // Nothing of the claims is read before the signature is known to be ours.
  result.error = TokenError::kSignature;
  const std::optional<std::string> signature = DecodeBase64Url(signatureText);
  if (!signature || signature->size() != kSignatureBytes) return result;
  // The signature covers the header and claims text exactly as received, up to the second dot;
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  const std::string expected = Sign(token.substr(0, secondDot));
  if (expected.size() != kSignatureBytes || CRYPTO_memcmp(expected.data(), signature->data(), kSignatureBytes) != 0)
    return result;

  const std::optional<JsonObject> claims = JsonReader::ReadObject(*claimsJson);
  // Once the signature matches, unreadable claims JSON or a missing claim reports kClaims.
  result.error = TokenError::kClaims;
  if (!claims || !ReadClaims(*claims, &result.claims)) return result;
  // With the 30-second skew, exp 1000 is valid at now 1029 and expired from 1030, and nbf 1000 is
  // refused up to now 969. Expiry is tested first, so a token that fails both reports kExpired.
  if (nowSeconds >= result.claims.expires + kClockSkewSeconds) {
    result.error = TokenError::kExpired;
  } else if (result.claims.notBefore && nowSeconds + kClockSkewSeconds < *result.claims.notBefore) {
    result.error = TokenError::kNotYetValid;
  } else {
    result.error = TokenError::kNone;
  }
  return result;
}

std::string JoinTokenKey::Mint(const JoinClaims& claims) const {
  // Claims go out in a fixed order, with room and times as integers, name only when not empty and
  // draw only when true.
  std::string json = "{\"room\":" + std::to_string(claims.room) + ",\"role\":";
  AppendJsonString(&json, claims.role == TokenRole::kPresenter ? "presenter" : "viewer");
  json += ",\"exp\":" + std::to_string(claims.expires);
  if (claims.notBefore) json += ",\"nbf\":" + std::to_string(*claims.notBefore);
  if (!claims.name.empty()) {
    json += ",\"name\":";
    AppendJsonString(&json, claims.name);
  }
  if (claims.draw) json += ",\"draw\":true";
  json += '}';
  // The header text is fixed; the signature covers both encoded parts joined by a dot, the same
  // input Verify recomputes.
  std::string token = EncodeBase64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + EncodeBase64Url(json);
  const std::string signature = Sign(token);
  return token + "." + EncodeBase64Url(signature);
}

std::optional<std::string> ReadSecretFile(const std::string& path, std::string* error) {
  // O_CLOEXEC keeps the descriptor from passing to programs this process executes, and O_NOCTTY
  // keeps a terminal from becoming its controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  std::string secret;
  // Every check is made with fstat on the open descriptor, so it describes the file that is then
  // read. Each failing check sets *error and leaves secret empty.
  if (::fstat(fd, &info) != 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    *error = path + " is not a regular file";
  } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *error = path + " may be read or changed by group or others (chmod 600 " + path + ")";
  } else if (info.st_size > kMaxSecretFileBytes) {
    *error = path + " is too long for a secret";
  } else {
    // Reads up to the size fstat reported, retrying on EINTR and stopping early at end of file or
    // on an error; secret is then cut to what was actually read.
    secret.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < secret.size()) {
      const ssize_t n = ::read(fd, secret.data() + got, secret.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    secret.resize(got);
    // Only one line feed is removed: a 33-byte file ending in one gives 32 bytes and passes, while
    // a 32-byte file ending in one gives 31 and is refused.
    if (!secret.empty() && secret.back() == '\n') secret.pop_back();
    if (secret.size() < JoinTokenKey::kMinSecretBytes)
      *error = path + " holds " + std::to_string(secret.size()) + " bytes; a secret needs at least " +
               std::to_string(JoinTokenKey::kMinSecretBytes);
    else
      error->clear();
  }
  ::close(fd);
  // On any failure the bytes read are wiped before the string is freed, and *error always holds a
  // reason; on success *error is cleared.
  if (secret.size() < JoinTokenKey::kMinSecretBytes || !error->empty()) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    if (error->empty()) *error = path + " holds no secret";
    return std::nullopt;
  }
  return secret;
}

}  // namespace strongbox
