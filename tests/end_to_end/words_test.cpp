// The real binary under a real shell: the words the shell hands over, quoted
// blanks kept in their word and unquoted patterns expanded, are what is
// copied.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "tests/end_to_end/support.h"

namespace end_to_end {
namespace {

struct ShellRun {
  std::string output;
  int status = -1;
};

// Runs `command` with sh in `directory`, "lanxfer" standing for the binary
// under test, standard input empty.
ShellRun Shell(const std::string& directory, const std::string& command) {
  std::string line = "cd '" + directory + "' && lanxfer() { '" LANXFER_BINARY "' \"$@\"; }; " + command + " </dev/null";
  ShellRun run;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ShellWords, AQuotedBlankStaysInsideItsName) {
  TempDir dir;
  WriteFile(dir.path() + "/my", "x");
  WriteFile(dir.path() + "/my report.txt", "secret");
  WriteFile(dir.path() + "/report.txt", "kept");
  dir.Sub("dst");

  // Alone, the file would be copied onto itself: refused, and report.txt,
  // which nobody named, is left alone.
  ShellRun alone = Shell(dir.path(), "lanxfer \"my report.txt\"");
  EXPECT_EQ(alone.status, 1) << alone.output;
  EXPECT_EQ(Body(alone.output), "Cannot Create (MY REPORT.TXT) - Currently in Use!\r\n");
  EXPECT_EQ(ReadFile(dir.path() + "/report.txt"), "kept");

  ShellRun to_dst = Shell(dir.path(), "lanxfer 'my report.txt' dst");
  EXPECT_EQ(to_dst.status, 0) << to_dst.output;
  EXPECT_EQ(ReadFile(dir.path() + "/dst/my report.txt"), "secret");
  EXPECT_FALSE(Exists(dir.path() + "/dst/my"));
}

TEST(ShellWords, AnUnquotedPatternCopiesEachMatch) {
  TempDir dir;
  std::string x = dir.Sub("x");
  WriteFile(x + "/one.txt", "one");
  WriteFile(x + "/two.txt", "two");
  dir.Sub("dst");
  ShellRun run = Shell(dir.path(), "lanxfer x/* dst");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile(dir.path() + "/dst/one.txt"), "one");
  EXPECT_EQ(ReadFile(dir.path() + "/dst/two.txt"), "two");
  EXPECT_FALSE(Exists(x + "/two.txt dst"));
  EXPECT_EQ(Count(run.output, "LANXFER.EXE"), 1u) << "one banner";
}

}  // namespace
}  // namespace end_to_end
