// The terminal modes of standard input and of the screen's own terminal.
// It calls no other file of the machine half.
#pragma once

namespace host {

// Whether the process group owns the terminal on `fd`, or `fd` is a
// terminal but not the program's controlling one: a mode change or a
// question from the background would stop the program.
bool InForeground(int fd);

// Puts standard input in key mode when it is a terminal in the foreground.
// false when it is a terminal whose foreground is another job's: the mode
// is then owed, and RetakeKeyModes takes it in the foreground.
bool TakeKeysMode();

// Whether the program keys standard input in its key mode, now or once it
// is in the foreground.
bool KeysInKeyMode();

// Puts the screen's own terminal on `fd` in key mode, for its answers;
// false when it is not in the foreground or refuses.
bool TakeReplyMode(int fd);

// Gives each terminal taken back the mode it was found in, as far as the
// program's mode is in force there. Safe inside a signal handler.
void GiveBackKeyModes();

// Continued in the background after a stop it had no part in (SIGSTOP),
// the program leaves each terminal it had in its mode to the shell, which
// has it now: a mode given back from there would stop the program
// (SIGTTOU). false when there was none. Safe inside a signal handler.
bool LeaveKeyModesInBackground();

// Takes the program's key mode again, after a stop, on each terminal given
// back whose foreground the program is in; false while one waits because
// the program is in the background. Safe inside a signal handler.
bool RetakeKeyModes();

}  // namespace host
