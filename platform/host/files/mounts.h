// What the mount table tells: where the floppy devices are mounted, and
// which network mounts reach one server's file system.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace host {

// Where `device` is mounted, the last mount of it winning. False when it is
// not mounted or the mount table cannot be read.
bool MountPoint(std::string_view device, std::string& point);

// Whether the mounts of the two devices are mounts of one network share:
// NFS or CIFS, both with the same source (the server and the path it
// exports, as mounted), and on CIFS both taking their inode numbers from
// the server (serverino). Such a server's inode number names one file on
// both, though the device numbers differ. False when either is no such
// mount or the mount table cannot be read.
bool OneNetworkShare(dev_t first, dev_t second);

// Whether every lock on `device` is a lock of the server's, arbitrated there
// alone: an NFS mount of version 2 or 3, which has no delegations that could
// keep locks on this machine, mounted with flock and fcntl locks both sent to
// the server (local_lock=none, the default). False for any other mount, or
// when the mount table cannot be read.
bool EveryLockAtServer(dev_t device);

}  // namespace host
