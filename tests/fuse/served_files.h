// A small FUSE file system served by a thread of the test itself, whose
// files answer reads the way the test sets: in short pieces, with an end
// that comes too early (a server gone away), with a read fault, or with a
// size of 0 like a pseudo-file. It speaks the kernel's protocol on
// /dev/fuse directly, so it needs root and /dev/fuse and nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace fusetest {

inline constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

struct ServedFile {
  std::string name;
  std::string bytes;               // what reads give
  uint64_t reported_size = kNever;  // the size stat shows; kNever: the bytes' own
  size_t most_per_read = 0;        // a reply holds at most this many bytes; 0: what was asked
  uint64_t ends_at = kNever;       // a read from here on gives 0 bytes
  uint64_t fails_at = kNever;      // a read from here on fails with EIO
  uint64_t bad_at = kNever;        // a read over this byte fails with EIO, as over a bad sector
  // Once a read reaches this offset the file is cut there: its size shows
  // so from then on, and reads beyond give 0 bytes, as after an owner's
  // truncate.
  uint64_t cut_at = kNever;
  // Another program appending to the file: it shows only the bytes up to
  // the first of these offsets; a read that reaches the offset it shows
  // gives 0 bytes, and in that moment the file grows to the next offset,
  // or to all its bytes after the last.
  std::vector<uint64_t> grows_at;
  // Run by the server before it answers a read at `offset`: another user
  // acting between two reads of the program.
  std::function<void(uint64_t offset)> on_read;
  // As sshfs serves by default: reads through the kernel's page cache, and
  // the attributes kept by the kernel for a while instead of asked anew.
  bool page_cache = false;
  uint64_t attributes_kept = 0;  // seconds
};

class ServedFiles {
 public:
  // Mounts the files at `mount_point`, an empty directory, and serves them
  // until the object goes. When that cannot be done, failure() says why.
  ServedFiles(const std::string& mount_point, std::vector<ServedFile> files);
  ~ServedFiles();
  ServedFiles(const ServedFiles&) = delete;
  ServedFiles& operator=(const ServedFiles&) = delete;

  const std::string& failure() const { return failure_; }

 private:
  void Serve();
  void Answer(const char* request, size_t length);
  void Reply(uint64_t unique, int error, const void* payload = nullptr, size_t size = 0);

  std::string mount_point_;
  std::vector<ServedFile> files_;
  std::string failure_;
  int fd_ = -1;
  bool mounted_ = false;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

}  // namespace fusetest
