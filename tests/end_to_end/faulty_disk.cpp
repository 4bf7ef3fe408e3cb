/*
 * Serves a small in-memory disk through the kernel's FUSE device, from a thread inside the test's
 * own process, with faults chosen by file name: reads of names starting with read-fails give an
 * I/O error, and closes of names starting with close-fails report a lost connection. The
 * constructor mounts the disk in a private mount namespace and then starts the thread, or leaves a
 * reason in failure_ and starts nothing. Serve() takes one request at a time, acts on its node
 * table and writes one answer if the kernel expects one. The table is local to that thread, so it
 * needs no lock. The destructor unmounts, joins the thread and only then closes the device.
 */
#include "tests/end_to_end/faulty_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace end_to_end {
namespace {

struct Node {
  std::string name;
  std::string data;
  uint32_t mode = S_IFREG | 0644;
  timespec atime = {}, mtime = {}, ctime = {};
};

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Sizes are in bytes but blocks count units of 512, rounded up: 20000 bytes give 40 blocks, and an
// empty file gives 0.
fuse_attr AttrOf(uint64_t id, const Node& node) {
  fuse_attr attr = {};
  attr.ino = id;
  attr.size = node.data.size();
  attr.blocks = (node.data.size() + 511) / 512;
  attr.atime = static_cast<uint64_t>(node.atime.tv_sec);
  attr.atimensec = static_cast<uint32_t>(node.atime.tv_nsec);
  attr.mtime = static_cast<uint64_t>(node.mtime.tv_sec);
  attr.mtimensec = static_cast<uint32_t>(node.mtime.tv_nsec);
  attr.ctime = static_cast<uint64_t>(node.ctime.tv_sec);
  attr.ctimensec = static_cast<uint32_t>(node.ctime.tv_nsec);
  attr.mode = node.mode;
  attr.nlink = S_ISDIR(node.mode) ? 2 : 1;
  attr.blksize = 4096;
  return attr;
}

// The answers are never cached by the kernel: every stat asks again.
fuse_entry_out EntryOf(uint64_t id, const Node& node) {
  // The zeroed validity times in this answer are what make the kernel ask again.
  fuse_entry_out entry = {};
  entry.nodeid = id;
  entry.attr = AttrOf(id, node);
  return entry;
}

timespec TimeFrom(uint64_t seconds, uint32_t nanoseconds) {
  return timespec{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
}

}  // namespace

FaultyDisk::FaultyDisk(const std::string& mount_point) : mount_point_(mount_point) {
  if (geteuid() != 0) {
    failure_ = "needs root";
    return;
  }
  // Mounts in the new namespace may still be shared with the old one, so they are made private
  // first; otherwise the disk could show up outside the test.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    failure_ = std::string("no mount namespace of our own: ") + std::strerror(errno);
    return;
  }
  device_ = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device_ < 0) {
    failure_ = std::string("no /dev/fuse: ") + std::strerror(errno);
    return;
  }
  // The descriptor ties the mount to this open device; rootmode is octal and names a directory, as
  // the root node in Serve() does.
  std::string options = "fd=" + std::to_string(device_) + ",rootmode=40000,user_id=0,group_id=0";
  if (mount("faulty", mount_point.c_str(), "fuse.faulty", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    failure_ = std::string("the FUSE mount was refused: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
  // Started last, once the device is open and mounted. Requests the kernel has sent by then wait
  // in the device's queue.
  server_ = std::thread([this] { Serve(); });
}

FaultyDisk::~FaultyDisk() {
  // The unmount sends its last request and waits for the answer, so the
  // server is still running meanwhile; then its reads end.
  if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
  // The thread reads from device_, so it must have ended before the descriptor is closed. After a
  // failed constructor there is no thread to join.
  if (server_.joinable()) server_.join();
  if (device_ >= 0) close(device_);
}

void FaultyDisk::Serve() {
  std::map<uint64_t, Node> nodes;
  Node root;
  root.mode = S_IFDIR | 0755;
  root.atime = root.mtime = root.ctime = Now();
  nodes[FUSE_ROOT_ID] = root;
  // Ids are handed out upwards and not reused, so an id the kernel still remembers cannot come to
  // mean another file. 0 stays free as the "not found" answer of find.
  uint64_t next_id = FUSE_ROOT_ID + 1;
  auto find = [&](const std::string& name) -> uint64_t {
    for (const auto& [id, node] : nodes) {
      if (id != FUSE_ROOT_ID && node.name == name) return id;
    }
    return 0;
  };
  auto fails = [](const Node& node, const char* prefix) { return node.name.rfind(prefix, 0) == 0; };

  // Room for the largest write agreed on in FUSE_INIT, 1 << 20 bytes, plus its headers: 1052672
  // bytes in all. The kernel refuses a read into a buffer too small for a request.
  std::vector<char> request(1 << 20 | 4096);
  for (;;) {
    ssize_t got = read(device_, request.data(), request.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // The cast keeps the comparison signed; against a bare sizeof, a failed read's -1 would count
    // as a huge length.
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // unmounted
    const auto* in = reinterpret_cast<const fuse_in_header*>(request.data());
    const char* body = request.data() + sizeof(fuse_in_header);
    std::string answer;
    int error = 0;
    bool reply = true;
    auto put = [&answer](const auto& part) {
      answer.append(reinterpret_cast<const char*>(&part), sizeof part);
    };
    // May be the end of the table, as for requests that concern no file, so the cases that use it
    // check first.
    auto node = nodes.find(in->nodeid);
    switch (in->opcode) {
      case FUSE_INIT: {
        const auto* init = reinterpret_cast<const fuse_init_in*>(body);
        fuse_init_out out = {};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = FUSE_KERNEL_MINOR_VERSION;
        out.max_readahead = init->max_readahead;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = 1 << 20;
        out.time_gran = 1;
        put(out);
        break;
      }
      case FUSE_DESTROY:
        break;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        // The kernel waits for no answer to these. Forgetting a node does not delete it either:
        // the file stays until it is unlinked.
        reply = false;
        break;
      case FUSE_LOOKUP: {
        uint64_t id = find(body);
        if (id == 0) {
          error = ENOENT;
        } else {
          put(EntryOf(id, nodes[id]));
        }
        break;
      }
      case FUSE_GETATTR: {
        if (node == nodes.end()) {
          error = ENOENT;
          break;
        }
        fuse_attr_out out = {};
        out.attr = AttrOf(node->first, node->second);
        put(out);
        break;
      }
      case FUSE_SETATTR: {
        if (node == nodes.end()) {
          error = ENOENT;
          break;
        }
        const auto* set = reinterpret_cast<const fuse_setattr_in*>(body);
        Node& changed = node->second;
        if (set->valid & FATTR_MODE) changed.mode = (changed.mode & S_IFMT) | (set->mode & 07777);
        // A new size also sets the modification time. The explicit times come after it, so a date
        // sent in the same request wins.
        if (set->valid & FATTR_SIZE) {
          changed.data.resize(set->size);
          changed.mtime = Now();
        }
        if (set->valid & FATTR_ATIME) changed.atime = TimeFrom(set->atime, set->atimensec);
        // The kernel can set the plain bit together with the NOW bit; coming second, the server's
        // clock then decides.
        if (set->valid & FATTR_ATIME_NOW) changed.atime = Now();
        if (set->valid & FATTR_MTIME) changed.mtime = TimeFrom(set->mtime, set->mtimensec);
        if (set->valid & FATTR_MTIME_NOW) changed.mtime = Now();
        changed.ctime = Now();
        fuse_attr_out out = {};
        out.attr = AttrOf(node->first, changed);
        put(out);
        break;
      }
      case FUSE_CREATE: {
        const auto* create = reinterpret_cast<const fuse_create_in*>(body);
        std::string name = body + sizeof(fuse_create_in);
        uint64_t id = find(name);
        if (id == 0) {
          id = next_id++;
          Node made;
          made.name = name;
          made.mode = S_IFREG | (create->mode & 07777);
          made.atime = made.mtime = made.ctime = Now();
          nodes[id] = made;
        }
        // The answer is two structures in this order, the entry and then the open file. A name
        // that already exists keeps its node and data.
        put(EntryOf(id, nodes[id]));
        fuse_open_out open = {};
        open.fh = id;
        // Bypasses the page cache, so the program's reads and writes reach this server, and their
        // errors come back from the very call.
        open.open_flags = FOPEN_DIRECT_IO;
        put(open);
        break;
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out open = {};
        open.fh = in->nodeid;
        open.open_flags = in->opcode == FUSE_OPEN ? FOPEN_DIRECT_IO : 0;
        put(open);
        break;
      }
      case FUSE_READ: {
        const auto* read_in = reinterpret_cast<const fuse_read_in*>(body);
        if (node == nodes.end()) {
          error = EBADF;
        } else if (fails(node->second, "read-fails")) {
          error = EIO;
        } else if (read_in->offset < node->second.data.size()) {
          // Cut at the end of the data: 4096 bytes asked at 8192 of a 10000-byte file give 1808.
          // From the end on the answer stays empty, which means end of file.
          answer = node->second.data.substr(read_in->offset, read_in->size);
        }
        break;
      }
      case FUSE_WRITE: {
        const auto* write_in = reinterpret_cast<const fuse_write_in*>(body);
        if (node == nodes.end()) {
          error = EBADF;
          break;
        }
        std::string& data = node->second.data;
        // Only grows the file, filling a gap with zeros: 50 bytes written at 200 into 100 bytes
        // make 250, with 100 to 199 zero.
        if (data.size() < write_in->offset + write_in->size) data.resize(write_in->offset + write_in->size);
        data.replace(write_in->offset, write_in->size, body + sizeof(fuse_write_in), write_in->size);
        node->second.mtime = node->second.ctime = Now();
        fuse_write_out out = {};
        out.size = write_in->size;
        put(out);
        break;
      }
      case FUSE_FLUSH:
        // close() sends a flush and returns its error, while an error on release would reach
        // nobody. The data was stored by earlier writes, so the file is whole although its close
        // fails.
        if (node != nodes.end() && fails(node->second, "close-fails")) error = ENOTCONN;
        break;
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_FSYNC:
        break;
      case FUSE_UNLINK: {
        uint64_t id = find(body);
        if (id == 0) {
          error = ENOENT;
        } else {
          nodes.erase(id);
        }
        break;
      }
      case FUSE_READDIR: {
        const auto* read_in = reinterpret_cast<const fuse_read_in*>(body);
        uint64_t index = 0;
        for (const auto& [id, entry] : nodes) {
          // The offset is the number of entries already given. With offset 2 the first two are
          // passed over and the third goes out with off 3, where the next call resumes. The root
          // is tested first so that it is not counted.
          if (id == FUSE_ROOT_ID || index++ < read_in->offset) continue;
          // Records are padded to the alignment the kernel steps by; namelen holds the length
          // without the padding.
          std::string record(FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + entry.name.size()), '\0');
          if (answer.size() + record.size() > read_in->size) break;
          auto* dirent = reinterpret_cast<fuse_dirent*>(record.data());
          dirent->ino = id;
          dirent->off = index;
          dirent->namelen = static_cast<uint32_t>(entry.name.size());
          dirent->type = DT_REG;
          std::memcpy(record.data() + FUSE_NAME_OFFSET, entry.name.data(), entry.name.size());
          answer += record;
        }
        break;
      }
      case FUSE_STATFS: {
        fuse_statfs_out out = {};
        out.st.blocks = out.st.bfree = out.st.bavail = 1 << 20;
        out.st.files = out.st.ffree = 1 << 10;
        out.st.bsize = out.st.frsize = 4096;
        out.st.namelen = 255;
        put(out);
        break;
      }
      default:
        error = ENOSYS;
        break;
    }
    if (!reply) continue;
    // An error goes out as a bare header, without anything a case has already put in.
    if (error != 0) answer.clear();
    fuse_out_header out = {};
    out.len = static_cast<uint32_t>(sizeof out + answer.size());
    out.error = -error;
    // The kernel matches an answer to its waiting request by this number.
    out.unique = in->unique;
    std::string whole(reinterpret_cast<const char*>(&out), sizeof out);
    whole += answer;
    // Header and body must go in a single write, which the kernel takes as one whole answer.
    // ENODEV means the disk is unmounted; after other errors the loop goes on to the next request.
    if (write(device_, whole.data(), whole.size()) < 0 && errno == ENODEV) return;
    if (in->opcode == FUSE_DESTROY) return;
  }
}

}  // namespace end_to_end
