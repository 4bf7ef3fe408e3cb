#include "platform/host/files/device_kind.h"

#include <sys/vfs.h>

#include <cstddef>
#include <cstdint>

#include "platform/host/files/handles.h"
#include "platform/host/shared/retry.h"

namespace host {
namespace {

inline constexpr long kCifsMagic = 0xFF534D42;  // CIFS_SUPER_MAGIC
inline constexpr long kSmb2Magic = 0xFE534D42;  // SMB2_SUPER_MAGIC
inline constexpr long kSmbMagic = 0x517B;       // SMB_SUPER_MAGIC
inline constexpr long kNfsMagic = 0x6969;       // NFS_SUPER_MAGIC
inline constexpr long kExtMagic = 0xEF53;       // EXT2/3/4_SUPER_MAGIC
inline constexpr long kTmpfsMagic = 0x01021994; // TMPFS_MAGIC
inline constexpr long kXfsMagic = 0x58465342;   // XFS_SUPER_MAGIC
inline constexpr long kBtrfsMagic = 0x9123683E; // BTRFS_SUPER_MAGIC

// A mounted file system keeps its kind, so it is asked once per device
// rather than once per open: a run copies between a few devices only.
struct KnownDevice {
  dev_t device;
  FileSystem kind;
  // Its closes write nothing back and so never fail: the local disk file
  // systems and tmpfs, whose files have no flush at their close.
  bool quiet_close;
};
inline constexpr size_t kKnownDevices = 4;
KnownDevice known_devices[kKnownDevices];
size_t known_count = 0;
size_t next_known = 0;  // the slot a new device takes: the one that came in longest ago

const KnownDevice& KnownDeviceOf(int fd, dev_t device) {
  for (size_t i = 0; i < known_count; ++i) {
    if (known_devices[i].device == device) return known_devices[i];
  }
  KnownDevice& known = known_devices[next_known];
  next_known = (next_known + 1) % kKnownDevices;
  if (known_count < kKnownDevices) ++known_count;
  known = KnownDevice{device, FileSystem::kLocal, false};
  struct statfs info;
  if (Retry([&] { return fstatfs(fd, &info); }) != 0) return known;
  long magic = static_cast<long>(static_cast<uint32_t>(info.f_type));
  if (magic == kCifsMagic || magic == kSmb2Magic || magic == kSmbMagic) known.kind = FileSystem::kCifs;
  if (magic == kNfsMagic) known.kind = FileSystem::kNfs;
  known.quiet_close = magic == kExtMagic || magic == kTmpfsMagic || magic == kXfsMagic || magic == kBtrfsMagic;
  return known;
}

}  // namespace

FileSystem KindOf(int fd, dev_t device) { return KnownDeviceOf(fd, device).kind; }

void RememberOpen(int fd, const struct stat& st, Opening opening) {
  const KnownDevice& known = KnownDeviceOf(fd, st.st_dev);
  RememberHandle(fd, st, opening, known.kind == FileSystem::kCifs, known.kind != FileSystem::kLocal,
                 !known.quiet_close);
}

}  // namespace host
