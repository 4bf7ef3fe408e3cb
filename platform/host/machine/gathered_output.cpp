// Standard output gathered into large writes. A write costs about as much
// as copying a block, and the program prints a frame a block and a line or
// two a file; gathered, they cost one write a refresh.
//
// What is gathered goes out at most one screen refresh after its first
// byte, sent by a thread of its own that sleeps until then: the program
// itself may be blocked in a read of a server that went away, where no
// signal reaches it. It goes out at once before any wait for keys, before
// a question to the terminal, on a stop and on every way out, and when the
// buffer is full. The bytes and their order are the program's; only the
// writes that carry them are fewer.
//
// Who may touch the buffer is one word, `claim`: the program while it
// gathers or writes, the sending thread while it writes, or a signal
// handler. The program waits while the thread writes, as it would wait for
// its own write. A handler sends only what nobody is handling: when the
// program was stopped in the middle of gathering or of a write of its own,
// that write carries what was gathered, and the thread's write is waited
// for a moment only, so that a reader that takes nothing cannot keep the
// program from ending.
//
// Output printed while a copy's writes are held back waits for them
// (output_fence.h); when they fail, the frames of the blocks that never
// reached the file are cut from it, on redirected output. On a screen the
// cut would leave the cursor model astray, and the frames drawn over are
// seen no longer anyway.
//
// The spinner frame on a screen that is standard output is the gathered
// bytes' last text, held: the next frame drawn over it replaces it while it
// has not gone out, and waits for its block's writes where the frame it
// replaces did not.
#include "platform/host/machine/gathered_output.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/host/machine/screen_choice.h"
#include "platform/host/machine/screen_writes.h"
#include "platform/host/shared/output_fence.h"
#include "platform/host/shared/refresh.h"
#include "platform/host/shared/retry.h"
#include "platform/host/shared/threads.h"

