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

// This file's parts of the transfer record (buffers.h).
HeldBack& held = transfer.held;
Marks& marks = transfer.marks;
bool write_through = false;

constexpr size_t kHoleBlocksBetweenLooks = 32;

void ForgetMarks() {
  marks.count = 0;
  held.hole_printed.store(kNoMark);
}

// The held-back blocks are in their file as far as `reached` (0: none of
// them). When `failed`, the output of every block that did not get there
// whole is dropped, as the copy stops writing at its first failure;
// otherwise it waits for the blocks still to get there, the zeros of a hole
// whose size is not set yet, and the rest may go.
void ReleaseOutputUpTo(uint64_t reached, bool failed) {
  size_t first = 0;
  while (first < marks.count && marks.mark[first].end <= reached) ++first;
  if (first == marks.count || failed) {
    uint64_t drop = first < marks.count ? marks.mark[first].printed : kNoMark;
    ForgetMarks();
    ReleaseOutput(drop);
    return;
  }
  std::copy(marks.mark + first, marks.mark + marks.count, marks.mark);
  marks.count -= first;
  ReleaseOutput(kNoMark, marks.mark[0].printed);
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
  uint64_t base = held.base.load();
  const char* from = held.from.load();
  size_t length = held.length.load();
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
  held.length.store(0);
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
    uint64_t size = held.size.load();
    if (size > KnownEnd(open)) {
      open.write_failure = Extend(descriptor, size);
      if (open.write_failure == 0) WroteTo(open, size);
    }
    // The zeros of a hole at the end are in the file now, or never will be.
    ReleaseOutputUpTo(open.write_failure == 0 ? UINT64_MAX : 0, open.write_failure != 0);
  }
  held.size.store(0);
  held.owner.store(-1);
}

// The buffer for `descriptor`, after another handle's bytes went out.
void Take(int descriptor) {
  int owner = held.owner.load();
  if (owner == descriptor) return;
  if (owner >= 0) SettleAllWrites();
  held.owner.store(descriptor);
}

// Room for the mark of one more block: when there is none, what is held
// back goes out first.
bool RoomForMark(OpenHandle& open, int descriptor) {
  if (marks.count < Marks::kMost) return true;
  Settle(open, descriptor);
  Take(descriptor);
  return open.write_failure == 0;
}

// The zeros of a hole, for a block of one that is written as bytes.
const char kZeros[UINT16_MAX] = {};

bool AllZero(const char* bytes, size_t count) {
  return count == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0);
}

}  // namespace

