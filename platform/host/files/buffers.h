// The host's disk cache: it reads a source ahead and writes a copy behind,
// as the caches that DOS machines sat under did, so that the copy's
// 8192-byte reads and writes cost no system call each. Nothing that another
// process can see changes: bytes are read only while nobody holds a write
// lock on them, and every byte written is out in the file before LANXFER
// waits or reports, before a file is dated or closed, and before a signal
// ends the program. One buffer of each kind serves the one handle that uses
// it last.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/host/files/handles.h"
#include "platform/host/shared/ending.h"
#include "platform/host/shared/output_fence.h"

namespace host {

// ------------------------------------------------------------ transfer.cpp

// A handle's position is transfer.cpp's: its seek sets it, and the reads and
// writes that it hands to the files below move it, past the bytes they
// moved, only through MovedTo.
inline void MovedTo(OpenHandle& open, uint64_t position) { open.position = position; }

// ------------------------------------------------------ the transfer record
//
// One record of a transfer, from the read of a block to the moment the
// output may tell of it: transfer.cpp keeps the block in flight, which
// the read it hands the block to fills in, read_ahead.cpp the stretch,
// kernel_copy.cpp the run and its excess, write_behind.cpp what is held
// back and the marks of the output. Each part is changed only by the file
// named at it; the others read it. What holds of the whole:
// - A block in flight stands where `Block::stands` says, and stays there
//   until its write: the stretch is read into again only once no write
//   held back stands in it (SettleWritesOutOf), and a run's excess is cut
//   only before a refusal, a dating, a close or a discard.
// - Bytes that stand in the read-ahead buffer for a write held back are
//   the stretch's bytes as read, fresh when handed out.
// - Every byte the copy's file holds beyond its writes is a run's, within
//   [kept, reached) of the excess, recorded before the run's call.
// - Every mark's block is held back or sized-to-be; the output printed
//   from the first mark on waits (output_fence.h).
// The parts that a signal handler reads (the excess, what is held back)
// are lock-free atomics, and whole between any two instructions of the
// copy.

// Where the bytes of the block in flight stand.
enum class Stands : uint8_t {
  kNowhere,        // no block in flight
  kCallersBuffer,  // in the caller's buffer: a ReadFile's, or one taken from two stretches
  kReadAhead,      // at `ahead`, in read_ahead.cpp's buffer
  kHole,           // zeros of a hole of the source, never read
  kKernelRun,      // in the copy already, where a run put them (kernel_copy.cpp)
};

// The block in flight (transfer.cpp): what the latest read handed out,
// from that read to the next transfer call, which ends it. The read fills
// it (ReadAhead, ReadInKernel); the write of the same buffer and count
// takes it (WriteBehind, WrittenInKernel); a write of anything else takes
// none of it.
// - After a ReadFile the caller's buffer holds the bytes, and the write
//   writes the buffer's bytes as it finds them, looked at again for zeros
//   where it is to stay a hole. Only a ReadFileToWrite (`to_write`) may
//   leave the buffer without them, and then its write takes them from
//   where the block says they stand.
// - kReadAhead: `ahead` holds the `length` bytes. kKernelRun: the copy
//   holds them at `at`, inside the run.
// - Only a block read by a ReadFileToWrite and written whole, as read, at
//   the same place in both files, may begin the kernel's runs
//   (WrittenAsRead), and only a ReadFileToWrite is answered from a run
//   (ReadInKernel).
struct Block {
  int source = -1;
  const char* buffer = nullptr;  // the caller's
  uint64_t at = 0;               // where it starts in the source
  uint16_t length = 0;
  bool to_write = false;         // read by ReadFileToWrite
  Stands stands = Stands::kNowhere;
  const char* ahead = nullptr;   // kReadAhead

