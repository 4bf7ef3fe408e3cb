// The host's record of the files it has open: a handle is the descriptor
// itself, and this keeps what the descriptor cannot tell cheaply.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>

namespace host {

// Every field starts at the open, in RememberHandle (handles.cpp). One file
// changes each field after that, named at its block; another file that
// must move it calls the small function named there, inline where a block
// of the copy passes through it.
struct OpenHandle {
  // handles.cpp, fixed from the open to the close.
  bool open = false;
  bool mandatory_locks = false;  // CIFS: the server enforces locks on reading
  bool remote_locks = false;     // NFS, CIFS: every lock test is a question to the server
  bool close_may_fail = true;    // its file system may write back, and fail, at the close
  timespec modified = {};        // as the open's fstat saw it, for a file opened as found
  mode_t mode = 0;               // as the open's fstat saw it
  int64_t size_seen = -1;        // the size the open's fstat saw; -1 when it saw none
  dev_t device = 0;              // the file, as the open's fstat saw it
  ino_t inode = 0;

  // sharing.cpp, at the open of a file held exclusively on CIFS: the SMB
  // client's reconnects before the hold was taken (SmbReconnects,
  // device_kind.h); -1 where none were counted. A reconnect loses the
  // server's locks, and the client takes them again only later, if at all.
  int64_t smb_reconnects = -1;

  // transfer.cpp: its seek; the reads and writes below it through MovedTo (buffers.h).
  uint64_t position = 0;         // kept here so that a read needs no lseek to learn it
  // transfer.cpp, in CutIfPending, called before a write or a dating.
  bool cut_pending = false;      // created over an existing file, which is cut only at the first write
  // sharing.cpp, at the create over an existing file: the bytes it had.
  uint64_t bytes_to_cut = 0;
  // transfer.cpp, at a first write that covers every byte the file had,
  // which then stands for the cut; write_behind.cpp, once it is out.
  bool write_cuts = false;       // should that write fail, what it did not write over is cut

  // dates.cpp: its dating; whatever else moves the time, through StampMoved (dates.h).
  bool stamp_known = false;      // `modified` is still the file's modification time
  // dates.cpp.
  bool stamped = false;          // SetFileStamp dated the file through this handle

  // read_ahead.cpp.
  bool may_have_holes = false;   // the open's fstat saw fewer blocks than bytes, and its file system tells holes
  uint64_t data_until = 0;       // the bytes before here are known to be no hole
  bool stream = false;           // no positioned reads: it is read in turn
  bool lock_met = false;         // a read was refused for another's lock, on NFS or CIFS

  // write_behind.cpp; a block that the kernel copied (kernel_copy.cpp) through WroteTo (buffers.h).
  uint64_t written_end = 0;      // the end of every write through the handle, held back or out
  // write_behind.cpp.
  int write_failure = 0;         // the errno of a held-back write that failed, until the close
};

// Cuts the file of a handle whose create left it as it was (cut_pending),
// as the first write or the dating of the copy needs it cut (transfer.cpp).
// 0, or the code of the cut that failed.
int16_t CutIfPending(OpenHandle& open, int descriptor);

// The record of an open handle, nullptr for one the file half did not open.
OpenHandle* FindHandle(uint16_t handle);

// What an open did to its file, as the record of its handle needs it.
enum class Opening {
  kAsFound,     // the file is as the open's fstat saw it
  kCreated,     // a create made the file, or found it empty: no stamp or size is known
  kCutPending,  // a create over a file with bytes, which it cuts only at the first write
};

// Starts the record of a new handle from the open's fstat (`st`), with what
// the file system means for it.
void RememberHandle(int descriptor, const struct stat& st, Opening opening, bool mandatory_locks, bool remote_locks,
                    bool close_may_fail);
void ForgetHandle(int descriptor);

// Whether one of the file half's open handles has this file open: a second
// open of our own is another holder, as a second station would be, also
// where the file system's locks cannot tell (CIFS, where the deny-none
// reading takes no lock). On NFS and CIFS a file open through another
// mount of the same share counts too (mounts.h).
bool OpenHere(dev_t device, ino_t inode);

// The close straight after a test before an overwrite (the kept descriptor,
// in platform/dos_bios.h): true when it kept this handle's descriptor, which is
// closed for the caller. It ends an earlier keep either way.
bool KeepForReopen(uint16_t handle);

}  // namespace host
