/*
 * Thin wrappers over the POSIX calls for clocks and file stamps; a path that is a symbolic link is
 * followed, both in reading and in setting.
 */
#include "tests/support/clock.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace support {

int64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 2 s and 345678901 ns give 2345: the fraction is cut, not rounded.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

timespec MTime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {0, 0};
  return st.st_mtim;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SetTime(const std::string& path, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

void SetOldTime(const std::string& path, long nanoseconds) { SetTime(path, 1500000000, nanoseconds); }

}  // namespace support
