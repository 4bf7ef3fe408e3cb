// The cursor's shape and its visibility, as the program last gave them.
#pragma once

namespace host {

// The shape the cursor was last given (start bit 5 set: hidden).
void CursorShape(unsigned char& start_line, unsigned char& end_line);

// Shows the cursor again, or hides it again, when the program had it
// hidden: for a way out and for the return from a stop. Safe inside a
// signal handler.
void ShowCursorAgain();
void HideCursorAgain();

}  // namespace host
