// The real binary's start: the banner and the refusal of an empty command
// line, and the terminal left as it was found on every way out.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/binary/runner.h"
#include "tests/support/clock.h"
#include "tests/support/files.h"
#include "tests/support/rows.h"

namespace {

// Both texts are matched byte for byte, carriage returns included. The first "\r\n" of kTail ends
// the notice line and the second leaves a blank line, so the notice cut out between them carries
// no line end of its own.
const std::string kHead = "\r\nLANXFER.EXE [source] [destination]    *Network Compatible*\r\n";
const std::string kTail = "\r\n\r\nCopy Parameters Missing\r\n";
const std::string kDrivePrompt = "Drive A not ready.  (Esc) aborts, any other key to (R)etry?";

// The banner's notice line (its wording is the program's own): one line
// that names the version.
void ExpectBannerThenMissing(const std::string& output, const std::string& name) {
  // This has to be fatal: with a shorter output the size subtractions below would wrap round and
  // substr could throw. It ends this helper alone; the calling test goes on.
  ASSERT_GE(output.size(), kHead.size() + kTail.size()) << name << ": " << output;
  EXPECT_EQ(output.substr(0, kHead.size()), kHead) << name;
  EXPECT_EQ(output.substr(output.size() - kTail.size()), kTail) << name;
  std::string notice = output.substr(kHead.size(), output.size() - kHead.size() - kTail.size());
  EXPECT_FALSE(notice.empty()) << name;
  // Neither a line end nor an Esc may remain, which shows that the notice is a single line with no
  // terminal sequence in it.
  EXPECT_EQ(notice.find_first_of("\r\n\x1b"), std::string::npos) << name << ": " << notice;
  EXPECT_NE(notice.find("1.0"), std::string::npos) << name << ": " << notice;
}

// The search moves on by one character, so overlapping matches count too: "aa" is found twice in
// "aaa". The drive prompt cannot overlap itself, so for it this is the number of times it was
// printed.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct EmptyRow {
  const char* name;
  std::vector<std::string> arguments;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages, so
// it must stay in the namespace of the row type.
void PrintTo(const EmptyRow& row, std::ostream* out) { *out << row.name; }

class EmptyCommandLine : public testing::TestWithParam<EmptyRow> {};

TEST_P(EmptyCommandLine, IsRefused) {
  const EmptyRow& row = GetParam();
  // The two empty strings are the input and the directory: standard input is at its end from the
  // start, and the program runs in the test's own directory.
  binary::PipeResult result = binary::RunWithPipes({row.arguments, "", ""});
  EXPECT_EQ(result.status, 1);
  ExpectBannerThenMissing(result.output, row.name);
}

INSTANTIATE_TEST_SUITE_P(StartWithoutTerminal, EmptyCommandLine,
                         testing::Values(EmptyRow{"no arguments", {}}, EmptyRow{"an empty argument", {""}},
                                         EmptyRow{"only blanks and tabs", {" ", "\t", " "}}),
                         rows::ByName());

// --help and --version alone answer a Linux user's first try, in Linux's
// line ends; nothing else is an option, and a file of that name is still
// reachable.
struct OptionRow {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string starts;  // the output starts with this
  std::string ends;    // ... and ends with this
};

void PrintTo(const OptionRow& row, std::ostream* out) { *out << row.name; }

class HelpAndVersion : public testing::TestWithParam<OptionRow> {};

TEST_P(HelpAndVersion, OnlyAsTheOneWord) {
  const OptionRow& row = GetParam();
  binary::PipeResult result = binary::RunWithPipes({row.arguments, "", ""});
  EXPECT_EQ(result.status, row.status);
  // Here substr stops at the end of a short output, so the comparison merely fails. The check of
  // the ending subtracts sizes, and so needs the fatal size check before it.
  EXPECT_EQ(result.output.substr(0, row.starts.size()), row.starts) << result.output;
  ASSERT_GE(result.output.size(), row.ends.size());
  EXPECT_EQ(result.output.substr(result.output.size() - row.ends.size()), row.ends);
  // The rows with status 0 are the ones answered with Linux line ends; the refused rows begin with
  // kHead, which holds carriage returns.
  if (row.status == 0) {
    EXPECT_EQ(result.output.find('\r'), std::string::npos);
  }
  // A line may have at most 80 characters, a carriage return counted among them. For "lanxfer
  // 1.0\n" the end is found at 11, 11 - 0 is below 81, and the search from 12 ends the loop. Text
  // after the last "\n" would not be measured, but the endings expected in the rows all close with
  // one.
  for (size_t at = 0, end; (end = result.output.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_LT(end - at, 81u) << result.output.substr(at, end - at);
  }
  EXPECT_EQ(result.errors, "");
}

const std::string kNotFound = "No Source File(s) Found (File Not Found)\r\n";

// The last three rows run in the test's own directory and expect that nothing is found, so that
// directory must hold no file named like their source words: "-h", "--help", "a" or "--version".
INSTANTIATE_TEST_SUITE_P(
    StartWithoutTerminal, HelpAndVersion,
    testing::Values(
        OptionRow{"--help", {"--help"}, 0, "Usage: lanxfer SOURCE [DESTINATION]\n", "See lanxfer(1).\n"},
        OptionRow{"--version", {"--version"}, 0, "lanxfer 1.0\n", "lanxfer 1.0\n"},
        OptionRow{"-h is a source word", {"-h"}, 1, kHead, kNotFound},
        OptionRow{"--help with a destination is a source word", {"--help", "x"}, 1, kHead, kNotFound},
        OptionRow{"--version among sources is a source word", {"a", "--version", "."}, 1, kHead, kNotFound}),
    rows::ByName());

TEST(StartWithoutTerminal, AFileNamedLikeAnOptionIsReachable) {
  support::TempDir made;
  ASSERT_FALSE(made.path().empty());
  const std::string& directory = made.path();
  support::WriteFile(directory + "/--help", "a file");
  // Both names are relative to the temporary directory. The runner changes to it before it
  // executes the binary, so LANXFER_BINARY must be a path that still resolves from there.
  binary::PipeResult result = binary::RunWithPipes({{"./--help", "copy"}, "", directory});
  EXPECT_EQ(result.status, 0) << result.output;
  // The copy can be read at once, because RunWithPipes returns after the program has ended and
  // been waited for.
  EXPECT_EQ(support::ReadFile(directory + "/copy"), "a file");
}

// Output that cannot be written is an error of a Linux addition, told on
// standard error; the banner and the messages of a run are the program's
// own and go on as they always did.
TEST(StartWithoutTerminal, HelpAndVersionReportAFailedWrite) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string errors;
  };
  // All three rows end with status 1, so it is the text on standard error that tells a reported
  // write error from a run that passes over it in silence.
  const Row rows[] = {
      {"--help", {"--help"}, 1, "lanxfer: write error\n"},
      {"--version", {"--version"}, 1, "lanxfer: write error\n"},
      {"a run's messages", {}, 1, ""},
  };
  for (const Row& row : rows) {
    // /dev/full opens normally and fails writes with ENOSPC, so the error comes when the program
    // writes and not when the runner opens the file.
    binary::PipeResult result = binary::RunWithPipes({row.arguments, "", ""}, "/dev/full");
    EXPECT_EQ(result.status, row.status) << row.name;
    EXPECT_EQ(result.errors, row.errors) << row.name;
  }
}

