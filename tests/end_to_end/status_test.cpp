// The exit status of the real binary tells a script whether every file
// found was copied.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

enum Source { kBoth, kNoMatch, kNoDirectory };

struct StatusRow {
  const char* name;
  Source source;
  std::string keys;      // standard input
  bool hold_first;       // a.dat held exclusively by another user
  bool read_only_first;  // d/a.dat exists read-only
  int status;
  std::string shown;  // the output holds this
  bool first_copied;
  bool second_copied;
};
void PrintTo(const StatusRow& row, std::ostream* out) { *out << row.name; }

class ExitStatusOfARun : public testing::TestWithParam<StatusRow> {};

TEST_P(ExitStatusOfARun, IsZeroOnlyWhenEveryFoundFileWasCopied) {
  const StatusRow& row = GetParam();
  TempDir dir;
  const std::string s = dir.Sub("s");
  const std::string d = dir.Sub("d");
  WriteFile(s + "/a.dat", Pattern(10000));
  WriteFile(s + "/b.dat", Pattern(300));
  if (row.read_only_first) {
    WriteFile(d + "/a.dat", "kept\n");
    chmod((d + "/a.dat").c_str(), 0444);
  }
  std::unique_ptr<Holder> holder;
  if (row.hold_first) {
    holder = std::make_unique<Holder>(FlockScript(), std::vector<std::string>{"x", s + "/a.dat", "30"});
    ASSERT_EQ(holder->failure(), "");
  }
  std::string source = row.source == kBoth      ? s + "/*.dat"
                       : row.source == kNoMatch ? s + "/*.txt"
                                                : dir.path() + "/missing/*.dat";
  binary::PipeResult result = binary::RunWithPipes({{source, d}, row.keys, ""});
  EXPECT_EQ(result.status, row.status) << result.output;
  EXPECT_NE(result.output.find(row.shown), std::string::npos) << result.output;
  EXPECT_EQ(ReadFile(d + "/a.dat") == Pattern(10000), row.first_copied);
  EXPECT_EQ(ReadFile(d + "/b.dat") == Pattern(300), row.second_copied);
  if (row.read_only_first) {
    EXPECT_EQ(ReadFile(d + "/a.dat"), "kept\n");
  }
  if (row.hold_first) {
    EXPECT_EQ(Count(result.output, kLockPrompt), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ExitStatus, ExitStatusOfARun,
    testing::Values(
        StatusRow{"a complete copy", kBoth, "", false, false, 0, "", true, true},
        StatusRow{"keys other than Esc between files are ignored", kBoth, "xq", false, false, 0, "", true, true},
        StatusRow{"nothing matches", kNoMatch, "", false, false, 1, "No Source File(s) Found (File Not Found)\r\n",
                  false, false},
        StatusRow{"the source's directory is missing", kNoDirectory, "", false, false, 1,
                  "No Source File(s) Found (Path Not Found)\r\n", false, false},
        StatusRow{"one file could not be copied", kBoth, "", false, true, 1, ") - Currently in Use!\r\n", false,
                  true},
        StatusRow{"Esc between files", kBoth, "\x1b", false, false, 1, "\r\nCopy Aborted\r\n", true, false},
        StatusRow{"skip at the lock prompt", kBoth, "s", true, false, 1, kLockPrompt + "S\r\n", false, true},
        StatusRow{"abort at the lock prompt", kBoth, "a", true, false, 1, kLockPrompt + "A\r\n", false, false}),
    rows::ByName());

// A found source that is gone when its turn comes cannot be opened: the run
// says so, goes on, and its status counts the file as not copied. The first
// file's lock prompt holds the run back while the second is removed.
TEST(ExitStatus, ASourceGoneBeforeItsTurnCountsAsNotCopied) {
  TempDir dir;
  const std::string s = dir.Sub("s");
  const std::string d = dir.Sub("d");
  WriteFile(s + "/a.dat", Pattern(100));
  WriteFile(s + "/b.dat", Pattern(200));
  Holder holder(FlockScript(), {"x", s + "/a.dat", "1"});
  ASSERT_EQ(holder.failure(), "");
  BackgroundRun run({s + "/*.dat", d}, dir.path() + "/run.out");
  ASSERT_TRUE(run.WaitFor(kLockPrompt)) << run.Output();
  ASSERT_EQ(unlink((s + "/b.dat").c_str()), 0);
  EXPECT_EQ(run.Wait(), 1) << run.Output();
  EXPECT_NE(run.Output().find("Source File Error (" + Upper(s) + "/B.DAT)\r\n"), std::string::npos)
      << run.Output();
  EXPECT_EQ(ReadFile(d + "/a.dat"), Pattern(100));
  EXPECT_FALSE(Exists(d + "/b.dat"));
}

}  // namespace
}  // namespace end_to_end
