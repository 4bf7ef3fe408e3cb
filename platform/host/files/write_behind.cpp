// Writing a copy behind the copy driver, in one buffer, and leaving holes
// where its source has them. What is held back goes out at the moments an
// observer could tell, and when a signal ends the program (process.cpp's
// handlers call WritePendingAtEnd).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/host/files/buffers.h"
#include "platform/host/files/dates.h"
#include "platform/host/files/errors.h"
#include "platform/host/shared/output_fence.h"

namespace host {
namespace {

inline constexpr size_t kWriteBehind = 256 * 1024;
static_assert(kWriteBehind >= UINT16_MAX, "one write of the copy fits the buffer");

alignas(4096) char behind[kWriteBehind];

// What is held back: `length` bytes at `from` for [base, base + length) of
// `owner`'s file, and the size that file must reach once they are out,
// past zeros left as a hole at its end. The bytes are in this buffer, or
// where the read-ahead holds the very bytes the copy was handed: a block
// written as it was read is not copied once more on its way. Atomic, as
// the handler of an ending signal reads them: `base` and `from` change only
// while `length` is 0, and `length` grows only once the bytes are in place,
// so that the record is whole between any two instructions of the copy.
struct Pending {
  std::atomic<int> owner{-1};
  std::atomic<uint64_t> base{0};
  std::atomic<const char*> from{behind};
  std::atomic<size_t> length{0};
  std::atomic<uint64_t> size{0};
  // The output printed when the first block of the zeros left as a hole
  // after the last block of bytes was handed over: its frames tell of a
  // file that long, which it is only once it has been sized so.
  std::atomic<uint64_t> hole_printed{kNoMark};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<size_t>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free,
              "a signal handler may read the record");

Pending pending;
bool write_through = false;

// Where each block held back ends in its file, and how much output had been
// printed when it was handed over: the output printed since tells of it, and
// waits until it is out (output_fence.h). The zeros of a hole are in the file
// once it reaches their end, by the size set at the end or by bytes written
// beyond them; the blocks of one hole share a mark.
struct Mark {
  uint64_t end = 0;
  uint64_t printed = 0;
  bool hole = false;
};
constexpr size_t kMostMarks = 64;
Mark marks[kMostMarks];
size_t mark_count = 0;
// When the last mark's hole began to be held, and its blocks since: a hole
// held longer than a refresh is sized, so that its frames go to the screen
// as a copy's do.
int64_t hole_since = 0;
size_t hole_blocks = 0;
constexpr size_t kHoleBlocksBetweenLooks = 32;

void ForgetMarks() {
  mark_count = 0;
  pending.hole_printed.store(kNoMark);
}

// The held-back blocks are in their file as far as `reached` (0: none of
// them). When `failed`, the output of every block that did not get there
// whole is dropped, as the copy stops writing at its first failure;
// otherwise it waits for the blocks still to get there, the zeros of a hole
// whose size is not set yet, and the rest may go.
void ReleaseOutputUpTo(uint64_t reached, bool failed) {
  size_t first = 0;
  while (first < mark_count && marks[first].end <= reached) ++first;
  if (first == mark_count || failed) {
    uint64_t drop = first < mark_count ? marks[first].printed : kNoMark;
    ForgetMarks();
    ReleaseOutput(drop);
    return;
  }
  std::copy(marks + first, marks + mark_count, marks);
  mark_count -= first;
  ReleaseOutput(kNoMark, marks[0].printed);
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
  const char* from = pending.from.load();
  size_t length = pending.length.load();
  size_t done = 0;
  while (done < length) {
    ssize_t put = Retry([&] {
      return pwrite(descriptor, from + done, length - done, static_cast<off_t>(base + done));
    });
    if (put <= 0) {
      open.write_failure = put < 0 ? errno : ENOSPC;  // nothing taken: the disk is full
      break;
    }
    done += static_cast<size_t>(put);
  }
  // The write that stood for the cut left old bytes past what it wrote:
  // cut, the file holds what the copy wrote, as after a cut and the write.
  if (open.write_cuts && base == 0 && length > 0) {
    open.write_cuts = false;
    if (open.write_failure != 0) Retry([&] { return ftruncate(descriptor, static_cast<off_t>(done)); });
  }
  pending.length.store(0);
  ReleaseOutputUpTo(done > 0 ? base + done : 0, open.write_failure != 0);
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
      if (open.write_failure == 0) WroteTo(open, size);
    }
    // The zeros of a hole at the end are in the file now, or never will be.
    ReleaseOutputUpTo(open.write_failure == 0 ? UINT64_MAX : 0, open.write_failure != 0);
  }
  pending.size.store(0);
  pending.owner.store(-1);
}

// The buffer for `descriptor`, after another handle's bytes went out.
void Take(int descriptor) {
  int owner = pending.owner.load();
  if (owner == descriptor) return;
  if (owner >= 0) SettleAllWrites();
  pending.owner.store(descriptor);
}

// Room for the mark of one more block: when there is none, what is held
// back goes out first.
bool RoomForMark(OpenHandle& open, int descriptor) {
  if (mark_count < kMostMarks) return true;
  Settle(open, descriptor);
  Take(descriptor);
  return open.write_failure == 0;
}

