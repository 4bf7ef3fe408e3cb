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
constexpr int kWaitSeconds = 10;   // for the program to start, stop or end, and the terminal to settle
// For the text a step waits for: what the program prints at once or after a
// key comes within this on a loaded machine, and a text that never comes (a
// wrong expectation, a wrong output) fails the test soon.
constexpr int kTextSeconds = 4;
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

namespace {

// One terminal run: a tmux server on a private socket whose one pane runs
// the program, the files in which the pane's shell leaves the program's pid,
// its exit status and the terminal's modes, and the waits on what the pane
// shows. The server and the files go with the session.
class TerminalSession {
 public:
  explicit TerminalSession(const TerminalRun& run)
      : run_(run), dir_(support::MakeTempDir("/tmp", "lanxfer-term-")), socket_((dir_ / "sock").string()) {
    if (dir_.empty()) failure_ = "no temporary directory";
  }
  ~TerminalSession() {
    if (dir_.empty()) return;
    Tmux({"kill-server"});
    support::RemoveTree(dir_);
  }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  const std::string& failure() const { return failure_; }

  // Starts the program in the pane and learns its pid.
  bool Start();
  // Plays one step; false when it failed (failure() says how).
  bool Play(const Step& step, size_t number);
  // Waits for the program's exit status; a run that failed, or that does
  // not end, is killed.
  void End(TerminalResult& result);
  // What the pane and the files show now.
  void Collect(TerminalResult& result);

 private:
  std::string File(const char* name) const { return Quote((dir_ / name).string()); }
  std::string Tmux(std::vector<std::string> words, bool capture = true) const {
    words.insert(words.begin(), {"tmux", "-S", socket_});
    return Command(std::move(words), capture);
  }
  std::string Pane(const std::string& format) const {
    return Trimmed(Tmux({"display-message", "-p", "-t", "run", format}));
  }
  std::string Screen() const { return Tmux({"capture-pane", "-p", "-J", "-t", "run"}); }
  // The screen, or the file that standard output goes to.
  std::string Shown() const { return run_.output_to_file ? ReadFile(dir_ / "out") : Screen(); }
  void TypeLine(const std::string& line) const {
    Tmux({"send-keys", "-t", "run", "-l", line});
    Tmux({"send-keys", "-t", "run", "Enter"});
  }
  template <typename Done>
  bool WaitUntil(Done done, const std::string& what, int seconds) {
    int64_t deadline = NowMilliseconds() + seconds * 1000;
    while (!done()) {
      if (NowMilliseconds() > deadline) {
        if (failure_.empty()) failure_ = "timed out after " + std::to_string(seconds) + " s waiting for " + what;
        return false;
      }
      Pause();
    }
    return true;
  }
  bool Settle();
  // The shell lines around the program, and the program's own line.
  std::vector<std::string> Before() const;
  std::vector<std::string> After() const;
  std::string ProgramLine() const;

  const TerminalRun& run_;
  const std::filesystem::path dir_;
  const std::string socket_;
  std::string failure_;
  pid_t pid_ = 0;
  std::string modes_during_;
  int asked_columns_ = 0;  // the width the last resize asked for
  int settled_ = 0;        // how many settles so far
};

std::string Joined(const std::vector<std::string>& lines, const std::string& between) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : between) + line;
  return text;
}

std::vector<std::string> TerminalSession::Before() const {
  std::vector<std::string> before;
  if (!run_.directory.empty()) before.push_back("cd " + Quote(run_.directory) + " || exit");
  before.push_back("stty -g > " + File("before"));
  if (run_.hide_cursor_first) before.push_back("printf '\\033[?25l'");  // DECTCEM reset
  return before;
}

std::vector<std::string> TerminalSession::After() const {
  return {"echo $? > " + File("status.new"), "stty -g > " + File("after"),
          "mv " + File("status.new") + " " + File("status")};
}

std::string TerminalSession::ProgramLine() const {
  std::string command = run_.environment.empty() ? "" : "env ";
  for (const std::string& setting : run_.environment) command += Quote(setting) + " ";
  // The setup runs in the program's own shell, so that a limit it sets binds
  // the program alone; its pid is known by then, so that a setup may stop it.
  std::string start = "echo $$ > " + (dir_ / "pid").string() + "; ";
  if (!run_.shell_setup.empty()) start += run_.shell_setup + "; ";
  start += "exec " + (run_.launcher.empty() ? "" : Quote(run_.launcher) + " ") + "\"$0\" \"$@\"";
  command += "sh -c " + Quote(start) + " " + Quote(LANXFER_BINARY);
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
  // " " + a string.
  for (const std::string& word : run_.arguments) {
    command += ' ';
    command += Quote(word);
  }
  if (run_.output_to_file) command += " > " + File("out");
  if (run_.as_job && run_.in_background) command += " &";
  return command;
}

