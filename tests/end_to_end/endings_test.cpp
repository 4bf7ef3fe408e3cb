// How the real binary ends in a real terminal: the terminal put back and the
// line ended on every way out, the fatal signals among them, and a limit of
// the machine (file size, memory) met with a message instead of a death.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

const std::string kDrivePrompt = "Drive A not ready.  (Esc) aborts, any other key to (R)etry?";

// The terminal as the shell gets it back: its modes as they were, and the
// cursor at the start of a row below the program's last text, which ends
// that row, with no empty row between (the shell may have reported the
// signal there).
void ExpectHandedBack(const binary::TerminalResult& result, const std::string& last_text,
                      const std::string& name) {
  EXPECT_FALSE(result.modes_before.empty()) << name;
  EXPECT_EQ(result.modes_after, result.modes_before) << name;
  EXPECT_EQ(result.cursor_column, 1) << name << "\n" << result.rows;
  std::vector<std::string> rows = Rows(result.rows);
  int last = 0;  // the last row that ends in the text, from 1
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string row = TrimmedRight(rows[i]);
    if (row.size() >= last_text.size() && row.substr(row.size() - last_text.size()) == last_text) {
      last = static_cast<int>(i + 1);
    }
  }
  ASSERT_GT(last, 0) << name << ": no row ends in " << last_text << "\n" << result.rows;
  EXPECT_GT(result.cursor_row, last) << name << "\n" << result.rows;
  for (int i = last + 1; i < result.cursor_row && i <= static_cast<int>(rows.size()); ++i) {
    EXPECT_NE(TrimmedRight(rows[i - 1]), "") << name << ": an empty row " << i << "\n" << result.rows;
  }
}

struct EndRow {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<binary::Step> steps;
  int status;
  std::string last_text;  // the program's last text on the screen
};

void PrintTo(const EndRow& row, std::ostream* out) { *out << row.name; }

class EndOfRun : public ::testing::TestWithParam<EndRow> {};

TEST_P(EndOfRun, LeavesTheCursorAtTheStartOfTheNextRow) {
  const EndRow& row = GetParam();
  binary::TerminalRun run;
  run.arguments = row.arguments;
  run.steps = row.steps;
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, row.status) << result.screen;
  ExpectHandedBack(result, row.last_text, row.name);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EndOfRun,
    ::testing::Values(EndRow{"after_its_last_line", {}, {}, 1, "Copy Parameters Missing"},
                      EndRow{"Esc_at_the_drive_prompt", {"A:*.*"}, {{kDrivePrompt, 1, {"Escape"}}}, 1, kDrivePrompt},
                      EndRow{"CtrlC_at_the_drive_prompt", {"A:*.*"}, {{kDrivePrompt, 1, {"C-c"}}}, 128 + SIGINT,
                             kDrivePrompt}),
    [](const auto& info) { return std::string(info.param.name); });

// With standard output redirected, the file holds exactly what the program
// printed, while the screen, which got only the spinner's cursor moves, has
// its cursor back at the start of the row.
TEST(RedirectedOutput, StaysAsPrintedAndTheCursorGoesBack) {
  TempDir dir;
  const std::string s = dir.Sub("s");
  const std::string d = dir.Sub("d");
  WriteFile(s + "/a.dat", Pattern(3 * 8192 + 5));
  binary::PipeResult piped = binary::RunWithPipes({{s + "/a.dat", d}, "", ""});
  ASSERT_EQ(piped.status, 0) << piped.output;
  binary::TerminalRun run;
  run.arguments = {s + "/a.dat", d};
  run.output_to_file = true;
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, piped.output);
  EXPECT_EQ(result.cursor_column, 1) << result.rows;
  EXPECT_EQ(TrimmedRight(Rows(result.rows).at(result.cursor_row - 1)), "") << result.rows;
  EXPECT_EQ(result.modes_after, result.modes_before);
}