int16_t WriteBehind(OpenHandle& open, int descriptor, const char* bytes, uint16_t asked, const Block& block,
                    uint16_t& moved) {
  if (open.write_failure != 0) return AnswerFailure(open, moved);
  Take(descriptor);
  uint64_t position = open.position;
  // The bytes to write: the caller's, unless the block is written from
  // where its read left it.
  const bool from_hole = block.stands == Stands::kHole;
  const bool in_buffer = block.InCallersBuffer();
  const char* ahead = !in_buffer && block.stands == Stands::kReadAhead ? block.ahead : nullptr;
  if (!in_buffer && from_hole) bytes = kZeros;
  // Zeros beyond the end of the file need not be written: the size set
  // once they are followed by nothing makes them a hole, as in the source.
  // Zeros that the caller's buffer was given are looked at again, as it
  // may have changed them since.
  if (from_hole && position >= KnownEnd(open) && (!in_buffer || AllZero(bytes, asked))) {
    // Their frame waits for the size, as a written block's for its bytes.
    Mark* last = marks.count > 0 ? &marks.mark[marks.count - 1] : nullptr;
    bool goes_on = last != nullptr && last->hole && last->end == position;
    if (goes_on) {
      last->end = position + asked;
    } else {
      if (!RoomForMark(open, descriptor)) return AnswerFailure(open, moved);
      uint64_t none = kNoMark;
      held.hole_printed.compare_exchange_strong(none, OutputMark());
      HoldOutputFrom(OutputMark());
      marks.mark[marks.count++] = Mark{position + asked, OutputMark(), true};
      marks.hole_since = CoarseNow();
      marks.hole_blocks = 0;
    }
    MovedTo(open, position + asked);
    held.size.store(std::max(held.size.load(), open.position));
    StampMoved(open);
    bool held_a_refresh = goes_on && ++marks.hole_blocks % kHoleBlocksBetweenLooks == 0 &&
                          CoarseNow() - marks.hole_since >= kRefreshNanoseconds;
    // At the source's end the size goes in at once, as bytes go through:
    // a size refused is answered by this block's own write.
    if (held_a_refresh || write_through) {
      Settle(open, descriptor);
      if (open.write_failure != 0) return AnswerFailure(open, moved);
    }
    moved = asked;
    return 0;
  }
  // A run goes on where the bytes go on, in the file and where they stand.
  const char* from = ahead != nullptr ? ahead : behind;
  size_t length = held.length.load();
  bool goes_on = ahead != nullptr ? ahead == held.from.load() + length : held.from.load() == behind;
  if (length > 0 && (position != held.base.load() + length || !goes_on || asked > kWriteBehind - length)) {
    if (!PutOut(open, descriptor)) return AnswerFailure(open, moved);
  }
  if (!RoomForMark(open, descriptor)) return AnswerFailure(open, moved);
  length = held.length.load();
  if (length == 0) {
    held.base.store(position);
    held.from.store(from);
    HoldOutputFrom(OutputMark());
  }
  marks.mark[marks.count++] = Mark{position + asked, OutputMark()};
  if (ahead == nullptr) std::memcpy(behind + length, bytes, asked);
  held.length.store(length + asked);
  // Bytes beyond a hole put it in the file, once they are held back.
  if (held.hole_printed.load(std::memory_order_relaxed) != kNoMark) held.hole_printed.store(kNoMark);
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
  int descriptor = held.owner.load();
  if (descriptor < 0) return;
  uint64_t base = held.base.load();
  const char* from = held.from.load();
  size_t length = std::min(held.length.load(), kWriteBehind);
  for (size_t done = 0; done < length;) {
    ssize_t put = Retry([&] { return pwrite(descriptor, from + done, length - done, static_cast<off_t>(base + done)); });
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
  // The zeros of a hole at the end go in as the size, and their frames
  // only with it.
  uint64_t size = held.size.load();
  bool sized = true;
  struct stat st;
  if (size > 0 && Retry([&] { return fstat(descriptor, &st); }) == 0 && static_cast<uint64_t>(st.st_size) < size) {
    sized = Retry([&] { return ftruncate(descriptor, static_cast<off_t>(size)); }) == 0 ||
            Retry([&] { return pwrite(descriptor, "", 1, static_cast<off_t>(size - 1)); }) == 1;
  }
  ReleaseOutput(sized ? kNoMark : held.hole_printed.load());  // every block shown is in the file now
}

int16_t SettleWrites(OpenHandle& open, int descriptor) {
  if (held.owner.load() == descriptor) Settle(open, descriptor);
  int cut_failure = CutCopiedAhead(descriptor);
  if (open.write_failure == 0 && cut_failure != 0) return DosCode(cut_failure, Step::kWrite);
  return open.write_failure == 0 ? 0 : DosCode(open.write_failure, Step::kWrite);
}

void SettleWritesOutOf(const char* buffer, size_t size) {
  const char* from = held.from.load();
  bool carried = held.length.load() > 0 && from >= buffer && from < buffer + size;
  // The zeros of a hole are sized too: their frames would otherwise wait
  // through the read, which may never return.
  bool hole_held = marks.count > 0 && marks.mark[marks.count - 1].hole;
  if (carried || hole_held) SettleAllWrites();
}

void WriteThrough(bool through) {
  write_through = through;
  if (through) SettleAllWrites();
}

void DropWrites(int descriptor) {
  if (held.owner.load() != descriptor) return;
  held.length.store(0);  // first, so that an ending signal finds nothing to write
  held.size.store(0);
  held.owner.store(-1);
  ForgetMarks();
  ReleaseOutput();  // the output waits for nothing of a copy given up
}

void SettleAllWrites() {
  int owner = held.owner.load();
  if (owner < 0) return;
  OpenHandle* open = FindHandle(static_cast<uint16_t>(owner));
  if (open != nullptr) {
    Settle(*open, owner);
  } else {
    held.length.store(0);
    held.size.store(0);
    held.owner.store(-1);
    ForgetMarks();
    ReleaseOutput();
  }
}

void WriteOutForOutput() { SettleAllWrites(); }

}  // namespace host
