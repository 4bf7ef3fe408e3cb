/*
 * Plays the server side of the kernel's FUSE protocol for a test, with the files and their
 * contents held in memory. The constructor builds the node table, mounts the directory and, if all
 * of that worked, starts one thread. That thread reads requests from /dev/fuse one at a time and
 * hands each to a dispatcher, which looks up the node, applies the faults set for the file and
 * writes the reply. A read or write told to stall is set aside instead, so the loop stays free for
 * other requests, among them the interrupt that ends the wait. The node table has no lock, since
 * only the constructor touches it before the thread starts.
 */
#include "tests/fuse/served_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fusetest {
namespace {

inline constexpr uint64_t kRootNode = FUSE_ROOT_ID;
// Announced to the kernel as max_write when the mount starts, and the request buffer is sized from
// it, so the two have to change together.
inline constexpr uint32_t kMostWritten = 1 << 20;
// The kernel refuses a read of /dev/fuse into less room than its largest
// write request.
inline constexpr size_t kRequestRoom = kMostWritten + 8192;

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

timespec TimeFrom(uint64_t seconds, uint32_t nanoseconds) {
  return timespec{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
}

// The size stat shows, which may differ from what reads give: with 10 bytes held and reported_size
// 4096 it is 4096, with kNever it is 10.
uint64_t SizeOf(const ServedFile& file) {
  return file.reported_size == kNever ? file.bytes.size() : file.reported_size;
}

// Appends the raw bytes of a protocol struct. Calls in a row lay structs end to end, as the reply
// to a create needs.
template <typename Part>
void Put(std::string& answer, const Part& part) {
  answer.append(reinterpret_cast<const char*>(&part), sizeof part);
}

// Copies a struct out of a request body rather than casting, so alignment doesn't matter. If the
// body is shorter than the struct, the remaining fields stay zero and nothing past `room` is read.
template <typename Part>
Part Take(const char* body, size_t room) {
  Part part = {};
  std::memcpy(&part, body, std::min(sizeof part, room));
  return part;
}

}  // namespace

ServedFiles::ServedFiles(const std::string& mount_point, std::vector<ServedFile> files, DiskOptions options)
    : mount_point_(mount_point), options_(std::move(options)) {
  Node root;
  root.mode = S_IFDIR | 0755;
  root.atime = root.mtime = root.ctime = Now();
  // Only the change times go back by the directory's age; its access time stays at the present.
  root.mtime.tv_sec -= options_.directory_age;
  root.ctime.tv_sec -= options_.directory_age;
  nodes_[kRootNode] = std::move(root);
  next_node_ = kRootNode + 1;
  for (ServedFile& file : files) {
    // A growing file starts out showing its first step, which replaces any reported size the test
    // gave.
    if (!file.grows_at.empty()) file.reported_size = file.grows_at.front();
    Node node;
    node.file = std::move(file);
    node.mode = S_IFREG | 0644;
    nodes_[next_node_++] = std::move(node);
  }

  if (geteuid() != 0) {
    failure_ = "needs root to mount a FUSE file system";
    return;
  }
  // unshare moves only the calling thread, and the server thread started later inherits the new
  // namespace. Mounts are then made private all the way down, since otherwise the FUSE mount could
  // spread back to the namespace it was copied from.
  if (options_.own_mount_namespace &&
      (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
    failure_ = std::string("no mount namespace of our own: ") + std::strerror(errno);
    return;
  }
  fd_ = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    failure_ = std::string("/dev/fuse: ") + std::strerror(errno);
    return;
  }
  std::string mount_options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
  if (mount("lanxfer-test", mount_point_.c_str(), "fuse", MS_NOSUID | MS_NODEV, mount_options.c_str()) != 0) {
    failure_ = std::string("mounting FUSE: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
  // Started last, when the descriptor and the nodes are ready. Requests the kernel has queued
  // since the mount wait until this thread reads them.
  server_ = std::thread([this] { Serve(); });
}

ServedFiles::~ServedFiles() {
  // The unmount sends its last request and waits for the answer, so the
  // server still runs meanwhile. A file some process still holds open keeps
  // the mount alive past the detach; the flag ends the serving then.
  if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
  stop_ = true;
  if (server_.joinable()) server_.join();
  // Closed only after the join, because the thread polls and reads this descriptor until it ends.
  // After an early failure in the constructor there may be no mount or thread, which is why each
  // step here checks first.
  if (fd_ >= 0) close(fd_);
}

// Runs until stop_ is set, the mount is gone or Answer returns false. Each round looks at the held
// read before waiting for a new request.
void ServedFiles::Serve() {
  std::vector<char> request(kRequestRoom);
  while (!stop_) {
    if (!held_read_.empty()) {
      // A held read is answered once its stall is lifted.
      auto held = nodes_.find(Take<fuse_in_header>(held_read_.data(), held_read_.size()).nodeid);
      // If the held read's file has been removed meanwhile there is no stall to wait for, and
      // Answer replies with EBADF.
      ReadStall* stall = held == nodes_.end() ? nullptr : held->second.file.read_stall;
      if (stall == nullptr || !stall->on) {
        // Moved out first because Answer holds a read only while held_read_ is empty. If the stall
        // comes on again in between, the same request can then be held once more.
        std::string request = std::move(held_read_);
        held_read_.clear();
        if (!Answer(request.data(), request.size())) return;
      }
    }
    struct pollfd ready = {fd_, POLLIN, 0};
    // The timeout in milliseconds bounds how late stop_ or a lifted stall is noticed, so it is
    // shorter while a read is held.
    if (poll(&ready, 1, held_read_.empty() ? 50 : 5) <= 0) continue;
    ssize_t got = read(fd_, request.data(), request.size());
    if (got < 0) {
      if (errno == EINTR || errno == ENOENT || errno == EAGAIN) continue;  // ENOENT: interrupted meanwhile
      return;                                                              // ENODEV: unmounted
    }
    if (static_cast<size_t>(got) < sizeof(fuse_in_header)) continue;
    if (!Answer(request.data(), static_cast<size_t>(got))) return;
  }
}

// Takes a positive errno value, or 0 for success, and sends it negated as the protocol wants. An
// error goes out as the header alone, without the payload. Header and payload go in a single
// write, since the kernel takes each write as one whole reply.
bool ServedFiles::Reply(uint64_t unique, int error, const std::string& payload) {
  fuse_out_header header = {};
  header.len = static_cast<uint32_t>(sizeof header + (error != 0 ? 0 : payload.size()));
  header.error = -error;
  header.unique = unique;
  std::string reply;
  Put(reply, header);
  if (error == 0) reply += payload;
  // A request interrupted meanwhile is no longer waited for: its answer is
  // refused and that is all.
  return !(write(fd_, reply.data(), reply.size()) < 0 && errno == ENODEV);
}

// Returns 0 for no match, which can't be a node since ids start at 1. The directory is flat, so
// any other parent has no children.
uint64_t ServedFiles::Find(uint64_t parent, const std::string& name) const {
  if (parent != kRootNode) return 0;
  for (const auto& [id, node] : nodes_) {
    if (id != kRootNode && node.file.name == name) return id;
  }
  return 0;
}

// Needs at least a full header in `request`, which Serve checks; with less, `room` would wrap
// around. Returning true doesn't mean a reply was sent: held requests, forgets and interrupts may
// go without one.
bool ServedFiles::Answer(const char* request, size_t length) {
  fuse_in_header in;
  std::memcpy(&in, request, sizeof in);
  const char* body = request + sizeof in;
  const size_t room = length - sizeof in;
  auto found = nodes_.find(in.nodeid);
  Node* node = found == nodes_.end() ? nullptr : &found->second;
  // Null for the directory as well as for an unknown node, so reads and writes on either end in
  // EBADF.
  ServedFile* file = node != nullptr && in.nodeid != kRootNode ? &node->file : nullptr;

  auto attr_of = [](uint64_t id, const Node& of) {
    fuse_attr attr = {};
    uint64_t size = SizeOf(of.file);
    attr.ino = id;
    attr.size = size;
    // Counted in units of 512 bytes and rounded up: 513 bytes make 2 blocks.
    attr.blocks = (size + 511) / 512;
    attr.atime = static_cast<uint64_t>(of.atime.tv_sec);
    attr.atimensec = static_cast<uint32_t>(of.atime.tv_nsec);
    attr.mtime = static_cast<uint64_t>(of.mtime.tv_sec);
    attr.mtimensec = static_cast<uint32_t>(of.mtime.tv_nsec);
    attr.ctime = static_cast<uint64_t>(of.ctime.tv_sec);
    attr.ctimensec = static_cast<uint32_t>(of.ctime.tv_nsec);
    attr.mode = of.mode;
    attr.nlink = S_ISDIR(of.mode) ? 2 : 1;
    attr.blksize = 4096;
    return attr;
  };
  // The id must be in the table already, as indexing the map would otherwise create an empty node.
  auto entry_of = [&](uint64_t id) {
    fuse_entry_out entry = {};
    entry.nodeid = id;
    entry.attr = attr_of(id, nodes_[id]);
    entry.attr_valid = nodes_[id].file.attributes_kept;
    return entry;
  };
  auto open_of = [](uint64_t id, const ServedFile& opened) {
    fuse_open_out open = {};
    open.fh = id;
    // Every read comes here as the program asked it, and each reply goes
    // back to it as it stands: no page cache in between.
    if (!opened.page_cache) open.open_flags = FOPEN_DIRECT_IO;
    return open;
  };
  const bool writes = options_.writable;
  std::string answer;

  switch (in.opcode) {
    case FUSE_INIT: {
      auto init = Take<fuse_init_in>(body, room);
      fuse_init_out out = {};
      out.major = FUSE_KERNEL_VERSION;
      // Both sides speak the lower of the two minor versions.
      out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
      out.max_readahead = 0;
      out.max_background = 16;
      out.congestion_threshold = 12;
      out.max_write = kMostWritten;
      out.time_gran = 1;
      Put(answer, out);
      return Reply(in.unique, 0, answer);
    }
    case FUSE_DESTROY:
      Reply(in.unique, 0);
      return false;
    case FUSE_LOOKUP: {
      uint64_t id = Find(in.nodeid, std::string(body, strnlen(body, room)));
      if (id == 0) return Reply(in.unique, ENOENT);
      Put(answer, entry_of(id));
      return Reply(in.unique, 0, answer);
    }
    case FUSE_GETATTR: {
      if (node == nullptr) return Reply(in.unique, ENOENT);
      fuse_attr_out out = {};
      out.attr = attr_of(in.nodeid, *node);
      out.attr_valid = node->file.attributes_kept;
      Put(answer, out);
      return Reply(in.unique, 0, answer);
    }
    case FUSE_SETATTR: {
      if (!writes) return Reply(in.unique, ENOSYS);
      if (node == nullptr) return Reply(in.unique, ENOENT);
      auto set = Take<fuse_setattr_in>(body, room);
      // The file type bits stay as they were; only the permission bits come from the request.
      if (set.valid & FATTR_MODE) node->mode = (node->mode & S_IFMT) | (set.mode & 07777);
      if (set.valid & FATTR_SIZE) {
        node->file.bytes.resize(set.size);
        // From here on stat follows the real bytes, whatever size the test had set.
        node->file.reported_size = kNever;
        node->mtime = Now();
      }
      if (set.valid & FATTR_ATIME) node->atime = TimeFrom(set.atime, set.atimensec);
      // Comes after the explicit time because the kernel sets both flags when it means the
      // present, and the later assignment has to win.
      if (set.valid & FATTR_ATIME_NOW) node->atime = Now();
      if (set.valid & FATTR_MTIME) node->mtime = TimeFrom(set.mtime, set.mtimensec);
      if (set.valid & FATTR_MTIME_NOW) node->mtime = Now();
      node->ctime = Now();
      fuse_attr_out out = {};
      out.attr = attr_of(in.nodeid, *node);
      Put(answer, out);
      return Reply(in.unique, 0, answer);
    }
    case FUSE_CREATE: {
      if (!writes) return Reply(in.unique, ENOSYS);
      auto create = Take<fuse_create_in>(body, room);
      if (room <= sizeof create) return Reply(in.unique, EINVAL);
      std::string name(body + sizeof create, strnlen(body + sizeof create, room - sizeof create));
      uint64_t id = Find(in.nodeid, name);
      // A name that exists is opened as it is, and on_create runs only for a new file. The hook
      // comes before the node is stored, so its settings already count in this reply.
      if (id == 0) {
        id = next_node_++;
        Node made;
        made.file.name = name;
        if (options_.on_create) options_.on_create(made.file);
        made.mode = S_IFREG | (create.mode & 07777);
        made.atime = made.mtime = made.ctime = Now();
        nodes_[id] = std::move(made);
      }
      Put(answer, entry_of(id));
      Put(answer, open_of(id, nodes_[id].file));
      return Reply(in.unique, 0, answer);
    }
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
      if (in.opcode == FUSE_OPENDIR && options_.listing_fails_after == 0) return Reply(in.unique, EIO);
      fuse_open_out open = {};
      if (in.opcode == FUSE_OPEN && file != nullptr) open = open_of(in.nodeid, *file);
      Put(answer, open);
      return Reply(in.unique, 0, answer);
    }
    case FUSE_READ: {
      auto read_in = Take<fuse_read_in>(body, room);
      if (file == nullptr) return Reply(in.unique, EBADF);
      uint64_t offset = read_in.offset;
      // The whole request is kept, so that Serve can pass it through Answer again later as if it
      // had just arrived.
      if (file->read_stall != nullptr && file->read_stall->on && offset >= file->read_stall->at &&
          held_read_.empty()) {
        // One read waits at a time: the program reads from one thread.
        held_read_.assign(request, length);
        ++file->read_stall->held;
        return true;  // answered when the stall is lifted, or when interrupted
      }
      // Placed after the stall check, so a held read runs the hook only when it is finally
      // answered.
      if (file->on_read) file->on_read(offset);
      // For a read of 4096 bytes at 4096, a bad byte at 5000 is 904 in and fails, while one at
      // 8192 is just past the end and doesn't. Subtracting instead of adding offset and size
      // avoids overflow.
      if (offset >= file->fails_at || (offset <= file->bad_at && file->bad_at - offset < read_in.size)) {
        return Reply(in.unique, EIO);
      }
      if (offset >= file->cut_at && SizeOf(*file) > file->cut_at) file->reported_size = file->cut_at;
      // With steps 100 and 300 and 500 bytes held, a read at 100 gives nothing and the size
      // becomes 300; a read at 300 gives nothing and the size becomes 500. The next read at 300
      // gets data.
      if (!file->grows_at.empty() && offset >= file->grows_at.front()) {
        file->grows_at.erase(file->grows_at.begin());
        file->reported_size = file->grows_at.empty() ? kNever : file->grows_at.front();
        return Reply(in.unique, 0);
      }
      uint64_t shown = file->grows_at.empty() ? kNever : file->grows_at.front();
      // The nearest limit wins. With 1000 bytes, ends_at 600 and a read of 4096 at 500, 100 bytes
      // are left, and most_per_read 64 cuts that to 64.
      uint64_t end = std::min<uint64_t>({file->bytes.size(), file->ends_at, file->cut_at, shown});
      size_t size = offset >= end ? 0 : static_cast<size_t>(std::min<uint64_t>(read_in.size, end - offset));
      if (file->most_per_read > 0) size = std::min(size, file->most_per_read);
      if (size > 0) answer.assign(file->bytes, static_cast<size_t>(offset), size);
      return Reply(in.unique, 0, answer);
    }
    case FUSE_WRITE: {
      if (!writes) return Reply(in.unique, ENOSYS);
      auto write_in = Take<fuse_write_in>(body, room);
      if (file == nullptr) return Reply(in.unique, EBADF);
      if (room < sizeof write_in + write_in.size) return Reply(in.unique, EINVAL);
      if (options_.write_stall != nullptr && options_.write_stall->on) {
        // Only the id is kept, not the data, so lifting the stall doesn't complete this write.
        held_write_ = in.unique;
        ++options_.write_stall->held;
        return true;  // answered when interrupted
      }
      std::string& data = file->bytes;
      // A write past the end fills the gap with zeros: 5 bytes at 20 in a 10-byte file leave 25,
      // with 10 to 19 zero.
      if (data.size() < write_in.offset + write_in.size) data.resize(write_in.offset + write_in.size);
      data.replace(write_in.offset, write_in.size, body + sizeof write_in, write_in.size);
      file->reported_size = kNever;
      node->mtime = node->ctime = Now();
      fuse_write_out out = {};
      out.size = write_in.size;
      Put(answer, out);
      return Reply(in.unique, 0, answer);
    }
    case FUSE_UNLINK: {
      if (!writes) return Reply(in.unique, ENOSYS);
      uint64_t id = Find(in.nodeid, std::string(body, strnlen(body, room)));
      if (id == 0) return Reply(in.unique, ENOENT);
      // The id isn't handed out again, as next_node_ only grows.
      nodes_.erase(id);
      return Reply(in.unique, 0);
    }
    case FUSE_READDIR: {
      auto read_in = Take<fuse_read_in>(body, room);
      if (read_in.offset == 0) ++listings_;
      // The entries before the failure come in a reply of their own, so
      // that the failure is the answer to the next request.
      const uint64_t fails_after = options_.listing_fails_after;
      if (read_in.offset >= fails_after) return Reply(in.unique, EIO);
      uint64_t index = 0;
      for (const auto& [id, entry] : nodes_) {
        if (index == fails_after) break;
        // The offset counts entries already handed out. If two of three files fit, they carry
        // offsets 1 and 2; the next request comes with 2, skips two and sends the third. A request
        // with 3 gets an empty reply, which ends the listing.
        if (id == kRootNode || index++ < read_in.offset) continue;
        const std::string& name = entry.file.name;
        // Each record is padded with zeros to a multiple of 8 bytes, as the kernel expects to find
        // the next one there.
        std::string record(FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size()), '\0');
        if (answer.size() + record.size() > read_in.size) break;
        fuse_dirent dirent = {};
        dirent.ino = id;
        dirent.off = index;
        dirent.namelen = static_cast<uint32_t>(name.size());
        dirent.type = DT_REG;
        std::memcpy(record.data(), &dirent, FUSE_NAME_OFFSET);
        std::memcpy(record.data() + FUSE_NAME_OFFSET, name.data(), name.size());
        answer += record;
      }
      return Reply(in.unique, 0, answer);
    }
    case FUSE_STATFS: {
      fuse_statfs_out out = {};
      // Fixed figures that don't follow the files: 1048576 blocks of 4096 bytes, 4 GiB, all shown
      // as free.
      out.st.blocks = out.st.bfree = out.st.bavail = 1 << 20;
      out.st.files = out.st.ffree = 1 << 10;
      out.st.bsize = out.st.frsize = 4096;
      out.st.namelen = 255;
      Put(answer, out);
      return Reply(in.unique, 0, answer);
    }
    case FUSE_FLUSH:
      return Reply(in.unique, file != nullptr && file->close_fails ? ENOTCONN : 0);
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR:
    case FUSE_FSYNC:
      return Reply(in.unique, 0);
    case FUSE_INTERRUPT: {
      auto interrupt = Take<fuse_interrupt_in>(body, room);
      // The reply goes to the request that was interrupted, not to the interrupt itself. Clearing
      // the held read first keeps Serve from answering it a second time.
      if (!held_read_.empty() &&
          Take<fuse_in_header>(held_read_.data(), held_read_.size()).unique == interrupt.unique) {
        held_read_.clear();
        return Reply(interrupt.unique, EINTR);
      }
      // An interrupt for a request that isn't held needs nothing, since that one has already been
      // answered.
      if (held_write_ == 0 || interrupt.unique != held_write_) return true;
      held_write_ = 0;
      return Reply(interrupt.unique, EINTR);
    }
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
      return true;  // the kernel waits for no answer
    default:
      return Reply(in.unique, ENOSYS);
  }
}

}  // namespace fusetest
