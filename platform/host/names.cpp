#include "platform/host/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/dos_bios.h"
#include "platform/host/errors.h"

namespace host {
namespace {

inline constexpr uint8_t kDrives = 3;  // A:, B: and C:

struct Drives {
  uint8_t current = kDriveC;
  std::string directory[kDrives];  // below each drive's root, joined by '/'
  // Set when C:'s current directory runs not from the root but from the
  // directory the program started in, whose name cannot be had: it was
  // removed, or its name is too long for the host. Relative names then go
  // through "." to where the process stands; `directory` may begin with
  // "..". Taking the root instead would send every relative name to /.
  bool from_start = false;
  // What GetCurrentDirectory last gave out for each drive, and the
  // directory it stood for. A host directory may hold a backslash in its
  // name, which the DOS form cannot tell from a separator: handed back
  // exactly, that form returns to the very directory it was taken from.
  std::string reported[kDrives];
  std::string reported_directory[kDrives];
  bool reported_from_start = false;
};

// The working directory the program started in is C:'s current directory.
Drives& State() {
  static Drives drives = [] {
    Drives started;
    char buffer[PATH_MAX];
    // A name as long as PATH_MAX could not be used anyway: that directory
    // too is reached through ".".
    if (getcwd(buffer, sizeof buffer) != nullptr && buffer[0] == '/') {
      started.directory[kDriveC] = buffer + 1;
    } else {
      started.from_start = true;
    }
    return started;
  }();
  return drives;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void Append(std::string& path, std::string_view component) {
  if (path.empty() || path.back() != '/') path += '/';
  path += component;
}

std::string Join(const std::string& base, std::string_view component) {
  std::string joined = base;
  Append(joined, component);
  return joined;
}

// /proc/self/mounts writes blanks, tabs, newlines and backslashes in a
// mount point as three octal digits behind a backslash.
std::string Unescape(std::string_view field) {
  std::string plain;
  for (size_t i = 0; i < field.size(); ++i) {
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

// Where a floppy device is mounted, the last mount of it winning.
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
    found = true;
  }
  std::free(line);
  std::fclose(mounts);
  return found;
}

// The directory behind a drive: C: is the root, A: and B: are where the
// floppy devices are mounted. False for a drive with nothing behind it.
bool DriveRoot(uint8_t drive, std::string& root) {
  if (drive == kDriveC) {
    root.assign(1, '/');
    return true;
  }
  if (drive == kDriveA) return MountPoint("/dev/fd0", root);
  if (drive == kDriveA + 1) return MountPoint("/dev/fd1", root);
  return false;
}

bool Exists(const std::string& path) {
  struct stat st;
  return fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

int16_t ResolveName(std::string_view name, HostName& host_name, Lookup lookup) {
  if (name.find('\0') != std::string_view::npos) return kFileNotFound;
  Drives& drives = State();
  uint8_t drive = drives.current;
  if (name.size() >= 2 && name[1] == ':' && IsLetter(name[0])) {
    drive = static_cast<uint8_t>((name[0] & 0x1F) - 1);  // A and a are drive 0
    name.remove_prefix(2);
  }
  std::string root;
  if (!DriveRoot(drive, root)) return kInvalidDrive;

  std::vector<std::string> components;
  components.reserve(16);
  bool relative = name.empty() || !IsSeparator(name[0]);
  bool from_start = relative && drive == kDriveC && drives.from_start;
  const std::string base = from_start ? std::string(1, '.') : root;  // where the components start
  if (relative) {
    std::string_view current = drives.directory[drive];
    while (!current.empty()) {
      size_t slash = current.find('/');
      components.emplace_back(current.substr(0, slash));
      current = slash == std::string_view::npos ? std::string_view() : current.substr(slash + 1);
    }
  }
  size_t from_name = components.size();  // components below this were looked up before
  bool last_is_plain = false;            // the name ends in a component of its own
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    last_is_plain = false;
    if (part == "..") {
      if (!components.empty() && components.back() != "..") {
        components.pop_back();
      } else if (from_start) {
        components.emplace_back(part);  // above a directory whose name is unknown
      }
      if (components.size() < from_name) from_name = components.size();
    } else if (!part.empty() && part != ".") {
      if (part.size() > NAME_MAX) return kPathNotFound;
      components.emplace_back(part);
      last_is_plain = true;
    }
    start = end + 1;
  }
  bool trailing_separator = !name.empty() && IsSeparator(name.back());

  // A written name's last component is never looked up: only the
  // directories on the way to it are.
  size_t looked_up = components.size();
  if (lookup == Lookup::kWritten && last_is_plain) --looked_up;

  // An exactly spelled name costs one lookup and no directory scan.
  std::string path;
  path.reserve(base.size() + drives.directory[drive].size() + name.size() + 2);
  path = base;
  for (const std::string& component : components) Append(path, component);
  if (path.size() >= PATH_MAX) return kPathNotFound;
  if (looked_up > 0 && lookup != Lookup::kSpelledOnly) {
    if (looked_up < components.size()) {
      path = base;
      for (size_t i = 0; i < looked_up; ++i) Append(path, components[i]);
    }
    struct stat st;
    bool missing_as_spelled = lookup == Lookup::kSpelledMissing;
    if (!missing_as_spelled && fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // As spelled.
    } else if (missing_as_spelled || errno == ENOENT) {
      // Walk from the deepest directory that is surely spelled right: the
      // parent of the last component looked up when it exists as spelled.
      std::string prefix = base;
      for (size_t i = 0; i + 1 < looked_up; ++i) prefix = Join(prefix, components[i]);
      size_t walk = looked_up - 1;
      bool from_parent = true;
      struct stat parent;
      if (stat(prefix.c_str(), &parent) != 0) {
        prefix = base;
        for (size_t i = 0; i < from_name; ++i) prefix = Join(prefix, components[i]);
        walk = from_name;
        from_parent = false;
      }
      for (size_t i = walk; i < looked_up; ++i) {
        bool last = i + 1 == components.size();
        std::string next = Join(prefix, components[i]);
        // From the parent, the last component looked up is the whole path
        // that was just found missing.
        bool known_missing = from_parent && i + 1 == looked_up;
        if (!known_missing && Exists(next)) {
          prefix = next;
          continue;
        }
        bool missing = known_missing || errno == ENOENT;
        std::string match;
        if (missing && CaseMatch(prefix, components[i], match, known_missing ? &parent : nullptr)) {
          components[i] = match;
          prefix = Join(prefix, match);
          continue;
        }
        if (missing && !last) return kPathNotFound;
        // Anything else the system reports on the call that uses the name.
        for (size_t k = i; k < looked_up; ++k) {
          prefix = k == i ? next : Join(prefix, components[k]);
        }
        break;
      }
      path = prefix;
    }
    for (size_t i = looked_up; i < components.size(); ++i) Append(path, components[i]);
  }

  host_name.drive = drive;
  host_name.root = root;
  host_name.from_start = from_start;
  host_name.relative.clear();
  for (const std::string& component : components) {
    if (!host_name.relative.empty()) host_name.relative += '/';
    host_name.relative += component;
  }
  if (trailing_separator && !components.empty()) path += '/';
  host_name.path = path;
  return 0;
}

bool WildcardInLast(std::string_view name) {
  size_t cut = name.find_last_of("\\/");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (cut == std::string_view::npos && name.size() >= 2 && name[1] == ':' && IsLetter(name[0])) {
    last.remove_prefix(2);
  }
  return last.find_first_of("*?") != std::string_view::npos;
}

uint8_t CurrentDrive() { return State().current; }

void SelectDrive(uint8_t drive) {
  std::string root;
  if (drive < kDrives && DriveRoot(drive, root)) State().current = drive;
}

int16_t GetCurrentDirectory(uint8_t drive, std::string& directory) {
  Drives& drives = State();
  uint8_t chosen = drive == 0 ? drives.current : static_cast<uint8_t>(drive - 1);
  std::string root;
  if (chosen >= kDrives || !DriveRoot(chosen, root)) return kInvalidDrive;
  directory = drives.directory[chosen];
  for (char& c : directory) {
    if (c == '/') c = '\\';
  }
  drives.reported[chosen] = directory;
  drives.reported_directory[chosen] = drives.directory[chosen];
  if (chosen == kDriveC) drives.reported_from_start = drives.from_start;
  return 0;
}

int16_t ChangeDirectory(std::string_view path) {
  ReleaseKept();
  // A bare drive names no directory; the drive's current one stays in force.
  if (path.empty() || (path.size() == 2 && path[1] == ':' && IsLetter(path[0]))) return kPathNotFound;
  Drives& drives = State();
  uint8_t current = drives.current;
  if (path.size() == drives.reported[current].size() + 1 && IsSeparator(path[0]) &&
      path.substr(1) == drives.reported[current]) {
    bool from_start = current == kDriveC && drives.reported_from_start;
    std::string back = "/" + drives.reported_directory[current];
    std::string root;
    struct stat st;
    if (DriveRoot(current, root) && stat(((from_start ? "." : root) + back).c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      drives.directory[current] = drives.reported_directory[current];
      if (current == kDriveC) drives.from_start = from_start;
      return 0;
    }
  }
  HostName host_name;
  int16_t code = ResolveName(path, host_name);
  if (code == kInvalidDrive) return kInvalidDrive;
  if (code != 0) return kPathNotFound;
  struct stat st;
  if (stat(host_name.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      access(host_name.path.c_str(), X_OK) != 0) {
    return kPathNotFound;
  }
  drives.directory[host_name.drive] = host_name.relative;
  if (host_name.drive == kDriveC) drives.from_start = host_name.from_start;
  return 0;
}

}  // namespace host
