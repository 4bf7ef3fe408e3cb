// The real binary beside real holders of its files: which holders make it
// wait, which make it refuse, and that no byte or date of a held file
// changes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

constexpr size_t kSourceSize = 20000;  // blocks of 8192, 8192 and 3616 bytes
// The spinner of a three-block copy: the full row, one frame a block, the
// blanks that erase it.
const std::string kStart = "....";
const std::string kFrames[] = {" ...", ". ..", ".. ."};
const std::string kErase = "     \r\n";

// One source file and its destination in a directory of their own.
struct OneCopy {
  TempDir dir;
  std::string source = dir.Sub("s") + "/data.bin";
  std::string destination = dir.Sub("d") + "/data.bin";
  std::string copy_line = "Copying " + Upper(source) + " to " + Upper(destination);
  std::string bytes = Pattern(kSourceSize);

  OneCopy() {
    WriteFile(source, bytes);
    SetOldTime(source, 123456789);
  }
  binary::PipeResult Run(const std::string& keys = "") const {
    return binary::RunWithPipes({{source, destination}, keys, ""});
  }
};

struct WaitRow {
  const char* name;
  std::string script;
  std::vector<std::string> words;  // the source's path stands for "@"
  bool at_open;                    // the lock meets the open, else the read of block 2
};

// A holder's words with "@" standing for the file it is to hold.
std::vector<std::string> WithPath(std::vector<std::string> words, const std::string& path) {
  for (std::string& word : words) {
    if (word == "@") word = path;
  }
  return words;
}

void PrintTo(const WaitRow& row, std::ostream* out) { *out << row.name; }

class SourceLockedForASecond : public testing::TestWithParam<WaitRow> {};

// The five seconds of one retry are the price of each row.
TEST_P(SourceLockedForASecond, OnePromptThenTheCopyCompletes) {
  const WaitRow& row = GetParam();
  OneCopy copy;
  Holder holder(row.script, WithPath(row.words, copy.source));
  ASSERT_EQ(holder.failure(), "") << row.name;
  binary::PipeResult result = copy.Run();

  std::string expected =
      row.at_open ? "\r\n" + kLockPrompt + copy.copy_line + kStart + kFrames[0] + kFrames[1] + kFrames[2] + kErase
                  : copy.copy_line + kStart + kFrames[0] + "\r\n" + kLockPrompt + kFrames[1] + kFrames[2] + kErase;
  EXPECT_EQ(Body(result.output), expected) << row.name;
  EXPECT_EQ(result.status, 0) << row.name;
  EXPECT_EQ(ReadFile(copy.destination), copy.bytes) << row.name;
  EXPECT_TRUE(SameTime(MTime(copy.destination), MTime(copy.source))) << row.name;
  EXPECT_EQ(ReadFile(copy.source), copy.bytes) << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    Holders, SourceLockedForASecond,
    testing::Values(WaitRow{"flock_exclusive", FlockScript(), {"x", "@", "1"}, true},
                    WaitRow{"lockf_inside_block_2", LockfScript(), {"@", "ex", "9192", "100", "1"}, false}),
    [](const testing::TestParamInfo<WaitRow>& info) { return std::string(info.param.name); });

struct SharedRow {
  const char* name;
  std::string script;
  std::vector<std::string> words;  // "@": the source
};
void PrintTo(const SharedRow& row, std::ostream* out) { *out << row.name; }

class SourceHeld : public testing::TestWithParam<SharedRow> {};

TEST_P(SourceHeld, ByReadersAndWritersThatLockNothingConflictingTheCopyGoesOn) {
  const SharedRow& row = GetParam();
  OneCopy copy;
  Holder holder(row.script, WithPath(row.words, copy.source));
  ASSERT_EQ(holder.failure(), "");
  binary::PipeResult result = copy.Run();
  EXPECT_EQ(Body(result.output), copy.copy_line + kStart + kFrames[0] + kFrames[1] + kFrames[2] + kErase);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(copy.destination), copy.bytes);
  EXPECT_TRUE(SameTime(MTime(copy.destination), MTime(copy.source)));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, SourceHeld,
    testing::Values(SharedRow{"flock shared", FlockScript(), {"s", "@", "30"}},
                    SharedRow{"open for reading, no lock", OpenScript(), {"@", "<", "30"}},
                    SharedRow{"open for writing, no lock", OpenScript(), {"@", ">>", "30"}},
                    SharedRow{"lockf read lock on the whole file", LockfScript(), {"@", "sh", "0", "0", "30"}},
                    SharedRow{"lockf write lock beyond the end", LockfScript(), {"@", "ex", "100000", "100", "30"}}),
    rows::ByName());

