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

// Whether a write that turns the screen's auto-wrap off for a moment may
// have left it off. RestoreWrap turns it on again if so; it is safe inside
// a signal handler.
void NoteWrapOff(bool off);
void RestoreWrap();

}  // namespace host
