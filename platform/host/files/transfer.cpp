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

namespace host {

namespace {

// The block that the latest read handed out, so that the write of that
// very block may leave a hole where it came from one, and go out from
// where the read-ahead holds its bytes rather than from a copy of them.
struct HandedBlock {
  int source = -1;
  const char* bytes = nullptr;
  uint16_t length = 0;
  Handed handed;
};
HandedBlock handed_block;

}  // namespace

void ForgetHoleBlock() { handed_block = HandedBlock{}; }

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

int16_t ReadFile(uint16_t handle, char* bytes, uint16_t asked, uint16_t& moved) {
  ReleaseKept();
  OpenHandle* open_handle = FindHandle(handle);
  if (open_handle == nullptr) return kInvalidHandle;
  handed_block = HandedBlock{};
  // A file read through the handle that writes it reads what was written.
  SettleWrites(*open_handle, handle);
  Handed handed;
  int16_t code = 0;
  bool bare = ReadInKernel(*open_handle, handle, bytes, asked, moved, code);
  if (!bare) code = ReadAhead(*open_handle, handle, bytes, asked, moved, handed);
  if (code != 0) {
    // The copy may wait at a prompt or report now: every block it wrote
    // is in its file first, and the bytes that came before an early end
    // go out as they are written; the copy holds no more than was written.
    WriteThrough(true);
    CutAnyCopiedAhead();
    return code;
  }
  // The end of the source: a short read, or the last byte that the open
  // saw, so that a file that ends on a block's end needs no read of nothing
  // for its writes to go out while the copy can still answer for them.
  bool at_end = moved < asked || (open_handle->size_seen >= 0 &&
                                  open_handle->position >= static_cast<uint64_t>(open_handle->size_seen));
  WriteThrough(at_end);
  if (moved > 0 && !bare) handed_block = HandedBlock{handle, bytes, moved, handed};
  return 0;
}

int16_t WriteFile(uint16_t handle, const char* bytes, uint16_t asked, uint16_t& moved) {
  ReleaseKept();
  OpenHandle* open_handle = FindHandle(handle);
  if (open_handle == nullptr) return kInvalidHandle;
  if (int16_t code = 0; WrittenInKernel(*open_handle, handle, bytes, asked, moved, code)) {
    handed_block = HandedBlock{};
    return code;
  }
  // The caller writes the bytes it was handed unchanged (dos_bios.h).
  bool as_handed = handed_block.bytes == bytes && handed_block.length == asked;
  Handed handed = as_handed ? handed_block.handed : Handed{};
  int handed_source = handed_block.source;
  handed_block = HandedBlock{};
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
  if (open_handle->cut_pending && open_handle->position == 0 && asked >= open_handle->bytes_to_cut &&
      !handed.from_hole) {
    open_handle->cut_pending = false;
    open_handle->write_cuts = true;
  }
  if (int16_t code = CutIfPending(*open_handle, handle); code != 0) return code;
  if (handed.ahead != nullptr && ClonedWhole(handed_source, *open_handle, handle, asked, moved)) return 0;
  int16_t code = WriteBehind(*open_handle, handle, bytes, asked, handed.from_hole, handed.ahead, moved);
  if (code == 0 && moved == asked && handed.ahead != nullptr) {
    WrittenAsRead(handed_source, handle, bytes, open_handle->position - moved, open_handle->written_end);
  } else {
    NoteWrittenTo(handle, open_handle->written_end);
  }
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
