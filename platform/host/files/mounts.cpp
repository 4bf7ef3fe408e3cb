/*
 * Finds where a device is mounted by reading the mount table line by line. The device must equal a
 * line's first field as written there, escapes included; the second field is unescaped into
 * `point`, which stays untouched when nothing matches.
 */
#include "platform/host/files/mounts.h"

#include <cstdio>
#include <cstdlib>

namespace host {
namespace {

// /proc/self/mounts writes blanks, tabs, newlines and backslashes in a
// mount point as three octal digits behind a backslash.
std::string Unescape(std::string_view field) {
  std::string plain;
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape needs three more characters: \040 gives 4 * 8 = 32, a blank. Anything else is
    // copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = field[i + k];
        if (c < '0' || c > '7') octal = false;
        value = value * 8 + (c - '0');
      }
      if (octal) {
        plain += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    plain += field[i];
  }
  return plain;
}

}  // namespace

bool MountPoint(std::string_view device, std::string& point) {
  FILE* mounts = std::fopen("/proc/self/mounts", "re");
  if (mounts == nullptr) return false;
  bool found = false;
  char* line = nullptr;
  size_t room = 0;
  while (getline(&line, &room, mounts) != -1) {
    std::string_view text(line);
    size_t blank = text.find(' ');
    if (blank == std::string_view::npos || text.substr(0, blank) != device) continue;
    size_t end = text.find(' ', blank + 1);
    if (end == std::string_view::npos) continue;
    point = Unescape(text.substr(blank + 1, end - blank - 1));
    // The loop reads on, so the last matching line wins.
    found = true;
  }
  std::free(line);
  std::fclose(mounts);
  return found;
}

}  // namespace host
