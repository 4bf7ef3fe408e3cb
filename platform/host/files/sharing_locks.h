// The sharing modes as locks: whole-file flock locks stand for them, a
// range lock holds an exclusive open against programs that lock with fcntl,
// and a lease asks the kernel whether anyone else has the file open at all.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/host/files/device_kind.h"

namespace host {

// Takes the sharing lock for the mode's sharing field, unless the
// descriptor holds it already; for exclusive opens also the range lock and
// the lease test. Locks that the file system cannot give at all leave the
// file unshared, as DOS without sharing support would.
int16_t TakeSharing(int fd, dev_t device, uint8_t sharing, bool writable, bool lease_test,
                    bool locked = false);

// TakeSharing on a file system whose traits are known already, for a
// thread other than the program's: the kinds of the devices are the program
// thread's to ask and remember.
int16_t TakeSharingAs(int fd, const FileSystemTraits& traits, uint8_t sharing, bool writable, bool lease_test,
                      bool locked = false);

// Whether an open of a local file with the mode's sharing field would be
// refused for others' opens or locks, asked on a descriptor of it open for
// reading, which is closed straight after: the locks it may take there are
// not kept.
int16_t TestSharing(int fd, uint8_t sharing);

}  // namespace host
