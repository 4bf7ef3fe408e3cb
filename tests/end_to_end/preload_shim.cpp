// Preloaded into the program by tests that need a moment inside one of its
// calls, each asked for by an environment variable:
// - COPY_HOLD_MARK: the first copy_file_range that copies anything is made
//   as usual, then its return is held for 300 ms, after the file the
//   variable names is created: a test then knows that the copied run is in
//   the copy and can signal the program before it learns how far it went.
// - RENAME_HIDDEN_SIGNAL: a rename to one of the program's hidden names
//   (".lanxfer-...") is made, and then the program sends itself the signal
//   of that number, between the rename and whatever would follow it. The
//   signal is taken by another thread, which halts the renaming one with a
//   signal of its own; so the rename's return is held for up to 5 s in a
//   wait that signal's handler can cut into, and the halt lands there.
// - RENAME_HIDDEN_TAKE: after such a rename, a new file holding "taken" is
//   made under the name that was renamed away, as by another program that
//   takes the name in that moment.
// - RENAME_FLAGS_UNKNOWN: a rename with flags fails with ENOSYS, as on a
//   kernel or in a sandbox that does not know renameat2.
// - CUT_FAILS_ONCE: the first ftruncate to a length above 0 fails with EIO,
//   as on a disk that refuses it once; the later ones are made.
// - SLOW_STANDARD_STAT: fstat of a regular file open for writing on
//   descriptor 0, 1 or 2 takes 40 ms, as the stat of a file just created
//   may take a round trip to a network file system's server: a file that
//   lands on a standard descriptor stays there long enough for whatever the
//   program writes to that descriptor meanwhile to reach it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" ssize_t copy_file_range(int in, loff_t* in_at, int out, loff_t* out_at, size_t length,
                                   unsigned int flags) {
  static bool held = false;
  ssize_t copied = syscall(SYS_copy_file_range, in, in_at, out, out_at, length, flags);
  const char* mark = std::getenv("COPY_HOLD_MARK");
  if (copied > 0 && !held && mark != nullptr) {
    held = true;
    int made = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0) close(made);
    timespec hold = {0, 300 * 1000 * 1000};
    while (nanosleep(&hold, &hold) != 0) {
    }
  }
  return copied;
}

extern "C" int renameat2(int from_directory, const char* from, int to_directory, const char* to,
                         unsigned int flags) {
  if (flags != 0 && std::getenv("RENAME_FLAGS_UNKNOWN") != nullptr) {
    errno = ENOSYS;
    return -1;
  }
  int renamed = static_cast<int>(syscall(SYS_renameat2, from_directory, from, to_directory, to, flags));
  const char* signal_number = std::getenv("RENAME_HIDDEN_SIGNAL");
  const char* last = std::strrchr(to, '/');
  last = last == nullptr ? to : last + 1;
  if (renamed != 0 || std::strncmp(last, ".lanxfer-", 9) != 0) return renamed;
  if (std::getenv("RENAME_HIDDEN_TAKE") != nullptr) {
    int taken = openat(from_directory, from, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (taken >= 0) {
      ssize_t written = write(taken, "taken", 5);
      (void)written;
      close(taken);
    }
  }
  if (signal_number != nullptr) {
    kill(getpid(), std::atoi(signal_number));
    timespec hold = {5, 0};
    while (nanosleep(&hold, &hold) != 0 && errno == EINTR) {
    }
  }
  return renamed;
}

namespace {

int CutOrFail(int descriptor, off_t length) {
  static bool failed = false;
  if (length > 0 && !failed && std::getenv("CUT_FAILS_ONCE") != nullptr) {
    failed = true;
    errno = EIO;
    return -1;
  }
  return static_cast<int>(syscall(SYS_ftruncate, descriptor, length));
}

}  // namespace

extern "C" int ftruncate(int descriptor, off_t length) { return CutOrFail(descriptor, length); }
extern "C" int ftruncate64(int descriptor, off_t length) { return CutOrFail(descriptor, length); }

extern "C" int fstat(int descriptor, struct stat* st) noexcept {
  int answer = fstatat(descriptor, "", st, AT_EMPTY_PATH);
  if (answer != 0 || descriptor < 0 || descriptor > 2 || !S_ISREG(st->st_mode)) return answer;
  int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && std::getenv("SLOW_STANDARD_STAT") != nullptr) {
    timespec pause = {0, 40 * 1000 * 1000};
    while (nanosleep(&pause, &pause) != 0) {
    }
  }
  return answer;
}
