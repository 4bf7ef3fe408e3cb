// Runs the real lanxfer binary the way a user would: over pipes (arguments,
// standard input and working directory in; standard output and exit status
// out), or in a terminal of its own, a tmux pane on a private socket (keys
// sent at chosen moments in; the screen, the cursor, the terminal modes and
// the exit status out).
#pragma once

#include <string>
#include <vector>

namespace binary {

// The exit status of a run that ended by signal n is 128 + n, as a shell
// shows it; kHung when the run had to be killed because it never ended.
inline constexpr int kHung = -1;

struct PipeRun {
  std::vector<std::string> arguments;
  std::string input;      // standard input's bytes; it ends after them
  std::string directory;  // the working directory; empty: the test's own
};

struct PipeResult {
  std::string output;  // every byte written to standard output
  std::string errors;  // every byte written to standard error, passed on to the test's own
  int status = kHung;
};

// Runs without a terminal: in a session of its own, so /dev/tty does not open.
// Standard output goes to a pipe, or to the file `output_to` names
// ("/dev/full").
PipeResult RunWithPipes(const PipeRun& run, const std::string& output_to = "");

// One moment of a terminal run.
struct Step {
  // Once the screen shows this text ("": at once); when standard output goes
  // to a file, once the file holds it. A text that has not come within a few
  // seconds fails the run.
  std::string wait_for;
  int times = 1;                   // ... this many times
  std::vector<std::string> keys;   // then these tmux keys: "Escape", "C-c", "Up", "r"
  int signal = 0;                  // or this signal to the program
  bool read_modes = false;         // and take `stty -g` of the pane meanwhile
  int resize_columns = 0;          // then make the window this wide
  // Before anything else, wait until the program is stopped (Ctrl+Z): the
  // shell can say so before the program is done with its stop.
  bool until_stopped = false;
  // Then, before the keys, the signal and the resize, wait until the
  // terminal has taken in all that the program wrote, at the size that the
  // last resize gave it.
  bool settle = false;
  // How long the text may take, for one that comes only after one of the
  // program's own waits (the lock prompt's five seconds); 0: a few seconds.
  int patience_seconds = 0;
};

struct TerminalRun {
  std::vector<std::string> arguments;
  std::string directory;  // empty: the test's own
  std::vector<Step> steps;
  bool output_to_file = false;     // standard output redirected to a file
  bool hide_cursor_first = false;  // the pane's cursor hidden before the program starts
  // Typed at the prompt of an interactive shell with job control, as a user
  // starts it, so that the program alone is the job: Ctrl+Z stops it and
  // gives the shell the terminal, and the keys "fg" "Enter" bring it back.
  bool as_job = false;
  bool in_background = false;  // as a job, started with & after it: in the background from its start
  std::vector<std::string> environment;  // NAME=value, set for the program
  // Shell commands run just before the program, in its own shell: "ulimit -f 100", "kill -STOP $$".
  std::string shell_setup;
  // A program that starts the binary, which follows it with its arguments.
  std::string launcher;
  int columns = 80;
  int rows = 25;
};

struct TerminalResult {
  std::string screen;  // the pane's text, wrapped lines joined, rows ended by \n
  std::string rows;    // the same row by row as shown, wrapped lines not joined
  std::string history;  // the lines scrolled off the top, then the screen, wrapped lines joined
  int cursor_row = 0;  // counted from 1
  int cursor_column = 0;
  bool cursor_visible = false;
  int status = kHung;
  std::string modes_before;  // stty -g of the pane before the run
  std::string modes_during;  // ... at the step that read them
  std::string modes_after;   // ... after the run
  std::string output;        // the file standard output went to
  std::string failure;       // what went wrong with the run itself; empty when nothing
};

TerminalResult RunInTerminal(const TerminalRun& run);

}  // namespace binary
