// Standard output gathered into large writes, and the spinner frame held
// back among it. Below the screen, the keys and the terminal; above the
// writes and the screen's choice, which it calls.
#pragma once

#include <cstddef>
#include <string_view>

namespace host {

// Standard output, gathered: the bytes in the order printed, out at most one
// screen refresh after the first of them, whatever the program does
// meanwhile, blocked calls included; but output that tells of blocks the
// copy holds back (output_fence.h) waits until they are in their file, and
// goes out no later than with the program's next output or wait after
// that. Only the program's own thread gathers.
void GatherOutput(const char* bytes, size_t count);

// Writes the program's own sequences to the screen: gathered with the
// output when the screen is standard output, else at once.
void WriteScreen(const char* bytes, size_t count);

// All that is gathered out now, as far as the copy's held-back writes let
// it (output_fence.h): before a wait for keys or a question to the terminal,
// and before the program ends. SendOutput waits for a write of the sending
// thread under way; SendOutputNow, safe inside a signal handler, only for
// a moment, and sends nothing when the handler stopped the program in the
// middle of gathering or of a write of its own, which then carries it.
void SendOutput();
void SendOutputNow();

// All that is gathered out now, the copy's held-back writes written out
// first where output waits for them: before a question to the terminal,
// whose answer tells where the output sent so far has left the cursor.
void SendAllOutput();

// The same, in a handler that ends the program: what the program gathered
// goes out also when the signal landed while it held the buffer, as long
// as it was not writing the buffer out or moving it just then.
void SendOutputAtEnd();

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
// head and draws over it. RedrawHeldFrame writes the `count` bytes over
// the held frame's from its byte `at` on, where the frame is held, not yet
// out and the last text gathered, and they lie within it: what dropping it
// and holding the frame so changed would gather, at a frame's cost of a
// few stores; false, changing nothing, otherwise.
inline constexpr size_t kHeldRoom = 256;
bool HoldFrame(const char* bytes, size_t count, size_t head, size_t drawn);
bool HeldFrame(std::string_view& head, size_t& drawn);
void KeepHeldFrame();
void DropHeldFrame();
bool RedrawHeldFrame(size_t at, const char* bytes, size_t count);

}  // namespace host
