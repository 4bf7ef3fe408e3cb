// A scripted machine half of the DOS and BIOS seam, for tests: the keys
// arrive at chosen moments, the tick clock moves only when the program waits
// or the test says so, the floppy drives answer what the test sets, and the
// screen is a recorded 80 by 25 grid. Files stay real: tests that link this
// also link the host's file half.
//
// The clock advances by the tick step each time the program waits for input
// (AwaitInput), so a prompt that waits five seconds takes 91 waits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scripted {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr uint32_t kTicksPerDay = 1573040;

// Thrown by the scripted Terminate, so that a test sees the exit status.
struct Exit {
  int status;
};

// A fresh machine: no arguments, tick 0, tick step 1, no keys, no floppy
// drives, an empty screen with the cursor at row 1 column 1, hidden, with
// start line 26h and end line 07h.
void Reset();

// The arguments the program is started with; the tail is them joined by
// single blanks.
void SetArguments(std::vector<std::string> arguments);
// The arguments a shell makes of a line typed without quotes or wildcards:
// the tail cut at every blank, so that a run of n blanks leaves n - 1 empty
// arguments and the tail joined again is the tail given. An empty tail is
// no argument at all.
void SetTail(std::string tail);

void SetTicks(uint32_t tick);
void SetTickStep(uint32_t step);
uint32_t CurrentTick();

// Keys typed once the clock reaches `tick`, or once the output holds
// `marker` (counted from Reset). Keys typed by one call arrive in order.
void TypeAt(uint32_t tick, std::string keys);
void TypeAfter(std::string marker, std::string keys);

// An action run once the clock reaches `tick`, or once the output holds
// `marker`: releasing a lock, inserting a disk.
void DoAt(uint32_t tick, std::function<void()> action);
void DoAfter(std::string marker, std::function<void()> action);

// Standard input ends once the keys typed so far are taken.
void EndInput();

// The screen's width, 80 columns unless a test needs a wider one.
void SetScreenColumns(int columns);

// The cursor shape the machine starts with.
void SetCursorShapeAtStart(uint8_t start_line, uint8_t end_line);
void SetCursorAtStart(int row, int column);  // counted from 1

// The equipment word, and what successive reads of a drive's first sector
// answer: 0 for a success, else the INT 25h error code. The last answer
// repeats.
void SetEquipment(uint16_t word);
void SetDriveReads(uint8_t drive, std::vector<uint16_t> answers);
int DriveReadCount(uint8_t drive);

// Every byte written to standard output.
const std::string& Output();

// A screen row (counted from 1), trailing blanks cut; and the cursor.
std::string ScreenRow(int row);
int CursorRowNow();     // counted from 1
int CursorColumnNow();  // counted from 1
uint8_t CursorStartLine();
uint8_t CursorEndLine();

// Every cursor move the program made, counted from 1.
struct Move {
  int row;
  int column;
};
const std::vector<Move>& Moves();

// How often the program waited, and how often it polled for a key.
int WaitCount();
int PollCount();

// Runs `program` and answers the exit status it ended with, or -1 when it
// returned without ending the program.
// -2 when it read a key that was never typed, -3 when it waited for ever,
// -4 when it polled for keys for ever without waiting.
int Run(const std::function<void()>& program);

}  // namespace scripted
