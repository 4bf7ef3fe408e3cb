// Reading a source ahead of the copy, in one buffer, up to the first byte
// that someone else has locked, and answering its holes without reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/host/files/buffers.h"
#include "platform/host/files/device_kind.h"
#include "platform/host/files/errors.h"
#include "platform/host/files/lock_test_beside.h"
#include "platform/host/shared/continued.h"
#include "platform/host/shared/refresh.h"

namespace host {
namespace {

// Large enough that a read costs little beside the bytes it moves, small
// enough to stay in the processor's cache on its way through.
inline constexpr size_t kReadAhead = 256 * 1024;
static_assert(kReadAhead >= UINT16_MAX, "one read of the copy fits the buffer");

// Bytes read ahead are handed out only as long as a read made when the copy
// asks for them would most likely have found the same: for one screen
// refresh (kRefreshNanoseconds), and never across a stop. Another program
// that updates the file meanwhile under its lock, done before the copy gets
// there, is then in the copy, as when each block is read as it is asked for.
inline constexpr size_t kLeastReach = 4096;  // a page

// This file's part of the transfer record (buffers.h).
Stretch& stretch = transfer.stretch;
alignas(4096) char ahead[kReadAhead];

// A stretch of nothing yet, for `owner`, that reaches as far as it can.
Stretch NoStretch(int owner) {
  Stretch none;
  none.owner = owner;
  none.reach = kReadAhead;
  return none;
}

// What knowing costs, a block (bench/freshness.cpp): the coarse clock
// (refresh.h) 7 ns, and the continue count is one load; the fine clock
// costs 28 ns, a statx of the change time 410 ns and a look for an inotify
// event 350 ns, where a block handed out from a stretch costs no system
// call at all. Neither of the last two sees a write made from another
// machine, and a change time moves in steps of a tick.

// The age on the coarse clock beyond which bytes may be older than a
// refresh: the clock moves in steps of its resolution, and reads behind
// the time by up to one.
int64_t FreshForOnCoarseClock() {
  static const int64_t fresh_for = [] {
    timespec step{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &step) != 0) return int64_t{-1};
    return kRefreshNanoseconds - (static_cast<int64_t>(step.tv_sec) * 1000000000 + step.tv_nsec);
  }();
  return fresh_for;
}

// Drops bytes read ahead that may be stale. A stop that SIGSTOP made has no
// handler of its own: its SIGCONT counts it, and any stop long enough for
// another program to do much is older than a refresh anyway. A file read in
// turn cannot be read again: what it gave is kept.
void DropStale(const OpenHandle& open) {
  if (stretch.length == 0 || open.stream) return;
  if (IsFresh(stretch.read)) return;
  stretch.length = 0;
  stretch.reach = std::max(stretch.reach / 2, kLeastReach);
}

// Where the hole at `position` ends; `position` itself where data stands
// there, or where the file system cannot tell. Holes are asked anew for
// each stretch read, as another program may write into them meanwhile;
// data stays data.
uint64_t HoleEnd(OpenHandle& open, int descriptor, uint64_t position) {
  if (!open.may_have_holes || position < open.data_until) return position;
  off_t data = lseek(descriptor, static_cast<off_t>(position), SEEK_DATA);
  if (data < 0) {
    if (errno != ENXIO) {
      open.may_have_holes = false;  // no answers here: everything is read
      return position;
    }
    // No data from here on: a hole to the end, if the file reaches past
    // here. The size is asked again after the size, for a file system that
    // learns a new size only when asked for it.
    struct stat st;
    if (Retry([&] { return fstat(descriptor, &st); }) != 0 || static_cast<uint64_t>(st.st_size) <= position) {
      return position;
    }
    if (lseek(descriptor, static_cast<off_t>(position), SEEK_DATA) >= 0 || errno != ENXIO) return position;
    return static_cast<uint64_t>(st.st_size);
  }
  if (static_cast<uint64_t>(data) > position) return static_cast<uint64_t>(data);
  off_t hole = lseek(descriptor, static_cast<off_t>(position), SEEK_HOLE);
  open.data_until = hole > data ? static_cast<uint64_t>(hole) : UINT64_MAX;
  return position;
}

ssize_t ReadAt(OpenHandle& open, int descriptor, char* into, size_t count, uint64_t position) {
  if (!open.stream) {
    ssize_t got = Retry([&] { return pread(descriptor, into, count, static_cast<off_t>(position)); });
    if (got >= 0 || errno != ESPIPE) return got;
    open.stream = true;  // a file that is read in turn, whatever the position says
  }
  return Retry([&] { return read(descriptor, into, count); });
}

// A read that gave 0 bytes: the end of the file, unless the file still
// reports more bytes than were read. Then the end came early, as from a
// network file system whose server went away, and the copy would be cut
// short without a word. A file that its owner has cut meanwhile reports
// its new size, and ends where it now ends. The size is asked of the file
// system anew: a FUSE or network client may have cut the size it keeps to
// the early end it was given. Where sizes are no promise, the end is the end.
int16_t EndOfFile(const OpenHandle& open, int descriptor, uint64_t position, Step step) {
  struct statx now;
  if (Retry([&] { return statx(descriptor, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &now); }) != 0) {
    return DosCode(errno, step);
  }
  if (now.stx_size > position && !TraitsOf(descriptor, open.device).size_is_no_promise) return kReadFault;
  return 0;
}

// A refused read: nothing of it is kept, as the bytes may change before it
// is made again.
int16_t RefuseRead(int16_t code) {
  stretch.length = 0;
  return code;
}

// One call's way through the bytes it was asked for.
struct Call {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t at = 0;            // the first byte not handed out yet
  bool holes_only = true;
  bool in_place = false;      // handed out where it stands in the stretch, not copied
  bool read_again = false;    // an end was met once: the next read decides whether it came early
  Step step = Step::kRead;
};

bool InStretch(uint64_t at) { return at >= stretch.start && at < stretch.start + stretch.length; }

// Hands out what the stretch read ahead holds from `call.at` on; `ended`
// when the stretch ends where the file does.
//
// The stretch was tested for other holders' write locks over its own bytes
// when it was read, and it ends before the first locked byte: that test
// stands for its blocks while they are fresh, with no call of their own. A
// lock taken since on bytes already read does not stop the copy here: they
// were read before it, as a read made just before the lock would have taken
// them. The read of the next stretch meets it where it reaches further.
//
// A block to be written that this stretch holds whole, or up to the end of
// the file, stays where it stands: its write takes it from there.
void TakeFromStretch(char* bytes, bool to_write, Call& call, bool& ended) {
  uint64_t at = call.at;
  uint64_t stretch_end = stretch.start + stretch.length;
  size_t count = static_cast<size_t>(std::min(call.end, stretch_end) - at);
  call.in_place = to_write && at == call.start && (call.end <= stretch_end || stretch.short_at_size);
  if (call.in_place) {
    call.holes_only = stretch.hole;
  } else if (stretch.hole) {
    std::memset(bytes + (at - call.start), 0, count);
  } else {
    std::memcpy(bytes + (at - call.start), ahead + (at - stretch.start), count);
    call.holes_only = false;
  }
  call.at = at + count;
  // Where the open saw the file end, a short read is its end: no read of
  // nothing to make sure.
  ended = call.at == stretch_end && stretch.short_at_size;
}

// What a read of the next stretch found.
enum class Found {
  kRead,      // a stretch to take from, or a read to make again
  kFileEnd,
  kEarlyEnd,  // the file reports more than the read found: error 30, in `code`
  kRefused,   // in `code`
};

// Reads the next stretch from `call.at`: a hole, or bytes up to the
// first one that another holder has locked, the next hole or the reach.
Found ReadStretch(OpenHandle& open, int descriptor, Call& call, int16_t& code) {
  uint64_t at = call.at;
  uint64_t stretch_end = stretch.start + stretch.length;
  // A write lock of another holder on any of the bytes still to come
  // refuses the read before they move (fcntl, lockf and OFD locks alike);
  // one on bytes further on ends the read ahead before them.
  bool exact = at < stretch.exact_until;
  // A stretch that the copy took whole in time may be longer next time.
  if (!exact && stretch.length > 0 && at == stretch_end) stretch.reach = std::min(stretch.reach * 2, kReadAhead);
  uint64_t want = exact ? call.end - at : std::max<uint64_t>(stretch.reach, call.end - at);
  int16_t refusal = kAccessDenied;
  // Where every test is a round trip to the server that keeps the locks
  // (NFSv3), it is asked beside the read, over this stretch and the next:
  // what it found applies to the bytes read as to bytes read after it (the
  // stretch ends before the first locked byte), and it stands for the bytes
  // of both while it is fresh, counted from before the test and the read.
  // The next stretch then asks nothing while it is read in time. After a
  // lock was met the test goes first again, so that a copy that meets the
  // lock again reads nothing.
  stretch.read = FreshnessNow();
  const bool at_server = !open.lock_met && TestsBeside(TraitsOf(descriptor, open.device).server_locks_only);
  const bool tested =
      at_server && at >= stretch.tested_from && at < stretch.tested_until && IsFresh(stretch.tested);
  if (tested) {
    want = std::min(want, stretch.tested_until - at);
    stretch.read = stretch.tested;
  } else {
    stretch.tested_until = 0;
  }
  bool beside = at_server && !tested && BeginLockTest(descriptor, at, exact ? want : want + kReadAhead);
  if (beside) {
    stretch.tested = stretch.read;
    stretch.tested_from = at;
  }
  if (!beside && !tested) {
    uint64_t first_locked = FirstLockedByte(descriptor, at, want, refusal);
    if (first_locked < call.end) {
      code = refusal;
      return Found::kRefused;
    }
    want = first_locked - at;
    stretch.read = FreshnessNow();
  }
  // The answer of a test made beside, awaited before anything that the
  // read found is used or answered.
  auto cleared = [&] {
    if (!beside) return true;
    beside = false;
    uint64_t first_locked = LockTestAnswer(refusal);
    if (first_locked < call.end) return false;
    want = std::min(want, first_locked - at);
    stretch.tested_until = first_locked;
    return true;
  };
  uint64_t hole_end = HoleEnd(open, descriptor, at);
  if (hole_end > at) {
    if (!cleared()) {
      code = refusal;
      return Found::kRefused;
    }
    stretch.start = at;
    stretch.length = static_cast<size_t>(std::min(want, hole_end - at));
    stretch.hole = true;
    stretch.short_at_size = false;
    return Found::kRead;
  }
  // Up to the next hole, unless that is only the end of the file, which
  // a short read is to find.
  if (at < open.data_until && open.size_seen >= 0 && open.data_until < static_cast<uint64_t>(open.size_seen)) {
    want = std::min(want, open.data_until - at);
  }
  // Another client may have changed the bytes under the lock that made the
  // copy wait, and a network client keeps what it read before for as long
  // as it trusts its attributes (a lock test does not make it ask again):
  // from there on the bytes come from the server. Only after a lock was
  // met, so that no read of a copy that met none is made twice.
  if (open.lock_met) {
    posix_fadvise(descriptor, static_cast<off_t>(at), 0, POSIX_FADV_DONTNEED);
    open.lock_met = false;
  }
  // Writes held back may still be carried by the bytes about to be read over.
  SettleWritesOutOf(ahead, sizeof ahead);
  ssize_t got = ReadAt(open, descriptor, ahead, static_cast<size_t>(want), at);
  const int error = errno;
  const uint64_t read_to = at + static_cast<uint64_t>(std::max<ssize_t>(got, 0));
  // Bytes read beside the test from the first locked one on were another
  // holder's as they were read, and the client may answer them again from
  // its cache once the lock is gone: they are read anew from the server,
  // as after a lock met. So are bytes whose test failed.
  if (!cleared()) {
    if (read_to > at) open.lock_met = true;
    code = refusal;
    return Found::kRefused;
  }
  if (read_to > at + want) {
    got = static_cast<ssize_t>(want);
    open.lock_met = true;
  }
  if (got < 0) {
    stretch.length = 0;
    // A file system that refuses a read for a lock of its own (CIFS), or a
    // disk that fails it, may refuse the bytes of a later block only: the
    // read is made again for this block alone.
    if (!exact && want > call.end - at) {
      stretch.exact_until = at + want;
      return Found::kRead;
    }
    code = DosCode(error, call.step);
    return Found::kRefused;
  }
  stretch.start = at;
  stretch.length = static_cast<size_t>(got);
  stretch.hole = false;
  stretch.short_at_size = static_cast<uint64_t>(got) < want && open.size_seen >= 0 &&
                        at + static_cast<uint64_t>(got) == static_cast<uint64_t>(open.size_seen);
  if (got > 0) {
    call.read_again = false;
    return Found::kRead;
  }
  int16_t end_code = EndOfFile(open, descriptor, at, call.step);
  // Another program may have added to the file between the read and the
  // look at its size: that end was no early one. Only an end that the
  // next read finds too is.
  if (end_code == kReadFault && !call.read_again) {
    call.read_again = true;
    return Found::kRead;
  }
  if (end_code == 0) return Found::kFileEnd;
  code = end_code;
  return end_code == kReadFault ? Found::kEarlyEnd : Found::kRefused;
}

}  // namespace

