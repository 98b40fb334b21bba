// Join tokens: what is admitted and what is refused, with tokens signed here by
// OpenSSL directly (any header and claims), and the secret file's rules.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "strongbox/JoinToken.h"

namespace strongbox {
namespace {

namespace fs = std::filesystem;

// The key the table and minting tests verify with; the same text with one character appended must
// give kSignature.
const std::string kSecret = "0123456789abcdef0123456789abcdef-classroom";
// A fixed clock passed to Verify: Claims sets exp an hour past it, and the skew cases sit 29, 30
// and 31 seconds from it.
constexpr int64_t kNow = 1700000000;

// Computes the raw HMAC-SHA256 digest with OpenSSL apart from the code under test, so signatures
// are checked against an outside computation.
std::string Hs256(const std::string& secret, const std::string& input) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
  return std::string(reinterpret_cast<const char*>(mac), length);
}

// A token of these JSON texts, signed with `secret`.
std::string Signed(const std::string& header, const std::string& claims, const std::string& secret = kSecret) {
  // The signing input is the two base64url parts joined by a dot, and the signature over exactly
  // that text becomes the third part, so header and claims may be any bytes, invalid JSON
  // included.
  const std::string input = EncodeBase64Url(header) + "." + EncodeBase64Url(claims);
  return input + "." + EncodeBase64Url(Hs256(secret, input));
}

// The header most cases sign with, and the one Mint must emit byte for byte.
const std::string kHeader = R"({"alg":"HS256","typ":"JWT"})";

// room is spliced in as raw JSON, so cases can pass text, fractions or negatives. more goes after
// exp and before the closing brace, so it must start with a comma; a repeated key there makes a
// duplicate claim.
std::string Claims(const std::string& more = "", const std::string& room = "1") {
  return R"({"room":)" + room + R"(,"role":"viewer","exp":)" + std::to_string(kNow + 3600) + more + "}";
}

// Each case names the first check its token fails. Part count, padding, size, header shape and typ
// give kMalformed. Any alg other than exactly "HS256", or a crit member, gives kAlgorithm even
// with no signature. Then come the signature, claim types and ranges, and time. Both time checks
// allow 30 seconds: exp kNow-29 passes and kNow-30 fails, nbf kNow+30 passes and kNow+31 fails. An
// exp of 1699999970.9 fails because its fraction is dropped.
TEST(JoinToken, WhatIsAdmittedAndWhatIsRefused) {
  const std::string good = Signed(kHeader, Claims());
  std::string tampered = good;
  // Flips the low bit of the fifth character after the first dot, which lies in the claims part,
  // while the signature stays the original one.
  tampered[tampered.find('.') + 5] ^= 1;  // a claims character changed, signature kept
  // The claims part alone, between the first and last dots, used to build tokens whose header or
  // signature changes without signing again.
  const std::string claimsPart = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
  struct Case {
    const char* what;
    std::string token;
    TokenError error;
  } cases[] = {
      {"valid", good, TokenError::kNone},
      {"no typ, blanks between tokens", Signed(R"( { "alg" : "HS256" } )", " " + Claims() + "\n"), TokenError::kNone},
      {"typ in lower case, a key id", Signed(R"({"alg":"HS256","typ":"jwt","kid":"k1"})", Claims()), TokenError::kNone},
      {"other claims are ignored", Signed(kHeader, Claims(R"(,"iat":1,"aud":["a",{"b":null}],"sub":"x")")),
       TokenError::kNone},
      {"the account line of an open room", "580", TokenError::kMalformed},
      {"empty", "", TokenError::kMalformed},
      {"two parts", good.substr(0, good.rfind('.')), TokenError::kMalformed},
      {"four parts", good + ".x", TokenError::kMalformed},
      {"header not JSON", Signed("HS256", Claims()), TokenError::kMalformed},
      {"header an array", Signed(R"(["HS256"])", Claims()), TokenError::kMalformed},
      {"header with trailing text", Signed(kHeader + "x", Claims()), TokenError::kMalformed},
      {"header names a member twice", Signed(R"({"alg":"HS256","alg":"none"})", Claims()), TokenError::kMalformed},
      {"header padded", EncodeBase64Url(kHeader) + "==." + claimsPart + "." + good.substr(good.rfind('.') + 1),
       TokenError::kMalformed},
      {"too long", Signed(kHeader, Claims(",\"pad\":\"" + std::string(4000, 'p') + "\"")), TokenError::kMalformed},
      {"typ of another kind", Signed(R"({"alg":"HS256","typ":"JWE"})", Claims()), TokenError::kMalformed},
      {"alg none, no signature", EncodeBase64Url(R"({"alg":"none"})") + "." + claimsPart + ".",
       TokenError::kAlgorithm},
      {"alg none, signed anyway", Signed(R"({"alg":"none"})", Claims()), TokenError::kAlgorithm},
      {"RS256", Signed(R"({"alg":"RS256","typ":"JWT"})", Claims()), TokenError::kAlgorithm},
      {"HS512", Signed(R"({"alg":"HS512"})", Claims()), TokenError::kAlgorithm},
      {"alg in lower case", Signed(R"({"alg":"hs256"})", Claims()), TokenError::kAlgorithm},
      {"no alg", Signed(R"({"typ":"JWT"})", Claims()), TokenError::kAlgorithm},
      {"critical extension", Signed(R"({"alg":"HS256","crit":["b64"],"b64":false})", Claims()),
       TokenError::kAlgorithm},
      {"tampered claims", tampered, TokenError::kSignature},
      {"another secret", Signed(kHeader, Claims(), kSecret + "!"), TokenError::kSignature},
      {"signature cut", good.substr(0, good.size() - 2), TokenError::kSignature},
      {"signature missing", good.substr(0, good.rfind('.') + 1), TokenError::kSignature},
      {"signature with a stray character", good + "=", TokenError::kSignature},
      {"no exp", Signed(kHeader, R"({"room":1,"role":"viewer"})"), TokenError::kClaims},
      {"no room", Signed(kHeader, R"({"role":"viewer","exp":1800000000})"), TokenError::kClaims},
      {"no role", Signed(kHeader, R"({"room":1,"exp":1800000000})"), TokenError::kClaims},
      {"room as text", Signed(kHeader, Claims("", "\"1\"")), TokenError::kClaims},
      {"room with a fraction", Signed(kHeader, Claims("", "1.5")), TokenError::kClaims},
      {"room below 0", Signed(kHeader, Claims("", "-1")), TokenError::kClaims},
      {"room beyond 65535", Signed(kHeader, Claims("", "65536")), TokenError::kClaims},
      {"role unknown", Signed(kHeader, R"({"room":1,"role":"teacher","exp":1800000000})"), TokenError::kClaims},
      {"exp as text", Signed(kHeader, R"({"room":1,"role":"viewer","exp":"1800000000"})"), TokenError::kClaims},
      {"draw as text", Signed(kHeader, Claims(R"(,"draw":"yes")")), TokenError::kClaims},
      {"name a number", Signed(kHeader, Claims(R"(,"name":7)")), TokenError::kClaims},
      {"claims not JSON", Signed(kHeader, "{room:1}"), TokenError::kClaims},
      {"a claim twice", Signed(kHeader, Claims(R"(,"room":2)")), TokenError::kClaims},
      {"a NUL in a name", Signed(kHeader, Claims(R"(,"name":"a\u0000b")")), TokenError::kClaims},
      {"a lone surrogate in a name", Signed(kHeader, Claims(R"(,"name":"\udc00")")), TokenError::kClaims},
      {"nesting beyond 16", Signed(kHeader, Claims(",\"x\":" + std::string(20, '[') + std::string(20, ']'))),
       TokenError::kClaims},
      {"expired 30 s ago", Signed(kHeader, R"({"room":1,"role":"viewer","exp":1699999970})"), TokenError::kExpired},
      {"expired 29 s ago: within the skew", Signed(kHeader, R"({"room":1,"role":"viewer","exp":1699999971})"),
       TokenError::kNone},
      {"expired at a fraction past", Signed(kHeader, R"({"room":1,"role":"viewer","exp":1699999970.9})"),
       TokenError::kExpired},
      {"expiry far away", Signed(kHeader, R"({"room":1,"role":"viewer","exp":1e300})"), TokenError::kNone},
      {"valid 31 s from now", Signed(kHeader, Claims(R"(,"nbf":1700000031)")), TokenError::kNotYetValid},
      {"valid 30 s from now: within the skew", Signed(kHeader, Claims(R"(,"nbf":1700000030)")), TokenError::kNone},
      {"nbf as text", Signed(kHeader, Claims(R"(,"nbf":"now")")), TokenError::kClaims},
  };
  const JoinTokenKey key(kSecret);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Verify runs a second time only to print the text of the actual error when the comparison
    // fails.
    EXPECT_EQ(key.Verify(c.token, kNow).error, c.error) << TokenErrorText(key.Verify(c.token, kNow).error);
  }
}

