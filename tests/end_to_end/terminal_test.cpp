// The real binary in a real terminal: where the spinner stands, the lock
// prompt answered with real keys, and Esc and Ctrl+C during a long copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

// The number (from 1) of the first row that begins with `start`; 0 if none.
int RowStarting(const std::vector<std::string>& rows, const std::string& start) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].rfind(start, 0) == 0) return static_cast<int>(i + 1);
  }
  return 0;
}

struct SpinnerRow {
  const char* name;
  bool lock_block_3;  // held there; Ctrl+G at the prompt leaves the screen as the prompt found it
  int status;
  std::string behind;  // what the copy line's row holds after the copy line
};
void PrintTo(const SpinnerRow& row, std::ostream* out) { *out << row.name; }

class Spinner : public testing::TestWithParam<SpinnerRow> {};

TEST_P(Spinner, StandsTwoColumnsBehindTheCopyLineAndIsBlankedAtTheEnd) {
  const SpinnerRow& row = GetParam();
  TempDir dir;
  const std::string source = dir.Sub("s") + "/big.dat";
  const std::string destination = dir.Sub("d") + "/big.dat";
  const std::string copy_line = "Copying " + Upper(source) + " to " + Upper(destination);
  WriteFile(source, Pattern(5 * 8192 + 100));
  std::unique_ptr<Holder> holder;
  binary::TerminalRun run;
  run.arguments = {source, destination};
  if (row.lock_block_3) {
    holder = std::make_unique<Holder>(LockfScript(), std::vector<std::string>{source, "ex", "17000", "10", "30"});
    ASSERT_EQ(holder->failure(), "");
    run.steps = {{kLockPrompt, 1, {"C-g"}}};
  }
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, row.status);
  std::vector<std::string> rows_shown = Rows(result.screen);
  int copy_row = RowStarting(rows_shown, "Copying ");
  ASSERT_GT(copy_row, 0) << result.screen;
  EXPECT_EQ(TrimmedRight(rows_shown[copy_row - 1]), copy_line + row.behind) << result.screen;
  if (row.lock_block_3) {
    ASSERT_LT(static_cast<size_t>(copy_row), rows_shown.size());
    EXPECT_EQ(rows_shown[copy_row], kLockPrompt) << result.screen;
    // Nothing was written after the prompt but the line end on the way out.
    EXPECT_EQ(result.cursor_row, copy_row + 2);
    EXPECT_EQ(result.cursor_column, 1);
    EXPECT_FALSE(Exists(destination)) << "the partial copy stays";
  } else {
    EXPECT_EQ(ReadFile(destination), Pattern(5 * 8192 + 100));
  }
}

INSTANTIATE_TEST_SUITE_P(Terminal, Spinner,
                         testing::Values(SpinnerRow{"held at block 3, after two blocks", true, 1, " . .."},
                                         SpinnerRow{"after the copy", false, 0, ""}),
                         rows::ByName());

// A lock on block N of a copy: the frame on the screen at the prompt is the
// one drawn after the N - 1 blocks before it, however fast they went.
struct LockedBlock {
  const char* name;
  off_t block;  // from 1
  std::string frame;
};

void PrintTo(const LockedBlock& row, std::ostream* out) { *out << row.name; }

class LockedAtBlock : public ::testing::TestWithParam<LockedBlock> {};

TEST_P(LockedAtBlock, ThePromptFindsThatBlocksFrame) {
  const LockedBlock& row = GetParam();
  TempDir dir;
  const std::string source = dir.Sub("s") + "/big.dat";
  const std::string destination = dir.Sub("d") + "/big.dat";
  WriteFile(source, "");
  ASSERT_EQ(truncate(source.c_str(), (row.block + 2) * 8192), 0);
  Holder holder(LockfScript(), {source, "ex", std::to_string((row.block - 1) * 8192 + 100), "10", "30"});
  ASSERT_EQ(holder.failure(), "");
  binary::TerminalRun run;
  run.arguments = {source, destination};
  run.steps = {{kLockPrompt, 1, {"C-g"}}};
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  std::vector<std::string> rows = Rows(result.screen);
  int copy_row = RowStarting(rows, "Copying ");
  ASSERT_GT(copy_row, 0) << result.screen;
  EXPECT_EQ(TrimmedRight(rows[copy_row - 1]),
            TrimmedRight("Copying " + Upper(source) + " to " + Upper(destination) + " " + row.frame))
      << result.screen;
  EXPECT_EQ(rows.at(copy_row), kLockPrompt) << result.screen;
}

