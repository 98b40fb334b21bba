/*
 * Parses a tool's command line. The constructor records the tool's accepted --options, adds the
 * built-in -h, --help and --version, and builds the usage text. Parse reads argv into a map from
 * option name to each value given, prints any mistake together with the usage, and handles help
 * and version itself. When Parse returns nullopt, the caller goes on to query options with IsSet,
 * Value and Values. ParseSeconds and IsAccountLine check single values, and Conceal overwrites an
 * option's value in argv in place.
 */
#include "CommandLine.h"

#include <cstring>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace tools {

namespace {

// The option column of the usage text: "--name VALUE" and its help, the helps
// lined up two columns after the longest.
std::string OptionLines(const std::vector<std::pair<std::string, std::string>>& options) {
  // The column is 2 + longest form + 2. For example, forms "--rotate N" and "--help" give a column
  // of 14, so every help starts two spaces after the longest form.
  size_t column = 0;
  for (const auto& [form, help] : options) column = std::max(column, 2 + form.size() + 2);
  std::string text;
  for (const auto& [form, help] : options) {
    std::string line = "  " + form;
    line.append(column - line.size(), ' ');
    for (char c : help) {
      line += c;
      // A newline inside a help string continues on a new line indented to the same column.
      if (c == '\n') line.append(column, ' ');
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace

// Requiring a leading digit or '.' keeps signs, spaces, "inf" and "nan" away from from_chars. The
// whole text must then be consumed and the value must be finite and no more than most. With most =
// 2, "1.5" passes while "1.5s" and "3" fail.
bool ParseSeconds(std::string_view text, double most, double* out) {
  if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) return false;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value) || value > most) return false;
  *out = value;
  return true;
}

// takesValue is set when the option has a value placeholder, and the usage shows it as "--name
// VALUE". -h is accepted but gets no usage line of its own.
CommandLine::CommandLine(const char* program, const char* synopsis, std::initializer_list<OptionHelp> options)
    : program_(program) {
  std::vector<std::pair<std::string, std::string>> forms;
  for (const OptionHelp& option : options) {
    options_.push_back({option.name, option.value != nullptr});
    forms.emplace_back(std::string("--") + option.name + (option.value ? std::string(" ") + option.value : ""),
                       option.help);
  }
  options_.push_back({"h", false});
  options_.push_back({"help", false});
  options_.push_back({"version", false});
  forms.emplace_back("--help", "show this text");
  forms.emplace_back("--version", "show the version");
  usage_ = std::string("usage: ") + synopsis + "\n" + OptionLines(forms);
}

// A linear search; if a name appears twice, the first entry wins.
const CommandLine::Option* CommandLine::Find(const std::string& name) const {
  for (const Option& option : options_)
    if (option.name == name) return &option;
  return nullptr;
}

// Returns the first mistake as a message, or an empty string. A lone "-", and every argument after
// "--", count as positional. Each occurrence is appended, so repeated options collect all their
// values, and a switch records an empty string.
std::string CommandLine::Read(int argc, char** argv) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      positional_.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument[1] == '-') {
      // "--name=value" and "--name value" both work for options that take values. An '=' after a
      // switch is an error.
      const size_t equals = argument.find('=');
      const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const Option* option = Find(name);
      if (!option) return "Unknown option '" + name + "'.";
      if (!option->takesValue) {
        if (equals != std::string::npos) return "Unexpected value after '--" + name + "'.";
        given_[name].emplace_back();
      } else if (equals != std::string::npos) {
        given_[name].push_back(argument.substr(equals + 1));
      } else if (i + 1 < argc) {
        given_[name].push_back(argv[++i]);
      } else {
        return "Missing value after '--" + name + "'.";
      }
    } else {
      // One-letter switches, several of them in one argument.
      for (size_t k = 1; k < argument.size(); ++k) {
        const std::string name(1, argument[k]);
        const Option* option = Find(name);
        if (!option || option->takesValue) return "Unknown option '" + name + "'.";
        given_[name].emplace_back();
      }
    }
  }
  return {};
}

// Any positional argument is a mistake, so tools using this take options only. Help is checked
// before version; both print and return 0.
std::optional<int> CommandLine::Parse(int argc, char** argv) {
  const std::string mistake = Read(argc, argv);
  if (!mistake.empty()) return Mistake(mistake);
  if (!positional_.empty()) return Mistake("unexpected argument \"" + positional_.front() + "\"");
  if (IsSet("help") || IsSet("h")) {
    std::fputs(usage_.c_str(), stdout);
    return 0;
  }
  if (IsSet("version")) {
    std::printf("%s %s\n", program_, FOLIO_VERSION);
    return 0;
  }
  return std::nullopt;
}

// True after any occurrence, even a switch that stored only an empty string.
bool CommandLine::IsSet(const char* name) const { return given_.count(name) != 0; }

// The last occurrence wins. An absent option gives an empty string, the same as an empty value
// that was given.
std::string CommandLine::Value(const char* name) const {
  auto it = given_.find(name);
  return it == given_.end() ? std::string() : it->second.back();
}

std::vector<std::string> CommandLine::Values(const char* name) const {
  auto it = given_.find(name);
  return it == given_.end() ? std::vector<std::string>() : it->second;
}

// Overwrites the value of --name with '*' in place in argv, in both the separate and the "="
// spelling, keeping its length.
void CommandLine::Conceal(int argc, char** argv, const char* name) {
  const std::string option = std::string("--") + name;
  for (int i = 1; i < argc; ++i) {
    char* value = nullptr;
    if (option == argv[i] && i + 1 < argc) value = argv[++i];
    else if (std::strncmp(argv[i], (option + "=").c_str(), option.size() + 1) == 0) value = argv[i] + option.size() + 1;
    if (value) std::memset(value, '*', std::strlen(value));
  }
}

// True only for non-empty text made entirely of printable ASCII, 0x20 through 0x7E.
bool IsAccountLine(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  return true;
}

// Writes "program: message", then the usage, to stderr, and returns kUsageExit for the caller to
// exit with.
int CommandLine::Mistake(const std::string& message) const {
  std::fprintf(stderr, "%s: %s\n%s", program_, message.c_str(), usage_.c_str());
  return kUsageExit;
}

}  // namespace tools
