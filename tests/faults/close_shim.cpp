// Preloaded into the fault sweep's runs for close, in place of strace:
// strace's injection skips the call it fails, so the descriptor would stay
// open, while Linux releases it whatever close answers. Here the chosen
// close of the program releases its descriptor and then answers the errno
// given, as an interrupted or refused close does.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

long failing_call = 0;  // LANXFER_CLOSE_FAILS_AT: the count of the close that fails, from 1
int failing_errno = 0;  // LANXFER_CLOSE_ERRNO: what it answers
std::atomic<long> calls{0};

__attribute__((constructor)) void ReadChoice() {
  const char* at = std::getenv("LANXFER_CLOSE_FAILS_AT");
  const char* error = std::getenv("LANXFER_CLOSE_ERRNO");
  if (at != nullptr && error != nullptr) {
    failing_call = std::atol(at);
    failing_errno = std::atoi(error);
  }
}

}  // namespace

extern "C" int close(int fd) {
  long result = syscall(SYS_close, fd);
  if (calls.fetch_add(1) + 1 == failing_call) {
    errno = failing_errno;
    return -1;
  }
  return static_cast<int>(result);
}
