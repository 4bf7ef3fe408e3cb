// The writes to the screen, to standard output and to standard error, and
// auto-wrap put back should one stop halfway. Below every file that writes;
// above the screen's choice only.
#pragma once

#include <sys/uio.h>

#include <cstddef>

namespace host {

// Both write all the bytes to a descriptor, going on after an interruption or
// a partial write, the parts in order and with one call where the system
// takes them whole, and answer how many bytes went out. One that leaves
// bytes of standard output unwritten is remembered for OutputFailed.
size_t WriteAll(int fd, const char* bytes, size_t count);
size_t WriteAllParts(int fd, iovec* parts, int count);

// A write to standard output has failed that was not one of these (the
// gathered output's), and whether any has. Both safe inside a signal handler.
void NoteOutputFailed();
bool OutputWritesFailed();

// The screen's auto-wrap, as the bytes that went out to it leave it (each
// draw turns it off for a moment): NoteSending before a write of `bytes` to
// the screen, any part of which may go, NoteSent after it with the part
// that went, by whoever holds standard output. RestoreWrap turns auto-wrap
// on again where it may be off, a write being under way counting as such;
// it is safe inside a signal handler and beside the writer.
void NoteSending(const char* bytes, size_t count);
void NoteSent(const char* bytes, size_t count);
void RestoreWrap();

// Follows auto-wrap, `off`, through `count` bytes sent after ones that end
// in `match` bytes of the start of its sequence; NoteSent's step, named
// for its tests.
void FollowWrap(const char* bytes, size_t count, bool& off, size_t& match);

}  // namespace host
