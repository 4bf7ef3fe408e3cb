#include "tests/binary/runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/clock.h"
#include "tests/support/files.h"
#include "tests/support/names.h"
#include "tests/support/processes.h"

extern char** environ;

namespace binary {
namespace {

constexpr int kRunSeconds = 20;    // a run longer than this is taken as hung
constexpr int kWaitSeconds = 10;   // for the screen to show what a step waits for
constexpr int kPollMilliseconds = 20;

using support::Count;
using support::NowMilliseconds;
using support::ReadFile;

int StatusOf(int wait_status) { return support::StatusOf(wait_status, kHung); }

void Pause() { usleep(kPollMilliseconds * 1000); }

std::vector<char*> Argv(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs a helper command (tmux) and answers its standard output. Its standard
// error is dropped; so is the output of one that starts the tmux server,
// which would otherwise hold the pipe open for as long as it runs.
std::string Command(std::vector<std::string> words, bool capture = true) {
  int out[2];
  if (pipe(out) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> argv = Argv(words);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char bytes[4096];
  ssize_t n = 0;
  while (spawned == 0 && (n = read(out[0], bytes, sizeof bytes)) != 0) {
    if (n > 0) text.append(bytes, static_cast<size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  close(out[0]);
  int wait_status = 0;
  if (spawned == 0) waitpid(pid, &wait_status, 0);
  return text;
}

// A process's state as /proc/<pid>/stat gives it after the name in
// parentheses: 'T' stopped by a signal, 'Z' ended and not yet reaped; 0
// when there is no such process.
char ProcessState(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : '\0';
}

bool IsStopped(pid_t pid) { return ProcessState(pid) == 'T'; }
bool IsAlive(pid_t pid) { return ProcessState(pid) != '\0' && ProcessState(pid) != 'Z'; }

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

}  // namespace

PipeResult RunWithPipes(const PipeRun& run, const std::string& output_to) {
  signal(SIGPIPE, SIG_IGN);  // the program may end before it read all its input
  PipeResult result;
  int in[2];
  int out[2];
  int err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
  std::vector<std::string> words = {LANXFER_BINARY};
  words.insert(words.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv = Argv(words);
  // The keys are in the pipe before the program starts, so that a key meant
  // for its first moments (an Esc before the second file) is never late.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  while (written < run.input.size()) {
    ssize_t n = write(in[1], run.input.data() + written, run.input.size() - written);
    if (n <= 0) break;  // the pipe is full: the rest follows as the program reads
    written += static_cast<size_t>(n);
  }
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: the program has no screen
    dup2(in[0], 0);
    int output = output_to.empty() ? out[1] : open(output_to.c_str(), O_WRONLY);
    if (output < 0) _exit(125);
    dup2(output, 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (written == run.input.size()) {
    close(in[1]);
    in[1] = -1;
  }
  int64_t deadline = NowMilliseconds() + kRunSeconds * 1000;
  // Both outputs are read to their end: the program has closed them, so it
  // has ended or is about to.
  bool open_output = true;
  bool open_errors = true;
  auto drain = [](pollfd& fd, bool& open, std::string& into) {
    if (fd.revents == 0) return;
    char bytes[4096];
    ssize_t n = read(fd.fd, bytes, sizeof bytes);
    if (n > 0) into.append(bytes, static_cast<size_t>(n));
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      open = false;
    }
  };
  while ((open_output || open_errors) && NowMilliseconds() < deadline) {
    pollfd fds[3] = {{open_output ? out[0] : -1, POLLIN, 0},
                     {open_errors ? err[0] : -1, POLLIN, 0},
                     {in[1], POLLOUT, 0}};
    if (poll(fds, in[1] >= 0 ? 3 : 2, kPollMilliseconds * 10) <= 0) continue;
    drain(fds[0], open_output, result.output);
    drain(fds[1], open_errors, result.errors);
    if (in[1] >= 0 && fds[2].revents != 0) {
      ssize_t n = write(in[1], run.input.data() + written, run.input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == run.input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  std::fwrite(result.errors.data(), 1, result.errors.size(), stderr);  // a sanitizer's report, say
  int wait_status = 0;
  if (open_output || open_errors) {
    kill(pid, SIGKILL);
    waitpid(pid, &wait_status, 0);
    result.status = kHung;
    return result;
  }
  waitpid(pid, &wait_status, 0);
  result.status = StatusOf(wait_status);
  return result;
}

TerminalResult RunInTerminal(const TerminalRun& run) {
  TerminalResult result;
  const std::filesystem::path dir = support::MakeTempDir("/tmp", "lanxfer-term-");
  if (dir.empty()) {
    result.failure = "no temporary directory";
    return result;
  }
  const std::string socket = (dir / "sock").string();
  auto file = [&](const char* name) { return Quote((dir / name).string()); };

  // The pane runs a script that records the modes around the run and the
  // exit status, then stays open so that the screen can be read. The traps
  // keep the script alive through a break meant for the program; a caught
  // signal is back to its default in the program. As a job, the same lines
  // are typed at the shell's prompt instead, so that the job is the program
  // alone, and the shell keeps the pane open.
  std::string command = run.environment.empty() ? "" : "env ";
  for (const std::string& setting : run.environment) command += Quote(setting) + " ";
  // The setup runs in the program's own shell, so that a limit it sets binds
  // the program alone; its pid is known by then, so that a setup may stop it.
  std::string start = "echo $$ > " + (dir / "pid").string() + "; ";
  if (!run.shell_setup.empty()) start += run.shell_setup + "; ";
  start += "exec \"$0\" \"$@\"";
  command += "sh -c " + Quote(start) + " " + Quote(LANXFER_BINARY);
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
  // " " + a string.
  for (const std::string& word : run.arguments) {
    command += ' ';
    command += Quote(word);
  }
  if (run.output_to_file) command += " > " + file("out");
  std::vector<std::string> before;
  if (!run.directory.empty()) before.push_back("cd " + Quote(run.directory) + " || exit");
  before.push_back("stty -g > " + file("before"));
  if (run.hide_cursor_first) before.push_back("printf '\\033[?25l'");  // DECTCEM reset
  const std::vector<std::string> after = {"echo $? > " + file("status.new"), "stty -g > " + file("after"),
                                          "mv " + file("status.new") + " " + file("status")};
  auto joined = [](const std::vector<std::string>& lines, const std::string& between) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : between) + line;
    return text;
  };
  if (!run.as_job) {
    std::ofstream(dir / "run.sh") << "trap : INT TERM HUP QUIT\n"
                                  << joined(before, "\n") << "\n"
                                  << command << "\n"
                                  << joined(after, "\n") << "\n"
                                  << "exec sleep 600\n";
  }
  const std::string pane_command = run.as_job ? "env -u ENV PS1='$ ' sh -i" : "sh " + (dir / "run.sh").string();
  Command({"tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-s", "run", "-x",
           std::to_string(run.columns), "-y", std::to_string(run.rows), pane_command},
          false);
  auto type_line = [&](const std::string& line) {
    Command({"tmux", "-S", socket, "send-keys", "-t", "run", "-l", line});
    Command({"tmux", "-S", socket, "send-keys", "-t", "run", "Enter"});
  };
  auto screen = [&] { return Command({"tmux", "-S", socket, "capture-pane", "-p", "-J", "-t", "run"}); };
  auto wait_until = [&](auto done, const std::string& what) {
    int64_t deadline = NowMilliseconds() + kWaitSeconds * 1000;
    while (!done()) {
      if (NowMilliseconds() > deadline) {
        if (result.failure.empty()) result.failure = "timed out waiting for " + what;
        return false;
      }
      Pause();
    }
    return true;
  };
  // Keys typed before the shell has started could be lost.
  if (run.as_job && wait_until([&] { return screen().rfind("$", 0) == 0; }, "the shell's prompt")) {
    type_line(joined(before, "; ") + "; " + command);
  }
  // The terminal has the size the last resize asked for, and has read all
  // that was written to it before: a title set behind those bytes shows
  // only once it has.
  int asked_columns = run.columns;
  int settled = 0;
  auto settle = [&] {
    std::string tty = Trimmed(Command({"tmux", "-S", socket, "display-message", "-p", "-t", "run", "#{pane_tty}"}));
    int fd = open(tty.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      result.failure = "the pane's terminal " + tty + " does not open";
      return false;
    }
    bool sized = wait_until(
        [&] {
          winsize size{};
          return ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col == asked_columns;
        },
        "the terminal's new size");
    std::string mark = "settled " + std::to_string(++settled);
    std::string title = "\x1b]2;" + mark + "\x07";  // OSC 2: the title
    bool sent = sized && write(fd, title.data(), title.size()) == static_cast<ssize_t>(title.size());
    close(fd);
    if (sized && !sent) result.failure = "the title does not reach the pane's terminal";
    return sent && wait_until(
                       [&] {
                         return Trimmed(Command({"tmux", "-S", socket, "display-message", "-p", "-t", "run",
                                                 "#{pane_title}"})) == mark;
                       },
                       "the terminal to take in the output");
  };
  pid_t pid = 0;
  if (wait_until([&] { return !Trimmed(ReadFile(dir / "pid")).empty(); }, "the program to start")) {
    pid = static_cast<pid_t>(std::stol(Trimmed(ReadFile(dir / "pid"))));
  }
  for (const Step& step : run.steps) {
    if (!result.failure.empty()) break;
    if (!step.wait_for.empty() &&
        !wait_until([&] {
          std::string shown = run.output_to_file ? ReadFile(dir / "out") : screen();
          return Count(shown, step.wait_for) >= static_cast<size_t>(step.times);
        },
                    "\"" + step.wait_for + "\"")) {
      break;
    }
    if (step.until_stopped && !wait_until([&] { return pid > 0 && IsStopped(pid); }, "the program to stop")) {
      break;
    }
    if (step.settle && !settle()) break;
    if (step.read_modes) {
      std::string tty = Trimmed(Command({"tmux", "-S", socket, "display-message", "-p", "-t", "run",
                                         "#{pane_tty}"}));
      result.modes_during = Trimmed(Command({"stty", "-F", tty, "-g"}));
    }
    if (!step.keys.empty()) {
      std::vector<std::string> words = {"tmux", "-S", socket, "send-keys", "-t", "run"};
      words.insert(words.end(), step.keys.begin(), step.keys.end());
      Command(words);
    }
    if (step.signal != 0 && pid > 0) kill(pid, step.signal);
    if (step.resize_columns > 0) {
      Command({"tmux", "-S", socket, "resize-window", "-t", "run", "-x", std::to_string(step.resize_columns)});
      asked_columns = step.resize_columns;
    }
  }
  if (run.as_job && pid > 0 && wait_until([&] { return !IsAlive(pid); }, "the program to end")) {
    type_line(joined(after, "; "));
  }
  if (wait_until([&] { return std::filesystem::exists(dir / "status"); }, "the program to end")) {
    result.status = std::stoi(Trimmed(ReadFile(dir / "status")));
  } else if (pid > 0) {
    kill(pid, SIGKILL);
  }
  result.screen = screen();
  result.rows = Command({"tmux", "-S", socket, "capture-pane", "-p", "-t", "run"});
  result.history = Command({"tmux", "-S", socket, "capture-pane", "-p", "-J", "-S", "-", "-t", "run"});
  std::istringstream cursor(Command({"tmux", "-S", socket, "display-message", "-p", "-t", "run",
                                     "#{cursor_x} #{cursor_y} #{cursor_flag}"}));
  int x = -1;
  int y = -1;
  int visible = 0;
  cursor >> x >> y >> visible;
  result.cursor_column = x + 1;
  result.cursor_row = y + 1;
  result.cursor_visible = visible == 1;
  result.modes_before = Trimmed(ReadFile(dir / "before"));
  result.modes_after = Trimmed(ReadFile(dir / "after"));
  result.output = ReadFile(dir / "out");
  Command({"tmux", "-S", socket, "kill-server"});
  support::RemoveTree(dir);
  return result;
}

}  // namespace binary
