/*
 * Starts the program under test as a child process and gives the tests a hold on it while it runs,
 * next to small helpers for its output, for signals and for the shell scripts that keep files
 * busy. The children are forked, put in a session of their own, given new standard streams and
 * then replaced by the program. BackgroundRun sends output to a file that is polled for text,
 * while StalledRun leaves it unread in a small pipe so that the program blocks in mid-copy. A test
 * would call WaitUntilStalled first, then act through Stop, Send or Signal, and call Finish last,
 * which drains the pipe and reaps the child.
 */
#include "tests/end_to_end/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace end_to_end {
namespace {

constexpr int kReadyMilliseconds = 4000;   // for a run to show what the test waits for, printed at once
constexpr int kEndMilliseconds = 20000;    // for a background run to end
// Also sets how long WaitUntilStalled watches a steady pipe: five equal looks are about 100 ms.
constexpr int kPollMilliseconds = 20;

using support::Exec;
using support::NowMilliseconds;
using support::StatusOf;

}  // namespace

// Cuts behind the first empty line, the 4 being the two line ends; output without one gives an
// empty string.
std::string Body(const std::string& output) {
  size_t end = output.find("\r\n\r\n");
  return end == std::string::npos ? "" : output.substr(end + 4);
}

std::string SignalName(int signal_number) {
  // SIGRTMIN is a value the C library supplies at run time, so these are comparisons and not
  // switch cases.
  if (signal_number == SIGRTMIN) return "SIGRTMIN";
  if (signal_number > SIGRTMIN) return "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
  const char* name = sigabbrev_np(signal_number);
  return name != nullptr ? std::string("SIG") + name : std::to_string(signal_number);
}

std::vector<int> EndingSignals() {
  // Worked out once, at the first call, since it forks a child for nearly every signal; later
  // calls return the same list.
  static const std::vector<int> found = [] {
    const int kept_apart[] = {SIGKILL, SIGPIPE, SIGXFSZ, SIGIO,  SIGSEGV, SIGBUS,
                              SIGFPE,  SIGILL,  SIGABRT, SIGTRAP, SIGSYS};
    std::vector<int> signals;
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
      if (signal_number > SIGSYS && signal_number < SIGRTMIN) continue;
      bool apart = false;
      for (int kept : kept_apart) apart = apart || kept == signal_number;
      if (apart) continue;
      pid_t child = fork();
      if (child == 0) {
        // Some default actions dump core; the limit keeps these children from leaving core files
        // behind.
        rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // A child inherits ignored signals and the blocked mask. Without both resets raise could
        // return, and a signal that ends programs would pass for one ignored by default.
        signal(signal_number, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal_number);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(signal_number);
        _exit(0);  // ignored by default
      }
      int wait_status = 0;
      // WUNTRACED reports a stopped child too; without it, a signal that stops by default would
      // leave this wait hanging.
      if (child < 0 || waitpid(child, &wait_status, WUNTRACED) != child) continue;
      if (WIFSTOPPED(wait_status)) {  // stopped by default
        kill(child, SIGKILL);
        waitpid(child, &wait_status, 0);
        continue;
      }
      if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal_number) signals.push_back(signal_number);
    }
    return signals;
  }();
  return found;
}

// For 2 blocks this gives "....", " ..." and ". .." in one string; the fifth block starts the
// cycle again with " ...".
std::string SpinnerFrames(size_t blocks) {
  static const char* const kFrames[4] = {" ...", ". ..", ".. .", "... "};
  std::string frames = "....";
  for (size_t block = 0; block < blocks; ++block) frames += kFrames[block % 4];
  return frames;
}

// flock runs the inner sh only once it has the lock, so "ready" means held. The third word reaches
// that sh as its $0, the seconds to sleep.
std::string FlockScript() { return "flock \"-$1\" \"$2\" sh -c 'echo ready; exec sleep \"$0\"' \"$3\""; }

