// Start-up and the command line: the banner, the cursor, the shell's words
// taken as the source words and the destination word, and the program's
// run over the source words in turn.
#include "copy/run_state.h"
#include "copy/text.h"
#include "platform/console.h"

namespace copy {
namespace {

const std::string kUsage = "LANXFER.EXE [source] [destination]    *Network Compatible*";
const std::string kNotice = "Version 1.0, by the LANXFER developers";
const std::string kVersion = "lanxfer 1.0";

// Every line under 80 columns.
const char* const kHelp[] = {
    "Usage: lanxfer SOURCE [DESTINATION]",
    "       lanxfer SOURCE... DESTINATION",
    "Copies every ordinary file that SOURCE names, one after another, beside",
    "other users of the files: a destination in use is refused, not overwritten,",
    "and a locked source is waited for.",
    "",
    "SOURCE       a file, a pattern ('*.txt', 'C:\\DATA\\*.TXT'), a directory, or",
    "             a drive (A:, B:, C:); quote names that hold blanks, * ? or \\.",
    "DESTINATION  an existing directory, a bare drive (B:) or one file name;",
    "             without it, files go to the current directory.",
    "With three or more arguments the last is the destination and every other",
    "one a source, copied in turn, as the shell hands over an unquoted *.txt.",
    "",
    "Keys: Esc between files stops the run. At \"File Locked\" S skips the file",
    "and A aborts the run; at \"Drive A not ready\" Esc gives up, any other key",
    "retries.",
    "Exit status: 0 when every file found was copied, 1 otherwise.",
    "",
    "lanxfer --version shows the version. See lanxfer(1).",
};

}  // namespace

void Main() {
  RunState state;
  Outcome outcome = ReadCommandLine(state);
  while (outcome == Outcome::kGoOn) {
    outcome = Resolve(state);
    if (outcome == Outcome::kGoOn) outcome = Run(state);
    if (outcome == Outcome::kGoOn) outcome = NextSourceWord(state);
  }
  Finish(state);
}

Outcome ReadCommandLine(RunState& state) {
  state.argument_count = platform::ArgumentCount();
  // A Linux user's first try. Only the one word alone asks: a file of that
  // name is still ./--help, and no other word is an option.
  if (state.argument_count == 1 && platform::Argument(1) == "--help") {
    for (const char* line : kHelp) platform::PrintLine(line);
    return Outcome::kStop;
  }
  if (state.argument_count == 1 && platform::Argument(1) == "--version") {
    platform::PrintLine(kVersion);
    return Outcome::kStop;
  }

  platform::PrintLine("");
  platform::PrintLine(kUsage);
  platform::PrintLine(kNotice);
  platform::PrintLine("");
  platform::CursorOn();

  // The tail is the words joined by single blanks: words that hold nothing
  // but blanks and tabs leave it empty.
  state.command_tail = platform::CommandTail();
  if (state.command_tail.empty()) {
    platform::PrintLine("Copy Parameters Missing");
    ++state.files_not_copied;
    return Outcome::kStop;
  }
  // The shell has split the line already, keeping a quoted blank inside its
  // word; split again at a blank, "my report.txt" would copy a file named
  // "my" onto "report.txt". Unquoted wildcards reach us as their matches, so
  // with three or more words all but the last are sources.
  state.destination_given = state.argument_count >= 2 ? kTrue : kFalse;
  state.source_count = state.argument_count >= 2 ? state.argument_count - 1 : state.argument_count;
  state.source_number = 1;
  TakeWords(state);
  return Outcome::kGoOn;
}

void TakeWords(RunState& state) {
  state.source_word = platform::Argument(state.source_number);
  state.destination_word =
      state.destination_given == kTrue ? platform::Argument(state.argument_count) : std::string();
}

Outcome NextSourceWord(RunState& state) {
  if (state.source_number >= state.source_count) return Outcome::kStop;
  // Esc typed during the last file of one word stops the run before the
  // next word touches a drive, as it would between two files of one word.
  if (PollForEsc(state) == Outcome::kStop) return Outcome::kStop;
  ++state.source_number;
  TakeWords(state);
  return Outcome::kGoOn;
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
