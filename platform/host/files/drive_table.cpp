/*
 * Keeps the program's one drive table and answers from it which drive is current and where each
 * drive stands. Directories are stored without a leading slash and with '/' between names; only
 * the copy given to callers gets backslashes. GetCurrentDirectory saves both forms, and
 * ReturnToReported later compares against the first to restore the second.
 */
#include "platform/host/files/drive_table.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_bios.h"
#include "platform/host/files/errors.h"
#include "platform/host/files/letters.h"
#include "platform/host/files/mounts.h"
#include "platform/host/files/resolve_name.h"
#include "platform/host/shared/floppies.h"

namespace host {
namespace {

Drives& Table() {
  static Drives drives = [] {
    Drives started;
    char buffer[PATH_MAX];
    // A name as long as PATH_MAX could not be used anyway: that directory
    // too is reached through ".".
    if (Retry([&] { return getcwd(buffer, sizeof buffer); }) != nullptr && buffer[0] == '/') {
      // The leading slash goes: "/home/u" is kept as "home/u", and "/" as an empty string.
      started.directory[kDriveC] = buffer + 1;
    } else {
      started.from_start = true;
    }
    return started;
  }();
  return drives;
}

}  // namespace

const Drives& DriveTable() { return Table(); }

bool DriveRoot(uint8_t drive, std::string& root) {
  if (drive == kDriveC) {
    root.assign(1, '/');
    return true;
  }
  if (drive < kFloppyDeviceCount) return MountPoint(kFloppyDevices[drive], root);
  return false;
}

void EnterDirectory(const HostName& host_name) {
  Drives& drives = Table();
  drives.directory[host_name.drive] = host_name.relative;
  // Only C: has this flag, so entering a directory on A: or B: must leave it alone.
  if (host_name.drive == kDriveC) drives.from_start = host_name.from_start;
}

bool ReturnToReported(std::string_view path) {
  Drives& drives = Table();
  uint8_t current = drives.current;
  // After the report "a\b", only "\a\b" passes; the size test comes first, so an empty path never
  // reaches path[0].
  if (path.size() != drives.reported[current].size() + 1 || !IsSeparator(path[0]) ||
      path.substr(1) != drives.reported[current]) {
    return false;
  }
  bool from_start = current == kDriveC && drives.reported_from_start;
  std::string back = "/" + drives.reported_directory[current];
  std::string root;
  struct stat st;
  if (!DriveRoot(current, root) ||
      Retry([&] { return stat(((from_start ? "." : root) + back).c_str(), &st); }) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return false;
  }
  drives.directory[current] = drives.reported_directory[current];
  if (current == kDriveC) drives.from_start = from_start;
  return true;
}

uint8_t CurrentDrive() { return Table().current; }

void SelectDrive(uint8_t drive) {
  std::string root;
  // A drive out of range or without a root is ignored silently, so callers must compare
  // CurrentDrive afterwards.
  if (drive < kDrives && DriveRoot(drive, root)) Table().current = drive;
}

int16_t GetCurrentDirectory(uint8_t drive, std::string& directory) {
  Drives& drives = Table();
  // 0 means the current drive, 1 is A: and 3 is C:, one above the table's index.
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

}  // namespace host
