// The writes to the screen, to standard output and to standard error:
// whole, in order, and auto-wrap put back should one stop halfway; a write
// to standard output that fails is remembered.
#include "platform/host/machine/screen_writes.h"

#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/machine/screen_choice.h"
#include "platform/host/shared/retry.h"

namespace host {
namespace {

constexpr char kWrapOn[] = "\x1b[?7h";  // DECAWM set: auto-wrap

// Auto-wrap may be off: a write that turns it off for a moment is under way.
volatile sig_atomic_t wrap_off = 0;

// A write to standard output has failed. Set also from a signal handler.
volatile sig_atomic_t output_failed = 0;

}  // namespace

size_t WriteAll(int fd, const char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = Retry([&] { return write(fd, bytes + done, count - done); });
    if (n <= 0) break;  // dropped, as DOS drops a failed write
    done += static_cast<size_t>(n);
  }
  if (fd == 1 && done < count) output_failed = 1;
  return done;
}

size_t WriteAllParts(int fd, iovec* parts, int count) {
  size_t done = 0;
  int first = 0;
  while (first < count) {
    if (parts[first].iov_len == 0) {
      ++first;
      continue;
    }
    ssize_t n = Retry([&] { return writev(fd, parts + first, count - first); });
    if (n <= 0) break;  // dropped, as DOS drops a failed write
    done += static_cast<size_t>(n);
    for (size_t taken = static_cast<size_t>(n); taken > 0 && first < count;) {
      size_t part = std::min(taken, parts[first].iov_len);
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + part;
      parts[first].iov_len -= part;
      taken -= part;
      if (parts[first].iov_len == 0) ++first;
    }
  }
  if (fd == 1 && first < count) output_failed = 1;
  return done;
}

void NoteOutputFailed() { output_failed = 1; }

bool OutputWritesFailed() { return output_failed != 0; }

void WriteErrorOutput(const char* bytes, size_t count) { WriteAll(2, bytes, count); }

void NoteWrapOff(bool off) { wrap_off = off ? 1 : 0; }

void RestoreWrap() {
  if (wrap_off && ScreenFd() >= 0) {
    wrap_off = 0;
    ssize_t ignored = write(ScreenFd(), kWrapOn, sizeof kWrapOn - 1);
    (void)ignored;
  }
}

}  // namespace host
