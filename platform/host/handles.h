// The host's record of the files it has open: a handle is the descriptor
// itself, and this keeps what the descriptor cannot tell cheaply.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>

namespace host {

struct OpenHandle {
  bool open = false;
  bool mandatory_locks = false;  // CIFS: the server enforces locks on reading
  bool network = false;          // NFS or CIFS: a read may come back short before the end
  uint64_t position = 0;         // kept here so that a read needs no lseek to learn it
  bool stamp_known = false;      // the open's own fstat saw the modification time
  timespec modified = {};
  mode_t mode = 0;               // as the open's fstat saw it
  bool stamped = false;          // SetFileStamp dated the file through this handle
};

// The record of an open handle, nullptr for one the file half did not open.
OpenHandle* FindHandle(uint16_t handle);

// `modified` is the modification time the open saw, or nullptr when the
// open itself changed it (a create that cut the file).
void RememberHandle(int descriptor, bool mandatory_locks, bool network, const timespec* modified);
void ForgetHandle(int descriptor);

}  // namespace host
