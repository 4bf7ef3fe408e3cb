// The cursor's shape (INT 10h 01h): shown or hidden on the screen, and shown
// again on every way out.
#include "platform/host/machine/cursor_shape.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "platform/dos_bios.h"
#include "platform/host/machine/gathered_output.h"
#include "platform/host/machine/screen_choice.h"
#include "platform/host/shared/retry.h"

namespace host {
namespace {

constexpr char kShowCursor[] = "\x1b[?25h";  // DECTCEM set: cursor visible
constexpr char kHideCursor[] = "\x1b[?25l";  // DECTCEM reset: cursor hidden
constexpr uint8_t kHiddenBit = 0x20;         // start line bit 5

// The shape the program last gave. It starts hidden because the host cannot
// read the real one, so the start-up's CursorOn always shows the cursor.
uint8_t shape_start = 0x26;
uint8_t shape_end = 0x07;
volatile sig_atomic_t cursor_hidden = 0;  // the last shape sent to the screen hid it

}  // namespace

void CursorShape(unsigned char& start_line, unsigned char& end_line) {
  start_line = shape_start;
  end_line = shape_end;
}

void ShowCursorAgain() {
  if (cursor_hidden && ScreenFd() >= 0) {
    ssize_t ignored = Retry([&] { return write(ScreenFd(), kShowCursor, sizeof kShowCursor - 1); });
    (void)ignored;
  }
}

void HideCursorAgain() {
  if (cursor_hidden && ScreenFd() >= 0) {
    ssize_t ignored = Retry([&] { return write(ScreenFd(), kHideCursor, sizeof kHideCursor - 1); });
    (void)ignored;
  }
}

void SetCursorShape(uint8_t start_line, uint8_t end_line) {
  shape_start = start_line;
  shape_end = end_line;
  if (ScreenFd() < 0) return;
  bool hidden = (start_line & kHiddenBit) != 0;
  if (hidden) {
    cursor_hidden = 1;  // before the write: a break in between shows it again
    WriteScreen(kHideCursor, sizeof kHideCursor - 1);
  } else {
    WriteScreen(kShowCursor, sizeof kShowCursor - 1);
    cursor_hidden = 0;
  }
}

}  // namespace host
