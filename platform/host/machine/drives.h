// The floppy drives A and B as the block devices /dev/fd0 and /dev/fd1.
#pragma once

#include <cstdint>

#include "platform/dos_bios.h"  // the INT 25h error words, by their names

namespace host {

// The devices behind A: and B:, in drive order.
inline constexpr int kFloppyDeviceCount = 2;
inline constexpr const char* kFloppyDevices[kFloppyDeviceCount] = {"/dev/fd0", "/dev/fd1"};

// The INT 25h error code for a failed open or read of a drive's device:
// no medium, no answer or nothing to read waits for the user (not ready);
// an I/O error is what an unformatted medium gives; a missing device is no
// such unit; anything else a general failure.
uint16_t DiskErrorCode(int error_number);

}  // namespace host
