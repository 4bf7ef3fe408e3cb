// Another process acting in the instant between two of the program's calls:
// it opens a file, without any lock, the moment the file is cut to length 0,
// and then holds it open. Prints "ready" once it watches. Other changes of
// the file (a test for use that opens it to write and closes it again) are
// passed over: opening then would be a holder that came first, which the
// copy rightly refuses.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, argv[1], IN_MODIFY | IN_CLOSE_WRITE) < 0) return 1;
  std::puts("ready");
  std::fflush(stdout);
  char events[4096];
  for (;;) {
    if (read(watch, events, sizeof events) <= 0) return 1;
    struct stat st;
    if (stat(argv[1], &st) == 0 && st.st_size == 0) break;
  }
  if (open(argv[1], O_RDONLY | O_CLOEXEC) < 0) return 1;
  pause();
  return 0;
}
