/*
 * Serves a one-directory file system from memory through libfuse's low-level interface, and bends
 * its answers as the settings of the disk and its files say: errors at chosen offsets, sizes that
 * shrink or grow, stalled requests, a server cut off. The constructor fills the nodes, mounts, and
 * starts one thread that takes requests from the FUSE device one at a time. The handlers find the
 * shared state through the request's user data and reply at once, except for stalled reads and
 * writes, which are parked in the state and answered later by the same loop. The destructor stops
 * that thread before it unmounts.
 */
#include "tests/fuse/served_files.h"

// Must stand before the FUSE header is included, since it selects the interface that the header
// declares.
#define FUSE_USE_VERSION 34
#include <fcntl.h>
#include <fuse3/fuse_lowlevel.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

namespace fusetest {
namespace {

inline constexpr uint32_t kMostWritten = 1 << 20;

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// kNever in reported_size means that no false size is set, so the length of the stored bytes
// counts.
uint64_t SizeOf(const ServedFile& file) {
  return file.reported_size == kNever ? file.bytes.size() : file.reported_size;
}

struct Node {
  ServedFile file;
  mode_t mode = 0;
  timespec atime = {}, mtime = {}, ctime = {};
};

// Blocks are units of 512 bytes, rounded up: a size of 513 gives (513 + 511) / 512 = 2.
struct stat StatOf(fuse_ino_t id, const Node& node) {
  struct stat st = {};
  uint64_t size = SizeOf(node.file);
  st.st_ino = id;
  st.st_size = static_cast<off_t>(size);
  st.st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
  st.st_atim = node.atime;
  st.st_mtim = node.mtime;
  st.st_ctim = node.ctime;
  st.st_mode = node.mode;
  st.st_nlink = S_ISDIR(node.mode) ? 2 : 1;
  st.st_blksize = 4096;
  return st;
}

// A request that the server keeps unanswered: a read until its stall is
// lifted, a write for good; either until the kernel interrupts it.
struct Held {
  // A null request marks the slot as free.
  fuse_req_t request = nullptr;
  fuse_ino_t node = 0;
  size_t size = 0;
  off_t offset = 0;
  bool interrupted = false;
};

}  // namespace

struct ServedFiles::State {
  explicit State(DiskOptions disk) : options(std::move(disk)) {}

  // 0 when there is no such file.
  fuse_ino_t Find(fuse_ino_t parent, const char* name) const {
    // The root is the only directory, so a name under another parent is never found.
    if (parent != FUSE_ROOT_ID) return 0;
    for (const auto& [id, node] : nodes) {
      if (id != FUSE_ROOT_ID && node.file.name == name) return id;
    }
    return 0;
  }
  ServedFile* FileOf(fuse_ino_t id) {
    auto found = nodes.find(id);
    // Null for the root and for an id no longer in the map, so a read or write through a handle on
    // an unlinked file is answered with EBADF.
    return found == nodes.end() || id == FUSE_ROOT_ID ? nullptr : &found->second.file;
  }
  // The id must be in the map already: operator[] would otherwise add an empty node. Lookup passes
  // only ids that Find returned, Create also one it has just stored.
  fuse_entry_param EntryOf(fuse_ino_t id) {
    fuse_entry_param entry = {};
    entry.ino = id;
    entry.attr = StatOf(id, nodes[id]);
    entry.attr_timeout = static_cast<double>(nodes[id].file.attributes_kept);
    return entry;
  }
  void AnswerRead(fuse_req_t request, fuse_ino_t id, size_t asked, off_t at);
  // Cuts the server off once the answer being given is out, when `file`
  // has a cut that a read or write up to `end` reaches.
  void CutIfReached(ServedFile& file, uint64_t end) {
    Partition* partition = file.partition;
    // A partition cuts once only. With `after` at 4096, a read of 4096 bytes at 0 ends at 4096 and
    // triggers it, while one of 4095 bytes does not.
    if (partition == nullptr || partition->cut || end < partition->after) return;
    partition->cut = true;
    cut_off = partition;
  }
  void AnswerHeld();
  void Serve();

