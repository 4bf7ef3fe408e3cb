// The floppy drives A and B as the block devices /dev/fd0 and /dev/fd1:
// the machine half reads their sectors, the file half finds where they are
// mounted.
#pragma once

namespace host {

// The devices behind A: and B:, in drive order.
inline constexpr int kFloppyDeviceCount = 2;
inline constexpr const char* kFloppyDevices[kFloppyDeviceCount] = {"/dev/fd0", "/dev/fd1"};

}  // namespace host
