// What the terminal's cursor does with the bytes written to it, followed
// closely enough that the cursor row can be answered without asking the
// terminal each time. The model follows printable ASCII, CR, LF, BS, BEL and
// TAB, the wrap at the last column (deferred until the next printable byte,
// as VT100-style terminals do), and the scroll at the bottom row. Anything
// else it cannot follow (a UTF-8 character of unknown width, an escape
// sequence, another control byte) makes it unsure, and the position is then
// asked of the terminal.
#pragma once

#include <string_view>

namespace host {

struct ScreenModel {
  int rows = 24;
  int columns = 80;
  int row = 0;     // best guess of the cursor, counted from 0
  int column = 0;
  bool sure = false;          // row and column are known, not guessed
  bool wrap_pending = false;  // the last column was written: the next printable byte wraps
  // A report at the last column cannot say whether a wrap is pending; the
  // next byte that depends on it makes the model unsure.
  bool wrap_unknown = false;
  bool newline_returns = false;  // the terminal driver sends LF as CR LF (ONLCR)
  // The cursor is surely in the first column, also where the row is only
  // guessed: a CR puts it there whatever came before.
  bool at_line_start = true;
  // The column is known, also where the row is only guessed: a CR, a report
  // or a move set it, and only bytes the model follows came since. A stop
  // or a resize loses it: the shell's lines, or a rewrap, moved the cursor.
  bool column_sure = false;
  // Counts the new sizes: the terminal may have moved its text meanwhile.
  unsigned size_changes = 0;
};

// Follows bytes written to the screen.
void ModelOutput(ScreenModel& model, std::string_view bytes);

// Takes a cursor position report (row and column counted from 1).
void ModelReport(ScreenModel& model, int row, int column);

// Follows a cursor move the program made (counted from 0); the terminal keeps
// the cursor on the screen, and so does the model. Whether the model is sure
// afterwards is the caller's to say: a move within the row leaves the row
// as sure or unsure as it was.
void ModelMove(ScreenModel& model, int row, int column);

// A new screen size: the terminal may have moved the cursor.
void ModelResize(ScreenModel& model, int rows, int columns);

}  // namespace host
