// Where the floppy devices are mounted, as /proc/self/mounts tells.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Where `device` is mounted, the last mount of it winning. False when it is
// not mounted or the mount table cannot be read.
bool MountPoint(std::string_view device, std::string& point);

}  // namespace host
