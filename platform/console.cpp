// The console, keyboard, clock and drive services, each a few steps over the
// DOS and BIOS seam. None of them decides anything; they hand back what the
// machine answered, in the form the copy driver counts on.
#include "platform/console.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/dos_bios.h"

namespace platform {
namespace {

constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kTab = 0x09;
constexpr char kLineEnd[] = "\r\n";             // CR LF
constexpr uint8_t kHiddenBits = 0xE0;           // bits 5-7 of the start line; bit 5 hides

// The cursor of the active page as the BIOS reports it: where it stands and
// its shape's scan lines.
struct Cursor {
  uint8_t row = 0;
  uint8_t column = 0;
  uint8_t start_line = 0;
  uint8_t end_line = 0;
};

Cursor ReadActiveCursor() {
  Cursor cursor;
  host::ReadCursor(host::ActivePage(), cursor.row, cursor.column, cursor.start_line, cursor.end_line);
  return cursor;
}

}  // namespace

void ProgramStart(int argc, char** argv) { host::Start(argc, argv); }

std::string CommandTail() {
  std::string_view tail = host::ProgramTail();
  // The host hands the whole tail over: a command line longer than the 127
  // bytes DOS kept is not cut, since a cut name would name another file.
  size_t count = tail.size();
  size_t at = 0;
  while (count > 0) {
    uint8_t byte = static_cast<uint8_t>(tail[at]);
    if (byte != kBlank && byte != kTab) break;
    ++at;
    --count;
  }
  return std::string(tail.substr(at, count));
}

int32_t ArgumentCount() { return static_cast<int32_t>(host::ArgumentCount()); }

std::string Argument(int32_t number) {
  if (number < 1) return std::string();
  return std::string(host::Argument(static_cast<size_t>(number)));
}

void PrintText(const std::string& text) { host::WriteOutput(text.data(), text.size()); }

void PrintLine(const std::string& text) {
  // A short line goes out with its line end in one write, as most do: the
  // spinner's erase after every file, the messages.
  char line[256];
  if (text.size() <= sizeof line - 2) {
    std::memcpy(line, text.data(), text.size());
    std::memcpy(line + text.size(), kLineEnd, 2);
    host::WriteOutput(line, text.size() + 2);
    return;
  }
  host::WriteOutput(text.data(), text.size());
  host::WriteOutput(kLineEnd, 2);
}

bool OutputFailed() { return host::OutputFailed(); }

bool OutputIsScreen() { return (host::DeviceInformation(dos::kStandardOutput) & dos::kConsoleOutput) != 0; }

void PrintErrorLine(const std::string& text) {
  std::string line = text + "\n";
  host::WriteErrorOutput(line.data(), line.size());
}

std::string InKey() {
  if (!host::KeyWaiting()) return std::string();
  uint8_t first = host::ReadKeyByte();
  if (first != 0) return std::string(1, static_cast<char>(first));
  uint8_t scan = host::ReadKeyByte();
  std::string key(1, '\0');
  key.push_back(static_cast<char>(scan));
  return key;
}

void InputWait(int milliseconds) { host::AwaitInput(milliseconds); }

bool InputEnded() { return host::InputEnded(); }

int16_t CursorRow() { return static_cast<int16_t>(ReadActiveCursor().row + 1); }

void Locate(int16_t row, int16_t column) {
  uint8_t page = host::ActivePage();
  // Less one and unchecked: the row's low 8 bits, as DH takes it, and the
  // column whole, since cut to the 8 bits of DL the column behind a copy
  // line longer than 253 bytes would fall back inside that line.
  uint8_t bios_row = static_cast<uint8_t>((row & 0xFF) - 1);
  uint16_t bios_column = static_cast<uint16_t>(column - 1);
  host::SetCursorPosition(page, bios_row, bios_column);
}

void CursorOn() {
  Cursor cursor = ReadActiveCursor();
  host::SetCursorShape(static_cast<uint8_t>(cursor.start_line & ~kHiddenBits), cursor.end_line);
}

int32_t Ticks() { return static_cast<int32_t>(host::TimerCount()); }

void DriveReady(const std::string& drive, int16_t& status) {
  uint16_t equipment = host::EquipmentWord();
  if ((equipment & dos::kFloppiesPresent) == 0) {
    status = 3;
    return;
  }
  uint16_t floppies = static_cast<uint16_t>(((equipment >> dos::kFloppyCountShift) & dos::kFloppyCountBits) + 1);
  if (drive.empty()) {
    status = 3;
    return;
  }
  // Only the low five bits of the letter count, so "a" is "A"; a letter
  // whose low bits are all 0 wraps to 65535 and is no drive.
  uint16_t index = static_cast<uint16_t>((static_cast<uint8_t>(drive[0]) & 0x1F) - 1);
  if (index >= floppies) {
    status = 3;
    return;
  }
  uint8_t sector[dos::kSectorSize];
  uint16_t error = 0;
  if (host::AbsoluteRead(static_cast<uint8_t>(index), 1, 0, sector, error)) {
    status = 0;
  } else if (error == dos::kDiskUnformatted) {
    status = 1;
  } else if ((error & dos::kDiskNoResponse) != 0) {
    status = 2;
  } else {
    status = 3;
  }
}

void EndProgram(int16_t status) { host::Terminate(static_cast<uint8_t>(status)); }

}  // namespace platform