  bool InCallersBuffer() const { return !to_write || stands == Stands::kCallersBuffer; }
};

// When bytes were read, as freshness counts it: the coarse clock and the
// count of continues, both taken before the read, so that a stop during it
// counts as one before it.
struct Freshness {
  int64_t at = 0;
  uint32_t continued = 0;
};

// The stretch (read_ahead.cpp): [start, start + length) of `owner`'s file,
// in the read-ahead buffer, or a hole. It was tested for other holders'
// write locks over its own bytes as it was read, and ends before the first
// locked byte; its blocks are handed out while it is fresh.
struct Stretch {
  int owner = -1;
  uint64_t start = 0;
  size_t length = 0;
  bool hole = false;           // zeros of a hole, never read
  bool short_at_size = false;  // its read came back short just where the open saw the file end
  // A read ahead that failed is made again block by block up to here, so
  // that the failure is met by the read of the block that holds it.
  uint64_t exact_until = 0;
  Freshness read;
  // Where each lock test is a round trip to the server (NFSv3), it reaches
  // a stretch further than the read it is made beside: [tested_from,
  // tested_until) was free of others' write locks when it began (`tested`),
  // which stands for those bytes while that is fresh.
  uint64_t tested_from = 0;
  uint64_t tested_until = 0;
  Freshness tested;
  // How far a read goes ahead: halved when bytes went stale before the copy
  // took them (a slow destination, a slow terminal), so that a slow copy
  // does not read each stretch many times over; doubled again each time the
  // copy takes a whole stretch in time.
  size_t reach = 0;
};

// The run (kernel_copy.cpp): the pair of files between which the kernel
// copies, and what its latest run covers, [from, until) at the same offsets
// in both files, copied when `copied` says; a block of it is handed out
// while that is fresh.
struct Run {
  int source = -1;
  int destination = -1;
  bool looked = false;  // whether the pair can take runs was asked
  bool usable = false;
  // The one block written so far, at the start of both files, as it was
  // read: the first run takes it in again, so that it is shared too.
  bool first_block_only = false;
  uint64_t from = 0, until = 0;
  bool until_file_end = false;  // the latest run stopped at the end of the source
  Freshness copied;
  // How far a run reaches: as far as the copy took the blocks of the one
  // before while they were fresh, when the rest went stale (a slow
  // terminal): a run costs the kernel by its length, and the blocks it
  // copied that went stale are copied again. Doubled when the copy took
  // them all in time; and no further than the kernel copies in a quarter of
  // a refresh, at the pace of the runs before.
  uint64_t reach = 0;
  uint64_t paced = 0;
};

// What runs put in `holder`'s file beyond its writes (kernel_copy.cpp): up
// to `reached`, the copy written up to `kept`. `reached` is raised before a
// run's call, as its bytes are in the file before the call returns, and
// lowered to what it did reach afterwards; `kept` follows the writes. The
// handler of an ending signal cuts there (CutCopiedAheadAtEnd).
struct Excess {
  std::atomic<int> holder{-1};
  std::atomic<uint64_t> reached{0};
  std::atomic<uint64_t> kept{0};
};

// What is held back (write_behind.cpp): `length` bytes at `from` for [base,
// base + length) of `owner`'s file, and the size that file must reach once
// they are out, past zeros left as a hole at its end. The bytes are in the
// write-behind buffer, or where the read-ahead holds the very bytes of a
// block read to be written: such a block is not copied once more on its
// way. `base` and `from` change only while `length` is 0, and `length`
// grows only once the bytes are in place, so that the record is whole for
// the handler of an ending signal (WritePendingAtEnd).
struct HeldBack {
  std::atomic<int> owner{-1};
  std::atomic<uint64_t> base{0};
  std::atomic<const char*> from{nullptr};
  std::atomic<size_t> length{0};
  std::atomic<uint64_t> size{0};
  // The output printed when the first block of the zeros left as a hole
  // after the last block of bytes was handed over: its frames tell of a
  // file that long, which it is only once it has been sized so.
  std::atomic<uint64_t> hole_printed{kNoMark};
};

// What the output may show (write_behind.cpp): where each block held back
// ends in its file, and how much output had been printed when it was
// handed over. The output printed since tells of it, and waits until it is
// out (output_fence.h). The zeros of a hole are in the file once it reaches
// their end, by the size set at the end or by bytes written beyond them;
// the blocks of one hole share a mark.
struct Mark {
  uint64_t end = 0;
  uint64_t printed = 0;
  bool hole = false;
};
struct Marks {
  static constexpr size_t kMost = 64;
  Mark mark[kMost];
  size_t count = 0;
  // When the last mark's hole began to be held, and its blocks since: a
  // hole held longer than a refresh is sized, so that its frames go to the
  // screen as a copy's do.
  int64_t hole_since = 0;
  size_t hole_blocks = 0;
};

struct Transfer {
  Block block;
  Stretch stretch;
  Run run;
  Excess excess;
  HeldBack held;
  Marks marks;
};
extern Transfer transfer;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<size_t>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free,
              "a signal handler may read the record");

// ---------------------------------------------------------- read_ahead.cpp

// Reads `asked` bytes at the handle's position, as ReadFile answers: from
// what was read ahead where it holds them while they are fresh, else by
// reading on, as far as the buffer goes and up to the first byte that
// another holder has write-locked. Stretches of a hole are answered as zeros
// without reading. Success stores the count and fills in the block. An
// early end stores the count of the bytes before it; other failures store
// nothing. The read-ahead buffer is read into only once no write held back
// stands in it. The block tells where the bytes stand: a block of one
// stretch read to be written is left where it stands, the caller's buffer
// untouched.
int16_t ReadAhead(OpenHandle& open, int descriptor, char* bytes, uint16_t asked, uint16_t& moved, Block& block);

