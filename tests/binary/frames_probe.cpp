// A small program over the console operations and the real machine half,
// for the frame tests: it draws spinner frames behind a line as the copy
// does and then leaves, waits or writes in the way its arguments say, one
// step an argument:
//   copy:TEXT   the text, without a line end, as a copy line
//   frames:N    N spinner steps behind the last copy line, frame 0 first
//   narrowed:N  one spinner step whose move is made at the window's width and
//               whose frame is drawn once the window is N columns wide, as when
//               a resize lands between the two
//   pause:MS    a sleep that is not a wait for keys
//   filled:N    all output sent, then N bytes of the screen's own (SGR
//               resets, 4 bytes each) gathered, so that the buffer holds N
//   sequence    one of the screen's own sequences (an SGR reset) gathered
//               behind what waits, as the cursor's shape is
//   hold        the output from here on held back, as for a copy's blocks
//               not yet written
//   release     the output held back let go, as once they are
//   erase       the spinner blanked and the line ended
//   line:TEXT   the text and a line end
//   wait:MS     a wait for keys of that long
//   raise:N     signal N to itself, as another program sends it, and a moment
//               (a second) for it to land, as a signal that ends the program
//               is taken by a thread of its own
//   held:N      the same in the middle of gathering output, while the
//               program holds it
//   split:N     the start of a draw (auto-wrap off) sent alone, then the same
//               as raise:N before the rest is gathered, as when a full buffer
//               sends up to the middle of a frame and the signal lands while
//               the rest is being moved; then the rest
//   end         the program's own end
//   quit        gone at once, with nothing more sent
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/host/machine/gathered_output.h"
#include "platform/host/shared/output_fence.h"

namespace {

const std::string kFrames[5] = {"....", " ...", ". ..", ".. .", "... "};

int16_t spinner_column = 0;
int frame_index = -1;  // none drawn behind the line yet

void Frame(int narrowed_to = 0) {
  frame_index = frame_index < 0 ? 0 : frame_index % 4 + 1;
  platform::Locate(platform::CursorRow(), spinner_column);
  winsize size{};
  if (narrowed_to > 0 && ioctl(1, TIOCGWINSZ, &size) == 0) {
    size.ws_col = static_cast<unsigned short>(narrowed_to);
    ioctl(1, TIOCSWINSZ, &size);  // SIGWINCH, to this program
  }
  platform::PrintText(kFrames[frame_index]);
}

void Pause(int milliseconds) {
  timespec span{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
  while (nanosleep(&span, &span) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::ProgramStart(argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    size_t colon = step.find(':');
    std::string word = step.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (word == "copy") {
      platform::PrintText(value);
      spinner_column = static_cast<int16_t>(value.size() + 2);
      frame_index = -1;
    } else if (word == "frames") {
      for (int n = std::stoi(value); n > 0; --n) Frame();
    } else if (word == "narrowed") {
      Frame(std::stoi(value));
    } else if (word == "filled") {
      host::SendOutput();
      for (int n = std::stoi(value); n >= 4; n -= 4) host::GatherOutput("\x1b[0m", 4);  // SGR 0
    } else if (word == "sequence") {
      host::WriteScreen("\x1b[0m", 4);  // SGR 0
    } else if (word == "hold") {
      host::HoldOutputFrom(host::OutputMark());
    } else if (word == "release") {
      host::ReleaseOutput();
    } else if (word == "pause") {
      Pause(std::stoi(value));
    } else if (word == "erase") {
      platform::Locate(platform::CursorRow(), spinner_column);
      platform::PrintLine("     ");
    } else if (word == "line") {
      platform::PrintLine(value);
    } else if (word == "wait") {
      platform::InputWait(std::stoi(value));
    } else if (word == "raise") {
      kill(getpid(), std::stoi(value));
      Pause(1000);
    } else if (word == "held") {
      host::ClaimOutput();
      kill(getpid(), std::stoi(value));
      Pause(1000);
      host::GiveOutput();
    } else if (word == "split") {
      static const char kStart[] = "\x1b" "7\x1b[?7l";  // DECSC, DECAWM reset
      static const char kRest[] = "....\x1b[?7h\x1b" "8";  // a frame, DECAWM set, DECRC
      host::ClaimOutput();
      host::GatherOutput(kStart, sizeof kStart - 1);
      host::SendOutput();
      kill(getpid(), std::stoi(value));
      Pause(1000);
      host::GatherOutput(kRest, sizeof kRest - 1);
      host::GiveOutput();
    } else if (word == "end") {
      platform::EndProgram(0);
    } else if (word == "quit") {
      _exit(0);
    }
  }
  return 0;
}
