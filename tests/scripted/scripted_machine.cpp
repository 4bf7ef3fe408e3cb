/*
 * Plays the machine for a program under test, with keys, clock, screen and disk reads held in one
 * shared state. A test calls Reset, sets up the script and hands the program to Run. The clock
 * moves when the program waits for input or the script sets it, not by real time. Output, waits,
 * key polls and clock reads let Fire look for triggers that have come due, which type keys or run
 * actions. Written bytes go both to a plain log, where markers are sought, and onto a grid of
 * characters. The program ends by an exception that Run turns into a status.
 */
#include "tests/scripted/scripted_machine.h"

#include <cstdio>
#include <deque>
#include <map>

#include "platform/dos_bios.h"

namespace scripted {
namespace {

// Something the script does once: type `keys`, then run `action` if there is one. `by_tick` says
// whether `tick` or `marker` decides when.
struct Trigger {
  bool by_tick;
  uint32_t tick;
  std::string marker;
  std::string keys;
  std::function<void()> action;
  bool fired;
};

struct Machine {
  std::vector<std::string> arguments;
  std::string tail;
  uint32_t tick = 0;
  // Ticks that one wait for input takes; at 0 the clock stands still.
  uint32_t tick_step = 1;
  std::deque<uint8_t> keys;
  bool input_closed = false;
  std::vector<Trigger> triggers;
  uint16_t equipment = 0;
  std::map<uint8_t, std::vector<uint16_t>> drive_answers;
  std::map<uint8_t, int> drive_reads;
  std::string output;
  int columns = kColumns;
  std::vector<std::string> grid = std::vector<std::string>(kRows, std::string(kColumns, ' '));
  int row = 0;  // counted from 0, as the BIOS does
  // May equal `columns` after a full row: the wrap waits for the next printable byte.
  int column = 0;
  uint8_t start_line = 0x26;
  uint8_t end_line = 0x07;
  std::vector<Move> moves;
  int waits = 0;
  int polls = 0;
};

Machine machine;

// Looks through the whole output each time, so a marker is found even when two writes cut it in
// half.
void Fire() {
  // A trigger may add output or keys; loop until nothing more fires.
  bool fired_any = true;
  while (fired_any) {
    fired_any = false;
    // Goes by index because an action may add triggers and so move the vector's elements.
    for (size_t i = 0; i < machine.triggers.size(); ++i) {
      Trigger& t = machine.triggers[i];
      if (t.fired) continue;
      // A tick counts as reached once it is passed too, so a step of 5 does not miss a trigger set
      // for tick 3.
      bool due = t.by_tick ? machine.tick >= t.tick
                           : machine.output.find(t.marker) != std::string::npos;
      if (!due) continue;
      // Marked before the action runs: an action that sets the clock or adds a trigger comes back
      // into Fire and would otherwise start itself again.
      t.fired = true;
      fired_any = true;
      for (char c : t.keys) machine.keys.push_back(static_cast<uint8_t>(c));
      if (t.action) {
        // Works on a copy, since `t` and the function in it may be moved while the action runs.
        auto action = t.action;  // the action may add triggers
        action();
      }
    }
  }
}

void Scroll() {
  machine.grid.erase(machine.grid.begin());
  machine.grid.push_back(std::string(machine.columns, ' '));
}

void Put(uint8_t byte) {
  switch (byte) {
    case '\r':
      machine.column = 0;
      return;
    case '\n':
      // LF keeps the column; on the bottom row the text moves up instead of the cursor down.
      if (++machine.row == kRows) {
        Scroll();
        machine.row = kRows - 1;
      }
      return;
    case 0x07:  // bell: sounds, moves nothing
      return;
    case 0x08:
      if (machine.column > 0) --machine.column;
      return;
    default:
      break;
  }
  // The wrap is done before a byte is placed, not after. On 80 columns the 80th byte leaves the
  // cursor on its row, so a CR LF then goes down one row, not two.
  if (machine.column >= machine.columns) {
    machine.column = 0;
    if (++machine.row == kRows) {
      Scroll();
      machine.row = kRows - 1;
    }
  }
  machine.grid[machine.row][machine.column++] = static_cast<char>(byte);
}

// The condition may hold already, in which case the keys are typed or the action runs before this
// returns.
void AddTrigger(Trigger t) {
  machine.triggers.push_back(std::move(t));
  Fire();
}

}  // namespace

void Reset() { machine = Machine(); }
// The tail is the arguments joined by single blanks. It is built first, as the move at the end
// takes the strings away.
void SetArguments(std::vector<std::string> arguments) {
  machine.tail.clear();
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) machine.tail.push_back(' ');
    machine.tail += arguments[i];
  }
  machine.arguments = std::move(arguments);
}
// Every blank separates, so two in a row make an empty argument and joining gives the same tail
// back: "a  b" becomes "a", "" and "b". An empty tail gives no arguments.
void SetTail(std::string tail) {
  std::vector<std::string> arguments;
  size_t start = 0;
  while (!tail.empty()) {
    size_t blank = tail.find(' ', start);
    arguments.push_back(tail.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  SetArguments(std::move(arguments));
}
void SetTicks(uint32_t tick) {
  machine.tick = tick % kTicksPerDay;
  Fire();
}
void SetTickStep(uint32_t step) { machine.tick_step = step; }
uint32_t CurrentTick() { return machine.tick; }

void TypeAt(uint32_t tick, std::string keys) {
  AddTrigger({true, tick, "", std::move(keys), nullptr, false});
}
void TypeAfter(std::string marker, std::string keys) {
  AddTrigger({false, 0, std::move(marker), std::move(keys), nullptr, false});
}
void DoAt(uint32_t tick, std::function<void()> action) {
  AddTrigger({true, tick, "", "", std::move(action), false});
}
void DoAfter(std::string marker, std::function<void()> action) {
  AddTrigger({false, 0, std::move(marker), "", std::move(action), false});
}
void EndInput() { machine.input_closed = true; }

// Narrower rows lose the text beyond the new width, wider ones are filled with blanks. The cursor
// is not moved.
void SetScreenColumns(int columns) {
  machine.columns = columns;
  for (std::string& row : machine.grid) row.resize(columns, ' ');
}

void SetCursorShapeAtStart(uint8_t start_line, uint8_t end_line) {
  machine.start_line = start_line;
  machine.end_line = end_line;
}
// The script counts rows and columns from 1, the state from 0.
void SetCursorAtStart(int row, int column) {
  machine.row = row - 1;
  machine.column = column - 1;
}

void SetEquipment(uint16_t word) { machine.equipment = word; }
// One answer per read, in order, and the last one repeats. 0 lets the read succeed; any other
// value is its error.
void SetDriveReads(uint8_t drive, std::vector<uint16_t> answers) {
  machine.drive_answers[drive] = std::move(answers);
}
int DriveReadCount(uint8_t drive) { return machine.drive_reads[drive]; }

const std::string& Output() { return machine.output; }

// The row counts from 1; one off the screen throws. Blanks at the end are dropped, whether the
// program wrote them or not.
std::string ScreenRow(int row) {
  std::string text = machine.grid.at(row - 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}
int CursorRowNow() { return machine.row + 1; }
int CursorColumnNow() { return machine.column + 1; }
uint8_t CursorStartLine() { return machine.start_line; }
uint8_t CursorEndLine() { return machine.end_line; }
const std::vector<Move>& Moves() { return machine.moves; }
int WaitCount() { return machine.waits; }
int PollCount() { return machine.polls; }

// Answers the status given to Terminate, a negative one when a guard below stopped the program, or
// -1 when the program simply returned.
int Run(const std::function<void()>& program) {
  try {
    program();
  } catch (const Exit& exit) {
    return exit.status;
  }
  return -1;
}

}  // namespace scripted

// The machine half of the seam, answered from the script.
namespace host {

using scripted::machine;

void Start(int, char**) {}

std::string_view ProgramTail() { return machine.tail; }

size_t ArgumentCount() { return machine.arguments.size(); }

// Counts from 1; any other number gives an empty view. The view points into the script's own
// strings and ends with the next SetArguments or Reset.
std::string_view Argument(size_t number) {
  if (number == 0 || number > machine.arguments.size()) return std::string_view();
  return machine.arguments[number - 1];
}

void WriteOutput(const char* bytes, size_t count) {
  machine.output.append(bytes, count);
  for (size_t i = 0; i < count; ++i) scripted::Put(static_cast<uint8_t>(bytes[i]));
  // Triggers are looked at after the whole write, so an action sees all its bytes on the screen,
  // also those behind its marker.
  scripted::Fire();
}

// The recorded output takes every byte.
bool OutputFailed() { return false; }

// The output is recorded byte for byte, as a file would take it.
uint16_t DeviceInformation(uint16_t) { return 0; }

// Standard error is the test's own, where a failing test shows what the
// program said there.
void WriteErrorOutput(const char* bytes, size_t count) { std::fwrite(bytes, 1, count, stderr); }

bool KeyWaiting() {
  // A loop that polls this often without waiting spins a processor.
  if (++machine.polls > 10'000'000) throw scripted::Exit{-4};
  // Keys that have come due are typed before the answer. Polling alone does not move the clock.
  scripted::Fire();
  return !machine.keys.empty();
}

uint8_t ReadKeyByte() {
  // A read with nothing typed would wait for ever on the real machine; a
  // script that gets here is wrong.
  if (machine.keys.empty()) throw scripted::Exit{-2};
  uint8_t byte = machine.keys.front();
  machine.keys.pop_front();
  return byte;
}

// Keys typed before the end can still be read; the input ends only after the last of them.
bool InputEnded() { return machine.input_closed && machine.keys.empty(); }

// Whatever time is asked for, one call takes one step of the clock and returns, with or without a
// key.
void AwaitInput(int) {
  // A script that waits this long waits for something that never comes.
  if (++machine.waits > 10'000'000) throw scripted::Exit{-3};
  // Starts again at 0 after a day's ticks, as SetTicks does.
  machine.tick = (machine.tick + machine.tick_step) % scripted::kTicksPerDay;
  scripted::Fire();
}

uint8_t ActivePage() { return 0; }

void ReadCursor(uint8_t, uint8_t& row, uint8_t& column, uint8_t& start_line, uint8_t& end_line) {
  row = static_cast<uint8_t>(machine.row);
  column = static_cast<uint8_t>(machine.column);
  start_line = machine.start_line;
  end_line = machine.end_line;
}

void SetCursorPosition(uint8_t, uint8_t row, uint16_t column) {
  machine.row = row < scripted::kRows ? row : scripted::kRows - 1;
  machine.column = column;
  // Noted as asked for, counted from 1, even when the row was held at the bottom.
  machine.moves.push_back({row + 1, column + 1});
}

void SetCursorShape(uint8_t start_line, uint8_t end_line) {
  machine.start_line = start_line;
  machine.end_line = end_line;
}

uint32_t TimerCount() {
  // Comes first, so that an action that sets the clock already shows in the answer.
  scripted::Fire();
  return machine.tick;
}

uint16_t EquipmentWord() { return machine.equipment; }

bool AbsoluteRead(uint8_t drive, uint16_t, uint16_t, uint8_t*, uint16_t& error) {
  int n = machine.drive_reads[drive]++;
  const std::vector<uint16_t>& answers = machine.drive_answers[drive];
  uint16_t answer = 0x8000;  // no answer from a drive the script did not set
  // With the answers 5 and 0, the first read fails with 5, and the second and all later ones
  // succeed. The caller's buffer is not filled.
  if (!answers.empty()) answer = answers[std::min<size_t>(n, answers.size() - 1)];
  if (answer == 0) return true;
  error = answer;
  return false;
}

// Throwing unwinds the program up to Run, so nothing after the call is carried out but the
// destructors on the way.
void Terminate(uint8_t status) { throw scripted::Exit{status}; }

}  // namespace host
