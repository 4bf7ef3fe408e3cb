// Standard output (40h on handle 1), and the cursor moves (INT 10h 02h) that
// place the spinner's frames in it.
//
// On a screen that is standard output, a move within the cursor's row waits
// for the text that follows it (a frame, or the blanks that erase it), and
// that text is kept on one row of the screen. Its place is chosen once,
// for the first text behind a copy line: the column asked for when the
// text fits there whole and the model knows the cursor's column, else one
// blank column behind the text that ends the cursor's row, else one column
// into the row below. The texts that follow are drawn over the last one,
// relative to the cursor, which rests on the place's first cell: a
// terminal that rewraps its lines on a resize moves that cell, and the
// cursor with it, so frames still in flight land where the last one now
// stands. Each text is written with the terminal's auto-wrap off, so that
// none can wrap or scroll the screen, even on a screen resized narrower
// than the program knows yet.
//
// A screen shows at most one picture a refresh, so a frame is held as the
// last of the gathered output (gathered_output.h): the next frame drawn
// over it replaces it while it has not gone out, and anything else keeps it. The
// spinner still moves once a block; the screen shows its latest frame, at
// most one refresh late, and exactly whenever the program waits, prints
// anything else, or ends.
//
// Redirected output gets every byte as the program printed it; the moves
// then act on the screen alone.
#include <stdio.h>
#include <sys/uio.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/dos_bios.h"
#include "platform/host/machine/gathered_output.h"
#include "platform/host/machine/screen.h"
#include "platform/host/machine/screen_choice.h"
#include "platform/host/machine/screen_model.h"
#include "platform/host/machine/screen_writes.h"
#include "platform/host/machine/terminal.h"
#include "platform/host/shared/refresh.h"

namespace host {
namespace {

constexpr std::string_view kLineEnd = "\r\n";  // CR LF
constexpr char kDrawStart[] = "\x1b" "7\x1b[?7l";  // DECSC: save the cursor; DECAWM reset: no auto-wrap
constexpr char kDrawEnd[] = "\x1b[?7h\x1b" "8";    // DECAWM set: auto-wrap again; DECRC: the cursor back
constexpr char kReturn[] = "\r";                  // CR
constexpr int kMostLifted = 16;                   // the longest text a rewrap can split that is blanked

// A move on a screen that is standard output, waiting for its text.
struct PendingMove {
  bool due = false;
  bool within_row = false;  // to the row the cursor was just read on
  uint8_t row = 0;
  uint16_t column = 0;
};
PendingMove pending;

// Where the texts after moves to one column go. It is kept while nothing
// else is written, so that all the frames of a file and their erase share
// it.
struct Place {
  bool taken = false;         // the last output went here; the cursor rests on its first cell
  uint16_t asked = 0;         // the column the program asked for, from 0
  int column = 0;             // where the texts go, from 0
  int length = 0;             // the printable bytes of the last text here
  unsigned size_changes = 0;  // the screen's count when the last text went here
  // The place is on a row opened below the copy line for it: that line is
  // ended already, and the erase's line end would leave an empty row.
  bool row_opened = false;
};
Place place;

// When a frame was last kept for the screen rather than held; long before
// the first. A frame that comes sooner is held.
int64_t frame_kept_at = INT64_MIN / 2;

// The printable bytes that begin a text: what is drawn at the place.
size_t PrintableRun(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && static_cast<uint8_t>(text[n]) >= 0x20 && static_cast<uint8_t>(text[n]) < 0x7F) ++n;
  return n;
}

// The column after the text that ends the cursor's row; the width of the
// screen where the last column is written (a wrap is pending, or may be).
int TextEnd(const ScreenModel& model) {
  return model.wrap_pending || model.wrap_unknown ? model.columns : model.column;
}

// Adds to `head` what moves the cursor to a new place, for texts of
// `length` bytes asked at `asked`, the cursor standing where the row's
// text ends; the model follows.
int Choose(const ScreenModel& model, uint16_t asked, int length, char* head, size_t room) {
  place.asked = asked;
  place.row_opened = false;
  int end = TextEnd(model);
  int written = 0;
  // A column asked for is a place on the screen only where the model knows
  // the cursor's column. Otherwise it may be far from it: a job sent on in
  // the background asks the terminal nothing, and its copy line began
  // behind the prompt that the shell wrote meanwhile. The one place known
  // there is the cursor, behind the text just written, which the spinner
  // must leave whole.
  if (asked + length <= model.columns && (model.sure || model.column_sure)) {
    place.column = asked;  // as asked: two columns behind a copy line that fits
  } else if (end + 1 + length <= model.columns) {
    place.column = end + 1;  // one column left blank, as behind a line that fits
  } else {
    place.column = 1;
    place.row_opened = true;
    written = snprintf(head, room, "%s", "\r\n");
    FollowOutput(kLineEnd);
  }
  // One column on from the cursor is a move relative to it, so that it is
  // right also on a screen rewrapped since the model last looked.
  if (place.column == TextEnd(model) + 1) {
    written += snprintf(head + written, room - written, "\x1b[C");  // CUF: one column forward
  } else {
    written += snprintf(head + written, room - written, "\x1b[%dG", place.column + 1);  // CHA
  }
  FollowMove(model.row, place.column);
  return written;
}

// After a resize, the cursor rests on the last text's first cell where the
// terminal now shows it. A rewrap that left the text no room on its row
// split it over two: it is blanked there, and the place moves to the row
// below, which the split opened anyway.
int LiftSplit(const ScreenModel& model, char* head, size_t room) {
  int here = std::clamp(model.columns - model.column, 0, place.length);
  int below = std::min(place.length - here, kMostLifted);
  int written = snprintf(head, room, "%s%*s", kDrawStart, here, "");
  if (below > 0 && model.row < model.rows - 1) {
    written += snprintf(head + written, room - written, "\r\x1b[B%*s", below, "");  // CUD: never scrolls
  }
  written += snprintf(head + written, room - written, "%s\r\n\x1b[2G", kDrawEnd);  // CHA
  FollowOutput(kLineEnd);
  FollowMove(model.row, 1);
  place.column = 1;
  place.row_opened = true;
  return written;
}

// The last move sent to a screen that standard output does not reach. No
// text of the program's moves that screen's cursor, so the same move again
// would change nothing there until the screen itself changes (a resize, a
// stop): the spinner's moves, one a block, then cost one write a file.
struct LoneMove {
  char sequence[32];
  int length = 0;
  unsigned size_changes = 0;
};
LoneMove lone_move;

void WriteMove(const ScreenModel& model, bool within_row, uint8_t row, uint16_t column) {
  int on_screen = std::min<int>(column, model.columns - 1);
  char sequence[32];
  int length = 0;
  if (within_row) {
    // Within the row: right even where the row was only guessed.
    length = snprintf(sequence, sizeof sequence, "\x1b[%dG", on_screen + 1);  // CHA
    FollowMove(model.row, on_screen);
  } else {
    length = snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row + 1, on_screen + 1);  // CUP
    FollowWholeMove(row, on_screen);
  }
  bool repeated = !ScreenIsOutput() && length == lone_move.length &&
                  model.size_changes == lone_move.size_changes &&
                  std::memcmp(sequence, lone_move.sequence, static_cast<size_t>(length)) == 0;
  if (!repeated) {
    WriteScreen(sequence, static_cast<size_t>(length));
    std::memcpy(lone_move.sequence, sequence, static_cast<size_t>(length));
    lone_move.length = length;
    lone_move.size_changes = model.size_changes;
  }
  NoteLineOpen(!model.at_line_start);
}