TEST(FileSizeLimit, TheWriteFailsAndTheRunGoesOn) {
  TempDir dir;
  const std::string s = dir.Sub("s");
  const std::string d = dir.Sub("d");
  WriteFile(s + "/a.dat", Pattern(200000));  // beyond the limit: 100 blocks of 512 bytes
  WriteFile(s + "/b.dat", Pattern(3000));
  const std::string message = "Error Writing Destination (" + Upper(d + "/a.dat") + ")";
  binary::TerminalRun run;
  run.arguments = {s + "/*.dat", d};
  run.shell_setup = "ulimit -f 100";
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, 1) << result.screen;
  EXPECT_NE(result.screen.find("\n" + message + "\n"), std::string::npos) << result.screen;
  EXPECT_TRUE(ReadFile(d + "/a.dat") == Pattern(200000).substr(0, 51200)) << "the partial copy stays";
  EXPECT_TRUE(ReadFile(d + "/b.dat") == Pattern(3000)) << "the next file is copied";
  ExpectHandedBack(result, "Copying " + Upper(s + "/b.dat") + " to " + Upper(d + "/b.dat"), "file size limit");
}

// A copy that meets the file size limit reports it after the frame of the
// last block that reached its file, as when each block is written in turn:
// the frames of the blocks held back that never got there are not in the
// output.
TEST(FileSizeLimit, TheOutputShowsTheFramesOfTheBlocksInTheCopyOnly) {
  struct Row {
    const char* name;
    rlim_t limit;
  };
  const Row rows[] = {
      {"the limit on a block's end", 8 * 8192},
      {"the limit in the middle of a block", 12 * 8192 + 4096},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const std::string source = dir.path() + "/a.dat";
    const std::string destination = dir.path() + "/copy.dat";
    WriteFile(source, Pattern(40 * 8192));
    LimitedRun run = RunWithFileSizeLimit(source, destination, row.limit);
    EXPECT_EQ(run.status, 1) << row.name;
    // A frame for each block written whole.
    EXPECT_EQ(Body(run.output), "Copying " + Upper(source) + " to " + Upper(destination) +
                                    SpinnerFrames(row.limit / 8192) + "\r\nError Writing Destination (" +
                                    Upper(destination) + ")\r\n")
        << row.name;
    EXPECT_EQ(SizeOf(destination), static_cast<off_t>(row.limit)) << row.name;
  }
}

// The zeros of a hole are in the copy only once its size is set, which the
// file size limit refuses: their frames wait for it as a written block's
// wait for its bytes, and when the size is refused, the output ends with
// the frame of the last block in the copy. A hole's frames that fill the
// output's buffer wait too: the size is set first.
struct HoleRow {
  const char* name;
  std::vector<std::pair<size_t, size_t>> data;  // first block and count; the rest is holes
  size_t blocks;                                // of the source
  size_t limit_blocks;
  int in_copy;  // blocks the copy holds at the end; -1: as far as the size was set before the limit
};

void PrintTo(const HoleRow& row, std::ostream* out) { *out << row.name; }

class AHoleUnderTheLimit : public ::testing::TestWithParam<HoleRow> {};

TEST_P(AHoleUnderTheLimit, ShowsItsFramesOnlyWhenTheCopyReachesIt) {
  const HoleRow& row = GetParam();
  TempDir dir;
  const std::string source = dir.path() + "/a.dat";
  const std::string destination = dir.path() + "/copy.dat";
  int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  for (const auto& [first, count] : row.data) {
    std::string bytes = Pattern(count * 8192);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(first * 8192)),
              static_cast<ssize_t>(bytes.size()));
  }
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(row.blocks * 8192)), 0);
  close(fd);
  LimitedRun run = RunWithFileSizeLimit(source, destination, row.limit_blocks * 8192);
  EXPECT_EQ(run.status, 1);
  off_t size = SizeOf(destination);
  EXPECT_EQ(size % 8192, 0);
  if (row.in_copy >= 0) {
    EXPECT_EQ(size, row.in_copy * 8192);
  }
  EXPECT_LE(size, static_cast<off_t>(row.limit_blocks * 8192));
  EXPECT_EQ(Body(run.output), "Copying " + Upper(source) + " to " + Upper(destination) +
                                  SpinnerFrames(static_cast<size_t>(size) / 8192) + "\r\nError Writing Destination (" +
                                  Upper(destination) + ")\r\n");
}