  DiskOptions options;
  // Only the server's thread touches the nodes once it runs. Node 1 is the
  // directory, 2, 3 ... the files given in order, then those made.
  std::map<fuse_ino_t, Node> nodes;
  fuse_ino_t next_node = FUSE_ROOT_ID + 1;
  Held held_read;  // one at a time: the program reads from one thread
  Held held_write;
  Partition* cut_off = nullptr;  // the cut the server is under; null: none
  fuse_session* session = nullptr;
  bool mounted = false;
  // Atomic, as is the counter below: the destructor sets this flag while the server's thread reads
  // it, and the thread counts listings that the test may ask for meanwhile.
  std::atomic<bool> stop{false};
  std::atomic<int> listings{0};
  std::thread server;
};

namespace {

using State = ServedFiles::State;

State& Of(fuse_req_t request) { return *static_cast<State*>(fuse_req_userdata(request)); }

// Every read comes here as the program asked it, and each reply goes back
// to it as it stands: no page cache in between.
void OpenAs(const ServedFile& file, fuse_file_info* info, fuse_ino_t id) {
  info->fh = id;
  info->direct_io = file.page_cache ? 0 : 1;
  // A close sends nothing the server would have to answer: the last close
  // of a program that ends while the server is cut off would wait for it.
  info->noflush = file.partition != nullptr ? 1 : 0;
}

// Only marks the slot; the EINTR goes out from AnswerHeld on the loop's next turn. A request in
// neither slot is left alone.
void Interrupted(fuse_req_t request, void* data) {
  State& state = *static_cast<State*>(data);
  for (Held* held : {&state.held_read, &state.held_write}) {
    if (held->request == request) held->interrupted = true;
  }
}

void Hold(Held& held, fuse_req_t request, fuse_ino_t id, size_t size, off_t at) {
  // The slot is filled before the callback is registered, because libfuse calls it at once when
  // the interrupt has already come in, and it finds the request by looking in the slots.
  held = Held{request, id, size, at, false};
  fuse_req_interrupt_func(request, Interrupted, &Of(request));
}

void Init(void* data, fuse_conn_info* connection) {
  // None of the library's extras (atomic O_TRUNC, asynchronous reads ...):
  // each call reaches the server as the kernel makes it of a plain server.
  connection->want = 0;
  // With this capability the kernel sends lock calls to the server, where both handlers answer
  // EIO. Without it the kernel handles the locks itself and the handlers are not called.
  if (static_cast<State*>(data)->options.lock_tests_fail) connection->want |= FUSE_CAP_POSIX_LOCKS;
  connection->max_write = kMostWritten;
  connection->max_readahead = 0;
  connection->max_background = 16;
  connection->congestion_threshold = 12;
  connection->time_gran = 1;
}

void Lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  State& state = Of(request);
  fuse_ino_t id = state.Find(parent, name);
  if (id == 0) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  fuse_entry_param entry = state.EntryOf(id);
  fuse_reply_entry(request, &entry);
}

void GetAttributes(fuse_req_t request, fuse_ino_t id, fuse_file_info*) {
  State& state = Of(request);
  auto found = state.nodes.find(id);
  if (found == state.nodes.end()) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  struct stat st = StatOf(id, found->second);
  fuse_reply_attr(request, &st, static_cast<double>(found->second.file.attributes_kept));
}

void SetAttributes(fuse_req_t request, fuse_ino_t id, struct stat* set, int valid, fuse_file_info*) {
  State& state = Of(request);
  if (!state.options.writable) {
    fuse_reply_err(request, ENOSYS);
    return;
  }
  auto found = state.nodes.find(id);
  if (found == state.nodes.end()) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  Node& node = found->second;
  // Only the permission bits change, the file type stays: 0100644 set to 0600 becomes 0100600.
  if (valid & FUSE_SET_ATTR_MODE) node.mode = (node.mode & S_IFMT) | (set->st_mode & 07777);
  if (valid & FUSE_SET_ATTR_SIZE) {
    node.file.bytes.resize(static_cast<size_t>(set->st_size));
    // A new size ends any false one, so that the caller sees the length it has just set. Write
    // does the same.
    node.file.reported_size = kNever;
    node.mtime = Now();
  }
  if (valid & FUSE_SET_ATTR_ATIME) node.atime = set->st_atim;
  if (valid & FUSE_SET_ATTR_ATIME_NOW) node.atime = Now();
  if (valid & FUSE_SET_ATTR_MTIME) node.mtime = set->st_mtim;
  if (valid & FUSE_SET_ATTR_MTIME_NOW) node.mtime = Now();
  node.ctime = Now();
  struct stat st = StatOf(id, node);
  // A timeout of 0 keeps the kernel from caching these attributes, whatever the file's
  // attributes_kept says.
  fuse_reply_attr(request, &st, 0);
}

void Create(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* info) {
  State& state = Of(request);
  if (!state.options.writable) {
    fuse_reply_err(request, ENOSYS);
    return;
  }
  fuse_ino_t id = state.Find(parent, name);
  // A name that exists is opened with its bytes as they are. Ids of new files only count upwards,
  // so the id of an unlinked file is not given out again.
  if (id == 0) {
    id = state.next_node++;
    Node made;
    made.file.name = name;
    // Runs before the node is stored and before OpenAs reads the file, so what the hook sets holds
    // from the first open on.
    if (state.options.on_create) state.options.on_create(made.file);
    made.mode = S_IFREG | (mode & 07777);
    made.atime = made.mtime = made.ctime = Now();
    state.nodes[id] = std::move(made);
  }
  fuse_entry_param entry = state.EntryOf(id);
  OpenAs(state.nodes[id].file, info, id);
  fuse_reply_create(request, &entry, info);
}

void Open(fuse_req_t request, fuse_ino_t id, fuse_file_info* info) {
  if (const ServedFile* file = Of(request).FileOf(id)) OpenAs(*file, info, id);
  fuse_reply_open(request, info);
}

void OpenDirectory(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
  if (Of(request).options.listing_fails_after == 0) {
    fuse_reply_err(request, EIO);
    return;
  }
  fuse_reply_open(request, info);
}

void Read(fuse_req_t request, fuse_ino_t id, size_t asked, off_t at, fuse_file_info*) {
  State& state = Of(request);
  const ServedFile* file = state.FileOf(id);
  ReadStall* stall = file != nullptr ? file->read_stall : nullptr;
  // A read that starts below the stall's offset is answered even if it reaches past it. While one
  // read is held, further ones are answered as if there were no stall.
  if (stall != nullptr && stall->on && static_cast<uint64_t>(at) >= stall->at && state.held_read.request == nullptr) {
    Hold(state.held_read, request, id, asked, at);
    ++stall->held;
    return;  // answered when the stall is lifted, or when interrupted
  }
  state.AnswerRead(request, id, asked, at);
}

void Write(fuse_req_t request, fuse_ino_t id, const char* bytes, size_t size, off_t at, fuse_file_info*) {
  State& state = Of(request);
  if (!state.options.writable) {
    fuse_reply_err(request, ENOSYS);
    return;
  }
  ServedFile* file = state.FileOf(id);
  if (file == nullptr) {
    fuse_reply_err(request, EBADF);
    return;
  }
  WriteStall* stall = state.options.write_stall;
  if (stall != nullptr && stall->on) {
    Hold(state.held_write, request, id, size, at);
    ++stall->held;
    return;  // answered when interrupted
  }
  std::string& data = file->bytes;
  const size_t offset = static_cast<size_t>(at);
  // A write past the end fills the gap with zero bytes: 4 bytes at 20 in a file of 10 make it 24
  // long, with zeros from 10 to 19.
  if (data.size() < offset + size) data.resize(offset + size);
  data.replace(offset, size, bytes, size);
  file->reported_size = kNever;
  Node& node = state.nodes[id];
  node.mtime = node.ctime = Now();
  // The cut takes effect only when the loop comes round again, so the reply to this write still
  // goes out.
  state.CutIfReached(*file, static_cast<uint64_t>(at) + size);
  fuse_reply_write(request, size);
}

void Unlink(fuse_req_t request, fuse_ino_t parent, const char* name) {
  State& state = Of(request);
  if (!state.options.writable) {
    fuse_reply_err(request, ENOSYS);
    return;
  }
  fuse_ino_t id = state.Find(parent, name);
  if (id != 0) state.nodes.erase(id);
  fuse_reply_err(request, id == 0 ? ENOENT : 0);
}

// An offset here is the number of files already listed. With three files and a failure after 2,
// the request at 0 returns two entries with next offsets 1 and 2, and the request at 2 gets EIO.
// Without a failure, a request past the last file gets an empty reply, which ends the listing.
void ReadDirectory(fuse_req_t request, fuse_ino_t, size_t room, off_t at, fuse_file_info*) {
  State& state = Of(request);
  const uint64_t start = static_cast<uint64_t>(at);
  if (start == 0) ++state.listings;
  // The entries before the failure come in a reply of their own, so that
  // the failure is the answer to the next request.
  const uint64_t fails_after = state.options.listing_fails_after;
  if (start >= fails_after) {
    fuse_reply_err(request, EIO);
    return;
  }
  std::string answer(room, '\0');
  size_t used = 0;
  uint64_t index = 0;
  for (const auto& [id, node] : state.nodes) {
    if (index == fails_after) break;
    if (id == FUSE_ROOT_ID || index++ < start) continue;
    struct stat st = {};
    st.st_ino = id;
    st.st_mode = S_IFREG;
    size_t size = fuse_add_direntry(request, answer.data() + used, room - used, node.file.name.c_str(), &st,
                                    static_cast<off_t>(index));
    // The entry did not fit and was not written. The last one added carries the offset at which
    // the next request resumes, so this one is sent then.
    if (size > room - used) break;
    used += size;
  }
  fuse_reply_buf(request, answer.data(), used);
}

void FileSystemStats(fuse_req_t request, fuse_ino_t) {
  struct statvfs st = {};
  // 1 << 20 free blocks of 4096 bytes show as 4 GiB of room; the figures stay the same however
  // much is written.
  st.f_blocks = st.f_bfree = st.f_bavail = 1 << 20;
  st.f_files = st.f_ffree = 1 << 10;
  st.f_bsize = st.f_frsize = 4096;
  st.f_namemax = 255;
  fuse_reply_statfs(request, &st);
}

void Flush(fuse_req_t request, fuse_ino_t id, fuse_file_info*) {
  const ServedFile* file = Of(request).FileOf(id);
  // An interrupted close wins when both settings are on. Neither is met on a file with a
  // partition, since OpenAs turns flushes off for it.
  if (file != nullptr && file->close_interrupted) {
    fuse_reply_err(request, EINTR);
    return;
  }
  fuse_reply_err(request, file != nullptr && file->close_fails ? ENOTCONN : 0);
}

void Release(fuse_req_t request, fuse_ino_t, fuse_file_info*) { fuse_reply_err(request, 0); }

void Synchronize(fuse_req_t request, fuse_ino_t id, int, fuse_file_info*) {
  const ServedFile* file = Of(request).FileOf(id);
  fuse_reply_err(request, file != nullptr && file->sync_fails ? EIO : 0);
}

// Asked only of a server that answers for locks itself (lock_tests_fail).
void TestLock(fuse_req_t request, fuse_ino_t, fuse_file_info*, struct flock*) { fuse_reply_err(request, EIO); }

void SetLock(fuse_req_t request, fuse_ino_t, fuse_file_info*, struct flock*, int) { fuse_reply_err(request, EIO); }

fuse_lowlevel_ops Operations() {
  fuse_lowlevel_ops ops = {};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.getattr = GetAttributes;
  ops.setattr = SetAttributes;
  ops.create = Create;
  ops.open = Open;
  ops.opendir = OpenDirectory;
  ops.read = Read;
  ops.write = Write;
  ops.unlink = Unlink;
  ops.readdir = ReadDirectory;
  ops.statfs = FileSystemStats;
  ops.flush = Flush;
  ops.release = Release;
  ops.releasedir = Release;
  ops.fsync = Synchronize;
  ops.getlk = TestLock;
  ops.setlk = SetLock;
  return ops;
}

}  // namespace

