// Opening and creating files under the DOS sharing rules, with whole-file
// flock locks standing for the sharing modes and a lease asking the kernel
// whether anyone else has the file open at all.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_bios.h"
#include "platform/host/files/between_calls.h"
#include "platform/host/files/case_lookup.h"
#include "platform/host/files/errors.h"
#include "platform/host/files/handles.h"
#include "platform/host/files/resolve_name.h"

namespace host {
namespace {

inline constexpr int kFirstHandle = 5;        // 0 to 4 belong to DOS's standard devices
inline constexpr int kLastHandle = 32767;     // the copy driver keeps handles in 16 signed bits
inline constexpr long kCifsMagic = 0xFF534D42;  // CIFS_SUPER_MAGIC
inline constexpr long kSmb2Magic = 0xFE534D42;  // SMB2_SUPER_MAGIC
inline constexpr long kSmbMagic = 0x517B;       // SMB_SUPER_MAGIC
inline constexpr long kNfsMagic = 0x6969;       // NFS_SUPER_MAGIC
inline constexpr long kExtMagic = 0xEF53;       // EXT2/3/4_SUPER_MAGIC
inline constexpr long kTmpfsMagic = 0x01021994; // TMPFS_MAGIC
inline constexpr long kXfsMagic = 0x58465342;   // XFS_SUPER_MAGIC
inline constexpr long kBtrfsMagic = 0x9123683E; // BTRFS_SUPER_MAGIC

enum class FileSystem { kLocal, kNfs, kCifs };

// A mounted file system keeps its kind, so it is asked once per device
// rather than once per open: a run copies between a few devices only.
struct KnownDevice {
  dev_t device;
  FileSystem kind;
  // Its closes write nothing back and so never fail: the local disk file
  // systems and tmpfs, whose files have no flush at their close.
  bool quiet_close;
};
inline constexpr size_t kKnownDevices = 4;
KnownDevice known_devices[kKnownDevices];
size_t known_count = 0;
size_t next_known = 0;  // the slot a new device takes: the one that came in longest ago

const KnownDevice& KnownDeviceOf(int fd, dev_t device) {
  for (size_t i = 0; i < known_count; ++i) {
    if (known_devices[i].device == device) return known_devices[i];
  }
  KnownDevice& known = known_devices[next_known];
  next_known = (next_known + 1) % kKnownDevices;
  if (known_count < kKnownDevices) ++known_count;
  known = KnownDevice{device, FileSystem::kLocal, false};
  struct statfs info;
  if (Retry([&] { return fstatfs(fd, &info); }) != 0) return known;
  long magic = static_cast<long>(static_cast<uint32_t>(info.f_type));
  if (magic == kCifsMagic || magic == kSmb2Magic || magic == kSmbMagic) known.kind = FileSystem::kCifs;
  if (magic == kNfsMagic) known.kind = FileSystem::kNfs;
  known.quiet_close = magic == kExtMagic || magic == kTmpfsMagic || magic == kXfsMagic || magic == kBtrfsMagic;
  return known;
}

FileSystem KindOf(int fd, dev_t device) { return KnownDeviceOf(fd, device).kind; }

// Records a new handle; `seen` as for RememberHandle.
void RememberOpen(int fd, dev_t device, const struct stat* seen) {
  const KnownDevice& known = KnownDeviceOf(fd, device);
  RememberHandle(fd, known.kind == FileSystem::kCifs, !known.quiet_close, seen);
  FindHandle(static_cast<uint16_t>(fd))->remote_locks = known.kind != FileSystem::kLocal;
}

// The tests of a file before an overwrite each open it and close it again
// at once: first the existence test (read, deny none), then the in-use test
// (read and write, exclusive), and then the create opens the same file once
// more. A close straight after such an open keeps the descriptor, and the
// lock it holds, open underneath until the next call of the file half: when
// that is the next test or the create of the same file, it goes on with
// that descriptor, its lock held without a gap; any other call closes it
// first. An overwrite then opens its destination twice rather than five
// times (a failed exclusive create among them), and neither a wait nor the
// open of another file ever finds a descriptor kept.
struct Held {
  int fd = -1;
  std::string path;       // the host path it was opened by
  uint8_t access = kRead;  // kRead or kReadWrite
  struct stat seen {};    // what its open's fstat saw
  FileSystem kind = FileSystem::kLocal;
};
Held probe;  // the test opened last, while its close may still be the next call
Held kept;   // a test's descriptor kept past its close

// Whether an open with this access, sharing and spelling is one of the two
// tests: what the close straight after it may keep.
bool IsProbe(uint8_t access, uint8_t sharing, Spelling spelling);

// Removes the file at `path` that a create has just made on `fd` and then
// could not keep.
void RemoveMade(int fd, const std::string& path);

// Hands over the kept descriptor when it was opened by `path` with
// `access`; closes it otherwise. False when nothing is handed over.
bool TakeKept(const std::string& path, uint8_t access, Held& taken) {
  probe.fd = -1;
  if (kept.fd < 0) return false;
  int fd = kept.fd;
  kept.fd = -1;
  if (kept.path == path && kept.access == access) {
    std::swap(taken, kept);
    taken.fd = fd;
    return true;
  }
  close(fd);
  return false;
}

// Handles 3 and 4 are DOS's. Holding them (with /dev/null) makes every open
// land on 5 or above at once, instead of being moved there with a dup and a
// close each time. A standard descriptor that the program was started
// without is left closed.
bool HoldLowHandles() {
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return false;
  for (;;) {
    int held = fcntl(null_fd, F_DUPFD_CLOEXEC, 3);
    if (held < 0) break;
    if (held >= kFirstHandle) {
      close(held);
      break;
    }
  }
  if (null_fd < 3 || null_fd >= kFirstHandle) close(null_fd);
  return true;
}

// Opens `path` as a regular file and moves it to a handle of 5 or more.
// O_NONBLOCK keeps a FIFO from stopping the program in open(); it stays
// set, since reads and writes of a regular file never block on it. Read-only
// means the owner has no write bit, and holds for root too. Stores what the
// open's fstat saw.
int16_t OpenRegular(const std::string& path, int access, bool create, int& fd, bool& created,
                    struct stat& st, mode_t create_mode = 0666) {
  static bool held = HoldLowHandles();
  (void)held;
  int flags = access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  created = false;
  if (create) {
    fd = Retry([&] { return open(path.c_str(), flags | O_CREAT | O_EXCL, create_mode); });
    created = fd >= 0;
    if (fd < 0 && errno != EEXIST) return DosCode(errno, Step::kName);
  }
  if (!created) {
    fd = Retry([&] { return open(path.c_str(), flags); });
    if (fd < 0) return DosCode(errno, Step::kName);
  }
  st = {};
  int16_t code = 0;
  if (fstat(fd, &st) != 0) {
    code = DosCode(errno, Step::kName);
  } else if (!S_ISREG(st.st_mode)) {
    code = kNetworkAccessDenied;  // a directory or device where a file was expected
  } else if (access != O_RDONLY && !created && (st.st_mode & S_IWUSR) == 0) {
    code = kNetworkAccessDenied;  // the DOS read-only attribute
  } else if (fd < kFirstHandle) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstHandle);
    if (moved < 0) {
      code = DosCode(errno, Step::kName);
    } else {
      close(fd);
      fd = moved;
    }
  }
  if (code == 0 && fd > kLastHandle) code = kTooManyOpenFiles;
  if (code != 0) {
    if (created) RemoveMade(fd, path);
    close(fd);
  }
  return code;
}

