// The real binary as a job of an interactive shell: stopped with Ctrl+Z at a
// prompt, the shell gets its terminal as it knows it, and brought back with
// fg the program takes its keys one at a time and unechoed again. Sent on
// in the background with bg, it goes on without touching the terminal's
// modes, and takes them when it comes to the foreground.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

// Each way back to the foreground at the lock prompt, after which the
// program takes its keys one at a time and unechoed again: the steps up to
// the prompt asked in the foreground, where an x is typed.
struct ForegroundRow {
  const char* name;
  bool in_background;  // started with &
  std::vector<binary::Step> steps;
};
void PrintTo(const ForegroundRow& row, std::ostream* out) { *out << row.name; }

const ForegroundRow kForegroundRows[] = {
    {"stopped and brought back",
     false,
     {
         {kLockPrompt, 1, {"C-z"}},
         // The shell has the terminal: what it echoes, the terminal echoes.
         {.wait_for = "Stopped", .keys = {"fg", "Enter"}, .read_modes = true, .until_stopped = true},
         // A prompt printed after fg, at the next retry: the program runs
         // again.
         {.wait_for = kLockPrompt, .times = 2, .keys = {"x"}, .patience_seconds = 10},
     }},
    // Started with & it is in the background from its first moment, where
    // the terminal's modes are the shell's.
    {"started in the background and brought forward",
     true,
     {
         {kLockPrompt, 1, {"fg", "Enter"}},
         {.wait_for = kLockPrompt, .times = 2, .keys = {"x"}, .patience_seconds = 10},
     }},
    // Sent on with bg, the program asks again from the background when the
    // five seconds are up; the keys typed meanwhile are the foreground's,
    // even a line typed ahead while sleep runs there, which waits unread.
    {"sent to the background and brought back",
     false,
     {
         {kLockPrompt, 1, {"C-z"}},
         {.wait_for = "Stopped", .keys = {"bg; sleep 1", "Enter", "true", "Enter"}, .until_stopped = true},
         {.wait_for = kLockPrompt, .times = 2, .keys = {"fg", "Enter"}, .patience_seconds = 10},
         {.wait_for = kLockPrompt, .times = 3, .keys = {"x"}, .patience_seconds = 10},
     }},
};

class BackInTheForeground : public testing::TestWithParam<ForegroundRow> {};

TEST_P(BackInTheForeground, ItTakesSingleKeysAgain) {
  const ForegroundRow& row = GetParam();
  TempDir dir;
  const std::string s = dir.Sub("s");
  const std::string d = dir.Sub("d");
  WriteFile(s + "/a.dat", Pattern(100));
  Holder holder(FlockScript(), {"x", s + "/a.dat", "60"});
  ASSERT_EQ(holder.failure(), "");

  binary::TerminalRun run;
  run.as_job = true;
  run.in_background = row.in_background;
  run.arguments = {s + "/a.dat", d};
  run.steps = row.steps;
  run.steps.push_back({kLockPrompt + "X\n" + kLockPrompt, 1, {"a"}});
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << row.name << "\n" << result.screen;
  EXPECT_EQ(result.status, 1) << row.name << "\n" << result.screen;
  // Stopped, the terminal was as the shell had it before the run.
  const bool modes_read =
      std::any_of(row.steps.begin(), row.steps.end(), [](const binary::Step& step) { return step.read_modes; });
  if (modes_read) {
    EXPECT_EQ(result.modes_during, result.modes_before) << row.name;
  }
  // The x reached the program at once and only the program echoed it, in
  // capitals; the terminal echoed nothing of its own.
  EXPECT_EQ(result.screen.find(kLockPrompt + "x"), std::string::npos) << row.name << "\n" << result.screen;
  EXPECT_NE(result.screen.find(kLockPrompt + "A\n"), std::string::npos) << row.name << "\n" << result.screen;
  EXPECT_EQ(result.modes_after, result.modes_before) << row.name;
  EXPECT_FALSE(Exists(d + "/a.dat")) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Job, BackInTheForeground, testing::ValuesIn(kForegroundRows), rows::ByName());

