// The soak load: many rooms at a teacher's pace for a long time, with members
// joining and leaving, against a real strongboxd. Counts every delivery, so that
// a lost one shows, and reads the server's memory at the start and the end.
#pragma once

#include <cstdint>
#include <string>

namespace soak {

struct SoakConfig {
  std::string server;             // the strongboxd program
  double seconds = 60;            // of load, warm-up included
  int rooms = 50;                 // ordinary rooms ...
  int members = 50;               // ... of this many members, the presenter included
  int bigRoom = 200;              // members of one more room (0: none; at most 200)
  int intervalMs = 250;           // between two actions of a presenter, scroll and drawing in turn
  double churnPerSecond = 5;      // joins to random ordinary rooms; each joiner leaves again
  double stayMinSeconds = 1;      // how long a joiner stays, chosen evenly in between
  double stayMaxSeconds = 10;
  double warmupSeconds = 5;       // of load before the starting memory is read
  uint32_t seed = 1;
};

struct SoakResult {
  uint64_t actionsSent = 0;
  // To the members present from the first action to the last: every action of
  // their room but their own.
  uint64_t deliveries = 0;
  uint64_t expectedDeliveries = 0;
  // Gaps in what a member received, and what had not arrived 10 s after the
  // last action; members who joined later count from their first action.
  uint64_t lost = 0;
  uint64_t misrouted = 0;  // an action of another room
  uint64_t churnJoins = 0;
  uint64_t churnRefused = 0;  // joins that got no welcome
  uint64_t churnDeliveries = 0;
  double p50us = 0, p99us = 0, maxUs = 0;  // delivery latency, every delivery counted
  long rssJoinedKiB = 0;  // server memory when everybody has joined
  long rssStartKiB = 0;   // ... after the warm-up
  long rssEndKiB = 0;     // ... when the last action has been delivered
  long peakKiB = 0;
  double serverCpuSeconds = 0;  // during the load
  double loadSeconds = 0;
};

// Runs the load; fails the program (exit 1) when the server cannot be started or
// the fixed members cannot join.
SoakResult RunSoak(const SoakConfig& config);

}  // namespace soak
