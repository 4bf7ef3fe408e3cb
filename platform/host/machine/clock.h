// The BIOS tick count on a host clock: ticks since local midnight at the
// program's start, carried on by the monotonic clock, so that a step of the
// wall clock or a change of daylight-saving time never stretches or cuts a
// wait.
#pragma once

#include <time.h>

#include <cstdint>

namespace host {

inline constexpr uint64_t kTimerHertz = 1193180;    // the PC timer's input clock
inline constexpr uint64_t kTimerDivisor = 65536;    // timer clocks per tick
inline constexpr uint32_t kTicksPerDay = 1573040;   // 1800B0h: where the BIOS restarts the count

// A span of time.
struct Span {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;  // 0 to 999999999
};

// The tick count `elapsed` after a start `since_midnight` past local
// midnight, restarting from 0 after every kTicksPerDay ticks.
uint32_t TickCount(Span since_midnight, Span elapsed);

// The monotonic clock in milliseconds, for the waits on keys and replies.
inline int64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Anchors the count at the local time of the program's start. TimerCount
// anchors itself on first use when nothing has.
void StartClock();

}  // namespace host
