/*
 * Turns the document window's host events and the command line into decisions that the dialog
 * carries out without needing a window. AnswerHostEvent maps wParam to a Reaction and takes its
 * message from LoginRefusalText or TransferErrorText according to lParam. ParseOptions fills an
 * Options struct through tools::CommandLine and returns an exit status only when the program
 * should stop. AddressFits and ClassTitle supply the small check and text the dialog uses.
 */
#include "PodiumLogic.h"

#include <QList>
#include <QString>
#include <cstdio>
#include <string_view>

#include "CommandLine.h"

namespace podium {

// Reasons 1 and 4 share one text, and 5, 7, 8 and any other unlisted value fall to the default
// text.
std::string LoginRefusalText(intptr_t reason) {
  switch (reason) {
    case 0: return "连接失败!";
    case 1: return "用户名或密码不正确！";
    case 2: return "人数已满!";
    case 3: return "无此教室!";
    case 4: return "用户名或密码不正确！";
    case kReasonAlreadyLoggedIn: return "该账号已经登陆!";
    case 9: return "当前软件版本太低，请下载最新版本!";
    default: return "登陆错了!";
  }
}

// Only codes 0 to 2 have a text, and nullopt lets AnswerHostEvent ignore any other code rather
// than report an empty message.
std::optional<std::string> TransferErrorText(intptr_t code) {
  switch (code) {
    case 0: return "文档传送连接失败！";
    case 1: return "文档传送意外中断！";
    case 2: return "文件大小为0，取消发送";
    default: return std::nullopt;
  }
}

// Event 1 enters class with no message, 2 (refused, reason in lParam) and 3 (connection lost) go
// back to the login controls, and 4 is reported only for a known transfer code. Any other wParam,
// and event 4 with an unknown code, yields the default kIgnore answer with an empty message.
HostEventAnswer AnswerHostEvent(uintptr_t wParam, intptr_t lParam) {
  switch (wParam) {
    case 1: return {Reaction::kEnterClass, {}};
    case 2: return {Reaction::kBackToLogin, LoginRefusalText(lParam)};
    case 3: return {Reaction::kBackToLogin, "与服务器的连接已断开!"};
    case 4:
      if (std::optional<std::string> text = TransferErrorText(lParam)) return {Reaction::kReport, *text};
      return {};
    default: return {};
  }
}

bool AddressFits(const std::string& utf8) {
  return QString::fromUtf8(utf8).toUcs4().size() <= kMaxAddressLength;
}

std::string ClassTitle(int32_t userId) {
  return "登录成功，用户ID：" + std::to_string(userId);
}

std::optional<int> ParseOptions(int argc, char** argv, Options* options) {
  tools::CommandLine line(
      "podium",
      "podium [--server ADDRESS] [--port N] [--token TOKEN] [--login] [--open FILE] [--viewer] [--script FILE]\n"
      "              [--position X,Y]",
      {
          {"server", "ADDRESS", "puts ADDRESS in the server address box (at most 16 characters;\ndefault 127.0.0.1)"},
          {"port", "N", "the classroom server's port, 1 to 65535 (default 9100)"},
          {"token", "TOKEN", "logs in with this join token (of strongbox-token or the school's system)"},
          {"login", nullptr, "presses the log-in button at start"},
          {"open", "FILE", "opens FILE in the document window once logged in"},
          {"viewer", nullptr, "takes the viewer role once logged in: the window follows the presenter"},
          {"script", "FILE", "runs the document window's commands in FILE once logged in, one per line\n"
                             "(those of folio-host --commands that act on the window; sleep SECONDS pauses)"},
          {"position", "X,Y", "puts the class window at X,Y on the screen instead of centring it"},
      });
  // A status from Parse ends option handling at once and is passed back unchanged as main's exit
  // status.
  if (const std::optional<int> done = line.Parse(argc, argv)) return done;

  // Checked only when --server was given, otherwise address keeps kDefaultAddress; an empty value
  // or one over kMaxAddressLength characters is a usage mistake.
  if (line.IsSet("server")) {
    options->address = line.Value("server");
    if (options->address.empty()) return line.Mistake("--server needs an address");
    if (!AddressFits(options->address))
      return line.Mistake("--server takes at most 16 characters, got \"" + options->address + "\"");
  }
  if (line.IsSet("port")) {
    const std::string text = line.Value("port");
    // 1 and 65535 are the bounds of a TCP port; anything outside them, or not a number, is a usage
    // mistake.
    if (!tools::ParseNumber(text, 1, 65535, &options->port))
      return line.Mistake("bad port \"" + text + "\" (1 to 65535)");
  }
  if (line.IsSet("token")) {
    options->account = line.Value("token");
    if (!tools::IsAccountLine(options->account)) return line.Mistake("--token wants printable ASCII text");
    // Conceal runs only after the token has been copied into options->account and checked.
    tools::CommandLine::Conceal(argc, argv, "token");
  }
  options->login = line.IsSet("login");
  options->viewer = line.IsSet("viewer");
  // Value is read whether or not the option is set, and IsSet then tells an absent --open (empty,
  // allowed) from one given an empty value (a mistake); --script follows the same rule.
  options->open = line.Value("open");
  if (line.IsSet("open") && options->open.empty()) return line.Mistake("--open needs a file");
  options->script = line.Value("script");
  if (line.IsSet("script") && options->script.empty()) return line.Mistake("--script needs a file");
  if (line.IsSet("position")) {
    const std::string text = line.Value("position");
    // The text splits at the first comma, so "100,200" gives x 100 and y 200; no comma, or either
    // part not a number from 0 to 20000, makes the whole option a mistake.
    const size_t comma = text.find(',');
    if (comma == std::string::npos ||
        !tools::ParseNumber(std::string_view(text).substr(0, comma), 0, 20000, &options->x) ||
        !tools::ParseNumber(std::string_view(text).substr(comma + 1), 0, 20000, &options->y))
      return line.Mistake("--position wants X,Y (0 to 20000 each), got \"" + text + "\"");
    // Reached only after both numbers were read.
    options->positioned = true;
  }
  // nullopt tells main to go on and start the program.
  return std::nullopt;
}

}  // namespace podium
