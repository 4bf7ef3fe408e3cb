/*
 * Runs a program on a pseudo-terminal of its own and records what it writes there, and on request
 * its standard error through a pipe, until both have ended or the program has been silent too
 * long. RunOnTerminal forks the child, then loops: it polls, appends the new bytes to the Run and
 * calls `play`, which sees the screen so far through a Terminal and can type or resize in answer.
 * PositionAnswers is such a player, replying to cursor position questions.
 */
#include "tests/binary/probe_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace probeterminal {
namespace {

constexpr int kMostQuiet = 10000;  // milliseconds without a byte before the probe is killed
const std::string kAsk = "\x1b[6n";

int64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Appends what `fd` has; false once it has ended (EIO from a terminal whose
// other side is closed).
bool Gather(int fd, std::string& into) {
  char bytes[65536];
  ssize_t n = read(fd, bytes, sizeof bytes);
  // An interrupted read counts as still open, so the caller polls again; end of file and any other
  // error end the stream.
  if (n <= 0) return n < 0 && errno == EINTR;
  into.append(bytes, static_cast<size_t>(n));
  return true;
}

}  // namespace

void Terminal::Type(const std::string& bytes) const {
  ssize_t ignored = write(master, bytes.data(), bytes.size());
  (void)ignored;
}

void Terminal::Resize(unsigned short rows, unsigned short columns) const {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = columns;
  ioctl(master, TIOCSWINSZ, &size);
}

Run RunOnTerminal(const std::vector<std::string>& argv, const Options& options,
                  const std::function<void(const Terminal&)>& play) {
  Run run;
  int report[2] = {-1, -1};
  if (options.catch_errors && pipe(report) != 0) return run;
  int master = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (!options.output.empty()) {
      int file = open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (file < 0 || dup2(file, 1) < 0) _exit(126);
    }
    if (options.catch_errors) {
      dup2(report[1], 2);
      close(report[0]);
      close(report[1]);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent's copy of the write end must go, or the pipe would never report its end and the
  // loop would run until the quiet limit.
  if (options.catch_errors) close(report[1]);
  if (pid < 0) {
    if (options.catch_errors) close(report[0]);
    return run;
  }
  Terminal terminal{master, run.screen, run.report};
  bool screen_open = true;
  bool report_open = options.catch_errors;
  int64_t quiet_until = NowMilliseconds() + kMostQuiet;
  while (screen_open || report_open) {
    // poll skips a negative descriptor, so a side that has ended no longer wakes the loop.
    pollfd fds[2] = {{screen_open ? master : -1, POLLIN, 0}, {report_open ? report[0] : -1, POLLIN, 0}};
    // The 50 ms limit lets `play` run even while the program is silent; only output or a hangup
    // moves the deadline.
    if (poll(fds, 2, 50) > 0) quiet_until = NowMilliseconds() + kMostQuiet;
    if (fds[0].revents != 0) screen_open = Gather(master, run.screen);
    if (fds[1].revents != 0) report_open = Gather(report[0], run.report);
    play(terminal);
    if (NowMilliseconds() > quiet_until) {
      kill(pid, SIGKILL);
      break;
    }
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  // As a shell reports it: a probe killed above for silence gives 128 + 9 = 137.
  if (WIFSIGNALED(wait_status)) run.status = 128 + WTERMSIG(wait_status);
  if (options.catch_errors) close(report[0]);
  close(master);
  return run;
}

void PositionAnswers::operator()(const Terminal& terminal) {
  if (answer_.empty()) return;
  for (size_t at; (at = terminal.screen.find(kAsk, answered_up_to_)) != std::string::npos;) {
    terminal.Type((answered_up_to_ == 0 ? typed_ : "") + answer_);
    // One past the question's start, so each is answered once, and `typed_` goes only before the
    // first answer: a question at offset 0 already leaves 1 here.
    answered_up_to_ = at + 1;
  }
}

}  // namespace probeterminal
