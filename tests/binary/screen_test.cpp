// The cursor row on a real terminal device: counted from what was written,
// asking the terminal once, and again only after a resize; a terminal that
// never answers costs one wait and no more.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/clock.h"
#include "tests/support/names.h"

namespace {

const std::string kAsk = "\x1b[6n";  // DSR 6

using support::Count;
using support::NowMilliseconds;

struct Probe {
  std::string screen;  // every byte the probe wrote to its terminal
  std::string report;  // what it wrote to standard error
  int status = -1;
};

// Runs the probe on a pseudo-terminal of 24 by 80 and plays the terminal:
// each position question is answered with `answer` (or not at all when it
// is empty), `typed` is typed just before the first answer, and once the
// probe has reported three rows (it has polled for keys by then) the window
// is resized and "w" typed.
Probe RunProbe(const std::string& answer, const std::string& typed) {
  Probe probe;
  int report[2];
  if (pipe(report) != 0) return probe;
  int terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid == 0) {
    dup2(report[1], 2);
    close(report[0]);
    close(report[1]);
    execl(SCREEN_PROBE, SCREEN_PROBE, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(report[1]);
  size_t asks_answered = 0;
  bool resized = false;
  int64_t deadline = NowMilliseconds() + 10000;
  bool open = true;
  while (open && NowMilliseconds() < deadline) {
    pollfd fds[2] = {{terminal, POLLIN, 0}, {report[0], POLLIN, 0}};
    if (poll(fds, 2, 50) < 0) continue;
    char bytes[4096];
    if (fds[0].revents != 0) {
      ssize_t n = read(terminal, bytes, sizeof bytes);
      if (n > 0) probe.screen.append(bytes, static_cast<size_t>(n));
    }
    if (fds[1].revents != 0) {
      ssize_t n = read(report[0], bytes, sizeof bytes);
      if (n > 0) probe.report.append(bytes, static_cast<size_t>(n));
      if (n == 0) open = false;
    }
    while (!answer.empty() && Count(probe.screen, kAsk) > asks_answered) {
      std::string reply = (asks_answered == 0 ? typed : "") + answer;
      ssize_t ignored = write(terminal, reply.data(), reply.size());
      (void)ignored;
      ++asks_answered;
    }
    if (!resized && Count(probe.report, "row ") == 3) {
      size.ws_row = 30;
      ioctl(terminal, TIOCSWINSZ, &size);  // the probe gets SIGWINCH
      ssize_t ignored = write(terminal, "w", 1);
      (void)ignored;
      resized = true;
    }
  }
  if (open) kill(pid, SIGKILL);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  if (WIFEXITED(wait_status)) probe.status = WEXITSTATUS(wait_status);
  close(report[0]);
  close(terminal);
  return probe;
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
