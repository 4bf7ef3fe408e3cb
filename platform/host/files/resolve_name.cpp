// Resolution of DOS names onto host paths: the drive, the components, and
// the walk by case for those not there as spelled.
#include "platform/host/files/resolve_name.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/host/files/case_lookup.h"
#include "platform/host/files/drive_table.h"
#include "platform/host/files/errors.h"
#include "platform/host/files/letters.h"

namespace host {
namespace {

void Append(std::string& path, std::string_view component) {
  if (path.empty() || path.back() != '/') path += '/';
  path += component;
}

std::string Join(const std::string& base, std::string_view component) {
  std::string joined = base;
  Append(joined, component);
  return joined;
}

bool Exists(const std::string& path) {
  struct stat st;
  return Retry([&] { return fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) == 0;
}

// The drive a name names, or `current`; the drive's letter and colon are
// taken off the name.
uint8_t TakeDrive(std::string_view& name, uint8_t current) {
  if (name.size() < 2 || name[1] != ':' || !IsLetter(name[0])) return current;
  uint8_t drive = static_cast<uint8_t>((name[0] & 0x1F) - 1);  // A and a are drive 0
  name.remove_prefix(2);
  return drive;
}

// The directories and file a name passes through, from the drive's root or
// from the directory the program started in.
struct Components {
  std::vector<std::string> parts;
  size_t from_name = 0;        // parts below this were looked up before
  bool last_is_plain = false;  // the name ends in a component of its own
};

// The components of a relative name begin with those of the drive's current
// directory; "." goes, ".." takes off the component before it. Answers
// kPathNotFound for a component too long for the host.
int16_t SplitComponents(std::string_view name, std::string_view current, bool relative, bool from_start,
                        Components& components) {
  std::vector<std::string>& parts = components.parts;
  parts.reserve(16);
  if (relative) {
    while (!current.empty()) {
      size_t slash = current.find('/');
      parts.emplace_back(current.substr(0, slash));
      current = slash == std::string_view::npos ? std::string_view() : current.substr(slash + 1);
    }
  }
  components.from_name = parts.size();
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    components.last_is_plain = false;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (from_start) {
        parts.emplace_back(part);  // above a directory whose name is unknown
      }
      if (parts.size() < components.from_name) components.from_name = parts.size();
    } else if (!part.empty() && part != ".") {
      if (part.size() > NAME_MAX) return kPathNotFound;
      parts.emplace_back(part);
      components.last_is_plain = true;
    }
    start = end + 1;
  }
  return 0;
}

// The host path of the first `looked_up` components when some of them are
// not there as spelled: each missing one takes the entry that matches it by
// case, and is respelled so in `components`. The walk starts at the deepest
// directory that is surely spelled right: the parent of the last component
// looked up when it exists as spelled, else the directory the name starts
// below. Answers kPathNotFound for a directory on the way that nothing
// matches, and the listing's error for a directory that could not be
// listed whole; anything else the system reports on the call that uses the
// name.
int16_t WalkByCase(const std::string& base, Components& components, size_t looked_up, std::string& path) {
  std::vector<std::string>& parts = components.parts;
  std::string prefix = base;
  for (size_t i = 0; i + 1 < looked_up; ++i) prefix = Join(prefix, parts[i]);
  size_t walk = looked_up - 1;
  bool from_parent = true;
  struct stat parent;
  if (Retry([&] { return stat(prefix.c_str(), &parent); }) != 0) {
    prefix = base;
    for (size_t i = 0; i < components.from_name; ++i) prefix = Join(prefix, parts[i]);
    walk = components.from_name;
    from_parent = false;
  }
  for (size_t i = walk; i < looked_up; ++i) {
    bool last = i + 1 == parts.size();
    std::string next = Join(prefix, parts[i]);
    // From the parent, the last component looked up is the whole path that
    // was just found missing.
    bool known_missing = from_parent && i + 1 == looked_up;
    if (!known_missing && Exists(next)) {
      prefix = next;
      continue;
    }
    bool missing = known_missing || errno == ENOENT;
    std::string match;
    int16_t listing = 0;
    if (missing && CaseMatch(prefix, parts[i], match, listing, known_missing ? &parent : nullptr)) {
      parts[i] = match;
      prefix = Join(prefix, match);
      continue;
    }
    if (listing != 0) return listing;
    if (missing && !last) return kPathNotFound;
    for (size_t k = i; k < looked_up; ++k) {
      prefix = k == i ? next : Join(prefix, parts[k]);
    }
    break;
  }
  path = prefix;
  return 0;
}

}  // namespace

int16_t ResolveName(std::string_view name, HostName& host_name, Lookup lookup) {
  if (name.find('\0') != std::string_view::npos) return kFileNotFound;
  const Drives& drives = DriveTable();
  uint8_t drive = TakeDrive(name, drives.current);
  std::string root;
  if (!DriveRoot(drive, root)) return kInvalidDrive;

  bool relative = name.empty() || !IsSeparator(name[0]);
  bool from_start = relative && drive == kDriveC && drives.from_start;
  const std::string base = from_start ? std::string(1, '.') : root;  // where the components start
  Components components;
  int16_t code = SplitComponents(name, drives.directory[drive], relative, from_start, components);
  if (code != 0) return code;
  const std::vector<std::string>& parts = components.parts;
  bool trailing_separator = !name.empty() && IsSeparator(name.back());

  // A written name's last component is never looked up: only the
  // directories on the way to it are.
  size_t looked_up = parts.size();
  if (lookup == Lookup::kWritten && components.last_is_plain) --looked_up;

  // An exactly spelled name costs one lookup and no directory scan.
  std::string path;
  path.reserve(base.size() + drives.directory[drive].size() + name.size() + 2);
  path = base;
  for (const std::string& part : parts) Append(path, part);
  if (path.size() >= PATH_MAX) return kPathNotFound;
  if (looked_up > 0 && lookup != Lookup::kSpelledOnly) {
    if (looked_up < parts.size()) {
      path = base;
      for (size_t i = 0; i < looked_up; ++i) Append(path, parts[i]);
    }
    struct stat st;
    bool missing_as_spelled = lookup == Lookup::kSpelledMissing;
    if (!missing_as_spelled &&
        Retry([&] { return fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) == 0) {
      // As spelled.
    } else if (missing_as_spelled || errno == ENOENT) {
      code = WalkByCase(base, components, looked_up, path);
      if (code != 0) return code;
    } else if (errno != ENOTDIR && errno != EACCES && errno != ELOOP && errno != ENAMETOOLONG &&
               errno != EOVERFLOW) {
      // Not looked at (a read error, a server gone): whether the name is
      // there in another case is not known either.
      return DosCode(errno, Step::kName);
    }
    for (size_t i = looked_up; i < parts.size(); ++i) Append(path, parts[i]);
  }

  host_name.drive = drive;
  host_name.root = root;
  host_name.from_start = from_start;
  host_name.relative.clear();
  for (const std::string& part : parts) {
    if (!host_name.relative.empty()) host_name.relative += '/';
    host_name.relative += part;
  }
  if (trailing_separator && !parts.empty()) path += '/';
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

}  // namespace host
