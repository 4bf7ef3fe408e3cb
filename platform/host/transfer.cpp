// Moving bytes through open handles, and deleting files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_bios.h"
#include "platform/host/errors.h"
#include "platform/host/handles.h"
#include "platform/host/names.h"

namespace host {

void CloseFile(uint16_t handle) {
  // Only our own handles: the standard devices and descriptors that the
  // file half never opened are never closed by a stray number. Closing
  // gives up the sharing lock with the open file description.
  if (FindHandle(handle) == nullptr) return;
  ForgetHandle(handle);
  close(handle);  // never retried: the descriptor is gone even on EINTR
}

int16_t ReadFile(uint16_t handle, char* bytes, uint16_t asked, uint16_t& moved) {
  OpenHandle* open_handle = FindHandle(handle);
  if (open_handle == nullptr) return 6;  // invalid handle
  if (asked > 0) {
    // A write lock of another holder on any of these bytes refuses the read
    // before a byte moves (fcntl, lockf and OFD locks alike).
    struct flock test = {};
    test.l_type = F_RDLCK;
    test.l_whence = SEEK_SET;
    test.l_start = static_cast<off_t>(open_handle->position);
    test.l_len = asked;
    if (fcntl(handle, F_OFD_GETLK, &test) == 0 && test.l_type != F_UNLCK) {
      return DosCode(EWOULDBLOCK, Step::kLock);
    }
  }
  Step step = open_handle->mandatory_locks ? Step::kLockedRead : Step::kRead;
  // A short read is taken as the end of the file by the caller. A local
  // file comes back short only there; one that a network file system cuts
  // short is carried on until the end is seen.
  uint16_t total = 0;
  while (total < asked) {
    ssize_t got = Retry([&] { return read(handle, bytes + total, asked - total); });
    if (got < 0) {
      if (total > 0) break;
      return DosCode(errno, step);
    }
    total = static_cast<uint16_t>(total + got);
    if (got == 0 || !open_handle->network) break;
  }
  open_handle->position += total;
  moved = total;
  return 0;
}

int16_t WriteFile(uint16_t handle, const char* bytes, uint16_t asked, uint16_t& moved) {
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
  OpenHandle* open_handle = FindHandle(handle);
  if (open_handle == nullptr) return;
  if (lseek(handle, static_cast<off_t>(position), SEEK_SET) >= 0) open_handle->position = position;
}

int16_t DeleteFile(std::string_view path) {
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
