/*
 * Gives the host tests real files and real processes to work against. A test makes files under its
 * own temporary directory, turns their host paths into DOS names for the code under test, and
 * reads them back by host path. A Holder forks a child that reports through a pipe once it has the
 * file; the parent waits for that report, then keeps the child alive until Release kills and reaps
 * it. InChild instead runs a function in a forked child and hands back its exit status.
 */
#include "tests/host_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dos_bios.h"

namespace hosttest {

void TempDir::SetUp() {
  // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/lanxfer-host-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  root_ = pattern;
}

void TempDir::TearDown() {
  std::error_code ignored;
  // A test may have taken permissions away from the directory; without them back, remove_all could
  // not empty it.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::Host(const std::string& name) const { return root_ + "/" + name; }

std::string TempDir::Dos(const std::string& name) const { return DosName(Host(name)); }

std::string DosName(const std::string& host_path) {
  std::string name = "C:" + host_path;
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadBytes(const std::string& path) {
  // A missing file reads as an empty string, just like an empty one; Exists tells the two apart.
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

Holder::Holder(const std::vector<std::string>& command) {
  int ready_pipe[2];
  if (pipe2(ready_pipe, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);  // so that whatever the command starts ends with it
    // The copy on descriptor 1 does not inherit O_CLOEXEC, so the command keeps its standard
    // output while both original pipe ends close at exec.
    dup2(ready_pipe[1], 1);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // With the parent's write end closed, a child that dies early gives end of file instead of a
  // full wait.
  close(ready_pipe[1]);
  AwaitReady(ready_pipe[0]);
}

Holder Holder::Opening(const std::string& dos_name, uint8_t mode, int16_t& code) {
  Holder holder;
  int ready_pipe[2];
  if (pipe2(ready_pipe, O_CLOEXEC) != 0) return holder;
  holder.pid_ = fork();
  if (holder.pid_ == 0) {
    setpgid(0, 0);
    uint16_t handle = 0;
    int16_t opened = host::OpenFile(dos_name, mode, handle);
    char answer[16];
    int length = snprintf(answer, sizeof answer, "ready %d\n", opened);
    if (write(ready_pipe[1], answer, static_cast<size_t>(length)) < 0) _exit(1);
    pause();
    _exit(0);
  }
  close(ready_pipe[1]);
  char answer[32] = {};
  struct pollfd wait_for = {ready_pipe[0], POLLIN, 0};
  // Waits up to 10 seconds. On a timeout or end of file code is left untouched and ready() stays
  // false.
  if (poll(&wait_for, 1, 10000) == 1 && read(ready_pipe[0], answer, sizeof answer - 1) > 0) {
    holder.ready_ = std::string(answer).rfind("ready ", 0) == 0;
    code = static_cast<int16_t>(std::atoi(answer + 6));
  }
  close(ready_pipe[0]);
  return holder;
}

void Holder::AwaitReady(int from) {
  std::string seen;
  char bytes[64];
  struct pollfd wait_for = {from, POLLIN, 0};
  // Output is gathered across reads because "ready" may arrive in pieces; the 10 seconds start
  // anew with each read.
  while (seen.find("ready") == std::string::npos && poll(&wait_for, 1, 10000) == 1) {
    ssize_t got = read(from, bytes, sizeof bytes);
    if (got <= 0) break;
    seen.append(bytes, static_cast<size_t>(got));
  }
  ready_ = seen.find("ready") != std::string::npos;
  close(from);
}

// The source gives up its process id, so its destructor does not kill the child that now belongs
// to this object.
Holder::Holder(Holder&& other) noexcept : pid_(other.pid_), ready_(other.ready_) { other.pid_ = -1; }

Holder::~Holder() { Release(); }

void Holder::Release() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);  // the holder's own process group
  // The child sets up its group itself, so an early Release may find no group yet; this reaches
  // the child in that case.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int InChild(const std::function<int()>& action) {
  pid_t child = fork();
  // _exit keeps the child from running the test program's exit handlers. Only the low byte
  // survives, so an action answering -1 gives 255.
  if (child == 0) _exit(action() & 0xFF);
  // 1000 polls of 10 ms give the child about 10 seconds before it is killed.
  for (int waited = 0; waited < 1000; ++waited) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

}  // namespace hosttest
