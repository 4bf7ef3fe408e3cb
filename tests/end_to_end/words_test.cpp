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

// With no destination, the shell's last match would be taken for one and
// overwritten with each of the others: several sources go only to a
// directory or a drive, and nothing at all is copied otherwise.
TEST(ShellWords, SeveralSourcesOntoOneFileCopyNothing) {
  TempDir dir;
  std::string src = dir.Sub("src");
  std::string work = dir.Sub("work");
  const char* const kNames[] = {"a.txt", "b.txt", "c.txt"};
  for (const char* name : kNames) WriteFile(src + "/" + name, name);
  SetOldTime(src + "/c.txt", 123456789);
  timespec stamp = MTime(src + "/c.txt");
  struct Row {
    const char* name;
    std::string directory;
    std::string command;
    std::string refused;
  };
  const Row rows[] = {
      {"an unquoted pattern without a destination", work, "lanxfer ../src/*.txt", "../SRC/C.TXT"},
      {"three names", src, "lanxfer a.txt b.txt c.txt", "C.TXT"},
      {"three names onto a drive with nothing behind it", src, "lanxfer a.txt b.txt c.txt Z:", "Z:"},
  };
  for (const Row& row : rows) {
    ShellRun run = Shell(row.directory, row.command);
    EXPECT_EQ(run.status, 1) << row.name << "\n" << run.output;
    EXPECT_EQ(Body(run.output), "Destination File Error (" + row.refused + ")\r\n") << row.name;
    for (const char* name : kNames) EXPECT_EQ(ReadFile(src + "/" + name), name) << row.name << ": " << name;
    EXPECT_TRUE(SameTime(MTime(src + "/c.txt"), stamp)) << row.name;
    EXPECT_FALSE(Exists(work + "/a.txt")) << row.name;
  }
}

}  // namespace
}  // namespace end_to_end
