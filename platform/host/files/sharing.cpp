// Opening and creating files under the DOS sharing rules: the sharing
// locks are sharing_locks.cpp's, the descriptor a test leaves open
// kept_descriptor.cpp's, the kind of file system device_kind.cpp's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/dos_bios.h"
#include "platform/host/files/between_calls.h"
#include "platform/host/files/case_lookup.h"
#include "platform/host/files/device_kind.h"
#include "platform/host/files/errors.h"
#include "platform/host/files/handles.h"
#include "platform/host/files/kept_descriptor.h"
#include "platform/host/files/removal.h"
#include "platform/host/files/resolve_name.h"
#include "platform/host/files/sharing_locks.h"
#include "platform/host/files/work_ahead.h"

namespace host {
namespace {

inline constexpr int kFirstHandle = 5;        // 0 to 4 belong to DOS's standard devices
inline constexpr int kLastHandle = 32767;     // the copy driver keeps handles in 16 signed bits

// Removes the file at `path` that a create has just made on `fd` and then
// could not keep.
void RemoveMade(int fd, const std::string& path);

// Handles 3 and 4 are DOS's. Holding them (with /dev/null) makes every open
// land on 5 or above at once, instead of being moved there with a dup and a
// close each time. A standard descriptor found closed here is left closed;
// the program holds all three from its start (process.cpp).
bool HoldLowHandles() {
  int null_fd = Retry([&] { return open("/dev/null", O_RDONLY | O_CLOEXEC); });
  if (null_fd < 0) return false;
  for (;;) {
    int held = Retry([&] { return fcntl(null_fd, F_DUPFD_CLOEXEC, 3); });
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
  if (Retry([&] { return fstat(fd, &st); }) != 0) {
    code = DosCode(errno, Step::kName);
  } else if (!S_ISREG(st.st_mode)) {
    code = kNetworkAccessDenied;  // a directory or device where a file was expected
  } else if (access != O_RDONLY && !created && (st.st_mode & S_IWUSR) == 0) {
    code = kNetworkAccessDenied;  // the DOS read-only attribute
  } else if (fd < kFirstHandle) {
    int moved = Retry([&] { return fcntl(fd, F_DUPFD_CLOEXEC, kFirstHandle); });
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

// The refusals of an open for writing, tested on a read-only descriptor
// first: on overlayfs an open for writing copies a lower file up whole, so an
// overwrite that is then refused would still have cost a copy of the file.
// Answers kNetworkAccessDenied for a read-only file and kAccessDenied for
// one in use; 0 when the tests pass or cannot be made this way, and the open
// for writing decides. `reading`, when given, is the existence test's
// descriptor of this file, kept for this: its lock is made exclusive in
// place of a new open's. `leased` tells the file whose lease was asked
// (TestSharing asks it before an exclusive open), if any.
int16_t WriteRefusal(const std::string& path, uint8_t sharing, const Held* reading, bool& leased,
                     struct stat& leased_file) {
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
    if (Retry([&] { return fstat(fd, &st); }) != 0) st.st_mode = 0;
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
      code = TestSharing(fd, sharing);
      leased = sharing == kExclusive;
      leased_file = st;
    }
  }
  close(fd);
  return code;
}

// Opens an existing file with the access and sharing of an open mode byte;
// an open for writing that would be refused is refused before it is made.
// `leased` tells whether the refusals asked the lease of the very file
// opened.
int16_t OpenExisting(const std::string& path, uint8_t access, uint8_t sharing, int& fd, bool& created,
                     struct stat& st, bool& leased, const Held* reading = nullptr) {
  static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};  // by kRead, kWrite, kReadWrite
  leased = false;
  struct stat tested = {};
  int16_t code = access == kRead ? 0 : WriteRefusal(path, sharing, reading, leased, tested);
  if (code != 0) return code;
  code = OpenRegular(path, kAccess[access], false, fd, created, st);
  leased = leased && code == 0 && st.st_dev == tested.st_dev && st.st_ino == tested.st_ino;
  return code;
}

// A create that fails leaves no file it made. The file is removed while it
// is still open here, only when nobody else has opened it meanwhile (then
// it is theirs: another run may be writing its copy into it) and only by a
// name that still leads to it.
void RemoveMade(int fd, const std::string& path) {
  struct stat made;
  if (Retry([&] { return fstat(fd, &made); }) != 0) return;
  if (TakeSharing(fd, made.st_dev, kExclusive, true, true) != 0) return;
  RemoveIfHeld(made, path);
}

// After a source's open: the next listed match in the same directory is
// the one the copy will most likely ask for next.
void ArmNext(uint16_t source, std::string_view path, const FileSystemTraits& traits, dev_t device) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos && path.size() >= 2 && path[1] == ':') cut = 1;
  std::string_view found = cut == std::string_view::npos ? path : path.substr(cut + 1);
  std::string next;
  if (!NextListed(found, next)) {
    DropNextSource();
    return;
  }
  std::string next_path(cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1));
  next_path += next;
  HostName name;
  if (ResolveName(next_path, name, Lookup::kSpelledOnly) != 0) {
    DropNextSource();
    return;
  }
  ArmNextSource(source, next_path, name.path, traits, device);
}

}  // namespace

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
  bool leased = false;
  // A source's open may have been made ahead, while the file before it was
  // copied (work_ahead.h).
  bool source_open = access == kRead && sharing == kDenyNone && spelling == Spelling::kByAccess;
  bool locked_ahead = false;
  bool prepared = source_open && TakeNextSource(path, spelled.path, fd, st, locked_ahead);
  if (prepared && (fd < kFirstHandle || fd > kLastHandle)) {
    close(fd);
    prepared = false;
  }
  if (!prepared) {
    code = OpenExisting(spelled.path, access, sharing, fd, created, st, leased, reused ? &reading : nullptr);
  }
  std::string opened = spelled.path;
  if (!prepared && (code == kFileNotFound || code == kPathNotFound)) {
    HostName name;
    Lookup lookup = written ? Lookup::kWritten : code == kFileNotFound ? Lookup::kSpelledMissing : Lookup::kFull;
    int16_t looked_up = ResolveName(path, name, lookup);
    if (looked_up != 0) return looked_up;
    if (name.path != spelled.path) code = OpenExisting(name.path, access, sharing, fd, created, st, leased);
    opened = name.path;
  }
  if (code != 0) return code;
  if (sharing != kDenyNone && OpenHere(st.st_dev, st.st_ino)) {
    close(fd);
    return kAccessDenied;
  }
  FileSystem kind = KindOf(fd, st.st_dev);
  int64_t reconnects = kind == FileSystem::kCifs && sharing != kDenyNone ? SmbReconnects() : -1;
  // On NFS the existence test takes no lock: a file that another holds
  // exclusively is there, and the in-use test that follows names it so.
  bool existence_test = IsProbe(access, sharing, spelling) && access == kRead;
  // The lease that the refusals asked a moment before of this very file,
  // on its descriptor open for reading, is not asked again: a look at one
  // moment either way, and whoever opens the file after the look is not
  // seen by it. A file found in its place (renamed there since) is asked.
  code = TakeSharing(fd, st.st_dev, sharing, access != kRead, sharing == kExclusive && !leased,
                     (existence_test && kind == FileSystem::kNfs) || (prepared && locked_ahead));
  if (code != 0) {
    close(fd);
    return code;
  }
  RememberOpen(fd, st, Opening::kAsFound);
  FindHandle(static_cast<uint16_t>(fd))->smb_reconnects = reconnects;
  if (IsProbe(access, sharing, spelling)) NoteProbe(Held{fd, opened, access, st, kind, reconnects});
  handle = static_cast<uint16_t>(fd);
  if (source_open && WorksAhead(kind)) ArmNext(handle, path, TraitsOf(fd, st.st_dev), st.st_dev);
  return 0;
}