TEST(JoinToken, ClaimsOfAnAdmittedToken) {
  const JoinTokenKey key(kSecret);
  const auto viewer = key.Verify(
      Signed(kHeader, R"({"room":65535,"role":"viewer","exp":1800000000.5,"nbf":1600000000,"name":"Zo\u00eb \"Z\"","draw":true})"),
      kNow);
  ASSERT_EQ(viewer.error, TokenError::kNone);
  EXPECT_EQ(viewer.claims.room, 65535);
  EXPECT_EQ(viewer.claims.role, TokenRole::kViewer);
  EXPECT_EQ(viewer.claims.expires, 1800000000);
  EXPECT_EQ(viewer.claims.notBefore, 1600000000);
  EXPECT_EQ(viewer.claims.name, "Zo\xc3\xab \"Z\"");
  EXPECT_TRUE(viewer.claims.draw);

  // The claims here come in another order with role presenter, so member order does not matter.
  const auto presenter = key.Verify(Signed(kHeader, R"({"role":"presenter","exp":1800000000,"room":0,"draw":false})"), kNow);
  ASSERT_EQ(presenter.error, TokenError::kNone);
  EXPECT_EQ(presenter.claims.role, TokenRole::kPresenter);
  EXPECT_EQ(presenter.claims.room, 0);
  EXPECT_FALSE(presenter.claims.notBefore);
  EXPECT_FALSE(presenter.claims.draw);
}

