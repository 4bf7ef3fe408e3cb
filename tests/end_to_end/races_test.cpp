// The real binary beside other processes that act in the windows of a copy:
// the instant a destination is cut, and the middle of a copy, where a test
// stops the program by not reading its spinner frames. The copy must never
// be left cut and free, must get the date of the bytes it holds, and a new
// copy must be no more readable than its source.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"
#include "tests/support/rows.h"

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
  // Longer than the first block: a first write that covers every byte of
  // a file makes no cut, and there would be no instant to act in.
  std::string old_bytes;
  while (old_bytes.size() <= 8192) old_bytes += "the destination as it was\n";
  WriteFile(destination, old_bytes);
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

// A signal that ends the program in the middle of a copy (Ctrl+C, a kill,
// a limit of processor time, a fault) ends it by that signal. The copy it
// leaves holds every block whose frame was drawn, and so written: the
// host's buffer does not take any of them with it. Frames still gathered
// when the reader of the output stopped taking them die with the program,
// so the copy may hold more blocks than the output shows.
struct EndingRow {
  std::string name;
  int signal;
};

std::vector<EndingRow> EndingRows() {
  std::vector<EndingRow> rows;
  for (int signal_number : EndingSignals()) rows.push_back({SignalName(signal_number), signal_number});
  return rows;
}

void PrintTo(const EndingRow& row, std::ostream* out) { *out << row.name; }

class Interrupted : public ::testing::TestWithParam<EndingRow> {
 protected:
  void SetUp() override {
    // Signals whose default dumps core leave no core file behind.
    getrlimit(RLIMIT_CORE, &core_before_);
    rlimit none = {0, core_before_.rlim_max};
    setrlimit(RLIMIT_CORE, &none);
    // A sanitizer build would take the fault signals for a crash of its own
    // and exit with its report: the program's own handling is what is tested.
    const char* faults = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
    setenv("ASAN_OPTIONS", faults, 1);
    setenv("UBSAN_OPTIONS", faults, 1);
  }
  void TearDown() override {
    setrlimit(RLIMIT_CORE, &core_before_);
    unsetenv("ASAN_OPTIONS");
    unsetenv("UBSAN_OPTIONS");
  }

  rlimit core_before_{};
};

TEST_P(Interrupted, ACopyCutShortHoldsEveryBlockItWrote) {
  const EndingRow& row = GetParam();
  TempDir dir;
  const std::string source = dir.path() + "/data.bin";
  const std::string destination = dir.path() + "/copy.bin";
  const std::string bytes = Pattern(2048 * 8192);
  WriteFile(source, bytes);

  StalledRun run({source, destination});
  ASSERT_TRUE(run.WaitUntilStalled());
  run.Signal(row.signal);
  EXPECT_EQ(run.Finish(), 128 + row.signal);
  // Frame 0, then one frame after each block written.
  const std::string line = "Copying " + Upper(source) + " to " + Upper(destination);
  const std::string body = Body(run.output());
  ASSERT_TRUE(body.starts_with(line)) << body.substr(0, 200);
  const size_t blocks = (body.size() - line.size()) / 4;
  ASSERT_GT(blocks, 1u);
  const off_t size = SizeOf(destination);
  EXPECT_GE(size, static_cast<off_t>(blocks * 8192));
  EXPECT_LT(size, static_cast<off_t>(bytes.size()));
  EXPECT_EQ(size % 8192, 0);
  EXPECT_TRUE(ReadFile(destination) == bytes.substr(0, static_cast<size_t>(size)));
  EXPECT_FALSE(SameTime(MTime(destination), MTime(source)));
}

INSTANTIATE_TEST_SUITE_P(Endings, Interrupted, testing::ValuesIn(EndingRows()), rows::ByName());

INSTANTIATE_TEST_SUITE_P(
    Faults, Interrupted,
    testing::Values(EndingRow{"SIGSEGV", SIGSEGV}, EndingRow{"SIGBUS", SIGBUS}, EndingRow{"SIGFPE", SIGFPE},
                    EndingRow{"SIGILL", SIGILL}, EndingRow{"SIGABRT", SIGABRT}, EndingRow{"SIGTRAP", SIGTRAP},
                    EndingRow{"SIGSYS", SIGSYS}),
    rows::ByName());

// A signal that the program was started with ignored (nohup) stays
// ignored: the copy goes on to its end.
TEST(IgnoredAtStart, ASignalStaysIgnoredAndTheCopyCompletes) {
  TempDir dir;
  const std::string source = dir.path() + "/data.bin";
  const std::string destination = dir.path() + "/copy.bin";
  const std::string bytes = Pattern(2048 * 8192);
  WriteFile(source, bytes);

  struct sigaction ignore {}, before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &before);
  StalledRun run({source, destination});
  sigaction(SIGHUP, &before, nullptr);
  ASSERT_TRUE(run.WaitUntilStalled());
  run.Send(SIGHUP);
  EXPECT_EQ(run.Finish(), 0);
  EXPECT_TRUE(ReadFile(destination) == bytes);
}