void WritePlain(const char* bytes, size_t count) {
  const ScreenModel& model = ScreenNow();
  KeepHeldFrame();
  NoteLineOpen(true);  // a way out before the model has followed ends the line
  GatherOutput(bytes, count);
  FollowOutput(std::string_view(bytes, count));
  place.taken = false;
  NoteLineOpen(!model.at_line_start);
}

// What goes before a placed text: the held frame's move where this text
// takes it over, a move to a new place or off a split one, and the start
// of the drawing.
struct Head {
  char bytes[kHeldRoom];
  size_t size = 0;
  size_t move_size = 0;  // the moves alone, without the start of the drawing
};

void BuildHead(const ScreenModel& model, uint16_t asked, size_t run, Head& head) {
  bool new_place = !place.taken || place.asked != asked;
  bool split = !new_place && place.size_changes != model.size_changes &&
               model.column + place.length > model.columns;
  // What this text would not draw over, or what it moves away from, is
  // shown first; otherwise the held frame's move to the place is kept.
  std::string_view held_head;
  size_t held_drawn = 0;
  bool holding = HeldFrame(held_head, held_drawn);
  if (holding && (new_place || split || run < held_drawn)) {
    KeepHeldFrame();
    holding = false;
  }
  int size = 0;
  if (holding && !held_head.empty()) {
    // The move is this text's from now on. The gathered bytes stay where
    // they were until the next is gathered.
    DropHeldFrame();
    std::memcpy(head.bytes, held_head.data(), held_head.size());
    size = static_cast<int>(held_head.size());
  }
  if (new_place) {
    size += Choose(model, asked, static_cast<int>(run), head.bytes + size, sizeof head.bytes - size);
  } else if (split) {
    size += LiftSplit(model, head.bytes + size, sizeof head.bytes - size);
  }
  head.move_size = static_cast<size_t>(size);
  // Copied, not printed, as it is once a frame; cut where it would not fit,
  // as the moves are.
  size_t start = std::min(sizeof kDrawStart - 1, sizeof head.bytes - head.move_size);
  std::memcpy(head.bytes + size, kDrawStart, start);
  head.size = head.move_size + start;
}