int16_t ReadAhead(OpenHandle& open, int descriptor, char* bytes, uint16_t asked, uint16_t& moved, Block& block) {
  if (stretch.owner != descriptor) stretch = NoStretch(descriptor);
  DropStale(open);
  Call call;
  call.start = open.position;
  call.end = call.start + asked;
  call.at = call.start;
  call.step = open.mandatory_locks ? Step::kLockedRead : Step::kRead;
  bool ended = false;
  while (call.at < call.end && !ended) {
    if (InStretch(call.at)) {
      TakeFromStretch(bytes, block.to_write, call, ended);
      continue;
    }
    int16_t code = 0;
    switch (ReadStretch(open, descriptor, call, code)) {
      case Found::kRead:
        break;
      case Found::kFileEnd:
        ended = true;
        break;
      case Found::kEarlyEnd:
        // The bytes before an early end are the file's as far as it goes:
        // they are handed out with the failure, for the partial copy.
        stretch.length = 0;
        MovedTo(open, call.at);
        moved = static_cast<uint16_t>(call.at - call.start);
        return code;
      case Found::kRefused:
        if (code == kAccessDenied && open.remote_locks) open.lock_met = true;
        return RefuseRead(code);
    }
  }
  const uint64_t start = call.start;
  const uint64_t at = call.at;
  MovedTo(open, at);
  moved = static_cast<uint16_t>(at - start);
  if (at == start) return 0;
  if (call.holes_only) {
    block.stands = Stands::kHole;
  } else if (call.in_place) {
    // It stands in the buffer until the buffer is read into again.
    block.stands = Stands::kReadAhead;
    block.ahead = ahead + (start - stretch.start);
  } else {
    block.stands = Stands::kCallersBuffer;
  }
  return 0;
}

