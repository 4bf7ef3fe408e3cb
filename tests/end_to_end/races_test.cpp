// The real binary beside other processes that act in the windows of a copy:
// the instant a destination is cut, and the middle of a copy, where a test
// stops the program by not reading its spinner frames. The copy must never
// be left cut and free, must get the date of the bytes it holds, and a new
// copy must be no more readable than its source.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"

namespace end_to_end {
namespace {

const std::string kErase = "     \r\n";

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A process that opens the destination, taking no lock, the instant it is
// cut: it must find the file held by the copy, which then goes on.
TEST(DestinationOpenedAsItIsCut, TheCopyGoesOnAndCompletes) {
  TempDir dir;
  const std::string source = dir.path() + "/new.bin";
  const std::string destination = dir.path() + "/old.bin";
  const std::string bytes = Pattern(20000);
  WriteFile(source, bytes);
  SetOldTime(source, 424242);
  WriteFile(destination, "the destination as it was\n");
  Holder opener("exec \"$1\" \"$2\"", {CUT_WATCHER, destination});
  ASSERT_EQ(opener.failure(), "");

  binary::PipeResult result = binary::RunWithPipes({{source, destination}, "", ""});
  EXPECT_EQ(Body(result.output), "Copying " + Upper(source) + " to " + Upper(destination) + "...." + " ..." +
                                     ". .." + ".. ." + kErase);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(ReadFile(destination) == bytes) << "the destination holds " << SizeOf(destination) << " bytes";
  EXPECT_TRUE(SameTime(MTime(destination), MTime(source)));
}

// Acts beside a copy that the test holds in its middle.
enum class Act {
  kLockSharedWaiting,    // opens the copy and waits for a shared flock on it
  kRenameOntoSource,     // another file is renamed into the source's place
  kDeleteSource,
  kRenameOntoCopy,       // another file is renamed into the destination's place
  kLookAtAPrivateCopy,   // the source is 0600: so is the copy, already while written
};

struct MidCopyRow {
  const char* name;
  Act act;
};

void PrintTo(const MidCopyRow& row, std::ostream* out) { *out << row.name; }

class MidCopy : public testing::TestWithParam<MidCopyRow> {};

TEST_P(MidCopy, TheCopyGetsTheDateOfTheBytesItHolds) {
  const MidCopyRow& row = GetParam();
  TempDir dir;
  const std::string source = dir.Sub("s") + "/data.bin";
  const std::string destination = dir.Sub("d") + "/data.bin";
  const std::string other = dir.path() + "/other.bin";
  const std::string bytes = Pattern(2048 * 8192);  // more blocks than one page of frames
  WriteFile(source, bytes);
  SetOldTime(source, 123456789);
  if (row.act == Act::kLookAtAPrivateCopy) chmod(source.c_str(), 0600);
  const timespec source_time = MTime(source);
  WriteFile(other, "another file\n");
  SetTime(other, 1400000000, 987654321);
  const timespec other_time = MTime(other);

  StalledRun run({source, destination});
  ASSERT_TRUE(run.WaitUntilStalled()) << row.name;
  ASSERT_GT(SizeOf(destination), 0) << row.name;
  ASSERT_LT(SizeOf(destination), static_cast<off_t>(bytes.size())) << row.name;
  std::unique_ptr<Holder> holder;
  switch (row.act) {
    case Act::kLockSharedWaiting:
      holder = std::make_unique<Holder>("exec 3<\"$1\"; echo ready; flock -s 3; exec sleep 30", std::vector<std::string>{destination});
      ASSERT_EQ(holder->failure(), "") << row.name;
      ASSERT_TRUE(support::WaitForLockWaiter(destination)) << row.name << ": the holder never waited in flock";
      break;
    case Act::kRenameOntoSource:
      ASSERT_EQ(rename(other.c_str(), source.c_str()), 0) << row.name;
      break;
    case Act::kDeleteSource:
      ASSERT_EQ(unlink(source.c_str()), 0) << row.name;
      break;
    case Act::kRenameOntoCopy:
      ASSERT_EQ(rename(other.c_str(), destination.c_str()), 0) << row.name;
      break;
    case Act::kLookAtAPrivateCopy:
      EXPECT_EQ(ModeOf(destination), 0600u) << row.name << ": readable by others while written";
      break;
  }
  EXPECT_EQ(run.Finish(), 0) << row.name;
  EXPECT_TRUE(run.output().ends_with(kErase)) << row.name << ": " << run.output().substr(0, 200);
  if (row.act == Act::kRenameOntoCopy) {
    // The file that took the name is someone else's: not given our date.
    EXPECT_EQ(ReadFile(destination), "another file\n") << row.name;
    EXPECT_TRUE(SameTime(MTime(destination), other_time)) << row.name;
    return;
  }
  EXPECT_TRUE(ReadFile(destination) == bytes) << row.name;
  EXPECT_TRUE(SameTime(MTime(destination), source_time)) << row.name << ": not the date of the bytes copied";
  if (row.act == Act::kLookAtAPrivateCopy) {
    EXPECT_EQ(ModeOf(destination), 0600u) << row.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Races, MidCopy,
    testing::Values(MidCopyRow{"lock_shared_waiting_on_the_copy", Act::kLockSharedWaiting},
                    MidCopyRow{"file_renamed_onto_the_source", Act::kRenameOntoSource},
                    MidCopyRow{"source_deleted", Act::kDeleteSource},
                    MidCopyRow{"file_renamed_onto_the_copy", Act::kRenameOntoCopy},
                    MidCopyRow{"private_source", Act::kLookAtAPrivateCopy}),
    [](const testing::TestParamInfo<MidCopyRow>& info) { return std::string(info.param.name); });

// Ctrl+C in the middle of a copy ends the program by the signal. The copy
// it leaves holds every block whose frame was drawn, and so written: the
// host's buffer does not take any of them with it.
TEST(Interrupted, ACopyCutShortHoldsEveryBlockItWrote) {
  TempDir dir;
  const std::string source = dir.path() + "/data.bin";
  const std::string destination = dir.path() + "/copy.bin";
  const std::string bytes = Pattern(2048 * 8192);
  WriteFile(source, bytes);

  StalledRun run({source, destination});
  ASSERT_TRUE(run.WaitUntilStalled());
  run.Signal(SIGINT);
  EXPECT_EQ(run.Finish(), 128 + SIGINT);
  // Frame 0, then one frame after each block written; the program stopped
  // in the frame of the block after them.
  const std::string line = "Copying " + Upper(source) + " to " + Upper(destination);
  const std::string body = Body(run.output());
  ASSERT_TRUE(body.starts_with(line)) << body.substr(0, 200);
  const size_t blocks = (body.size() - line.size()) / 4;
  ASSERT_GT(blocks, 1u);
  EXPECT_EQ(SizeOf(destination), static_cast<off_t>(blocks * 8192));
  EXPECT_TRUE(ReadFile(destination) == bytes.substr(0, blocks * 8192));
  EXPECT_FALSE(SameTime(MTime(destination), MTime(source)));
}

TEST(Permissions, ANewCopyIsNoWiderThanItsSourceAndAnOverwrittenOneKeepsItsMode) {
  struct Row {
    const char* name;
    mode_t source;
    mode_t umask;
    mode_t existing;  // 0: no destination before the run
    mode_t copy;
  };
  const Row rows[] = {
      {"a private file stays private", 0600, 022, 0, 0600},
      {"a script keeps its execute bits", 0750, 022, 0, 0750},
      {"the umask narrows the copy", 0664, 077, 0, 0600},
      {"no bits come from nowhere", 0640, 0, 0, 0640},
      {"a read-only source gives a copy its owner can write", 0444, 022, 0, 0644},
      {"the owner's write bit stays also against the umask", 0644, 0222, 0, 0644},
      {"set-id bits are not copied", 04755, 022, 0, 0755},
      {"an overwritten destination keeps its own mode", 0755, 022, 0640, 0640},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const std::string source = dir.path() + "/src";
    const std::string destination = dir.path() + "/dst";
    WriteFile(source, "bytes\n");
    chmod(source.c_str(), row.source);
    if (row.existing != 0) {
      WriteFile(destination, "old\n");
      chmod(destination.c_str(), row.existing);
    }
    mode_t before = umask(row.umask);
    binary::PipeResult result = binary::RunWithPipes({{source, destination}, "", ""});
    umask(before);
    EXPECT_EQ(result.status, 0) << row.name << ": " << result.output;
    EXPECT_EQ(ReadFile(destination), "bytes\n") << row.name;
    EXPECT_EQ(ModeOf(destination), row.copy) << row.name;
  }
}

// Overwriting a file that one may write but does not own: the bytes go in,
// but the kernel refuses its date. The copy is then not complete.
TEST(NotOwner, ACopyThatCannotBeDatedIsNotCounted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string source = dir.path() + "/src.txt";
  const std::string destination = dir.path() + "/shared.txt";
  WriteFile(source, "new bytes\n");
  SetOldTime(source, 5);
  WriteFile(destination, "old bytes\n");
  chmod(destination.c_str(), 0666);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(120);  // nobody
    execl(LANXFER_BINARY, LANXFER_BINARY, source.c_str(), destination.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string output;
  char bytes[4096];
  for (ssize_t n; (n = read(out[0], bytes, sizeof bytes)) > 0;) output.append(bytes, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Body(output), "Copying " + Upper(source) + " to " + Upper(destination) + "...." + " ..." + kErase +
                              "Error Writing Destination (" + Upper(destination) + ")\r\n");
  EXPECT_EQ(ReadFile(destination), "new bytes\n");
  EXPECT_FALSE(SameTime(MTime(destination), MTime(source)));
}

}  // namespace
}  // namespace end_to_end
