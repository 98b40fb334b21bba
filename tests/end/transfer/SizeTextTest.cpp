/*
 * Checks how byte counts become text and a percentage. Sizes are written as base-1024 groups
 * joined by commas, the total carrying a label and the sent count bare. The percentage is -1 for a
 * zero total and never exceeds 100.
 */
#include <gtest/gtest.h>

#include "transfer/SizeText.h"

namespace {

struct SizeCase {
  uint32_t bytes;
  const char* total;
  const char* sent;
};

TEST(SizeText, GroupsOfBinaryThousandsWithoutLeadingZeros) {
  // 5000 is 4 * 1024 + 904, hence "4,904"; inner groups are not zero-padded.
  const SizeCase cases[] = {
      {0, "大小:0", "0"},
      {1023, "大小:1023", "1023"},
      {1024, "大小:1,0", "1,0"},
      {5000, "大小:4,904", "4,904"},
      {1048575, "大小:1023,1023", "1023,1023"},
      {1048576, "大小:1,0,0", "1,0,0"},
      {1048576 + 512 * 1024 + 300, "大小:1,512,300", "1,512,300"},
      {0xFFFFFFFFu, "大小:4095,1023,1023", "4095,1023,1023"},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(transfer::TotalSizeText(c.bytes), c.total) << c.bytes;
    EXPECT_EQ(transfer::SentSizeText(c.bytes), c.sent) << c.bytes;
  }
}

TEST(SizeText, PercentWithoutOverflowAndNoneWhileTheTotalIsZero) {
  EXPECT_EQ(transfer::ProgressPercent(5, 0), -1);
  // 4096 * 100 / 5000 is 81.92, so the percentage truncates.
  EXPECT_EQ(transfer::ProgressPercent(4096, 5000), 81);
  EXPECT_EQ(transfer::ProgressPercent(0xFFFFFFFFu, 0xFFFFFFFFu), 100);  // sent * 100 needs 39 bits
  EXPECT_EQ(transfer::ProgressPercent(0x80000000u, 0xFFFFFFFFu), 50);
  EXPECT_EQ(transfer::ProgressPercent(5000, 100), 100);  // the total still says 100 while it starts
}

}  // namespace