TEST(StartWithoutTerminal, KeysComeFromStandardInputAsTheyStand) {
  struct Row {
    const char* name;
    std::string input;
    size_t prompts;
  };
  // The prompt count shows how the bytes were taken. "r" retries and brings a second prompt, where
  // the ended input gives up: 2. In "\x1b[A" the first byte alone already counts as Esc, so it
  // stays at 1; read as one Up key it would have retried and asked again.
  const Row rows[] = {
      {"input already ended: give up at once", "", 1},
      {"Esc gives up", "\x1b", 1},
      {"another key retries, then the input ends", "r", 2},
      {"an escape sequence is no key of its own here", "\x1b[A", 1},
  };
  for (const Row& row : rows) {
    binary::PipeResult result = binary::RunWithPipes({{"A:*.*"}, row.input, ""});
    EXPECT_EQ(result.status, 1) << row.name;
    EXPECT_EQ(Count(result.output, kDrivePrompt), row.prompts) << row.name << ": " << result.output;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << row.name << ": no screen, no sequences";
  }
}

struct WayOutRow {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<binary::Step> steps;
  // As the pane's shell gives it in $?: a way out by signal n is 128 + n, for example 130 for
  // SIGINT (2) and 143 for SIGTERM (15).
  int status;
  std::string shown;  // the screen holds this at the end
};
void PrintTo(const WayOutRow& row, std::ostream* out) { *out << row.name; }

