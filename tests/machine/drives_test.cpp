// The floppy drives: the disk error codes, and a host without floppies.
#include <errno.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/dos_bios.h"
#include "platform/host/machine/drives.h"

namespace {

// Three different errors fold into "not ready", while EIO is reported as an unformatted disk.
// EACCES stands for the errors without a code of their own in this table.
TEST(DiskErrorCode, ErrorsOfTheDeviceAsInt25Codes) {
  struct Row {
    const char* name;
    int error_number;
    uint16_t expected;
  };
  const Row rows[] = {
      {"no medium: not ready", ENOMEDIUM, host::kDiskNotReady},
      {"no answer yet: not ready", EAGAIN, host::kDiskNotReady},
      {"no such device address: not ready", ENXIO, host::kDiskNotReady},
      {"I/O error: unformatted", EIO, host::kDiskUnformatted},
      {"no device node: no such unit", ENOENT, host::kDiskNoUnit},
      {"refused: general failure", EACCES, host::kDiskFailure},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(host::DiskErrorCode(row.error_number), row.expected) << row.name;
  }
}

TEST(Drives, AHostWithoutFloppiesReportsNone) {
  struct stat info {};
  // Only a block device counts as a floppy drive; an ordinary file under that name does not skip
  // the test.
  if ((stat("/dev/fd0", &info) == 0 && S_ISBLK(info.st_mode)) ||
      (stat("/dev/fd1", &info) == 0 && S_ISBLK(info.st_mode))) {
    GTEST_SKIP() << "this host has a floppy device";
  }
  // A zero word has bit 0 clear, which DOS programs read as no floppy drives at all.
  EXPECT_EQ(host::EquipmentWord(), 0);
  uint8_t sector[512];
  uint16_t error = 0;
  // The failure must show twice: in the return value and in the code left in error, which starts
  // at 0 so that a stale value cannot pass.
  EXPECT_FALSE(host::AbsoluteRead(0, 1, 0, sector, error));
  EXPECT_EQ(error, host::kDiskNoUnit);
}

}  // namespace
