// The drive table: the current drive, each drive's current directory, and
// what GetCurrentDirectory last gave out. This file's functions are the only
// ones that change it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>


namespace host {

inline constexpr uint8_t kDriveA = 0;
inline constexpr uint8_t kDriveC = 2;
inline constexpr uint8_t kDrives = 3;  // A:, B: and C:

struct HostName;  // resolve_name.h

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

// The table, made on first use: the working directory the program started
// in is C:'s current directory.
const Drives& DriveTable();

// The directory behind a drive: C: is the root, A: and B: are where the
// floppy devices are mounted. False for a drive with nothing behind it.
bool DriveRoot(uint8_t drive, std::string& root);

// Makes the directory that `host_name` names the current one of its drive.
void EnterDirectory(const HostName& host_name);

// When `path` is a separator and what GetCurrentDirectory last gave out for
// the current drive, and the directory it stood for is still there: makes
// that directory current again and answers true. False, and nothing
// changed, otherwise.
bool ReturnToReported(std::string_view path);

}  // namespace host
