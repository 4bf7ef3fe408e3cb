// Moving bytes through open handles, and deleting files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_bios.h"
#include "platform/host/errors.h"
#include "platform/host/handles.h"
#include "platform/host/names.h"

namespace host {

int16_t CloseFile(uint16_t handle) {
  if (KeepForReopen(handle)) return 0;
  // Only our own handles: the standard devices and descriptors that the
  // file half never opened are never closed by a stray number. Closing
  // gives up the sharing lock with the open file description.
  const OpenHandle* open_handle = FindHandle(handle);
  if (open_handle == nullptr) return 6;  // invalid handle
  // A network file system may write what it held back only now, and fail.
  // A file dated through this handle then must not keep a date that calls
  // it complete: a second descriptor of the same open keeps it reachable
  // (and the lock held) past the failed close.
  int keep = open_handle->stamped && open_handle->close_may_fail ? fcntl(handle, F_DUPFD_CLOEXEC, 0) : -1;
  ForgetHandle(handle);
  // Never retried: the descriptor is gone even on EINTR, and what it held
  // back may not have been written.
  int16_t code = close(handle) == 0 ? 0 : DosCode(errno, Step::kName);
  if (keep >= 0) {
    if (code != 0) {
      const timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
      futimens(keep, now);
    }
    close(keep);
  }
  return code;
}

namespace {

// A read that gave 0 bytes: the end of the file, unless the file still
// reports more bytes than were read. Then the end came early, as from a
// network file system whose server went away, and the copy would be cut
// short without a word. A file that its owner has cut meanwhile reports
// its new size, and ends where it now ends. The size is asked of the file
// system anew: a FUSE or network client may have cut the size it keeps to
// the early end it was given.
int16_t EndOfFile(int descriptor, uint64_t position, Step step) {
  struct statx now;
  if (statx(descriptor, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &now) != 0) {
    return DosCode(errno, step);
  }
  if (now.stx_size > position) return 30;  // read fault
  return 0;
}

}  // namespace

int16_t ReadFile(uint16_t handle, char* bytes, uint16_t asked, uint16_t& moved) {
  ReleaseKept();
  OpenHandle* open_handle = FindHandle(handle);
  if (open_handle == nullptr) return 6;  // invalid handle
  Step step = open_handle->mandatory_locks ? Step::kLockedRead : Step::kRead;
  // A read may come back short long before the end of the file: pseudo
  // files, FUSE and network file systems do so. It is carried on until the
  // bytes asked for are there or the file ends, as the caller takes a short
  // count for the end of the file.
  uint64_t start = open_handle->position;
  uint16_t total = 0;
  int16_t code = 0;
  bool read_again = false;
  while (total < asked) {
    // A write lock of another holder on any of the bytes still to come
    // refuses the read before they move (fcntl, lockf and OFD locks alike).
    struct flock test = {};
    test.l_type = F_RDLCK;
    test.l_whence = SEEK_SET;
    test.l_start = static_cast<off_t>(start + total);
    test.l_len = asked - total;
    if (fcntl(handle, F_OFD_GETLK, &test) == 0 && test.l_type != F_UNLCK) {
      code = DosCode(EWOULDBLOCK, Step::kLock);
      break;
    }
    ssize_t got = Retry([&] { return read(handle, bytes + total, asked - total); });
    if (got < 0) {
      code = DosCode(errno, step);
      break;
    }
    total = static_cast<uint16_t>(total + got);
    if (got > 0) read_again = false;
    if (got == 0) {
      code = EndOfFile(handle, start + total, step);
      // Another program may have added to the file between the read and
      // the look at its size: that end was no early one. Only an end that
      // the next read finds too is.
      if (code == 30 && !read_again) {
        read_again = true;
        code = 0;
        continue;
      }
      break;
    }
    // Where the open saw the file end, a short read is its end: no read of
    // nothing to make sure.
    if (total < asked && open_handle->size_seen >= 0 &&
        start + total == static_cast<uint64_t>(open_handle->size_seen)) {
      break;
    }
  }
  if (code != 0) {
    // A refused read moves nothing, the file position neither.
    if (total > 0 && lseek(handle, static_cast<off_t>(start), SEEK_SET) < 0) {
      open_handle->position = start + total;
    }
    return code;
  }
  open_handle->position = start + total;
  moved = total;
  return 0;
}

int16_t WriteFile(uint16_t handle, const char* bytes, uint16_t asked, uint16_t& moved) {
  ReleaseKept();
  OpenHandle* open_handle = FindHandle(handle);
  if (open_handle == nullptr) return 6;  // invalid handle
  uint16_t total = 0;
  while (total < asked) {
    ssize_t put = Retry([&] { return write(handle, bytes + total, asked - total); });
    if (put < 0) {
      // A disk that takes no more is a short write, never an error code.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      if (total > 0) break;
      return DosCode(errno, Step::kWrite);
    }
    if (put == 0) break;
    total = static_cast<uint16_t>(total + put);
  }
  open_handle->position += total;
  if (total > 0) open_handle->stamp_known = false;  // the write moved the modification time
  moved = total;
  return 0;
}

void MoveFilePointer(uint16_t handle, uint64_t position) {
  ReleaseKept();
  OpenHandle* open_handle = FindHandle(handle);
  if (open_handle == nullptr) return;
  if (lseek(handle, static_cast<off_t>(position), SEEK_SET) >= 0) open_handle->position = position;
}

int16_t DeleteFile(std::string_view path) {
  ReleaseKept();
  if (WildcardInLast(path)) return 3;  // path not found
  HostName name;
  int16_t code = ResolveName(path, name, Lookup::kWritten);
  if (code != 0) return code;
  struct stat st;
  if (fstatat(AT_FDCWD, name.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return 65;  // a directory is no file
    // Like the DOS read-only attribute, a file without its owner's write
    // bit is not deleted, by root neither.
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return 65;
  }
  if (Retry([&] { return unlink(name.path.c_str()); }) != 0) return DosCode(errno, Step::kName);
  return 0;
}

}  // namespace host
