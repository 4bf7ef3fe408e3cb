// The real binary as a job of an interactive shell: stopped with Ctrl+Z at a
// prompt, the shell gets its terminal as it knows it, and brought back with
// fg the program takes its keys one at a time and unechoed again.
#include <gtest/gtest.h>

#include <string>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"

namespace end_to_end {
namespace {

TEST(JobControl, StoppedAtTheLockPromptAndBroughtBackItTakesSingleKeysAgain) {
  TempDir dir;
  const std::string s = dir.Sub("s");
  const std::string d = dir.Sub("d");
  WriteFile(s + "/a.dat", Pattern(100));
  Holder holder(FlockScript(), {"x", s + "/a.dat", "60"});
  ASSERT_EQ(holder.failure(), "");

  binary::TerminalRun run;
  run.as_job = true;
  run.arguments = {s + "/a.dat", d};
  run.steps = {
      {kLockPrompt, 1, {"C-z"}},
      // The shell has the terminal: what it echoes, the terminal echoes.
      {.wait_for = "Stopped", .keys = {"fg", "Enter"}, .read_modes = true, .until_stopped = true},
      // A prompt printed after fg, at the next retry: the program runs
      // again. Then one key, without Enter.
      {.wait_for = kLockPrompt, .times = 2, .keys = {"x"}, .patience_seconds = 10},
      {kLockPrompt + "X\n" + kLockPrompt, 1, {"a"}},
  };
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, 1) << result.screen;
  // Stopped, the terminal was as the shell had it before the run.
  EXPECT_EQ(result.modes_during, result.modes_before) << result.screen;
  // The x reached the program at once and only the program echoed it, in
  // capitals; the terminal echoed nothing of its own.
  EXPECT_EQ(result.screen.find(kLockPrompt + "x"), std::string::npos) << result.screen;
  EXPECT_NE(result.screen.find(kLockPrompt + "A\n"), std::string::npos) << result.screen;
  EXPECT_EQ(result.modes_after, result.modes_before);
  EXPECT_FALSE(Exists(d + "/a.dat"));
}

}  // namespace
}  // namespace end_to_end
