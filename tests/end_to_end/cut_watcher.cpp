// Another process acting in the instant between two of the program's calls:
// it opens a file, without any lock, the moment the file is cut or closed
// after a write, and then holds it open. Prints "ready" once it watches.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, argv[1], IN_MODIFY | IN_CLOSE_WRITE) < 0) return 1;
  std::puts("ready");
  std::fflush(stdout);
  char events[4096];
  if (read(watch, events, sizeof events) <= 0) return 1;
  if (open(argv[1], O_RDONLY | O_CLOEXEC) < 0) return 1;
  pause();
  return 0;
}
