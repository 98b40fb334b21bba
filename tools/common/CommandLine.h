// What strongboxd and folio-host share in reading their command lines: numbers
// read one way, and long options read the way Qt's command-line parser reads
// them (without Qt, which the server does not load), answering --help and
// --version and turning every mistake into the usage text and exit status 2.
#pragma once

#include <charconv>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <map>
#include <vector>

namespace tools {

// Exit status after bad arguments.
inline constexpr int kUsageExit = 2;

// REQUIRES: 0 <= low <= high.
// Reads the whole of `text` as a decimal number from `low` to `high`: digits only,
// no sign, blanks or other bases.
template <typename Int>
bool ParseNumber(std::string_view text, Int low, Int high, Int* out) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  Int value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value < low || value > high) return false;
  *out = value;
  return true;
}

// True for a text that may be the account line of a login: printable ASCII, not
// empty (a join token is).
bool IsAccountLine(std::string_view text);

// Reads the whole of `text` as a number of seconds from 0 to `most`, with an
// optional fraction or exponent ("0.3", "2", "1e2"); no sign, blanks, infinities.
bool ParseSeconds(std::string_view text, double most, double* out);

// One option as the usage text shows it.
struct OptionHelp {
  const char* name;   // without the dashes
  const char* value;  // what its value is called; nullptr for a switch
  const char* help;   // further lines after '\n' line up under the first
};

// A program's command line, read before any Qt application exists (so that a
// mistake needs no display). The options are long ones ("--port 9100" or
// "--port=9100"; an option that takes a value takes the next argument whatever
// it is); --help (also -h) and --version are added. A single dash starts
// one-letter options ("-h"); "--" ends the options.
class CommandLine {
 public:
  // `synopsis` is the usage line without "usage: ".
  CommandLine(const char* program, const char* synopsis, std::initializer_list<OptionHelp> options);

  // Reads main()'s arguments. std::nullopt: go on with the options. Otherwise the
  // program's exit status, after the usage or version (0, standard output) or a
  // mistake and the usage (kUsageExit, standard error) was printed: unknown
  // options, missing values and stray arguments are mistakes.
  std::optional<int> Parse(int argc, char** argv);

  bool IsSet(const char* name) const;
  // The last value given for the option ("" when none).
  std::string Value(const char* name) const;
  // Every value given for the option, in order.
  std::vector<std::string> Values(const char* name) const;

  // Prints "PROGRAM: message" and the usage on standard error; returns kUsageExit.
  int Mistake(const std::string& message) const;

  // Overwrites the values of the option in main()'s arguments with '*', so that
  // the process list no longer shows them (a join token is a credential). Call
  // after Parse.
  static void Conceal(int argc, char** argv, const char* name);

  const std::string& Usage() const { return usage_; }

 private:
  struct Option {
    std::string name;
    bool takesValue;
  };
  const Option* Find(const std::string& name) const;
  // Reads the arguments; the mistake's text, empty when there is none.
  std::string Read(int argc, char** argv);

  const char* program_;
  std::string usage_;
  std::vector<Option> options_;
  std::map<std::string, std::vector<std::string>> given_;  // by name; a switch gets "" per use
  std::vector<std::string> positional_;
};

}  // namespace tools
