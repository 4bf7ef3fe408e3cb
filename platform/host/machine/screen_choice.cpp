// Which descriptor is the screen: standard output when it is a terminal,
// else the controlling terminal, none when TERM is dumb; and which handles
// are a terminal (IOCTL 4400h), for the screen and for the driver alike.
#include "platform/host/machine/screen_choice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/dos_bios.h"
#include "platform/host/shared/retry.h"


namespace host {
namespace {

int screen_fd = -1;
bool screen_is_output = false;

}  // namespace

void ChooseScreen() {
  const char* term = getenv("TERM");
  if (term != nullptr && strcmp(term, "dumb") == 0) return;
  if ((DeviceInformation(kStandardOutput) & kConsoleOutput) != 0) {
    screen_fd = 1;
    screen_is_output = true;
  } else {
    screen_fd = Retry([&] { return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); });
  }
}

int ScreenFd() { return screen_fd; }

uint16_t DeviceInformation(uint16_t handle) {
  struct stat st {};
  if (Retry([&] { return fstat(handle, &st); }) != 0 || !S_ISCHR(st.st_mode)) return 0;
  return isatty(handle) ? kIsDevice | kConsoleOutput : kIsDevice;
}

bool ScreenIsOutput() { return screen_is_output; }

bool ScreenSize(int& rows, int& columns) {
  winsize size{};
  if (screen_fd < 0 || ioctl(screen_fd, TIOCGWINSZ, &size) != 0) return false;
  if (size.ws_row == 0 || size.ws_col == 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

bool ScreenNewlineReturns() {
  termios mode{};
  if (screen_fd < 0 || Retry([&] { return tcgetattr(screen_fd, &mode); }) != 0) return false;
  return (mode.c_oflag & OPOST) != 0 && (mode.c_oflag & ONLCR) != 0;
}

}  // namespace host