// The lease is granted only while no other descriptor on this machine has
// the file open, whether or not it takes locks; it is given up at once. A
// lease broken in that instant raises SIGIO, which the program ignores
// from its start.
int16_t LeaseTest(int fd) {
  if (Retry([&] { return fcntl(fd, F_SETLEASE, F_WRLCK); }) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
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
int16_t DenyNoneOnNfs(int fd) {
  if (Retry([&] { return flock(fd, LOCK_SH | LOCK_NB); }) == 0) {
    flock(fd, LOCK_UN);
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

// Takes the sharing lock for the mode's sharing field, unless the
// descriptor holds it already; for exclusive opens also the range lock and
// the lease test. Locks that the file system cannot give at all leave the
// file unshared, as DOS without sharing support would.
int16_t TakeSharing(int fd, FileSystem kind, uint8_t sharing, bool writable, bool lease_test,
                    bool locked = false) {
  // On CIFS a shared flock becomes a mandatory lock that would fail other
  // clients' writes; the server's own sharing governs there.
  bool take_lock = !locked && !(sharing == kDenyNone && kind == FileSystem::kCifs);
  if (take_lock && sharing == kDenyNone && kind == FileSystem::kNfs) return DenyNoneOnNfs(fd);
  if (take_lock) {
    int operation = (sharing == kDenyNone ? LOCK_SH : LOCK_EX) | LOCK_NB;
    if (Retry([&] { return flock(fd, operation); }) != 0) {
      int16_t code = DosCode(errno, Step::kLock);
      if (code != 0) return code;
    }
  }
  // On CIFS the exclusive flock is itself a byte-range lock of the server's
  // over the whole file, which other clients' and processes' locks meet; a
  // second one over the same bytes would conflict with the first there.
  if (sharing != kDenyNone && !locked && kind != FileSystem::kCifs) {
    if (int16_t code = HoldAgainstRangeLocks(fd, writable); code != 0) return code;
  }
  // On NFS and CIFS a refused lease says nothing about other clients.
  if (lease_test && kind == FileSystem::kLocal) return LeaseTest(fd);
  return 0;
}

// The refusals of an open for writing, tested on a read-only descriptor
// first: on overlayfs an open for writing copies a lower file up whole, so an
// overwrite that is then refused would still have cost a copy of the file.
// Answers kNetworkAccessDenied for a read-only file and kAccessDenied for
// one in use; 0 when the tests pass or cannot be made this way, and the open
// for writing decides. `reading`, when given, is the existence test's
// descriptor of this file, kept for this: its lock is made exclusive in
// place of a new open's.
int16_t WriteRefusal(const std::string& path, uint8_t sharing, const Held* reading) {
  int fd = -1;
  struct stat st;
  FileSystem kind = FileSystem::kLocal;
  if (reading != nullptr) {
    fd = reading->fd;
    st = reading->seen;
    kind = reading->kind;
  } else {
    fd = Retry([&] { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) return 0;  // a file we may write but not read, say
    if (fstat(fd, &st) != 0) st.st_mode = 0;
    kind = KindOf(fd, st.st_dev);
  }
  int16_t code = 0;
  if (S_ISREG(st.st_mode)) {
    if ((st.st_mode & S_IWUSR) == 0) {
      code = kNetworkAccessDenied;  // the DOS read-only attribute
    } else if (kind == FileSystem::kLocal) {
      // flock and the write lease are both had on a read-only descriptor.
      // Not so on NFS and CIFS, where an exclusive flock is a lock of the
      // server's that needs a descriptor open for writing: there every
      // overwrite would be refused, so the open for writing decides.
      code = TakeSharing(fd, kind, sharing, false, sharing == kExclusive);
    }
  }
  close(fd);
  return code;
}

// Opens an existing file with the access and sharing of an open mode byte;
// an open for writing that would be refused is refused before it is made.
int16_t OpenExisting(const std::string& path, uint8_t access, uint8_t sharing, int& fd, bool& created,
                     struct stat& st, const Held* reading = nullptr) {
  static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};  // by kRead, kWrite, kReadWrite
  int16_t code = access == kRead ? 0 : WriteRefusal(path, sharing, reading);
  if (code != 0) return code;
  return OpenRegular(path, kAccess[access], false, fd, created, st);
}

// A create that fails leaves no file it made. The file is removed while it
// is still open here, only when nobody else has opened it meanwhile (then
// it is theirs: another run may be writing its copy into it) and only by a
// name that still leads to it.
void RemoveMade(int fd, const std::string& path) {
  struct stat made;
  struct stat named;
  if (fstat(fd, &made) != 0) return;
  if (TakeSharing(fd, KindOf(fd, made.st_dev), kExclusive, true, true) != 0) return;
  if (lstat(path.c_str(), &named) != 0 || named.st_dev != made.st_dev || named.st_ino != made.st_ino) return;
  Retry([&] { return unlink(path.c_str()); });
}

bool IsProbe(uint8_t access, uint8_t sharing, Spelling spelling) {
  bool exists_test = access == kRead && sharing == kDenyNone && spelling == Spelling::kExact;
  bool in_use_test = access == kReadWrite && sharing == kExclusive;
  return exists_test || in_use_test;
}

}  // namespace

bool KeepForReopen(uint16_t handle) {
  int fd = probe.fd;
  ReleaseKept();
  if (fd < 0 || fd != handle) return false;
  ForgetHandle(handle);
  std::swap(kept, probe);
  kept.fd = fd;
  return true;
}

void ReleaseKept() {
  probe.fd = -1;
  if (kept.fd < 0) return;
  close(kept.fd);
  kept.fd = -1;
}

uint8_t DosVersion() { return 5; }

int16_t OpenFile(std::string_view path, uint8_t mode, Spelling spelling, uint16_t& handle) {
  uint8_t access = AccessOf(mode);
  uint8_t sharing = SharingOf(mode);
  bool written = access != kRead || spelling == Spelling::kExact;
  HostName spelled;
  int16_t code = 0;
  if (access > kReadWrite || sharing > kDenyNone) {
    code = kInvalidAccessCode;
  } else if (written && WildcardInLast(path)) {
    code = kPathNotFound;
  } else {
    // The name as spelled is tried first: most names are, and the lookup
    // that ignores case then costs nothing. Only a name not there as
    // spelled is looked up, and opened again under the spelling found.
    code = ResolveName(path, spelled, Lookup::kSpelledOnly);
  }
  // The in-use test goes on with the existence test's descriptor of the
  // same file; any other open closes a kept descriptor first.
  Held reading;
  bool reused = code == 0 && access == kReadWrite && sharing == kExclusive && TakeKept(spelled.path, kRead, reading);
  if (!reused) ReleaseKept();
  if (code != 0) return code;
  int fd = -1;
  bool created = false;
  struct stat st;
  code = OpenExisting(spelled.path, access, sharing, fd, created, st, reused ? &reading : nullptr);
  std::string opened = spelled.path;
  if (code == kFileNotFound || code == kPathNotFound) {
    HostName name;
    Lookup lookup = written ? Lookup::kWritten : code == kFileNotFound ? Lookup::kSpelledMissing : Lookup::kFull;
    int16_t looked_up = ResolveName(path, name, lookup);
    if (looked_up != 0) return looked_up;
    if (name.path != spelled.path) code = OpenExisting(name.path, access, sharing, fd, created, st);
    opened = name.path;
  }
  if (code != 0) return code;
  if (sharing != kDenyNone && OpenHere(st.st_dev, st.st_ino)) {
    close(fd);
    return kAccessDenied;
  }
  FileSystem kind = KindOf(fd, st.st_dev);
  // On NFS the existence test takes no lock: a file that another holds
  // exclusively is there, and the in-use test that follows names it so.
  bool existence_test = IsProbe(access, sharing, spelling) && access == kRead;
  code = TakeSharing(fd, kind, sharing, access != kRead, sharing == kExclusive,
                     existence_test && kind == FileSystem::kNfs);
  if (code != 0) {
    close(fd);
    return code;
  }
  RememberOpen(fd, st.st_dev, &st);
  if (IsProbe(access, sharing, spelling)) {
    probe.fd = fd;
    probe.path = opened;
    probe.access = access;
    probe.seen = st;
    probe.kind = kind;
  }
  handle = static_cast<uint16_t>(fd);
  return 0;
}

namespace {

// The in-use test's descriptor, kept with its exclusive lock, is the one
// created over while the name still leads to its file: `locked` and `fd`
// then say so, and `st` holds what the name leads to. Renamed away
// meanwhile, the descriptor is closed, and the file that now has the name
// is the one to create over.
int16_t GoOnWithTested(const std::string& path, Held& tested, int& fd, struct stat& st, bool& locked) {
  if (stat(path.c_str(), &st) != 0 || st.st_dev != tested.seen.st_dev || st.st_ino != tested.seen.st_ino) {
    close(tested.fd);
    return 0;
  }
  if ((st.st_mode & S_IWUSR) == 0) {
    close(tested.fd);
    return kNetworkAccessDenied;  // the DOS read-only attribute
  }
  fd = tested.fd;
  locked = true;
  return 0;
}

// Opens the file to create, made new when it is not there, as spelled
// first; only when a directory on the way is not there as spelled are the
// directories looked up, the file's own name kept. `name` ends as the name
// opened.
int16_t OpenToCreate(std::string_view path, HostName& name, mode_t create_mode, int& fd, bool& created,
                     struct stat& st) {
  int16_t code = OpenRegular(name.path, O_RDWR, true, fd, created, st, create_mode);
  if (code == kFileNotFound || code == kPathNotFound) {
    std::string spelled = name.path;
    int16_t looked_up = ResolveName(path, name, Lookup::kWritten);
    if (looked_up != 0) return looked_up;
    if (name.path != spelled) code = OpenRegular(name.path, O_RDWR, true, fd, created, st, create_mode);
  }
  return code;
}

// Gives the open file its bits and its hold. A failure closes it and
// removes what this create made.
int16_t HoldCreated(int fd, const std::string& path, uint16_t attribute, bool like_model, bool created,
                    bool locked, struct stat& st) {
  int16_t code = 0;
  // A copy is an ordinary file: its owner may write it, so that the
  // next run can overwrite it, also when the umask takes the owner's write
  // bit or the source was read-only.
  if (created && like_model && (st.st_mode & S_IWUSR) == 0) {
    st.st_mode |= S_IWUSR;
    if (fchmod(fd, st.st_mode & 07777) != 0) code = DosCode(errno, Step::kName);
  }
  // A file of ours that is open here already (the source) is held by another.
  if (code == 0 && !created && OpenHere(st.st_dev, st.st_ino)) code = kAccessDenied;
  // A file that this very open made is new: there is no lease to ask.
  if (code == 0) code = TakeSharing(fd, KindOf(fd, st.st_dev), kExclusive, true, !created, locked);
  if (code == 0 && (attribute & kReadOnlyAttribute) != 0) {
    st.st_mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
    if (fchmod(fd, st.st_mode & 07777) != 0) code = DosCode(errno, Step::kName);
  }
  if (code != 0) {
    if (created) RemoveMade(fd, path);
    close(fd);
  }
  return code;
}

}  // namespace

int16_t CreateFile(std::string_view path, uint16_t attribute, uint16_t& handle) {
  return CreateFileLike(path, attribute, 0, handle);
}

int16_t CreateFileLike(std::string_view path, uint16_t attribute, uint16_t model, uint16_t& handle) {
  const OpenHandle* source = model != 0 ? FindHandle(model) : nullptr;
  HostName name;
  int16_t code = 0;
  if (WildcardInLast(path)) {
    code = kPathNotFound;
  } else if (model != 0 && source == nullptr) {
    code = kInvalidHandle;
  } else {
    code = ResolveName(path, name, Lookup::kSpelledOnly);
  }
  Held tested;
  bool reused = code == 0 && TakeKept(name.path, kReadWrite, tested);
  if (!reused) ReleaseKept();
  if (code != 0) return code;
  // A copy is made with its final bits at once, so that a private source
  // never has a copy that others could open meanwhile; the umask narrows
  // them further, as for any new file.
  mode_t create_mode = source != nullptr ? (source->mode & 0777) | S_IWUSR : 0666;
  int fd = -1;
  bool created = false;
  bool locked = false;
  struct stat st;
  if (reused) code = GoOnWithTested(name.path, tested, fd, st, locked);
  if (code == 0 && !locked) code = OpenToCreate(path, name, create_mode, fd, created, st);
  if (code == 0) code = HoldCreated(fd, name.path, attribute, model != 0, created, locked, st);
  if (code != 0) return code;
  if (created) NoteCreated(name.path);
  RememberOpen(fd, st.st_dev, nullptr);
  OpenHandle* record = FindHandle(static_cast<uint16_t>(fd));
  record->mode = st.st_mode;
  record->device = st.st_dev;
  record->inode = st.st_ino;
  // The cut waits for the first block written, or for the dating of a copy
  // of nothing: until then the file stays as it was, so that a copy given
  // up before it wrote anything destroys nothing. A file that this open
  // made is cut only when it already saw bytes in it, from a writer quicker
  // than our hold; a cut of an empty file would cost a call, and on ext4 a
  // flush of the copy at its close as well.
  record->cut_pending = !created || st.st_size != 0;
  handle = static_cast<uint16_t>(fd);
  return 0;
}

}  // namespace host
