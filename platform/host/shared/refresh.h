// One refresh of the screen, the time that both halves count in: the
// output goes out within it and a frame drawn over within it is never
// sent (machine half), and bytes read ahead are handed out only while they
// are younger (file half). Both read it on one clock.
#pragma once

#include <time.h>

#include <cstdint>

namespace host {

// One refresh of a 60 Hz screen.
inline constexpr int64_t kRefreshNanoseconds = 16000000;

// The coarse monotonic clock, in nanoseconds: read from memory that the
// kernel keeps up to date, without a system call or a read of the hardware
// counter (7 ns, bench/freshness.cpp), and fine enough for one refresh. It
// moves in steps of its resolution and reads behind the time by up to one.
// Safe inside a signal handler.
inline int64_t CoarseNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace host