// Also answers a held read once its stall is lifted, so the file is looked up afresh: it may have
// been unlinked meanwhile.
void ServedFiles::State::AnswerRead(fuse_req_t request, fuse_ino_t id, size_t asked, off_t at) {
  ServedFile* file = FileOf(id);
  if (file == nullptr) {
    fuse_reply_err(request, EBADF);
    return;
  }
  const uint64_t offset = static_cast<uint64_t>(at);
  if (file->on_read) file->on_read(offset);
  // With bad_at at 5000, a read of 4096 bytes at 4096 covers it (904 < 4096) and fails, while one
  // at 0 succeeds. Comparing offsets first keeps the subtraction from wrapping, and subtracting
  // avoids a sum that could overflow.
  if (offset >= file->fails_at || (offset <= file->bad_at && file->bad_at - offset < asked)) {
    fuse_reply_err(request, EIO);
    return;
  }
  // The size shrinks only when a read gets there: 10000 bytes cut at 6000 are reported as 10000
  // until a read starts at 6000 or later.
  if (offset >= file->cut_at && SizeOf(*file) > file->cut_at) file->reported_size = file->cut_at;
  // With grows_at {4096, 8192} and 12000 bytes, the size starts as 4096. The first read at 4096
  // gets an end of file and raises the size to 8192; the same read repeated then returns data. The
  // read at 8192 does likewise and uncovers the full 12000.
  if (!file->grows_at.empty() && offset >= file->grows_at.front()) {
    file->grows_at.erase(file->grows_at.begin());
    file->reported_size = file->grows_at.empty() ? kNever : file->grows_at.front();
    fuse_reply_buf(request, nullptr, 0);
    return;
  }
  uint64_t shown = file->grows_at.empty() ? kNever : file->grows_at.front();
  uint64_t end = std::min<uint64_t>({file->bytes.size(), file->ends_at, file->cut_at, shown});
  size_t size = offset >= end ? 0 : static_cast<size_t>(std::min<uint64_t>(asked, end - offset));
  if (file->most_per_read > 0) size = std::min(size, file->most_per_read);
  // Counts the bytes asked for, not those returned, so a short read can reach the cut too.
  CutIfReached(*file, offset + asked);
  // With nothing to send, the pointer stays at the start of the data, as the offset may lie beyond
  // its end.
  fuse_reply_buf(request, file->bytes.data() + (size > 0 ? offset : 0), size);
}