// The kernel answers one conflicting lock, not the lowest, so the range is
// narrowed until the bytes before the last lock found are free.
uint64_t FirstLockedByte(int descriptor, uint64_t from, uint64_t length, int16_t& code) {
  uint64_t first = from + length;
  uint64_t free_until = from;  // the bytes before it are known to be free
  uint64_t bound = first;      // the range asked about: [free_until, bound)
  while (bound > free_until) {
    struct flock test = {};
    test.l_type = F_RDLCK;
    test.l_whence = SEEK_SET;
    test.l_start = static_cast<off_t>(free_until);
    test.l_len = static_cast<off_t>(bound - free_until);
    if (Retry([&] { return fcntl(descriptor, F_OFD_GETLK, &test); }) != 0) {
      // Where no locks can be had at all, there are none to meet, as on DOS
      // without sharing support. A test that a server did not answer (a soft
      // NFS mount cut off, say) says nothing of its locks: the bytes it was
      // to clear are not read, as the client may still answer them from its
      // cache of the file while the lock on them is held.
      if (DosCode(errno, Step::kRangeLock) == 0) break;
      code = DosCode(errno, Step::kRead);
      return from;
    }
    if (test.l_type == F_UNLCK) {
      if (bound == first) break;
      free_until = bound;  // the lock found lies between here and `first`
      bound = first;
      continue;
    }
    // A CIFS client that holds no lock of its own there asks the server,
    // which says only that the range conflicts: the answer is the range
    // call. Halving the range finds the locked byte, so that a lock of
    // another SMB session is met at its block, not at the first.
    if (static_cast<uint64_t>(test.l_start) == free_until && test.l_len == static_cast<off_t>(bound - free_until) &&
        bound - free_until > 1) {
      first = bound;
      bound = free_until + (bound - free_until) / 2;
      continue;
    }
    first = std::max(static_cast<uint64_t>(test.l_start), free_until);
    bound = first;
  }
  return first;
}

Freshness FreshnessNow() { return Freshness{CoarseNow(), ContinuedCount()}; }

bool IsFresh(Freshness read) {
  return ContinuedCount() == read.continued && CoarseNow() - read.at <= FreshForOnCoarseClock();
}

void ForgetReadAhead(int descriptor) {
  if (stretch.owner == descriptor) stretch = NoStretch(-1);
}

}  // namespace host
