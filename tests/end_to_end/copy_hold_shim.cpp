// Preloaded into the program by the kernel-copy tests: the first
// copy_file_range that copies anything is made as usual, then its return is
// held for 300 ms, after it creates the file that COPY_HOLD_MARK names, so
// that a test knows the copied run is in the file and can signal the program
// in the moment before the program learns how far the run went.
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

extern "C" ssize_t copy_file_range(int in, loff_t* in_at, int out, loff_t* out_at, size_t length,
                                   unsigned int flags) {
  static bool held = false;
  ssize_t copied = syscall(SYS_copy_file_range, in, in_at, out, out_at, length, flags);
  const char* mark = std::getenv("COPY_HOLD_MARK");
  if (copied > 0 && !held && mark != nullptr) {
    held = true;
    int made = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0) close(made);
    timespec hold = {0, 300 * 1000 * 1000};
    while (nanosleep(&hold, &hold) != 0) {
    }
  }
  return copied;
}