// An interrupted request fails with EINTR, as on a server that honours
// interrupts; a held read whose stall was lifted is answered as usual.
void ServedFiles::State::AnswerHeld() {
  for (Held* held : {&held_read, &held_write}) {
    if (held->request != nullptr && held->interrupted) {
      fuse_reply_err(held->request, EINTR);
      *held = Held{};
    }
  }
  if (held_read.request == nullptr) return;
  const ServedFile* file = FileOf(held_read.node);
  if (file != nullptr && file->read_stall != nullptr && file->read_stall->on) return;
  Held read = held_read;
  // The slot is freed before the answer, so that the request cannot be answered twice.
  held_read = Held{};
  AnswerRead(read.request, read.node, read.size, read.offset);
}

void ServedFiles::State::Serve() {
  fuse_buf request = {};
  const int fd = fuse_session_fd(session);
  while (!stop && !fuse_session_exited(session)) {
    if (cut_off != nullptr && cut_off->lifted) cut_off = nullptr;
    // While cut off, the loop leaves requests unread in the device and answers no held ones.
    // `waiting` tells that one has come in. The sleep keeps the loop from spinning, since poll
    // returns at once as long as that request stays unread.
    if (cut_off != nullptr) {
      struct pollfd waits = {fd, POLLIN, 0};
      if (poll(&waits, 1, 5) > 0) {
        cut_off->waiting = true;
        usleep(5000);
      }
      continue;
    }
    AnswerHeld();
    struct pollfd ready = {fd, POLLIN, 0};
    // A lifted stall does not wake poll, so a held read shortens the wait to 5 ms. Otherwise 50 ms
    // bounds how long a stop goes unnoticed.
    if (poll(&ready, 1, held_read.request != nullptr ? 5 : 50) <= 0) continue;
    int got = fuse_session_receive_buf(session, &request);
    if (got == -EINTR || got == -EAGAIN) continue;
    if (got <= 0) break;  // unmounted
    fuse_session_process_buf(session, &request);
  }
  // libfuse allocates this buffer at the first receive and reuses it for later ones; freeing it is
  // left to the caller.
  std::free(request.mem);
}

