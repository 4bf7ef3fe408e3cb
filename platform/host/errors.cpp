#include "platform/host/errors.h"

namespace host {

int16_t DosCode(int error_number, Step step) {
  switch (error_number) {
    case EWOULDBLOCK:  // EAGAIN too
      // Only a lock or a lease can be refused because someone else holds
      // the file; anywhere else EAGAIN is a failure of the system.
      return step == Step::kLock ? 5 : 31;  // 5 access denied, 31 general failure
    case EACCES:
      if (step == Step::kLockedRead) return 5;  // a mandatory lock of another client
      return 65;                                // network access denied
    case EPERM:
    case EISDIR:
    case ENXIO:   // a FIFO or device without a peer: not a file
    case ENODEV:
      return 65;
    case ENOENT:
      return 2;  // file not found
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;  // path not found
    case EMFILE:
    case ENFILE:
      return 4;  // too many open files
    case EBADF:
      return 6;  // invalid handle
    case ENOMEM:
      return 8;  // insufficient memory
    case EROFS:
      return 19;  // write protected
    case EIO:
      if (step == Step::kRead || step == Step::kLockedRead) return 30;  // read fault
      if (step == Step::kWrite) return 29;                               // write fault
      return 31;
    default:
      return 31;  // general failure
  }
}

}  // namespace host
