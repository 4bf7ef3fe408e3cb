// The writes to the screen, to standard output and to standard error:
// whole, in order, the held spinner frame first, and auto-wrap put back
// should one stop halfway; a write to standard output that fails is
// remembered.
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/host/errors.h"
#include "platform/host/machine.h"

namespace host {
namespace {

constexpr char kWrapOn[] = "\x1b[?7h";  // DECAWM set: auto-wrap

// Auto-wrap may be off: a write that turns it off for a moment is under way.
volatile sig_atomic_t wrap_off = 0;

// The frame held back from the screen. Two slots, so that a way out that
// comes while the next frame is being stored still finds the last one
// whole; `held` names the slot in force, -1 none.
struct HeldBytes {
  char bytes[kHeldRoom];
  size_t count = 0;
  size_t head = 0;
  size_t drawn = 0;
};
HeldBytes held_slots[2];
volatile sig_atomic_t held = -1;

// A write to standard output has failed. Set also from a signal handler
// that sends the held frame.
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

bool OutputFailed() { return output_failed != 0; }

void WriteErrorOutput(const char* bytes, size_t count) { WriteAll(2, bytes, count); }

void WriteScreen(const char* bytes, size_t count) {
  SendHeldFrame();
  if (ScreenFd() >= 0) WriteAll(ScreenFd(), bytes, count);
}

void NoteWrapOff(bool off) { wrap_off = off ? 1 : 0; }

void RestoreWrap() {
  if (wrap_off && ScreenFd() >= 0) {
    wrap_off = 0;
    ssize_t ignored = write(ScreenFd(), kWrapOn, sizeof kWrapOn - 1);
    (void)ignored;
  }
}

bool HoldFrame(const char* bytes, size_t count, size_t head, size_t drawn) {
  if (count > kHeldRoom || head > count) return false;
  int next = held == 0 ? 1 : 0;
  HeldBytes& slot = held_slots[next];
  std::memcpy(slot.bytes, bytes, count);
  slot.count = count;
  slot.head = head;
  slot.drawn = drawn;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // whole before it is in force
  held = next;
  return true;
}

bool HeldFrame(std::string_view& head, size_t& drawn) {
  int slot = held;
  if (slot < 0) return false;
  head = std::string_view(held_slots[slot].bytes, held_slots[slot].head);
  drawn = held_slots[slot].drawn;
  return true;
}

void SendHeldFrame() {
  int slot = held;
  if (slot < 0) return;
  held = -1;  // before the write: a way out in the middle of it sends it no second time
  const HeldBytes& frame = held_slots[slot];
  int fd = ScreenFd();
  wrap_off = 1;  // the frame turns auto-wrap off for a moment
  size_t done = fd >= 0 ? WriteAll(fd, frame.bytes, frame.count) : frame.count;
  wrap_off = done < frame.count ? 1 : 0;
}

void DropHeldFrame() { held = -1; }

}  // namespace host
