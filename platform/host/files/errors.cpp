#include "platform/host/files/errors.h"

namespace host {

int16_t DosCode(int error_number, Step step) {
  if (step == Step::kLease) {
    // EACCES (not our file) and EINVAL (no leases here) say nothing of
    // other holders.
    return error_number == EWOULDBLOCK ? kAccessDenied : 0;
  }
  switch (error_number) {
    case EWOULDBLOCK:  // EAGAIN too
      // Only a lock can be refused because someone else holds the file;
      // anywhere else EAGAIN is a failure of the system.
      return step == Step::kLock || step == Step::kRangeLock ? kAccessDenied : kGeneralFailure;
    case ENOLCK:
    case EOPNOTSUPP:
    case EINVAL:
      // A file system that cannot lock at all shares as DOS without sharing
      // support would.
      return step == Step::kLock || step == Step::kRangeLock ? 0 : kGeneralFailure;
    case EACCES:
      if (step == Step::kLockedRead) return kAccessDenied;  // a mandatory lock of another client
      if (step == Step::kRangeLock) return kAccessDenied;   // fcntl's other word for a conflicting lock
      return kNetworkAccessDenied;
    case EPERM:
    case EISDIR:
    case ENXIO:  // a FIFO or device without a peer: not a file
    case ENODEV:
      return kNetworkAccessDenied;
    case ENOENT:
      // A directory that is not there is a path that is not there.
      return step == Step::kDirectory ? kPathNotFound : kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kInsufficientMemory;
    case EROFS:
      return kWriteProtected;
    case EIO:
      if (step == Step::kRead || step == Step::kLockedRead) return kReadFault;
      if (step == Step::kWrite) return kWriteFault;
      return kGeneralFailure;
    default:
      return kGeneralFailure;
  }
}

}  // namespace host