enum Says { kInUse, kDestinationError };

struct RefusedRow {
  const char* name;
  std::string script;              // empty: nobody holds it
  std::vector<std::string> words;  // "@": the destination
  mode_t mode;
  Says says;
};
void PrintTo(const RefusedRow& row, std::ostream* out) { *out << row.name; }

class DestinationHeld : public testing::TestWithParam<RefusedRow> {};

TEST_P(DestinationHeld, IsRefusedAndLeftAsItWas) {
  const RefusedRow& row = GetParam();
  const std::string old_bytes = "the destination as it was\n";
  OneCopy copy;
  WriteFile(copy.destination, old_bytes);
  chmod(copy.destination.c_str(), row.mode);
  SetOldTime(copy.destination, 5);
  const timespec old_time = MTime(copy.destination);
  std::unique_ptr<Holder> holder;
  if (!row.script.empty()) {
    holder = std::make_unique<Holder>(row.script, WithPath(row.words, copy.destination));
    ASSERT_EQ(holder->failure(), "");
  }
  binary::PipeResult result = copy.Run();
  std::string name = Upper(copy.destination);
  EXPECT_EQ(Body(result.output), row.says == kInUse ? "Cannot Create (" + name + ") - Currently in Use!\r\n"
                                                    : "Destination File Error (" + name + ")\r\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(copy.destination), old_bytes);
  EXPECT_TRUE(SameTime(MTime(copy.destination), old_time));
  struct stat st;
  ASSERT_EQ(stat(copy.destination.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, row.mode);
  EXPECT_EQ(ReadFile(copy.source), copy.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, DestinationHeld,
    testing::Values(
        RefusedRow{"flock shared", FlockScript(), {"s", "@", "30"}, 0644, kInUse},
        RefusedRow{"flock exclusive: not even seen to exist", FlockScript(), {"x", "@", "30"}, 0644,
                   kDestinationError},
        RefusedRow{"open for reading, no lock", OpenScript(), {"@", "<", "30"}, 0644, kInUse},
        RefusedRow{"open for writing, no lock", OpenScript(), {"@", ">>", "30"}, 0644, kInUse},
        // flock and POSIX locks do not see each other; the open behind the
        // lock is what refuses it.
        RefusedRow{"lockf write lock on the whole file", LockfScript(), {"@", "ex", "0", "0", "30"}, 0644, kInUse},
        RefusedRow{"lockf read lock on the whole file", LockfScript(), {"@", "sh", "0", "0", "30"}, 0644, kInUse},
        RefusedRow{"read-only, nobody holds it (also for root)", "", {}, 0444, kInUse}),
    rows::ByName());

// Run #1 waits at a lock on block 3 of its source X, with X open and its
// destination Y held and half written. A second run sees both as in use.
TEST(SecondRun, MeetsTheFirstRunsSourceAndDestinationInUse) {
  OneCopy first;
  const std::string x = first.source;
  const std::string y = first.destination;
  Holder lock(LockfScript(), {x, "ex", "17000", "10", "30"});
  ASSERT_EQ(lock.failure(), "");
  BackgroundRun run1({x, y}, first.dir.path() + "/run1.out");
  ASSERT_TRUE(run1.WaitFor(kLockPrompt)) << run1.Output();
  ASSERT_EQ(SizeOf(y), 16384);
  const std::string y_bytes = ReadFile(y);
  const timespec x_time = MTime(x);
  const timespec y_time = MTime(y);

  const std::string other = first.dir.path() + "/other.bin";
  WriteFile(other, "another file\n");
  struct Row {
    const char* name;
    std::string onto;
    std::string says;
  };
  const Row rows[] = {
      {"onto the first run's source", x, "Cannot Create (" + Upper(x) + ") - Currently in Use!\r\n"},
      {"onto the first run's destination", y, "Destination File Error (" + Upper(y) + ")\r\n"},
  };
  for (const Row& row : rows) {
    binary::PipeResult run2 = binary::RunWithPipes({{other, row.onto}, "", ""});
    EXPECT_EQ(Body(run2.output), row.says) << row.name;
    EXPECT_EQ(run2.status, 1) << row.name;
    EXPECT_EQ(ReadFile(x), first.bytes) << row.name;
    EXPECT_TRUE(SameTime(MTime(x), x_time)) << row.name;
    EXPECT_EQ(ReadFile(y), y_bytes) << row.name;
    EXPECT_TRUE(SameTime(MTime(y), y_time)) << row.name;
  }
  EXPECT_EQ(y_bytes, first.bytes.substr(0, 16384));

  // The first run, aborted at its prompt, drops its partial copy.
  run1.Type("a");
  EXPECT_EQ(run1.Wait(), 1);
  EXPECT_NE(run1.Output().find(kLockPrompt + "A\r\n"), std::string::npos) << run1.Output();
  EXPECT_FALSE(Exists(y));
  EXPECT_EQ(ReadFile(x), first.bytes);
}

// Whether this process is the only one with the file open: a write lease
// is granted only then.
bool NobodyElseHasItOpen(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool alone = fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  if (alone) fcntl(fd, F_SETLEASE, F_UNLCK);
  close(fd);
  return alone;
}

// The tests before an overwrite keep their descriptor only up to the next
// call of the program: by the time it waits at a prompt, nothing of the
// destinations before is open any more, overwritten or refused.
TEST(LockPrompt, FindsNoEarlierDestinationStillOpen) {
  TempDir dir;
  const std::string source = dir.Sub("s"), destination = dir.Sub("d");
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    WriteFile(source + "/" + name, Pattern(9000) + name);
    WriteFile(destination + "/" + name, "an older copy\n");
  }
  Holder reader(OpenScript(), {destination + "/b.bin", "<", "30"});  // b.bin is refused as in use
  Holder lock(FlockScript(), {"x", source + "/c.bin", "30"});         // c.bin waits at the prompt
  ASSERT_EQ(reader.failure(), "");
  ASSERT_EQ(lock.failure(), "");
  BackgroundRun run({source, destination}, dir.path() + "/run.out");
  ASSERT_TRUE(run.WaitFor(kLockPrompt)) << run.Output();
  EXPECT_TRUE(NobodyElseHasItOpen(destination + "/a.bin")) << "the copy over an older one";
  std::string command = "flock -n -x \"" + destination + "/b.bin\" true";
  EXPECT_EQ(system(command.c_str()), 0) << "the one refused as in use";
  run.Type("s");
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_EQ(ReadFile(destination + "/a.bin"), Pattern(9000) + "a.bin");
  EXPECT_EQ(ReadFile(destination + "/b.bin"), "an older copy\n");
}

// Without a destination the files are copied onto themselves: each is the
// open source, so each is refused and stays whole.
TEST(OwnDirectory, EachFileIsRefusedAsInUse) {
  TempDir dir;
  const std::string names[] = {"a.txt", "Bb.Txt"};  // found in byte order: Bb.Txt first
  for (const std::string& name : names) {
    WriteFile(dir.path() + "/" + name, Pattern(9000) + name);
    SetOldTime(dir.path() + "/" + name, 77);
  }
  WriteFile(dir.path() + "/c.doc", "not matched\n");
  binary::PipeResult result = binary::RunWithPipes({{"*.TXT"}, "", dir.path()});
  EXPECT_EQ(Body(result.output),
            "Cannot Create (BB.TXT) - Currently in Use!\r\nCannot Create (A.TXT) - Currently in Use!\r\n");
  EXPECT_EQ(result.status, 1);
  for (const std::string& name : names) {
    EXPECT_EQ(ReadFile(dir.path() + "/" + name), Pattern(9000) + name) << name;
    EXPECT_TRUE(SameTime(MTime(dir.path() + "/" + name), {1500000000, 77})) << name;
  }
}

}  // namespace
}  // namespace end_to_end
