// The cursor row on a real terminal device: counted from what was written,
// asking the terminal once, and again only after a resize; a terminal that
// never answers costs one wait and no more.
#include <gtest/gtest.h>

#include <string>

#include "tests/binary/probe_terminal.h"
#include "tests/support/names.h"

namespace {

const std::string kAsk = "\x1b[6n";  // DSR 6

using support::Count;

using Probe = probeterminal::Run;

// Runs the probe on a pseudo-terminal and plays the terminal: each position
// question is answered with `answer` (or not at all when it is empty),
// `typed` is typed just before the first answer, and once the probe has
// reported three rows (it has polled for keys by then) the window is resized
// and "w" typed.
Probe RunProbe(const std::string& answer, const std::string& typed) {
  probeterminal::PositionAnswers answers(answer, typed);
  bool resized = false;
  return probeterminal::RunOnTerminal({SCREEN_PROBE}, {.output = "", .catch_errors = true},
                                      [&](const probeterminal::Terminal& terminal) {
                                        answers(terminal);
                                        if (resized || Count(terminal.report, "row ") != 3) return;
                                        terminal.Resize(30, 80);
                                        terminal.Type("w");
                                        resized = true;
                                      });
}

TEST(CursorRowOnTerminal, AsksOnceAndAgainAfterAResize) {
  Probe probe = RunProbe("\x1b[5;1R", "k");
  EXPECT_EQ(probe.status, 0);
  // Row 5 as reported; one line further down; the key typed ahead of the
  // answer kept; still on row 6 after twenty spinner steps; asked again after
  // the resize.
  EXPECT_EQ(probe.report, "row 5\nrow 6\nkey k\nrow 6\nrow 5\n");
  EXPECT_EQ(Count(probe.screen, kAsk), 2u) << probe.screen;
  // The spinner steps stay within the row: one column move to the place,
  // then each step that is sent drawn over the last from the saved cursor
  // (steps overdrawn at once are held back).
  EXPECT_EQ(Count(probe.screen, "\x1b[10G"), 1u);
  EXPECT_GE(Count(probe.screen, "\x1b" "7\x1b[?7l....\x1b[?7h\x1b" "8"), 1u);
  EXPECT_EQ(probe.screen.find(";10H"), std::string::npos);
}

TEST(CursorRowOnTerminal, ATerminalThatNeverAnswersIsAskedOnce) {
  Probe probe = RunProbe("", "");
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.report, "row 1\nrow 2\nrow 2\nrow 2\n");
  EXPECT_EQ(Count(probe.screen, kAsk), 1u) << probe.screen;
}

}  // namespace