// A token made outside this code with a 32-byte secret; it must verify and parse, so Verify agrees
// with more than its own Mint.
TEST(JoinToken, ATokenMintedElsewhereVerifies) {
  // Made with Python's hmac and base64 (the README's example).
  const char token[] =
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJyb29tIjoxLCJyb2xlIjoidmlld2VyIiwiZXhwIjo0MTAyNDQ0ODAwLCJuYW1lIjoiV2FuZyIs"
      "ImRyYXciOnRydWV9.22LVLiT4AZ4t2say0CogtaO1sbqArFEsNYc991Oin9I";
  const auto verified = JoinTokenKey("0123456789abcdef0123456789abcdef").Verify(token, kNow);
  ASSERT_EQ(verified.error, TokenError::kNone);
  EXPECT_EQ(verified.claims.room, 1);
  EXPECT_EQ(verified.claims.role, TokenRole::kViewer);
  EXPECT_EQ(verified.claims.expires, 4102444800);
  EXPECT_EQ(verified.claims.name, "Wang");
  EXPECT_TRUE(verified.claims.draw);
}

TEST(JoinToken, MintedTokensAreStandardAndVerify) {
  const JoinTokenKey key(kSecret);
  JoinClaims claims;
  claims.room = 7;
  claims.role = TokenRole::kViewer;
  claims.expires = kNow + 60;
  claims.name = "Ann \"the\" \\ \n student";
  claims.draw = true;
  const std::string token = key.Mint(claims);
  // The parts are what any library makes and reads: HS256 over "header.claims".
  const size_t dot = token.rfind('.');
  EXPECT_EQ(token.substr(dot + 1), EncodeBase64Url(Hs256(kSecret, token.substr(0, dot))));
  EXPECT_EQ(DecodeBase64Url(token.substr(0, token.find('.'))), kHeader);
  EXPECT_EQ(DecodeBase64Url(token.substr(token.find('.') + 1, dot - token.find('.') - 1)),
            R"({"room":7,"role":"viewer","exp":1700000060,"name":"Ann \"the\" \\ \u000a student","draw":true})");
  const auto verified = key.Verify(token, kNow);
  ASSERT_EQ(verified.error, TokenError::kNone);
  EXPECT_EQ(verified.claims.name, claims.name);
  EXPECT_EQ(verified.claims.room, 7);
  EXPECT_TRUE(verified.claims.draw);
  EXPECT_EQ(JoinTokenKey(kSecret + "x").Verify(token, kNow).error, TokenError::kSignature);
}

