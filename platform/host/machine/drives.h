// Reading the floppy drives A and B, the block devices of
// platform/host/shared/floppies.h.
#pragma once

#include <cstdint>

#include "platform/dos_bios.h"  // the INT 25h error words, by their names
#include "platform/host/shared/floppies.h"

namespace host {

// The INT 25h error code for a failed open or read of a drive's device:
// no medium, no answer or nothing to read waits for the user (not ready);
// an I/O error is what an unformatted medium gives; a missing device is no
// such unit; anything else a general failure.
uint16_t DiskErrorCode(int error_number);

}  // namespace host
