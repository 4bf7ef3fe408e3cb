// The terminal as a resource: the key mode of standard input, the screen the
// cursor sequences go to, and putting both back on every way out.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/dos_bios.h"
#include "platform/host/errors.h"
#include "platform/host/machine.h"

namespace host {
namespace {

constexpr char kShowCursor[] = "\x1b[?25h";  // DECTCEM set: cursor visible
constexpr char kHideCursor[] = "\x1b[?25l";  // DECTCEM reset: cursor hidden
constexpr char kWrapOn[] = "\x1b[?7h";       // DECAWM set: auto-wrap
constexpr uint8_t kHiddenBit = 0x20;         // start line bit 5

struct SavedMode {
  int fd = -1;
  termios found{};  // as the program found it
  termios ours{};   // the program's key mode
  volatile sig_atomic_t changed = 0;
};

SavedMode keys_mode;   // standard input
SavedMode reply_mode;  // the screen's terminal, when standard input is not it
int screen_fd = -1;
bool screen_is_output = false;
bool replies_decided = false;
ReplyPath replies = ReplyPath::kNone;
int reply_fd = -1;
// The shape the program last gave. It starts hidden because the host cannot
// read the real one, so the start-up's CursorOn always shows the cursor.
uint8_t shape_start = 0x26;
uint8_t shape_end = 0x07;
volatile sig_atomic_t cursor_hidden = 0;  // the last shape sent to the screen hid it
// The screen's cursor may stand away from the start of a line, after the
// program's text or its moves.
volatile sig_atomic_t line_open = 0;
// Auto-wrap may be off: a write that turns it off for a moment is under way.
volatile sig_atomic_t wrap_off = 0;

// The frame held back from the screen. Two slots, so that a way out that
// comes while the next frame is being stored still finds the last one
// whole; `held` names the slot in force, -1 none.
struct HeldBytes {
  char bytes[kHeldRoom];
  size_t count = 0;
  size_t head = 0;
  size_t drawn = 0;
};
HeldBytes held_slots[2];
volatile sig_atomic_t held = -1;

bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// /dev/tty is a device of its own that stands for the controlling terminal,
// so two descriptors are compared by device and, failing that, by both being
// the controlling terminal.
bool IsControllingTerminal(int fd) { return tcgetsid(fd) == getsid(0); }

bool SameTerminal(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0 || !S_ISCHR(first.st_mode) ||
      !S_ISCHR(second.st_mode)) {
    return false;
  }
  return first.st_rdev == second.st_rdev || (IsControllingTerminal(a) && IsControllingTerminal(b));
}

bool TakeKeyMode(SavedMode& saved, int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return false;
  saved.fd = fd;
  saved.found = mode;
  // ISIG stays, so Ctrl+C ends the program as the system's default does.
  mode.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
  mode.c_iflag &= ~(ICRNL | INLCR | IGNCR);  // Enter arrives as CR, as on DOS
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  saved.ours = mode;
  saved.changed = 1;  // before the change: a signal in between restores what was found
  // TCSANOW, not TCSAFLUSH: keys typed ahead stay.
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    saved.changed = 0;
    return false;
  }
  return true;
}

void SetModeIfChanged(const SavedMode& saved, const termios& mode) {
  if (saved.changed) tcsetattr(saved.fd, TCSANOW, &mode);
}

bool Readable(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

void DecideReplies() {
  replies_decided = true;
  if (screen_fd < 0) return;
  if (keys_mode.changed && SameTerminal(0, screen_fd)) {
    replies = ReplyPath::kKeys;
    return;
  }
  int fd = -1;
  if (Readable(screen_fd)) {
    fd = screen_fd;
  } else {
    fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !SameTerminal(fd, screen_fd)) {
      close(fd);
      fd = -1;
    }
  }
  // Without key mode the answer would wait in the line buffer and be echoed.
  if (fd >= 0 && InForeground(fd) && TakeKeyMode(reply_mode, fd)) {
    replies = ReplyPath::kScreen;
    reply_fd = fd;
  } else if (fd >= 0 && fd != screen_fd) {
    close(fd);
  }
}

}  // namespace

