// The timer tick count (0040:006Ch) from the host's clocks.
#include "platform/host/machine/clock.h"

#include <time.h>

#include <cstdint>

#include "platform/dos_bios.h"

namespace host {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

bool anchored = false;
Span start_since_midnight;
timespec start_monotonic{};

// Timer clocks in a span, whole ones only. The seconds and the fraction are
// counted apart so that no product overflows, however long the run.
uint64_t TimerClocks(Span span) {
  if (span.seconds < 0 || span.nanoseconds < 0) return 0;
  return static_cast<uint64_t>(span.seconds) * kTimerHertz +
         static_cast<uint64_t>(span.nanoseconds) * kTimerHertz / kNanosecondsPerSecond;
}

}  // namespace

uint32_t TickCount(Span since_midnight, Span elapsed) {
  uint64_t clocks = TimerClocks(since_midnight) + TimerClocks(elapsed);
  return static_cast<uint32_t>((clocks / kTimerDivisor) % kTicksPerDay);
}

void StartClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  clock_gettime(CLOCK_MONOTONIC, &start_monotonic);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  start_since_midnight.seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  start_since_midnight.nanoseconds = now.tv_nsec;
  anchored = true;
}

uint32_t TimerCount() {
  if (!anchored) StartClock();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  Span elapsed;
  elapsed.seconds = now.tv_sec - start_monotonic.tv_sec;
  elapsed.nanoseconds = now.tv_nsec - start_monotonic.tv_nsec;
  if (elapsed.nanoseconds < 0) {
    elapsed.nanoseconds += kNanosecondsPerSecond;
    --elapsed.seconds;
  }
  return TickCount(start_since_midnight, elapsed);
}

}  // namespace host
