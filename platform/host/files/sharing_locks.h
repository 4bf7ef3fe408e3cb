// The sharing modes as locks: whole-file flock locks stand for them, a
// range lock holds an exclusive open against programs that lock with fcntl,
// and a lease asks the kernel whether anyone else has the file open at all.
#pragma once

#include <cstdint>

#include "platform/host/files/device_kind.h"

namespace host {

// Takes the sharing lock for the mode's sharing field, unless the
// descriptor holds it already; for exclusive opens also the range lock and
// the lease test. Locks that the file system cannot give at all leave the
// file unshared, as DOS without sharing support would.
int16_t TakeSharing(int fd, FileSystem kind, uint8_t sharing, bool writable, bool lease_test,
                    bool locked = false);

}  // namespace host
