// Copies that the kernel makes on file systems that share blocks between
// files (btrfs, xfs): the copy holds its source's bytes without new room,
// dated like it, and a file size limit is still met at its block, with the
// frames of the blocks in the copy only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"
#include "tests/support/rows.h"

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
  // Every block, the first, which shows where the copy may go, and the
  // last, which the source's end leaves short, included.
  EXPECT_GE(support::SharedBytes(destination), static_cast<int64_t>(bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, KernelCopy, testing::Values("btrfs", "xfs"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A file of one block on btrfs is copied by the kernel too, which shares
// its source's extent, new or over an older copy, shorter or longer.
struct OneBlockRow {
  const char* name;
  size_t size;
  size_t old_size;  // 0: a new copy
};
void PrintTo(const OneBlockRow& row, std::ostream* out) { *out << row.name; }

class OneBlock : public testing::TestWithParam<OneBlockRow> {};

TEST_P(OneBlock, ACopyOfOneBlockSharesItsSourcesExtentOnBtrfs) {
  const OneBlockRow& row = GetParam();
  TempDir dir;
  support::LoopMount disk(dir.path(), "btrfs");
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  const std::string source = disk.path() + "/a.dat";
  const std::string destination = disk.path() + "/copy.dat";
  const std::string bytes = Pattern(row.size);
  WriteFile(source, bytes);
  SetOldTime(source, 24680);
  if (row.old_size > 0) WriteFile(destination, std::string(row.old_size, 'o'));
  binary::PipeResult result = binary::RunWithPipes({{source, destination}, "", ""});
  EXPECT_EQ(result.status, 0) << row.name << ": " << Body(result.output);
  EXPECT_TRUE(ReadFile(destination) == bytes) << row.name;
  EXPECT_TRUE(SameTime(MTime(destination), MTime(source))) << row.name;
  EXPECT_GE(support::SharedBytes(destination), static_cast<int64_t>(row.size)) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, OneBlock,
                         testing::Values(OneBlockRow{"4 KiB, new", 4096, 0},
                                         OneBlockRow{"a whole block, new", kBlock, 0},
                                         OneBlockRow{"4 KiB over a copy as long", 4096, 4096},
                                         OneBlockRow{"4 KiB over a shorter file", 4096, 100},
                                         OneBlockRow{"4 KiB over a longer file", 4096, 3 * kBlock}),
                         rows::ByName());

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

// A signal that ends the program while a run's call returns: the kernel
// has put the run's bytes in the copy, the program does not know yet how
// far, and the copy must still hold the blocks shown and no more. The
// preloaded shim holds the return of the first run for 300 ms.
struct SignalInRunRow {
  const char* name;
  const char* file_system;
  int signal;
};
void PrintTo(const SignalInRunRow& row, std::ostream* out) { *out << row.name; }

class SignalInRun : public testing::TestWithParam<SignalInRunRow> {};

TEST_P(SignalInRun, LeavesTheCopyWithTheBlocksShownOnly) {
  const SignalInRunRow& row = GetParam();
  TempDir dir;
  support::LoopMount disk(dir.path(), row.file_system);
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  const std::string source = disk.path() + "/a.dat";
  const std::string destination = disk.path() + "/copy.dat";
  const std::string mark = dir.path() + "/in-run";
  const std::string output = dir.path() + "/output";
  const std::string bytes = Pattern(2048 * kBlock);
  WriteFile(source, bytes);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no screen: every frame goes to the output file
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    setenv("LD_PRELOAD", PRELOAD_SHIM, 1);
    setenv("COPY_HOLD_MARK", mark.c_str(), 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);  // the shim comes before a sanitizer's library
    execl(LANXFER_BINARY, LANXFER_BINARY, source.c_str(), destination.c_str(), nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  for (int waited = 0; waited < 2000 && !Exists(mark); ++waited) usleep(10 * 1000);
  const bool in_run = Exists(mark);
  kill(pid, in_run ? row.signal : SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(in_run) << row.name << ": no run was copied; " << Body(ReadFile(output));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << row.name;
  const std::string line = "Copying " + Upper(source) + " to " + Upper(destination);
  const std::string body = Body(ReadFile(output));
  ASSERT_TRUE(body.starts_with(line + "....")) << row.name << ": " << body.substr(0, 200);
  const size_t shown = (body.size() - line.size()) / 4 - 1;  // frame 0, then one a block
  const off_t size = SizeOf(destination);
  EXPECT_EQ(size, static_cast<off_t>(shown * kBlock)) << row.name << ": " << shown << " blocks shown";
  EXPECT_TRUE(ReadFile(destination) == bytes.substr(0, static_cast<size_t>(size))) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, SignalInRun,
                         testing::Values(SignalInRunRow{"btrfs, SIGTERM", "btrfs", SIGTERM},
                                         SignalInRunRow{"xfs, SIGINT", "xfs", SIGINT}),
                         rows::ByName());

// A cut of a run's bytes beyond the writes that fails (here the one made
// as the read meets a locked block) is made again by the next one: an
// ending signal at the lock prompt leaves the copy with the blocks shown.
TEST(KernelCopyCut, OneThatFailedIsMadeAgainAtTheEnd) {
  TempDir dir;
  support::LoopMount disk(dir.path(), "btrfs");
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  const std::string source = disk.path() + "/a.dat";
  const std::string destination = disk.path() + "/copy.dat";
  const std::string bytes = Pattern(64 * kBlock);
  WriteFile(source, bytes);
  // In block 13, on a block of the disk of its own: the run goes up to it.
  Holder lock(LockfScript(), {source, "ex", "102400", "100", "30"});
  ASSERT_EQ(lock.failure(), "");
  setenv("LD_PRELOAD", PRELOAD_SHIM, 1);
  setenv("CUT_FAILS_ONCE", "1", 1);
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);  // the shim comes before a sanitizer's library
  BackgroundRun run({source, destination}, dir.path() + "/output");
  unsetenv("LD_PRELOAD");
  unsetenv("CUT_FAILS_ONCE");
  unsetenv("ASAN_OPTIONS");
  ASSERT_TRUE(run.WaitFor(kLockPrompt)) << run.Output();
  run.Send(SIGTERM);
  EXPECT_EQ(run.Wait(), 128 + SIGTERM);
  EXPECT_EQ(Body(run.Output()), "Copying " + Upper(source) + " to " + Upper(destination) + SpinnerFrames(12) +
                                    "\r\n" + kLockPrompt);
  EXPECT_EQ(SizeOf(destination), static_cast<off_t>(12 * kBlock));
  EXPECT_GT(support::SharedBytes(destination), 0) << "copied by the kernel";
}

}  // namespace
}  // namespace end_to_end