// Forgets what was read ahead of a descriptor: it is closed, or written.
void ForgetReadAhead(int descriptor);

// Freshness now, taken before a read.
Freshness FreshnessNow();
// Whether bytes read then may still be handed out: within a refresh, and
// with no stop since.
bool IsFresh(Freshness read);

// The first byte of [from, from + length) that another holder has
// write-locked, or from + length. A test that fails (a server that does
// not answer it) leaves nothing known to be free: `from`, with the read's
// failure in `code`.
uint64_t FirstLockedByte(int descriptor, uint64_t from, uint64_t length, int16_t& code);

// --------------------------------------------------------- kernel_copy.cpp

// Answers a ReadFileToWrite as a block of a run that the kernel copies
// ahead into the copy (see kernel_copy.cpp): true when it answered, with 0
// and the block handed out as kKernelRun, or with the refusal in `code`;
// false when the plain read is to answer.
bool ReadInKernel(OpenHandle& source, int descriptor, uint16_t asked, uint16_t& moved, int16_t& code, Block& block);

// Answers the write of a kKernelRun block through `destination`, in `code`
// and `moved`: taken back where its run put it, else read for this write.
void WrittenInKernel(OpenHandle& destination, int descriptor, const Block& block, uint16_t& moved, int16_t& code);

// Answers the write of a block handed out from the bytes of `source` that
// is the whole of that file, into a copy that holds nothing yet, where the
// file system copies one block cheaper than it writes it (btrfs): true when
// the kernel copied the file over bytes nobody holds locked, the block
// then written; false when the plain write is to answer.
bool ClonedWhole(int source, OpenHandle& destination, int descriptor, uint16_t asked, uint16_t& moved);

// The block, read to be written, went whole into `destination` at the
// place it came from: the next blocks may go in runs.
void WrittenAsRead(const Block& block, int destination, uint64_t written_end);

// Any other write through a descriptor, whose writes now reach `written_end`.
void NoteWrittenTo(int descriptor, uint64_t written_end);

// Cuts what runs put in the descriptor's file beyond its writes: before it
// is dated, closed or given up. 0, or the errno of a cut that failed, which
// is then tried again at the next cut.
int CutCopiedAhead(int descriptor);

// The same for whichever file runs went into: before a read answers a refusal.
void CutAnyCopiedAhead();

// The descriptor is closed or its copy given up: runs from or to it end.
void ForgetKernelCopy(int descriptor);

// The same cut, from the handler of a signal that ends the program, is
// CutCopiedAheadAtEnd (platform/host/shared/ending.h).

// --------------------------------------------------------- write_behind.cpp

// The end of a handle's writes is write_behind.cpp's: a block that the
// kernel copied in place of a write (kernel_copy.cpp) reaches it through
// WroteTo, as a write does.
inline void WroteTo(OpenHandle& open, uint64_t end) {
  if (end > open.written_end) open.written_end = end;
}

// Writes `asked` bytes at the handle's position, as WriteFile answers, held
// back until the buffer is full or one of the moments above: `bytes`, or
// the block in flight where it is not in the caller's buffer. A block from
// a hole of the source that lies beyond the end of the file is left a
// hole, sized at the end, before a read, when it has been held a refresh or
// when the output fills with its frames, which wait for that
// (output_fence.h). A block that stands in the read-ahead buffer is held
// there rather than copied, until SettleWritesOutOf. A held-back write that
// failed is answered here, at the next write. `block` is the block in
// flight when this write is its write, else an empty one.
int16_t WriteBehind(OpenHandle& open, int descriptor, const char* bytes, uint16_t asked, const Block& block,
                    uint16_t& moved);

// Puts out what is held back when it stands in [buffer, buffer + size),
// which is about to change, and sizes a hole held back: a read into that
// buffer follows, which may not return.
void SettleWritesOutOf(const char* buffer, size_t size);

// Puts out what is held back for a descriptor and gives the file its full
// size. 0 when every write of the handle went out; else the code of the one
// that failed.
int16_t SettleWrites(OpenHandle& open, int descriptor);

// Once a source is read to its end, a copy's writes are out before the
// last one, and that one goes through at once: a write that fails is then
// answered by a write of the copy, as without the buffer, and never first
// at its dating or close. `through` holds until the next read.
void WriteThrough(bool through);

// Forgets what is held back for a descriptor, unwritten: its copy is being
// given up.
void DropWrites(int descriptor);

// The same for whichever handle has writes held back. What fails stays with
// that handle, to be answered by its next write, its dating or its close.
void SettleAllWrites();

// What is held back is written from the handler of a signal that ends the
// program by WritePendingAtEnd (platform/host/shared/ending.h).

}  // namespace host
