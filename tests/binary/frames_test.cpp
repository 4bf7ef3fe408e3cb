// Spinner frames on a real terminal device: frames that the next one
// overdraws at once are held back, and the one held is on the screen
// whenever the program waits, writes anything else, stops or ends.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/binary/probe_terminal.h"
#include "tests/support/rows.h"

namespace {

const std::string kDrawStart = "\x1b" "7\x1b[?7l";  // save the cursor, no auto-wrap
const std::string kDrawEnd = "\x1b[?7h\x1b" "8";    // auto-wrap, the cursor back
const std::string kLineEnd = "\r\r\n";              // CR LF as the terminal driver passes it on (ONLCR)
const std::string kCopyLine = "copy:Copying A to B";
constexpr int kQuickFrames = 10004;                 // the last of them is frame 3
const std::string kLastQuick = ".. .";

std::string Drawn(const std::string& text) { return kDrawStart + text + kDrawEnd; }

using Probe = probeterminal::Run;

// Runs the probe with `steps` on a pseudo-terminal that answers each
// position question with row 5; its standard output goes to the file
// `output` instead where one is named.
Probe RunProbe(const std::vector<std::string>& steps, const std::string& output = "") {
  std::vector<std::string> argv = {FRAMES_PROBE};
  argv.insert(argv.end(), steps.begin(), steps.end());
  return probeterminal::RunOnTerminal(argv, {.output = output}, probeterminal::PositionAnswers("\x1b[5;1R"));
}

// The texts drawn at the spinner's place, in order.
std::vector<std::string> DrawnTexts(const std::string& screen) {
  std::vector<std::string> texts;
  for (size_t at = screen.find(kDrawStart); at != std::string::npos; at = screen.find(kDrawStart, at + 1)) {
    size_t start = at + kDrawStart.size();
    size_t end = screen.find(kDrawEnd, start);
    if (end == std::string::npos) break;
    texts.push_back(screen.substr(start, end - start));
  }
  return texts;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(Frames, InQuickSuccessionMostAreHeldBack) {
  Probe probe = RunProbe({kCopyLine, "frames:" + std::to_string(kQuickFrames), "end"});
  EXPECT_EQ(probe.status, 0);
  std::vector<std::string> drawn = DrawnTexts(probe.screen);
  ASSERT_FALSE(drawn.empty()) << probe.screen;
  EXPECT_EQ(drawn.front(), "....") << "the first frame behind a line goes out at once";
  EXPECT_LT(drawn.size(), static_cast<size_t>(kQuickFrames / 2));
  EXPECT_EQ(drawn.back(), kLastQuick);
}

TEST(Frames, FarApartEachIsShown) {
  std::vector<std::string> steps = {kCopyLine};
  for (int i = 0; i < 5; ++i) {
    steps.push_back("frames:1");
    steps.push_back("pause:40");  // longer than a refresh, and than the coarse clock's step
  }
  steps.push_back("end");
  Probe probe = RunProbe(steps);
  EXPECT_EQ(DrawnTexts(probe.screen), (std::vector<std::string>{"....", " ...", ". ..", ".. .", "... "}))
      << probe.screen;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A resize that lands between a step's move and its frame: only the
// terminal knows where its rewrap took the cursor, so it is asked before
// the frame is drawn; this one answers the first column, where a frame
// fits whole, and the frame is drawn there rather than lifted to the row
// below (CUD).
TEST(Frames, AResizeBetweenAMoveAndItsFrameIsAskedWhereTheCursorWent) {
  Probe probe = RunProbe({"copy:" + std::string(60, 'x'), "frames:3", "narrowed:40", "end"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(Count(probe.screen, "\x1b[6n"), 2u) << probe.screen;
  std::string after = probe.screen.substr(probe.screen.rfind("\x1b[6n"));
  EXPECT_EQ(after.find("\x1b[B"), std::string::npos) << after;
  EXPECT_EQ(DrawnTexts(after), std::vector<std::string>{".. ."}) << after;
}

// The first frame behind the next line may be held too; the erase that
// draws over it still goes to its place.
TEST(Frames, AHeldFirstFrameKeepsItsMove) {
  Probe probe =
      RunProbe({kCopyLine, "frames:3", "erase", "copy:Copying C to D", "frames:2", "erase", "pause:300", "quit"});
  size_t line = probe.screen.rfind("Copying C to D");
  ASSERT_NE(line, std::string::npos) << probe.screen;
  std::string after = probe.screen.substr(line + 14);
  EXPECT_EQ(after.substr(0, 3), "\x1b[C") << after;  // CUF: to the column behind the line's blank one
  EXPECT_TRUE(EndsWith(after, Drawn("     ") + kLineEnd)) << after;
}


// Frames held back behind blocks not yet written, longer than a refresh:
// the first frame a refresh after the last one kept is kept too, not drawn
// over by the next, so that the screen gets a frame a refresh however long
// the output waits.
TEST(Frames, WhileTheOutputWaitsOneARefreshIsKept) {
  Probe probe = RunProbe({kCopyLine, "frames:1", "hold", "frames:2", "pause:40", "frames:1", "pause:40", "frames:1",
                          "release", "end"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(DrawnTexts(probe.screen), (std::vector<std::string>{"....", ".. .", "... "})) << probe.screen;
}

// A frame drawn over a held one whose block was written, for a block whose
// writes are held back (the first of a run of them): it goes out once they
// are written, not with the frame it replaced.
struct FenceRow {
  const char* name;
  std::vector<std::string> steps;  // after the line, two frames and the hold, the third frame
  std::vector<std::string> drawn;
};

void PrintTo(const FenceRow& row, std::ostream* out) { *out << row.name; }

class AFrameDrawnOverAHeldOne : public testing::TestWithParam<FenceRow> {};

TEST_P(AFrameDrawnOverAHeldOne, WaitsForItsBlock) {
  const FenceRow& row = GetParam();
  std::vector<std::string> steps = {kCopyLine, "frames:2", "hold", "frames:1"};
  steps.insert(steps.end(), row.steps.begin(), row.steps.end());
  Probe probe = RunProbe(steps);
  EXPECT_EQ(DrawnTexts(probe.screen), row.drawn) << probe.screen;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, AFrameDrawnOverAHeldOne,
    testing::Values(FenceRow{"not out while the block is held back", {"pause:60", "quit"}, {"...."}},
                    FenceRow{"out once it is written", {"release", "pause:60", "quit"}, {"....", ". .."}}),
    rows::ByName());

// A sequence of the screen's own gathered behind a held frame: the next
// frame is drawn after it, not over the held one's cells before it, which
// would leave the screen the sequence last and show that frame no longer.
TEST(Frames, ASequenceBehindAHeldFrameIsNotDrawnOver) {
  Probe probe = RunProbe({kCopyLine, "frames:2", "sequence", "frames:1", "end"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(DrawnTexts(probe.screen), (std::vector<std::string>{"....", " ...", ". .."})) << probe.screen;
  size_t sequence = probe.screen.find("\x1b[0m");
  EXPECT_LT(probe.screen.find(Drawn(" ...")), sequence) << probe.screen;
  EXPECT_LT(sequence, probe.screen.find(Drawn(". .."))) << probe.screen;
}

// With standard output redirected, the screen gets only the moves (the
// file gets every byte; see the end-to-end tests), and a move that would put
// the cursor where it stands already is not sent again until the screen
// changes.
struct RedirectedRow {
  const char* name;
  std::vector<std::string> steps;
  size_t moves;
};

void PrintTo(const RedirectedRow& row, std::ostream* out) { *out << row.name; }

class Redirected : public testing::TestWithParam<RedirectedRow> {};

TEST_P(Redirected, TheScreenGetsEachNewMoveOnce) {
  const RedirectedRow& row = GetParam();
  char name[] = "/tmp/lanxfer-frames-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  Probe probe = RunProbe(row.steps, name);
  unlink(name);
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(Count(probe.screen, "\x1b[16G"), row.moves) << probe.screen;  // CHA
  EXPECT_EQ(probe.screen.find("...."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Redirected,
    testing::Values(
        RedirectedRow{"two lines of one length",
                      {kCopyLine, "frames:500", "erase", kCopyLine, "frames:500", "erase", "end"}, 1},
        RedirectedRow{"a resize between", {kCopyLine, "frames:500", "raise:28", "frames:500", "erase", "end"}, 2}),
    rows::ByName());

// An ending signal that lands while the program is gathering output: the
// program never goes on to send it, so the handler does.
TEST(Frames, AnEndingSignalWhileTheProgramGathersSendsWhatItGathered) {
  char name[] = "/tmp/lanxfer-frames-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  Probe probe = RunProbe({kCopyLine, "frames:3", "held:15"}, name);
  char bytes[256];
  ssize_t n = pread(fd, bytes, sizeof bytes, 0);
  close(fd);
  unlink(name);
  EXPECT_EQ(probe.status, 128 + SIGTERM);
  EXPECT_EQ(std::string(bytes, n > 0 ? static_cast<size_t>(n) : 0), "Copying A to B.... .... ..");
}

// A frame held for the next one to replace whose bytes fill the buffer on
// the way: its start went out with the buffer, so it is output like any
// other, and the next frame neither takes its move from the bytes moved
// away nor draws over half of it.
class HeldAcrossAFullBuffer : public ::testing::TestWithParam<int> {};  // the bytes gathered before it

TEST_P(HeldAcrossAFullBuffer, IsSentWhole) {
  Probe probe = RunProbe({kCopyLine, "frames:1", "filled:" + std::to_string(GetParam()), "frames:3", "end"});
  EXPECT_EQ(probe.status, 0);
  std::vector<std::string> drawn = DrawnTexts(probe.screen);
  ASSERT_FALSE(drawn.empty()) << probe.screen;
  EXPECT_EQ(drawn.back(), ".. .") << probe.screen;
  size_t after = probe.screen.rfind("\x1b[0m");
  ASSERT_NE(after, std::string::npos);
  EXPECT_EQ(probe.screen.substr(after + 4).find_first_not_of("\x1b[0123456789;?hlCG78.  \r\n"), std::string::npos)
      << probe.screen.substr(after + 4);
}

INSTANTIATE_TEST_SUITE_P(Frames, HeldAcrossAFullBuffer, ::testing::Values(2028, 2032, 2036, 2040, 2044),
                         [](const auto& info) { return "filled_" + std::to_string(info.param); });

// A draw sent only up to its auto-wrap off, and the rest not sent when the
// program leaves or stops: the terminal gets auto-wrap back before anything
// else is drawn, on every way out, from what was really sent.
struct SplitRow {
  const char* name;
  std::vector<std::string> steps;  // after the line and three frames
  int status;
};

void PrintTo(const SplitRow& row, std::ostream* out) { *out << row.name; }

class ADrawSplitByASignal : public ::testing::TestWithParam<SplitRow> {};

TEST_P(ADrawSplitByASignal, LeavesAutoWrapOn) {
  const SplitRow& row = GetParam();
  std::vector<std::string> steps = {kCopyLine, "frames:3"};
  steps.insert(steps.end(), row.steps.begin(), row.steps.end());
  Probe probe = RunProbe(steps);
  EXPECT_EQ(probe.status, row.status);
  size_t off = probe.screen.rfind("\x1b[?7l");
  ASSERT_NE(off, std::string::npos) << probe.screen;
  std::string after = probe.screen.substr(off);
  size_t on = after.find("\x1b[?7h");
  EXPECT_NE(on, std::string::npos) << after;
  EXPECT_LT(on, after.find("....")) << "auto-wrap on before the rest is drawn: " << after;
}

INSTANTIATE_TEST_SUITE_P(Ways, ADrawSplitByASignal,
                         ::testing::Values(SplitRow{"an ending signal", {"split:15"}, 128 + SIGTERM},
                                           SplitRow{"an abort", {"split:6"}, 128 + SIGABRT},
                                           SplitRow{"a stop", {"split:20", "quit"}, 0}),
                         rows::ByName());

struct Way {
  const char* name;
  std::vector<std::string> steps;  // after the line and the quick frames
  int status;
  std::string tail;  // what the screen's bytes end in
};

void PrintTo(const Way& row, std::ostream* out) { *out << row.name; }

class TheHeldFrameShows : public ::testing::TestWithParam<Way> {};

TEST_P(TheHeldFrameShows, Before) {
  const Way& row = GetParam();
  std::vector<std::string> steps = {kCopyLine, "frames:" + std::to_string(kQuickFrames)};
  steps.insert(steps.end(), row.steps.begin(), row.steps.end());
  Probe probe = RunProbe(steps);
  EXPECT_EQ(probe.status, row.status);
  EXPECT_TRUE(EndsWith(probe.screen, row.tail)) << probe.screen.substr(probe.screen.size() - 60);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TheHeldFrameShows,
    ::testing::Values(Way{"the_programs_end", {"end"}, 0, Drawn(kLastQuick) + kLineEnd},
                      Way{"the_return_from_main", {}, 0, Drawn(kLastQuick) + kLineEnd},
                      Way{"an_ending_signal", {"raise:15"}, 128 + SIGTERM, Drawn(kLastQuick) + kLineEnd},
                      Way{"an_abort", {"raise:6"}, 128 + SIGABRT, Drawn(kLastQuick) + kLineEnd},
                      Way{"a_stop", {"raise:20", "quit"}, 0, Drawn(kLastQuick)},
                      Way{"a_wait_for_keys", {"wait:20", "quit"}, 0, Drawn(kLastQuick)},
                      Way{"a_message", {"line:Done", "pause:300", "quit"}, 0, Drawn(kLastQuick) + "Done" + kLineEnd},
                      Way{"the_erase_which_draws_over_it", {"erase", "pause:300", "quit"}, 0, Drawn("     ") + kLineEnd}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
