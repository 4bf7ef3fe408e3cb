/*
 * Makes, fills, inspects and removes real files, and mounts a scratch file system on which shared
 * extents can be measured. TempDir takes its path from MakeTempDir and hands it to RemoveTree at
 * its end. A LoopMount inside a TempDir has to be destroyed before it, since its image and mount
 * point lie in that directory.
 */
#include "tests/support/files.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace support {

std::string MakeTempDir(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  // mkdtemp writes the unique letters over the six X in place, so the pattern itself becomes the
  // answer.
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void RemoveTree(const std::string& path) {
  // A TempDir whose directory could not be made ends here with its empty path.
  if (path.empty()) return;
  std::error_code ignored;
  // An ordinary user needs these rights on the directory before remove_all can list and empty it.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path, ignored);
}

TempDir::TempDir(const std::string& parent, const std::string& prefix) : path_(MakeTempDir(parent, prefix)) {}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::Sub(const std::string& name) const {
  std::string sub = path_ + "/" + name;
  mkdir(sub.c_str(), 0755);
  return sub;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Buffered bytes go out here at the latest, so a full disk may show only now; fail() has to be
  // asked afterwards.
  out.close();
  return !out.fail();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // The extra 13 per block sets blocks apart: byte 0 is 1, byte 8192 is (57344 + 13 + 1) % 251 =
  // 130.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 8192 * 13 + 1) % 251);
  return bytes;
}

}  // namespace support

namespace support {

LoopMount::LoopMount(const std::string& directory, const std::string& type)
    : image_(directory + "/" + type + ".img"), path_(directory + "/mnt") {
  if (geteuid() != 0) {
    failure_ = "needs root to mount a loop device";
    return;
  }
  // The smallest size that both make without complaint.
  const char* size = type == "xfs" ? "320M" : "128M";
  std::string make = "truncate -s " + std::string(size) + " '" + image_ + "' && mkfs." + type + " -q -f '" +
                     image_ + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    failure_ = "mkfs." + type + " is not installed or failed";
    return;
  }
  mkdir(path_.c_str(), 0755);
  std::string mount = "mount -o loop '" + image_ + "' '" + path_ + "' >/dev/null 2>&1";
  if (std::system(mount.c_str()) != 0) {
    failure_ = "no loop device could be had for a " + type + " mount";
    return;
  }
  // Set last, so that after an early return the destructor unmounts nothing but still removes the
  // directory and the image.
  mounted_ = true;
}

LoopMount::~LoopMount() {
  if (mounted_) umount2(path_.c_str(), 0);  // the loop device goes with it (autoclear)
  rmdir(path_.c_str());
  unlink(image_.c_str());
}

int64_t SharedBytes(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  constexpr unsigned kExtents = 256;
  std::vector<char> room(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  int64_t shared = 0;
  uint64_t from = 0;
  for (;;) {
    auto* map = reinterpret_cast<fiemap*>(room.data());
    // The kernel answers in the same buffer, so each pass starts from a cleared request.
    std::memset(room.data(), 0, room.size());
    map->fm_start = from;
    map->fm_length = FIEMAP_MAX_OFFSET - from;
    // Has dirty data written out first, so that fresh blocks already have extents to report.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      close(fd);
      return -1;
    }
    // A range without extents, as in an empty file, ends the loop too; there is then no last
    // extent to carry the flag.
    bool last = map->fm_mapped_extents == 0;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& extent = map->fm_extents[i];
      if (extent.fe_flags & FIEMAP_EXTENT_SHARED) shared += static_cast<int64_t>(extent.fe_length);
      // The next call goes on behind this extent: 600 extents come as 256, 256 and 88.
      from = extent.fe_logical + extent.fe_length;
      if (extent.fe_flags & FIEMAP_EXTENT_LAST) last = true;
    }
    if (last) break;
  }
  close(fd);
  return shared;
}

}  // namespace support
