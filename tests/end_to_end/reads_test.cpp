// What the real binary reads of a source: what the file holds when the copy
// gets to each block, also after the program was stopped while another
// program rewrote the file under its lock; and all of a file of the kernel's
// own whose size says more than it holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

constexpr size_t kBlock = 8192;
constexpr size_t kFrame = 4;  // the bytes of one spinner frame without a screen

// Another program's update: a lock over the bytes it changes, the write,
// the unlock, done before the copy goes on.
struct RewriteRow {
  const char* name;
  int lock_command;     // F_OFD_SETLKW or F_SETLKW (lockf and fcntl locks)
  size_t blocks_ahead;  // where it writes, from the first block not yet read; 0: the whole file
  size_t blocks;        // how many blocks it writes
  const char* file_system = nullptr;  // a loop mount of it, where runs that the kernel copied stand in the copy
};

void PrintTo(const RewriteRow& row, std::ostream* out) { *out << row.name; }

class StoppedWhileRewritten : public testing::TestWithParam<RewriteRow> {};

TEST_P(StoppedWhileRewritten, TheCopyHoldsTheBytesAsTheyAreWhenItGoesOn) {
  const RewriteRow& row = GetParam();
  TempDir dir;
  std::unique_ptr<support::LoopMount> disk;
  std::string place = dir.path();
  if (row.file_system != nullptr) {
    disk = std::make_unique<support::LoopMount>(dir.path(), row.file_system);
    if (!disk->failure().empty()) GTEST_SKIP() << disk->failure();
    place = disk->path();
  }
  const std::string source = place + "/data.bin";
  const std::string destination = place + "/copy.bin";
  const std::string old_bytes = Pattern(2048 * kBlock);  // more blocks than one page of frames
  std::string new_bytes = old_bytes;
  for (char& byte : new_bytes) byte = static_cast<char>(~byte);
  WriteFile(source, old_bytes);

  StalledRun run({source, destination});
  ASSERT_TRUE(run.WaitUntilStalled()) << row.name;
  ASSERT_TRUE(run.Stop()) << row.name;
  // Frame 0, then one after each block: the program waits to draw the frame
  // of the last block it has read. Up to 2 KiB of output, 512 frames, may
  // still be gathered in the program as it stops, to go out with the rest:
  // the blocks read before the stop are at least those shown, at most 513
  // more.
  const std::string line = "Copying " + Upper(source) + " to " + Upper(destination);
  const std::string body = Body(run.output());
  ASSERT_TRUE(body.starts_with(line)) << row.name << ": " << body.substr(0, 200);
  const size_t shown = (body.size() - line.size()) / kFrame;
  const size_t read = shown + 2048 / kFrame + 1;
  ASSERT_GT(shown, 0u) << row.name;
  const size_t from = row.blocks_ahead == 0 ? 0 : (read + row.blocks_ahead) * kBlock;
  const size_t length = row.blocks_ahead == 0 ? new_bytes.size() : row.blocks * kBlock;
  ASSERT_LE(from + length, new_bytes.size()) << row.name;

  int status = support::InChild([&] {
    int fd = open(source.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(from);
    lock.l_len = static_cast<off_t>(length);
    if (fd < 0 || fcntl(fd, row.lock_command, &lock) != 0) return 1;
    if (pwrite(fd, new_bytes.data() + from, length, static_cast<off_t>(from)) != static_cast<ssize_t>(length)) {
      return 2;
    }
    lock.l_type = F_UNLCK;
    return fcntl(fd, row.lock_command, &lock) == 0 ? 0 : 3;
  });
  ASSERT_EQ(status, 0) << row.name;

  run.Continue();
  EXPECT_EQ(run.Finish(), 0) << row.name;
  const std::string copied = ReadFile(destination);
  ASSERT_EQ(copied.size(), old_bytes.size()) << row.name;
  if (row.blocks_ahead == 0) {
    // The old bytes of the blocks read before the stop, then the new ones.
    size_t first_new = 0;
    while (first_new < copied.size() && copied[first_new] == old_bytes[first_new]) first_new += kBlock;
    EXPECT_GE(first_new, shown * kBlock) << row.name;
    EXPECT_LE(first_new, read * kBlock) << row.name << ": block " << first_new / kBlock + 1
                                        << " is the first new one, " << shown << " to " << read
                                        << " were read before the stop";
    EXPECT_TRUE(copied.compare(first_new, std::string::npos, new_bytes, first_new) == 0)
        << row.name << ": old bytes after block " << first_new / kBlock + 1;
  } else {
    std::string expected = old_bytes;
    expected.replace(from, length, new_bytes, from, length);
    size_t first_wrong = 0;
    while (first_wrong < copied.size() && copied[first_wrong] == expected[first_wrong]) ++first_wrong;
    EXPECT_EQ(first_wrong, copied.size()) << row.name << ": block " << first_wrong / kBlock + 1 << " differs, "
                                          << shown << " to " << read << " were read before the stop";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, StoppedWhileRewritten,
    testing::Values(RewriteRow{"the_whole_file_under_an_open_file_description_lock", F_OFD_SETLKW, 0, 0},
                    RewriteRow{"one_block_just_ahead_under_a_posix_lock", F_SETLKW, 2, 1},
                    RewriteRow{"the_whole_file_copied_ahead_by_the_kernel_on_btrfs", F_OFD_SETLKW, 0, 0, "btrfs"},
                    RewriteRow{"one_block_copied_ahead_by_the_kernel_on_xfs", F_SETLKW, 2, 1, "xfs"}),
    [](const testing::TestParamInfo<RewriteRow>& info) { return std::string(info.param.name); });

// The kernel's views show a size that is no promise: a sysfs file reports
// 4096 bytes and holds a few. Its end is the end, not a server gone away.
struct PseudoRow {
  const char* name;
  const char* file;
};

void PrintTo(const PseudoRow& row, std::ostream* out) { *out << row.name; }

class PseudoFiles : public testing::TestWithParam<PseudoRow> {};

TEST_P(PseudoFiles, AreCopiedWholeWhateverSizeTheyShow) {
  const char* file = GetParam().file;
  std::ifstream in(file);
  if (!in) GTEST_SKIP() << "no " << file << " here";
  TempDir dir;
  std::stringstream holds;
  holds << in.rdbuf();
  struct stat st = {};
  ASSERT_EQ(stat(file, &st), 0);
  ASSERT_GT(static_cast<size_t>(st.st_size), holds.str().size()) << "its size is a promise here";
  const std::string copy = dir.path() + "/copy";
  binary::PipeResult result = binary::RunWithPipes({{file, copy}, "", ""});
  EXPECT_EQ(result.status, 0) << Body(result.output);
  EXPECT_EQ(ReadFile(copy), holds.str());
}

INSTANTIATE_TEST_SUITE_P(Sysfs, PseudoFiles,
                         testing::Values(PseudoRow{"cpu online", "/sys/devices/system/cpu/online"},
                                         PseudoRow{"cpu possible", "/sys/devices/system/cpu/possible"}),
                         rows::ByName());

}  // namespace
}  // namespace end_to_end
