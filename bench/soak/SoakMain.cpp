// soak_bench: classrooms at a teacher's pace against strongboxd for a long time.
// Each room's presenter sends a 16-byte scroll action and a 200-byte drawing
// message in turn, one every INTERVAL ms; members join random rooms and leave
// again. Prints the deliveries (and any lost), the delivery latency and the
// server's memory after the warm-up and at the end.
//
//   soak_bench [--seconds S] [--rooms N] [--members M] [--big-room B] [--interval MS]
//              [--churn JOINS_PER_SECOND] [--warmup S]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "LoadTools.h"
#include "SoakLoad.h"

namespace {

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  bench::SetProgramName("soak_bench");
  soak::SoakConfig config;
  config.server = STRONGBOXD_PATH;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool value = i + 1 < argc;
    if (arg == "--seconds" && value) config.seconds = std::atof(argv[++i]);
    else if (arg == "--rooms" && value) config.rooms = std::atoi(argv[++i]);
    else if (arg == "--members" && value) config.members = std::atoi(argv[++i]);
    else if (arg == "--big-room" && value) config.bigRoom = std::atoi(argv[++i]);
    else if (arg == "--interval" && value) config.intervalMs = std::atoi(argv[++i]);
    else if (arg == "--churn" && value) config.churnPerSecond = std::atof(argv[++i]);
    else if (arg == "--warmup" && value) config.warmupSeconds = std::atof(argv[++i]);
    else {
      std::fprintf(stderr,
                   "usage: soak_bench [--seconds S] [--rooms N] [--members M] [--big-room B] [--interval MS]\n"
                   "                  [--churn JOINS_PER_SECOND] [--warmup S]\n");
      return 2;
    }
  }
  std::printf("soak: %d rooms x %d members + one room of %d, %.0f s, one action per %d ms per presenter, "
              "%.1f joins/s staying %.0f-%.0f s\n",
              config.rooms, config.members, config.bigRoom, config.seconds, config.intervalMs,
              config.churnPerSecond, config.stayMinSeconds, config.stayMaxSeconds);
  std::printf("  load average before: %s\n", LoadAverage().c_str());
  std::fflush(stdout);
  const soak::SoakResult r = soak::RunSoak(config);
  std::printf("  load average after:  %s\n", LoadAverage().c_str());
  std::printf("  actions sent %llu, deliveries %llu of %llu expected, lost %llu, misrouted %llu\n",
              static_cast<unsigned long long>(r.actionsSent), static_cast<unsigned long long>(r.deliveries),
              static_cast<unsigned long long>(r.expectedDeliveries), static_cast<unsigned long long>(r.lost),
              static_cast<unsigned long long>(r.misrouted));
  std::printf("  joiners %llu (refused %llu), deliveries to them %llu\n",
              static_cast<unsigned long long>(r.churnJoins), static_cast<unsigned long long>(r.churnRefused),
              static_cast<unsigned long long>(r.churnDeliveries));
  std::printf("  latency p50 %.0f us, p99 %.0f us, max %.0f us\n", r.p50us, r.p99us, r.maxUs);
  const double growth = r.rssStartKiB > 0 ? 100.0 * (r.rssEndKiB - r.rssStartKiB) / r.rssStartKiB : 0;
  std::printf("  server memory (resident): joined %ld KiB, start %ld KiB, end %ld KiB (%+.1f %%), peak %ld KiB\n",
              r.rssJoinedKiB, r.rssStartKiB, r.rssEndKiB, growth, r.peakKiB);
  std::printf("  server processor time %.1f s in %.0f s of load\n", r.serverCpuSeconds, r.loadSeconds);
  const bool whole = r.lost == 0 && r.misrouted == 0 && r.churnRefused == 0 && r.deliveries == r.expectedDeliveries;
  std::printf("  goal: no lost delivery %s, end memory within 10 %% of the start %s\n", whole ? "met" : "MISSED",
              growth <= 10.0 ? "met" : "MISSED");
  return whole ? 0 : 1;
}
