// A small FUSE file system served by a thread of the test itself: one flat
// directory whose files answer the way the test sets. Reads may come in
// short pieces, end too early (a server gone away), fail (a bad sector, a
// broken connection), or see the file cut or grow under them; a close may
// fail as on a network disk whose connection broke, and so may the listing
// of the directory. On a writable disk the program and the test also make,
// write, date and remove files through the mount as on any disk. It is
// served with libfuse's low-level API from a loop of its own, which can keep
// a request unanswered as long as a test needs; it mounts without
// fusermount, so it needs root and /dev/fuse.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace fusetest {

inline constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

struct ReadStall;
struct Partition;

struct ServedFile {
  std::string name;
  std::string bytes;                // what reads give; on a writable disk, what writes left
  uint64_t reported_size = kNever;  // the size stat shows; kNever: the bytes' own
  size_t most_per_read = 0;         // a reply holds at most this many bytes; 0: what was asked
  uint64_t ends_at = kNever;        // a read from here on gives 0 bytes
  uint64_t fails_at = kNever;       // a read from here on fails with EIO
  uint64_t bad_at = kNever;         // a read over this byte fails with EIO, as over a bad sector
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
  // Every close (the flush of a FUSE file) fails with ENOTCONN, as when
  // the server refuses the data only then or the connection broke.
  bool close_fails = false;
  // Every close is interrupted (its flush answers EINTR), as on a server
  // that honours interrupts; the kernel has let the descriptor go all the
  // same. An fsync then answers whether the bytes are written: with
  // `sync_fails`, EIO, as when the server lost them.
  bool close_interrupted = false;
  bool sync_fails = false;
  // Where the server stops answering this file's reads; none if null.
  ReadStall* read_stall = nullptr;
  // Where the server is cut off; none if null.
  Partition* partition = nullptr;
};

// A server that stops answering writes while `on` is set, as one whose
// connection hangs: a write then waits until the kernel interrupts it (a
// signal to the writer) and fails with EINTR, as on a server that honours
// interrupts. `held` counts the writes that were made to wait.
struct WriteStall {
  std::atomic<bool> on{false};
  std::atomic<int> held{0};
};

// A server that stops answering reads from `at` on while `on` is set, as
// one that went away: the read waits until the stall is lifted, and is then
// answered as usual, or until the kernel interrupts it (a signal to the
// reader), when it fails with EINTR. `held` counts the reads made to wait.
struct ReadStall {
  uint64_t at = 0;
  std::atomic<bool> on{true};
  std::atomic<int> held{0};
};

// A server cut off, as by a network gone: once it has answered a read or a
// write of the file that reaches `after`, it takes no request at all until
// the test lifts the cut. A request the server has not taken is given up by
// the kernel only for a signal that ends its caller; one that the caller
// catches leaves it waiting, as on an NFS mount whose server does not
// answer. `waiting` is set once a request waits meanwhile. A close of the
// file asks nothing of the server (an NFS client's close would wait like
// any other call; FUSE's waits also at the end of the program).
struct Partition {
  uint64_t after = 0;
  std::atomic<bool> cut{false};
  std::atomic<bool> waiting{false};
  std::atomic<bool> lifted{false};
};

struct DiskOptions {
  // Files may be made, written, truncated, dated and removed through the
  // mount; else every such request is one the server does not know.
  bool writable = false;
  // Mount in a mount namespace of the calling thread's own, so that the
  // mount goes with the process even when a test dies before unmounting.
  // Children started from that thread afterwards see it too.
  bool own_mount_namespace = false;
  // Sets up a file made through the mount, from its name, before it is
  // first answered for: how its reads and closes are to fail.
  std::function<void(ServedFile&)> on_create;
  // The directory's listing hands out this many entries, then fails with
  // EIO, as on a disk going bad or a connection lost part way through; at
  // 0 the directory cannot even be opened to be listed.
  uint64_t listing_fails_after = kNever;
  // Where the test stops and counts the answers to writes; none if null.
  WriteStall* write_stall = nullptr;
  // How long ago the directory last changed, as its times show.
  time_t directory_age = 0;  // seconds
  // The server answers for byte-range locks itself, and fails every test of
  // one with EIO, as a server cut off from its clients, while its reads
  // still come through (as from a client's cache).
  bool lock_tests_fail = false;
};

class ServedFiles {
 public:
  // Mounts the files at `mount_point`, an empty directory, and serves them
  // until the object goes. When that cannot be done, failure() says why.
  ServedFiles(const std::string& mount_point, std::vector<ServedFile> files, DiskOptions options = {});
  ~ServedFiles();
  ServedFiles(const ServedFiles&) = delete;
  ServedFiles& operator=(const ServedFiles&) = delete;

  const std::string& failure() const { return failure_; }

  // How many times the directory was listed from its start.
  int listings() const;

  // The files, the session with the kernel and the thread that serves it.
  struct State;

 private:
  std::unique_ptr<State> state_;
  std::string failure_;
};

}  // namespace fusetest
