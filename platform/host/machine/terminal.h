// The terminal: its set-up, every way out putting it back, and where its
// answers to the screen's questions arrive. Below the process, the output
// and the screen; above the cursor's shape, the gathered output, the writes,
// the screen's choice and the key modes, which it calls.
#pragma once

namespace host {

// Puts a terminal standard input in key mode (no line editing, no echo, the
// interrupt keys kept) and picks the screen: standard output when it is a
// terminal, else /dev/tty, none when TERM is dumb.
void SetUpTerminal();

// Puts the terminal modes, the cursor's visibility and auto-wrap back as
// the program found them. Safe inside a signal handler, and safe to call
// twice.
void RestoreTerminal();

// Every way out of the program: ends the line the program left the screen's
// cursor in, if any, so that the shell's prompt starts a line of its own
// (never on a redirected standard output), then puts the terminal back.
// Safe inside a signal handler, and safe to call twice.
void LeaveTerminal();

// Whether the screen's cursor may stand away from the start of a line, as
// the cursor model last saw it.
void NoteLineOpen(bool open);

// Takes the program's own modes again after a stop, hiding the cursor again
// if the program had it hidden; continued in the background (bg), it
// leaves the terminal as the shell has it until the program is in the
// foreground again, when ResumeTerminalInForeground takes them. Both safe
// inside a signal handler.
void ResumeTerminal();

// Where the program may have come to the foreground: when it goes on
// (SIGCONT), and before it reads keys or asks the terminal, since a shell
// may bring a running job to the foreground without a signal.
void ResumeTerminalInForeground();

// At SIGCONT, after any stop: continued in the background after a stop it
// had no part in (SIGSTOP), the program leaves the terminal's modes to the
// shell as after Ctrl+Z, and takes them again in the foreground.
void ContinueTerminal();

// Where the terminal's answers to the screen's questions arrive.
enum class ReplyPath {
  kNone,    // nowhere the program can read, or not now: ask nothing
  kKeys,    // on standard input, among the keys
  kScreen,  // on a descriptor of the screen's own terminal (ScreenReplyFd)
};
ReplyPath ScreenReplies();
int ScreenReplyFd();

}  // namespace host
