// Other processes for tests: other users that hold a file while the test
// acts (flock, lockf, a plain open, another open through the file half), a
// file held by an open file description of the test's own, and children run
// for their exit status.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace support {

// A wait status as a shell shows it: the exit status, 128 + n after signal
// n, or `neither` for a process that only stopped.
int StatusOf(int wait_status, int neither = -1);

// Replaces a forked child with `words` (looked up in PATH); 127 when that failed.
[[noreturn]] void Exec(std::vector<std::string> words);

// Another process that holds a file, in a process group of its own so that
// whatever it starts goes with it. It prints a line that begins with
// "ready" once it holds what it holds; the constructor waits for that line.
// The whole group is killed and reaped when the holder goes.
class Holder {
 public:
  // A command such as {"sh", "-c", script, "sh", file} or {"python3", ...}.
  explicit Holder(const std::vector<std::string>& command);
  // A forked copy of the test that runs `body` with its standard output
  // going to the test; the child ends when `body` returns.
  explicit Holder(const std::function<void()>& body);
  Holder(Holder&& other) noexcept;
  Holder& operator=(Holder&&) = delete;
  ~Holder();

  void Release();  // ends the holder now
  bool ready() const { return failure_.empty(); }
  // Empty when the holder holds; else what went wrong.
  const std::string& failure() const { return failure_; }
  // The ready line as it came, without its line end: "ready 0".
  const std::string& said() const { return said_; }

 private:
  void Start(const std::function<void()>& child, const std::string& what);
  pid_t pid_ = -1;
  int out_ = -1;  // kept open while it lives, so that it can still write
  std::string failure_ = "not started";
  std::string said_;
};

// `script` for sh, with `words` as $1, $2 ...
std::vector<std::string> ShellCommand(const std::string& script, const std::vector<std::string>& words);

// Holds a file the way another process would: its own open file
// description, so that the locks it takes conflict with the program's.
class DescriptionHolder {
 public:
  explicit DescriptionHolder(const std::string& path);
  ~DescriptionHolder();
  DescriptionHolder(const DescriptionHolder&) = delete;
  DescriptionHolder& operator=(const DescriptionHolder&) = delete;
  bool Flock(bool exclusive);
  bool WriteLock(int64_t start, int64_t length);  // an open-file-description lock
  void Release();                                  // drops every lock, keeps the file open
  void Close();

 private:
  int fd_ = -1;
};

// Waits up to ten seconds until some process waits for a lock on `path`
// (a flock, fcntl or lockf lock that /proc/locks lists as blocked); false
// when none came.
bool WaitForLockWaiter(const std::string& path);

// A forked process that runs `action` and answers its exit status: 0 to
// 255 from the action, or -1 when it did not end by itself within ten
// seconds (it is killed then).
int InChild(const std::function<int()>& action);

}  // namespace support