// Decoding accepts only the canonical unpadded form. It refuses padding, a length one past a full
// group, non-zero unused bits ("Zh", "Zm9"), '+' and '/', and whitespace. The last good case
// covers '-' and '_'.
TEST(JoinToken, Base64UrlIsStrict) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}};
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeBase64Url(c.bytes), c.text);
    EXPECT_EQ(DecodeBase64Url(c.text), c.bytes);
  }
  for (const char* bad : {"Zg==", "Z", "Zh", "Zm9", "Zm+v", "Zm/v", "Zm9v\n", "Zm 9"}) EXPECT_FALSE(DecodeBase64Url(bad)) << bad;
}

// Each test gets its own mkdtemp directory, which TearDown removes with its contents.
class SecretFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/secret-file-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Removing the old file means each case starts from a new file whose mode comes from chmod, not
  // the umask. The temporary ofstream closes at the end of its statement, so the bytes are written
  // before chmod.
  std::string Write(const std::string& bytes, mode_t mode) {
    const std::string path = dir_ + "/secret";
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::string dir_;
};

// The cases pin down the rules. Group and others get no permission bits (0600 and 0400 both pass),
// at least 32 bytes must remain after one trailing line feed is dropped, and all other bytes are
// kept, NULs and a carriage return included.
TEST_F(SecretFileTest, OwnerOnlyAtLeast32BytesOneLineFeedDropped) {
  const std::string thirtyTwo(32, 's');
  struct Case {
    const char* what;
    std::string bytes;
    mode_t mode;
    std::optional<std::string> secret;
  } cases[] = {
      {"32 bytes", thirtyTwo, 0600, thirtyTwo},
      {"and a line feed", thirtyTwo + "\n", 0400, thirtyTwo},
      {"only one line feed is dropped", thirtyTwo + "\n\n", 0600, thirtyTwo + "\n"},
      {"binary bytes stay", std::string(40, '\0') + "\r", 0600, std::string(40, '\0') + "\r"},
      {"31 bytes and a line feed", std::string(31, 's') + "\n", 0600, std::nullopt},
      {"empty", "", 0600, std::nullopt},
      {"readable by the group", thirtyTwo, 0640, std::nullopt},
      {"readable by others", thirtyTwo, 0604, std::nullopt},
      {"writable by others", thirtyTwo, 0602, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_EQ(ReadSecretFile(Write(c.bytes, c.mode), &error), c.secret);
    // An error text is set exactly when no secret is returned.
    EXPECT_EQ(error.empty(), c.secret.has_value()) << error;
    // The error text must not echo the first 20 bytes of the file.
    EXPECT_EQ(error.find(c.bytes.empty() ? "\x01" : c.bytes.substr(0, 20)), std::string::npos)
        << "the secret was shown";
  }
  // A missing path gives an error that names it, and a directory is refused as not a regular file.
  std::string error;
  EXPECT_FALSE(ReadSecretFile(dir_ + "/missing", &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
  EXPECT_FALSE(ReadSecretFile(dir_, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace strongbox