INSTANTIATE_TEST_SUITE_P(Blocks, LockedAtBlock,
                         ::testing::Values(LockedBlock{"the_first", 1, "...."}, LockedBlock{"the_second", 2, " ..."},
                                           LockedBlock{"the_fifth", 5, "... "},
                                           LockedBlock{"the_4003rd", 4003, ". .."}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AnswerRow {
  const char* name;
  std::vector<binary::Step> steps;
  size_t prompts;
  std::string echoed;  // the last prompt's row ends in this key
  bool second_copied;  // b.dat, which nobody holds, comes after the held a.dat
};
void PrintTo(const AnswerRow& row, std::ostream* out) { *out << row.name; }

class LockPrompt : public testing::TestWithParam<AnswerRow> {};

TEST_P(LockPrompt, AnsweredWithRealKeys) {
  const AnswerRow& row = GetParam();
  TempDir dir;
  const std::string s = dir.Sub("s");
  const std::string d = dir.Sub("d");
  WriteFile(s + "/a.dat", Pattern(9000));
  WriteFile(s + "/b.dat", Pattern(100));
  Holder holder(FlockScript(), {"x", s + "/a.dat", "30"});
  ASSERT_EQ(holder.failure(), "");
  binary::TerminalRun run;
  run.arguments = {s + "/*.dat", d};
  run.steps = row.steps;
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(Count(result.screen, kLockPrompt), row.prompts) << result.screen;
  EXPECT_NE(result.screen.find(kLockPrompt + row.echoed + "\n"), std::string::npos) << result.screen;
  if (row.prompts > 1) {
    EXPECT_NE(result.screen.find(kLockPrompt + "X\n" + kLockPrompt), std::string::npos) << result.screen;
  }
  EXPECT_FALSE(Exists(d + "/a.dat"));
  EXPECT_EQ(Exists(d + "/b.dat"), row.second_copied);
  EXPECT_EQ(ReadFile(s + "/a.dat"), Pattern(9000));
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, LockPrompt,
    testing::Values(AnswerRow{"s skips the file", {{kLockPrompt, 1, {"s"}}}, 1, "S", true},
                    AnswerRow{"a aborts the run", {{kLockPrompt, 1, {"a"}}}, 1, "A", false},
                    AnswerRow{"capital S is S", {{kLockPrompt, 1, {"S"}}}, 1, "S", true},
                    AnswerRow{"another key is echoed and asked again",
                              {{kLockPrompt, 1, {"x"}}, {kLockPrompt, 2, {"a"}}},
                              2,
                              "A",
                              false}),
    rows::ByName());

// A key answered at the lock prompt is echoed on its own line. On the screen
// it cannot drive the terminal: the next prompt's row is whole and the
// same as the first, whatever the key. A transcript holds its exact bytes.
struct EchoRow {
  const char* name;
  std::vector<std::string> keys;  // for tmux
  std::string shown;              // on the screen behind the first prompt
  std::string kept;               // in the output file behind it
};
void PrintTo(const EchoRow& row, std::ostream* out) { *out << row.name; }

const EchoRow kEchoRows[] = {
    {"a letter", {"x"}, "X", "X"},
    {"Esc", {"Escape"}, "?", "\x1b"},
    {"Ctrl+N, which switches the character set", {"C-n"}, "?", "\x0e"},
    {"Backspace", {"BSpace"}, "?", "\x08"},
    {"Ctrl+K, a vertical tab", {"C-k"}, "?", "\x0b"},
    {"a C1 control byte", {"-H", "9b"}, "?", "\x9b"},
    {"Enter, a line end", {"Enter"}, "", "\r"},
    {"an extended key", {"Up"}, "H", std::string("\0H", 2)},
    {"an extended key beyond ASCII", {"F12"}, "?", std::string("\0\x86", 2)},
};

class EchoedKey : public testing::TestWithParam<EchoRow> {};

TEST_P(EchoedKey, IsHarmlessOnTheScreenAndExactInATranscript) {
  const EchoRow& row = GetParam();
  TempDir dir;
  const std::string s = dir.Sub("s");
  const std::string d = dir.Sub("d");
  WriteFile(s + "/a.dat", Pattern(100));
  Holder holder(FlockScript(), {"x", s + "/a.dat", "30"});
  ASSERT_EQ(holder.failure(), "");
  for (bool to_file : {false, true}) {
    binary::TerminalRun run;
    run.arguments = {s + "/a.dat", d};
    run.output_to_file = to_file;
    run.steps = {{kLockPrompt, 1, row.keys}, {kLockPrompt, 2, {"a"}}};
    binary::TerminalResult result = binary::RunInTerminal(run);
    ASSERT_EQ(result.failure, "") << row.name << (to_file ? ", to a file\n" : "\n") << result.screen;
    EXPECT_EQ(result.status, 1) << row.name;
    if (to_file) {
      std::string answered = "\r\n" + kLockPrompt + row.kept + "\r\n" + kLockPrompt + "A\r\n";
      EXPECT_EQ(Body(result.output), answered) << row.name;
    } else {
      std::string answered = "\n" + kLockPrompt + row.shown + "\n" + kLockPrompt + "A\n";
      EXPECT_NE(result.screen.find(answered), std::string::npos) << row.name << ":\n" << result.screen;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Terminal, EchoedKey, testing::ValuesIn(kEchoRows), rows::ByName());

// A gibibyte of holes on tmpfs is copied fast but not at once. A tebibyte
// takes longer than any wait of the tests: a key that must come during the
// copy always does.
struct LongCopy {
  TempDir dir{"/dev/shm"};
  std::string s = dir.Sub("s");
  std::string d = dir.Sub("d");
  static constexpr off_t kGibibyte = off_t{1} << 30;
  static constexpr off_t kTebibyte = off_t{1} << 40;

  // The two files, and a run that copies them.
  binary::TerminalRun Prepare(off_t first_size) {
    WriteFile(s + "/a.dat", "");
    EXPECT_EQ(truncate((s + "/a.dat").c_str(), first_size), 0);
    WriteFile(s + "/b.dat", "second\n");
    binary::TerminalRun run;
    run.arguments = {s + "/*.dat", d};
    return run;
  }

  // Types `key` once the first copy line shows; the terminal's modes are
  // read meanwhile.
  binary::TerminalResult RunTyping(const std::string& key, off_t first_size = kGibibyte) {
    binary::TerminalRun run = Prepare(first_size);
    run.steps = {{"Copying ", 1, {key}, 0, true}};
    return binary::RunInTerminal(run);
  }

  // Types `key` before the program starts, then starts it once the screen
  // shows `echo`.
  binary::TerminalResult RunTypingAhead(const std::string& key, const std::string& echo) {
    binary::TerminalRun run = Prepare(kGibibyte);
    run.shell_setup = "kill -STOP $$";
    binary::Step type;
    type.until_stopped = true;
    type.keys = {key};
    binary::Step start;
    start.wait_for = echo;
    start.signal = SIGCONT;
    run.steps = {type, start};
    return binary::RunInTerminal(run);
  }
};

// The Esc is typed before the program starts, while its shell stands
// stopped, so that it is there whatever the copy's speed; the terminal
// echoes it then, which shows that it has arrived.
TEST(LongCopyTest, EscTypedAheadStopsTheRunBeforeTheSecondFile) {
  LongCopy copy;
  binary::TerminalResult result = copy.RunTypingAhead("Escape", "^[");
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, 1) << result.screen;
  EXPECT_NE(result.screen.find("\nCopy Aborted\n"), std::string::npos) << result.screen;
  EXPECT_EQ(Count(result.screen, "Copying "), 1u) << result.screen;
  EXPECT_EQ(SizeOf(copy.d + "/a.dat"), LongCopy::kGibibyte);
  EXPECT_FALSE(Exists(copy.d + "/b.dat"));
  EXPECT_EQ(result.modes_after, result.modes_before);
}

TEST(LongCopyTest, CtrlCEndsTheRunBySignalAndLeavesTheTerminalAsItWas) {
  LongCopy copy;
  binary::TerminalResult result = copy.RunTyping("C-c", LongCopy::kTebibyte);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, 128 + SIGINT) << result.screen;
  EXPECT_EQ(Count(result.screen, "Copying "), 1u) << result.screen;
  EXPECT_LT(SizeOf(copy.d + "/a.dat"), LongCopy::kTebibyte);
  EXPECT_FALSE(Exists(copy.d + "/b.dat"));
  // The program had the terminal in its key mode, and put it back.
  EXPECT_FALSE(result.modes_before.empty());
  EXPECT_NE(result.modes_during, result.modes_before);
  EXPECT_EQ(result.modes_after, result.modes_before);
  // The copy line is ended on the way out, from the signal's handler.
  std::vector<std::string> rows = Rows(result.screen);
  EXPECT_EQ(result.cursor_column, 1) << result.screen;
  EXPECT_EQ(result.cursor_row, RowStarting(rows, "Copying ") + 1) << result.screen;
}

}  // namespace
}  // namespace end_to_end