// lockf takes the length before the start, the reverse of the script's own words. The flush
// matters because Python buffers output that goes to no terminal, and "ready" would otherwise wait
// until the sleep is over.
std::string LockfScript() {
  return "exec python3 -c '\n"
         "import fcntl, sys, time\n"
         "path, mode, start, length, seconds = sys.argv[1:]\n"
         "f = open(path, \"r+b\" if mode == \"ex\" else \"rb\")\n"
         "fcntl.lockf(f, fcntl.LOCK_EX if mode == \"ex\" else fcntl.LOCK_SH, int(length), int(start))\n"
         "print(\"ready\", flush=True)\n"
         "time.sleep(float(seconds))\n"
         "' \"$@\"";
}

// Descriptor 3 stays open across the exec, so sleep itself holds the file; ">>" opens for writing
// without truncating.
std::string OpenScript() {
  return "if [ \"$2\" = \"<\" ]; then exec 3<\"$1\"; else exec 3>>\"$1\"; fi; echo ready; exec sleep \"$3\"";
}

BackgroundRun::BackgroundRun(const std::vector<std::string>& arguments, const std::string& output_file,
                             KeysFrom keys_from)
    : output_file_(output_file) {
  signal(SIGPIPE, SIG_IGN);  // keys typed after the run ended are dropped
  int in[2];
  if (keys_from == KeysFrom::kPipe) {
    if (pipe2(in, O_CLOEXEC) != 0) return;
  } else {
    // The terminal side is opened here with O_NOCTTY, so that it becomes
    // nobody's controlling terminal.
    in[1] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (in[1] < 0 || grantpt(in[1]) != 0 || unlockpt(in[1]) != 0) return;
    in[0] = open(ptsname(in[1]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (in[0] < 0) return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    setsid();  // no controlling terminal, as over pipes
    dup2(in[0], 0);
    int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    std::vector<std::string> argv = {LANXFER_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Exec(argv);
  }
  // With the parent's copy closed, the program is the pipe's last reader, so typing after its end
  // fails instead of filling the pipe.
  close(in[0]);
  keys_ = in[1];
}

BackgroundRun::~BackgroundRun() {
  if (keys_ >= 0) close(keys_);
  // A status of -1 means the child was not reaped yet, so its process id cannot have passed to
  // another process.
  if (pid_ > 0 && status_ == -1) {
    kill(pid_, SIGKILL);
    int ignored = 0;
    waitpid(pid_, &ignored, 0);
  }
}

bool BackgroundRun::WaitFor(const std::string& text) {
  int64_t deadline = NowMilliseconds() + kReadyMilliseconds;
  while (Output().find(text) == std::string::npos) {
    if (NowMilliseconds() > deadline) return false;
    usleep(kPollMilliseconds * 1000);
  }
  return true;
}

void BackgroundRun::Type(const std::string& keys) {
  if (keys_ < 0) return;
  // A failed or short write closes the keys for good, and later calls do nothing.
  if (write(keys_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    close(keys_);
    keys_ = -1;
  }
}

void BackgroundRun::Send(int signal_number) {
  if (pid_ > 0 && status_ == -1) kill(pid_, signal_number);
}

// The status is kept, so a second call answers the same without waiting. After a timeout pid_ is
// -1, which stops Send and the destructor from signalling a reaped process.
int BackgroundRun::Wait() {
  if (pid_ <= 0 || status_ != -1) return status_;
  int64_t deadline = NowMilliseconds() + kEndMilliseconds;
  int wait_status = 0;
  while (waitpid(pid_, &wait_status, WNOHANG) == 0) {
    if (NowMilliseconds() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &wait_status, 0);
      pid_ = -1;
      return -1;
    }
    usleep(kPollMilliseconds * 1000);
  }
  status_ = StatusOf(wait_status);
  return status_;
}

std::string BackgroundRun::Output() const { return ReadFile(output_file_); }

LimitedRun RunWithFileSizeLimit(const std::string& source, const std::string& destination, uint64_t limit) {
  LimitedRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no screen: every frame goes to the pipe
    rlimit most{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    // Set in the child, so the test's own writes stay unlimited; the limit applies to files and
    // not to the output pipe.
    setrlimit(RLIMIT_FSIZE, &most);
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out[1], 1);
    Exec({LANXFER_BINARY, source, destination});
  }
  // The read loop below ends only when no writer is left, the parent's own copy included.
  close(out[1]);
  char bytes[4096];
  // Read to the end before waiting: a program blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(out[0], bytes, sizeof bytes)) > 0;) run.output.append(bytes, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

StalledRun::StalledRun(const std::vector<std::string>& arguments) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  fcntl(out[1], F_SETPIPE_SZ, 4096);  // one page: a few hundred frames fill it
  pid_ = fork();
  if (pid_ == 0) {
    setsid();  // no controlling terminal, so no screen: every frame goes to the pipe
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out[1], 1);
    std::vector<std::string> argv = {LANXFER_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Exec(argv);
  }
  close(out[1]);
  out_ = out[0];
}

StalledRun::~StalledRun() {
  if (out_ >= 0) close(out_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int ignored = 0;
    waitpid(pid_, &ignored, 0);
  }
}

bool StalledRun::WaitUntilStalled() {
  if (pid_ <= 0) return false;
  int capacity = fcntl(out_, F_GETPIPE_SZ);
  int64_t deadline = NowMilliseconds() + kReadyMilliseconds;
  int last = -1;
  int steady = 0;
  while (NowMilliseconds() < deadline) {
    int waiting = 0;
    if (ioctl(out_, FIONREAD, &waiting) != 0) return false;
    siginfo_t ended = {};
    // WNOWAIT leaves an ended child unreaped, so that Finish can still collect its status. si_pid
    // stays 0 while the child runs.
    if (waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0) {
      return false;
    }
    // Output is written in pieces of up to a few KiB, and a piece that does
    // not fit whole waits: the pipe is full to within one.
    steady = waiting == last && waiting > capacity / 2 ? steady + 1 : 0;
    if (steady >= 5) return true;
    last = waiting;
    usleep(kPollMilliseconds * 1000);
  }
  return false;
}

void StalledRun::Send(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

// Leaves the pipe unread throughout, so the program has to end while its output is still blocked.
void StalledRun::Signal(int signal_number) {
  if (pid_ <= 0 || kill(pid_, signal_number) != 0) return;
  int64_t deadline = NowMilliseconds() + kEndMilliseconds;
  while (NowMilliseconds() < deadline) {
    siginfo_t ended = {};
    if (waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0) {
      return;
    }
    usleep(kPollMilliseconds * 1000);
  }
}

bool StalledRun::Stop() {
  if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0) return false;
  siginfo_t state = {};
  // Without WNOHANG this blocks until the child has either stopped or ended; si_code then tells
  // which.
  if (waitid(P_PID, static_cast<id_t>(pid_), &state, WSTOPPED | WEXITED | WNOWAIT) != 0) return false;
  if (state.si_code != CLD_STOPPED) return false;
  int flags = fcntl(out_, F_GETFL);
  // The stopped program still holds the write end, so a blocking read of the emptied pipe would
  // hang rather than report the end.
  fcntl(out_, F_SETFL, flags | O_NONBLOCK);
  char bytes[4096];
  for (ssize_t n; (n = read(out_, bytes, sizeof bytes)) > 0;) output_.append(bytes, static_cast<size_t>(n));
  fcntl(out_, F_SETFL, flags);
  return true;
}

void StalledRun::Continue() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

int StalledRun::Finish() {
  if (pid_ <= 0) return -1;
  int64_t deadline = NowMilliseconds() + kEndMilliseconds;
  char bytes[4096];
  for (;;) {
    int left = static_cast<int>(deadline - NowMilliseconds());
    pollfd fd = {out_, POLLIN, 0};
    // One deadline covers the whole drain: each poll gets only the time left, so steady output
    // cannot prolong it.
    if (left <= 0 || poll(&fd, 1, left) <= 0) break;
    ssize_t n = read(out_, bytes, sizeof bytes);
    if (n <= 0) break;
    output_.append(bytes, static_cast<size_t>(n));
  }
  int wait_status = 0;
  if (NowMilliseconds() >= deadline) kill(pid_, SIGKILL);
  waitpid(pid_, &wait_status, 0);
  // The child is reaped, so the destructor must not signal this id; another Finish answers -1.
  pid_ = -1;
  return NowMilliseconds() >= deadline ? -1 : StatusOf(wait_status);
}

}  // namespace end_to_end
