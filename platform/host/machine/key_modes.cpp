// The key mode of standard input and of the screen's own terminal: taking
// it, and giving each terminal back the mode it was found in.
#include "platform/host/machine/key_modes.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "platform/host/shared/retry.h"



namespace host {
namespace {

struct SavedMode {
  int fd = -1;
  termios found{};  // as the program found it
  termios ours{};   // the program's key mode
  volatile sig_atomic_t taken = 0;     // the program keys this terminal in `ours`
  volatile sig_atomic_t in_force = 0;  // the terminal may be in `ours` now
  // Started in the background (a job started with &): the mode is taken
  // once the program is in the foreground, from the terminal as the shell
  // hands it over then. Taken by one caller alone, the handler's or the
  // program's.
  std::atomic<bool> owed{false};
};

SavedMode keys_mode;   // standard input
SavedMode reply_mode;  // the screen's terminal, when standard input is not it

bool TakeKeyMode(SavedMode& saved, int fd) {
  termios mode{};
  if (Retry([&] { return tcgetattr(fd, &mode); }) != 0) return false;
  saved.fd = fd;
  saved.found = mode;
  // ISIG stays, so Ctrl+C ends the program as the system's default does.
  mode.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
  mode.c_iflag &= ~(ICRNL | INLCR | IGNCR);  // Enter arrives as CR, as on DOS
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  saved.ours = mode;
  saved.taken = 1;
  saved.in_force = 1;  // before the change: a signal in between restores what was found
  // TCSANOW, not TCSAFLUSH: keys typed ahead stay.
  if (Retry([&] { return tcsetattr(fd, TCSANOW, &mode); }) != 0) {
    saved.in_force = 0;
    saved.taken = 0;
    return false;
  }
  return true;
}

void GiveBack(SavedMode& saved) {
  if (!saved.in_force) return;
  Retry([&] { return tcsetattr(saved.fd, TCSANOW, &saved.found); });
  saved.in_force = 0;
}

// From the background the change would stop the program (SIGTTOU): there
// it waits, and false says so.
bool Retake(SavedMode& saved) {
  if (saved.owed.load()) {
    if (!InForeground(saved.fd)) return false;
    if (saved.owed.exchange(false)) TakeKeyMode(saved, saved.fd);
    return true;
  }
  if (!saved.taken || saved.in_force) return true;
  if (!InForeground(saved.fd)) return false;
  saved.in_force = 1;
  Retry([&] { return tcsetattr(saved.fd, TCSANOW, &saved.ours); });
  return true;
}

}  // namespace

// A terminal that is not the program's controlling terminal (ENOTTY) has
// no foreground for the program to be out of: neither a read nor a mode
// change stops the program there.
bool InForeground(int fd) {
  pid_t group = tcgetpgrp(fd);
  return group == getpgrp() || (group < 0 && errno == ENOTTY);
}

bool TakeKeysMode() {
  if (!isatty(0)) return true;
  if (InForeground(0)) {
    TakeKeyMode(keys_mode, 0);
    return true;
  }
  // A program in the background would be stopped by the mode change.
  keys_mode.fd = 0;
  keys_mode.owed.store(true);
  return false;
}

bool KeysInKeyMode() { return keys_mode.taken != 0 || keys_mode.owed.load(); }

bool TakeReplyMode(int fd) { return InForeground(fd) && TakeKeyMode(reply_mode, fd); }

void GiveBackKeyModes() {
  // The other way round from the taking, should both be one terminal after all.
  GiveBack(reply_mode);
  GiveBack(keys_mode);
}

bool LeaveKeyModesInBackground() {
  bool left = false;
  for (SavedMode* saved : {&keys_mode, &reply_mode}) {
    if (saved->in_force && !InForeground(saved->fd)) {
      saved->in_force = 0;
      left = true;
    }
  }
  return left;
}

bool RetakeKeyModes() {
  bool keys = Retake(keys_mode);
  bool replies = Retake(reply_mode);
  return keys && replies;
}

}  // namespace host
