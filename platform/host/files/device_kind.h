// The kind of file system a file is on, asked once per device: the locks
// of NFS and CIFS are the server's and behave otherwise than local ones,
// the kernel's own views report sizes that are no promise, and some file
// systems copy a file without its bytes passing through the program. The
// read-ahead, the kernel copy and the locks all ask here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "platform/host/files/handles.h"

namespace host {

enum class FileSystem { kLocal, kNfs, kCifs };

// How the kernel copies between two files of a file system without the
// bytes passing through the program (copy_file_range).
enum class KernelCopies {
  kNo,
  kShared,    // btrfs and xfs share the blocks, whatever their number
  kByServer,  // NFS 4.2 and SMB 3 have the server copy them, at its pace
};

struct FileSystemTraits {
  FileSystem kind = FileSystem::kLocal;
  // Its closes write nothing back and so never fail: the local disk file
  // systems and tmpfs, whose files have no flush at their close.
  bool quiet_close = false;
  // The kernel's own views (proc, sysfs ...): a sysfs file shows 4096 bytes
  // and holds a few. The end that a read finds there is the file's end.
  bool size_is_no_promise = false;
  KernelCopies kernel_copies = KernelCopies::kNo;
  // A file of one block is placed faster by the kernel's copy, which shares
  // the source's extent, than by a write of its bytes into an extent of its
  // own (btrfs; on xfs the write is the faster, bench/README.md).
  bool one_block_copied = false;
  // Every lock is the server's alone (EveryLockAtServer, mounts.h): NFSv3
  // with flock and fcntl locks sent to it. There a flock is a whole-file
  // lock that every other holder's byte-range lock meets, of this machine
  // or another, and no delegation keeps one on this machine.
  bool server_locks_only = false;
};

// What the file system of `device`, on which `fd` is open, is.
const FileSystemTraits& TraitsOf(int fd, dev_t device);

// Forgets every device's kind: a device number that another file system
// takes after an unmount (a loop mount made again) is asked anew.
void ForgetDevices();

// Its kind alone.
inline FileSystem KindOf(int fd, dev_t device) { return TraitsOf(fd, device).kind; }

// How many times this machine's SMB client has connected its sessions and
// its shares again (/proc/fs/cifs/Stats), the two counts together; -1 when
// they cannot be read. After a reconnect the server has forgotten the locks
// of the connection before, and another session may have taken them.
int64_t SmbReconnects();

// Records a new handle on `fd` with what its file system means for it;
// `st` and `opening` as for RememberHandle (handles.h).
void RememberOpen(int fd, const struct stat& st, Opening opening);

}  // namespace host
