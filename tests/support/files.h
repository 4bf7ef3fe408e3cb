// Real files for tests: temporary directories that go away with everything
// in them, whole files written and read back, and bytes that show a block
// copied twice or left out.
#pragma once

#include <sys/types.h>

#include <string>

namespace support {

// A fresh directory `parent`/`prefix`XXXXXX; empty when none could be made.
// Short prefixes keep copy lines within one screen row.
std::string MakeTempDir(const std::string& parent = "/tmp", const std::string& prefix = "lx");

// Removes `path` and all below it, also when a test took away the owner's
// rights on the directory itself. Quiet when there is nothing to remove.
void RemoveTree(const std::string& path);

// A temporary directory that lives as long as the object, also when the test
// fails half way.
class TempDir {
 public:
  explicit TempDir(const std::string& parent = "/tmp", const std::string& prefix = "lx");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name, made as a directory.
  std::string Sub(const std::string& name) const;

 private:
  std::string path_;
};

// Replaces the file's contents with `bytes`; false when that failed.
bool WriteFile(const std::string& path, const std::string& bytes);
// Every byte of the file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// True also for a dangling link: it is the name that counts.
bool Exists(const std::string& path);
off_t SizeOf(const std::string& path);  // -1 when it does not exist

// Bytes that differ from block to block of 8192 and repeat every 251, so
// that a block copied twice, out of place or left out shows.
std::string Pattern(size_t size);

}  // namespace support

namespace support {

// A file system of `type` ("btrfs", "xfs") made in an image file in
// `directory` and mounted on `directory`/mnt through a loop device, for as
// long as the object lives. failure() tells why there is none (not root,
// no tools, no loop devices); the test skips then.
class LoopMount {
 public:
  LoopMount(const std::string& directory, const std::string& type);
  ~LoopMount();
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  const std::string& failure() const { return failure_; }
  const std::string& path() const { return path_; }

 private:
  std::string image_;
  std::string path_;
  std::string failure_;
  bool mounted_ = false;
};

// The bytes of a file whose extents it shares with another file
// (FIEMAP_EXTENT_SHARED); -1 when the file system cannot tell.
int64_t SharedBytes(const std::string& path);

}  // namespace support
