#include "platform/host/files/mounts.h"

#include <mntent.h>

#include <cstdio>
#include <vector>

namespace host {

bool MountPoint(std::string_view device, std::string& point) {
  // getmntent undoes the octal escapes that the kernel writes for blanks,
  // tabs, newlines and backslashes in a name.
  FILE* mounts = setmntent("/proc/self/mounts", "re");
  if (mounts == nullptr) return false;
  bool found = false;
  mntent entry{};
  // Room for a line of two whole escaped paths; getmntent skips what is
  // left of a longer one (a long list of options).
  std::vector<char> text(1 << 16);
  while (getmntent_r(mounts, &entry, text.data(), static_cast<int>(text.size())) != nullptr) {
    if (device != entry.mnt_fsname) continue;
    point = entry.mnt_dir;
    found = true;
  }
  endmntent(mounts);
  return found;
}

}  // namespace host
