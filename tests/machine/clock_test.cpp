// The tick count: counted from local midnight, restarted each day.
#include <time.h>

#include <gtest/gtest.h>

#include "platform/dos_bios.h"
#include "platform/host/machine/clock.h"

namespace {

TEST(TickCount, CountsFromLocalMidnightAndRestartsEachDay) {
  struct Row {
    const char* name;
    host::Span since_midnight;
    host::Span elapsed;
    uint32_t expected;
  };
  const Row rows[] = {
      {"at midnight", {0, 0}, {0, 0}, 0},
      {"half a second", {0, 0}, {0, 500000000}, 9},
      {"one second", {0, 0}, {1, 0}, 18},
      {"ten seconds", {0, 0}, {10, 0}, 182},
      {"started at noon", {43200, 0}, {0, 0}, 786520},
      {"last tick of the day", {0, 0}, {86399, 997000000}, 1573039},
      {"the count restarts at 1573040", {0, 0}, {86399, 997854473}, 0},
      {"started before midnight, run past it", {86399, 0}, {2, 0}, 18},
      {"ten years later, no overflow", {0, 0}, {315360000, 0}, 142},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(host::TickCount(row.since_midnight, row.elapsed), row.expected) << row.name;
  }
}

TEST(TickCount, TimerCountIsTheLocalTimeOfDay) {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  int64_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // The count could restart from zero between the two clock readings and fall far below the
  // expected value.
  if (seconds > 86390) GTEST_SKIP() << "too close to midnight";
  host::StartClock();
  // The product passes 32 bits within the first hour or so, hence the 64-bit seconds.
  int64_t expected = seconds * 1193180 / 65536;
  int64_t count = host::TimerCount();
  EXPECT_GE(count, expected - 1);
  EXPECT_LE(count, expected + 40);  // a slow machine may take a while between the readings
}

}  // namespace
