// Which terminal is the screen, and what the system tells of it. It calls
// no other file of the machine half.
#pragma once

namespace host {

// Picks the screen: standard output when it is a terminal, else /dev/tty,
// none when TERM is dumb.
void ChooseScreen();

// The screen's descriptor, -1 when there is no screen.
int ScreenFd();

// Whether the screen is standard output itself, so that the program's text
// reaches it.
bool ScreenIsOutput();

// The screen's size; false when the terminal does not say.
bool ScreenSize(int& rows, int& columns);

// Whether the terminal driver sends each LF as CR LF.
bool ScreenNewlineReturns();

}  // namespace host
