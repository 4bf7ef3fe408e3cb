// What the file half does for a signal that ends the program. Every handler
// belongs to the machine half's process.cpp, the one owner of signals; the
// blocks the copy was given must still reach their file first, while the
// program holds it. These are the file half's work for that moment, called
// by the handler once, and implemented by the file half (write_behind.cpp,
// kernel_copy.cpp, removal.cpp): the machine half sees this header, never
// the file half's own.
#pragma once

namespace host {

// What is held back, written from the handler of a signal that ends the
// program, while the file is still held: only calls that are safe there,
// over a record that is whole at every instant, and no second try after a
// write that fails or takes nothing. The handle learns nothing of it.
void WritePendingAtEnd();

// Cuts what the kernel copied ahead into a copy beyond its writes, from the
// same handler, after WritePendingAtEnd.
void CutCopiedAheadAtEnd();

// Gives a file that a removal has just renamed to a hidden name its name
// back (removal.cpp), before anything else the end does: the removal had
// not yet made sure that the file is the program's own.
void PutBackHiddenAtEnd();

}  // namespace host
