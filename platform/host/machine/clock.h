// The BIOS tick count on a host clock: ticks since local midnight at the
// program's start, carried on by the monotonic clock, so that a step of the
// wall clock or a change of daylight-saving time never stretches or cuts a
// wait.
#pragma once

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

// Anchors the count at the local time of the program's start. TimerCount
// anchors itself on first use when nothing has.
void StartClock();

}  // namespace host
