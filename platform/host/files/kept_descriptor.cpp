/*
 * Carries a descriptor from a close over to the next open of the same path with the same access.
 * NoteProbe remembers the open, KeepForReopen moves it into the kept slot at the close, and
 * TakeKept hands it on or closes it.
 */
#include "platform/host/files/kept_descriptor.h"

#include <unistd.h>

#include <utility>

#include "platform/host/files/between_calls.h"
#include "platform/host/files/handles.h"

namespace host {
namespace {

Held probe;  // the test opened last, while its close may still be the next call
Held kept;   // a test's descriptor kept past its close

}  // namespace

bool IsProbe(uint8_t access, uint8_t sharing, Spelling spelling) {
  bool exists_test = access == kRead && sharing == kDenyNone && spelling == Spelling::kExact;
  bool in_use_test = access == kReadWrite && sharing == kExclusive;
  return exists_test || in_use_test;
}

void NoteProbe(const Held& opened) { probe = opened; }

bool TakeKept(const std::string& path, uint8_t access, Held& taken) {
  probe.fd = -1;
  if (kept.fd < 0) return false;
  int fd = kept.fd;
  kept.fd = -1;
  if (kept.path == path && kept.access == access) {
    // The caller's old fields land in `kept`, so `taken` must come in with fd -1.
    std::swap(taken, kept);
    taken.fd = fd;
    return true;
  }
  close(fd);
  return false;
}

bool KeepForReopen(uint16_t handle) {
  // Read first, because ReleaseKept resets probe.fd.
  int fd = probe.fd;
  ReleaseKept();
  if (fd < 0 || fd != handle) return false;
  ForgetHandle(handle);
  std::swap(kept, probe);
  kept.fd = fd;
  return true;
}

void ReleaseKept() {
  probe.fd = -1;
  if (kept.fd < 0) return;
  close(kept.fd);
  kept.fd = -1;
}

}  // namespace host
