// How many times the program has gone on after a stop. Every stop ends in
// SIGCONT, SIGSTOP's too, which no handler can catch: the handler of
// SIGCONT counts them, and whatever was learnt before a stop (bytes read
// ahead) can tell that the world went on without the program meanwhile.
#pragma once

#include <atomic>
#include <cstdint>

namespace host {

inline std::atomic<uint32_t> continued_count{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "bumped in a signal handler");

// Safe in a signal handler.
inline void NoteContinued() { continued_count.fetch_add(1, std::memory_order_relaxed); }

inline uint32_t ContinuedCount() { return continued_count.load(std::memory_order_relaxed); }

}  // namespace host
