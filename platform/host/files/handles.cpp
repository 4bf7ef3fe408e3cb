// The handle table: one record per descriptor the file half has open.
#include "platform/host/files/handles.h"

#include "platform/host/files/mounts.h"

#include <vector>

namespace host {
namespace {

std::vector<OpenHandle> handles;  // indexed by descriptor

}  // namespace

OpenHandle* FindHandle(uint16_t handle) {
  if (handle >= handles.size() || !handles[handle].open) return nullptr;
  return &handles[handle];
}

void RememberHandle(int descriptor, const struct stat& st, Opening opening, bool mandatory_locks, bool remote_locks,
                    bool close_may_fail) {
  size_t index = static_cast<size_t>(descriptor);
  // Growing may move the records, so a pointer from FindHandle must not be kept across the open of
  // a higher descriptor.
  if (index >= handles.size()) handles.resize(index + 1);
  OpenHandle& record = handles[index];
  // Descriptor numbers are used again after a close: the reset keeps the last file's position or
  // write_failure out of this record.
  record = OpenHandle{};
  record.open = true;
  record.mandatory_locks = mandatory_locks;
  record.remote_locks = remote_locks;
  record.close_may_fail = close_may_fail;
  record.mode = st.st_mode;
  record.device = st.st_dev;
  record.inode = st.st_ino;
  record.cut_pending = opening == Opening::kCutPending;
  // For the other openings size_seen stays -1 and stamp_known false.
  if (opening == Opening::kAsFound) {
    record.stamp_known = true;
    record.modified = st.st_mtim;
    record.size_seen = static_cast<int64_t>(st.st_size);
    // st_blocks counts units of 512 bytes: 8 blocks hold 4096 bytes, so a size of 10000 sets this.
    record.may_have_holes = st.st_blocks * 512 < st.st_size;
  }
}

bool OpenHere(dev_t device, ino_t inode) {
  for (const OpenHandle& record : handles) {
    if (!record.open || record.inode != inode || inode == 0) continue;
    if (record.device == device) return true;
    // A second mount of one share shows the file under a device number of
    // its own, with the server's inode number: the mount table is read only
    // for a pair of files on network mounts whose inode numbers agree.
    if (record.remote_locks && OneNetworkShare(record.device, device)) return true;
  }
  return false;
}

void ForgetHandle(int descriptor) {
  size_t index = static_cast<size_t>(descriptor);
  if (index < handles.size()) handles[index] = OpenHandle{};
}

}  // namespace host
