// DOS names over the host's file tree: an optional drive, both separators,
// the current directory of each drive, and lookup that ignores the case of
// letters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/files/drive_table.h"

namespace host {

// A DOS name turned into a host path.
struct HostName {
  uint8_t drive = kDriveC;
  std::string root;      // the drive's directory: "/" for C:
  std::string relative;  // the components below the root, joined by '/'
  // `relative` runs from the directory the program started in, not from the
  // root, because that directory's name cannot be had (see Drives).
  bool from_start = false;
  std::string path;      // root and relative together, as the system takes it
};

// Resolves a DOS name: an optional drive, `\` or `/` separators, relative
// names against the drive's current directory, "." and "..". Every
// component is tried as spelled first, without a directory scan; one that
// does not exist takes the first entry in byte order that matches it
// without regard to case. A last component that matches nothing keeps its
// spelling (a file to be created), and so does the last component of a
// written name, whatever matches it: A.TXT and a.txt are two files here,
// and a write must land on the one that was named. Success stores the host
// name; a NUL byte in the name gives 2, a missing directory or a name too
// long for the host 3, a drive with no directory behind it 15, a directory
// that had to be listed and could not be its listing's error. A trailing
// separator is kept on `path` so that the system refuses a file named as a
// directory.
// How much of the lookup a caller needs: all of it; none, the name only
// converted as spelled, for a caller that tries the system first; all but
// the first test, when the caller has just seen the spelled name missing;
// or, for a name that is written, the directories on the way only, the
// last component kept exactly as spelled.
enum class Lookup { kFull, kSpelledOnly, kSpelledMissing, kWritten };
int16_t ResolveName(std::string_view name, HostName& host_name, Lookup lookup = Lookup::kFull);

// Whether the last component of a DOS name holds a wildcard, `*` or `?`.
// No DOS file can be named so: such a name is never created, opened for
// writing, re-dated or deleted, whatever file happens to carry it here.
bool WildcardInLast(std::string_view name);

}  // namespace host
