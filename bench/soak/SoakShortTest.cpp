// The soak load in small: every action reaches every member present, joiners get
// in and their deliveries have no gaps. No timing is asserted.
#include <gtest/gtest.h>

#include "SoakLoad.h"

namespace {

TEST(SoakShort, EveryActionReachesEveryMemberWhileOthersComeAndGo) {
  soak::SoakConfig config;
  config.server = STRONGBOXD_PATH;
  config.seconds = 3;
  config.rooms = 4;
  config.members = 6;
  config.bigRoom = 30;
  config.intervalMs = 20;
  config.churnPerSecond = 20;
  config.stayMinSeconds = 0.1;
  config.stayMaxSeconds = 1;
  config.warmupSeconds = 0.5;
  const soak::SoakResult r = soak::RunSoak(config);
  EXPECT_GT(r.actionsSent, 0u);
  EXPECT_EQ(r.deliveries, r.expectedDeliveries);
  EXPECT_EQ(r.lost, 0u);
  EXPECT_EQ(r.misrouted, 0u);
  EXPECT_GT(r.churnJoins, 0u);
  EXPECT_EQ(r.churnRefused, 0u);
  EXPECT_GT(r.churnDeliveries, 0u);
  EXPECT_GT(r.rssEndKiB, 0);
}

}  // namespace
