// The screen's cursor (INT 10h 0Fh, 03h): its position from a model of what
// was written, asking the terminal only when the model cannot know.
#include "platform/host/machine/screen.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_bios.h"
#include "platform/host/machine/clock.h"
#include "platform/host/machine/cursor_shape.h"
#include "platform/host/machine/gathered_output.h"
#include "platform/host/machine/key_decoder.h"
#include "platform/host/machine/keys.h"
#include "platform/host/machine/screen_choice.h"
#include "platform/host/machine/screen_model.h"
#include "platform/host/machine/terminal.h"

namespace host {
namespace {

// Set from a signal handler, through NoteScreenChanged.
volatile sig_atomic_t screen_changed = 0;

constexpr char kAskPosition[] = "\x1b[6n";  // DSR 6: cursor position report
constexpr int kReplyMilliseconds = 100;      // a terminal that has not answered by then never will
constexpr int kDefaultRows = 24;
constexpr int kDefaultColumns = 80;

ScreenModel model;
bool sized = false;
bool size_known = false;      // the terminal told its size
bool terminal_answers = true;  // until a question goes unanswered
int last_read_row = -1;
KeyDecoder reply_decoder;      // answers arriving apart from the keys

void RefreshSize() {
  if (sized && !screen_changed) return;
  screen_changed = 0;
  sized = true;
  int rows = kDefaultRows;
  int columns = kDefaultColumns;
  size_known = ScreenSize(rows, columns);
  ModelResize(model, rows, columns);
  model.newline_returns = ScreenNewlineReturns();
}

// Waits for the report on the screen's own descriptor; whatever else comes
// there is not a key of the program's, whose keys come from standard input.
bool AwaitScreenReport(int fd, int milliseconds, int& row, int& column) {
  ++reply_decoder.reports_due;
  reply_decoder.report_seen = false;
  int64_t deadline = NowMilliseconds() + milliseconds;
  std::string ignored;
  while (!reply_decoder.report_seen) {
    int64_t left = deadline - NowMilliseconds();
    if (left <= 0) return false;
    pollfd reply{fd, POLLIN, 0};
    if (poll(&reply, 1, static_cast<int>(left)) <= 0) continue;
    char bytes[64];
    ssize_t n = read(fd, bytes, sizeof bytes);
    if (n == 0) return false;
    if (n > 0) DecodeKeyBytes(reply_decoder, std::string_view(bytes, static_cast<size_t>(n)), ignored);
  }
  reply_decoder.report_seen = false;
  row = reply_decoder.report_row;
  column = reply_decoder.report_column;
  return true;
}

bool AskCursorPosition(int& row, int& column) {
  if (!terminal_answers) return false;
  ReplyPath path = ScreenReplies();
  if (path == ReplyPath::kNone) return false;
  WriteScreen(kAskPosition, sizeof kAskPosition - 1);
  SendAllOutput();  // the question, and all before it, out before the wait
  bool answered = path == ReplyPath::kKeys
                      ? AwaitKeysReport(kReplyMilliseconds, row, column)
                      : AwaitScreenReport(ScreenReplyFd(), kReplyMilliseconds, row, column);
  if (!answered) terminal_answers = false;  // and never again: each question would cost the wait
  return answered;
}

}  // namespace

void NoteScreenChanged() { screen_changed = 1; }

const ScreenModel& ScreenNow() {
  RefreshSize();
  return model;
}

const ScreenModel& ScreenAsked() {
  RefreshSize();
  int reported_row = 0;
  int reported_column = 0;
  if (!model.sure && AskCursorPosition(reported_row, reported_column)) {
    ModelReport(model, reported_row, reported_column);
  }
  return model;
}

void FollowOutput(std::string_view bytes) { ModelOutput(model, bytes); }

void FollowMove(int row, int column) { ModelMove(model, row, column); }

void FollowWholeMove(int row, int column) {
  ModelMove(model, row, column);
  if (size_known) model.sure = true;  // a guessed size could have clamped the move
}

void FollowLostOutput() { model.sure = false; }

int LastReadRow() { return last_read_row; }

uint8_t ActivePage() { return 0; }

void ReadCursor(uint8_t, uint8_t& row, uint8_t& column, uint8_t& start_line, uint8_t& end_line) {
  CursorShape(start_line, end_line);
  if (ScreenFd() < 0) {
    row = 0;
    column = 0;
    return;
  }
  ScreenAsked();
  row = static_cast<uint8_t>(std::min(model.row, 255));
  column = static_cast<uint8_t>(std::min(model.column, 255));
  last_read_row = row;
}

}  // namespace host
