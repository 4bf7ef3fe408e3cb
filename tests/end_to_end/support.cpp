#include "tests/end_to_end/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace end_to_end {
namespace {

constexpr int kReadyMilliseconds = 10000;  // for a holder to take its lock
constexpr int kEndMilliseconds = 20000;    // for a background run to end
constexpr int kPollMilliseconds = 20;

int64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

[[noreturn]] void Exec(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

}  // namespace

TempDir::TempDir(const std::string& parent) {
  std::string pattern = parent + "/lxXXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Sub(const std::string& name) const {
  std::string sub = path_ + "/" + name;
  mkdir(sub.c_str(), 0755);
  return sub;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

timespec MTime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {0, 0};
  return st.st_mtim;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

void SetOldTime(const std::string& path, long nanoseconds) {
  const timespec times[2] = {{1500000000, nanoseconds}, {1500000000, nanoseconds}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 8192 * 13 + 1) % 251);
  return bytes;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Body(const std::string& output) {
  size_t end = output.find("\r\n\r\n");
  return end == std::string::npos ? "" : output.substr(end + 4);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string FlockScript() { return "flock \"-$1\" \"$2\" sh -c 'echo ready; exec sleep \"$0\"' \"$3\""; }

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

std::string OpenScript() {
  return "if [ \"$2\" = \"<\" ]; then exec 3<\"$1\"; else exec 3>>\"$1\"; fi; echo ready; exec sleep \"$3\"";
}

Holder::Holder(const std::string& script, const std::vector<std::string>& words) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    failure_ = "no pipe";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);  // so that its children go with it
    dup2(out[1], 1);
    std::vector<std::string> argv = {"sh", "-c", script, "holder"};
    argv.insert(argv.end(), words.begin(), words.end());
    Exec(argv);
  }
  close(out[1]);
  ready_ = out[0];
  if (pid_ < 0) {
    failure_ = "no fork";
    return;
  }
  setpgid(pid_, pid_);  // also here, so that no kill can come before the child's own
  std::string heard;
  int64_t deadline = NowMilliseconds() + kReadyMilliseconds;
  while (heard.find("ready\n") == std::string::npos) {
    int left = static_cast<int>(deadline - NowMilliseconds());
    pollfd fd = {ready_, POLLIN, 0};
    if (left <= 0 || poll(&fd, 1, left) <= 0) {
      failure_ = "holder never ready: " + script;
      return;
    }
    char bytes[64];
    ssize_t n = read(ready_, bytes, sizeof bytes);
    if (n <= 0) {
      failure_ = "holder ended before it was ready: " + script;
      return;
    }
    heard.append(bytes, static_cast<size_t>(n));
  }
}

Holder::~Holder() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    int ignored = 0;
    waitpid(pid_, &ignored, 0);
  }
  if (ready_ >= 0) close(ready_);
}

BackgroundRun::BackgroundRun(const std::vector<std::string>& arguments, const std::string& output_file)
    : output_file_(output_file) {
  signal(SIGPIPE, SIG_IGN);  // keys typed after the run ended are dropped
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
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
  close(in[0]);
  keys_ = in[1];
}

BackgroundRun::~BackgroundRun() {
  if (keys_ >= 0) close(keys_);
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
  if (write(keys_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    close(keys_);
    keys_ = -1;
  }
}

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
    if (waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0) {
      return false;
    }
    // A frame that does not fit whole waits: the pipe is full to within one.
    steady = waiting == last && waiting > capacity - 16 ? steady + 1 : 0;
    if (steady >= 5) return true;
    last = waiting;
    usleep(kPollMilliseconds * 1000);
  }
  return false;
}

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

int StalledRun::Finish() {
  if (pid_ <= 0) return -1;
  int64_t deadline = NowMilliseconds() + kEndMilliseconds;
  char bytes[4096];
  for (;;) {
    int left = static_cast<int>(deadline - NowMilliseconds());
    pollfd fd = {out_, POLLIN, 0};
    if (left <= 0 || poll(&fd, 1, left) <= 0) break;
    ssize_t n = read(out_, bytes, sizeof bytes);
    if (n <= 0) break;
    output_.append(bytes, static_cast<size_t>(n));
  }
  int wait_status = 0;
  if (NowMilliseconds() >= deadline) kill(pid_, SIGKILL);
  waitpid(pid_, &wait_status, 0);
  pid_ = -1;
  return NowMilliseconds() >= deadline ? -1 : StatusOf(wait_status);
}

}  // namespace end_to_end
