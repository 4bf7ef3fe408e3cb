// Writing a copy behind the copy driver, in one buffer, and leaving holes
// where its source has them. What is held back goes out at the moments an
// observer could tell, and when a signal ends the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/host/buffers.h"
#include "platform/host/errors.h"

namespace host {
namespace {

inline constexpr size_t kWriteBehind = 256 * 1024;
static_assert(kWriteBehind >= UINT16_MAX, "one write of the copy fits the buffer");

// What is held back: `length` bytes for [base, base + length) of `owner`'s
// file, and the size that file must reach once they are out, past zeros
// left as a hole at its end. Atomic, as the handler of an ending signal
// reads them: `base` changes only while `length` is 0, and `length` grows
// only once the bytes are in the buffer.
struct Pending {
  std::atomic<int> owner{-1};
  std::atomic<uint64_t> base{0};
  std::atomic<size_t> length{0};
  std::atomic<uint64_t> size{0};
};

Pending pending;
bool write_through = false;
alignas(4096) char behind[kWriteBehind];

// ---------------------------------------------------------- ending signals

// The signals whose default ends the program. Each still ends it, through
// the handler that was there before, once the held-back bytes are out: a
// copy cut short by Ctrl+C holds every block it was given, as it would
// without the buffer.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction before_us[std::size(kEndingSignals)];

// Only calls that are safe in a signal handler.
void WritePendingAtEnd() {
  int descriptor = pending.owner.load();
  if (descriptor < 0) return;
  uint64_t base = pending.base.load();
  size_t length = pending.length.load();
  for (size_t done = 0; done < length;) {
    ssize_t put = Retry([&] { return pwrite(descriptor, behind + done, length - done, static_cast<off_t>(base + done)); });
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
  uint64_t size = pending.size.load();
  struct stat st;
  if (size > 0 && fstat(descriptor, &st) == 0 && static_cast<uint64_t>(st.st_size) < size) {
    if (ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
      // Should even the last byte fail, the file stays short: the program
      // is ending on a signal, with nothing left to try.
      ssize_t ignored = pwrite(descriptor, "", 1, static_cast<off_t>(size - 1));
      (void)ignored;
    }
  }
}

void OnEnd(int signal_number, siginfo_t* info, void* context) {
  int saved = errno;
  WritePendingAtEnd();
  errno = saved;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] != signal_number) continue;
    const struct sigaction& earlier = before_us[i];
    if ((earlier.sa_flags & SA_SIGINFO) != 0) {
      earlier.sa_sigaction(signal_number, info, context);
    } else if (earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN) {
      earlier.sa_handler(signal_number);
    } else {
      sigaction(signal_number, &earlier, nullptr);
      raise(signal_number);  // delivered once this handler returns
    }
  }
}

// Put in front of whatever handles the ending signals, once the first
// write is held back. A signal that the program ignores stays ignored.
void GuardTheEnd() {
  static bool guarded = false;
  if (guarded) return;
  guarded = true;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (sigaction(kEndingSignals[i], nullptr, &before_us[i]) != 0) continue;
    if ((before_us[i].sa_flags & SA_SIGINFO) == 0 && before_us[i].sa_handler == SIG_IGN) continue;
    struct sigaction ours = before_us[i];
    ours.sa_sigaction = OnEnd;
    ours.sa_flags = (before_us[i].sa_flags & ~SA_RESETHAND) | SA_SIGINFO;
    sigaction(kEndingSignals[i], &ours, nullptr);
  }
}

// -------------------------------------------------------------- the buffer

