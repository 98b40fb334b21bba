// podium's decisions: the message for every host event, the address box check,
// the class title and the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PodiumLogic.h"

namespace {

using podium::Reaction;

// One row of the table: a host event's two parameters and the reaction and message AnswerHostEvent
// must give for them; an empty message means none is shown.
struct EventCase {
  uintptr_t wParam;
  intptr_t lParam;
  Reaction reaction;
  const char* message;
};

TEST(PodiumLogic, EveryHostEventHasItsAnswer) {
  // Login failures (wParam 2) give reasons 1 and 4 the same text, and reasons without their own
  // text, such as 5, 7 or 0xFFFF, fall back to the general login error; transfer events (wParam 4)
  // are reported only for 0, 1 and 2.
  const EventCase cases[] = {
      {1, 120, Reaction::kEnterClass, ""},
      {2, 0, Reaction::kBackToLogin, "连接失败!"},
      {2, 1, Reaction::kBackToLogin, "用户名或密码不正确！"},
      {2, 2, Reaction::kBackToLogin, "人数已满!"},
      {2, 3, Reaction::kBackToLogin, "无此教室!"},
      {2, 4, Reaction::kBackToLogin, "用户名或密码不正确！"},
      {2, 5, Reaction::kBackToLogin, "登陆错了!"},
      {2, podium::kReasonAlreadyLoggedIn, Reaction::kBackToLogin, "该账号已经登陆!"},
      {2, 7, Reaction::kBackToLogin, "登陆错了!"},
      {2, 9, Reaction::kBackToLogin, "当前软件版本太低，请下载最新版本!"},
      {2, 0xFFFF, Reaction::kBackToLogin, "登陆错了!"},
      {3, 0, Reaction::kBackToLogin, "与服务器的连接已断开!"},
      {4, 0, Reaction::kReport, "文档传送连接失败！"},
      {4, 1, Reaction::kReport, "文档传送意外中断！"},
      {4, 2, Reaction::kReport, "文件大小为0，取消发送"},
      {4, 3, Reaction::kIgnore, ""},
      {4, -1, Reaction::kIgnore, ""},
      // The upload hand-off (wParam: a view number) is not the demo's business.
      {30, 0x1234, Reaction::kIgnore, ""},
      {0, 0, Reaction::kIgnore, ""},
  };
  for (const EventCase& c : cases) {
    const podium::HostEventAnswer answer = podium::AnswerHostEvent(c.wParam, c.lParam);
    // Both parameters go into the failure output so that a failing row can be found in the table.
    EXPECT_EQ(answer.reaction, c.reaction) << c.wParam << " " << c.lParam;
    EXPECT_EQ(answer.message, c.message) << c.wParam << " " << c.lParam;
  }
}

// AddressFits allows at most sixteen characters whatever their byte length: sixteen letters fit,
// seventeen do not.
TEST(PodiumLogic, TheAddressBoxCountsCharactersNotBytes) {
  EXPECT_TRUE(podium::AddressFits(""));
  EXPECT_TRUE(podium::AddressFits("255.255.255.255"));
  EXPECT_TRUE(podium::AddressFits(std::string(16, 'a')));
  EXPECT_FALSE(podium::AddressFits(std::string(17, 'a')));
  // Sixteen three-byte characters are sixteen characters.
  std::string wide;
  for (int i = 0; i < 16; ++i) wide += "服";
  EXPECT_TRUE(podium::AddressFits(wide));
  // Sixteen of them are 48 bytes in UTF-8 and still fit; one more character makes seventeen.
  EXPECT_FALSE(podium::AddressFits(wide + "x"));
}

TEST(PodiumLogic, TheClassTitleCarriesTheUserId) {
  EXPECT_EQ(podium::ClassTitle(120), "登录成功，用户ID：120");
}

// Runs ParseOptions over the words (the program name is added).
std::optional<int> Parse(std::vector<std::string> words, podium::Options* options) {
  // ParseOptions expects argv[0] to be the program name, as main receives it.
  words.insert(words.begin(), "podium");
  std::vector<char*> argv;
  // The words are taken by value so their buffers stay alive and writable during the call;
  // ParseOptions may write into argv, as the token test shows.
  for (std::string& word : words) argv.push_back(word.data());
  // Usage and error text are captured and dropped, keeping them out of the test's output.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // nullopt means carry on and run; a number is the exit code to end with.
  const std::optional<int> done = podium::ParseOptions(static_cast<int>(argv.size()), argv.data(), options);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return done;
}

TEST(PodiumLogic, TheCommandLineFillsTheBoxAndThePort) {
  podium::Options defaults;
  // With no options the defaults hold: the loopback address, port 9100, no automatic login and no
  // position.
  ASSERT_EQ(Parse({}, &defaults), std::nullopt);
  EXPECT_EQ(defaults.address, "127.0.0.1");
  EXPECT_EQ(defaults.port, 9100);
  EXPECT_FALSE(defaults.login);
  EXPECT_FALSE(defaults.positioned);

  podium::Options options;
  // An option takes its value either as the next word or after "=", as --port=9200 does here.
  ASSERT_EQ(Parse({"--server", "10.1.2.3", "--port=9200", "--login", "--open", "/tmp/a.pgx", "--viewer",
                   "--script", "/tmp/s.txt", "--position", "10,20"},
                  &options),
            std::nullopt);
  EXPECT_EQ(options.address, "10.1.2.3");
  EXPECT_EQ(options.port, 9200);
  EXPECT_TRUE(options.login);
  EXPECT_EQ(options.open, "/tmp/a.pgx");
  EXPECT_TRUE(options.viewer);
  EXPECT_EQ(options.script, "/tmp/s.txt");
  EXPECT_TRUE(options.positioned);
  EXPECT_EQ(options.x, 10);
  EXPECT_EQ(options.y, 20);
  EXPECT_TRUE(options.account.empty());
}

TEST(PodiumLogic, ATokenBecomesTheAccountLineAndLeavesTheProcessList) {
  // The token is given twice; the second one, in the --token=value form, is the one kept.
  std::vector<std::string> words = {"podium", "--token", "eyJ.eyJ.sig", "--login", "--token=second.token.x"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  podium::Options options;
  ASSERT_EQ(podium::ParseOptions(static_cast<int>(argv.size()), argv.data(), &options), std::nullopt);
  EXPECT_EQ(options.account, "second.token.x");  // the last one counts
  EXPECT_TRUE(options.login);
  // The token's characters in argv are overwritten in place with asterisks of the same length:
  // "eyJ.eyJ.sig" is 11 characters, so 11 asterisks, and in the second form only the part after
  // "--token=" is masked.
  EXPECT_STREQ(argv[2], "***********");
  EXPECT_STREQ(argv[4], "--token=**************");
}

TEST(PodiumLogic, MistakesEndInTheUsage) {
  // Each mistake ends parsing with exit code 2: a 17-character or empty server, a port outside 1
  // to 65535 or not a number, a position without two non-negative numbers, an empty open path, an
  // empty token or one with a tab or Chinese characters, an unknown option or a stray word.
  const std::vector<std::vector<std::string>> mistakes = {
      {"--server", std::string(17, '1')},
      {"--server", ""},
      {"--port", "0"},
      {"--port", "65536"},
      {"--port", "-1"},
      {"--port", "x"},
      {"--position", "10"},
      {"--position", "10,"},
      {"--position", "-5,3"},
      {"--open", ""},
      {"--token", ""},
      {"--token", "a\tb"},
      {"--token", "学生"},
      {"--unknown"},
      {"stray"},
  };
  for (const auto& words : mistakes) {
    podium::Options options;
    EXPECT_EQ(Parse(words, &options), 2) << words[0];
  }
  podium::Options options;
  // --help and --version end at once with exit code 0.
  EXPECT_EQ(Parse({"--help"}, &options), 0);
  EXPECT_EQ(Parse({"--version"}, &options), 0);
}

}  // namespace
