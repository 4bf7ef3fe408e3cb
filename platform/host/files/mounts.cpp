#include "platform/host/files/mounts.h"

#include <mntent.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <vector>

namespace host {
namespace {

// A line of /proc/self/mountinfo, as far as a share needs it: "ID PARENT
// MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS".
struct Share {
  bool found = false;
  std::string family;  // "nfs" (NFSv2 to 4) or "cifs" (cifs, smb3); empty for any other
  std::string source;
  bool server_inodes = false;
};

Share ShareOf(std::string_view line) {
  Share share;
  size_t dash = line.find(" - ");
  if (dash == std::string_view::npos) return share;
  std::string_view tail = line.substr(dash + 3);
  size_t type_end = tail.find(' ');
  if (type_end == std::string_view::npos) return share;
  std::string_view type = tail.substr(0, type_end);
  size_t source_end = tail.find(' ', type_end + 1);
  if (source_end == std::string_view::npos) return share;
  share.found = true;
  share.source = tail.substr(type_end + 1, source_end - type_end - 1);
  std::string_view options = tail.substr(source_end + 1);
  if (!options.empty() && options.back() == '\n') options.remove_suffix(1);
  if (type == "nfs" || type == "nfs4") {
    share.family = "nfs";
    share.server_inodes = true;  // an NFS inode number is the server's file ID
  } else if (type == "cifs" || type == "smb3") {
    share.family = "cifs";
    for (size_t start = 0; start <= options.size();) {
      size_t comma = options.find(',', start);
      if (comma == std::string_view::npos) comma = options.size();
      if (options.substr(start, comma - start) == "serverino") share.server_inodes = true;
      start = comma + 1;
    }
  }
  return share;
}

}  // namespace

bool OneNetworkShare(dev_t first, dev_t second) {
  FILE* table = std::fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) return false;
  const std::string first_device = std::to_string(major(first)) + ":" + std::to_string(minor(first));
  const std::string second_device = std::to_string(major(second)) + ":" + std::to_string(minor(second));
  Share shares[2];
  char* line = nullptr;
  size_t room = 0;
  while (getline(&line, &room, table) != -1 && !(shares[0].found && shares[1].found)) {
    std::string_view text(line);
    size_t start = text.find(' ');
    if (start == std::string_view::npos) continue;
    start = text.find(' ', start + 1);
    if (start == std::string_view::npos) continue;
    size_t end = text.find(' ', start + 1);
    if (end == std::string_view::npos) continue;
    std::string_view device = text.substr(start + 1, end - start - 1);
    for (int i = 0; i < 2; ++i) {
      if (!shares[i].found && device == (i == 0 ? first_device : second_device)) shares[i] = ShareOf(text);
    }
  }
  std::free(line);
  std::fclose(table);
  return shares[0].found && shares[1].found && !shares[0].family.empty() && shares[0].family == shares[1].family &&
         shares[0].source == shares[1].source && shares[0].server_inodes && shares[1].server_inodes;
}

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
