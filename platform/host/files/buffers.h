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

// ---------------------------------------------------------- read_ahead.cpp

// What a read handed out, beside its bytes.
struct Handed {
  bool from_hole = false;         // every byte came from a hole
  const char* ahead = nullptr;    // where the same bytes stand in the read-ahead buffer, or nullptr
};

// Reads `asked` bytes at the handle's position, as ReadFile answers: from
// what was read ahead where it holds them while they are fresh, else by
// reading on, as far as the buffer goes and up to the first byte that
// another holder has write-locked. Stretches of a hole are answered as zeros
// without reading. Success stores the count and what `handed` tells. An
// early end stores the count of the bytes before it; other failures store
// nothing. The read-ahead buffer is read into only once no write held back
// stands in it.
int16_t ReadAhead(OpenHandle& open, int descriptor, char* bytes, uint16_t asked, uint16_t& moved,
                  Handed& handed);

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

// Answers the read as a block of a run that the kernel copies ahead into
// the copy (see kernel_copy.cpp): true when it answered, with 0 and the
// block handed out without its bytes, or with the refusal in `code`; false
// when the plain read is to answer.
bool ReadInKernel(OpenHandle& source, int descriptor, char* bytes, uint16_t asked, uint16_t& moved, int16_t& code);

// Answers the write of a block that ReadInKernel handed out: true when it
// answered, in `code` and `moved`; false for any other write.
bool WrittenInKernel(OpenHandle& destination, int descriptor, const char* bytes, uint16_t asked, uint16_t& moved,
                     int16_t& code);

// Answers the write of a block handed out from the bytes of `source` that
// is the whole of that file, into a copy that holds nothing yet, where the
// file system copies one block cheaper than it writes it (btrfs): true when
// the kernel copied the file over bytes nobody holds locked, the block
// then written; false when the plain write is to answer.
bool ClonedWhole(int source, OpenHandle& destination, int descriptor, uint16_t asked, uint16_t& moved);

// A block of `source`, read from its bytes, went into `destination` at
// `block_at` from `buffer` as it was read: the next blocks may go in runs.
void WrittenAsRead(int source, int destination, const char* buffer, uint64_t block_at, uint64_t written_end);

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
// back until the buffer is full or one of the moments above. A block of
// zeros that came from a hole of the source (`zeros_of_hole`) and lies
// beyond the end of the file is left a hole, sized at the end, before a
// read, when it has been held a refresh or when the output fills with its
// frames, which wait for that (output_fence.h). Bytes that also stand, the
// same, in the read-ahead buffer at `ahead` are held there rather than
// copied, until SettleWritesOutOf. A held-back write that failed is
// answered here, at the next write.
int16_t WriteBehind(OpenHandle& open, int descriptor, const char* bytes, uint16_t asked, bool zeros_of_hole,
                    const char* ahead, uint16_t& moved);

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
