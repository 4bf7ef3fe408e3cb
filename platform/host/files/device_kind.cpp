#include "platform/host/files/device_kind.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/host/files/handles.h"
#include "platform/host/files/mounts.h"
#include "platform/host/shared/retry.h"

namespace host {
namespace {

// Not among the exported ones.
inline constexpr uint32_t kCifsMagic = 0xFF534D42;      // CIFS_SUPER_MAGIC
inline constexpr uint32_t kConfigfsMagic = 0x62656570;  // CONFIGFS_MAGIC

FileSystemTraits Classify(uint32_t magic) {
  FileSystemTraits traits;
  switch (magic) {
    case kCifsMagic:
    case SMB2_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
      traits.kind = FileSystem::kCifs;
      traits.kernel_copies = magic == SMB_SUPER_MAGIC ? KernelCopies::kNo : KernelCopies::kByServer;
      break;
    case NFS_SUPER_MAGIC:
      traits.kind = FileSystem::kNfs;
      // NFS 3, whose server cannot copy, copies in the kernel, as we would.
      traits.kernel_copies = KernelCopies::kByServer;
      break;
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
      traits.quiet_close = true;
      traits.kernel_copies = KernelCopies::kShared;
      traits.one_block_copied = magic == BTRFS_SUPER_MAGIC;
      break;
    // On ext4 and tmpfs the kernel would copy the bytes itself, and does so
    // no faster than the read-ahead and write-behind (bench/README.md).
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case TMPFS_MAGIC:
      traits.quiet_close = true;
      break;
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case kConfigfsMagic:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case BPF_FS_MAGIC:
    case BINFMTFS_MAGIC:
      traits.size_is_no_promise = true;
      break;
    default:
      break;
  }
  return traits;
}

// A mounted file system keeps its kind, so it is asked once per device
// rather than once per open: a run copies between a few devices only.
struct KnownDevice {
  dev_t device;
  FileSystemTraits traits;
};
inline constexpr size_t kKnownDevices = 4;
KnownDevice known_devices[kKnownDevices];
size_t known_count = 0;
size_t next_known = 0;  // the slot a new device takes: the one that came in longest ago

}  // namespace

const FileSystemTraits& TraitsOf(int fd, dev_t device) {
  for (size_t i = 0; i < known_count; ++i) {
    if (known_devices[i].device == device) return known_devices[i].traits;
  }
  KnownDevice& known = known_devices[next_known];
  next_known = (next_known + 1) % kKnownDevices;
  if (known_count < kKnownDevices) ++known_count;
  known = KnownDevice{device, FileSystemTraits{}};
  struct statfs info;
  // Unknown when it cannot be asked: a local file system like any other,
  // whose close may fail.
  if (Retry([&] { return fstatfs(fd, &info); }) == 0) known.traits = Classify(static_cast<uint32_t>(info.f_type));
  if (known.traits.kind == FileSystem::kNfs) known.traits.server_locks_only = EveryLockAtServer(device);
  return known.traits;
}

void ForgetDevices() {
  known_count = 0;
  next_known = 0;
}

int64_t SmbReconnects() {
  int fd = Retry([] { return open("/proc/fs/cifs/Stats", O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return -1;
  // The line "N session M share reconnects" comes before the shares' own
  // lines, within the first few hundred bytes.
  char text[1024];
  ssize_t got = Retry([&] { return read(fd, text, sizeof text - 1); });
  close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  for (const char* line = text; line != nullptr && *line != '\0';) {
    long long sessions = 0, shares = 0;
    int used = 0;
    if (std::sscanf(line, "%lld session %lld share reconnects%n", &sessions, &shares, &used) == 2 && used > 0) {
      return sessions + shares;
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return -1;
}

void RememberOpen(int fd, const struct stat& st, Opening opening) {
  const FileSystemTraits& traits = TraitsOf(fd, st.st_dev);
  RememberHandle(fd, st, opening, traits.kind == FileSystem::kCifs, traits.kind != FileSystem::kLocal,
                 !traits.quiet_close);
}

}  // namespace host
