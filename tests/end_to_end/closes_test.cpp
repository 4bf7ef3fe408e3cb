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
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"
#include "tests/fuse/served_files.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

const std::string kSpinner = SpinnerFrames(3) + "     \r\n";  // three blocks, then the erase

// A flat disk on which files are made, written and dated as on any disk,
// where these kinds of name fail: every close of close-fails* (as on an
// sshfs mount whose connection broke), every read of read-fails*, and every
// close of interrupted* is interrupted, and an fsync of interrupted-lost*
// then fails. It is served in a mount namespace of the test's own, so it
// goes when the test goes.
fusetest::DiskOptions FaultyDisk() {
  fusetest::DiskOptions disk;
  disk.writable = true;
  disk.own_mount_namespace = true;
  disk.on_create = [](fusetest::ServedFile& file) {
    file.close_fails = file.name.starts_with("close-fails");
    if (file.name.starts_with("read-fails")) file.fails_at = 0;
    file.close_interrupted = file.name.starts_with("interrupted");
    file.sync_fails = file.name.starts_with("interrupted-lost");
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
                             true, false},
                    // Asked again after its interrupted close, the server
                    // says that it lost the bytes.
                    FaultRow{"the copy's close is interrupted and the server lost its bytes", "local/d.bin",
                             "disk/interrupted-lost.bin", true, "Error Writing Destination", false, true}),
    rows::ByName());

// An interrupted close refused nothing: Linux has let the descriptor go,
// and the bytes were written, as the server says when asked again. The
// copy is complete and dated.
struct InterruptedRow {
  const char* name;
  const char* source;  // under the test's directory, as in FaultRow
  const char* destination;
};

void PrintTo(const InterruptedRow& row, std::ostream* out) { *out << row.name; }

class InterruptedClose : public testing::TestWithParam<InterruptedRow> {};

TEST_P(InterruptedClose, LeavesTheCopyCompleteAndDated) {
  const InterruptedRow& row = GetParam();
  TempDir dir;
  const std::string disk = dir.Sub("disk");
  dir.Sub("local");
  fusetest::ServedFiles faulty(disk, {}, FaultyDisk());
  if (!faulty.failure().empty()) GTEST_SKIP() << faulty.failure();
  const std::string source = dir.path() + "/" + row.source;
  const std::string destination = dir.path() + "/" + row.destination;
  const std::string bytes = Pattern(20000);
  WriteFile(source, bytes);
  SetOldTime(source, 13579);
  ASSERT_EQ(MTime(source).tv_sec, 1500000000) << "the disk keeps no date";

  binary::PipeResult result = binary::RunWithPipes({{source, destination}, "", ""});
  EXPECT_EQ(Body(result.output), "Copying " + Upper(source) + " to " + Upper(destination) + kSpinner);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(ReadFile(destination) == bytes);
  EXPECT_TRUE(SameTime(MTime(destination), MTime(source))) << "not dated";
}

