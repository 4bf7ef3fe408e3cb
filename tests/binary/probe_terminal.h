// A probe program over the console operations, run on a pseudo-terminal of
// its own while the test plays the terminal: it reads what the probe draws,
// answers its questions, types and resizes the window.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace probeterminal {

// The terminal as the test's player sees it between two reads.
struct Terminal {
  int master;
  const std::string& screen;  // every byte the probe wrote to its terminal so far
  const std::string& report;  // what it wrote to standard error so far, where that is caught

  void Type(const std::string& bytes) const;
  // The probe gets SIGWINCH.
  void Resize(unsigned short rows, unsigned short columns) const;
};

struct Options {
  std::string output;          // a file that takes standard output instead of the terminal; none if empty
  bool catch_errors = false;   // standard error into `report` instead of onto the terminal
};

struct Run {
  std::string screen;
  std::string report;
  int status = -1;  // the exit status; 128 + n after signal n (9 after 10 s without a byte)
};

// Runs `argv` on a terminal of 24 by 80 until it and everything it started
// have closed the terminal. `play` is called after every read and at least
// every 50 ms.
Run RunOnTerminal(const std::vector<std::string>& argv, const Options& options,
                  const std::function<void(const Terminal&)>& play);

// A player's part: answers each position question (DSR 6) that has not been
// answered yet with `answer`, and types `typed` just before the first.
class PositionAnswers {
 public:
  explicit PositionAnswers(std::string answer, std::string typed = "")
      : answer_(std::move(answer)), typed_(std::move(typed)) {}
  void operator()(const Terminal& terminal);

 private:
  std::string answer_;
  std::string typed_;
  size_t answered_up_to_ = 0;  // the screen up to here has no question left
};

}  // namespace probeterminal
