// The writes to the screen, to standard output and to standard error:
// whole, in order, and auto-wrap put back should one stop halfway; a write
// to standard output that fails is remembered.
#include "platform/host/machine/screen_writes.h"

#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/host/machine/screen_choice.h"
#include "platform/host/shared/retry.h"

namespace host {
namespace {

constexpr char kWrapOn[] = "\x1b[?7h";    // DECAWM set: auto-wrap
constexpr char kWrapStart[] = "\x1b[?7";  // DECAWM, then 'l' to reset or 'h' to set
constexpr size_t kWrapStartSize = sizeof kWrapStart - 1;

// Auto-wrap as the bytes sent leave it, and how many bytes of the start of
// its sequence they end in (a write may stop inside one). Changed by the
// holder of standard output alone.
std::atomic<bool> sent_wrap_off{false};
std::atomic<size_t> sent_wrap_match{0};
// Auto-wrap may be off now: as sent, or a write that may turn it off is under way.
std::atomic<bool> wrap_off{false};

// A write to standard output has failed. Set also from a signal handler.
std::atomic<bool> output_failed{false};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free,
              "a signal handler reads them");

}  // namespace

void FollowWrap(const char* bytes, size_t count, bool& off, size_t& match) {
  // Only the last of the sequences counts, and a write carries a draw or
  // two a file, many files' worth: it is looked for from the end, and only
  // what follows it is followed byte by byte. (No two of them overlap: an
  // escape is only ever their first byte.)
  for (size_t end = count; end > kWrapStartSize;) {
    const void* escape = memrchr(bytes, '\x1b', end);
    if (escape == nullptr) break;
    size_t at = static_cast<size_t>(static_cast<const char*>(escape) - bytes);
    size_t last = at + kWrapStartSize;  // its 'l' or 'h'
    if (last < count && std::memcmp(bytes + at, kWrapStart, kWrapStartSize) == 0 &&
        (bytes[last] == 'l' || bytes[last] == 'h')) {
      off = bytes[last] == 'l';
      match = 0;
      bytes += last + 1;
      count -= last + 1;
      break;
    }
    end = at;
  }
  for (size_t i = 0; i < count; ++i) {
    char c = bytes[i];
    if (match == 0) {
      const void* escape = std::memchr(bytes + i, '\x1b', count - i);
      if (escape == nullptr) break;
      i = static_cast<size_t>(static_cast<const char*>(escape) - bytes);
      match = 1;
    } else if (match == kWrapStartSize) {
      if (c == 'l' || c == 'h') off = c == 'l';
      match = c == '\x1b' ? 1 : 0;
    } else {
      match = c == kWrapStart[match] ? match + 1 : c == '\x1b' ? 1 : 0;
    }
  }
}

size_t WriteAll(int fd, const char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = Retry([&] { return write(fd, bytes + done, count - done); });
    if (n <= 0) break;  // dropped, as DOS drops a failed write
    done += static_cast<size_t>(n);
  }
  if (fd == 1 && done < count) output_failed.store(true);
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
  if (fd == 1 && first < count) output_failed.store(true);
  return done;
}

void NoteOutputFailed() { output_failed.store(true); }

bool OutputWritesFailed() { return output_failed.load(); }

void WriteErrorOutput(const char* bytes, size_t count) { WriteAll(2, bytes, count); }

void NoteSending(const char*, size_t count) {
  // Any of them may go before a way out, which then cannot tell how many
  // did: auto-wrap may be off for as long as the write is under way.
  if (count > 0) wrap_off.store(true);
}

void NoteSent(const char* bytes, size_t count) {
  bool off = sent_wrap_off.load();
  size_t match = sent_wrap_match.load();
  FollowWrap(bytes, count, off, match);
  sent_wrap_off.store(off);
  sent_wrap_match.store(match);
  wrap_off.store(off);
}

void RestoreWrap() {
  if (ScreenFd() >= 0 && wrap_off.exchange(false)) {
    sent_wrap_off.store(false);
    sent_wrap_match.store(0);  // the sequence's escape ends any sequence left unfinished
    ssize_t ignored = Retry([&] { return write(ScreenFd(), kWrapOn, sizeof kWrapOn - 1); });
    (void)ignored;
  }
}

}  // namespace host