INSTANTIATE_TEST_SUITE_P(Rows, InterruptedClose,
                         testing::Values(InterruptedRow{"the copy's", "local/a.bin", "disk/interrupted.bin"},
                                         InterruptedRow{"the source's", "disk/interrupted.src", "local/b.bin"}),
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

// Where the program's standard output goes: a pipe, with no terminal; a
// terminal of its own (a pty that is its controlling terminal and standard
// input); or a pipe beside such a terminal, which then gets the screen's
// moves and gives the keys.
enum class Where { kPipe, kTerminal, kPipeBesideTerminal };

// The program with its standard output where `where` says, read by the
// test as it comes; a terminal's questions for the cursor position are
// answered.
class WatchedRun {
 public:
  WatchedRun(const std::vector<std::string>& arguments, Where where) {
    int theirs = -1;
    if (where != Where::kPipe) {
      terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0) return;
      // Kept open, so that the modes can be read once the program is gone.
      device_ = open(ptsname(terminal_), O_RDWR | O_NOCTTY | O_CLOEXEC);
      winsize size = {25, 80, 0, 0};
      ioctl(device_, TIOCSWINSZ, &size);
      modes_before_ = Modes();
    }
    if (where == Where::kTerminal) {
      out_ = terminal_;
      theirs = device_;
    } else {
      int out[2];
      if (pipe2(out, O_CLOEXEC) != 0) return;
      out_ = out[0];
      theirs = out[1];
    }
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      if (device_ >= 0) {
        ioctl(device_, TIOCSCTTY, 0);
        dup2(device_, 0);
      } else {
        dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
      }
      dup2(theirs, 1);
      std::vector<std::string> argv = {LANXFER_BINARY};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      support::Exec(argv);
    }
    if (theirs != device_) close(theirs);
  }
  ~WatchedRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0 && out_ != terminal_) close(out_);
    if (device_ >= 0) close(device_);
    if (terminal_ >= 0) close(terminal_);
  }
  WatchedRun(const WatchedRun&) = delete;
  WatchedRun& operator=(const WatchedRun&) = delete;

  // Reads what comes until the output holds `text`, or until the deadline
  // (on support::NowMilliseconds); false when it did not come by then.
  bool WaitFor(const std::string& text, int64_t deadline) {
    while (output_.find(text) == std::string::npos) {
      int left = static_cast<int>(deadline - support::NowMilliseconds());
      if (left <= 0) return false;
      Take(std::min(left, 20));
    }
    return true;
  }
  // Reads what comes until the program has ended, or until the deadline;
  // false when it still runs then.
  bool EndsBy(int64_t deadline) {
    for (;;) {
      int wait_status = 0;
      if (waitpid(pid_, &wait_status, WNOHANG) == pid_) {
        pid_ = -1;
        wait_status_ = wait_status;
        while (Take(0)) {
        }
        return true;
      }
      int left = static_cast<int>(deadline - support::NowMilliseconds());
      if (left <= 0) return false;
      Take(std::min(left, 20));
    }
  }
  // Reads to the end and answers the exit status, 128 + n after signal n,
  // or -1 when it had to be killed.
  int Finish() {
    if (pid_ > 0 && !EndsBy(support::NowMilliseconds() + 20000)) return -1;
    return support::StatusOf(wait_status_);
  }
  // The signal that ended it, once it ended; 0 when it exited.
  int EndedBy() const { return WIFSIGNALED(wait_status_) ? WTERMSIG(wait_status_) : 0; }
  // Types on the terminal, as a user at its keyboard does.
  void Type(const std::string& keys) { (void)!write(terminal_, keys.data(), keys.size()); }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }
  // The terminal's modes, as the run found them and as they are now.
  const std::string& modes_before() const { return modes_before_; }
  std::string Modes() const {
    termios modes{};
    if (tcgetattr(device_, &modes) != 0) return "";
    return std::to_string(modes.c_iflag) + " " + std::to_string(modes.c_oflag) + " " +
           std::to_string(modes.c_cflag) + " " + std::to_string(modes.c_lflag) + " " +
           std::string(reinterpret_cast<const char*>(modes.c_cc), sizeof modes.c_cc);
  }

 private:
  // False when nothing came within `milliseconds`, or at the end of it all.
  bool Take(int milliseconds) {
    pollfd ready[2] = {{out_, POLLIN, 0}, {terminal_, POLLIN, 0}};
    const nfds_t count = terminal_ >= 0 && terminal_ != out_ ? 2 : 1;
    if (poll(ready, count, milliseconds) <= 0) return false;
    bool took = false;
    for (nfds_t i = 0; i < count; ++i) {
      if ((ready[i].revents & POLLIN) == 0) continue;
      char bytes[4096];
      ssize_t n = read(ready[i].fd, bytes, sizeof bytes);
      if (n <= 0) continue;
      took = true;
      (ready[i].fd == out_ ? output_ : screen_).append(bytes, static_cast<size_t>(n));
    }
    // The terminal's own stream: the output, or beside it the screen's.
    const std::string& shown = terminal_ == out_ ? output_ : screen_;
    for (size_t at; (at = shown.find("\x1b[6n", asked_)) != std::string::npos; asked_ = at + 1) {
      (void)!write(terminal_, "\x1b[1;1R", 6);
    }
    return took;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int terminal_ = -1;  // the pty's side of the test
  int device_ = -1;    // the program's side
  int wait_status_ = 0;
  std::string output_;
  std::string screen_;  // what the terminal got beside a redirected output
  std::string modes_before_;
  size_t asked_ = 0;  // where to look for the next question
};

// What was printed before a read that does not return goes out within a
// refresh or so, not with the next output, which may never come: the copy
// line says which file the program hangs on.
struct StuckRow {
  const char* name;
  Where where;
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

