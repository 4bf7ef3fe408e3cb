// Moving bytes through open handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_bios.h"
#include "platform/host/files/between_calls.h"
#include "platform/host/files/buffers.h"
#include "platform/host/files/dates.h"
#include "platform/host/files/errors.h"
#include "platform/host/files/handles.h"
#include "platform/host/files/work_ahead.h"

namespace host {

Transfer transfer;

void ForgetBlockInFlight() { transfer.block = Block{}; }

int16_t CutIfPending(OpenHandle& open, int descriptor) {
  if (!open.cut_pending) return 0;
  if (Retry([&] { return ftruncate(descriptor, 0); }) != 0) return DosCode(errno, Step::kWrite);
  open.cut_pending = false;
  StampMoved(open);
  return 0;
}

int16_t CloseFile(uint16_t handle) {
  if (KeepForReopen(handle)) return 0;
  // Only our own handles: the standard devices and descriptors that the
  // file half never opened are never closed by a stray number. Closing
  // gives up the sharing lock with the open file description.
  OpenHandle* open_handle = FindHandle(handle);
  if (open_handle == nullptr) return kInvalidHandle;
  // What is held back goes out while the file is still held; a write that
  // fails then is this close's failure, never lost with the buffer.
  int16_t written = SettleWrites(*open_handle, handle);
  // A block in flight read from here has lost its source: a write of it
  // that must read its bytes again must not find another file's under the
  // same handle, given again by the next open.
  if (transfer.block.source == handle) transfer.block.source = -1;
  ForgetReadAhead(handle);
  ForgetKernelCopy(handle);
  // A network file system may write what it held back only now, and fail.
  // A file dated through this handle then must not keep a date that calls
  // it complete: a second descriptor of the same open keeps it reachable
  // (and the lock held) past the failed close.
  int keep = open_handle->stamped && open_handle->close_may_fail
                 ? Retry([&] { return fcntl(handle, F_DUPFD_CLOEXEC, 0); })
                 : -1;
  ForgetHandle(handle);
  // Never retried: Linux has released the descriptor whatever close
  // answers, and a second close could close one opened meanwhile. An
  // interrupted close (EINTR) refused nothing: the file system goes on
  // writing back what it held. Where a close may fail, the kept descriptor
  // asks it to finish and answer, so that a write it refuses only then is
  // still this close's failure.
  int16_t code = written;
  if (close(handle) != 0) {
    if (errno != EINTR) {
      code = DosCode(errno, Step::kName);
    } else if (keep >= 0 && Retry([&] { return fsync(keep); }) != 0) {
      code = DosCode(errno, Step::kWrite);
    }
  }
  if (keep >= 0) {
    // Where even this fails (the server gone for good), the copy keeps its
    // source's date: the close's own failure is what the caller reports, so
    // the copy is still "Error Writing Destination" and never counted as
    // copied, and the README says that its date can then be wrong.
    if (code != 0) {
      const timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
      Retry([&] { return futimens(keep, now); });
    }
    close(keep);
  }
  return code;
}

namespace {

int16_t Read(uint16_t handle, char* bytes, uint16_t asked, bool to_write, uint16_t& moved) {
  ReleaseKept();
  OpenHandle* open_handle = FindHandle(handle);
  if (open_handle == nullptr) return kInvalidHandle;
  // A file read through the handle that writes it reads what was written.
  // The record tells whether it wrote any: a source's read asks nothing more.
  if (transfer.held.owner.load(std::memory_order_relaxed) == handle ||
      transfer.excess.holder.load(std::memory_order_relaxed) == handle) {
    SettleWrites(*open_handle, handle);
  }
  // Filled in place by the read, and left so only when it hands bytes out.
  Block& block = transfer.block;
  block = Block{handle, bytes, open_handle->position, 0, to_write};
  int16_t code = 0;
  if (!to_write || !ReadInKernel(*open_handle, handle, asked, moved, code, block)) {
    code = ReadAhead(*open_handle, handle, bytes, asked, moved, block);
  }
  if (code != 0 || moved == 0) block = Block{};
  if (code != 0) {
    // The copy may wait at a prompt or report now: every block it wrote
    // is in its file first, and the bytes that came before an early end
    // go out as they are written; the copy holds no more than was written.
    WriteThrough(true);
    CutAnyCopiedAhead();
    DropNextSource();  // a prompt or a report comes first
    return code;
  }
  // The end of the source: a short read, or the last byte that the open
  // saw, so that a file that ends on a block's end needs no read of nothing
  // for its writes to go out while the copy can still answer for them.
  bool at_end = moved < asked || (open_handle->size_seen >= 0 &&
                                  open_handle->position >= static_cast<uint64_t>(open_handle->size_seen));
  WriteThrough(at_end);
  block.length = moved;
  return 0;
}

}  // namespace

int16_t ReadFile(uint16_t handle, char* bytes, uint16_t asked, uint16_t& moved) {
  return Read(handle, bytes, asked, false, moved);
}

int16_t ReadFileToWrite(uint16_t handle, char* bytes, uint16_t asked, uint16_t& moved) {
  return Read(handle, bytes, asked, true, moved);
}

namespace {

const Block kNoBlock;

// The write of `bytes`, which is the write of `block` unless that is kNoBlock.
int16_t Write(OpenHandle& open, uint16_t handle, const char* bytes, uint16_t asked, const Block& block,
              uint16_t& moved) {
  if (block.stands == Stands::kKernelRun) {
    int16_t code = 0;
    WrittenInKernel(open, handle, block, moved, code);
    return code;
  }
  ForgetReadAhead(handle);
  if (asked == 0) {
    moved = 0;
    return 0;
  }
  // A first write that covers every byte the file had leaves nothing to
  // cut: it replaces them all at once, where a cut would have the file
  // system free the old blocks and the write take new ones (and ext4 write
  // the copy back at its close). Zeros that may be left as a hole are no
  // such write.
  if (open.cut_pending && open.position == 0 && asked >= open.bytes_to_cut && block.stands != Stands::kHole) {
    open.cut_pending = false;
    open.write_cuts = true;
  }
  if (int16_t code = CutIfPending(open, handle); code != 0) return code;
  // A block read to be written, as it was read from the source's bytes.
  bool as_read = block.to_write && block.stands != Stands::kHole && block.stands != Stands::kNowhere;
  if (as_read && ClonedWhole(block.source, open, handle, asked, moved)) return 0;
  int16_t code = WriteBehind(open, handle, bytes, asked, block, moved);
  if (code != 0) DropNextSource();
  if (code == 0 && moved == asked && as_read) {
    WrittenAsRead(block, handle, open.written_end);
  } else {
    NoteWrittenTo(handle, open.written_end);
  }
  return code;
}

}  // namespace

int16_t WriteFile(uint16_t handle, const char* bytes, uint16_t asked, uint16_t& moved) {
  ReleaseKept();
  OpenHandle* open_handle = FindHandle(handle);
  if (open_handle == nullptr) return kInvalidHandle;
  // This write takes the block in flight when it writes the same buffer
  // and count, and nothing of it otherwise; either way the block is over.
  const Block& in_flight = transfer.block;
  bool takes = in_flight.stands != Stands::kNowhere && in_flight.buffer == bytes && in_flight.length == asked;
  int16_t code = Write(*open_handle, handle, bytes, asked, takes ? in_flight : kNoBlock, moved);
  transfer.block = Block{};
  return code;
}

void MoveFilePointer(uint16_t handle, uint64_t position) {
  ReleaseKept();
  // The host keeps the position itself and reads and writes at it, so a
  // move costs no system call; a file that is read in turn cannot move.
  OpenHandle* open_handle = FindHandle(handle);
  if (open_handle == nullptr || open_handle->stream) return;
  open_handle->position = position;
}

}  // namespace host
