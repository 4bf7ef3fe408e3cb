// The terminal as a resource: setting it up, where the terminal's answers
// arrive, and putting it all back on every way out. The pieces it puts back
// are each owned elsewhere (key_modes.cpp, screen_choice.cpp,
// screen_writes.cpp, cursor_shape.cpp); this file decides the order.
#include "platform/host/machine/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "platform/host/machine/cursor_shape.h"
#include "platform/host/machine/gathered_output.h"
#include "platform/host/machine/key_modes.h"
#include "platform/host/machine/screen_choice.h"
#include "platform/host/machine/screen_writes.h"
#include "platform/host/shared/retry.h"


namespace host {
namespace {

bool replies_decided = false;
ReplyPath replies = ReplyPath::kNone;
int reply_fd = -1;
// The screen's cursor may stand away from the start of a line, after the
// program's text or its moves.
std::atomic<bool> line_open{false};
// The program went on after a stop but has not taken its modes again: it
// is in the background, where a mode change would stop it again (SIGTTOU)
// and the cursor's shape is the shell's.
volatile sig_atomic_t resume_owed = 0;

// /dev/tty is a device of its own that stands for the controlling terminal,
// so two descriptors are compared by device and, failing that, by both being
// the controlling terminal.
bool IsControllingTerminal(int fd) { return tcgetsid(fd) == getsid(0); }

bool SameTerminal(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (Retry([&] { return fstat(a, &first); }) != 0 || Retry([&] { return fstat(b, &second); }) != 0 ||
      !S_ISCHR(first.st_mode) || !S_ISCHR(second.st_mode)) {
    return false;
  }
  return first.st_rdev == second.st_rdev || (IsControllingTerminal(a) && IsControllingTerminal(b));
}

bool Readable(int fd) {
  int flags = Retry([&] { return fcntl(fd, F_GETFL); });
  return flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

void DecideReplies() {
  replies_decided = true;
  int screen_fd = ScreenFd();
  if (screen_fd < 0) return;
  if (KeysInKeyMode() && SameTerminal(0, screen_fd)) {
    replies = ReplyPath::kKeys;
    return;
  }
  int fd = -1;
  if (Readable(screen_fd)) {
    fd = screen_fd;
  } else {
    fd = Retry([&] { return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); });
    if (fd >= 0 && !SameTerminal(fd, screen_fd)) {
      close(fd);
      fd = -1;
    }
  }
  // Without key mode the answer would wait in the line buffer and be echoed.
  if (fd >= 0 && TakeReplyMode(fd)) {
    replies = ReplyPath::kScreen;
    reply_fd = fd;
  } else if (fd >= 0 && fd != screen_fd) {
    close(fd);
  }
}

}  // namespace

void SetUpTerminal() {
  if (!TakeKeysMode()) resume_owed = 1;  // started in the background (&): taken at fg
  ChooseScreen();
}

void RestoreTerminal() {
  SendOutputNow();  // the shell gets the screen as the program drew it
  RestoreWrap();
  ShowCursorAgain();
  GiveBackKeyModes();
}

void LeaveTerminal() {
  SendOutputNow();
  int screen_fd = ScreenFd();
  if (screen_fd >= 0 && line_open.exchange(false)) {  // once, however many ways out run
    // A line of the program's text is ended; a row it only moved the cursor
    // along, its text going elsewhere, is only left at its start.
    bool is_output = ScreenIsOutput();
    const char* end = is_output ? "\r\n" : "\r";
    ssize_t ignored = Retry([&] { return write(screen_fd, end, is_output ? 2 : 1); });
    (void)ignored;
  }
  RestoreTerminal();
}

void NoteLineOpen(bool open) {
  if (line_open.load(std::memory_order_relaxed) != open) line_open.store(open);
}

void ResumeTerminal() {
  resume_owed = 1;
  ResumeTerminalInForeground();
}

void ResumeTerminalInForeground() {
  if (!resume_owed || !RetakeKeyModes()) return;
  resume_owed = 0;
  HideCursorAgain();
}

void ContinueTerminal() {
  if (LeaveKeyModesInBackground()) resume_owed = 1;
  ResumeTerminalInForeground();
}

ReplyPath ScreenReplies() {
  ResumeTerminalInForeground();
  if (!replies_decided) DecideReplies();
  // Asked from the background, a terminal would stop the program, and its
  // answer would not come: reading it there stops the program too.
  if (replies == ReplyPath::kKeys && !InForeground(0)) return ReplyPath::kNone;
  if (replies == ReplyPath::kScreen && !InForeground(reply_fd)) return ReplyPath::kNone;
  return replies;
}

int ScreenReplyFd() { return reply_fd; }

}  // namespace host
