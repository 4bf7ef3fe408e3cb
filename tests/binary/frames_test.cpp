// Spinner frames on a real terminal device: frames that the next one
// overdraws at once are held back, and the one held is on the screen
// whenever the program waits, writes anything else, stops or ends.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kDrawStart = "\x1b" "7\x1b[?7l";  // save the cursor, no auto-wrap
const std::string kDrawEnd = "\x1b[?7h\x1b" "8";    // auto-wrap, the cursor back
const std::string kLineEnd = "\r\r\n";              // CR LF as the terminal driver passes it on (ONLCR)
const std::string kCopyLine = "copy:Copying A to B";
constexpr int kQuickFrames = 10004;                 // the last of them is frame 3
const std::string kLastQuick = ".. .";

std::string Drawn(const std::string& text) { return kDrawStart + text + kDrawEnd; }

struct Probe {
  std::string screen;  // every byte the probe wrote to its terminal
  int status = -1;     // 128 + n after signal n
};

// Runs the probe with `steps` on a pseudo-terminal of 24 by 80 that answers
// each position question with row 5; its standard output goes to the file
// `output` instead where one is named.
Probe RunProbe(const std::vector<std::string>& steps, const std::string& output = "") {
  Probe probe;
  int terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid == 0) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (!output.empty()) {
      int file = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (file < 0 || dup2(file, 1) < 0) _exit(126);
    }
    std::vector<char*> argv = {const_cast<char*>(FRAMES_PROBE)};
    for (const std::string& step : steps) argv.push_back(const_cast<char*>(step.c_str()));
    argv.push_back(nullptr);
    execv(FRAMES_PROBE, argv.data());
    _exit(127);
  }
  for (;;) {
    pollfd fd{terminal, POLLIN, 0};
    if (poll(&fd, 1, 10000) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char bytes[65536];
    ssize_t n = read(terminal, bytes, sizeof bytes);
    if (n <= 0) break;  // EIO once the probe has gone
    size_t before = probe.screen.size();
    probe.screen.append(bytes, static_cast<size_t>(n));
    if (probe.screen.find("\x1b[6n", before > 3 ? before - 3 : 0) != std::string::npos) {
      ssize_t ignored = write(terminal, "\x1b[5;1R", 6);
      (void)ignored;
    }
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  if (WIFEXITED(wait_status)) probe.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) probe.status = 128 + WTERMSIG(wait_status);
  close(terminal);
  return probe;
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


// With standard output redirected, the screen gets only the moves (the
// file gets every byte; see the end-to-end tests), and a move that would put
// the cursor where it stands already is not sent again until the screen
// changes.
TEST(Frames, RedirectedTheScreenGetsEachNewMoveOnce) {
  struct Row {
    const char* name;
    std::vector<std::string> steps;
    size_t moves;
  };
  const Row rows[] = {
      {"two lines of one length", {kCopyLine, "frames:500", "erase", kCopyLine, "frames:500", "erase", "end"}, 1},
      {"a resize between", {kCopyLine, "frames:500", "raise:28", "frames:500", "erase", "end"}, 2},
  };
  for (const Row& row : rows) {
    char name[] = "/tmp/lanxfer-frames-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    Probe probe = RunProbe(row.steps, name);
    unlink(name);
    EXPECT_EQ(probe.status, 0) << row.name;
    EXPECT_EQ(Count(probe.screen, "\x1b[16G"), row.moves) << row.name << "\n" << probe.screen;  // CHA
    EXPECT_EQ(probe.screen.find("...."), std::string::npos) << row.name;
  }
}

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