// The kernel's own SIGXCPU at a soft limit of processor time (ulimit -S -t),
// which lands wherever the copy happens to be. The run is started with
// nearly all of its second spent before it becomes the program (the time
// goes with it through exec), so that the limit falls in the middle of the
// copy. On a loaded machine processor time may run out before the program
// has printed anything, or the copy may end first: the run is made again
// with more or less of the second left until the limit falls in the copy.
TEST(ProcessorTimeLimit, ACopyCutShortHoldsEveryBlockItShowedAsWritten) {
  TempDir dir("/dev/shm");
  const std::string source = dir.path() + "/data.bin";
  const std::string destination = dir.path() + "/copy.bin";
  const std::string output = dir.path() + "/output";
  const std::string bytes = Pattern(16384 * 8192);  // far more than 30 ms of copying
  WriteFile(source, bytes);
  const std::string line = "Copying " + Upper(source) + " to " + Upper(destination);

  long left_ns = 30000000;  // of the second, when the program starts
  for (int attempt = 0; attempt < 8; ++attempt) {
    unlink(destination.c_str());
    pid_t child = fork();
    if (child == 0) {
      int null_in = open("/dev/null", O_RDONLY);
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null_in, 0);
      dup2(out, 1);
      setsid();
      rlimit core = {0, 0};
      rlimit processor = {1, 10};  // the hard limit kills a run that went wrong
      setrlimit(RLIMIT_CORE, &core);
      setrlimit(RLIMIT_CPU, &processor);
      timespec spent = {};
      do {
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
      } while (spent.tv_nsec < 1000000000 - left_ns && spent.tv_sec < 1);
      execl(LANXFER_BINARY, LANXFER_BINARY, source.c_str(), destination.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(child, 0);
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    const int status = support::StatusOf(wait_status);
    const std::string body = Body(ReadFile(output));
    if (status == 0) {
      left_ns /= 2;  // the copy ended first
      continue;
    }
    ASSERT_EQ(status, 128 + SIGXCPU);
    // Frame 0, then one frame after each block written.
    if (!body.starts_with(line) || body.size() < line.size() + 8) {
      left_ns *= 2;  // the limit fell before the copy
      continue;
    }
    const size_t shown = (body.size() - line.size()) / 4 - 1;
    // The block after the last frame may be written too: the limit can fall
    // between a write and its frame.
    const std::string copy = ReadFile(destination);
    EXPECT_GE(copy.size(), shown * 8192);
    EXPECT_LE(copy.size(), (shown + 1) * 8192);
    EXPECT_TRUE(bytes.compare(0, copy.size(), copy) == 0);
    return;
  }
  FAIL() << "the limit never fell in the middle of the copy";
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

// Skip's discard renames the copy's name to a hidden name of the run's own,
// looks there, and unlinks it only when it is the copy. Here something
// happens right after that rename (the preloaded shim acts there):
// - an ending signal: the copy, already emptied, goes back to its name, and
//   no hidden name is left behind;
// - the name had been given to another file before the Skip, and a third
//   file takes the name in that moment: the other file is put back under
//   the name it had, and the third one, left under the hidden name, is not
//   lost either;
// - no rename with flags is known (ENOSYS): the name is looked at and
//   removed, as where the file system refuses the flags.
struct DiscardMomentRow {
  const char* name;
  const char* variable;  // for the shim
  const char* value;
  bool renamed_over;     // another file is renamed onto the copy's name at the prompt
  int status;
  const char* named;     // what the copy's name holds in the end
  const char* hidden;    // what is left under hidden names, end to end
  bool name_kept;        // and the name is there (an emptied copy reads as no file)
};
void PrintTo(const DiscardMomentRow& row, std::ostream* out) { *out << row.name; }

class DiscardMoment : public testing::TestWithParam<DiscardMomentRow> {};

TEST_P(DiscardMoment, LeavesEveryFileUnderAName) {
  const DiscardMomentRow& row = GetParam();
  TempDir dir;
  const std::string source = dir.path() + "/data.bin";
  const std::string destination = dir.path() + "/copy.bin";
  WriteFile(source, Pattern(64 * 8192));
  Holder lock(LockfScript(), {source, "ex", "100000", "100", "30"});
  ASSERT_EQ(lock.failure(), "");
  setenv("LD_PRELOAD", PRELOAD_SHIM, 1);
  setenv(row.variable, row.value, 1);
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);  // the shim comes before a sanitizer's library
  BackgroundRun run({source, destination}, dir.path() + "/output");
  unsetenv("LD_PRELOAD");
  unsetenv(row.variable);
  unsetenv("ASAN_OPTIONS");
  ASSERT_TRUE(run.WaitFor(kLockPrompt)) << row.name << ": " << run.Output();
  if (row.renamed_over) {
    WriteFile(dir.path() + "/other.bin", "theirs");
    ASSERT_EQ(rename((dir.path() + "/other.bin").c_str(), destination.c_str()), 0);
  }
  run.Type("S");
  EXPECT_EQ(run.Wait(), row.status) << row.name;
  EXPECT_EQ(Exists(destination), row.name_kept) << row.name;
  EXPECT_EQ(ReadFile(destination), row.named) << row.name;
  std::string hidden;
  DIR* listing = opendir(dir.path().c_str());
  ASSERT_NE(listing, nullptr);
  while (dirent* entry = readdir(listing)) {
    const std::string entry_name = entry->d_name;
    if (entry_name.starts_with(".lanxfer-")) hidden += ReadFile(dir.path() + "/" + entry_name);
  }
  closedir(listing);
  EXPECT_EQ(hidden, row.hidden) << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DiscardMoment,
    testing::Values(
        DiscardMomentRow{"an ending signal", "RENAME_HIDDEN_SIGNAL", "15", false, 128 + SIGTERM, "", "", true},
        DiscardMomentRow{"the name taken again", "RENAME_HIDDEN_TAKE", "1", true, 1, "theirs", "taken", true},
        DiscardMomentRow{"no rename with flags", "RENAME_FLAGS_UNKNOWN", "1", false, 1, "", "", false}),
    rows::ByName());

}  // namespace
}  // namespace end_to_end
