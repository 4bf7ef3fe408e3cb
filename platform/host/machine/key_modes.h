// The terminal modes of standard input and of the screen's own terminal.
// It calls no other file of the machine half.
#pragma once

namespace host {

// Whether the process group owns the terminal on `fd`: a mode change or a
// question from the background would stop the program.
bool InForeground(int fd);

// Puts standard input in key mode when it is a terminal in the foreground.
void TakeKeysMode();

// Whether standard input is in the program's key mode.
bool KeysInKeyMode();

// Puts the screen's own terminal on `fd` in key mode, for its answers;
// false when it is not in the foreground or refuses.
bool TakeReplyMode(int fd);

// Gives each terminal taken back the mode it was found in, or takes the
// program's key mode again after a stop. Both safe inside a signal handler.
void GiveBackKeyModes();
void RetakeKeyModes();

}  // namespace host