bool TerminalSession::Start() {
  if (!failure_.empty()) return false;
  asked_columns_ = run_.columns;
  // The pane runs a script that records the modes around the run and the
  // exit status, then stays open so that the screen can be read. The traps
  // keep the script alive through a break meant for the program; a caught
  // signal is back to its default in the program. As a job, the same lines
  // are typed at the shell's prompt instead, so that the job is the program
  // alone, and the shell keeps the pane open.
  if (!run_.as_job) {
    std::ofstream(dir_ / "run.sh") << "trap : INT TERM HUP QUIT\n"
                                   << Joined(Before(), "\n") << "\n"
                                   << ProgramLine() << "\n"
                                   << Joined(After(), "\n") << "\n"
                                   << "exec sleep 600\n";
  }
  const std::string pane_command =
      run_.as_job ? "env -u ENV PS1='$ ' sh -i" : "sh " + (dir_ / "run.sh").string();
  Tmux({"-f", "/dev/null", "new-session", "-d", "-s", "run", "-x", std::to_string(run_.columns), "-y",
        std::to_string(run_.rows), pane_command},
       false);
  // Keys typed before the shell has started could be lost.
  if (run_.as_job) {
    if (!WaitUntil([&] { return Screen().rfind("$", 0) == 0; }, "the shell's prompt", kWaitSeconds)) return false;
    TypeLine(Joined(Before(), "; ") + "; " + ProgramLine());
  }
  if (!WaitUntil([&] { return !Trimmed(ReadFile(dir_ / "pid")).empty(); }, "the program to start", kWaitSeconds)) {
    return false;
  }
  pid_ = static_cast<pid_t>(std::stol(Trimmed(ReadFile(dir_ / "pid"))));
  return true;
}

// The terminal has the size the last resize asked for, and has read all
// that was written to it before: a title set behind those bytes shows only
// once it has.
bool TerminalSession::Settle() {
  std::string tty = Pane("#{pane_tty}");
  int fd = open(tty.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    failure_ = "the pane's terminal " + tty + " does not open";
    return false;
  }
  bool sized = WaitUntil(
      [&] {
        winsize size{};
        return ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col == asked_columns_;
      },
      "the terminal's new size", kWaitSeconds);
  std::string mark = "settled " + std::to_string(++settled_);
  std::string title = "\x1b]2;" + mark + "\x07";  // OSC 2: the title
  bool sent = sized && write(fd, title.data(), title.size()) == static_cast<ssize_t>(title.size());
  close(fd);
  if (sized && !sent) failure_ = "the title does not reach the pane's terminal";
  return sent &&
         WaitUntil([&] { return Pane("#{pane_title}") == mark; }, "the terminal to take in the output", kWaitSeconds);
}

bool TerminalSession::Play(const Step& step, size_t number) {
  const std::string which = "step " + std::to_string(number) + ": ";
  if (!step.wait_for.empty()) {
    const int seconds = step.patience_seconds > 0 ? step.patience_seconds : kTextSeconds;
    const auto times = static_cast<size_t>(step.times);
    if (!WaitUntil([&] { return Count(Shown(), step.wait_for) >= times; },
                   which + "\"" + step.wait_for + "\"" + (times > 1 ? " shown " + std::to_string(times) + " times" : ""),
                   seconds)) {
      // Redirected, what the program wrote is in no screen the test shows.
      if (run_.output_to_file) failure_ += "; the output holds:\n" + Shown();
      return false;
    }
  }
  if (step.until_stopped && !WaitUntil([&] { return IsStopped(pid_); }, which + "the program to stop", kWaitSeconds)) {
    return false;
  }
  if (step.settle && !Settle()) return false;
  if (step.read_modes) modes_during_ = Trimmed(Command({"stty", "-F", Pane("#{pane_tty}"), "-g"}));
  if (!step.keys.empty()) {
    std::vector<std::string> words = {"send-keys", "-t", "run"};
    words.insert(words.end(), step.keys.begin(), step.keys.end());
    Tmux(words);
  }
  if (step.signal != 0) kill(pid_, step.signal);
  if (step.resize_columns > 0) {
    Tmux({"resize-window", "-t", "run", "-x", std::to_string(step.resize_columns)});
    asked_columns_ = step.resize_columns;
  }
  return true;
}

void TerminalSession::End(TerminalResult& result) {
  // A step that failed waits for nothing more: the program may wait for a
  // key that never comes.
  bool ended = failure_.empty();
  if (ended && run_.as_job && WaitUntil([&] { return !IsAlive(pid_); }, "the program to end", kWaitSeconds)) {
    TypeLine(Joined(After(), "; "));
  }
  ended = ended && WaitUntil([&] { return std::filesystem::exists(dir_ / "status"); }, "the program to end",
                             kWaitSeconds);
  if (ended) {
    result.status = std::stoi(Trimmed(ReadFile(dir_ / "status")));
  } else if (pid_ > 0) {
    kill(pid_, SIGKILL);
  }
}

void TerminalSession::Collect(TerminalResult& result) {
  result.failure = failure_;
  if (dir_.empty()) return;
  result.screen = Screen();
  result.rows = Tmux({"capture-pane", "-p", "-t", "run"});
  result.history = Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "run"});
  std::istringstream cursor(Pane("#{cursor_x} #{cursor_y} #{cursor_flag}"));
  int x = -1;
  int y = -1;
  int visible = 0;
  cursor >> x >> y >> visible;
  result.cursor_column = x + 1;
  result.cursor_row = y + 1;
  result.cursor_visible = visible == 1;
  result.modes_before = Trimmed(ReadFile(dir_ / "before"));
  result.modes_during = modes_during_;
  result.modes_after = Trimmed(ReadFile(dir_ / "after"));
  result.output = ReadFile(dir_ / "out");
}

}  // namespace

TerminalResult RunInTerminal(const TerminalRun& run) {
  TerminalResult result;
  TerminalSession session(run);
  if (session.Start()) {
    for (size_t i = 0; i < run.steps.size() && session.Play(run.steps[i], i + 1); ++i) {
    }
    session.End(result);
  }
  session.Collect(result);
  return result;
}

}  // namespace binary
