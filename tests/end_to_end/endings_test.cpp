// How the real binary ends in a real terminal: the terminal put back and the
// line ended on every way out, the fatal signals among them, and a limit of
// the machine (file size, memory) met with a message instead of a death.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"

namespace end_to_end {
namespace {

const std::string kDrivePrompt = "Drive A not ready.  (Esc) aborts, any other key to (R)etry?";

std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

// The terminal as the shell gets it back: its modes as they were, and the
// cursor at the start of the row below the program's last text, so that
// the shell's prompt neither runs into that text nor leaves an empty row.
void ExpectHandedBack(const binary::TerminalResult& result, const std::string& last_text,
                      const std::string& name) {
  EXPECT_FALSE(result.modes_before.empty()) << name;
  EXPECT_EQ(result.modes_after, result.modes_before) << name;
  EXPECT_EQ(result.cursor_column, 1) << name << "\n" << result.screen;
  std::vector<std::string> rows = Rows(result.screen);
  ASSERT_GE(result.cursor_row, 2) << name;
  ASSERT_LE(static_cast<size_t>(result.cursor_row - 1), rows.size()) << name << "\n" << result.screen;
  EXPECT_NE(rows[result.cursor_row - 2].find(last_text), std::string::npos) << name << "\n" << result.screen;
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
  ExpectHandedBack(result, "Copying " + Upper(s + "/b.dat"), "file size limit");
}

}  // namespace
}  // namespace end_to_end
