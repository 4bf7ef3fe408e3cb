// How a refused system call becomes a DOS error code, in one place.
#pragma once

#include <cstdint>

#include "platform/dos_bios.h"  // the DOS error codes, by their names
#include "platform/host/shared/retry.h"

namespace host {

// What the refused call was doing: the same errno means a different code
// when reading, when writing, or when a lock was asked for.
enum class Step {
  kName,        // looking up, opening, creating, deleting, dating
  kDirectory,   // opening a directory to list it
  kRead,        // reading bytes
  kLockedRead,  // reading on a file system whose locks are mandatory (CIFS)
  kWrite,       // writing bytes
  kLock,        // taking a sharing lock
  kRangeLock,   // taking or testing a byte-range (fcntl) lock over a whole file
  kLease,       // the lease test
};

// The DOS error code for `error_number`. kAccessDenied comes only from a
// lock or lease someone else holds, and from EACCES under kLockedRead: every
// other refusal gets a code of its own. 0 where the refusal refuses nothing:
// a file system without locks (kLock) leaves the file unshared, and a lease
// refused for any reason but another holder (kLease) leaves the locks to
// decide.
int16_t DosCode(int error_number, Step step);

}  // namespace host
