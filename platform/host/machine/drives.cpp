// The floppy probe: the equipment word (INT 11h) and the absolute disk read
// (INT 25h), over the block devices /dev/fd0 and /dev/fd1.
#include "platform/host/machine/drives.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/dos_bios.h"
#include "platform/host/shared/retry.h"

namespace host {
namespace {

bool IsBlockDevice(const char* path) {
  struct stat info {};
  return Retry([&] { return stat(path, &info); }) == 0 && S_ISBLK(info.st_mode);
}

}  // namespace

uint16_t DiskErrorCode(int error_number) {
  switch (error_number) {
    case ENOMEDIUM:
    case EAGAIN:
    case ETIMEDOUT:
    case ENXIO:
    case ENODEV:
    case EBUSY:
      return kDiskNotReady;
    case EIO:
      return kDiskUnformatted;
    case ENOENT:
      return kDiskNoUnit;
    default:
      return kDiskFailure;
  }
}

uint16_t EquipmentWord() {
  // The count is of the highest device present, as a BIOS counts drives;
  // a missing /dev/fd0 below a present /dev/fd1 then fails its read.
  int count = 0;
  for (int i = 0; i < kFloppyDeviceCount; ++i) {
    if (IsBlockDevice(kFloppyDevices[i])) count = i + 1;
  }
  if (count == 0) return 0;
  return static_cast<uint16_t>(kFloppiesPresent | ((count - 1) << kFloppyCountShift));
}

bool AbsoluteRead(uint8_t drive, uint16_t sectors, uint16_t first_sector, uint8_t* buffer,
                  uint16_t& error) {
  if (drive >= kFloppyDeviceCount) {
    error = kDiskNoUnit;
    return false;
  }
  // O_NONBLOCK: an empty drive must answer at once, not after the driver's
  // own retries.
  int fd = Retry([&] { return open(kFloppyDevices[drive], O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    error = DiskErrorCode(errno);
    return false;
  }
  size_t wanted = static_cast<size_t>(sectors) * kSectorSize;
  off_t offset = static_cast<off_t>(first_sector) * kSectorSize;
  size_t got = 0;
  int failure = 0;
  while (got < wanted) {
    ssize_t n = Retry([&] { return pread(fd, buffer + got, wanted - got, offset + static_cast<off_t>(got)); });
    if (n < 0) failure = errno;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got == wanted) return true;
  // Nothing to read at the start of the device: there is no medium in it.
  error = failure != 0 ? DiskErrorCode(failure) : kDiskNotReady;
  return false;
}

}  // namespace host
