// The dot spinner behind the copy line: the gap moves one place with every
// block written.
#include "copy/run_state.h"
#include "platform/console.h"

namespace copy {
namespace {

const std::string kSpinnerFrames[5] = {"....", " ...", ". ..", ".. .", "... "};

}  // namespace

void SpinnerStart(RunState& state, int16_t copy_line_length) {
  state.spinner_column = static_cast<int16_t>(copy_line_length + 2);
  platform::Locate(platform::CursorRow(), state.spinner_column);
  platform::PrintText(kSpinnerFrames[0]);
  state.frame_index = 0;
}

void SpinnerAdvance(RunState& state) {
  // The full row, frame 0, is shown only once, at the start.
  if (++state.frame_index > 4) state.frame_index = 1;
  platform::Locate(platform::CursorRow(), state.spinner_column);
  platform::PrintText(kSpinnerFrames[state.frame_index]);
}

void SpinnerErase(RunState& state) {
  platform::Locate(platform::CursorRow(), state.spinner_column);
  platform::PrintLine("     ");
}

}  // namespace copy
