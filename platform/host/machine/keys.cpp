// The keyboard: standard input as the key source (0Bh, 08h), its end, and
// the wait between polls.
#include "platform/host/machine/keys.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/dos_bios.h"
#include "platform/host/machine/clock.h"
#include "platform/host/machine/gathered_output.h"
#include "platform/host/machine/key_decoder.h"
#include "platform/host/machine/key_modes.h"
#include "platform/host/machine/terminal.h"
#include "platform/host/shared/retry.h"

namespace host {
namespace {

constexpr int64_t kLoneEscMilliseconds = 50;  // this long with nothing behind it, Esc is Esc
constexpr size_t kReadSize = 256;

struct KeySource {
  bool terminal = false;  // decode escape sequences
  bool ended = false;     // no byte can come any more
  std::string ready;      // DOS key bytes, in the order typed
  KeyDecoder decoder;
  int64_t held_at = 0;    // when the held bytes last grew
};

KeySource source;

// Keys typed on a terminal whose foreground is another job's (the program
// runs in the background) are that job's. A read would stop the program
// (SIGTTIN) and, brought back, leave it waiting for a key while the shell
// had taken the line that brought it back: it waits for the foreground.
bool KeysElsewhere() { return source.terminal && !InForeground(0); }

void Sleep(int milliseconds) {
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_nsec -= 1000000000;
    ++until.tv_sec;
  }
  // clock_nanosleep answers its error rather than setting errno.
  Retry([&] {
    errno = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    return errno == 0 ? 0 : -1;
  });
}

void EndInput() {
  source.ended = true;
  FlushHeldKeys(source.decoder, source.ready);
}

void QueueInput(const char* bytes, size_t count) {
  if (!source.terminal) {
    source.ready.append(bytes, count);
    return;
  }
  DecodeKeyBytes(source.decoder, std::string_view(bytes, count), source.ready);
  if (!source.decoder.held.empty()) source.held_at = NowMilliseconds();
}

// Reads what standard input holds, waiting up to `milliseconds` (-1: for
// ever) for something to come. The screen shows all the program drew
// while it waits.
void ReadInput(int milliseconds) {
  ResumeTerminalInForeground();  // keys read in the shell's line mode would wait for Enter
  if (milliseconds != 0) SendOutput();
  pollfd input{0, POLLIN, 0};
  int answer = poll(&input, 1, milliseconds);
  if (answer <= 0) return;  // nothing yet, or interrupted
  if ((input.revents & POLLNVAL) != 0) {
    EndInput();
    return;
  }
  if (KeysElsewhere()) {
    // The foreground job's keys stay readable until it reads them: a wait
    // asked for is slept instead, a short one for one without end, so that
    // no caller's loop spins on them.
    if (milliseconds != 0) Sleep(milliseconds > 0 ? milliseconds : static_cast<int>(kLoneEscMilliseconds));
    return;
  }
  char bytes[kReadSize];
  ssize_t n = read(0, bytes, sizeof bytes);
  if (n > 0) {
    QueueInput(bytes, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    EndInput();
  }
}

// Milliseconds until a held sequence counts as typed keys; -1 with nothing
// held.
int HeldDeadline() {
  if (source.decoder.held.empty()) return -1;
  int64_t left = kLoneEscMilliseconds - (NowMilliseconds() - source.held_at);
  return static_cast<int>(std::max<int64_t>(left, 0));
}

void FlushIfStale() {
  if (HeldDeadline() == 0) FlushHeldKeys(source.decoder, source.ready);
}

}  // namespace

void SetUpKeys() { source.terminal = isatty(0) == 1; }

bool KeyWaiting() {
  if (!source.ready.empty()) return true;
  if (!source.ended) ReadInput(0);
  // A held Esc read just now may start a sequence whose rest is on its way,
  // or be a key typed long ago that nobody polled for. Wait the short while
  // that tells the two apart: answering "no key" would lose it where no
  // later poll comes, as with the one poll between the last two files.
  while (HeldDeadline() > 0 && !source.ended) ReadInput(HeldDeadline());
  FlushIfStale();
  return !source.ready.empty();
}

uint8_t ReadKeyByte() {
  while (source.ready.empty() && !source.ended) {
    ReadInput(HeldDeadline());
    FlushIfStale();
  }
  if (source.ready.empty()) return 0;  // input ended inside an extended key
  uint8_t byte = static_cast<uint8_t>(source.ready.front());
  source.ready.erase(0, 1);
  return byte;
}

bool InputEnded() {
  if (!source.ready.empty()) return false;
  if (!source.ended) ReadInput(0);
  return source.ended && source.ready.empty();
}

void AwaitInput(int milliseconds) {
  ResumeTerminalInForeground();
  SendOutput();
  if (!source.ready.empty()) return;
  if (source.ended || KeysElsewhere()) {
    // poll would answer at once for ever, or for as long as the foreground
    // job leaves its keys unread; the prompt loops still must not spin.
    Sleep(milliseconds);
    return;
  }
  int wait = milliseconds;
  int held = HeldDeadline();
  if (held >= 0) wait = std::min(wait, held);
  pollfd input{0, POLLIN, 0};
  // Not retried: a signal (a resize, a continue) ends the wait early on
  // purpose, and the prompt looks again at once.
  poll(&input, 1, wait);
}

bool AwaitKeysReport(int milliseconds, int& row, int& column) {
  KeyDecoder& decoder = source.decoder;
  ++decoder.reports_due;
  decoder.report_seen = false;
  int64_t deadline = NowMilliseconds() + milliseconds;
  for (;;) {
    if (decoder.report_seen) {
      decoder.report_seen = false;
      row = decoder.report_row;
      column = decoder.report_column;
      return true;
    }
    int64_t left = deadline - NowMilliseconds();
    if (source.ended || left <= 0) return false;  // a late answer is still taken as one
    ReadInput(static_cast<int>(left));
  }
}

}  // namespace host