// A terminal on standard input that is not the program's controlling
// terminal (the program has none, as started by a service with a terminal
// for its keys) has no foreground that the program could be out of: its
// keys are read, one at a time, as from the program's own terminal.
TEST(JobControl, KeysFromATerminalThatControlsNoneAreRead) {
  TempDir dir;
  const std::string s = dir.Sub("s");
  const std::string d = dir.Sub("d");
  WriteFile(s + "/a.dat", Pattern(100));
  Holder holder(FlockScript(), {"x", s + "/a.dat", "60"});
  ASSERT_EQ(holder.failure(), "");
  BackgroundRun run({s + "/a.dat", d}, dir.path() + "/output", KeysFrom::kTerminal);
  ASSERT_TRUE(run.WaitFor(kLockPrompt)) << run.Output();
  run.Type("a");
  EXPECT_EQ(run.Wait(), 1) << run.Output();
  EXPECT_NE(run.Output().find(kLockPrompt + "A\r\n"), std::string::npos) << run.Output();
  EXPECT_FALSE(Exists(d + "/a.dat"));
}

// Holds $1 exclusively until a file named $2 appears.
const std::string kFlockUntil =
    "flock -x \"$1\" sh -c 'echo ready; i=0; while [ ! -e \"$0\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done' "
    "\"$2\"";

struct BackgroundRow {
  const char* name;
  std::string shell_setup;  // run just before the program, in its own shell
};
void PrintTo(const BackgroundRow& row, std::ostream* out) { *out << row.name; }

const BackgroundRow kBackgroundRows[] = {
    {"keys from the terminal", ""},
    // The terminal's answers to the screen's questions then come on the
    // screen's own descriptor, in a mode of their own.
    {"keys from a file, answers on the screen", "exec </dev/null"},
};

class InTheBackground : public testing::TestWithParam<BackgroundRow> {};

// Stopped at the lock prompt and sent on with bg, the program waits there
// for the lock without stopping again, copies once it is gone and ends,
// leaving the terminal as the shell had it.
TEST_P(InTheBackground, TheCopyGoesOnToItsEnd) {
  const BackgroundRow& row = GetParam();
  TempDir dir;
  const std::string s = dir.Sub("s");
  const std::string d = dir.Sub("d");
  const std::string released = dir.path() + "/released";
  WriteFile(s + "/a.dat", Pattern(100000));
  WriteFile(s + "/b.dat", Pattern(300));
  Holder holder(kFlockUntil, {s + "/a.dat", released});
  ASSERT_EQ(holder.failure(), "");

  binary::TerminalRun run;
  run.as_job = true;
  run.shell_setup = row.shell_setup;
  run.arguments = {s + "/*.dat", d};
  run.steps = {
      {kLockPrompt, 1, {"C-z"}},
      // The shell waits for the job, which ends in the background, and
      // tells its exit status.
      {.wait_for = "Stopped",
       .keys = {"bg; touch '" + released + "'; wait %1; echo ended $?", "Enter"},
       .until_stopped = true},
  };
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << row.name << "\n" << result.screen;
  EXPECT_NE(result.screen.find("\nended 0\n"), std::string::npos) << row.name << "\n" << result.screen;
  EXPECT_EQ(ReadFile(d + "/a.dat"), Pattern(100000)) << row.name;
  EXPECT_EQ(ReadFile(d + "/b.dat"), Pattern(300)) << row.name;
  EXPECT_EQ(result.modes_after, result.modes_before) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Job, InTheBackground, testing::ValuesIn(kBackgroundRows), rows::ByName());

