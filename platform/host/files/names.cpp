// The DOS calls that act on a name rather than on a file's bytes: making a
// directory current and deleting a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/dos_bios.h"
#include "platform/host/files/between_calls.h"
#include "platform/host/files/buffers.h"
#include "platform/host/files/drive_table.h"
#include "platform/host/files/errors.h"
#include "platform/host/files/handles.h"
#include "platform/host/files/letters.h"
#include "platform/host/files/removal.h"
#include "platform/host/files/resolve_name.h"
#include "platform/host/files/work_ahead.h"

namespace host {
namespace {

// A name that is not there, or not ours to enter, is no directory that can
// be entered; a failure that says nothing of the name (a directory on the
// way that could not be read, no memory) leaves that open, and keeps its
// own code.
int16_t NotEntered(int16_t code) {
  switch (code) {
    case kFileNotFound:
    case kPathNotFound:
    case kAccessDenied:
    case kNetworkAccessDenied:
      return kPathNotFound;
    default:
      return code;
  }
}

}  // namespace

int16_t ChangeDirectory(std::string_view path) {
  ReleaseKept();
  // A bare drive names no directory; the drive's current one stays in force.
  if (path.empty() || (path.size() == 2 && path[1] == ':' && IsLetter(path[0]))) return kPathNotFound;
  if (ReturnToReported(path)) return 0;
  HostName host_name;
  int16_t code = ResolveName(path, host_name);
  if (code == kInvalidDrive) return kInvalidDrive;
  if (code != 0) return NotEntered(code);
  struct stat st;
  if (Retry([&] { return stat(host_name.path.c_str(), &st); }) != 0) {
    return NotEntered(DosCode(errno, Step::kName));
  }
  if (!S_ISDIR(st.st_mode)) return kPathNotFound;
  if (Retry([&] { return access(host_name.path.c_str(), X_OK); }) != 0) {
    return NotEntered(DosCode(errno, Step::kName));
  }
  EnterDirectory(host_name);
  return 0;
}

int16_t DeleteFile(std::string_view path) {
  ReleaseKept();
  if (WildcardInLast(path)) return kPathNotFound;
  HostName name;
  int16_t code = ResolveName(path, name, Lookup::kWritten);
  if (code != 0) return code;
  struct stat st;
  if (Retry([&] { return fstatat(AT_FDCWD, name.path.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) == 0) {
    if (S_ISDIR(st.st_mode)) return kNetworkAccessDenied;  // a directory is no file
    // Like the DOS read-only attribute, a file without its owner's write
    // bit is not deleted, by root neither.
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return kNetworkAccessDenied;
  }
  if (Retry([&] { return unlink(name.path.c_str()); }) != 0) return DosCode(errno, Step::kName);
  return 0;
}

int16_t DiscardFile(uint16_t handle, std::string_view path) {
  ReleaseKept();
  DropNextSource();  // the copy is given up, and the run may end
  OpenHandle* open = FindHandle(handle);
  if (open == nullptr) return kInvalidHandle;
  if (open->cut_pending) return 0;  // nothing of it written: it stays as it was
  // Emptied first, while still held: whatever becomes of its names, none of
  // them keeps a partial copy, a hard link of it neither.
  DropWrites(handle);
  ForgetKernelCopy(handle);
  // A cut refused still lets the name go: no name then shows the partial
  // copy, though another hard link of it keeps it.
  int16_t cut = Retry([&] { return ftruncate(handle, 0); }) != 0 ? DosCode(errno, Step::kWrite) : 0;
  struct stat held;
  if (Retry([&] { return fstat(handle, &held); }) != 0) return DosCode(errno, Step::kName);
  if (WildcardInLast(path)) return kPathNotFound;
  HostName name;
  if (int16_t code = ResolveName(path, name, Lookup::kWritten); code != 0) return code;
  std::string target = name.path;
  struct stat named;
  if (Retry([&] { return lstat(target.c_str(), &named); }) != 0) return DosCode(errno, Step::kName);
  if (S_ISLNK(named.st_mode)) {
    // The copy went through the link into the file it leads to.
    char* real = Retry([&] { return realpath(target.c_str(), nullptr); });
    if (real == nullptr) return DosCode(errno, Step::kName);
    target = real;
    std::free(real);
  }
  // A name that another program has since given to another file is theirs.
  if (int error = RemoveIfHeld(held, target); error != 0) return DosCode(error, Step::kName);
  return cut;
}

}  // namespace host
