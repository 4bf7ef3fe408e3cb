// The two prompts: a locked source, and a floppy drive that is not ready.
#include "copy/run_state.h"
#include "copy/text.h"
#include "platform/console.h"

namespace copy {
namespace {

constexpr int32_t kRetryTicks = 91;  // about five seconds of the 18.2 Hz clock
constexpr int32_t kTicksPerDay = 1573040;
constexpr int kPollMilliseconds = 10;

const std::string kLockPrompt = "File Locked - Retry in 5 secs: (S)kip, (A)bort? ";
// The prompt's keys: a key's place in them, counted from 1, is its answer.
const std::string kLockKeys = "SA";
static_assert(kSkip == 1 && kAbort == 2, "S is kSkip and A is kAbort by their places in kLockKeys");
const std::string kCtrlG = "\x07";
const std::string kEsc = "\x1b";

// Ticks since `start`, across the midnight restart of the count: a wait
// begun just before midnight still ends five seconds later.
int32_t TicksSince(int32_t start) {
  int32_t elapsed = platform::Ticks() - start;
  return elapsed < 0 ? elapsed + kTicksPerDay : elapsed;
}

}  // namespace

int16_t LockPrompt() {
  platform::PrintLine("");
  for (;;) {
    platform::PrintText(kLockPrompt);
    int32_t start = platform::Ticks();
    std::string key;
    for (;;) {
      if (TicksSince(start) > kRetryTicks) return kRetry;  // the line stays open
      key = platform::InKey();
      if (key == kCtrlG) return kAbort;
      if (!key.empty()) break;
      platform::InputWait(kPollMilliseconds);
    }
    key = Upper(key);
    // A terminal would obey a control key echoed as it stands: an Esc
    // swallowed the next prompt's first letter, Ctrl+N switched the
    // character set. A transcript keeps the key's own bytes.
    platform::PrintLine(platform::OutputIsScreen() ? ShownKey(key) : key);
    int16_t answer = Position(kLockKeys, key);
    if (answer == kSkip || answer == kAbort) return answer;
  }
}

void CheckDrive(const std::string& drive_letter, int16_t& result) {
  for (;;) {
    result = kTrue;
    int16_t status = 0;
    platform::DriveReady(drive_letter, status);
    if (status == 0) return;
    platform::PrintText("Drive " + drive_letter +
                        " not ready.  (Esc) aborts, any other key to (R)etry?");
    std::string key;
    for (;;) {
      key = platform::InKey();
      if (!key.empty()) break;
      // Once standard input has ended no key can come: give up as on Esc.
      if (platform::InputEnded()) {
        result = kFalse;
        return;
      }
      platform::InputWait(kPollMilliseconds);
    }
    if (key == kEsc) {
      result = kFalse;
      return;
    }
  }
}

}  // namespace copy
