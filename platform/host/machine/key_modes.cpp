// The key mode of standard input and of the screen's own terminal: taking
// it, and giving each terminal back the mode it was found in.
#include "platform/host/machine/key_modes.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>



namespace host {
namespace {

struct SavedMode {
  int fd = -1;
  termios found{};  // as the program found it
  termios ours{};   // the program's key mode
  volatile sig_atomic_t changed = 0;
};

SavedMode keys_mode;   // standard input
SavedMode reply_mode;  // the screen's terminal, when standard input is not it

bool TakeKeyMode(SavedMode& saved, int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return false;
  saved.fd = fd;
  saved.found = mode;
  // ISIG stays, so Ctrl+C ends the program as the system's default does.
  mode.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
  mode.c_iflag &= ~(ICRNL | INLCR | IGNCR);  // Enter arrives as CR, as on DOS
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  saved.ours = mode;
  saved.changed = 1;  // before the change: a signal in between restores what was found
  // TCSANOW, not TCSAFLUSH: keys typed ahead stay.
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    saved.changed = 0;
    return false;
  }
  return true;
}

void SetModeIfChanged(const SavedMode& saved, const termios& mode) {
  if (saved.changed) tcsetattr(saved.fd, TCSANOW, &mode);
}

}  // namespace

bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

void TakeKeysMode() {
  // A program in the background would be stopped by the mode change.
  if (isatty(0) && InForeground(0)) TakeKeyMode(keys_mode, 0);
}

bool KeysInKeyMode() { return keys_mode.changed != 0; }

bool TakeReplyMode(int fd) { return InForeground(fd) && TakeKeyMode(reply_mode, fd); }

void GiveBackKeyModes() {
  // The other way round from the taking, should both be one terminal after all.
  SetModeIfChanged(reply_mode, reply_mode.found);
  SetModeIfChanged(keys_mode, keys_mode.found);
}

void RetakeKeyModes() {
  SetModeIfChanged(keys_mode, keys_mode.ours);
  SetModeIfChanged(reply_mode, reply_mode.ours);
}

}  // namespace host
