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
  size_t column = 0;
  for (const auto& [form, help] : options) column = std::max(column, 2 + form.size() + 2);
  std::string text;
  for (const auto& [form, help] : options) {
    std::string line = "  " + form;
    line.append(column - line.size(), ' ');
    for (char c : help) {
      line += c;
      if (c == '\n') line.append(column, ' ');
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace

bool ParseSeconds(std::string_view text, double most, double* out) {
  if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) return false;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value) || value > most) return false;
  *out = value;
  return true;
}

CommandLine::CommandLine(const char* program, const char* synopsis, std::initializer_list<OptionHelp> options)
    : program_(program) {
  std::vector<std::pair<std::string, std::string>> forms;
  for (const OptionHelp& option : options) {
    const QString name = QString::fromUtf8(option.name), help = QString::fromUtf8(option.help);
    if (option.value) {
      parser_.addOption(QCommandLineOption(name, help, QString::fromUtf8(option.value)));
      forms.emplace_back(std::string("--") + option.name + " " + option.value, option.help);
    } else {
      parser_.addOption(QCommandLineOption(name, help));
      forms.emplace_back(std::string("--") + option.name, option.help);
    }
  }
  parser_.addOption(QCommandLineOption(QStringList{"h", "help"}, "show this text"));
  parser_.addOption(QCommandLineOption("version", "show the version"));
  forms.emplace_back("--help", "show this text");
  forms.emplace_back("--version", "show the version");
  usage_ = std::string("usage: ") + synopsis + "\n" + OptionLines(forms);
}

std::optional<int> CommandLine::Parse(int argc, char** argv) {
  QStringList arguments{QString::fromUtf8(program_)};
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (!parser_.parse(arguments)) return Mistake(parser_.errorText().toStdString());
  if (!parser_.positionalArguments().isEmpty())
    return Mistake("unexpected argument \"" + parser_.positionalArguments().front().toStdString() + "\"");
  if (parser_.isSet("help")) {
    std::fputs(usage_.c_str(), stdout);
    return 0;
  }
  if (parser_.isSet("version")) {
    std::printf("%s %s\n", program_, FOLIO_VERSION);
    return 0;
  }
  return std::nullopt;
}

bool CommandLine::IsSet(const char* name) const { return parser_.isSet(QString::fromUtf8(name)); }

std::string CommandLine::Value(const char* name) const {
  return parser_.value(QString::fromUtf8(name)).toLocal8Bit().toStdString();
}

std::vector<std::string> CommandLine::Values(const char* name) const {
  std::vector<std::string> values;
  for (const QString& value : parser_.values(QString::fromUtf8(name))) values.push_back(value.toLocal8Bit().toStdString());
  return values;
}

void CommandLine::Conceal(int argc, char** argv, const char* name) {
  const std::string option = std::string("--") + name;
  for (int i = 1; i < argc; ++i) {
    char* value = nullptr;
    if (option == argv[i] && i + 1 < argc) value = argv[++i];
    else if (std::strncmp(argv[i], (option + "=").c_str(), option.size() + 1) == 0) value = argv[i] + option.size() + 1;
    if (value) std::memset(value, '*', std::strlen(value));
  }
}

bool IsAccountLine(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  return true;
}

int CommandLine::Mistake(const std::string& message) const {
  std::fprintf(stderr, "%s: %s\n%s", program_, message.c_str(), usage_.c_str());
  return kUsageExit;
}

}  // namespace tools
