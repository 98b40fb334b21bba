// Join tokens: JSON Web Tokens signed with HMAC-SHA256 (HS256) and the server's
// secret, which a school's own system mints for each invited participant. The
// server admits a login whose account line is such a token for the room asked
// for; strongbox-token mints them with the same code.
//
//   header  {"alg":"HS256","typ":"JWT"}   (only HS256 is accepted)
//   claims  room  number, the room it admits to (0 to 65535)
//           role  "presenter" or "viewer"
//           exp   seconds since the epoch, required
//           nbf   seconds since the epoch, optional
//           name  text, optional (traced, shown nowhere)
//           draw  true: a viewer may annotate; optional
// Other claims are allowed and ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace strongbox {

enum class TokenRole : uint8_t { kPresenter, kViewer };

struct JoinClaims {
  uint16_t room = 0;
  TokenRole role = TokenRole::kViewer;
  int64_t expires = 0;                 // exp
  std::optional<int64_t> notBefore;    // nbf
  std::string name;                    // empty when not given
  bool draw = false;
};

enum class TokenError {
  kNone,
  kMalformed,    // not three base64url parts of JSON objects, or too long
  kAlgorithm,    // the header names another algorithm (or none) or extensions
  kSignature,    // the signature is not the secret's
  kClaims,       // a claim is missing or of the wrong kind
  kExpired,
  kNotYetValid,
};

// A short English text for traces ("bad signature", ...).
const char* TokenErrorText(TokenError error);

class JoinTokenKey {
 public:
  static constexpr size_t kMinSecretBytes = 32;
  // Clocks of the minting system and the server may differ by this much.
  static constexpr int64_t kClockSkewSeconds = 30;
  // Longer account lines are not looked at.
  static constexpr size_t kMaxTokenBytes = 4096;

  // REQUIRES: secret.size() >= kMinSecretBytes.
  explicit JoinTokenKey(std::string secret);
  ~JoinTokenKey();
  JoinTokenKey(const JoinTokenKey&) = default;
  JoinTokenKey& operator=(const JoinTokenKey&) = default;

  struct Result {
    TokenError error = TokenError::kMalformed;
    JoinClaims claims;  // only when error is kNone
  };
  // Checks the form, the algorithm and the signature before any claim is read,
  // then the claims and the times against `nowSeconds` (with the clock skew).
  Result Verify(std::string_view token, int64_t nowSeconds) const;

  // A token with these claims (header {"alg":"HS256","typ":"JWT"}).
  std::string Mint(const JoinClaims& claims) const;

 private:
  std::string Sign(std::string_view signingInput) const;

  std::string secret_;
};

// Reads a secret file: its bytes with one trailing line feed removed. Nothing,
// with the reason in *error, when it cannot be read, is not a regular file, is
// readable or writable by group or others, or holds fewer than
// JoinTokenKey::kMinSecretBytes bytes.
std::optional<std::string> ReadSecretFile(const std::string& path, std::string* error);

// base64url without padding (RFC 4648, section 5), as tokens use it. Decoding is
// strict: no padding, no other characters, and unused bits must be zero, so that
// one byte string has exactly one text.
std::string EncodeBase64Url(std::string_view bytes);
std::optional<std::string> DecodeBase64Url(std::string_view text);

}  // namespace strongbox