namespace {

// The in-use test's descriptor, kept with its exclusive lock, is the one
// created over: `locked` and `fd` then say so, and `st` holds what its open
// saw. That open found it by the name a moment before, with no other call
// between, and refused it if read-only: a rename or a change of its mode
// since is one made after the create, as while the copy is written.
void GoOnWithTested(const Held& tested, int& fd, struct stat& st, bool& locked) {
  fd = tested.fd;
  st = tested.seen;
  locked = true;
}

// Opens the file to create, made new when it is not there, as spelled
// first; only when a directory on the way is not there as spelled are the
// directories looked up, the file's own name kept. `name` ends as the name
// opened, with `access`.
int16_t OpenToCreate(std::string_view path, HostName& name, int access, mode_t create_mode, int& fd,
                     bool& created, struct stat& st) {
  int16_t code = OpenRegular(name.path, access, true, fd, created, st, create_mode);
  if (code == kFileNotFound || code == kPathNotFound) {
    std::string spelled = name.path;
    int16_t looked_up = ResolveName(path, name, Lookup::kWritten);
    if (looked_up != 0) return looked_up;
    if (name.path != spelled) code = OpenRegular(name.path, access, true, fd, created, st, create_mode);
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
    if (Retry([&] { return fchmod(fd, st.st_mode & 07777); }) != 0) code = DosCode(errno, Step::kName);
  }
  // A file of ours that is open here already (the source) is held by another.
  if (code == 0 && !created && OpenHere(st.st_dev, st.st_ino)) code = kAccessDenied;
  // A file that this very open made is new: there is no lease to ask. Nor
  // is there on the in-use test's descriptor, which asked it just before
  // and has held the file since.
  if (code == 0) code = TakeSharing(fd, st.st_dev, kExclusive, true, !created && !locked, locked);
  if (code == 0 && (attribute & kReadOnlyAttribute) != 0) {
    st.st_mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
    if (Retry([&] { return fchmod(fd, st.st_mode & 07777); }) != 0) code = DosCode(errno, Step::kName);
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
  if (reused) GoOnWithTested(tested, fd, st, locked);
  if (code == 0 && !locked) {
    // A copy is only written. Opened for writing alone, its create costs
    // an NFSv4 client two round trips fewer: the server may delegate the
    // file, whose attributes are then the client's own.
    NoteCreating(name.path);
    code = OpenToCreate(path, name, model != 0 ? O_WRONLY : O_RDWR, create_mode, fd, created, st);
  }
  // A hold on CIFS lasts as long as the client's connection to the server:
  // the reconnects counted before it is taken are what the dating of the
  // copy compares with. The in-use test's descriptor has held it since then.
  int64_t reconnects = tested.smb_reconnects;
  if (code == 0 && !locked) reconnects = KindOf(fd, st.st_dev) == FileSystem::kCifs ? SmbReconnects() : -1;
  if (code == 0) code = HoldCreated(fd, name.path, attribute, model != 0, created, locked, st);
  if (code != 0) return code;
  if (created) NoteCreated(name.path);
  // The cut waits for the first block written, or for the dating of a copy
  // of nothing: until then the file stays as it was, so that a copy given
  // up before it wrote anything destroys nothing. A file that this open
  // made is cut only when it already saw bytes in it, from a writer quicker
  // than our hold; a cut of an empty file would cost a call, and on ext4 a
  // flush of the copy at its close as well.
  RememberOpen(fd, st, !created || st.st_size != 0 ? Opening::kCutPending : Opening::kCreated);
  OpenHandle* record = FindHandle(static_cast<uint16_t>(fd));
  record->smb_reconnects = reconnects;
  record->bytes_to_cut = static_cast<uint64_t>(st.st_size);
  handle = static_cast<uint16_t>(fd);
  // The copy of the model is under way: the next source's open may go ahead.
  if (model != 0) StartNextSource(model);
  return 0;
}

}  // namespace host
