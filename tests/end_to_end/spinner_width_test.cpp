// The spinner in a real terminal of any width: behind copy lines of every
// length the frames stay on one row of the screen, nothing scrolls or wraps
// because of them, resizes during the copy included, and the finished line
// shows the whole copy line and nothing of the spinner.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"

namespace end_to_end {
namespace {

// A source file and a destination directory whose copy line, in a run
// started where they are, is exactly `length` bytes long:
// "Copying S/NAME to D\\NAME" or "... to DD\\NAME".
struct Line {
  std::string source;
  std::string destination;
  std::string text;
};

Line LineOf(size_t length) {
  size_t directory_length = (length - 15) % 2 == 1 ? 1 : 2;
  size_t name_length = (length - 15 - directory_length) / 2;
  std::string name = std::string(name_length - 4, 'f') + ".dat";
  std::string destination(directory_length, 'd');
  return {"s/" + name, destination, "Copying S/" + Upper(name) + " to " + Upper(destination) + "\\" + Upper(name)};
}

// Makes the line's files in `dir`, the source `size` bytes of holes.
Line MakeLine(const TempDir& dir, size_t length, off_t size) {
  Line line = LineOf(length);
  dir.Sub("s");
  dir.Sub(line.destination);
  WriteFile(dir.path() + "/" + line.source, "");
  if (truncate((dir.path() + "/" + line.source).c_str(), size) != 0) return {};
  return line;
}

// Of everything the pane ever showed, only the banner and the copy line
// remain; the cursor stands at the start of the row under the copy line.
void ExpectFinished(const binary::TerminalResult& result, const std::string& copy_line, int columns,
                    const std::string& name) {
  std::vector<std::string> shown;
  for (const std::string& row : Rows(result.history)) {
    if (TrimmedRight(row) != "") shown.push_back(TrimmedRight(row));
  }
  ASSERT_EQ(shown.size(), 3u) << name << "\n" << result.history;
  EXPECT_EQ(shown[2], copy_line) << name << "\n" << result.history;
  EXPECT_EQ(result.cursor_column, 1) << name << "\n" << result.rows;
  std::string last_row = copy_line.substr((copy_line.size() - 1) / columns * columns);
  std::vector<std::string> rows = Rows(result.rows);
  ASSERT_GE(result.cursor_row, 2) << name;
  ASSERT_LE(static_cast<size_t>(result.cursor_row), rows.size() + 1) << name;
  EXPECT_EQ(TrimmedRight(rows[result.cursor_row - 2]), last_row) << name << "\n" << result.rows;
}

struct Geometry {
  int columns;
  int length;  // of the copy line
};

std::string NameOf(const Geometry& row) {
  return "columns_" + std::to_string(row.columns) + "_line_" + std::to_string(row.length);
}

void PrintTo(const Geometry& row, std::ostream* out) { *out << NameOf(row); }

class AnyWidth : public ::testing::TestWithParam<Geometry> {};

TEST_P(AnyWidth, FramesStayOnTheScreenAndTheLineEndsClean) {
  const Geometry& row = GetParam();
  TempDir dir;
  Line line = MakeLine(dir, static_cast<size_t>(row.length), 30 * 8192 + 100);
  ASSERT_EQ(line.text.size(), static_cast<size_t>(row.length));
  binary::TerminalRun run;
  run.arguments = {line.source, line.destination};
  run.directory = dir.path();
  run.columns = row.columns;
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.history;
  EXPECT_EQ(result.status, 0) << result.history;
  EXPECT_EQ(SizeOf(dir.path() + "/" + line.destination + line.source.substr(1)), 30 * 8192 + 100);
  ExpectFinished(result, line.text, row.columns, NameOf(row));
}

std::vector<Geometry> Geometries() {
  std::vector<Geometry> rows;
  for (int columns : {40, 80, 132}) {
    // Just below, at and above the width, where frame and erase fit no
    // more, and lines of two rows with and without room left on the last.
    for (int length : {columns - 6, columns - 5, columns - 4, columns - 1, columns, columns + 1, 2 * columns - 2,
                       2 * columns + 10}) {
      rows.push_back({columns, length});
    }
  }
  rows.push_back({80, 300});  // its spinner column, 302, is beyond what 8 bits hold
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Lines, AnyWidth, ::testing::ValuesIn(Geometries()),
                         [](const auto& info) { return NameOf(info.param); });

// Where the frames stand while the copy waits at a lock on its third block:
// two columns behind the copy line where a frame fits there, else one
// column behind the text of the copy line's last row, else on the row
// below it; the lock prompt follows on a row of its own.
struct Held {
  const char* name;
  int length;
  std::vector<std::string> rows;  // from the copy line's first row on, at 80 columns
};

void PrintTo(const Held& row, std::ostream* out) { *out << row.name; }

class HeldFrame : public ::testing::TestWithParam<Held> {};

TEST_P(HeldFrame, StandsWhereItFits) {
  const Held& row = GetParam();
  TempDir dir;
  Line line = MakeLine(dir, static_cast<size_t>(row.length), 0);
  WriteFile(dir.path() + "/" + line.source, Pattern(5 * 8192));
  Holder holder(LockfScript(), {dir.path() + "/" + line.source, "ex", "17000", "10", "30"});
  ASSERT_EQ(holder.failure(), "");
  binary::TerminalRun run;
  run.arguments = {line.source, line.destination};
  run.directory = dir.path();
  run.steps = {{kLockPrompt, 1, {"C-g"}}};
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.rows;
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string>& expected = row.rows;
  std::vector<std::string> rows = Rows(result.rows);
  size_t first = 0;
  while (first < rows.size() && rows[first].rfind("Copying ", 0) != 0) ++first;
  ASSERT_LE(first + expected.size(), rows.size()) << result.rows;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(TrimmedRight(rows[first + i]), TrimmedRight(expected[i])) << "row " << i << "\n" << result.rows;
  }
}

std::string CopyLineOf(int length) { return LineOf(static_cast<size_t>(length)).text; }

INSTANTIATE_TEST_SUITE_P(
    Lines, HeldFrame,
    ::testing::Values(Held{"fits_behind_the_line", 75, {CopyLineOf(75) + " . ..", kLockPrompt}},
                      Held{"behind_the_last_row", 100, {CopyLineOf(100).substr(0, 80),
                                                        CopyLineOf(100).substr(80) + " . ..", kLockPrompt}},
                      Held{"on_the_row_below", 78, {CopyLineOf(78), " . ..", kLockPrompt}},
                      Held{"below_two_full_rows", 160, {CopyLineOf(160).substr(0, 80), CopyLineOf(160).substr(80),
                                                        " . ..", kLockPrompt}}),
    [](const auto& info) { return std::string(info.param.name); });

// The window resized while the copy runs: the frames follow, and the line
// still ends as it should at the new width.
struct Resize {
  const char* name;
  int columns_before;
  int columns_after;
  int length;
};

void PrintTo(const Resize& row, std::ostream* out) { *out << row.name; }

class Resized : public ::testing::TestWithParam<Resize> {};

TEST_P(Resized, DuringTheCopy) {
  const Resize& row = GetParam();
  TempDir dir("/dev/shm");
  // Holes: a million blocks that cost no reads, so that the copy still runs
  // long after its line shows.
  Line line = MakeLine(dir, static_cast<size_t>(row.length), off_t{8} << 30);
  binary::TerminalRun run;
  run.arguments = {line.source, line.destination};
  run.directory = dir.path();
  run.columns = row.columns_before;
  // The copy is stopped for the resize, and the terminal has taken in all
  // it wrote: bytes still on their way when a terminal rewraps land where
  // no program can know (the program learns of the resize only after it),
  // and that race is the terminal's, not one a test can hold still.
  binary::Step stop;
  stop.wait_for = "Copying ";
  stop.signal = SIGSTOP;
  binary::Step resize;
  resize.until_stopped = true;
  resize.settle = true;
  resize.resize_columns = row.columns_after;
  binary::Step go_on;
  go_on.settle = true;
  go_on.signal = SIGCONT;
  run.steps = {stop, resize, go_on};
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.history;
  EXPECT_EQ(result.status, 0) << result.history;
  ExpectFinished(result, line.text, row.columns_after, row.name);
}

INSTANTIATE_TEST_SUITE_P(Lines, Resized,
                         ::testing::Values(Resize{"narrowed_below_the_line", 80, 40, 60},
                                           Resize{"widened_past_the_line", 40, 132, 60},
                                           Resize{"narrowed_from_the_row_below", 80, 40, 78},
                                           Resize{"narrowed_so_that_the_rewrap_splits_the_frame", 80, 40, 36},
                                           Resize{"widened_from_the_row_below", 40, 132, 38}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace end_to_end