class WayOut : public testing::TestWithParam<WayOutRow> {};

TEST_P(WayOut, LeavesTheTerminalAsFound) {
  const WayOutRow& row = GetParam();
  binary::TerminalRun run;
  run.arguments = row.arguments;
  run.steps = row.steps;
  // With the cursor hidden beforehand, a visible one at the end must have been switched on by the
  // program; otherwise that check would pass without it doing anything.
  run.hide_cursor_first = true;
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, row.status);
  EXPECT_NE(result.screen.find(row.shown), std::string::npos) << result.screen;
  EXPECT_NE(result.screen.find("LANXFER.EXE [source] [destination]    *Network Compatible*"), std::string::npos);
  EXPECT_TRUE(result.cursor_visible);
  // Two empty strings would compare equal, so the modes must have been recorded before the
  // comparison below means anything.
  EXPECT_FALSE(result.modes_before.empty());
  EXPECT_EQ(result.modes_after, result.modes_before);
  // Without steps nothing reads the modes during the run, and modes_during stays empty. It would
  // then differ from modes_before without proving anything.
  if (!row.steps.empty()) {
    // While it waited, the terminal was in the program's key mode.
    EXPECT_NE(result.modes_during, result.modes_before);
  }
}

// The steps are filled in by position: text, times, keys, signal, read_modes. A new field in the
// middle of binary::Step would shift them. Each step reads the modes before it sends its key or
// signal, while the program still waits at the prompt.
INSTANTIATE_TEST_SUITE_P(
    StartInTerminal, WayOut,
    testing::Values(
        WayOutRow{"no arguments", {}, {}, 1, "Copy Parameters Missing"},
        WayOutRow{"Esc at the drive prompt", {"A:*.*"}, {{kDrivePrompt, 1, {"Escape"}, 0, true}}, 1, kDrivePrompt},
        WayOutRow{"Ctrl+C at the drive prompt", {"A:*.*"}, {{kDrivePrompt, 1, {"C-c"}, 0, true}}, 128 + SIGINT,
                  kDrivePrompt},
        WayOutRow{"SIGTERM at the drive prompt", {"A:*.*"}, {{kDrivePrompt, 1, {}, SIGTERM, true}},
                  128 + SIGTERM, kDrivePrompt},
        WayOutRow{"SIGHUP at the drive prompt", {"A:*.*"}, {{kDrivePrompt, 1, {}, SIGHUP, true}}, 128 + SIGHUP,
                  kDrivePrompt}),
    rows::ByName());

TEST(StartInTerminal, DumbTerminalGetsNoCursorSequences) {
  binary::TerminalRun run;
  // This is set through env on the program's own line, so the pane's shell and tmux keep their own
  // TERM.
  run.environment = {"TERM=dumb"};
  run.hide_cursor_first = true;
  run.output_to_file = true;
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, 1);
  // Standard output is a file here, so the bytes are compared as written, carriage returns and
  // all, which a screen would not show.
  ExpectBannerThenMissing(result.output, "dumb");
  EXPECT_FALSE(result.cursor_visible);  // no screen: CursorOn had nothing to show
}

TEST(StartInTerminal, KeysAreDecodedAndNotEchoed) {
  binary::TerminalRun run;
  run.arguments = {"A:*.*"};
  // Earlier prompts stay on the screen, so the count has to rise with each step. Waiting for one
  // prompt again would succeed at once, and F1 could be typed before the program had asked a
  // second time.
  run.steps = {{kDrivePrompt, 1, {"Up"}}, {kDrivePrompt, 2, {"F1"}}, {kDrivePrompt, 3, {"Escape"}}};
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, 1);  // Esc, after two retries
  // The status alone would not show that the keys were decoded: had the Esc byte that begins Up's
  // sequence been taken as Esc, the run would also end with 1, but after a single prompt.
  EXPECT_EQ(Count(result.screen, kDrivePrompt), 3u) << result.screen;
  // Up reaches the program as Esc [ A and F1 as Esc O P; these are the printable tails that an
  // echo would leave on the screen.
  EXPECT_EQ(result.screen.find("[A"), std::string::npos) << result.screen;
  EXPECT_EQ(result.screen.find("OP"), std::string::npos) << result.screen;
}

