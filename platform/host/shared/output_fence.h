// What the copy's held-back writes and standard output tell each other, so
// that the output tells of no block before it reached its file: a frame
// drawn for a block goes out only once the block is written, and the
// frames of blocks that a failed write never put in the file are dropped.
// The writes are in the file half and the output in the machine half; this
// is all they share, atomics that a signal handler may read too.
#pragma once

#include <atomic>
#include <cstdint>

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
};
inline OutputFence output_fence;

// The count of the output printed so far, taken as a block is handed over.
inline uint64_t OutputMark() { return output_fence.printed.load(); }

// The output from `mark` on waits until ReleaseOutput; an earlier hold stays.
inline void HoldOutputFrom(uint64_t mark) {
  uint64_t none = kNoMark;
  output_fence.hold_from.compare_exchange_strong(none, mark);
}

// The output held since a block that never reached its file is dropped
// from `drop_from` on (kNoMark: nothing), and the rest may go.
inline void ReleaseOutput(uint64_t drop_from = kNoMark) {
  if (drop_from != kNoMark) output_fence.drop_from.store(drop_from);
  output_fence.hold_from.store(kNoMark);
}

}  // namespace host