  WatchedRun run({source, destination}, row.where);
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

// The frames of blocks written out just before a read that does not return
// go out within a refresh or so too: the copy's writes are put out before
// its next read into their bytes, which lets their frames go, and nothing
// else comes to send them. Reads of one block, the fifth answered late (so
// that the output sent meanwhile leaves nothing else due), the sixth never.
TEST_P(StuckRead, TheFramesOfTheBlocksInTheCopyGoOutWhileItWaits) {
  const StuckRow& row = GetParam();
  TempDir dir;
  const std::string disk = dir.Sub("disk");
  const std::string local = dir.Sub("local");
  fusetest::ReadStall stall;
  stall.at = 5 * 8192;
  fusetest::DiskOptions options;
  options.own_mount_namespace = true;
  fusetest::ServedFile file;
  file.name = "data.bin";
  file.bytes = Pattern(10 * 8192);
  file.most_per_read = 8192;
  file.on_read = [](uint64_t offset) {
    if (offset == 4 * 8192) usleep(200000);
  };
  file.read_stall = &stall;
  fusetest::ServedFiles gone(disk, {file}, options);
  if (!gone.failure().empty()) GTEST_SKIP() << gone.failure();
  const std::string source = disk + "/data.bin";
  const std::string destination = local + "/copy.bin";

  WatchedRun run({source, destination}, row.where);
  const int64_t deadline = support::NowMilliseconds() + 10000;
  while (stall.held == 0 && support::NowMilliseconds() < deadline) usleep(1000);
  ASSERT_GT(stall.held, 0) << "the read never came";
  off_t in_copy = SizeOf(destination);
  ASSERT_GT(in_copy, 0) << "nothing was written before the read";
  std::string frames = SpinnerFrames(static_cast<size_t>(in_copy) / 8192);
  // Well within a second, though far beyond a refresh, for a loaded machine.
  const bool on_terminal = row.where == Where::kTerminal;
  std::string shown = on_terminal ? frames.substr(frames.size() - 4) + "\x1b[?7h\x1b" "8"
                                      : "Copying " + Upper(source) + " to " + Upper(destination) + frames;
  EXPECT_TRUE(run.WaitFor(shown, support::NowMilliseconds() + 500)) << "shown while the read waits: " << run.output();
  if (on_terminal) {
    EXPECT_EQ(run.output().substr(run.output().size() - shown.size()), shown);
  } else {
    EXPECT_EQ(Body(run.output()), shown);
  }

  stall.on = false;
  EXPECT_EQ(run.Finish(), 0) << run.output();
  EXPECT_TRUE(ReadFile(destination) == file.bytes);
}

INSTANTIATE_TEST_SUITE_P(StuckDisk, StuckRead,
                         testing::Values(StuckRow{"to a pipe", Where::kPipe},
                                         StuckRow{"to a terminal", Where::kTerminal}),
                         rows::ByName());

// A copy stuck on a server cut off, as on an NFS mount during a partition:
// the kernel waits there for a signal that ends the program, and leaves a
// caught one waiting. An ending signal, sent or typed, still ends the
// program within a second or two, by that signal and with the terminal put
// back; the output shows no block that the copy lacks (blocks held back
// for a stuck write are not written then, and not shown).
struct CutOffRow {
  const char* name;
  bool source_on_disk;  // else the copy is on it
  uint64_t cut_after;   // the server is cut off once a read or write reaches this
  int signal;
  bool typed;  // Ctrl+C on the terminal, else a kill
};

void PrintTo(const CutOffRow& row, std::ostream* out) { *out << row.name; }

class CutOff : public ::testing::TestWithParam<CutOffRow> {};

constexpr uint64_t kCutOffSize = 80 * 8192;

TEST_P(CutOff, AnEndingSignalEndsTheCopyAtOnce) {
  const CutOffRow& row = GetParam();
  TempDir dir;
  const std::string disk = dir.Sub("disk");
  const std::string local = dir.Sub("local");
  const std::string bytes = Pattern(kCutOffSize);
  fusetest::Partition partition;
  partition.after = row.cut_after;
  fusetest::DiskOptions options;
  options.own_mount_namespace = true;
  options.writable = true;
  options.on_create = [&](fusetest::ServedFile& file) { file.partition = &partition; };
  fusetest::ServedFile served;
  served.name = "data.bin";
  served.bytes = bytes;
  if (row.source_on_disk) served.partition = &partition;
  fusetest::ServedFiles server(disk, {served}, options);
  if (!server.failure().empty()) GTEST_SKIP() << server.failure();
  const std::string source = (row.source_on_disk ? disk : local) + "/data.bin";
  const std::string destination = (row.source_on_disk ? local : disk) + "/copy.bin";
  if (!row.source_on_disk) {
    WriteFile(source, bytes);
    SetOldTime(source, 2468);
  }

  WatchedRun run({source, destination}, Where::kPipeBesideTerminal);
  const int64_t stuck_by = support::NowMilliseconds() + 10000;
  while (!partition.waiting && support::NowMilliseconds() < stuck_by) run.EndsBy(support::NowMilliseconds() + 1);
  ASSERT_TRUE(partition.waiting) << row.name << ": the copy never came to the cut";
  const int64_t sent = support::NowMilliseconds();
  if (row.typed) {
    run.Type("\x03");
  } else {
    kill(run.pid(), row.signal);
  }
  const bool ended = run.EndsBy(sent + 5000);
  const int64_t took = support::NowMilliseconds() - sent;
  partition.lifted = true;  // the rest, and the checks, through the mount
  EXPECT_TRUE(ended) << row.name << ": still running 5 s after the signal";
  EXPECT_LT(took, 3000) << row.name;
  EXPECT_NE(run.Finish(), -1) << row.name;
  EXPECT_EQ(run.EndedBy(), row.signal) << row.name;
  EXPECT_EQ(run.Modes(), run.modes_before()) << row.name << ": the terminal's modes";
  const std::string line = "Copying " + Upper(source) + " to " + Upper(destination);
  const std::string body = Body(run.output());
  ASSERT_TRUE(body.starts_with(line)) << row.name << ": " << body;
  const std::string frames = body.substr(line.size());
  size_t shown = 0;  // the blocks whose frames came out
  while (frames.starts_with(SpinnerFrames(shown + 1))) ++shown;
  const std::string copy = ReadFile(destination);
  EXPECT_GE(copy.size(), shown * 8192) << row.name << ": " << shown << " blocks shown";
  EXPECT_TRUE(bytes.compare(0, copy.size(), copy) == 0) << row.name;
  EXPECT_FALSE(SameTime(MTime(destination), MTime(source))) << row.name << ": dated as complete";
}

INSTANTIATE_TEST_SUITE_P(
    StuckDisk, CutOff,
    ::testing::Values(CutOffRow{"in a read, SIGTERM", true, 38 * 8192, SIGTERM, false},
                      CutOffRow{"in a read, Ctrl+C", true, 38 * 8192, SIGINT, true},
                      CutOffRow{"in a write, SIGTERM", false, 16 * 8192, SIGTERM, false},
                      CutOffRow{"in a write, Ctrl+C", false, 16 * 8192, SIGINT, true},
                      CutOffRow{"in the dating, SIGTERM", false, kCutOffSize, SIGTERM, false},
                      CutOffRow{"in the dating, Ctrl+C", false, kCutOffSize, SIGINT, true}),
    rows::ByName());

// The frames of a long hole wait for the copy's size, which is set every
// refresh or so: on the screen the spinner goes on moving meanwhile, as over
// bytes, rather than standing until the hole ends.
TEST(LongHole, TheSpinnerMovesOnTheScreenWhileItIsCopied) {
  TempDir dir;
  const std::string source = dir.path() + "/holes.bin";
  WriteFile(source, "");
  ASSERT_EQ(truncate(source.c_str(), off_t{64} << 30), 0);  // far longer to copy than the wait below
  WatchedRun run({source, dir.Sub("copy")}, Where::kTerminal);
  ASSERT_TRUE(run.WaitFor("Copying ", support::NowMilliseconds() + 10000)) << run.output();
  run.WaitFor("never shown", support::NowMilliseconds() + 500);
  const std::string draw = "\x1b[?7l";
  size_t draws = 0;
  for (size_t at = run.output().find(draw); at != std::string::npos; at = run.output().find(draw, at + 1)) ++draws;
  EXPECT_GE(draws, 3u) << run.output();
}

}  // namespace
}  // namespace end_to_end
