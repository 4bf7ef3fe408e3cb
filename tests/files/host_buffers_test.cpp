// The host's read-ahead and write-behind on real files, copied block by
// block as the copy driver does: a locked or failing block is met exactly,
// with every block written before it out in the copy; a write that fails
// while held back is still answered; zeros from holes stay holes only where
// the copy holds no bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_bios.h"
#include "platform/host/files/lock_test_beside.h"
#include "platform/host/shared/continued.h"
#include "platform/host/shared/ending.h"
#include "platform/host/shared/output_fence.h"
#include "tests/files/host_test_support.h"
#include "tests/fuse/served_files.h"
#include "tests/support/clock.h"
#include "tests/support/files.h"
#include "tests/support/rows.h"

namespace {

inline constexpr uint8_t kReadDenyNone = 0x40;
inline constexpr uint8_t kWriteCompat = 0x01;
inline constexpr uint16_t kBlock = 8192;

// Bytes that differ from block to block.
std::string Blocks(size_t count) {
  std::string bytes(count * kBlock, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 5 + i / kBlock + 1) % 251 + 1);
  return bytes;
}

off_t SizeOf(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

struct MetRow {
  const char* name;
  size_t blocks;               // the source's size
  std::vector<size_t> locked;  // blocks that other holders write-lock, in this order
  size_t locked_after;         // once this many blocks are copied; 0: before the copy
  uint64_t bad_at;             // served over FUSE, a bad sector there ...
  uint64_t ends_at;            // ... or an early end there
  size_t met_at;               // the block whose read is refused or fails
  int16_t code;
  uint16_t handed;             // the bytes of that block that its read still hands out
  bool to_write = false;       // read as the driver reads, by ReadFileToWrite
  bool beside = false;         // each lock test made beside its read and over the next stretch, as on NFSv3
};

void PrintTo(const MetRow& row, std::ostream* out) { *out << row.name; }

class MetAtItsBlock : public hosttest::TempDir, public testing::WithParamInterface<MetRow> {};

TEST_P(MetAtItsBlock, WithEveryBlockBeforeItInTheCopy) {
  const MetRow& row = GetParam();
  host::LockTestsBesideEverywhere(row.beside);
  struct Restore {
    ~Restore() { host::LockTestsBesideEverywhere(false); }
  } restore;
  const std::string bytes = Blocks(row.blocks);
  std::string source = Host("source.bin");
  std::unique_ptr<fusetest::ServedFiles> served;
  if (row.bad_at != fusetest::kNever || row.ends_at != fusetest::kNever) {
    fusetest::ServedFile file;
    file.name = "source.bin";
    file.bytes = bytes;
    file.bad_at = row.bad_at;
    file.ends_at = row.ends_at;
    mkdir(Host("served").c_str(), 0755);
    served = std::make_unique<fusetest::ServedFiles>(Host("served"), std::vector<fusetest::ServedFile>{file});
    if (!served->failure().empty()) GTEST_SKIP() << served->failure();
    source = Host("served/source.bin");
  } else {
    support::WriteFile(source, bytes);
  }
  uint16_t from = 0, to = 0;
  ASSERT_EQ(host::OpenFile(support::DosName(source), kReadDenyNone, from), 0);
  ASSERT_EQ(host::CreateFile(Dos("copy.bin"), 0, to), 0);

  // Each lock on a descriptor of its own: a holder apart from every other.
  std::vector<int> holders;
  auto take_locks = [&] {
    for (size_t block : row.locked) {
      int fd = open(source.c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = static_cast<off_t>((block - 1) * kBlock + 100);
      lock.l_len = 10;
      EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0) << row.name;
      holders.push_back(fd);
    }
  };
  if (row.locked_after == 0) take_locks();
  std::string buffer(kBlock, '\0');
  size_t block = 1;
  int16_t code = 0;
  uint16_t moved = 0;
  for (;; ++block) {
    if (block == row.locked_after + 1 && row.locked_after > 0) take_locks();
    host::MoveFilePointer(from, (block - 1) * kBlock);
    moved = 0;
    code = row.to_write ? host::ReadFileToWrite(from, buffer.data(), kBlock, moved)
                        : host::ReadFile(from, buffer.data(), kBlock, moved);
    if (code != 0 || moved == 0) break;
    uint16_t written = 0;
    ASSERT_EQ(host::WriteFile(to, buffer.data(), moved, written), 0) << row.name;
    if (moved < kBlock) break;
  }
  EXPECT_EQ(block, row.met_at) << row.name;
  EXPECT_EQ(code, row.code) << row.name;
  EXPECT_EQ(moved, row.handed) << row.name;
  EXPECT_TRUE(buffer.substr(0, moved) == bytes.substr((row.met_at - 1) * kBlock, moved)) << row.name;
  // As the read answers, before anything is closed.
  off_t size = SizeOf(Host("copy.bin"));
  EXPECT_EQ(size, static_cast<off_t>((row.met_at - 1) * kBlock)) << row.name;
  EXPECT_TRUE(support::ReadFile(Host("copy.bin")) == bytes.substr(0, static_cast<size_t>(size))) << row.name;
  host::CloseFile(from);
  host::CloseFile(to);
  for (int fd : holders) close(fd);
}

constexpr uint64_t kNever = fusetest::kNever;

INSTANTIATE_TEST_SUITE_P(
    Reads, MetAtItsBlock,
    testing::Values(
        MetRow{"a_lock_on_block_4_before_the_copy", 8, {4}, 0, kNever, kNever, 4, 5, 0},
        // Beyond what the first read took ahead: met by a later one.
        MetRow{"a_lock_on_block_40_taken_during_the_copy", 64, {40}, 10, kNever, kNever, 40, 5, 0},
        // The kernel answers the lock taken first, on block 40.
        MetRow{"a_lock_on_block_40_then_one_on_block_36", 64, {40, 36}, 10, kNever, kNever, 36, 5, 0},
        MetRow{"a_bad_sector_in_block_3_within_the_first_read_ahead", 5, {}, 0, 2 * kBlock + 3000, kNever, 3,
               30, 0},
        // The bytes before the end are handed out with it, for the partial copy.
        MetRow{"an_early_end_in_block_3", 5, {}, 0, kNever, 2 * kBlock + 3000, 3, 30, 3000},
        // The driver's reads, which may leave a block where it stands: a
        // refusal still hands out the bytes before an early end in the buffer.
        MetRow{"a_lock_on_block_40_taken_during_a_copy_read_to_write", 64, {40}, 10, kNever, kNever, 40, 5, 0, true},
        MetRow{"an_early_end_in_block_3_read_to_write", 5, {}, 0, kNever, 2 * kBlock + 3000, 3, 30, 3000, true},
        // Tested beside the read, which takes bytes past the lock: none of
        // them is handed out. Block 37 lies in the second stretch, which
        // the test of the first covers.
        MetRow{"a_lock_on_block_4_tested_beside", 8, {4}, 0, kNever, kNever, 4, 5, 0, true, true},
        MetRow{"a_lock_on_block_37_tested_beside_the_first_stretch", 64, {37}, 0, kNever, kNever, 37, 5, 0, true,
               true},
        MetRow{"a_lock_on_block_37_read_into_the_callers_buffer_tested_beside", 64, {37}, 0, kNever, kNever, 37, 5,
               0, false, true}),
    [](const testing::TestParamInfo<MetRow>& info) { return std::string(info.param.name); });

// Waits until bytes read before it are older than one refresh, on any clock.
void WaitPastARefresh() {
  int64_t since = support::NowMilliseconds();
  while (support::NowMilliseconds() - since <= 17) usleep(1000);
}

// Another holder write-locks bytes that the copy has read ahead already,
// after the copy has taken the first block: the test made when they were
// read stands for them while they are fresh, and the copy takes them as
// they were read, before the lock. A lock that reaches beyond them is met
// by the next stretch's own test, at its first block.
struct FreshRow {
  const char* name;
  uint64_t lock_from, lock_length;  // in bytes, taken after the first block
  size_t met_at;                    // the block whose read is refused; 0: none, the copy completes
};

void PrintTo(const FreshRow& row, std::ostream* out) { *out << row.name; }

class LockedAfterTheReadAhead : public hosttest::TempDir, public testing::WithParamInterface<FreshRow> {};

TEST_P(LockedAfterTheReadAhead, IsMetByTheNextStretchThatReachesIt) {
  const FreshRow& row = GetParam();
  const std::string bytes = Blocks(64);  // two stretches of 32 blocks
  support::WriteFile(Host("source.bin"), bytes);
  uint16_t from = 0;
  ASSERT_EQ(host::OpenFile(Dos("source.bin"), kReadDenyNone, from), 0);
  std::string buffer(kBlock, '\0');
  uint16_t moved = 0;
  const int64_t read_at = support::NowMilliseconds();
  ASSERT_EQ(host::ReadFile(from, buffer.data(), kBlock, moved), 0);

  int holder = open(Host("source.bin").c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(row.lock_from);
  lock.l_len = static_cast<off_t>(row.lock_length);
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
  size_t block = 2;
  int16_t code = 0;
  std::string copied = buffer;
  for (; block <= 64; ++block) {
    host::MoveFilePointer(from, (block - 1) * kBlock);
    code = host::ReadFile(from, buffer.data(), kBlock, moved);
    if (code != 0) break;
    copied += buffer.substr(0, moved);
  }
  const int64_t took = support::NowMilliseconds() - read_at;
  close(holder);
  host::CloseFile(from);
  // A machine so loaded that the first stretch went stale meanwhile tests
  // the rest anew, and meets the lock earlier: it cannot tell this rule.
  if (took >= 8) GTEST_SKIP() << "the bytes read ahead went stale";
  if (row.met_at == 0) {
    EXPECT_EQ(code, 0) << row.name;
    EXPECT_TRUE(copied == bytes) << row.name << ": the bytes as they were read";
  } else {
    EXPECT_EQ(block, row.met_at) << row.name;
    EXPECT_EQ(code, 5) << row.name;
    EXPECT_TRUE(copied == bytes.substr(0, (row.met_at - 1) * kBlock)) << row.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, LockedAfterTheReadAhead,
    testing::Values(
        FreshRow{"within_the_stretch_read", 2 * kBlock + 100, 10, 0},
        FreshRow{"from_block_30_to_40_beyond_it", 29 * kBlock, 11 * kBlock, 33},
        // The last byte of the stretch, and the first of the next.
        FreshRow{"across_the_stretchs_end", 32 * kBlock - 1, 2, 33}),
    [](const testing::TestParamInfo<FreshRow>& info) { return std::string(info.param.name); });

class Buffers : public hosttest::TempDir {};

// Another program locks a block that the buffer holds and changes it under
// the lock: once the bytes read ahead are stale, the lock is met at its
// block, and the read made again after the release gets the new bytes.
TEST_F(Buffers, ABlockLockedAfterItWasReadAheadIsMetOnceStaleAndReadAgainOnceReleased) {
  const std::string bytes = Blocks(6);
  support::WriteFile(Host("source.bin"), bytes);
  uint16_t from = 0;
  ASSERT_EQ(host::OpenFile(Dos("source.bin"), kReadDenyNone, from), 0);
  std::string buffer(kBlock, '\0');
  uint16_t moved = 0;
  ASSERT_EQ(host::ReadFile(from, buffer.data(), kBlock, moved), 0);

  int holder = open(Host("source.bin").c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 2 * kBlock + kBlock - 1;  // the last byte of block 3 alone
  lock.l_len = 1;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
  const std::string changed(kBlock, 'N');
  ASSERT_EQ(pwrite(holder, changed.data(), kBlock, 2 * kBlock), kBlock);
  WaitPastARefresh();

  host::MoveFilePointer(from, kBlock);
  ASSERT_EQ(host::ReadFile(from, buffer.data(), kBlock, moved), 0);
  EXPECT_TRUE(buffer == bytes.substr(kBlock, kBlock)) << "block 2 is free";
  host::MoveFilePointer(from, 2 * kBlock);
  EXPECT_EQ(host::ReadFile(from, buffer.data(), kBlock, moved), 5);
  lock.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
  host::MoveFilePointer(from, 2 * kBlock);
  ASSERT_EQ(host::ReadFile(from, buffer.data(), kBlock, moved), 0);
  EXPECT_EQ(moved, kBlock);
  EXPECT_TRUE(buffer == changed) << "the bytes as written under the lock";
  close(holder);
  host::CloseFile(from);
}

// Another program locks a block that the buffer holds, changes it and
// unlocks it again, all before the copy gets there: the bytes read ahead
// are not handed out once they are older than a screen refresh, or were
// read before the program was stopped, and the copy gets the new ones.
struct StaleRow {
  const char* name;
  void (*pause)();  // between the read ahead and the read of the changed block
};

void PrintTo(const StaleRow& row, std::ostream* out) { *out << row.name; }

class StaleBytes : public hosttest::TempDir, public testing::WithParamInterface<StaleRow> {};

TEST_P(StaleBytes, AreReadAgain) {
  const StaleRow& row = GetParam();
  const std::string bytes = Blocks(6);
  support::WriteFile(Host("source.bin"), bytes);
  uint16_t from = 0;
  ASSERT_EQ(host::OpenFile(Dos("source.bin"), kReadDenyNone, from), 0);
  std::string buffer(kBlock, '\0');
  uint16_t moved = 0;
  ASSERT_EQ(host::ReadFile(from, buffer.data(), kBlock, moved), 0);  // reads ahead over all six

  int writer = open(Host("source.bin").c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 2 * kBlock;
  lock.l_len = kBlock;
  ASSERT_EQ(fcntl(writer, F_OFD_SETLK, &lock), 0);
  const std::string changed(kBlock, 'N');
  ASSERT_EQ(pwrite(writer, changed.data(), kBlock, 2 * kBlock), kBlock);
  lock.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(writer, F_OFD_SETLK, &lock), 0);
  close(writer);
  row.pause();

  host::MoveFilePointer(from, 2 * kBlock);
  ASSERT_EQ(host::ReadFile(from, buffer.data(), kBlock, moved), 0) << row.name;
  EXPECT_EQ(moved, kBlock) << row.name;
  EXPECT_TRUE(buffer == changed) << row.name << ": the bytes read before the change";
  host::CloseFile(from);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, StaleBytes,
    testing::Values(
        // Just over one refresh since the read ahead, on any clock.
        StaleRow{"older_than_a_refresh", WaitPastARefresh},
        // As the handler of SIGCONT counts a stop, however short: SIGSTOP's,
        // which has no handler, and Ctrl+Z's.
        StaleRow{"read_before_a_stop", [] { host::NoteContinued(); }}),
    [](const testing::TestParamInfo<StaleRow>& info) { return std::string(info.param.name); });

// A disk that fills up under writes held back: the failure comes out at the
// first moment the bytes must be out, and again at the close.
enum class Then { kDate, kClose, kRefusedReadThenWrite };

struct FullRow {
  const char* name;
  Then then;
};

void PrintTo(const FullRow& row, std::ostream* out) { *out << row.name; }

class FullDisk : public hosttest::TempDir, public testing::WithParamInterface<FullRow> {};

TEST_P(FullDisk, MetByHeldBackWritesIsAnsweredAtTheNextWriteTheDatingAndTheClose) {
  const FullRow& row = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  std::string disk = Host("disk");
  mkdir(disk.c_str(), 0755);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(errno);
  }
  support::WriteFile(disk + "/filler", std::string(56 * 1024, 'f'));  // one block of room left
  support::WriteFile(Host("locked.bin"), Blocks(2));
  int holder = open(Host("locked.bin").c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
  const std::string bytes = Blocks(3);
  uint16_t copy = 0;
  ASSERT_EQ(host::CreateFile(support::DosName(disk + "/copy.bin"), 0, copy), 0);
  for (size_t i = 0; i < 3; ++i) {
    uint16_t moved = 0;
    EXPECT_EQ(host::WriteFile(copy, bytes.data() + i * kBlock, kBlock, moved), 0);
    EXPECT_EQ(moved, kBlock) << "held back, not yet met";
  }
  const uint16_t date = (2001 - 1980) << 9 | 2 << 5 | 3;
  if (row.then == Then::kDate) {
    EXPECT_NE(host::SetFileStamp(copy, 0, date), 0);
  }
  if (row.then == Then::kRefusedReadThenWrite) {
    uint16_t source = 0;
    ASSERT_EQ(host::OpenFile(Dos("locked.bin"), kReadDenyNone, source), 0);
    std::string buffer(kBlock, '\0');
    uint16_t moved = 0;
    EXPECT_EQ(host::ReadFile(source, buffer.data(), kBlock, moved), 5);
    host::CloseFile(source);
    moved = 77;
    EXPECT_EQ(host::WriteFile(copy, bytes.data(), kBlock, moved), 0);
    EXPECT_LT(moved, kBlock) << "the disk was full";
  }
  EXPECT_NE(host::CloseFile(copy), 0);
  std::string copied = support::ReadFile(disk + "/copy.bin");
  EXPECT_LT(copied.size(), bytes.size());
  EXPECT_TRUE(copied == bytes.substr(0, copied.size()));
  struct stat st = {};
  stat((disk + "/copy.bin").c_str(), &st);
  EXPECT_GT(st.st_mtime, 1600000000) << "dated as complete";
  close(holder);
  umount2(disk.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Rows, FullDisk,
                         testing::Values(FullRow{"dated", Then::kDate}, FullRow{"closed", Then::kClose},
                                         FullRow{"a read refused, then a write", Then::kRefusedReadThenWrite}),
                         rows::ByName());

// A block locked as a run that the kernel copies ahead into the copy begins
// (btrfs): the read of that block is refused, with every block before it
// in the copy; after the release, the copy holds the bytes written under
// the lock, and on Skip it holds nothing.
TEST_F(Buffers, ALockMetInAKernelCopiedRunIsMetAtItsBlock) {
  mkdir(Host("disk").c_str(), 0755);
  support::LoopMount disk(Host("disk"), "btrfs");
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  const std::string source = disk.path() + "/source.bin";
  const std::string copy = disk.path() + "/copy.bin";
  const std::string changed(kBlock, 'N');
  for (bool skip : {false, true}) {
    const char* name = skip ? "skipped" : "retried after the release";
    std::string bytes = Blocks(64);
    support::WriteFile(source, bytes);
    uint16_t from = 0, to = 0;
    ASSERT_EQ(host::OpenFile(support::DosName(source), kReadDenyNone, from), 0) << name;
    ASSERT_EQ(host::CreateFile(support::DosName(copy), 0, to), 0) << name;
    std::string buffer(kBlock, '\0');
    int holder = -1;
    struct flock lock = {};
    int16_t code = 0;
    for (size_t block = 1; block <= 64; ++block) {
      if (block == 2) {
        // Locked and changed before the run that block 2 begins, whose
        // test meets the lock and ends the run before it.
        holder = open(source.c_str(), O_RDWR | O_CLOEXEC);
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 9 * kBlock + 100;
        lock.l_len = 10;
        ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0) << name;
        ASSERT_EQ(pwrite(holder, changed.data(), kBlock, 9 * kBlock), kBlock) << name;
      }
      host::MoveFilePointer(from, (block - 1) * kBlock);
      uint16_t moved = 0, written = 0;
      code = host::ReadFileToWrite(from, buffer.data(), kBlock, moved);
      if (code == 5) {
        EXPECT_EQ(block, 10u) << name;
        EXPECT_EQ(SizeOf(copy), static_cast<off_t>(9 * kBlock)) << name << ": the blocks before it, no more";
        EXPECT_TRUE(support::ReadFile(copy) == bytes.substr(0, 9 * kBlock)) << name;
        if (skip) break;
        lock.l_type = F_UNLCK;
        ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0) << name;
        bytes.replace(9 * kBlock, kBlock, changed);
        --block;
        continue;
      }
      ASSERT_EQ(code, 0) << name << " " << block;
      ASSERT_EQ(host::WriteFile(to, buffer.data(), moved, written), 0) << name;
    }
    if (skip) {
      EXPECT_EQ(code, 5) << name;
      EXPECT_EQ(host::DiscardFile(to, support::DosName(copy)), 0) << name;
      struct stat held = {};
      EXPECT_EQ(fstat(to, &held), 0) << name;
      EXPECT_EQ(held.st_size, 0) << name;
      EXPECT_FALSE(support::Exists(copy)) << name;
    } else {
      EXPECT_EQ(host::CloseFile(to), 0) << name;
      to = 0;
      EXPECT_TRUE(support::ReadFile(copy) == bytes) << name << ": the bytes written under the lock";
      EXPECT_GE(support::SharedBytes(copy), static_cast<int64_t>(60 * kBlock)) << name << ": copied by the kernel";
    }
    if (to != 0) host::CloseFile(to);
    host::CloseFile(from);
    close(holder);
    unlink(copy.c_str());
  }
}

// The first run takes in again the first block, written as it was read,
// so that it is shared too; a lock taken on it since leaves it as written,
// and the blocks after it go on in the run.
TEST_F(Buffers, AKernelCopiedRunTakesTheFirstBlockInAgainUnlessItWasLockedSince) {
  mkdir(Host("disk").c_str(), 0755);
  support::LoopMount disk(Host("disk"), "btrfs");
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  const std::string source = disk.path() + "/source.bin";
  const std::string copy = disk.path() + "/copy.bin";
  const std::string bytes = Blocks(16);
  support::WriteFile(source, bytes);
  for (bool locked : {false, true}) {
    const char* name = locked ? "locked since" : "free";
    uint16_t from = 0, to = 0;
    ASSERT_EQ(host::OpenFile(support::DosName(source), kReadDenyNone, from), 0) << name;
    ASSERT_EQ(host::CreateFile(support::DosName(copy), 0, to), 0) << name;
    std::string buffer(kBlock, '\0');
    int holder = open(source.c_str(), O_RDWR | O_CLOEXEC);
    for (size_t block = 1; block <= 16; ++block) {
      if (block == 2 && locked) {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 100;
        lock.l_len = 10;
        ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0) << name;
      }
      host::MoveFilePointer(from, (block - 1) * kBlock);
      uint16_t moved = 0, written = 0;
      ASSERT_EQ(host::ReadFileToWrite(from, buffer.data(), kBlock, moved), 0) << name << " " << block;
      ASSERT_EQ(host::WriteFile(to, buffer.data(), moved, written), 0) << name << " " << block;
    }
    EXPECT_EQ(host::CloseFile(to), 0) << name;
    host::CloseFile(from);
    close(holder);
    EXPECT_TRUE(support::ReadFile(copy) == bytes) << name;
    EXPECT_EQ(support::SharedBytes(copy), static_cast<int64_t>((locked ? 15 : 16) * kBlock)) << name;
    unlink(copy.c_str());
  }
}

// The driver's reads leave a block in the read-ahead buffer or in a run;
// a caller that reads plainly gets the bytes in its buffer, and what it
// writes is that buffer as it finds it. Blocks 1 to 4 are read by their row's
// kinds and written as read; block 2 is written as the row's caller has it.
enum class Between { kNothing, kChanged, kAnotherBuffer };

struct BetweenRow {
  const char* name;
  bool to_write;    // read by ReadFileToWrite, else ReadFile
  bool sparse;      // block 2 is a hole
  Between between;  // what the caller does to block 2 between its read and its write
};

void PrintTo(const BetweenRow& row, std::ostream* out) { *out << row.name; }

class BetweenReadAndWrite : public hosttest::TempDir, public testing::WithParamInterface<BetweenRow> {};

TEST_P(BetweenReadAndWrite, TheCopyHoldsWhatTheCallerWrote) {
  const BetweenRow& row = GetParam();
  std::string bytes = Blocks(4);
  if (row.sparse) bytes.replace(kBlock, kBlock, std::string(kBlock, '\0'));
  int fd = open(Host("source.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (size_t block = 0; block < 4; ++block) {
    if (block == 1 && row.sparse) continue;
    ASSERT_EQ(pwrite(fd, bytes.data() + block * kBlock, kBlock, static_cast<off_t>(block * kBlock)), kBlock);
  }
  close(fd);
  uint16_t from = 0, to = 0;
  ASSERT_EQ(host::OpenFile(Dos("source.bin"), kReadDenyNone, from), 0);
  ASSERT_EQ(host::CreateFile(Dos("copy.bin"), 0, to), 0);
  std::string buffer(kBlock, '.');
  std::string other(kBlock, 'o');
  std::string expected = bytes;
  for (size_t block = 1; block <= 4; ++block) {
    uint16_t moved = 0, written = 0;
    int16_t code = row.to_write ? host::ReadFileToWrite(from, buffer.data(), kBlock, moved)
                                : host::ReadFile(from, buffer.data(), kBlock, moved);
    ASSERT_EQ(code, 0) << block;
    ASSERT_EQ(moved, kBlock) << block;
    const char* out = buffer.data();
    if (block == 2 && row.between == Between::kChanged) {
      buffer.replace(100, 7, "CHANGED");
      expected.replace(kBlock + 100, 7, "CHANGED");
    }
    if (block == 2 && row.between == Between::kAnotherBuffer) {
      out = other.data();
      expected.replace(kBlock, kBlock, other);
    }
    ASSERT_EQ(host::WriteFile(to, out, kBlock, written), 0) << block;
    ASSERT_EQ(written, kBlock) << block;
  }
  EXPECT_EQ(host::CloseFile(to), 0);
  host::CloseFile(from);
  EXPECT_TRUE(support::ReadFile(Host("copy.bin")) == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BetweenReadAndWrite,
    testing::Values(BetweenRow{"read, changed, written", false, false, Between::kChanged},
                    BetweenRow{"read from a hole, changed, written", false, true, Between::kChanged},
                    BetweenRow{"read, another buffer written", false, false, Between::kAnotherBuffer},
                    BetweenRow{"read to write, another buffer written", true, false, Between::kAnotherBuffer},
                    BetweenRow{"read to write from a hole, another buffer written", true, true,
                               Between::kAnotherBuffer}),
    rows::ByName());

// Once the driver's blocks go in runs that the kernel copies (btrfs), block
// 5 is read plainly, which hands out its bytes, or written from another
// buffer, which the copy then holds; the runs go on after it.
struct AmongRunsRow {
  const char* name;
  bool plain_read;  // else read to write, and another buffer written
};

void PrintTo(const AmongRunsRow& row, std::ostream* out) { *out << row.name; }

class AmongKernelCopiedRuns : public hosttest::TempDir, public testing::WithParamInterface<AmongRunsRow> {};

TEST_P(AmongKernelCopiedRuns, ABlockGoesAsItsCallerMeans) {
  const AmongRunsRow& row = GetParam();
  mkdir(Host("disk").c_str(), 0755);
  support::LoopMount disk(Host("disk"), "btrfs");
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  const std::string source = disk.path() + "/source.bin";
  const std::string copy = disk.path() + "/copy.bin";
  const std::string bytes = Blocks(16);
  support::WriteFile(source, bytes);
  std::string expected = bytes;
  const std::string other(kBlock, 'o');
  if (!row.plain_read) expected.replace(4 * kBlock, kBlock, other);
  uint16_t from = 0, to = 0;
  ASSERT_EQ(host::OpenFile(support::DosName(source), kReadDenyNone, from), 0);
  ASSERT_EQ(host::CreateFile(support::DosName(copy), 0, to), 0);
  std::string buffer(kBlock, '\0');
  for (size_t block = 1; block <= 16; ++block) {
    uint16_t moved = 0, written = 0;
    bool plain = block == 5 && row.plain_read;
    int16_t code = plain ? host::ReadFile(from, buffer.data(), kBlock, moved)
                         : host::ReadFileToWrite(from, buffer.data(), kBlock, moved);
    ASSERT_EQ(code, 0) << block;
    if (plain) {
      EXPECT_TRUE(buffer == bytes.substr(4 * kBlock, kBlock)) << "the bytes of block 5";
    }
    const char* out = block == 5 && !row.plain_read ? other.data() : buffer.data();
    ASSERT_EQ(host::WriteFile(to, out, moved, written), 0) << block;
  }
  EXPECT_EQ(host::CloseFile(to), 0);
  host::CloseFile(from);
  EXPECT_TRUE(support::ReadFile(copy) == expected);
  EXPECT_GE(support::SharedBytes(copy), static_cast<int64_t>(10 * kBlock)) << "copied by the kernel";
}

INSTANTIATE_TEST_SUITE_P(Rows, AmongKernelCopiedRuns,
                         testing::Values(AmongRunsRow{"a plain read", true},
                                         AmongRunsRow{"another buffer written", false}),
                         rows::ByName());

// A sparse source copied over a file that holds bytes: its zeros are
// written where the file has bytes, and left a hole beyond its end, which
// the file then reaches all the same; read plainly or to be written,
// which leaves the caller's buffer as it was.
class ZerosFromAHole : public hosttest::TempDir, public testing::WithParamInterface<bool> {};

TEST_P(ZerosFromAHole, GoOverBytesAndStayAHoleBeyondTheEnd) {
  const bool to_write = GetParam();
  const std::string data = Blocks(1);
  int fd = open(Host("sparse.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), 2 * kBlock), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(ftruncate(fd, 5 * kBlock), 0);  // holes, data, holes
  close(fd);
  support::WriteFile(Host("copy.bin"), std::string(2 * kBlock, 'x'));

  uint16_t from = 0, to = 0;
  ASSERT_EQ(host::OpenFile(Dos("sparse.bin"), kReadDenyNone, from), 0);
  ASSERT_EQ(host::OpenFile(Dos("copy.bin"), kWriteCompat, to), 0);  // not cut
  std::string buffer(kBlock, '.');
  for (size_t block = 1; block <= 5; ++block) {
    uint16_t moved = 0, written = 0;
    ASSERT_EQ(to_write ? host::ReadFileToWrite(from, buffer.data(), kBlock, moved)
                       : host::ReadFile(from, buffer.data(), kBlock, moved),
              0)
        << block;
    ASSERT_EQ(moved, kBlock) << block;
    ASSERT_EQ(host::WriteFile(to, buffer.data(), kBlock, written), 0) << block;
  }
  EXPECT_EQ(host::CloseFile(to), 0);
  host::CloseFile(from);

  EXPECT_TRUE(support::ReadFile(Host("copy.bin")) == support::ReadFile(Host("sparse.bin")));
  fd = open(Host("copy.bin").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(lseek(fd, 0, SEEK_HOLE), 3 * kBlock) << "the bytes there before are overwritten";
  EXPECT_EQ(lseek(fd, 3 * kBlock, SEEK_DATA), -1) << "the last two blocks are a hole";
  struct stat st = {};
  fstat(fd, &st);
  EXPECT_EQ(st.st_size, 5 * kBlock);
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Reads, ZerosFromAHole, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ReadToWrite" : "ReadPlainly");
                         });

// A signal that ends the program writes out what is held back, the zeros of
// a hole at the end as the file's size: the output waits for that size, and
// when it is refused (ulimit -f), the frames from the hole's first on are
// dropped, as for bytes that never reached the file. In a child, as the
// handler's writes leave the record as the end finds it.
struct EndingRow {
  const char* name;
  rlim_t limit;
  off_t size;    // of the copy at the end
  bool dropped;  // the frames from the hole's first on
};

void PrintTo(const EndingRow& row, std::ostream* out) { *out << row.name; }

class AtAnEndingSignal : public hosttest::TempDir, public testing::WithParamInterface<EndingRow> {};

TEST_P(AtAnEndingSignal, TheFramesOfAHoleWaitForItsSize) {
  const EndingRow& row = GetParam();
  const std::string data = Blocks(1);
  int fd = open(Host("sparse.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(ftruncate(fd, 10 * kBlock), 0);  // a block of bytes, then holes
  close(fd);
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit most{row.limit, row.limit};
    setrlimit(RLIMIT_FSIZE, &most);
    uint16_t from = 0, to = 0;
    if (host::OpenFile(Dos("sparse.bin"), kReadDenyNone, from) != 0) _exit(2);
    if (host::CreateFile(Dos("copy.bin"), 0, to) != 0) _exit(3);
    std::string buffer(kBlock, '.');
    uint64_t hole_frame = 0;
    for (size_t block = 0; block < 7; ++block) {  // the signal comes within the hole
      if (block == 1) hole_frame = host::output_fence.printed.load();
      uint16_t moved = 0, written = 0;
      if (host::ReadFile(from, buffer.data(), kBlock, moved) != 0) _exit(4);
      if (host::WriteFile(to, buffer.data(), kBlock, written) != 0) _exit(5);
      host::output_fence.printed.fetch_add(4);  // the block's frame
    }
    host::WritePendingAtEnd();
    bool dropped = host::output_fence.drop_from.load() == hole_frame;
    bool released = host::output_fence.hold_from.load() == host::kNoMark;
    _exit(released ? (dropped ? 10 : 11) : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), row.dropped ? 10 : 11) << "(12: output still held)";
  EXPECT_EQ(SizeOf(Host("copy.bin")), row.size);
}

INSTANTIATE_TEST_SUITE_P(Rows, AtAnEndingSignal,
                         testing::Values(EndingRow{"sized", RLIM_INFINITY, 7 * kBlock, false},
                                         EndingRow{"the size refused", 4 * kBlock, kBlock, true}),
                         rows::ByName());

// The zeros of a hole are sized before the read of the bytes after it, which
// may never return on a server gone away: the frames of the hole need not
// wait through it.
TEST_F(Buffers, AHoleIsSizedBeforeTheReadOfTheBytesAfterIt) {
  const std::string data = Blocks(2);
  int fd = open(Host("sparse.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), 3 * kBlock), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(ftruncate(fd, 6 * kBlock), 0);  // holes, bytes, a hole
  close(fd);
  uint16_t from = 0, to = 0;
  ASSERT_EQ(host::OpenFile(Dos("sparse.bin"), kReadDenyNone, from), 0);
  ASSERT_EQ(host::CreateFile(Dos("copy.bin"), 0, to), 0);
  std::string buffer(kBlock, '.');
  for (size_t block = 0; block < 3; ++block) {
    uint16_t moved = 0, written = 0;
    ASSERT_EQ(host::ReadFile(from, buffer.data(), kBlock, moved), 0) << block;
    ASSERT_EQ(host::WriteFile(to, buffer.data(), kBlock, written), 0) << block;
    host::output_fence.printed.fetch_add(4);  // the block's frame
  }
  EXPECT_NE(host::output_fence.hold_from.load(), host::kNoMark) << "the hole's frames wait for its size";
  uint16_t moved = 0;
  ASSERT_EQ(host::ReadFile(from, buffer.data(), kBlock, moved), 0);
  EXPECT_EQ(SizeOf(Host("copy.bin")), 3 * kBlock);
  EXPECT_EQ(host::output_fence.hold_from.load(), host::kNoMark);
  for (size_t block = 3; block < 6; ++block) {
    uint16_t written = 0;
    if (block > 3) {
      ASSERT_EQ(host::ReadFile(from, buffer.data(), kBlock, moved), 0) << block;
    }
    ASSERT_EQ(host::WriteFile(to, buffer.data(), moved, written), 0) << block;
  }
  EXPECT_EQ(host::CloseFile(to), 0);
  host::CloseFile(from);
  EXPECT_TRUE(support::ReadFile(Host("copy.bin")) == support::ReadFile(Host("sparse.bin")));
}

// One handle that writes and reads its file: a read finds what was written
// and held back, and a write changes what was read ahead.
TEST_F(Buffers, AHandleReadsWhatItWroteAndWritesOverWhatItReadAhead) {
  uint16_t handle = 0;
  ASSERT_EQ(host::CreateFile(Dos("both.txt"), 0, handle), 0);
  uint16_t moved = 0;
  ASSERT_EQ(host::WriteFile(handle, "abcdef", 6, moved), 0);
  char read[7] = {};
  host::MoveFilePointer(handle, 0);
  ASSERT_EQ(host::ReadFile(handle, read, 6, moved), 0);
  EXPECT_STREQ(read, "abcdef");
  host::MoveFilePointer(handle, 2);
  ASSERT_EQ(host::WriteFile(handle, "XY", 2, moved), 0);
  host::MoveFilePointer(handle, 0);
  ASSERT_EQ(host::ReadFile(handle, read, 6, moved), 0);
  EXPECT_STREQ(read, "abXYef");
  host::CloseFile(handle);
  EXPECT_EQ(support::ReadFile(Host("both.txt")), "abXYef");
}

}  // namespace

namespace {

// A caller that closes the source between a ReadFileToWrite and its write,
// against the read's contract, and opens another file, which gets the same
// handle: the copy never holds that file's bytes. A block that stands in the
// read-ahead buffer is still written as read; one that a kernel-copied run
// put in the copy (btrfs) is refused as a write fault, its source gone.
struct ClosedRow {
  const char* name;
  const char* file_system;  // nullptr: the temporary directory's
  int16_t code;             // the write's
};

void PrintTo(const ClosedRow& row, std::ostream* out) { *out << row.name; }

class SourceClosedBeforeTheWrite : public hosttest::TempDir, public testing::WithParamInterface<ClosedRow> {};

TEST_P(SourceClosedBeforeTheWrite, TheCopyNeverTakesAnotherFilesBytes) {
  const ClosedRow& row = GetParam();
  std::unique_ptr<support::LoopMount> disk;
  std::string place = root_;
  if (row.file_system != nullptr) {
    mkdir(Host("disk").c_str(), 0755);
    disk = std::make_unique<support::LoopMount>(Host("disk"), row.file_system);
    if (!disk->failure().empty()) GTEST_SKIP() << disk->failure();
    place = disk->path();
  }
  const std::string bytes = Blocks(16);
  support::WriteFile(place + "/source.bin", bytes);
  support::WriteFile(place + "/other.bin", std::string(16 * kBlock, 'X'));
  uint16_t from = 0, to = 0;
  ASSERT_EQ(host::OpenFile(support::DosName(place + "/source.bin"), kReadDenyNone, from), 0);
  ASSERT_EQ(host::CreateFile(support::DosName(place + "/copy.bin"), 0, to), 0);
  std::string buffer(kBlock, '\0');
  uint16_t moved = 0, written = 0;
  for (size_t block = 1; block <= 3; ++block) {
    ASSERT_EQ(host::ReadFileToWrite(from, buffer.data(), kBlock, moved), 0) << block;
    ASSERT_EQ(host::WriteFile(to, buffer.data(), moved, written), 0) << block;
  }
  ASSERT_EQ(host::ReadFileToWrite(from, buffer.data(), kBlock, moved), 0);
  ASSERT_EQ(moved, kBlock);
  host::CloseFile(from);
  uint16_t other = 0;
  ASSERT_EQ(host::OpenFile(support::DosName(place + "/other.bin"), kReadDenyNone, other), 0);
  ASSERT_EQ(other, from) << "the handle is given again";
  written = 0;
  EXPECT_EQ(host::WriteFile(to, buffer.data(), moved, written), row.code);
  host::CloseFile(other);
  host::CloseFile(to);
  const std::string copied = support::ReadFile(place + "/copy.bin");
  EXPECT_NE(copied.substr(3 * kBlock, kBlock), std::string(kBlock, 'X')) << "block 4 from the other file";
  if (row.code == 0) {
    EXPECT_TRUE(copied == bytes.substr(0, 4 * kBlock));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SourceClosedBeforeTheWrite,
                         testing::Values(ClosedRow{"read ahead", nullptr, 0},
                                         ClosedRow{"in a kernel-copied run", "btrfs", 29}),
                         rows::ByName());

}  // namespace

namespace {

// A block that the kernel copied ahead into one copy (btrfs, the copy open
// for reading too), written into another file: that file gets the bytes as
// the block's read took them, even once another holder has locked them and
// is changing them.
TEST_F(Buffers, ABlockOfARunWrittenIntoAnotherFileIsTheBlockAsRead) {
  mkdir(Host("disk").c_str(), 0755);
  support::LoopMount disk(Host("disk"), "btrfs");
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  const std::string source = disk.path() + "/source.bin";
  const std::string bytes = Blocks(16);
  support::WriteFile(source, bytes);
  uint16_t from = 0, to = 0, other = 0;
  ASSERT_EQ(host::OpenFile(support::DosName(source), kReadDenyNone, from), 0);
  ASSERT_EQ(host::CreateFile(support::DosName(disk.path() + "/copy.bin"), 0, to), 0);
  ASSERT_EQ(host::CreateFile(support::DosName(disk.path() + "/other.bin"), 0, other), 0);
  std::string buffer(kBlock, '\0');
  uint16_t moved = 0, written = 0;
  for (size_t block = 1; block <= 3; ++block) {
    ASSERT_EQ(host::ReadFileToWrite(from, buffer.data(), kBlock, moved), 0) << block;
    ASSERT_EQ(host::WriteFile(to, buffer.data(), moved, written), 0) << block;
  }
  ASSERT_EQ(host::ReadFileToWrite(from, buffer.data(), kBlock, moved), 0);
  int holder = open(source.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 3 * kBlock;
  lock.l_len = kBlock;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
  ASSERT_EQ(pwrite(holder, std::string(kBlock, 'N').data(), kBlock, 3 * kBlock), kBlock);
  EXPECT_EQ(host::WriteFile(other, buffer.data(), moved, written), 0);
  EXPECT_EQ(written, kBlock);
  EXPECT_EQ(host::CloseFile(other), 0);
  host::CloseFile(to);
  host::CloseFile(from);
  close(holder);
  EXPECT_TRUE(support::ReadFile(disk.path() + "/other.bin") == bytes.substr(3 * kBlock, kBlock))
      << "the bytes as read, not those changed under the lock";
}

}  // namespace
