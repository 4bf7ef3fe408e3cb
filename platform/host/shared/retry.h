// A system call that a signal interrupted is made again: both halves' calls
// go on through the handlers of the one owner of signals (process.cpp).
#pragma once

#include <cerrno>
#include <type_traits>

namespace host {

// Runs a system call again for as long as a signal interrupts it: one that
// answers -1, or a null pointer (opendir, readdir, realpath, getcwd), with
// errno EINTR. A call that answers null at its end without an error
// (readdir) must clear errno first. Never for close, whose descriptor
// Linux has released whatever it answers, nor for a wait that a signal
// ends on purpose.
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    if constexpr (std::is_pointer_v<decltype(result)>) {
      if (result != nullptr || errno != EINTR) return result;
    } else {
      if (result != -1 || errno != EINTR) return result;
    }
  }
}

}  // namespace host
