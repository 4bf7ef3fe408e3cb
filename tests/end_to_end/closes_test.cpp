// The real binary on a disk whose closes and reads fail as a network file
// system's do: a write that the server refuses only at the close, a broken
// connection, an I/O error, a server that stops answering. A copy that was
// not completed must neither count nor carry its source's date, and a disk
// that hangs must not keep the program from ending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"
#include "tests/fuse/served_files.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

const std::string kSpinner = SpinnerFrames(3) + "     \r\n";  // three blocks, then the erase

// A flat disk on which files are made, written and dated as on any disk,
// where two kinds of name fail: every close of close-fails* (as on an sshfs
// mount whose connection broke) and every read of read-fails*. It is served
// in a mount namespace of the test's own, so it goes when the test goes.
fusetest::DiskOptions FaultyDisk() {
  fusetest::DiskOptions disk;
  disk.writable = true;
  disk.own_mount_namespace = true;
  disk.on_create = [](fusetest::ServedFile& file) {
    file.close_fails = file.name.starts_with("close-fails");
    if (file.name.starts_with("read-fails")) file.fails_at = 0;
  };
  return disk;
}

// The source and the destination are named under the test's directory,
// which holds the disk/ and local/.
struct FaultRow {
  const char* name;
  const char* source;
  const char* destination;
  bool three_blocks_shown;  // else the first frame alone
  const char* error;        // the message, of the name that failed
  bool source_failed;       // else the destination
  bool all_bytes;           // else an empty copy
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

class FaultyDiskCopy : public testing::TestWithParam<FaultRow> {};

TEST_P(FaultyDiskCopy, IsAnErrorAndLeavesTheCopyUndated) {
  const FaultRow& row = GetParam();
  TempDir dir;
  const std::string disk = dir.Sub("disk");
  dir.Sub("local");
  fusetest::ServedFiles faulty(disk, {}, FaultyDisk());
  if (!faulty.failure().empty()) GTEST_SKIP() << faulty.failure();
  const std::string source = dir.path() + "/" + row.source;
  const std::string destination = dir.path() + "/" + row.destination;
  const std::string says = (row.three_blocks_shown ? kSpinner : "....\r\n") + row.error + " (" +
                           Upper(row.source_failed ? source : destination) + ")\r\n";
  const std::string bytes = Pattern(20000);
  WriteFile(source, bytes);
  SetOldTime(source, 13579);
  ASSERT_EQ(MTime(source).tv_sec, 1500000000) << "the disk keeps no date";

  binary::PipeResult result = binary::RunWithPipes({{source, destination}, "", ""});
  EXPECT_EQ(Body(result.output), "Copying " + Upper(source) + " to " + Upper(destination) + says);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(ReadFile(destination) == (row.all_bytes ? bytes : ""));
  EXPECT_NE(MTime(destination).tv_sec, 1500000000) << "dated as complete";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FaultyDiskCopy,
    testing::Values(FaultRow{"the copy's close fails", "local/a.bin", "disk/close-fails.bin", true,
                             "Error Writing Destination", false, true},
                    FaultRow{"the source's close fails", "disk/close-fails.src", "local/b.bin", true,
                             "Error Reading Source", true, true},
                    FaultRow{"a read fails", "disk/read-fails.src", "local/c.bin", false, "Error Reading Source",
                             true, false}),
    rows::ByName());

// Ended by a signal, the program writes out what it held back for the copy
// first; when the server stops answering those writes, the same signal
// again (a second Ctrl+C) ends it without them.
TEST(StuckDisk, TheSameSignalAgainEndsTheProgramWhileItsLastWritesWait) {
  TempDir dir;
  const std::string disk = dir.Sub("disk");
  const std::string local = dir.Sub("local");
  fusetest::WriteStall stall;
  fusetest::DiskOptions options;
  options.writable = true;
  options.own_mount_namespace = true;
  options.write_stall = &stall;
  fusetest::ServedFiles stuck(disk, {}, options);
  if (!stuck.failure().empty()) GTEST_SKIP() << stuck.failure();
  const std::string source = local + "/data.bin";
  WriteFile(source, Pattern(2048 * 8192));

  // The server stops answering from the copy's first write on, so that the
  // program is held in a write with blocks held back when the signal comes.
  stall.on = true;
  StalledRun run({source, disk + "/copy.bin"});
  auto wait_for_held = [&](int writes) {
    const int64_t deadline = support::NowMilliseconds() + 10000;
    while (stall.held < writes && support::NowMilliseconds() < deadline) usleep(1000);
    return stall.held >= writes;
  };
  ASSERT_TRUE(wait_for_held(1)) << "the copy wrote nothing";
  run.Send(SIGINT);
  ASSERT_TRUE(wait_for_held(2)) << "the end wrote nothing out";
  run.Signal(SIGINT);
  EXPECT_EQ(run.Finish(), 128 + SIGINT);
}

// The program with its standard output on a pipe or on a terminal of its
// own (a pty it has as its controlling terminal), read by the test as it
// comes; a terminal's questions for the cursor position are answered.
class WatchedRun {
 public:
  WatchedRun(const std::vector<std::string>& arguments, bool on_terminal) {
    int ours = -1, theirs = -1;
    if (on_terminal) {
      ours = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (ours < 0 || grantpt(ours) != 0 || unlockpt(ours) != 0) return;
      theirs = open(ptsname(ours), O_RDWR | O_NOCTTY | O_CLOEXEC);
      winsize size = {25, 80, 0, 0};
      ioctl(theirs, TIOCSWINSZ, &size);
    } else {
      int out[2];
      if (pipe2(out, O_CLOEXEC) != 0) return;
      ours = out[0];
      theirs = out[1];
    }
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      if (on_terminal) {
        ioctl(theirs, TIOCSCTTY, 0);
        dup2(theirs, 0);
      } else {
        dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
      }
      dup2(theirs, 1);
      std::vector<std::string> argv = {LANXFER_BINARY};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      support::Exec(argv);
    }
    close(theirs);
    out_ = ours;
  }
  ~WatchedRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  WatchedRun(const WatchedRun&) = delete;
  WatchedRun& operator=(const WatchedRun&) = delete;

