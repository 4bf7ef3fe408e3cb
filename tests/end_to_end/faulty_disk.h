// A disk that fails where a network file system fails: a FUSE file system
// served from memory by a thread of the test, mounted in a mount namespace
// of the test process's own, so that it goes when the process goes. One
// flat directory; files are made, written and dated through the mount as on
// any disk. Two kinds of name fail:
//   close-fails* every close (the flush of a FUSE file) fails with ENOTCONN,
//                as on an sshfs mount whose connection broke;
//   read-fails*  every read fails with EIO.
#pragma once

#include <string>
#include <thread>

namespace end_to_end {

class FaultyDisk {
 public:
  // Mounts at `mount_point`, an empty directory. Needs root.
  explicit FaultyDisk(const std::string& mount_point);
  ~FaultyDisk();
  FaultyDisk(const FaultyDisk&) = delete;
  FaultyDisk& operator=(const FaultyDisk&) = delete;

  // Empty when the disk is mounted and served; else why not.
  const std::string& failure() const { return failure_; }

 private:
  void Serve();

  std::string mount_point_;
  int device_ = -1;
  bool mounted_ = false;
  std::thread server_;
  std::string failure_;
};

}  // namespace end_to_end
