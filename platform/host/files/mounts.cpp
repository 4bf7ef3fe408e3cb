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
  bool every_lock_at_server = false;  // NFSv2 or v3, local_lock=none
};

// Calls `each` with every option of a comma-separated list.
template <typename Each>
void ForEachOption(std::string_view options, Each each) {
  for (size_t start = 0; start <= options.size();) {
    size_t comma = options.find(',', start);
    if (comma == std::string_view::npos) comma = options.size();
    each(options.substr(start, comma - start));
    start = comma + 1;
  }
}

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
    bool old_version = false;
    bool locks_sent = false;
    ForEachOption(options, [&](std::string_view option) {
      if (option == "vers=2" || option == "vers=3") old_version = true;
      if (option == "local_lock=none") locks_sent = true;
    });
    share.every_lock_at_server = type == "nfs" && old_version && locks_sent;
  } else if (type == "cifs" || type == "smb3") {
    share.family = "cifs";
    ForEachOption(options, [&](std::string_view option) {
      if (option == "serverino") share.server_inodes = true;
    });
  }
  return share;
}

// The shares of the mounts of `count` (1 or 2) devices, each its first
// mount's. False when the mount table cannot be read.
bool SharesOf(const dev_t* devices, Share* shares, int count) {
  FILE* table = std::fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) return false;
  std::string names[2];
  for (int i = 0; i < count; ++i) {
    names[i] = std::to_string(major(devices[i])) + ":" + std::to_string(minor(devices[i]));
  }
  char* line = nullptr;
  size_t room = 0;
  auto all_found = [&] {
    for (int i = 0; i < count; ++i) {
      if (!shares[i].found) return false;
    }
    return true;
  };
  while (!all_found() && getline(&line, &room, table) != -1) {
    std::string_view text(line);
    size_t start = text.find(' ');
    if (start == std::string_view::npos) continue;
    start = text.find(' ', start + 1);
    if (start == std::string_view::npos) continue;
    size_t end = text.find(' ', start + 1);
    if (end == std::string_view::npos) continue;
    std::string_view device = text.substr(start + 1, end - start - 1);
    for (int i = 0; i < count; ++i) {
      if (!shares[i].found && device == names[i]) shares[i] = ShareOf(text);
    }
  }
  std::free(line);
  std::fclose(table);
  return true;
}

}  // namespace

bool EveryLockAtServer(dev_t device) {
  Share share;
  return SharesOf(&device, &share, 1) && share.found && share.every_lock_at_server;
}

bool OneNetworkShare(dev_t first, dev_t second) {
  const dev_t devices[2] = {first, second};
  Share shares[2];
  if (!SharesOf(devices, shares, 2)) return false;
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
