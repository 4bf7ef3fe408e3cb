// What the file half remembers from one call to the next, and the calls
// that end it. The rules that rest on this memory, and the call order each
// needs, are the seam's contract: "What the host remembers between calls"
// in platform/dos_bios.h. Nothing above the seam calls these; every call of
// the file half ends or replaces what it no longer needs by itself.
#pragma once

namespace host {

// Closes a descriptor kept past the close of a test before an overwrite.
// Every call of the file half makes it first, but for the two that go on
// with the kept descriptor (the in-use test after the existence test, the
// create after the in-use test).
void ReleaseKept();

// Forgets the words of the latest GetFileStamp: a SetFileStamp with the
// same words then sets the time they name.
void ForgetLastStamp();

// Forgets the block that the latest read handed out: a WriteFile of the
// same buffer then writes what that buffer holds.
void ForgetBlockInFlight();

// Forgets all of it, as at the program's start: the kept descriptor, the
// latest stamp, the block in flight, write-through after a source's end, and the
// kinds of the devices met. For tests, each of which must start as a run
// does, whatever the test before it left (a loop device mounted again with
// another file system). Open handles stay open, with whatever they hold back.
void ForgetBetweenCalls();

}  // namespace host
