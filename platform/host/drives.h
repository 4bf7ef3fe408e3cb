// The floppy drives A and B as the block devices /dev/fd0 and /dev/fd1.
#pragma once

#include <cstdint>

namespace host {

// The devices behind A: and B:, in drive order.
inline constexpr int kFloppyDeviceCount = 2;
inline constexpr const char* kFloppyDevices[kFloppyDeviceCount] = {"/dev/fd0", "/dev/fd1"};

// INT 25h error codes (AH the BIOS status, AL the device error) the probe
// answers with.
inline constexpr uint16_t kDiskNotReady = 0x8002;     // 80h time-out, 02h drive not ready
inline constexpr uint16_t kDiskUnformatted = 0x020C;  // 02h address mark not found, 0Ch general failure
inline constexpr uint16_t kDiskNoUnit = 0x0101;       // 01h bad command, 01h unknown unit
inline constexpr uint16_t kDiskFailure = 0x000C;      // 0Ch general failure

// The INT 25h error code for a failed open or read of a drive's device:
// no medium, no answer or nothing to read waits for the user (not ready);
// an I/O error is what an unformatted medium gives; a missing device is no
// such unit; anything else a general failure.
uint16_t DiskErrorCode(int error_number);

}  // namespace host