struct RedirectedRow {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<binary::Step> steps;
  // The bytes must match the tmux keys in `steps`, "\x1b" for "Escape", or the two runs would take
  // different paths and their outputs could not be compared.
  std::string same_keys_piped;  // the same run over pipes, its keys as standard input
};
void PrintTo(const RedirectedRow& row, std::ostream* out) { *out << row.name; }

class RedirectedOutput : public testing::TestWithParam<RedirectedRow> {};

TEST_P(RedirectedOutput, HoldsExactlyThePrintedBytes) {
  const RedirectedRow& row = GetParam();
  // The run over pipes, which has no terminal at all, sets the standard: the redirected output
  // must equal it byte for byte, so the test need not spell out the banner's notice.
  binary::PipeResult piped = binary::RunWithPipes({row.arguments, row.same_keys_piped, ""});
  binary::TerminalRun run;
  run.arguments = row.arguments;
  run.steps = row.steps;
  run.output_to_file = true;
  run.hide_cursor_first = true;
  binary::TerminalResult result = binary::RunInTerminal(run);
  ASSERT_EQ(result.failure, "") << result.screen;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, piped.output);
  // Equality would also hold if both runs wrote the same sequence, so its absence is checked
  // separately.
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
  // The cursor is still the screen's: shown there, and nothing printed there.
  EXPECT_TRUE(result.cursor_visible);
  EXPECT_EQ(result.screen.find("LANXFER"), std::string::npos) << result.screen;
  EXPECT_EQ(result.modes_after, result.modes_before);
}

INSTANTIATE_TEST_SUITE_P(StartInTerminal, RedirectedOutput,
                         testing::Values(RedirectedRow{"banner and refusal", {}, {}, ""},
                                         RedirectedRow{"drive prompt, then Esc",
                                                       {"A:*.*"},
                                                       {{kDrivePrompt, 1, {"Escape"}}},
                                                       "\x1b"}),
                         rows::ByName());

// The runner itself: a text that the program never prints fails the run
// within a few seconds, though the program waits on (here at the drive
// prompt), and the failure names the step and shows what was printed.
class TextThatNeverComes : public testing::TestWithParam<bool> {};

TEST_P(TextThatNeverComes, FailsTheRunSoonAndShowsWhatCame) {
  const bool to_file = GetParam();
  binary::TerminalRun run;
  run.arguments = {"A:*.*"};
  run.output_to_file = to_file;
  // The first step sends nothing and merely makes sure that the program is waiting at the prompt.
  // The Escape of the second is never sent, since a step whose text does not come ends before its
  // keys, and the runner then kills the program.
  run.steps = {{kDrivePrompt, 1, {}}, {"a text the program never prints", 1, {"Escape"}}};
  const int64_t start = support::NowMilliseconds();
  binary::TerminalResult result = binary::RunInTerminal(run);
  // The text may take 4 s, and after a failed step the runner waits for no normal end. That leaves
  // about 4 s of the 8 for starting the pane and collecting the results.
  EXPECT_LT(support::NowMilliseconds() - start, 8000);
  EXPECT_NE(result.failure.find("step 2: \"a text the program never prints\""), std::string::npos)
      << result.failure;
  // Redirected output never reaches the screen, so there the failure text itself must carry what
  // was printed; otherwise the pane still shows it after the program was killed.
  EXPECT_NE((to_file ? result.failure : result.screen).find(kDrivePrompt), std::string::npos)
      << result.failure << "\n" << result.screen;
}

INSTANTIATE_TEST_SUITE_P(Runner, TextThatNeverComes, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must differ within the suite.
                           return std::string(info.param ? "output_to_a_file" : "on_the_screen");
                         });

}  // namespace
