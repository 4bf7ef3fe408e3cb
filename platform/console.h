// The console, keyboard, clock and drive services: the copy driver's whole
// contact with the machine apart from files.
//
// Texts are byte strings; no operation translates, expands or filters a
// byte. Screen rows and columns are counted from 1.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Program start: hands what the process was started with to the host, which
// sets up the keyboard and the screen. Runs once, before anything else.
void ProgramStart(int argc, char** argv);

// The command tail without its leading blanks and tabs; later blanks and
// tabs, trailing ones too, are kept, and so is the case.
std::string CommandTail();

// The number of arguments the program was started with, and each of them
// whole, blanks inside it included, counted from 1; a number outside 1 to
// the count gives the empty text.
int32_t ArgumentCount();
std::string Argument(int32_t number);

// Writes the text to standard output, unbuffered. An empty text writes
// nothing.
void PrintText(const std::string& text);

// Writes the text, then CR LF.
void PrintLine(const std::string& text);

// True once some text written to standard output failed to go out whole.
bool OutputFailed();

// True when standard output is a terminal: what is written there is obeyed
// as well as shown, control bytes included.
bool OutputIsScreen();

// Writes the text, then LF, to standard error.
void PrintErrorLine(const std::string& text);

// One key if one waits, without echo and without waiting: the empty text
// when none waits, one byte, or two bytes (00h and the scan code) for an
// extended key.
std::string InKey();

// Waits until a key may be there or about `milliseconds` have passed. The
// prompt loops call it between polls so that they do not spin a processor.
void InputWait(int milliseconds);

// True once standard input has ended, so that no key can come any more.
bool InputEnded();

// The cursor's row, counted from 1.
int16_t CursorRow();

// Moves the cursor; both the row and the column are always set.
void Locate(int16_t row, int16_t column);

// Makes the cursor visible, keeping its shape.
void CursorOn();

// The timer tick count since midnight, about 18.2 a second, restarting from
// 0 after 1573040 ticks.
int32_t Ticks();

// Probes floppy drive A or B by reading its first sector: 0 ready; 1 an
// unformatted disk; 2 no disk or no answer; 3 any other failure, no such
// drive, or an empty drive text.
void DriveReady(const std::string& drive, int16_t& status);

// Ends the program with the exit status.
[[noreturn]] void EndProgram(int16_t status);

}  // namespace platform
