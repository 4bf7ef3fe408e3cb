// Time for tests: a monotonic clock for the deadlines of waits, and the
// modification stamps of files to the nanosecond.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

namespace support {

// Milliseconds on the monotonic clock: for deadlines, never for dates.
int64_t NowMilliseconds();

// The modification time; {0, 0} when the file does not exist.
timespec MTime(const std::string& path);
bool SameTime(const timespec& a, const timespec& b);
// Sets both the access and the modification time; false when it failed.
bool SetTime(const std::string& path, time_t seconds, long nanoseconds);
// A modification time far from now, so that a copy dated like its source,
// or a file touched by mistake, shows.
void SetOldTime(const std::string& path, long nanoseconds);

}  // namespace support
