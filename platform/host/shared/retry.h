// A system call that a signal interrupted is made again: both halves' calls
// go on through the handlers of the one owner of signals (process.cpp).
#pragma once

#include <cerrno>

namespace host {

// Runs a system call again for as long as a signal interrupts it.
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace host
