// strongbox-token: prints one join token for a room of a strongboxd that runs
// with --secret-file, signed with the same secret. A school's own system can
// mint the same tokens with any JSON Web Token library (HS256).
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "strongbox/JoinToken.h"

namespace {

// Four hours: a school day's lesson and then some.
constexpr int kDefaultValidSeconds = 4 * 3600;
// At most 366 days, so the largest accepted --valid is 31622400 seconds.
constexpr int kMostValidSeconds = 366 * 24 * 3600;
// The limit counts bytes, not characters, so a UTF-8 name of two-byte letters is cut off at 100 of
// them.
constexpr size_t kMostNameBytes = 200;

// ParseOptions fills everything here except claims.expires, which main sets from the clock just
// before minting.
struct Options {
  std::string secretFile;
  strongbox::JoinClaims claims;
  int validSeconds = kDefaultValidSeconds;
};

// Returns an exit status when the program should end at once, after help, version or a mistake,
// and nullopt when `options` is complete; each failed check returns whatever Mistake gives back.
std::optional<int> ParseOptions(int argc, char** argv, Options* options) {
  tools::CommandLine line(
      "strongbox-token",
      "strongbox-token --secret-file FILE --room N --role presenter|viewer [--draw] [--name TEXT]\n"
      "                       [--valid SECONDS]",
      {
          {"secret-file", "FILE", "the secret strongboxd was started with (--secret-file)"},
          {"room", "N", "the room the token admits to, 0 to 65535"},
          {"role", "ROLE", "presenter (may do everything) or viewer (follows the presenter)"},
          {"draw", nullptr, "the viewer may annotate"},
          {"name", "TEXT", "the participant's name, kept in the server's trace"},
          {"valid", "SECONDS", "how long the token admits, from now (default 14400, 4 hours)"},
      });
  if (const std::optional<int> done = line.Parse(argc, argv)) return done;
  // An empty value is refused as well as a missing option, so ReadSecretFile never gets an empty
  // path.
  if (!line.IsSet("secret-file") || line.Value("secret-file").empty()) return line.Mistake("--secret-file is required");
  options->secretFile = line.Value("secret-file");
  int room = 0;
  if (!line.IsSet("room")) return line.Mistake("--room is required");
  if (!tools::ParseNumber(line.Value("room"), 0, 65535, &room))
    return line.Mistake("bad room \"" + line.Value("room") + "\" (0 to 65535)");
  // The range check above keeps this cast lossless.
  options->claims.room = static_cast<uint16_t>(room);
  // Any text other than the two role words, including none at all, ends in the mistake below.
  const std::string role = line.Value("role");
  if (role == "presenter") options->claims.role = strongbox::TokenRole::kPresenter;
  else if (role == "viewer") options->claims.role = strongbox::TokenRole::kViewer;
  else return line.Mistake("--role wants presenter or viewer");
  options->claims.draw = line.IsSet("draw");
  if (options->claims.draw && options->claims.role != strongbox::TokenRole::kViewer)
    return line.Mistake("--draw goes with --role viewer (a presenter draws anyway)");
  options->claims.name = line.Value("name");
  if (options->claims.name.size() > kMostNameBytes)
    return line.Mistake("--name takes at most " + std::to_string(kMostNameBytes) + " bytes");
  // Without --valid, validSeconds keeps its four-hour default; 0 is refused, so a token cannot be
  // born expired.
  if (line.IsSet("valid") && !tools::ParseNumber(line.Value("valid"), 1, kMostValidSeconds, &options->validSeconds))
    return line.Mistake("bad --valid \"" + line.Value("valid") + "\" (1 to " + std::to_string(kMostValidSeconds) +
                        " seconds)");
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> done = ParseOptions(argc, argv, &options)) return *done;
  std::string error;
  std::optional<std::string> secret = strongbox::ReadSecretFile(options.secretFile, &error);
  if (!secret) {
    std::fprintf(stderr, "strongbox-token: %s\n", error.c_str());
    return tools::kUsageExit;
  }
  // The expiry is absolute Unix time: for example, a clock reading of 1000000 plus the default
  // 14400 gives 1014400.
  options.claims.expires = static_cast<int64_t>(std::time(nullptr)) + options.validSeconds;
  const strongbox::JoinTokenKey key(std::move(*secret));
  // One token and a newline on standard output, so a script can take the first line.
  std::printf("%s\n", key.Mint(options.claims).c_str());
  return 0;
}
