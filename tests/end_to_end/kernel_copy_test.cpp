// Copies that the kernel makes on file systems that share blocks between
// files (btrfs, xfs): the copy holds its source's bytes without new room,
// dated like it, and a file size limit is still met at its block, with the
// frames of the blocks in the copy only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"

namespace end_to_end {
namespace {

constexpr size_t kBlock = 8192;

class KernelCopy : public testing::TestWithParam<const char*> {};

TEST_P(KernelCopy, ACopySharesItsSourcesBlocksAndIsDatedLikeIt) {
  TempDir dir;
  support::LoopMount disk(dir.path(), GetParam());
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  const std::string source = disk.path() + "/a.dat";
  const std::string destination = disk.path() + "/copy.dat";
  const std::string bytes = Pattern(600 * kBlock + 1234);
  WriteFile(source, bytes);
  SetOldTime(source, 13579);
  binary::PipeResult result = binary::RunWithPipes({{source, destination}, "", ""});
  EXPECT_EQ(result.status, 0) << Body(result.output);
  EXPECT_TRUE(ReadFile(destination) == bytes);
  EXPECT_TRUE(SameTime(MTime(destination), MTime(source)));
  // All but the first block, which shows where the copy may go, and the
  // last, which the source's end leaves short.
  EXPECT_GE(support::SharedBytes(destination), static_cast<int64_t>(bytes.size() - 3 * kBlock));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, KernelCopy, testing::Values("btrfs", "xfs"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// As on any disk: the message follows the frame of the last block that
// reached the copy, and the copy holds exactly the blocks shown.
TEST(KernelCopyLimit, AFileSizeLimitIsMetAtItsBlock) {
  TempDir dir;
  support::LoopMount disk(dir.path(), "btrfs");
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  struct Row {
    const char* name;
    rlim_t limit;
  };
  const Row rows[] = {
      {"the limit on a block's end", 40 * kBlock},
      {"the limit in the middle of a block", 52 * kBlock + 4096},
  };
  const std::string source = disk.path() + "/a.dat";
  const std::string bytes = Pattern(200 * kBlock);
  WriteFile(source, bytes);
  for (const Row& row : rows) {
    const std::string destination = disk.path() + "/copy.dat";
    unlink(destination.c_str());
    LimitedRun run = RunWithFileSizeLimit(source, destination, row.limit);
    EXPECT_EQ(run.status, 1) << row.name;
    EXPECT_EQ(Body(run.output), "Copying " + Upper(source) + " to " + Upper(destination) +
                                    SpinnerFrames(row.limit / kBlock) + "\r\nError Writing Destination (" +
                                    Upper(destination) + ")\r\n")
        << row.name;
    EXPECT_TRUE(ReadFile(destination) == bytes.substr(0, row.limit)) << row.name;
    EXPECT_GT(support::SharedBytes(destination), 0) << row.name << ": copied by the kernel";
  }
}

}  // namespace
}  // namespace end_to_end