// A frame that comes within a refresh of the last one kept is held, so
// that the next one can replace it. True when it is held.
bool HeldForNextFrame(const Head& head, const char* bytes, size_t run) {
  int64_t now = CoarseNow();
  if (now - frame_kept_at < kRefreshNanoseconds) {
    char whole[kHeldRoom];
    size_t size = head.size;
    if (size + run + sizeof kDrawEnd - 1 <= sizeof whole) {
      std::memcpy(whole, head.bytes, size);
      std::memcpy(whole + size, bytes, run);
      std::memcpy(whole + size + run, kDrawEnd, sizeof kDrawEnd - 1);
      size += run + sizeof kDrawEnd - 1;
      if (HoldFrame(whole, size, head.move_size, run)) return true;
    }
  }
  frame_kept_at = now;
  return false;
}

// A frame as wide as the one held at the same place, within a refresh of
// the last one kept, is drawn over the held one's cells where they wait:
// the bytes that dropping that frame and holding this one would gather,
// without building them again. True when it is.
bool RedrawnHeld(const ScreenModel& model, uint16_t asked, std::string_view text) {
  if (!place.taken || place.asked != asked || place.size_changes != model.size_changes) return false;
  if (text.empty() || text.size() > static_cast<size_t>(kMostLifted) || PrintableRun(text) != text.size()) {
    return false;
  }
  std::string_view held_head;
  size_t held_drawn = 0;
  if (!HeldFrame(held_head, held_drawn) || held_drawn != text.size()) return false;
  if (CoarseNow() - frame_kept_at >= kRefreshNanoseconds) return false;
  return RedrawHeldFrame(held_head.size() + sizeof kDrawStart - 1, text.data(), text.size());
}

// The text after a move within the cursor's row, kept on the screen. A
// frame is held: the next text drawn over it replaces it while it has not
// gone out, and anything else keeps it.
void WritePlaced(uint16_t asked, const char* bytes, size_t count) {
  const ScreenModel& model = ScreenNow();
  // A resize since the last text at the place may have moved the cursor
  // anywhere a rewrap takes it, which only the terminal knows: whether the
  // rewrap split that text is decided where the cursor really is. (The
  // model is one; asking brings it up to date.)
  if (place.taken && place.size_changes != model.size_changes) ScreenAsked();
  std::string_view text(bytes, count);
  if (RedrawnHeld(model, asked, text)) {
    NoteLineOpen(!model.at_line_start);
    return;
  }
  size_t run = PrintableRun(text);
  std::string_view rest = text.substr(run);

  Head head;
  BuildHead(model, asked, run, head);
  // A frame is printable text alone; whatever ends a line is sent.
  bool frame = rest.empty() && run > 0 && run <= kMostLifted;
  bool ends_opened_row = place.row_opened && rest.substr(0, kLineEnd.size()) == kLineEnd;
  if (ends_opened_row) rest.remove_prefix(kLineEnd.size());

  place.taken = true;
  place.length = static_cast<int>(std::min<size_t>(run, kMostLifted));
  place.size_changes = model.size_changes;

  if (frame && HeldForNextFrame(head, bytes, run)) {
    NoteLineOpen(!model.at_line_start);
    return;
  }
  DropHeldFrame();  // this text carries the held frame's move and draws over it

  iovec parts[5] = {{head.bytes, head.size},
                    {const_cast<char*>(bytes), run},
                    {const_cast<char*>(kDrawEnd), sizeof kDrawEnd - 1},
                    {const_cast<char*>(kReturn), ends_opened_row ? 1u : 0u},
                    {const_cast<char*>(rest.data()), rest.size()}};
  NoteLineOpen(true);
  for (const iovec& part : parts) GatherOutput(static_cast<const char*>(part.iov_base), part.iov_len);

  // The text moved nothing: the cursor is back on the place's first cell.
  if (ends_opened_row) FollowOutput(kReturn);
  FollowOutput(rest);
  if (ends_opened_row) place.row_opened = false;
  NoteLineOpen(!model.at_line_start);
}

}  // namespace

void WriteOutput(const char* bytes, size_t count) {
  if (!ScreenIsOutput()) {
    GatherForScreen(false);
    GatherOutput(bytes, count);
    return;
  }
  GatherForScreen(true);
  ClaimOutput();
  if (OutputLost()) FollowLostOutput();  // some of it never reached the screen
  PendingMove move = pending;
  pending.due = false;
  if (move.due && move.within_row) {
    WritePlaced(move.column, bytes, count);
  } else {
    if (move.due) WriteMove(ScreenNow(), false, move.row, move.column);
    WritePlain(bytes, count);
  }
  GiveOutput();
}

void SetCursorPosition(uint8_t, uint8_t row, uint16_t column) {
  if (ScreenFd() < 0) return;
  const ScreenModel& model = ScreenNow();
  bool within_row = row == LastReadRow() && (!model.sure || model.row == row);
  if (ScreenIsOutput()) {
    pending = {true, within_row, row, column};
    return;
  }
  WriteMove(model, within_row, row, column);
}

bool OutputFailed() {
  // What is still gathered goes out first: its write may be the one that fails.
  SendOutput();
  if (OutputLost()) NoteOutputFailed();
  return OutputWritesFailed();
}

}  // namespace host