bool AllZero(const char* bytes, size_t count) {
  return count == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0);
}

}  // namespace

int16_t WriteBehind(OpenHandle& open, int descriptor, const char* bytes, uint16_t asked, bool zeros_of_hole,
                    const char* ahead, uint16_t& moved) {
  if (open.write_failure != 0) return AnswerFailure(open, moved);
  Take(descriptor);
  uint64_t position = open.position;
  // Zeros beyond the end of the file need not be written: the size set
  // once they are followed by nothing makes them a hole, as in the source.
  if (zeros_of_hole && position >= KnownEnd(open) && AllZero(bytes, asked)) {
    // Their frame waits for the size, as a written block's for its bytes.
    Mark* last = mark_count > 0 ? &marks[mark_count - 1] : nullptr;
    bool goes_on = last != nullptr && last->hole && last->end == position;
    if (goes_on) {
      last->end = position + asked;
    } else {
      if (!RoomForMark(open, descriptor)) return AnswerFailure(open, moved);
      uint64_t none = kNoMark;
      pending.hole_printed.compare_exchange_strong(none, OutputMark());
      HoldOutputFrom(OutputMark());
      marks[mark_count++] = Mark{position + asked, OutputMark(), true};
      hole_since = CoarseNow();
      hole_blocks = 0;
    }
    MovedTo(open, position + asked);
    pending.size.store(std::max(pending.size.load(), open.position));
    StampMoved(open);
    if (goes_on && ++hole_blocks % kHoleBlocksBetweenLooks == 0 &&
        CoarseNow() - hole_since >= kRefreshNanoseconds) {
      Settle(open, descriptor);
      if (open.write_failure != 0) return AnswerFailure(open, moved);
    }
    moved = asked;
    return 0;
  }
  // A run goes on where the bytes go on, in the file and where they stand.
  const char* from = ahead != nullptr ? ahead : behind;
  size_t length = pending.length.load();
  bool goes_on = ahead != nullptr ? ahead == pending.from.load() + length : pending.from.load() == behind;
  if (length > 0 && (position != pending.base.load() + length || !goes_on || asked > kWriteBehind - length)) {
    if (!PutOut(open, descriptor)) return AnswerFailure(open, moved);
  }
  if (!RoomForMark(open, descriptor)) return AnswerFailure(open, moved);
  length = pending.length.load();
  if (length == 0) {
    pending.base.store(position);
    pending.from.store(from);
    HoldOutputFrom(OutputMark());
  }
  marks[mark_count++] = Mark{position + asked, OutputMark()};
  if (ahead == nullptr) std::memcpy(behind + length, bytes, asked);
  pending.length.store(length + asked);
  // Bytes beyond a hole put it in the file, once they are held back.
  if (pending.hole_printed.load(std::memory_order_relaxed) != kNoMark) pending.hole_printed.store(kNoMark);
  MovedTo(open, position + asked);
  WroteTo(open, open.position);
  StampMoved(open);
  if ((write_through || length + asked == kWriteBehind) && !PutOut(open, descriptor)) {
    return AnswerFailure(open, moved);
  }
  moved = asked;
  return 0;
}

void WritePendingAtEnd() {
  int descriptor = pending.owner.load();
  if (descriptor < 0) return;
  uint64_t base = pending.base.load();
  const char* from = pending.from.load();
  size_t length = std::min(pending.length.load(), kWriteBehind);
  for (size_t done = 0; done < length;) {
    ssize_t put = Retry([&] { return pwrite(descriptor, from + done, length - done, static_cast<off_t>(base + done)); });
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
  // The zeros of a hole at the end go in as the size, and their frames
  // only with it.
  uint64_t size = pending.size.load();
  bool sized = true;
  struct stat st;
  if (size > 0 && Retry([&] { return fstat(descriptor, &st); }) == 0 && static_cast<uint64_t>(st.st_size) < size) {
    sized = Retry([&] { return ftruncate(descriptor, static_cast<off_t>(size)); }) == 0 ||
            Retry([&] { return pwrite(descriptor, "", 1, static_cast<off_t>(size - 1)); }) == 1;
  }
  ReleaseOutput(sized ? kNoMark : pending.hole_printed.load());  // every block shown is in the file now
}

int16_t SettleWrites(OpenHandle& open, int descriptor) {
  if (pending.owner.load() == descriptor) Settle(open, descriptor);
  int cut_failure = CutCopiedAhead(descriptor);
  if (open.write_failure == 0 && cut_failure != 0) return DosCode(cut_failure, Step::kWrite);
  return open.write_failure == 0 ? 0 : DosCode(open.write_failure, Step::kWrite);
}

void SettleWritesOutOf(const char* buffer, size_t size) {
  const char* from = pending.from.load();
  bool carried = pending.length.load() > 0 && from >= buffer && from < buffer + size;
  // The zeros of a hole are sized too: their frames would otherwise wait
  // through the read, which may never return.
  bool hole_held = mark_count > 0 && marks[mark_count - 1].hole;
  if (carried || hole_held) SettleAllWrites();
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
  ForgetMarks();
  ReleaseOutput();  // the output waits for nothing of a copy given up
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
    ForgetMarks();
    ReleaseOutput();
  }
}

void WriteOutForOutput() { SettleAllWrites(); }

}  // namespace host