INSTANTIATE_TEST_SUITE_P(FileSizeLimit, AHoleUnderTheLimit,
                         ::testing::Values(HoleRow{"a hole at the end", {{0, 1}}, 40, 8, 1},
                                           HoleRow{"a hole at the start", {{20, 2}}, 22, 8, 0},
                                           // Sized up to the last block as it is read, which the
                                           // limit refuses only by that block's own write.
                                           HoleRow{"a hole whose last block alone is beyond the limit", {{0, 1}}, 40, 39, 39},
                                           HoleRow{"a hole before bytes beyond the limit", {{0, 1}, {30, 1}}, 31, 16, 1},
                                           HoleRow{"a hole whose frames fill the output", {{0, 1}}, 1000, 600, -1}),
                         rows::ByName());

// The directory search lists its matches in memory; a listing larger than
// the memory left is a search that failed, reported, not a crash.
TEST(MemoryLimit, AListingTooLargeIsReportedAsError8) {
  const std::string limit = "ulimit -v 12000";
  binary::TerminalRun probe;
  probe.shell_setup = limit;
  binary::TerminalResult started = binary::RunInTerminal(probe);
  if (started.status != 1 || started.screen.find("Copy Parameters Missing") == std::string::npos) {
    GTEST_SKIP() << "this build does not start within " << limit << " (a sanitizer?)";
  }
  TempDir dir("/dev/shm");
  const std::string s = dir.Sub("s");
  const std::string d = dir.Sub("d");
  const std::string long_name(200, 'n');
  for (int i = 0; i < 40000; ++i) {
    int fd = open((s + "/" + long_name + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
  }
  binary::TerminalRun run;
  run.arguments = {s, d};
  run.shell_setup = limit;
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, 1) << result.screen;
  ExpectHandedBack(result, "No Source File(s) Found (8)", "memory limit");
}

struct SignalRow {
  std::string name;
  int signal;
  bool without_threads = false;  // no thread can be made (ulimit -u reached)
};

void PrintTo(const SignalRow& row, std::ostream* out) { *out << row.name; }

class Signal : public ::testing::TestWithParam<SignalRow> {};

// Each of these ends the program by the same signal, as the shell reports,
// and only after the terminal is put back and the prompt's line ended.
TEST_P(Signal, EndsTheRunWithTheTerminalPutBack) {
  const SignalRow& row = GetParam();
  binary::TerminalRun run;
  run.arguments = {"A:*.*"};
  run.steps = {{kDrivePrompt, 1, {}, row.signal, true}};
  run.shell_setup = "ulimit -c 0";  // no core files left behind
  if (row.without_threads) run.launcher = WITHOUT_THREADS;
  // A sanitizer build would take the fault signals for a crash of its own
  // and exit with its report: the program's own handling is what is tested.
  run.environment = {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0",
                     "UBSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"};
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, 128 + row.signal) << result.screen;
  EXPECT_NE(result.modes_during, result.modes_before) << "the program's key mode was in force";
  EXPECT_TRUE(result.cursor_visible);
  ExpectHandedBack(result, kDrivePrompt, row.name);
}

INSTANTIATE_TEST_SUITE_P(Faults, Signal,
                         ::testing::Values(SignalRow{"SIGSEGV", SIGSEGV}, SignalRow{"SIGBUS", SIGBUS},
                                           SignalRow{"SIGFPE", SIGFPE}, SignalRow{"SIGILL", SIGILL},
                                           SignalRow{"SIGABRT", SIGABRT}),
                         rows::ByName());

std::vector<SignalRow> EndingRows() {
  std::vector<SignalRow> rows;
  for (int signal_number : EndingSignals()) rows.push_back({SignalName(signal_number), signal_number});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Endings, Signal, ::testing::ValuesIn(EndingRows()), rows::ByName());

// Where no thread can be made, the program's own thread takes the signals.
INSTANTIATE_TEST_SUITE_P(WithoutThreads, Signal,
                         ::testing::Values(SignalRow{"SIGTERM", SIGTERM, true}, SignalRow{"SIGINT", SIGINT, true},
                                           SignalRow{"SIGRTMIN", SIGRTMIN, true}),
                         rows::ByName());

}  // namespace
}  // namespace end_to_end