  // Reads what comes until the output holds `text`, or until the deadline
  // (on support::NowMilliseconds); false when it did not come by then.
  bool WaitFor(const std::string& text, int64_t deadline) {
    while (output_.find(text) == std::string::npos) {
      int left = static_cast<int>(deadline - support::NowMilliseconds());
      if (left <= 0 || !Take(left)) return false;
    }
    return true;
  }
  // Reads to the end and answers the exit status, or -1 when it had to be killed.
  int Finish() {
    const int64_t deadline = support::NowMilliseconds() + 20000;
    for (int left; (left = static_cast<int>(deadline - support::NowMilliseconds())) > 0 && Take(left);) {
    }
    if (support::NowMilliseconds() >= deadline) kill(pid_, SIGKILL);
    int wait_status = 0;
    waitpid(pid_, &wait_status, 0);
    pid_ = -1;
    return support::NowMilliseconds() >= deadline ? -1 : support::StatusOf(wait_status);
  }
  const std::string& output() const { return output_; }

 private:
  // False at the end of the output or when nothing came within `milliseconds`.
  bool Take(int milliseconds) {
    pollfd ready = {out_, POLLIN, 0};
    if (poll(&ready, 1, milliseconds) <= 0) return false;
    char bytes[4096];
    ssize_t n = read(out_, bytes, sizeof bytes);
    if (n <= 0) return false;
    output_.append(bytes, static_cast<size_t>(n));
    for (size_t at; (at = output_.find("\x1b[6n", asked_)) != std::string::npos; asked_ = at + 1) {
      (void)!write(out_, "\x1b[1;1R", 6);
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  size_t asked_ = 0;  // where to look for the next question
};

// What was printed before a read that does not return goes out within a
// refresh or so, not with the next output, which may never come: the copy
// line says which file the program hangs on.
struct StuckRow {
  const char* name;
  bool on_terminal;
};

void PrintTo(const StuckRow& row, std::ostream* out) { *out << row.name; }

class StuckRead : public testing::TestWithParam<StuckRow> {};

TEST_P(StuckRead, WhatWasPrintedGoesOutWhileItWaitsOnAServerGoneAway) {
  const StuckRow& row = GetParam();
  TempDir dir;
  const std::string disk = dir.Sub("disk");
  const std::string local = dir.Sub("local");
  const std::string bytes = Pattern(3 * 8192);
  fusetest::ReadStall stall;
  fusetest::DiskOptions options;
  options.own_mount_namespace = true;
  fusetest::ServedFile file;
  file.name = "data.bin";
  file.bytes = bytes;
  file.read_stall = &stall;
  fusetest::ServedFiles gone(disk, {file}, options);
  if (!gone.failure().empty()) GTEST_SKIP() << gone.failure();
  const std::string source = disk + "/data.bin";
  const std::string destination = local + "/copy.bin";

  WatchedRun run({source, destination}, row.on_terminal);
  const int64_t deadline = support::NowMilliseconds() + 10000;
  while (stall.held == 0 && support::NowMilliseconds() < deadline) usleep(1000);
  ASSERT_GT(stall.held, 0) << "the read never came";
  // Well within a second, though far beyond a refresh, for a loaded machine.
  const std::string line = "Copying " + Upper(source) + " to " + Upper(destination);
  EXPECT_TRUE(run.WaitFor(line, support::NowMilliseconds() + 500)) << "shown while the read waits: " << run.output();

  stall.on = false;
  EXPECT_EQ(run.Finish(), 0) << run.output();
  EXPECT_TRUE(ReadFile(destination) == bytes);
}

INSTANTIATE_TEST_SUITE_P(StuckDisk, StuckRead,
                         testing::Values(StuckRow{"to a pipe", false}, StuckRow{"to a terminal", true}),
                         rows::ByName());

}  // namespace
}  // namespace end_to_end
