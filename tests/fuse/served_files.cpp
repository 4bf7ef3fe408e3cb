#include "tests/fuse/served_files.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fusetest {
namespace {

inline constexpr uint64_t kRootNode = FUSE_ROOT_ID;
inline constexpr size_t kRequestRoom = 1 << 17;  // more than the largest request the kernel sends

void Fill(fuse_attr& attr, uint64_t node, uint64_t size, bool directory) {
  attr = {};
  attr.ino = node;
  attr.size = size;
  attr.blocks = (size + 511) / 512;
  attr.mode = directory ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  attr.nlink = directory ? 2 : 1;
  attr.blksize = 4096;
}

}  // namespace

ServedFiles::ServedFiles(const std::string& mount_point, std::vector<ServedFile> files)
    : mount_point_(mount_point), files_(std::move(files)) {
  for (ServedFile& file : files_) {
    if (file.reported_size == kNever) file.reported_size = file.bytes.size();
    if (!file.grows_at.empty()) file.reported_size = file.grows_at.front();
  }
  if (geteuid() != 0) {
    failure_ = "needs root to mount a FUSE file system";
    return;
  }
  fd_ = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    failure_ = std::string("/dev/fuse: ") + std::strerror(errno);
    return;
  }
  std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
  if (mount("lanxfer-test", mount_point_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    failure_ = std::string("mounting FUSE: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
  server_ = std::thread([this] { Serve(); });
}

ServedFiles::~ServedFiles() {
  if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
  stop_ = true;
  if (server_.joinable()) server_.join();
  if (fd_ >= 0) close(fd_);
}

void ServedFiles::Serve() {
  std::vector<char> request(kRequestRoom);
  while (!stop_) {
    struct pollfd ready = {fd_, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    ssize_t got = read(fd_, request.data(), request.size());
    if (got < 0) {
      if (errno == EINTR || errno == ENOENT || errno == EAGAIN) continue;  // ENOENT: interrupted meanwhile
      return;                                                              // ENODEV: unmounted
    }
    if (static_cast<size_t>(got) >= sizeof(fuse_in_header)) Answer(request.data(), static_cast<size_t>(got));
  }
}

void ServedFiles::Reply(uint64_t unique, int error, const void* payload, size_t size) {
  std::vector<char> reply(sizeof(fuse_out_header) + size);
  fuse_out_header header = {};
  header.len = static_cast<uint32_t>(reply.size());
  header.error = -error;
  header.unique = unique;
  std::memcpy(reply.data(), &header, sizeof header);
  if (size > 0) std::memcpy(reply.data() + sizeof header, payload, size);
  if (write(fd_, reply.data(), reply.size()) < 0) {
    // The request was interrupted meanwhile; the kernel no longer waits.
  }
}

void ServedFiles::Answer(const char* request, size_t length) {
  fuse_in_header in;
  std::memcpy(&in, request, sizeof in);
  const char* body = request + sizeof in;
  // Nodes 2, 3 ... are the files in order.
  ServedFile* file = in.nodeid >= 2 && in.nodeid - 2 < files_.size() ? &files_[in.nodeid - 2] : nullptr;

  switch (in.opcode) {
    case FUSE_INIT: {
      fuse_init_in init = {};
      std::memcpy(&init, body, std::min(sizeof init, length - sizeof in));
      fuse_init_out out = {};
      out.major = FUSE_KERNEL_VERSION;
      out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
      out.max_write = 4096;
      out.max_readahead = 0;
      Reply(in.unique, 0, &out, sizeof out);
      return;
    }
    case FUSE_LOOKUP: {
      std::string name(body, strnlen(body, length - sizeof in));
      for (size_t i = 0; i < files_.size(); ++i) {
        if (in.nodeid != kRootNode || files_[i].name != name) continue;
        fuse_entry_out out = {};
        out.nodeid = i + 2;
        Fill(out.attr, out.nodeid, files_[i].reported_size, false);
        out.attr_valid = files_[i].attributes_kept;
        Reply(in.unique, 0, &out, sizeof out);
        return;
      }
      Reply(in.unique, ENOENT);
      return;
    }
    case FUSE_GETATTR: {
      fuse_attr_out out = {};
      if (in.nodeid == kRootNode) {
        Fill(out.attr, kRootNode, 0, true);
      } else if (file != nullptr) {
        Fill(out.attr, in.nodeid, file->reported_size, false);
        out.attr_valid = file->attributes_kept;
      } else {
        Reply(in.unique, ENOENT);
        return;
      }
      Reply(in.unique, 0, &out, sizeof out);
      return;
    }
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
      fuse_open_out out = {};
      // Every read comes here as the program asked it, and each reply goes
      // back to it as it stands: no page cache in between.
      if (in.opcode == FUSE_OPEN && !(file != nullptr && file->page_cache)) out.open_flags = FOPEN_DIRECT_IO;
      Reply(in.unique, 0, &out, sizeof out);
      return;
    }
    case FUSE_READ: {
      fuse_read_in read_in;
      std::memcpy(&read_in, body, sizeof read_in);
      if (file == nullptr) {
        Reply(in.unique, EBADF);
        return;
      }
      uint64_t offset = read_in.offset;
      if (file->on_read) file->on_read(offset);
      if (offset >= file->fails_at || (offset <= file->bad_at && file->bad_at - offset < read_in.size)) {
        Reply(in.unique, EIO);
        return;
      }
      if (offset >= file->cut_at && file->reported_size > file->cut_at) file->reported_size = file->cut_at;
      if (!file->grows_at.empty() && offset >= file->grows_at.front()) {
        file->grows_at.erase(file->grows_at.begin());
        file->reported_size = file->grows_at.empty() ? file->bytes.size() : file->grows_at.front();
        Reply(in.unique, 0);
        return;
      }
      uint64_t shown = file->grows_at.empty() ? kNever : file->grows_at.front();
      uint64_t end = std::min<uint64_t>({file->bytes.size(), file->ends_at, file->cut_at, shown});
      size_t size = offset >= end ? 0 : static_cast<size_t>(std::min<uint64_t>(read_in.size, end - offset));
      if (file->most_per_read > 0) size = std::min(size, file->most_per_read);
      Reply(in.unique, 0, file->bytes.data() + std::min<uint64_t>(offset, file->bytes.size()), size);
      return;
    }
    case FUSE_READDIR:
      Reply(in.unique, 0);  // nothing listed: the tests name their files
      return;
    case FUSE_STATFS: {
      fuse_statfs_out out = {};
      out.st.bsize = 4096;
      out.st.namelen = 255;
      Reply(in.unique, 0, &out, sizeof out);
      return;
    }
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR:
    case FUSE_FLUSH:
      Reply(in.unique, 0);
      return;
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
      return;  // the kernel waits for no answer
    default:
      Reply(in.unique, ENOSYS);
      return;
  }
}

}  // namespace fusetest
