// What the gateway writes for the browsers and the paths it answers.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "gateway/JsonText.h"
#include "gateway/WebPaths.h"

namespace gateway {
namespace {

// Each case pairs a string with the exact JSON literal that JsonString must give. The same text is
// then embedded in a whole object built through JsonText and parsed with Qt, so escaping is tested
// both as exact text and as parseable output.
TEST(JsonText, StringsFromPeersAlwaysMakeValidJson) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"quote \" and \\", "\"quote \\\" and \\\\\""},
      {"line\r\nbreak\ttab", "\"line\\r\\nbreak\\ttab\""},
      {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
      {"你好", "\"你好\""},
      {"\xff\xfe", "\"\\ufffd\\ufffd\""},                  // no UTF-8 at all
      {"cut \xe4\xbd", "\"cut \\ufffd\\ufffd\""},          // a character cut short
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                  // an overlong slash
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},      // a surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonString(c.text), c.json) << c.json;
    JsonText json;
    // 1.0 / 0.0 is positive infinity, which JSON has no spelling for, so the parse check also
    // covers how Number writes a non-finite value. The nested array exercises Int, Bool and Null
    // inside an object.
    json.BeginObject().Key("s").String(c.text).Key("n").Number(1.0 / 0.0).Key("a").BeginArray().Int(-3).Bool(true).Null().EndArray().EndObject();
    QJsonParseError error;
    QJsonDocument::fromJson(QByteArray::fromStdString(json.Text()), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.Text();
  }
}

// Only "/" and "/viewer.js" map to files. The refused paths cover empty input, parent steps,
// subdirectories, doubled or trailing slashes, foreign files and near-miss names.
TEST(WebPaths, OnlyTheViewerAndDocumentPagesAreServed) {
  EXPECT_EQ(ViewerFileFor("/"), "index.html");
  EXPECT_EQ(ViewerFileFor("/viewer.js"), "viewer.js");
  for (const char* path : {"", "/../index.html", "/www/viewer.js", "//viewer.js", "/viewer.js/", "/etc/passwd", "/index.htm"})
    EXPECT_FALSE(ViewerFileFor(path)) << path;
  EXPECT_STREQ(ContentTypeOf("viewer.js"), "text/javascript; charset=utf-8");

  // The id is 32 lowercase hex characters, and each refused path changes one thing: no page, an
  // empty page, page 1024, a sign, trailing text, uppercase hex, one character short or one too
  // many.
  const std::string id = "0123456789abcdef0123456789abcdef";
  const auto page = ParsePagePath("/doc/" + id + "/12");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->id, id);
  EXPECT_EQ(page->page, 12);
  const std::vector<std::string> refused = {"/doc/" + id, "/doc/" + id + "/", "/doc/" + id + "/1024",
                                            "/doc/" + id + "/-1", "/doc/" + id + "/1x",
                                            std::string("/doc/0123456789ABCDEF0123456789abcdef/1"),
                                            "/doc/" + id.substr(1) + "/1", "/doc/" + id + "0/1"};
  for (const std::string& path : refused)
    EXPECT_FALSE(ParsePagePath(path)) << path;
}

TEST(WebPaths, RoomsAndServerAddresses) {
  // Room numbers are plain decimal from 1 to 65535, with no sign, space or hex prefix. A server
  // address needs a host without spaces and a port above 0 and at most 65535.
  EXPECT_EQ(ParseRoomNumber("1"), 1u);
  EXPECT_EQ(ParseRoomNumber("65535"), 65535u);
  for (const char* text : {"", "65536", "-1", "1a", " 1", "0x10"}) EXPECT_FALSE(ParseRoomNumber(text)) << text;
  const auto server = ParseServerAddress("127.0.0.1:9100");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->host, "127.0.0.1");
  EXPECT_EQ(server->port, 9100u);
  for (const char* text : {"127.0.0.1", ":9100", "host:0", "host:65536", "ho st:1", "host:"})
    EXPECT_FALSE(ParseServerAddress(text)) << text;
}

}  // namespace
}  // namespace gateway
