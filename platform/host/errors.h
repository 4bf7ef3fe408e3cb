// How a refused system call becomes a DOS error code, in one place.
#pragma once

#include <cerrno>
#include <cstdint>

namespace host {

// What the refused call was doing: the same errno means a different code
// when reading, when writing, or when a lock was asked for.
enum class Step {
  kName,        // looking up, opening, creating, deleting, dating
  kRead,        // reading bytes
  kLockedRead,  // reading on a file system whose locks are mandatory (CIFS)
  kWrite,       // writing bytes
  kLock,        // taking a sharing lock or the lease test
};

// The DOS error code for `error_number`. 5 comes only from kLock, and from
// EACCES under kLockedRead: every other refusal gets a code of its own.
int16_t DosCode(int error_number, Step step);

// Runs a system call again for as long as a signal interrupts it.
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace host
