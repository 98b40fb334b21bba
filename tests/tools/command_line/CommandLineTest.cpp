// The command lines of strongboxd and folio-host.
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include "CommandLine.h"

namespace {

// Each text goes through ParseNumber with the range 0 to 65535. Only plain decimal digits within
// it are read, leading zeros included ("0080" is 80). Signs (even "-0"), spaces, hex, fractions
// and values past the range are refused.
TEST(ParseNumber, TakesDigitsOnlyWithinTheRange) {
  struct Case {
    const char* text;
    bool read;
    int value;
  } cases[] = {
      {"0", true, 0},         {"65535", true, 65535}, {"0080", true, 80}, {"65536", false, 0},
      {"", false, 0},         {"-1", false, 0},       {"-0", false, 0},   {"+1", false, 0},
      {" 1", false, 0},       {"1 ", false, 0},       {"0x10", false, 0}, {"1.5", false, 0},
      {"99999999999", false, 0},
  };
  for (const Case& c : cases) {
    // The -7 starting value shows that a refused text leaves the output untouched.
    int value = -7;
    EXPECT_EQ(tools::ParseNumber(c.text, 0, 65535, &value), c.read) << '"' << c.text << '"';
    EXPECT_EQ(value, c.read ? c.value : -7) << '"' << c.text << "\" (left alone when refused)";
  }
  int value = 0;
  // The lower bound counts as well: "0" is refused when the range starts at 1.
  EXPECT_FALSE(tools::ParseNumber("0", 1, 65535, &value)) << "below the range";
}

// ParseSeconds accepts decimals with or without a leading digit and the exponent form, up to and
// including the 1000 limit. Signs, spaces, units, infinity, NaN and hexadecimal floats are
// refused.
TEST(ParseSeconds, TakesFinitePlainNumbersUpToTheLimit) {
  struct Case {
    const char* text;
    bool read;
    double value;
  } cases[] = {
      {"0", true, 0},       {"0.3", true, 0.3},  {".5", true, 0.5},   {"20", true, 20},   {"1e2", true, 100},
      {"1000", true, 1000}, {"1001", false, 0},  {"", false, 0},      {"-1", false, 0},   {"+1", false, 0},
      {" 1", false, 0},     {"1s", false, 0},    {"inf", false, 0},   {"nan", false, 0},  {"0x1p3", false, 0},
  };
  for (const Case& c : cases) {
    double value = -7;
    EXPECT_EQ(tools::ParseSeconds(c.text, 1000, &value), c.read) << '"' << c.text << '"';
    EXPECT_EQ(value, c.read ? c.value : -7) << '"' << c.text << '"';
  }
}

// Each case parses its arguments against two options, "port" with a value and "quiet" without. A
// mistake must give kUsageExit and a stderr that starts with the message and then the usage line;
// otherwise Parse returns nullopt and the values are checked.
TEST(CommandLine, ReadsLongOptionsSwitchesAndMistakes) {
  struct Case {
    std::vector<std::string> arguments;
    const char* mistake;  // nullptr: read without one
    std::vector<std::string> ports;
    bool quiet;
  } cases[] = {
      {{"--port", "9100"}, nullptr, {"9100"}, false},
      {{"--port=9100"}, nullptr, {"9100"}, false},
      {{"--port="}, nullptr, {""}, false},
      {{"--port", "--quiet"}, nullptr, {"--quiet"}, false},  // a value is the next argument, whatever it is
      {{"--port", "1", "--quiet", "--port", "2"}, nullptr, {"1", "2"}, true},
      {{"--quiet", "--", "--port"}, "unexpected argument \"--port\"", {}, true},
      {{"-"}, "unexpected argument \"-\"", {}, false},
      {{"--port"}, "Missing value after '--port'.", {}, false},
      {{"--quiet=1"}, "Unexpected value after '--quiet'.", {}, false},
      {{"--bogus"}, "Unknown option 'bogus'.", {}, false},
      {{"-x"}, "Unknown option 'x'.", {}, false},
      {{"-hx"}, "Unknown option 'x'.", {}, false},
      {{"-port"}, "Unknown option 'p'.", {}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += a + " ";
    SCOPED_TRACE(shown);
    tools::CommandLine line("prog", "prog [--port N] [--quiet]",
                            {{"port", "N", "the port"}, {"quiet", nullptr, "say less"}});
    std::vector<std::string> storage = {"prog"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    // The strings in storage outlive argv, whose pointers point into them.
    for (std::string& s : storage) argv.push_back(s.data());
    ::testing::internal::CaptureStderr();
    const std::optional<int> done = line.Parse(static_cast<int>(argv.size()), argv.data());
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.mistake) {
      EXPECT_EQ(done, std::optional<int>(tools::kUsageExit));
      // rfind at position 0 checks that the captured text starts with the expected prefix.
      EXPECT_EQ(err.rfind(std::string("prog: ") + c.mistake + "\nusage: prog ", 0), 0u) << err;
      continue;
    }
    EXPECT_EQ(done, std::nullopt) << err;
    // Repeated options keep every value in order; Value gives the last one and IsSet whether any
    // was seen.
    EXPECT_EQ(line.Values("port"), c.ports);
    EXPECT_EQ(line.Value("port"), c.ports.empty() ? "" : c.ports.back());
    EXPECT_EQ(line.IsSet("port"), !c.ports.empty());
    EXPECT_EQ(line.IsSet("quiet"), c.quiet);
  }
}

struct Program {
  const char* name;
  const char* path;
};
const Program kPrograms[] = {{"strongboxd", STRONGBOXD_PATH}, {"folio-host", FOLIO_HOST_PATH}};

struct Outcome {
  int status = -1;  // -1: did not end by itself
  std::string out, err;
};

// Waits ten seconds, then kills; status stays -1 for a timeout or a crash, so only a normal exit
// yields its exit code.
Outcome RunProgram(const char* path, const QStringList& arguments) {
  QProcess process;
  process.start(path, arguments);
  Outcome run;
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished(5000);
  } else if (process.exitStatus() == QProcess::NormalExit) {
    run.status = process.exitCode();
  }
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

// Both spellings of help must exit 0 and print the usage, starting with "usage: NAME " and listing
// --version, on stdout, with nothing on stderr.
TEST(ToolCommandLine, HelpPrintsTheUsageAndEndsWell) {
  for (const Program& program : kPrograms) {
    for (const char* help : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(program.name) + " " + help);
      const Outcome run = RunProgram(program.path, {help});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out.rfind(std::string("usage: ") + program.name + " ", 0), 0u) << run.out;
      EXPECT_NE(run.out.find("  --version "), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST(ToolCommandLine, VersionIsTheProjectVersion) {
  // pgx is checked only for its version, not for help or mistakes.
  const Program versioned[] = {kPrograms[0], kPrograms[1], {"pgx", PGX_PATH}};
  for (const Program& program : versioned) {
    const Outcome run = RunProgram(program.path, {"--version"});
    EXPECT_EQ(run.status, 0) << program.name;
    // The whole stdout must be the name, a space, the version and one newline.
    EXPECT_EQ(run.out, std::string(program.name) + " " + FOLIO_VERSION + "\n");
    EXPECT_EQ(run.err, "");
  }
}

// Every mistake must exit 2 with nothing on stdout, and stderr must hold both the given text and a
// usage line. A bare --port after --help is still a mistake, and "4294967296" is one past the
// 32-bit unsigned range.
TEST(ToolCommandLine, MistakesPrintWhatAndTheUsageAndExitTwo) {
  struct Case {
    const char* program;
    QStringList arguments;
    const char* says;
  } cases[] = {
      {STRONGBOXD_PATH, {"--port", "65536"}, "bad port \"65536\""},
      {STRONGBOXD_PATH, {"--port", "+80"}, "bad port \"+80\""},
      {STRONGBOXD_PATH, {"--port="}, "bad port \"\""},
      {STRONGBOXD_PATH, {"--room", "1", "--room", "2x"}, "bad room \"2x\""},
      {STRONGBOXD_PATH, {"--room", "1", "stray"}, "unexpected argument \"stray\""},
      {STRONGBOXD_PATH, {"--help", "--port"}, "--port"},
      {STRONGBOXD_PATH, {"-x"}, "'x'"},
      {STRONGBOXD_PATH, {"--max-upload", "0"}, "bad upload size \"0\""},
      {STRONGBOXD_PATH, {"--max-upload", "4294967296"}, "bad upload size"},
      {STRONGBOXD_PATH, {"--max-upload", "1M"}, "bad upload size \"1M\""},
      {STRONGBOXD_PATH, {"--join-timeout", "0"}, "bad join time-out \"0\""},
      {STRONGBOXD_PATH, {"--join-timeout", "3601"}, "bad join time-out"},
      {STRONGBOXD_PATH, {"--join-timeout", "1.5"}, "bad join time-out"},
      {FOLIO_HOST_PATH, {"--connect", "127.0.0.1:65536"}, "--connect wants HOST:PORT"},
      {FOLIO_HOST_PATH, {"--connect", "127.0.0.1: 80"}, "--connect wants HOST:PORT"},
      {FOLIO_HOST_PATH, {"--connect=127.0.0.1:80", "--exit-after", "inf"}, "--exit-after wants"},
      {FOLIO_HOST_PATH, {"--connect", "127.0.0.1:80", "--exit-after", "-1"}, "--exit-after wants"},
      {FOLIO_HOST_PATH, {"--connect", "127.0.0.1:80", "--exit-after", "1e10"}, "--exit-after wants"},
      {FOLIO_HOST_PATH, {"--connect", "127.0.0.1:80", "--", "--exit-after"}, "unexpected argument"},
      {FOLIO_HOST_PATH, {"--exit-after", "1"}, "--connect is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + std::string(" ") + c.arguments.join(' ').toStdString());
    const Outcome run = RunProgram(c.program, c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // The usage must start a line of its own, hence the leading newline.
    EXPECT_NE(run.err.find("\nusage: "), std::string::npos) << run.err;
  }
}

}  // namespace