// Sent on with bg, the program copies while the shell's prompt waits for
// the next command: its copy line begins behind that prompt, where the
// program, which asks the terminal nothing from the background, cannot know
// the column. The spinner's dots and their erase go behind the line, which
// stays whole (an erase at the column of a line begun at the row's start
// cut its last letter off).
TEST(JobControl, SentOnBesideTheShellsPromptTheCopyLineStaysWhole) {
  TempDir dir;
  WriteFile(dir.Sub("s") + "/a.dat", Pattern(100000));
  WriteFile(dir.path() + "/s/b.dat", Pattern(300));
  dir.Sub("d");
  const std::string released = dir.path() + "/released";
  Holder holder(kFlockUntil, {dir.path() + "/s/a.dat", released});
  ASSERT_EQ(holder.failure(), "");

  binary::TerminalRun run;
  run.as_job = true;
  run.directory = dir.path();
  run.arguments = {"s/*.dat", "d"};
  run.steps = {
      {kLockPrompt, 1, {"C-z"}},
      {.wait_for = "Stopped", .keys = {"bg; touch '" + released + "'", "Enter"}, .until_stopped = true},
      {.wait_for = "to D\\B.DAT", .keys = {}, .patience_seconds = 10},
  };
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, 0) << result.screen;
  EXPECT_NE(result.screen.find("$ Copying S/A.DAT to D\\A.DAT"), std::string::npos) << result.screen;
  EXPECT_NE(result.screen.find("\nCopying S/B.DAT to D\\B.DAT"), std::string::npos) << result.screen;
  EXPECT_EQ(ReadFile(dir.path() + "/d/a.dat"), Pattern(100000));
}

// Stopped by SIGSTOP, which it cannot see coming, and sent on with bg, the
// program learns only at SIGCONT that the terminal is the shell's: it goes
// on in the background to its end without touching the terminal's modes,
// which would stop it again (SIGTTOU). This shell keeps no modes of its
// jobs, so the terminal stays in the program's mode, where Enter is a CR:
// the shell's lines end with Ctrl+J, until stty makes it sane.
TEST(JobControl, StoppedBySigstopAndSentOnItGoesOnToItsEnd) {
  TempDir dir;
  const std::string s = dir.Sub("s");
  const std::string d = dir.Sub("d");
  const std::string released = dir.path() + "/released";
  WriteFile(s + "/a.dat", Pattern(100000));
  Holder holder(kFlockUntil, {s + "/a.dat", released});
  ASSERT_EQ(holder.failure(), "");

  binary::TerminalRun run;
  run.as_job = true;
  run.arguments = {s + "/a.dat", d};
  run.steps = {
      {.wait_for = kLockPrompt, .keys = {}, .signal = SIGSTOP},
      {.wait_for = "Stopped",
       .keys = {"bg; touch '" + released + "'; wait %1; echo ended $?", "C-j"},
       .until_stopped = true},
      {.wait_for = "ended 0", .keys = {"stty sane", "C-j"}, .patience_seconds = 10},
  };
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(ReadFile(d + "/a.dat"), Pattern(100000));
}

// With tostop the shell asks that a job writing to the terminal from the
// background be stopped, and so the program is, as any job, at its first
// output there; brought back with fg it writes all it had to and finishes
// the copy, and leaves the terminal as it found it, tostop included.
TEST(JobControl, WithTostopTheBackgroundOutputWaitsForTheForeground) {
  TempDir dir;
  const std::string s = dir.Sub("s");
  const std::string d = dir.Sub("d");
  const std::string released = dir.path() + "/released";
  WriteFile(s + "/a.dat", Pattern(100000));
  Holder holder(kFlockUntil, {s + "/a.dat", released});
  ASSERT_EQ(holder.failure(), "");

  binary::TerminalRun run;
  run.as_job = true;
  run.shell_setup = "stty tostop";
  run.arguments = {s + "/a.dat", d};
  run.steps = {
      {kLockPrompt, 1, {"C-z"}},
      // The quotes keep the typed line from showing the word that is waited for.
      {.wait_for = "Stopped", .keys = {"bg; touch '" + released + "'; echo sent'' on", "Enter"},
       .until_stopped = true},
      {.wait_for = "sent on", .keys = {"fg", "Enter"}, .read_modes = true, .until_stopped = true},
  };
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, 0) << result.screen;
  EXPECT_EQ(ReadFile(d + "/a.dat"), Pattern(100000));
  size_t fg = result.screen.find("$ fg\n");
  size_t copying = result.screen.find("Copying ");
  EXPECT_NE(fg, std::string::npos) << result.screen;
  EXPECT_NE(copying, std::string::npos) << result.screen;
  EXPECT_LT(fg, copying) << "the copy line waited for the foreground\n" << result.screen;
  EXPECT_NE(result.modes_during.find(":"), std::string::npos);
  EXPECT_EQ(result.modes_after, result.modes_during) << "as the shell had it while the program was stopped";
}

}  // namespace
}  // namespace end_to_end
