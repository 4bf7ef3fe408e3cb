// The host's disk cache: it reads a source ahead and writes a copy behind,
// as the caches that DOS machines sat under did, so that the copy's
// 8192-byte reads and writes cost no system call each. Nothing that another
// process can see changes: bytes are read only while nobody holds a write
// lock on them, and every byte written is out in the file before LANXFER
// waits or reports, before a file is dated or closed, and before a signal
// ends the program. One buffer of each kind serves the one handle that uses
// it last.
#pragma once

#include <cstdint>

#include "platform/host/files/handles.h"
#include "platform/host/shared/ending.h"

namespace host {

// ------------------------------------------------------------ transfer.cpp

// A handle's position is transfer.cpp's: its seek sets it, and the reads and
// writes that it hands to the files below move it, past the bytes they
// moved, only through MovedTo.
inline void MovedTo(OpenHandle& open, uint64_t position) { open.position = position; }

// Where the bytes of the block in flight stand.
enum class Stands : uint8_t {
  kNowhere,        // no block in flight
  kCallersBuffer,  // in the caller's buffer: a ReadFile's, or one taken from two stretches
  kReadAhead,      // at `ahead`, in read_ahead.cpp's buffer
  kHole,           // zeros of a hole of the source, never read
  kKernelRun,      // in the copy already, where a run put them (kernel_copy.cpp)
};

// The block in flight: what the latest read handed out, kept by
// transfer.cpp from that read to the next transfer call, which ends it.
// The read fills it (ReadAhead, ReadInKernel); the write of the same
// buffer and count takes it (WriteBehind, WrittenInKernel); a write of
// anything else takes none of it. What holds while it is in flight:
// - After a ReadFile the caller's buffer holds the bytes, and the write
//   writes the buffer's bytes as it finds them, checked again for zeros
//   where it is to stay a hole. Only a ReadFileToWrite (`to_write`) may
//   leave the buffer without them, and then its write takes them from
//   where the block says they stand.
// - kReadAhead: `ahead` holds the `length` bytes until the read-ahead
//   buffer is read into again, which puts out first any write held back
//   from it (SettleWritesOutOf). kKernelRun: the copy holds them at `at`,
//   until a cut of the run's excess, which comes only before a refusal, a
//   dating, a close or a discard, never between a read and its write.
// - Only a block written whole, as read by a ReadFileToWrite, at the same
//   place in both files, may begin the kernel's runs (WrittenAsRead), and
//   only a ReadFileToWrite is answered from a run (ReadInKernel).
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

// When bytes were read, as freshness counts it: the coarse clock and the
// count of continues, taken before the read.
struct Freshness {
  int64_t at = 0;
  uint32_t continued = 0;
};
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