void SetUpTerminal() {
  // A program in the background would be stopped by the mode change.
  if (isatty(0) && InForeground(0)) TakeKeyMode(keys_mode, 0);
  const char* term = getenv("TERM");
  if (term != nullptr && strcmp(term, "dumb") == 0) return;
  if (isatty(1)) {
    screen_fd = 1;
    screen_is_output = true;
  } else {
    screen_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
}

void RestoreTerminal() {
  SendHeldFrame();  // the shell gets the screen as the program drew it
  if (wrap_off && screen_fd >= 0) {
    wrap_off = 0;
    ssize_t ignored = write(screen_fd, kWrapOn, sizeof kWrapOn - 1);
    (void)ignored;
  }
  if (cursor_hidden && screen_fd >= 0) {
    ssize_t ignored = write(screen_fd, kShowCursor, sizeof kShowCursor - 1);
    (void)ignored;
  }
  // The other way round from the taking, should both be one terminal after all.
  SetModeIfChanged(reply_mode, reply_mode.found);
  SetModeIfChanged(keys_mode, keys_mode.found);
}

void LeaveTerminal() {
  SendHeldFrame();
  if (line_open && screen_fd >= 0) {
    line_open = 0;  // once, however many ways out run
    // A line of the program's text is ended; a row it only moved the cursor
    // along, its text going elsewhere, is only left at its start.
    const char* end = screen_is_output ? "\r\n" : "\r";
    ssize_t ignored = write(screen_fd, end, screen_is_output ? 2 : 1);
    (void)ignored;
  }
  RestoreTerminal();
}

void NoteLineOpen(bool open) { line_open = open ? 1 : 0; }

void NoteWrapOff(bool off) { wrap_off = off ? 1 : 0; }

void ResumeTerminal() {
  SetModeIfChanged(keys_mode, keys_mode.ours);
  SetModeIfChanged(reply_mode, reply_mode.ours);
  if (cursor_hidden && screen_fd >= 0) {
    ssize_t ignored = write(screen_fd, kHideCursor, sizeof kHideCursor - 1);
    (void)ignored;
  }
}

int ScreenFd() { return screen_fd; }

ReplyPath ScreenReplies() {
  if (!replies_decided) DecideReplies();
  // Asked from the background, a terminal would stop the program.
  if (replies == ReplyPath::kKeys && !InForeground(0)) return ReplyPath::kNone;
  return replies;
}

int ScreenReplyFd() { return reply_fd; }

bool ScreenSize(int& rows, int& columns) {
  winsize size{};
  if (screen_fd < 0 || ioctl(screen_fd, TIOCGWINSZ, &size) != 0) return false;
  if (size.ws_row == 0 || size.ws_col == 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

bool ScreenNewlineReturns() {
  termios mode{};
  if (screen_fd < 0 || tcgetattr(screen_fd, &mode) != 0) return false;
  return (mode.c_oflag & OPOST) != 0 && (mode.c_oflag & ONLCR) != 0;
}

void CursorShape(unsigned char& start_line, unsigned char& end_line) {
  start_line = shape_start;
  end_line = shape_end;
}

bool ScreenIsOutput() { return screen_is_output; }

size_t WriteAll(int fd, const char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = Retry([&] { return write(fd, bytes + done, count - done); });
    if (n <= 0) break;  // dropped, as DOS drops a failed write
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t WriteAllParts(int fd, iovec* parts, int count) {
  size_t done = 0;
  int first = 0;
  while (first < count) {
    if (parts[first].iov_len == 0) {
      ++first;
      continue;
    }
    ssize_t n = Retry([&] { return writev(fd, parts + first, count - first); });
    if (n <= 0) break;  // dropped, as DOS drops a failed write
    done += static_cast<size_t>(n);
    for (size_t taken = static_cast<size_t>(n); taken > 0 && first < count;) {
      size_t part = std::min(taken, parts[first].iov_len);
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + part;
      parts[first].iov_len -= part;
      taken -= part;
      if (parts[first].iov_len == 0) ++first;
    }
  }
  return done;
}

void WriteScreen(const char* bytes, size_t count) {
  SendHeldFrame();
  if (screen_fd >= 0) WriteAll(screen_fd, bytes, count);
}

bool HoldFrame(const char* bytes, size_t count, size_t head, size_t drawn) {
  if (count > kHeldRoom || head > count) return false;
  int next = held == 0 ? 1 : 0;
  HeldBytes& slot = held_slots[next];
  std::memcpy(slot.bytes, bytes, count);
  slot.count = count;
  slot.head = head;
  slot.drawn = drawn;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // whole before it is in force
  held = next;
  return true;
}

bool HeldFrame(std::string_view& head, size_t& drawn) {
  int slot = held;
  if (slot < 0) return false;
  head = std::string_view(held_slots[slot].bytes, held_slots[slot].head);
  drawn = held_slots[slot].drawn;
  return true;
}

void SendHeldFrame() {
  int slot = held;
  if (slot < 0) return;
  held = -1;  // before the write: a way out in the middle of it sends it no second time
  const HeldBytes& frame = held_slots[slot];
  wrap_off = 1;  // the frame turns auto-wrap off for a moment
  size_t done = screen_fd >= 0 ? WriteAll(screen_fd, frame.bytes, frame.count) : frame.count;
  wrap_off = done < frame.count ? 1 : 0;
}

void DropHeldFrame() { held = -1; }

void SetCursorShape(uint8_t start_line, uint8_t end_line) {
  shape_start = start_line;
  shape_end = end_line;
  if (screen_fd < 0) return;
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
