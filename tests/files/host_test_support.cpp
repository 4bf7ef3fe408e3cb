#include "tests/files/host_test_support.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/dos_bios.h"
#include "platform/host/files/between_calls.h"

namespace hosttest {

void TempDir::SetUp() {
  // As the program's start does: a lease broken in the instant that the
  // exclusive open holds it raises SIGIO, which must not end the test.
  signal(SIGIO, SIG_IGN);
  // Each test starts as a run does, whatever the one before it left the
  // file half remembering: a kept descriptor would hold a lock that the
  // next test's holder is refused, a source read to its end would send
  // writes that a test holds back straight out.
  host::ForgetBetweenCalls();
  root_ = support::MakeTempDir("/tmp", "lanxfer-host-");
  ASSERT_FALSE(root_.empty());
}

Holder Holder::Opening(const std::string& dos_name, uint8_t mode, int16_t& code) {
  Holder holder([&dos_name, mode] {
    uint16_t handle = 0;
    int16_t opened = host::OpenFile(dos_name, mode, handle);
    // Straight to the pipe: stdio may still hold the test's own output.
    char answer[16];
    int length = std::snprintf(answer, sizeof answer, "ready %d\n", opened);
    if (write(1, answer, static_cast<size_t>(length)) < 0) _exit(1);
    pause();
  });
  if (holder.ready()) code = static_cast<int16_t>(std::atoi(holder.said().c_str() + 6));
  return holder;
}

}  // namespace hosttest
