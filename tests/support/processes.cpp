/*
 * Starts and ends helper processes and takes locks that conflict with those of the program under
 * test. Both Holder constructors go through Start, which forks, sends the child's standard output
 * into a pipe and reads it until the ready line, an end of output or the deadline. Release then
 * kills and reaps the child. DescriptionHolder needs no process, because its locks belong to its
 * own open file. The waits are bounded by the monotonic clock.
 */
#include "tests/support/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <utility>

#include "tests/support/clock.h"

namespace support {
namespace {

constexpr int kReadyMilliseconds = 10000;  // for a holder to take its lock
constexpr int kChildMilliseconds = 10000;  // for a child of InChild to end
constexpr int kWaiterMilliseconds = 10000;  // for another process to wait for a lock

}  // namespace

int StatusOf(int wait_status, int neither) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // A process killed by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return neither;
}

void Exec(std::vector<std::string> words) {
  std::vector<char*> argv;
  // argv points into `words`, this function's own copy, which has to stay unchanged until execvp.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
  // run or be flushed twice.
  _exit(127);
}

std::vector<std::string> ShellCommand(const std::string& script, const std::vector<std::string>& words) {
  // After the script sh takes the next word as $0, so "holder" fills that place and `words` begin
  // at $1.
  std::vector<std::string> command = {"sh", "-c", script, "holder"};
  command.insert(command.end(), words.begin(), words.end());
  return command;
}

Holder::Holder(const std::vector<std::string>& command) {
  std::string what;
  for (const std::string& word : command) what += (what.empty() ? "" : " ") + word;
  Start([&command] { Exec(command); }, what);
}

Holder::Holder(const std::function<void()>& body) {
  Start(
      [&body] {
        body();
        _exit(0);
      },
      "a forked holder");
}

void Holder::Start(const std::function<void()>& child, const std::string& what) {
  int out[2];
  // Close-on-exec keeps both ends out of programs started later; the copy that dup2 makes as
  // descriptor 1 does not have the flag and survives exec.
  if (pipe2(out, O_CLOEXEC) != 0) {
    failure_ = "no pipe";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);  // so that its children go with it
    dup2(out[1], 1);
    child();
    _exit(127);
  }
  // While the parent held a write end, read could never report the end of output after the child
  // died.
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    failure_ = "no fork";
    return;
  }
  setpgid(pid_, pid_);  // also here, so that no kill can come before the child's own
  std::string heard;
  int64_t deadline = NowMilliseconds() + kReadyMilliseconds;
  for (;;) {
    size_t ready = heard.rfind("ready", std::string::npos);
    size_t end = ready == std::string::npos ? std::string::npos : heard.find('\n', ready);
    // The word counts only at the start of a line and once its line end has come: "not ready\n" is
    // passed over, and "rea" followed by "dy 0\n" is found on the next pass.
    if (end != std::string::npos && (ready == 0 || heard[ready - 1] == '\n')) {
      said_ = heard.substr(ready, end - ready);
      failure_.clear();
      break;
    }
    // Counted anew on each pass, so a child that keeps printing other lines cannot stretch the
    // wait.
    int left = static_cast<int>(deadline - NowMilliseconds());
    pollfd fd = {out[0], POLLIN, 0};
    if (left <= 0 || poll(&fd, 1, left) <= 0) {
      failure_ = "holder never ready: " + what;
      break;
    }
    char bytes[64];
    ssize_t n = read(out[0], bytes, sizeof bytes);
    if (n <= 0) {
      failure_ = "holder ended before it was ready: " + what;
      break;
    }
    heard.append(bytes, static_cast<size_t>(n));
  }
  // Kept after a failed wait as well, so that Release closes the pipe along with ending the child.
  out_ = out[0];
}

Holder::Holder(Holder&& other) noexcept
    : pid_(other.pid_), out_(other.out_), failure_(std::move(other.failure_)), said_(std::move(other.said_)) {
  // The source must forget the child, or its destructor would kill the process that the new object
  // now owns.
  other.pid_ = -1;
  other.out_ = -1;
}

Holder::~Holder() { Release(); }

void Holder::Release() {
  // The guard matters: kill with -1 would signal every process the user may signal. It also makes
  // a second call, such as the destructor's, harmless.
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);  // the holder's own process group
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (out_ >= 0) close(out_);
  out_ = -1;
}

DescriptionHolder::DescriptionHolder(const std::string& path) { fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC); }

DescriptionHolder::~DescriptionHolder() { Close(); }

// Blocks until the lock is granted, unlike WriteLock, which answers false at once on a conflict.
bool DescriptionHolder::Flock(bool exclusive) { return fd_ >= 0 && flock(fd_, exclusive ? LOCK_EX : LOCK_SH) == 0; }

bool DescriptionHolder::WriteLock(int64_t start, int64_t length) {
  // Zeroed because open-file-description locks require l_pid to be 0.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  // A length of 0 reaches to the end of the file, however far it grows.
  lock.l_len = length;
  return fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
}

void DescriptionHolder::Release() {
  if (fd_ < 0) return;
  // flock locks and record locks are separate kinds, so each needs its own unlocking; the zero
  // start and length below cover the whole file.
  flock(fd_, LOCK_UN);
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  fcntl(fd_, F_OFD_SETLK, &lock);
}

void DescriptionHolder::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool WaitForLockWaiter(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  // A waiter's line: "4: -> FLOCK  ADVISORY  READ 1234 fe:00:10960896 0 EOF".
  char file[64];
  // Device numbers in hex and the inode in decimal, as the kernel lists them. The blanks on both
  // sides keep inode 109 from matching 1096.
  snprintf(file, sizeof file, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
           static_cast<unsigned long long>(st.st_ino));
  int64_t deadline = NowMilliseconds() + kWaiterMilliseconds;
  while (NowMilliseconds() < deadline) {
    // Opened afresh on each pass to get the current list.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find(": -> ") != std::string::npos && line.find(file) != std::string::npos) return true;
    }
    usleep(10000);
  }
  return false;
}

int InChild(const std::function<int()>& action) {
  pid_t child = fork();
  // An exit status holds eight bits: 256 comes back as 0 and -1 as 255.
  if (child == 0) _exit(action() & 0xFF);
  int64_t deadline = NowMilliseconds() + kChildMilliseconds;
  while (NowMilliseconds() < deadline) {
    int status = 0;
    // With WNOHANG the answer is 0 while the child still runs; a child ended by a signal gives -1.
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

}  // namespace support
