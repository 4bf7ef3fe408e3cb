// Resolution: the two words become the search pattern, the source prefix and
// the destination form (a drive, a directory or one file).
#include "copy/run_state.h"
#include "copy/text.h"
#include "platform/console.h"
#include "platform/file_services.h"

namespace copy {
namespace {

// Both separators count: with `\` alone, C:/DATA/*.TXT would find DATA's
// files but open same-named files elsewhere.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool EndsInSeparator(const std::string& word) { return !word.empty() && IsSeparator(word.back()); }

// The separator to append to a directory word: its own kind.
char SeparatorFor(const std::string& word) {
  bool has_slash = word.find('/') != std::string::npos;
  bool has_backslash = word.find('\\') != std::string::npos;
  return has_slash && !has_backslash ? '/' : '\\';
}

std::string DriveLetterOf(const std::string& word) {
  return word.size() >= 2 && word[1] == ':' ? word.substr(0, 1) : std::string();
}

// Probes floppy drive A or B; false when the user gives up. A lower-case
// letter is not probed.
bool ProbeIfFloppy(const std::string& drive_letter) {
  if (drive_letter != "A" && drive_letter != "B") return true;
  int16_t result = kTrue;
  CheckDrive(drive_letter, result);
  return result != kFalse;
}

// Several source words onto one file would leave it holding the last of
// them and lose the others: `lanxfer *.txt` without a destination hands
// over the last match as one. Refused before anything is copied.
Outcome RefuseSeveralWords(RunState& state) {
  platform::PrintLine("Destination File Error (" + ShownName(state.destination_word) + ")");
  ++state.files_not_copied;
  return Outcome::kStop;
}

}  // namespace

Outcome Resolve(RunState& state) {
  // Each source word is resolved as if it had been given alone, its
  // destination with it: a drive is probed when that word comes to it.
  state.single_file_destination = kFalse;
  if (!ProbeIfFloppy(DriveLetterOf(state.source_word))) {
    ++state.files_not_copied;
    return Outcome::kStop;
  }

  int16_t is_directory = kFalse;
  platform::IsDirectory(state.source_word, is_directory);
  if (is_directory == kTrue && !EndsInSeparator(state.source_word)) {
    state.source_word += SeparatorFor(state.source_word);
  }
  if (!state.source_word.empty() &&
      (IsSeparator(state.source_word.back()) || state.source_word.back() == ':')) {
    state.source_word += "*.*";
  }
  state.search_pattern = state.source_word;

  state.source_prefix.clear();
  for (size_t i = state.search_pattern.size(); i > 0; --i) {
    char c = state.search_pattern[i - 1];
    if (IsSeparator(c) || c == ':') {
      state.source_prefix = state.search_pattern.substr(0, i);
      break;
    }
  }

  state.error_code = 0;
  if (state.destination_given == kFalse) return Outcome::kGoOn;  // copies go to the current directory

  if (!ProbeIfFloppy(DriveLetterOf(state.destination_word))) {
    ++state.files_not_copied;
    return Outcome::kStop;
  }
  // A bare drive means that drive's current directory, as it stands. One
  // with nothing behind it (Z:) is no place for several words either: each
  // of their files would fail on its own.
  if (state.destination_word.size() == 2 && state.destination_word[1] == ':') {
    int16_t valid = kTrue;
    if (state.source_count >= 2) platform::DriveValid(state.destination_word.substr(0, 1), valid);
    return valid == kTrue ? Outcome::kGoOn : RefuseSeveralWords(state);
  }

  platform::IsDirectory(state.destination_word, is_directory);
  // A destination that may be a directory is never taken for a file name:
  // every copy would go onto one new file beside it.
  if (is_directory > 0) {
    platform::PrintLine("Destination File Error (" + ShownName(state.destination_word) + ")");
    ++state.files_not_copied;
    return Outcome::kStop;
  }
  if (is_directory == kTrue) {
    if (!EndsInSeparator(state.destination_word)) {
      state.destination_word += SeparatorFor(state.destination_word);
    }
  } else {
    state.single_file_destination = kTrue;
  }
  // A later word only comes here if the directory went away meanwhile.
  if (state.single_file_destination == kTrue && state.source_count >= 2) return RefuseSeveralWords(state);
  return Outcome::kGoOn;
}

}  // namespace copy