namespace host {
namespace {

constexpr size_t kRoom = 2048;

enum Claim : int { kFree = 0, kProgram = 1, kSender = 2, kHandler = 3 };

char gathered[kRoom];
// [sent, count) of the buffer waits to go out; `base` is the count of the
// output printed before the buffer's first byte. Only the claim's holder
// changes them.
std::atomic<size_t> count{0};
std::atomic<size_t> sent{0};
std::atomic<uint64_t> base{0};
std::atomic<int> claim{kFree};
// The program's claims, nested. Its own thread alone counts them, and no
// handler reads them.
int depth = 0;
// When the first byte that waits must be out is output_fence.due_at, which
// the thread sleeps on.
std::atomic<bool> sender_waits{false};
std::atomic<bool> lost{false};
// The claim's holder is writing the buffer out or moving it: what has gone
// out is not yet counted, or the bytes are not where the counts say.
std::atomic<bool> reshaping{false};
std::atomic<bool> for_screen{false};

// The held frame: `frame_count` bytes at `frame_at` in the buffer, the first
// `frame_head` of them moving the cursor to its place, drawing
// `frame_drawn` cells.
bool frame_held = false;
size_t frame_at = 0, frame_count = 0, frame_head = 0, frame_drawn = 0;

enum class Sender { kNotStarted, kRunning, kNone };
Sender sender = Sender::kNotStarted;

// The count of the output printed moves by `bytes`, by the claim's holder,
// which alone changes it: a load and a store, where an atomic add would be
// a locked instruction a frame.
void AddPrinted(int64_t bytes) {
  std::atomic<uint64_t>& printed = output_fence.printed;
  printed.store(printed.load(std::memory_order_relaxed) + static_cast<uint64_t>(bytes), std::memory_order_release);
}

bool FrameWaits() { return frame_held && sent.load() <= frame_at; }

// What is drawn in place of the held frame tells of a later block than the
// frame did. Where that block's writes are held back from a mark taken
// behind the frame, as at the start of a run of them, the frame's place
// is held back with them, so that it shows the new frame only once the
// block is in its file.
void HoldFromHeldFrame() {
  uint64_t start = base.load() + frame_at;
  uint64_t hold = output_fence.hold_from.load();
  if (hold != kNoMark && hold > start) output_fence.hold_from.compare_exchange_strong(hold, start);
}

// The output dropped since it was printed, as the writes' failure says.
void Cut() {
  // Looked at before it is taken: the exchange is a locked instruction, and
  // the claim is taken for every frame.
  if (output_fence.drop_from.load() == kNoMark) return;
  uint64_t from = output_fence.drop_from.exchange(kNoMark);
  if (from == kNoMark || for_screen.load()) return;
  uint64_t first = base.load();
  if (from < first + sent.load() || from > first + count.load()) return;
  size_t at = static_cast<size_t>(from - first);
  count.store(at);
  output_fence.printed.store(from);
  if (frame_held && frame_at >= at) frame_held = false;
}

// How far the output may go now: not past what held-back writes hold.
size_t Limit() {
  uint64_t hold = output_fence.hold_from.load();
  uint64_t first = base.load();
  size_t end = count.load();
  if (hold == kNoMark || hold >= first + end) return end;
  return std::max(sent.load(), static_cast<size_t>(hold > first ? hold - first : 0));
}

// Writes what may go, by the claim's holder. A write that fails drops what
// it was to carry, as a failed write is dropped.
//
// On a screen, the terminal's auto-wrap is followed through the bytes that
// went out, so that every way out knows whether it was left off: a write
// may stop anywhere in a draw, and the rest may never go.
void Send(size_t limit) {
  size_t from = sent.load();
  bool screen = for_screen.load();
  reshaping.store(true);
  while (from < limit) {
    if (screen) NoteSending(gathered + from, limit - from);
    ssize_t n = Retry([&] { return write(1, gathered + from, limit - from); });
    if (screen) NoteSent(gathered + from, n > 0 ? static_cast<size_t>(n) : 0);
    if (n <= 0) {
      lost.store(true);
      from = limit;
    } else {
      from += static_cast<size_t>(n);
    }
    sent.store(from);
  }
  reshaping.store(false);
}

bool TryClaim(Claim who) {
  int expected = kFree;
  return claim.compare_exchange_strong(expected, who);
}

void Give() {
  claim.store(kFree);
  claim.notify_all();
}

void* SendWhenDue(void*) {
  std::atomic<int64_t>& due_at = output_fence.due_at;
  for (;;) {
    int64_t due = due_at.load();
    if (due == 0) {
      due_at.wait(0);
      continue;
    }
    timespec until{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    while (!TryClaim(kSender)) {
      sender_waits.store(true);
      int now = claim.load();
      if (now != kFree) claim.wait(now);
      sender_waits.store(false);
    }
    Cut();
    Send(Limit());
    // What waits still waits for held-back writes, and their release sets
    // the next time; one that came while this was sent is met here.
    due_at.store(0);
    if (Limit() > sent.load()) OutputDueSoon();
    Give();
  }
  return nullptr;
}

// A child gets nothing to send: the parent sends what it gathered.
void BeforeFork() {
  ClaimOutput();
  Send(Limit());
}
void AfterForkInParent() { GiveOutput(); }
void AfterForkInChild() {
  // The thread stays behind in the parent; the child starts its own.
  if (sender == Sender::kRunning) sender = Sender::kNotStarted;
  output_fence.due_at.store(0);
  sent.store(count.load());
  GiveOutput();
}

void StartSender() {
  sender = StartQuietThread(SendWhenDue) ? Sender::kRunning : Sender::kNone;
  static bool forks_known = [] { return pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0; }();
  (void)forks_known;
}

// The first byte that waits sets when it must be out.
void NoteWaiting() {
  if (sent.load() < count.load() && output_fence.due_at.load() == 0 && Limit() > sent.load()) OutputDueSoon();
}

}  // namespace

void ClaimOutput() {
  if (depth++ > 0) return;
  while (!TryClaim(kProgram)) {
    int now = claim.load();
    if (now != kFree) claim.wait(now);
  }
  Cut();
  if (sent.load() == count.load()) {
    // All out: the buffer starts again.
    reshaping.store(true);
    base += count.load();
    count.store(0);
    sent.store(0);
    frame_held = false;
    reshaping.store(false);
  }
}

void GiveOutput() {
  if (depth-- > 1) return;
  if (sender == Sender::kNone) Send(Limit());  // no thread: out as printed
  NoteWaiting();
  claim.store(kFree);
  if (sender_waits.load()) claim.notify_all();
}

void GatherOutput(const char* bytes, size_t length) {
  ClaimOutput();
  if (sender == Sender::kNotStarted) StartSender();
  while (length > 0) {
    size_t at = count.load();
    if (at == kRoom) {
      // What waits for held-back writes never goes out ahead of them: when
      // it fills the buffer, they go out first.
      if (Limit() == sent.load()) {
        WriteOutForOutput();
        Cut();
        if (count.load() < kRoom) continue;  // frames of blocks not written, dropped
      }
      size_t limit = Limit();
      Send(limit > sent.load() ? limit : at);  // nothing of the copy is held back any more
      reshaping.store(true);
      base += sent.load();
      size_t left = count.load() - sent.load();
      std::memmove(gathered, gathered + sent.load(), left);
      if (frame_held && frame_at < sent.load()) frame_held = false;
      if (frame_held) frame_at -= sent.load();
      sent.store(0);
      count.store(left);
      reshaping.store(false);
      continue;
    }
    size_t part = std::min(length, kRoom - at);
    std::memcpy(gathered + at, bytes, part);
    // After the bytes: a handler sends them whole. Plain stores, not locked
    // ones, as the claim keeps every other changer out.
    count.store(at + part, std::memory_order_release);
    AddPrinted(part);
    bytes += part;
    length -= part;
  }
  GiveOutput();
}

void SendOutput() {
  ClaimOutput();
  Send(Limit());
  GiveOutput();
}

void SendAllOutput() {
  ClaimOutput();
  if (Limit() < count.load()) {
    WriteOutForOutput();
    Cut();
  }
  Send(Limit());
  GiveOutput();
}

void SendOutputNow() {
  // The program's own thread, in a handler: it may have been stopped while
  // it held the claim, and then its write carries what is gathered. While
  // it waits for the claim it holds nothing of the buffer, and a handler
  // that ends the program sends what would otherwise be lost.
  for (int tries = 0; !TryClaim(kHandler); ++tries) {
    if (claim.load() != kSender || tries == 100) return;
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  Cut();
  Send(Limit());
  claim.store(kFree);
  if (sender_waits.load()) claim.notify_all();
}

void SendOutputAtEnd() {
  // Stopped in the middle of gathering, the program never goes on to send
  // what it gathered: the handler sends it, unless the bytes are being
  // written or moved just then. Nothing but the bytes matters any more.
  if (claim.load() == kProgram) {
    if (reshaping.load()) return;
    Cut();
    Send(Limit());
    return;
  }
  SendOutputNow();
}

void WriteScreen(const char* bytes, size_t length) {
  if (ScreenIsOutput()) {
    GatherOutput(bytes, length);
  } else if (ScreenFd() >= 0) {
    WriteAll(ScreenFd(), bytes, length);
  }
}

void GatherForScreen(bool screen) {
  if (for_screen.load(std::memory_order_relaxed) != screen) for_screen.store(screen);
}

bool OutputLost() { return lost.load() && lost.exchange(false); }

bool HoldFrame(const char* bytes, size_t length, size_t head, size_t drawn) {
  if (length > kHeldRoom || head > length) return false;
  ClaimOutput();
  DropHeldFrame();
  uint64_t start = base.load() + count.load();
  GatherOutput(bytes, length);
  // A buffer that filled on the way may have sent the frame's start: it is
  // then output like any other, and nothing is held.
  frame_held = start >= base.load() + sent.load();
  frame_at = frame_held ? static_cast<size_t>(start - base.load()) : 0;
  frame_count = length;
  frame_head = head;
  frame_drawn = drawn;
  GiveOutput();
  return true;
}

bool HeldFrame(std::string_view& head, size_t& drawn) {
  if (!FrameWaits()) return false;
  head = std::string_view(gathered + frame_at, frame_head);
  drawn = frame_drawn;
  return true;
}

void KeepHeldFrame() { frame_held = false; }

void DropHeldFrame() {
  if (FrameWaits() && frame_at + frame_count == count.load()) {
    HoldFromHeldFrame();
    count.store(frame_at, std::memory_order_release);
    AddPrinted(-static_cast<int64_t>(frame_count));
  }
  frame_held = false;
}

bool RedrawHeldFrame(size_t at, const char* bytes, size_t length) {
  size_t end = frame_at + frame_count;
  if (!FrameWaits() || end != count.load() || at > frame_count || length > frame_count - at) return false;
  HoldFromHeldFrame();
  // The frame is taken back while its bytes change, so that a handler that
  // sends the buffer meanwhile sends the one frame or the other, whole, or
  // none of them.
  count.store(frame_at, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);  // on this machine, the compiler's order alone
  std::memcpy(gathered + frame_at + at, bytes, length);
  count.store(end, std::memory_order_release);
  return true;
}

}  // namespace host
