// The tests of a file before an overwrite each open it and close it again
// at once: first the existence test (read, deny none), then the in-use test
// (read and write, exclusive), and then the create opens the same file once
// more. A close straight after such an open keeps the descriptor, and the
// lock it holds, open underneath until the next call of the file half: when
// that is the next test or the create of the same file, it goes on with
// that descriptor, its lock held without a gap; any other call closes it
// first. An overwrite then opens its destination twice rather than five
// times (a failed exclusive create among them), and neither a wait nor the
// open of another file ever finds a descriptor kept.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/dos_bios.h"
#include "platform/host/files/device_kind.h"

namespace host {

struct Held {
  int fd = -1;
  std::string path;       // the host path it was opened by
  uint8_t access = kRead;  // kRead or kReadWrite
  struct stat seen {};    // what its open's fstat saw
  FileSystem kind = FileSystem::kLocal;
  int64_t smb_reconnects = -1;  // as the handle's record (handles.h) counted them
};

// Whether an open with this access, sharing and spelling is one of the two
// tests: what the close straight after it may keep.
bool IsProbe(uint8_t access, uint8_t sharing, Spelling spelling);

// The test just opened, whose close may be the next call: KeepForReopen
// (handles.h) then keeps it.
void NoteProbe(const Held& opened);

// Hands over the kept descriptor when it was opened by `path` with
// `access`; closes it otherwise. False when nothing is handed over.
bool TakeKept(const std::string& path, uint8_t access, Held& taken);

}  // namespace host
