#include "platform/host/files/sharing_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <limits>

#include "platform/dos_bios.h"
#include "platform/host/files/errors.h"

namespace host {
namespace {

// The lease is granted only while no other descriptor on this machine has
// the file open, whether or not it takes locks; it is given up at once. A
// lease broken in that instant raises SIGIO, which the program ignores
// from its start.
// `granted` says whether the kernel answered yes: 0 also stands for a test
// it could not make (not the owner, a file system without leases).
int16_t LeaseTest(int fd, bool& granted) {
  granted = Retry([&] { return fcntl(fd, F_SETLEASE, F_WRLCK); }) == 0;
  if (granted) {
    Retry([&] { return fcntl(fd, F_SETLEASE, F_UNLCK); });
    return 0;
  }
  return DosCode(errno, Step::kLease);
}

// Programs that lock with fcntl, lockf or open-file-description locks never
// see a flock lock, nor it theirs. An exclusive open therefore also holds a
// whole-file write lock of their kind, or, on a descriptor that cannot take
// one (read-only), asks whether any of them holds a lock on the file.
int16_t HoldAgainstRangeLocks(int fd, bool writable) {
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from byte 0 to the end, however the file grows
  if (writable) {
    if (Retry([&] { return fcntl(fd, F_OFD_SETLK, &whole); }) == 0) return 0;
    return DosCode(errno, Step::kRangeLock);
  }
  if (Retry([&] { return fcntl(fd, F_OFD_GETLK, &whole); }) != 0) return DosCode(errno, Step::kRangeLock);
  return whole.l_type == F_UNLCK ? 0 : kAccessDenied;
}

// On NFS flock becomes a whole-file POSIX lock of the server's, so a shared
// one would conflict with every write lock that others take on any bytes
// of the file. What stands for deny none there is a read lock on the last
// byte a file can have: byte-range locks of others pass it by, while the
// whole-file write locks by which they hold a file exclusively (an NFS
// client's flock(LOCK_EX), lockf over the whole file) conflict with it both
// ways, as an exclusive open and a deny-none one do: a source so held is
// met at its open, and a reader's source is not taken for a destination
// through another mount or client.
//
// A client that holds a delegation keeps flock locks to itself, apart from
// its POSIX locks: another process's flock(LOCK_EX) on this machine is seen
// by a flock alone. One is asked for and given back at once, as held it
// would be a whole-file read lock of the server's whenever the client has
// no delegation. Refused, it says "held exclusively" only where no
// byte-range lock of another can be what refused it: such a lock is met at
// its block.
//
// Where every lock is the server's and no delegation can keep one here
// (NFSv3), another process's flock(LOCK_EX) on this machine is a server
// lock over the whole file like any other client's, which the last-byte
// read lock meets: no flock is asked there.
int16_t DenyNoneOnNfs(int fd, bool server_locks_only) {
  if (server_locks_only) {
    // The last-byte lock below decides.
  } else if (Retry([&] { return flock(fd, LOCK_SH | LOCK_NB); }) == 0) {
    Retry([&] { return flock(fd, LOCK_UN); });
  } else if (errno == EWOULDBLOCK) {
    struct flock any = {};
    any.l_type = F_RDLCK;
    any.l_whence = SEEK_SET;  // the whole file
    if (Retry([&] { return fcntl(fd, F_OFD_GETLK, &any); }) != 0 || any.l_type == F_UNLCK ||
        (any.l_start == 0 && any.l_len == 0)) {
      return kAccessDenied;
    }
  }
  struct flock last = {};
  last.l_type = F_RDLCK;
  last.l_whence = SEEK_SET;
  last.l_start = std::numeric_limits<off_t>::max();
  last.l_len = 1;
  if (Retry([&] { return fcntl(fd, F_OFD_SETLK, &last); }) == 0) return 0;
  return DosCode(errno, Step::kLock);
}

// TakeSharing on a file system of `kind`; `server_locks_only` as its
// traits tell (device_kind.h).
int16_t TakeLocks(int fd, FileSystem kind, bool server_locks_only, uint8_t sharing, bool writable,
                  bool lease_test, bool locked) {
  // On CIFS a shared flock becomes a mandatory lock that would fail other
  // clients' writes; the server's own sharing governs there.
  bool take_lock = !locked && !(sharing == kDenyNone && kind == FileSystem::kCifs);
  if (take_lock && sharing == kDenyNone && kind == FileSystem::kNfs) return DenyNoneOnNfs(fd, server_locks_only);
  bool flocked = false;
  if (take_lock) {
    int operation = (sharing == kDenyNone ? LOCK_SH : LOCK_EX) | LOCK_NB;
    flocked = Retry([&] { return flock(fd, operation); }) == 0;
    if (!flocked) {
      int16_t code = DosCode(errno, Step::kLock);
      if (code != 0) return code;
    }
  }
  // On CIFS the exclusive flock is itself a byte-range lock of the server's
  // over the whole file, which other clients' and processes' locks meet; a
  // second one over the same bytes would conflict with the first there.
  // Where every lock is the server's (NFSv3), the flock is a whole-file
  // write lock of the server's as well, granted only while no other holder
  // has any lock on the file and refusing every one asked after it, of
  // this machine's processes too: the range lock would hold nothing more.
  if (sharing != kDenyNone && !locked && kind != FileSystem::kCifs && !(server_locks_only && flocked)) {
    if (int16_t code = HoldAgainstRangeLocks(fd, writable); code != 0) return code;
  }
  // On NFS and CIFS a refused lease says nothing about other clients.
  bool granted = false;
  if (lease_test && kind == FileSystem::kLocal) return LeaseTest(fd, granted);
  return 0;
}

}  // namespace

int16_t TakeSharing(int fd, dev_t device, uint8_t sharing, bool writable, bool lease_test, bool locked) {
  const FileSystemTraits& traits = TraitsOf(fd, device);
  return TakeLocks(fd, traits.kind, traits.server_locks_only, sharing, writable, lease_test, locked);
}

int16_t TakeSharingAs(int fd, const FileSystemTraits& traits, uint8_t sharing, bool writable, bool lease_test,
                      bool locked) {
  return TakeLocks(fd, traits.kind, traits.server_locks_only, sharing, writable, lease_test, locked);
}

int16_t TestSharing(int fd, uint8_t sharing) {
  // A lease is granted only while no other descriptor of this machine has
  // the file open, and every flock or range lock of a local file belongs
  // to an open one: granted, it answers for the locks too. Refused for
  // want of a right to ask, the locks decide.
  if (sharing == kExclusive) {
    bool granted = false;
    if (int16_t code = LeaseTest(fd, granted); code != 0 || granted) return code;
  }
  return TakeLocks(fd, FileSystem::kLocal, false, sharing, false, false, false);
}

}  // namespace host
