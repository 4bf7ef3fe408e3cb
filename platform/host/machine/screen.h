// The model of the screen's cursor, which only screen.cpp changes. Below the
// process and the output; above the terminal, the cursor's shape, the
// gathered output, the screen's choice and the keys, which it calls.
#pragma once

#include <string_view>

#include "platform/host/machine/screen_model.h"

namespace host {

// The model of the screen's cursor, brought up to date with a resize. Only
// screen.cpp changes it, through the Follow functions below.
const ScreenModel& ScreenNow();

// The same, with the cursor's place asked of the terminal where the model
// is not sure of it (after a resize, say) and the terminal answers. What
// was gathered goes out before the question.
const ScreenModel& ScreenAsked();

// The model follows bytes that reached the screen's cursor.
void FollowOutput(std::string_view bytes);

// The model follows a move within the cursor's row (counted from 0), as sure
// of the row as it was.
void FollowMove(int row, int column);

// The model follows a move to a whole position (counted from 0), and is sure
// of it when the terminal told its size.
void FollowWholeMove(int row, int column);

// Some output never reached the screen: the model is no longer sure.
void FollowLostOutput();

// The row that the last cursor read answered, counted from 0.
int LastReadRow();

// Tells the screen that it may have changed behind the program's back (a
// resize, a stop and continue), so that its size and the cursor model are
// taken anew. Safe inside a signal handler.
void NoteScreenChanged();

}  // namespace host
