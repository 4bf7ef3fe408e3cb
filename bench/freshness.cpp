// What each way of knowing that read-ahead bytes may be stale costs, beside
// the work the copy does for every 8192-byte block anyway.
//
//   c++ -std=c++20 -O2 bench/freshness.cpp -o build-bench/freshness
//   build-bench/freshness [directory]     (a file there is read; default /tmp)
//
// Each figure is the fastest of five runs of a million calls, in
// nanoseconds a call. The read-ahead hands out one block per call of the
// copy: at 2 GiB/s that is one block every 3.8 microseconds, so 38 ns a
// block is 1% of the copy's time.
//
// Measured on the benchmark machine (AMD EPYC, Linux 7.3, clock source
// tsc, coarse clock resolution 4 ms, a file on tmpfs), the lower of two
// runs of this program:
//
//   coarse monotonic clock                        7 ns   chosen: one read a block
//   continued counter, loaded and compared        2 ns   chosen: one load a block
//   fine monotonic clock                         28 ns
//   boot-time clock                              26 ns
//   statx of the change time                    410 ns   and the change time moves
//                                                         in steps of a tick
//   inotify, a read that finds no event         350 ns   and a watch per file,
//                                                         4.9 us; blind to writes
//                                                         from other machines
//   for scale: F_OFD_GETLK, made for each block 310 ns
//              8 KiB copied out of the buffer    65 ns
//              pread of 256 KiB, per 8 KiB      375 ns
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kCalls = 1000000;

double NowNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The fastest of five runs, in nanoseconds a call.
double Cost(const std::function<void()>& call, int calls = kCalls) {
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    double start = NowNanoseconds();
    for (int i = 0; i < calls; ++i) call();
    best = std::min(best, (NowNanoseconds() - start) / calls);
  }
  return best;
}

volatile long sink = 0;

void Report(const char* what, double nanoseconds) { std::printf("%-46s %9.1f ns\n", what, nanoseconds); }

double ClockCost(clockid_t clock) {
  return Cost([clock] {
    timespec now{};
    clock_gettime(clock, &now);
    sink = sink + now.tv_nsec;
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string directory = argc > 1 ? argv[1] : "/tmp";
  std::string path = directory + "/freshness-bench.bin";
  std::vector<char> bytes(256 * 1024, 'x');
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::perror(path.c_str());
    return 1;
  }

  timespec resolution{};
  clock_getres(CLOCK_MONOTONIC_COARSE, &resolution);
  std::printf("coarse clock resolution: %.1f ms\n", resolution.tv_nsec / 1e6);

  Report("clock_gettime(CLOCK_MONOTONIC_COARSE)", ClockCost(CLOCK_MONOTONIC_COARSE));
  Report("clock_gettime(CLOCK_MONOTONIC)", ClockCost(CLOCK_MONOTONIC));
  Report("clock_gettime(CLOCK_BOOTTIME)", ClockCost(CLOCK_BOOTTIME));

  // What a SIGCONT handler bumps and the read-ahead compares.
  static std::atomic<unsigned> continued{0};
  unsigned seen = 0;
  Report("a continued counter, loaded and compared", Cost([&] { sink = sink + (continued.load() != seen); }));

  Report("statx(STATX_CTIME) of the open file", Cost([fd] {
           struct statx st;
           statx(fd, "", AT_EMPTY_PATH, STATX_CTIME, &st);
           sink = sink + st.stx_ctime.tv_nsec;
         }));

  int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watcher >= 0) {
    Report("inotify_add_watch + rm_watch (per file)", Cost(
                                                           [&] {
                                                             int w = inotify_add_watch(watcher, path.c_str(), IN_MODIFY);
                                                             inotify_rm_watch(watcher, w);
                                                           },
                                                           100000));
    // rm_watch queues an IN_IGNORED event each time: read them away first.
    char events[64 * 1024];
    while (read(watcher, events, sizeof events) > 0) {
    }
    inotify_add_watch(watcher, path.c_str(), IN_MODIFY);
    Report("inotify read that finds no event", Cost([&] { sink = sink + read(watcher, events, sizeof events); }));
    close(watcher);
  }

  Report("F_OFD_GETLK over one block (made today)", Cost([fd] {
           struct flock test = {};
           test.l_type = F_RDLCK;
           test.l_whence = SEEK_SET;
           test.l_start = 8192;
           test.l_len = 8192;
           fcntl(fd, F_OFD_GETLK, &test);
           sink = sink + test.l_type;
         }));
  std::vector<char> block(8192);
  Report("8 KiB copied out of the buffer", Cost([&] {
           std::memcpy(block.data(), bytes.data() + (sink & 4096), block.size());
           sink = sink + block[100];
         }));
  Report("pread of 256 KiB from the page cache", Cost([&] { sink = sink + pread(fd, bytes.data(), bytes.size(), 0); },
                                                     20000));
  close(fd);
  unlink(path.c_str());
  return 0;
}
