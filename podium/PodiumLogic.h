// What podium decides without a window: the message for each host event of the
// document window, the login-box check, the class window's title, and the
// command line. The dialog (PodiumDlg) only carries these decisions out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace podium {

// The classroom server's session port.
inline constexpr int kDefaultPort = 9100;
inline constexpr const char* kDefaultAddress = "127.0.0.1";
// The server address box takes at most this many characters.
inline constexpr int kMaxAddressLength = 16;

// The refusal reason of a login reply that means the account is logged in
// elsewhere. The server's reasons 0 to 4 and 9 have texts of their own, 5 is the
// catch-all; 6 is the next free code.
inline constexpr intptr_t kReasonAlreadyLoggedIn = 6;

// What the dialog does with one host event.
enum class Reaction {
  kIgnore,       // nothing
  kEnterClass,   // logged in: the class window
  kBackToLogin,  // show `message`, then the login controls again
  kReport,       // show `message`; the controls stay as they are
};

struct HostEventAnswer {
  Reaction reaction = Reaction::kIgnore;
  std::string message;  // UTF-8; empty for kIgnore and kEnterClass
};

// The answer to host event (wParam, lParam) of the document window.
HostEventAnswer AnswerHostEvent(uintptr_t wParam, intptr_t lParam);

// The message for a refused login (host event 2) with this reason.
std::string LoginRefusalText(intptr_t reason);

// The message for a failed document transfer (host event 4); none for codes
// the window does not produce.
std::optional<std::string> TransferErrorText(intptr_t code);

// Messages of the dialog itself.
inline constexpr const char* kConnectFailedAtOnce = "连接失败！";
inline constexpr const char* kAddressTooLong = "请输入不超过 16 个字符。";

// True when the text fits the server address box (counted in characters).
bool AddressFits(const std::string& utf8);

// The window title once logged in.
std::string ClassTitle(int32_t userId);

// The command line.
struct Options {
  std::string address = kDefaultAddress;
  int port = kDefaultPort;
  bool login = false;      // press the log-in button at start
  std::string open;        // a document to open once logged in
  bool viewer = false;     // take the viewer role once logged in
  std::string account;     // the login's account line (a join token); empty: the default
  std::string script;      // automation commands to run once logged in
  bool positioned = false;  // the class window at (x, y) instead of centred
  int x = 0, y = 0;
};

// Reads main()'s arguments into `options`. std::nullopt: go on. Otherwise the
// exit status after --help or --version (0) or a mistake (usage, 2).
std::optional<int> ParseOptions(int argc, char** argv, Options* options);

}  // namespace podium
