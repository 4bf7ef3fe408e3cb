// What the copy's held-back writes and standard output tell each other, so
// that the output tells of no block before it reached its file: a frame
// drawn for a block goes out only once the block is written, and the
// frames of blocks that a failed write never put in the file are dropped.
// The writes are in the file half and the output in the machine half; this
// is all they share, atomics that a signal handler may read too, and one
// call the output makes into the file half.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/host/shared/refresh.h"

namespace host {

inline constexpr uint64_t kNoMark = UINT64_MAX;

struct OutputFence {
  // The bytes printed to standard output so far, counted by the output.
  std::atomic<uint64_t> printed{0};
  // Output printed from this count on waits: writes held back since then.
  std::atomic<uint64_t> hold_from{kNoMark};
  // Output printed from this count on is dropped: it tells of blocks that
  // never reached their file.
  std::atomic<uint64_t> drop_from{kNoMark};
  // When the output that waits must be out, on the monotonic clock; 0:
  // nothing is due. The output's sending thread sleeps on it, and a
  // release of held output sets it too: the program may block in its next
  // call (a read of a server gone away) with nothing else to print.
  std::atomic<int64_t> due_at{0};
};
inline OutputFence output_fence;

// The output that waits is due one refresh from now, unless it is due
// already; the sending thread is woken. Safe inside a signal handler.
inline void OutputDueSoon() {
  if (output_fence.due_at.load() != 0) return;
  int64_t none = 0;
  if (output_fence.due_at.compare_exchange_strong(none, CoarseNow() + kRefreshNanoseconds)) {
    output_fence.due_at.notify_one();
  }
}

// The count of the output printed so far, taken as a block is handed over.
inline uint64_t OutputMark() { return output_fence.printed.load(); }

// The output from `mark` on waits until ReleaseOutput; an earlier hold stays.
inline void HoldOutputFrom(uint64_t mark) {
  uint64_t none = kNoMark;
  output_fence.hold_from.compare_exchange_strong(none, mark);
}

// The output held since a block that never reached its file is dropped
// from `drop_from` on (kNoMark: nothing), and the rest may go, up to
// `still_held` (kNoMark: all of it), from where it waits for blocks still
// held back. What may go now is sent within a refresh.
inline void ReleaseOutput(uint64_t drop_from = kNoMark, uint64_t still_held = kNoMark) {
  if (drop_from != kNoMark) output_fence.drop_from.store(drop_from);
  uint64_t held = output_fence.hold_from.exchange(still_held);
  if (held != kNoMark && held != still_held && output_fence.printed.load() > held) OutputDueSoon();
}

// Writes out every block held back, so that the output waiting for them
// may go: called by the output, outside any signal handler, when its
// buffer is full of output that waits. A write that fails is kept for the
// copy to meet as always, and the output of the blocks it never wrote is
// dropped. Implemented by the file half (write_behind.cpp).
void WriteOutForOutput();

}  // namespace host
