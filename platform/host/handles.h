// The host's record of the files it has open: a handle is the descriptor
// itself, and this keeps what the descriptor cannot tell cheaply.
#pragma once

#include <cstdint>

namespace host {

struct OpenHandle {
  bool open = false;
  bool mandatory_locks = false;  // CIFS: the server enforces locks on reading
  bool network = false;          // NFS or CIFS: a read may come back short before the end
  uint64_t position = 0;         // kept here so that a read needs no lseek to learn it
};

// The record of an open handle, nullptr for one the file half did not open.
OpenHandle* FindHandle(uint16_t handle);

void RememberHandle(int descriptor, bool mandatory_locks, bool network);
void ForgetHandle(int descriptor);

}  // namespace host
