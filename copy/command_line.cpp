// Start-up: the banner, the cursor, and the split of the command tail into
// the source word and the destination word.
#include "copy/run_state.h"
#include "copy/text.h"
#include "platform/console.h"

namespace copy {
namespace {

const std::string kUsage = "LANXFER.EXE [source] [destination]    *Network Compatible*";
const std::string kNotice = "Version 1.0, by the LANXFER developers";

}  // namespace

void Main() {
  RunState state;
  ReadCommandLine(state);
  Resolve(state);
  Run(state);
}

void ReadCommandLine(RunState& state) {
  platform::PrintLine("");
  platform::PrintLine(kUsage);
  platform::PrintLine(kNotice);
  platform::PrintLine("");
  platform::CursorOn();

  state.command_tail = platform::CommandTail();
  // Only a blank separates the words; a tab belongs to the word it is in.
  state.blank_position = Position(state.command_tail, " ");
  if (state.command_tail.empty()) {
    platform::PrintLine("Copy Parameters Missing");
    platform::EndProgram(1);
  }
  if (state.blank_position > 0) {
    state.source_word = state.command_tail.substr(0, state.blank_position - 1);
    state.destination_word = state.command_tail.substr(state.blank_position);
  } else {
    state.source_word = state.command_tail;
    state.destination_word.clear();
  }
}

std::string ShownName(const std::string& name) {
  // A name on a shared drive may hold control bytes; shown as they stand
  // they would drive the terminal.
  std::string shown = Upper(name);
  for (char& c : shown) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

}  // namespace copy
