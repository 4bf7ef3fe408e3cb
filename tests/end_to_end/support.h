// What the end-to-end tests need around the real binary: short temporary
// directories, files and their stamps, other users that hold files while
// the program runs (flock, lockf, a plain open), and a run of the program
// that goes on in the background while the test acts beside it.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/clock.h"
#include "tests/support/files.h"
#include "tests/support/names.h"
#include "tests/support/processes.h"

namespace end_to_end {

// The lock prompt as the program prints it, its closing blank included.
inline const std::string kLockPrompt = "File Locked - Retry in 5 secs: (S)kip, (A)bort? ";

using support::Count;
using support::Exists;
using support::MTime;
using support::Pattern;
using support::Rows;
using support::ReadFile;
using support::SameTime;
using support::SetOldTime;
using support::SetTime;
using support::SizeOf;
using support::TempDir;
using support::TrimmedRight;
using support::Upper;
using support::WriteFile;

// The output after the banner (which ends in an empty line).
std::string Body(const std::string& output);

// What the spinner prints behind a copy line on redirected output as
// `blocks` blocks are written: frame 0, then one frame a block.
std::string SpinnerFrames(size_t blocks);

// A signal as rows name it: SIGTERM, SIGRTMIN+3.
std::string SignalName(int signal_number);

// The signals that the program ends by, after its ending work, as every
// program ends by them at their default action: found from the kernel's
// default actions (each raised in a child at its default), less SIGKILL,
// which no program can catch, the C library's own signals below SIGRTMIN,
// which no program can take, those the program ignores on purpose
// (SIGPIPE, SIGXFSZ, SIGIO), and the faults, which end it by a way of their
// own and have rows of their own.
std::vector<int> EndingSignals();

// Another user of a file: a shell script run in a process group of its
// own. It prints "ready" once it holds what it holds; the constructor waits
// for that. The whole group is killed and reaped when the holder goes.
class Holder : public support::Holder {
 public:
  // `script` is run by sh with `words` as $1, $2 ...
  Holder(const std::string& script, const std::vector<std::string>& words)
      : support::Holder(support::ShellCommand(script, words)) {}
};

// The usual holders.
// flock(1) on the whole file, "-s" or "-x", for `seconds`.
std::string FlockScript();  // $1 mode, $2 file, $3 seconds
// A POSIX byte-range lock taken with lockf: "ex" (a write lock, on a
// descriptor open for reading and writing) or "sh" (a read lock); length 0
// locks to the end of the file and beyond.
std::string LockfScript();  // $1 file, $2 ex|sh, $3 start, $4 length, $5 seconds
// A plain open that takes no lock: "<" to read, ">>" to write.
std::string OpenScript();  // $1 file, $2 < or >>, $3 seconds

// The program running beside the test: its keys come from a pipe the test
// writes, or from a pseudo-terminal that is not the program's controlling
// terminal (it has none), its output goes to a file the test can watch.
// Killed and reaped when it goes, if it has not ended.
enum class KeysFrom { kPipe, kTerminal };
class BackgroundRun {
 public:
  BackgroundRun(const std::vector<std::string>& arguments, const std::string& output_file,
                KeysFrom keys_from = KeysFrom::kPipe);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // Waits until the output holds `text`; false when it never did.
  bool WaitFor(const std::string& text);
  void Type(const std::string& keys);
  // Sends it a signal and goes on at once.
  void Send(int signal_number);
  // Waits for the end: the exit status, 128 + n after signal n, or -1 when
  // it had to be killed.
  int Wait();
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  int keys_ = -1;
  int status_ = -1;
  std::string output_file_;
};

// The program running with its standard output into a pipe of one page that
// the test reads only once it lets the run go on: the spinner's frames fill
// the pipe, and the program stops in the middle of a copy, where the test
// can act beside it. Killed and reaped when it goes, if it has not ended.
// Runs the program on `source` and `destination` with no screen, so that
// every frame goes to its output, under a file size limit of `limit` bytes
// (ulimit -f). The output is all it printed; the status its exit status,
// or -1 when it did not exit by itself.
struct LimitedRun {
  std::string output;
  int status = -1;
};
LimitedRun RunWithFileSizeLimit(const std::string& source, const std::string& destination, uint64_t limit);

class StalledRun {
 public:
  explicit StalledRun(const std::vector<std::string>& arguments);
  ~StalledRun();
  StalledRun(const StalledRun&) = delete;
  StalledRun& operator=(const StalledRun&) = delete;

  // Waits until the program is stopped on the full pipe; false when it
  // ended or never stopped.
  bool WaitUntilStalled();
  // Sends the program a signal, as a Ctrl+C or a kill would, and waits
  // until it has ended, before anything drains its pipe; Finish then
  // answers how it ended.
  void Signal(int signal_number);
  // Sends it a signal and goes on at once.
  void Send(int signal_number);
  // Stops the program with SIGSTOP and waits until it is stopped, then
  // reads what its pipe holds, which is then everything it printed so far
  // (kept for output()); false when it ended instead. Continue lets it go on.
  bool Stop();
  void Continue();
  // Lets it go on: reads its output to the end and answers the exit status,
  // 128 + n after signal n, or -1 when it had to be killed.
  int Finish();
  // Everything it printed, once it has finished.
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

}  // namespace end_to_end
