// A name is removed through a name nobody else knows: between a look at a
// name and its unlink, another program can rename another file to it (an
// exchange of two names, a finished copy moved into place), and the unlink
// would remove that file. Renamed to a hidden name first, the file is out
// of everyone else's reach while it is looked at and unlinked.
//
// The hidden name begins with a dot, so that no search of this program
// ever finds it, and holds the process ID and a count, so that two runs
// never share one; a rename never replaces a file there (RENAME_NOREPLACE),
// a leftover of a run that was killed included. An ending signal between
// the two renames puts the file back (PutBackHiddenAtEnd, in the halt of
// the thread that renamed it); only a kill that cannot be handled (SIGKILL)
// there, or an end that stops waiting for a look stuck on a server that no
// longer answers, leaves the file that had the name under the hidden name,
// ".lanxfer-PID-N", in its directory.
#include "platform/host/files/removal.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/host/shared/ending.h"
#include "platform/host/shared/retry.h"

namespace host {
namespace {

// The hidden name in flight, for the ending work, which may run in a
// handler or on another thread: the directory and both names are whole
// before `in_flight` is set, and left alone until it is cleared.
std::atomic<bool> in_flight{false};
int flight_directory = -1;
char flight_name[NAME_MAX + 1];
char flight_hidden[64];
unsigned hidden_count = 0;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Where the flags are refused or unknown: a look, then the unlink.
int RemoveAfterLook(int directory, const char* name, const struct stat& held) {
  struct stat named;
  if (Retry([&] { return fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW); }) != 0) return errno;
  if (!SameFile(named, held)) return 0;
  if (Retry([&] { return unlinkat(directory, name, 0); }) != 0) return errno;
  return 0;
}

// Gives the file at the hidden name its name back. A file that took the
// name meanwhile is exchanged with it, so that the name leads to the file
// it led to first; that one, now hidden, is removed when it is ours.
void PutBack(int directory, const char* name, const char* hidden, const struct stat& held) {
  if (Retry([&] { return renameat2(directory, hidden, directory, name, RENAME_NOREPLACE); }) == 0 ||
      errno != EEXIST) {
    return;
  }
  if (Retry([&] { return renameat2(directory, hidden, directory, name, RENAME_EXCHANGE); }) != 0) return;
  struct stat there;
  if (Retry([&] { return fstatat(directory, hidden, &there, AT_SYMLINK_NOFOLLOW); }) == 0 && SameFile(there, held)) {
    Retry([&] { return unlinkat(directory, hidden, 0); });
  }
}

int RemoveIn(int directory, const char* name, const struct stat& held) {
  for (int tries = 0; tries < 100; ++tries) {
    snprintf(flight_hidden, sizeof flight_hidden, ".lanxfer-%ld-%u", static_cast<long>(getpid()), ++hidden_count);
    flight_directory = directory;
    std::strcpy(flight_name, name);
    in_flight.store(true);
    int renamed = Retry([&] { return renameat2(directory, name, directory, flight_hidden, RENAME_NOREPLACE); });
    int error = renamed == 0 ? 0 : errno;
    if (renamed != 0) in_flight.store(false);
    if (error == EEXIST) continue;  // a hidden name left by a run that was killed
    // Refused by the file system (EINVAL), or unknown to the kernel or to a
    // sandbox's filter (ENOSYS).
    if (error == EINVAL || error == ENOSYS) return RemoveAfterLook(directory, name, held);
    if (error != 0) return error;
    struct stat there;
    int removed = -1;
    if (Retry([&] { return fstatat(directory, flight_hidden, &there, AT_SYMLINK_NOFOLLOW); }) == 0 &&
        SameFile(there, held)) {
      removed = Retry([&] { return unlinkat(directory, flight_hidden, 0); });
      error = removed == 0 ? 0 : errno;
    }
    if (removed != 0) PutBack(directory, name, flight_hidden, held);
    in_flight.store(false);
    return error;
  }
  return EEXIST;
}

}  // namespace

int RemoveIfHeld(const struct stat& held, const std::string& path) {
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name.size() > NAME_MAX) return ENOENT;
  int opened = Retry([&] { return open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (opened < 0) return errno;
  int error = RemoveIn(opened, name.c_str(), held);
  close(opened);
  return error;
}

void PutBackHiddenAtEnd() {
  if (!in_flight.load()) return;
  Retry([&] { return renameat2(flight_directory, flight_hidden, flight_directory, flight_name, RENAME_NOREPLACE); });
}

}  // namespace host
