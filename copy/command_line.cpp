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
    "             a drive (A:, B:, C:). Quote names that hold blanks or \\.",
    "DESTINATION  an existing directory, a bare drive (B:) or one file name;",
    "             without it, files go to the current directory.",
    "With three or more arguments the last is the destination and every other",
    "one a source, copied in turn; so an unquoted *.txt works too, as the shell",
    "hands over its matches. The destination must then be an existing directory",
    "or a drive: several sources are never copied onto one file.",
    "",
    "Keys: Esc between files stops the run. At \"File Locked\" S skips the file",
    "and A aborts the run; at \"Drive A not ready\" Esc gives up, any other key",
    "retries.",
    "Exit status: 0 when every file found was copied, 1 otherwise.",
    "",
    "lanxfer --version shows the version. See lanxfer(1).",
};

// --help and --version are Linux's words, so their lines end as Linux's
// do, and output that could not be written is an error a script must see.
Outcome PrintLinuxText(RunState& state, const std::string& text) {
  platform::PrintText(text);
  if (platform::OutputFailed()) {
    platform::PrintErrorLine("lanxfer: write error");
    ++state.files_not_copied;
  }
  return Outcome::kStop;
}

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
    std::string help;
    for (const char* line : kHelp) help += std::string(line) + "\n";
    return PrintLinuxText(state, help);
  }
  if (state.argument_count == 1 && platform::Argument(1) == "--version") {
    return PrintLinuxText(state, kVersion + "\n");
  }

  platform::PrintLine("");
  platform::PrintLine(kUsage);
  platform::PrintLine(kNotice);
  platform::PrintLine("");
  platform::CursorOn();

  // The tail is the words joined by single blanks: words that hold nothing
  // but blanks and tabs leave it empty.
  if (platform::CommandTail().empty()) {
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

}  // namespace copy