ServedFiles::ServedFiles(const std::string& mount_point, std::vector<ServedFile> files, DiskOptions options)
    : state_(std::make_unique<State>(std::move(options))) {
  State& state = *state_;
  Node root;
  root.mode = S_IFDIR | 0755;
  root.atime = root.mtime = root.ctime = Now();
  root.mtime.tv_sec -= state.options.directory_age;
  root.ctime.tv_sec -= state.options.directory_age;
  state.nodes[FUSE_ROOT_ID] = std::move(root);
  for (ServedFile& file : files) {
    // The first growth point is the size shown from the start, before any read.
    if (!file.grows_at.empty()) file.reported_size = file.grows_at.front();
    Node node;
    node.file = std::move(file);
    node.mode = S_IFREG | 0644;
    state.nodes[state.next_node++] = std::move(node);
  }

  if (geteuid() != 0) {
    failure_ = "needs root to mount a FUSE file system";
    return;
  }
  // A private mount tree keeps the mount from spreading to the namespace the process came from.
  // This precedes the server's thread, which inherits the new namespace.
  if (state.options.own_mount_namespace &&
      (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
    failure_ = std::string("no mount namespace of our own: ") + std::strerror(errno);
    return;
  }
  const char* words[] = {"lanxfer-test", "-o", "fsname=lanxfer-test"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(words));
  const fuse_lowlevel_ops operations = Operations();
  state.session = fuse_session_new(&args, &operations, sizeof operations, &state);
  fuse_opt_free_args(&args);
  if (state.session == nullptr) {
    failure_ = "libfuse refused the session";
    return;
  }
  if (fuse_session_mount(state.session, mount_point.c_str()) != 0) {
    failure_ = "mounting FUSE at " + mount_point + " failed";
    return;
  }
  state.mounted = true;
  // The loop polls and goes on: a request interrupted before it is read
  // must not leave the server waiting for the next one. And children of
  // the test must not hold the device open past the unmount.
  const int fd = fuse_session_fd(state.session);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Started last, because from here on the nodes belong to this thread. The reference stays good,
  // as the state lives on the heap until the destructor has joined the thread.
  state.server = std::thread([&state] { state.Serve(); });
}

ServedFiles::~ServedFiles() {
  State& state = *state_;
  state.stop = true;
  // The thread uses the session, so it must have ended before the unmount and destroy below. After
  // a failed constructor there is no thread to join, and perhaps no session.
  if (state.server.joinable()) state.server.join();
  if (state.session == nullptr) return;
  // Detaches the mount and closes the device: a file some process still
  // holds open then fails its requests instead of waiting for answers.
  if (state.mounted) fuse_session_unmount(state.session);
  fuse_session_destroy(state.session);
}

int ServedFiles::listings() const { return state_->listings.load(); }

}  // namespace fusetest
