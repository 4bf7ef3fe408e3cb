// How the files of the machine half work together behind the seam: the
// terminal (modes, the screen, the cursor's shape, the writes to it), the
// key source, the screen's cursor model, standard output, and the process's
// start and ends.
#pragma once

#include <signal.h>
#include <sys/uio.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/host/machine/screen_model.h"

namespace host {

// The monotonic clock in milliseconds, for the waits on keys and replies.
inline int64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Each piece of state below is owned by one file and changed only through
// that file's functions. Calls go one way, down this list, never back up:
//
//   process.cpp, output.cpp
//     -> screen.cpp (the cursor model; screen_model.cpp its pure rules)
//       -> keys.cpp (the key source, a report among the keys)
//         -> terminal.cpp (set-up, the ways out, where answers arrive)
//           -> cursor_shape.cpp
//             -> gathered_output.cpp (standard output gathered, the held frame)
//               -> screen_writes.cpp (writes, auto-wrap)
//                 -> screen_choice.cpp, key_modes.cpp
//
// A file may skip levels (output.cpp writes through screen_writes.cpp).

// ------------------------------------------------------------ terminal.cpp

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
// if the program had it hidden.
void ResumeTerminal();

// Where the terminal's answers to the screen's questions arrive.
enum class ReplyPath {
  kNone,    // nowhere the program can read, or not now: ask nothing
  kKeys,    // on standard input, among the keys
  kScreen,  // on a descriptor of the screen's own terminal (ScreenReplyFd)
};
ReplyPath ScreenReplies();
int ScreenReplyFd();

// -------------------------------------------------------- cursor_shape.cpp

// The shape the cursor was last given (start bit 5 set: hidden).
void CursorShape(unsigned char& start_line, unsigned char& end_line);

// Shows the cursor again, or hides it again, when the program had it
// hidden: for a way out and for the return from a stop. Safe inside a
// signal handler.
void ShowCursorAgain();
void HideCursorAgain();

// ----------------------------------------------------- gathered_output.cpp

// Standard output, gathered: the bytes in the order printed, out at most one
// screen refresh after the first of them, whatever the program does
// meanwhile, blocked calls included. Only the program's own thread gathers.
void GatherOutput(const char* bytes, size_t count);

// Writes the program's own sequences to the screen: gathered with the
// output when the screen is standard output, else at once.
void WriteScreen(const char* bytes, size_t count);

// All that is gathered out now, as far as the copy's held-back writes let
// it (output_fence.h): before a wait for keys or a question to the terminal,
// and before the program ends. SendOutput waits for a write of the sending
// thread under way; SendOutputNow, safe inside a signal handler, only for
// a moment, and sends nothing when the handler stopped the program in the
// middle of a write of its own, which then carries it.
void SendOutput();
void SendOutputNow();

// Groups the program's output calls: no other sender comes between them.
// Nested claims count once.
void ClaimOutput();
void GiveOutput();

// Whether the output is the screen, whose frames are not cut.
void GatherForScreen(bool screen);

// Whether a write of the gathered output failed since the last asking.
bool OutputLost();

// A spinner frame held back, on a screen that is standard output: the last
// text gathered, which the next frame drawn over it replaces while it has
// not gone out. Each is called with the output claimed.
//
// HoldFrame gathers the `count` bytes, of which the first `head` move the
// cursor to the frame's place and the rest draw `drawn` cells there, in
// place of a frame still held; false, holding nothing new, when they do not
// fit kHeldRoom. HeldFrame answers what is held and not yet out, false when
// nothing. KeepHeldFrame makes it ordinary output, which text follows;
// DropHeldFrame takes it back: the text about to be gathered carries its
// head and draws over it.
inline constexpr size_t kHeldRoom = 256;
bool HoldFrame(const char* bytes, size_t count, size_t head, size_t drawn);
bool HeldFrame(std::string_view& head, size_t& drawn);
void KeepHeldFrame();
void DropHeldFrame();

// ------------------------------------------------------- screen_writes.cpp

// Both write all the bytes to a descriptor, going on after an interruption or
// a partial write, the parts in order and with one call where the system
// takes them whole, and answer how many bytes went out. One that leaves
// bytes of standard output unwritten is remembered for OutputFailed.
size_t WriteAll(int fd, const char* bytes, size_t count);
size_t WriteAllParts(int fd, iovec* parts, int count);

// Whether a write that turns the screen's auto-wrap off for a moment may
// have left it off. RestoreWrap turns it on again if so; it is safe inside
// a signal handler.
void NoteWrapOff(bool off);
void RestoreWrap();

// ------------------------------------------------------- screen_choice.cpp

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

// ----------------------------------------------------------- key_modes.cpp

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

// --------------------------------------------------------------- keys.cpp

// Takes standard input as the key source: decoded when it is a terminal,
// byte for byte otherwise.
void SetUpKeys();

// Waits up to `milliseconds` for a cursor position report among the keys;
// keys that come first are kept, in order. True with the report stored.
bool AwaitKeysReport(int milliseconds, int& row, int& column);

// ------------------------------------------------------------- screen.cpp

// The model of the screen's cursor, brought up to date with a resize. Only
// screen.cpp changes it, through the Follow functions below.
const ScreenModel& ScreenNow();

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