bool FullDisk(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// A held-back write that failed, as the next write answers it: a full disk
// is a write that took fewer bytes, never an error code.
int16_t AnswerFailure(const OpenHandle& open, uint16_t& moved) {
  if (FullDisk(open.write_failure)) {
    moved = 0;
    return 0;
  }
  return DosCode(open.write_failure, Step::kWrite);
}

// Writes what is held back. A failure is kept by the handle, and the rest
// of the bytes are dropped, as the copy stops writing at its first failure.
bool PutOut(OpenHandle& open, int descriptor) {
  uint64_t base = pending.base.load();
  size_t length = pending.length.load();
  for (size_t done = 0; done < length;) {
    ssize_t put = Retry([&] {
      return pwrite(descriptor, behind + done, length - done, static_cast<off_t>(base + done));
    });
    if (put <= 0) {
      open.write_failure = put < 0 ? errno : ENOSPC;  // nothing taken: the disk is full
      break;
    }
    done += static_cast<size_t>(put);
  }
  pending.length.store(0);
  return open.write_failure == 0;
}

// The size of the file as far as this handle knows it.
uint64_t KnownEnd(const OpenHandle& open) {
  return std::max(open.written_end, open.size_seen > 0 ? static_cast<uint64_t>(open.size_seen) : 0);
}

// Makes a file that ends in zeros left unwritten as long as its source: a
// file system that cannot be sized so takes its last byte written.
// Answers 0, or the errno of the failure.
int Extend(int descriptor, uint64_t size) {
  if (Retry([&] { return ftruncate(descriptor, static_cast<off_t>(size)); }) == 0) return 0;
  if (FullDisk(errno)) return errno;
  ssize_t put = Retry([&] { return pwrite(descriptor, "", 1, static_cast<off_t>(size - 1)); });
  return put == 1 ? 0 : put < 0 ? errno : ENOSPC;
}

// The handle's bytes out and its file at its full size; the buffer free.
void Settle(OpenHandle& open, int descriptor) {
  if (PutOut(open, descriptor)) {
    uint64_t size = pending.size.load();
    if (size > KnownEnd(open)) {
      open.write_failure = Extend(descriptor, size);
      if (open.write_failure == 0) open.written_end = size;
    }
  }
  pending.size.store(0);
  pending.owner.store(-1);
}

// The buffer for `descriptor`, after another handle's bytes went out.
void Take(int descriptor) {
  int owner = pending.owner.load();
  if (owner == descriptor) return;
  if (owner >= 0) SettleAllWrites();
  GuardTheEnd();
  pending.owner.store(descriptor);
}

bool AllZero(const char* bytes, size_t count) {
  return count == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0);
}

}  // namespace

int16_t WriteBehind(OpenHandle& open, int descriptor, const char* bytes, uint16_t asked, bool zeros_of_hole,
                    uint16_t& moved) {
  if (open.write_failure != 0) return AnswerFailure(open, moved);
  Take(descriptor);
  uint64_t position = open.position;
  // Zeros beyond the end of the file need not be written: the size set
  // once they are followed by nothing makes them a hole, as in the source.
  if (zeros_of_hole && position >= KnownEnd(open) && AllZero(bytes, asked)) {
    open.position = position + asked;
    pending.size.store(std::max(pending.size.load(), open.position));
    open.stamp_known = false;
    moved = asked;
    return 0;
  }
  size_t length = pending.length.load();
  if (length > 0 && (position != pending.base.load() + length || asked > kWriteBehind - length)) {
    if (!PutOut(open, descriptor)) return AnswerFailure(open, moved);
    length = 0;
  }
  if (length == 0) pending.base.store(position);
  std::memcpy(behind + length, bytes, asked);
  pending.length.store(length + asked);
  open.position = position + asked;
  open.written_end = std::max(open.written_end, open.position);
  open.stamp_known = false;  // the write moves the modification time
  if ((write_through || length + asked == kWriteBehind) && !PutOut(open, descriptor)) {
    return AnswerFailure(open, moved);
  }
  moved = asked;
  return 0;
}

int16_t SettleWrites(OpenHandle& open, int descriptor) {
  if (pending.owner.load() == descriptor) Settle(open, descriptor);
  return open.write_failure == 0 ? 0 : DosCode(open.write_failure, Step::kWrite);
}

void WriteThrough(bool through) {
  write_through = through;
  if (through) SettleAllWrites();
}

void DropWrites(int descriptor) {
  if (pending.owner.load() != descriptor) return;
  pending.length.store(0);  // first, so that an ending signal finds nothing to write
  pending.size.store(0);
  pending.owner.store(-1);
}

void SettleAllWrites() {
  int owner = pending.owner.load();
  if (owner < 0) return;
  OpenHandle* open = FindHandle(static_cast<uint16_t>(owner));
  if (open != nullptr) {
    Settle(*open, owner);
  } else {
    pending.length.store(0);
    pending.size.store(0);
    pending.owner.store(-1);
  }
}

}  // namespace host
