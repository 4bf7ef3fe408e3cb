// The copy driver: one run-state record for the whole run, and the
// procedures that work over it.
#pragma once

#include <cstdint>
#include <string>

namespace copy {

inline constexpr int16_t kBlockSize = 8192;
inline constexpr int16_t kTrue = -1;
inline constexpr int16_t kFalse = 0;

// Room for a whole host file name, so that no found name is cut.
inline constexpr int kFoundNameRoom = 255;

struct RunState {
  // The command line: the shell's words. With two or more the last is the
  // destination word and every other one a source word, run in turn.
  int32_t argument_count = 0;
  int32_t source_count = 0;
  int32_t source_number = 0;  // of the source word being run, counted from 1
  int16_t destination_given = kFalse;
  std::string source_word;       // as typed, then resolved
  std::string destination_word;  // after resolution it may end in a separator

  // Resolution.
  std::string search_pattern;
  std::string source_prefix;
  int16_t single_file_destination = kFalse;

  // The run.
  int16_t error_code = 0;
  // Files not copied, and runs cut short before their files (no words,
  // nothing found, Esc, a drive given up): any at all makes the exit status
  // 1. Wide enough that no count of files brings it back to 0.
  uint64_t files_not_copied = 0;

  // The copy of one file.
  std::string source_name;       // as opened: case kept
  std::string destination_name;  // as opened: case kept
  std::string shown_source;      // as shown: upper-cased, control bytes as ?
  std::string shown_destination;
  int16_t source_handle = 0;
  int16_t destination_handle = 0;
  std::string buffer;  // one block; kept from file to file, so that its room is had once

  // The spinner.
  int16_t spinner_column = 0;
  int16_t frame_index = 0;
};

// What CopyFile answers the run loop.
enum class Outcome { kGoOn, kStop };

// LockPrompt's answers.
inline constexpr int16_t kRetry = 0;
inline constexpr int16_t kSkip = 1;
inline constexpr int16_t kAbort = 2;

// The program: banner, command line, then resolution and the run for each
// source word in turn, and Finish. Never returns.
[[noreturn]] void Main();

// Prints the banner, makes the cursor visible, reads the command tail and
// takes the first source word and the destination word from the shell's
// words. kStop when there is nothing to copy: an empty tail (after "Copy
// Parameters Missing"), or exactly --help or --version, answered instead of
// the banner.
Outcome ReadCommandLine(RunState& state);

// Takes the source word numbered source_number, and the destination word,
// as typed.
void TakeWords(RunState& state);

// Moves on to the next source word: kStop when none is left, or when Esc
// was pressed since the last file.
Outcome NextSourceWord(RunState& state);

// Turns the two words into the search pattern, the source prefix and the
// destination form, probing floppy drives named in them. kStop when the
// user gives up at a drive prompt, and when several source words would go
// onto one file or onto a drive with nothing behind it (after "Destination
// File Error").
Outcome Resolve(RunState& state);

// Searches for the source word's files and copies each. kStop when the run
// must end here (Esc between files, an abort at a lock); kGoOn once the
// search is over, also when it found nothing.
Outcome Run(RunState& state);

// Polls the keyboard once between two files. Esc: prints the abort and
// answers kStop; any other key is taken and means nothing.
Outcome PollForEsc(RunState& state);

// The one way out: closes whatever is still open and ends the program with
// the exit status.
[[noreturn]] void Finish(RunState& state);

// The message for an error code.
std::string ErrorText(int16_t code);

// Copies one found file.
Outcome CopyFile(RunState& state, const std::string& found_name);

// Closes the source and the destination. A complete copy first takes its
// source's date and time, read from the open source and set on the open
// destination; an incomplete one keeps the time it was written. For a
// complete copy, a failed close or a stamp that cannot be read or set is an
// error of that file: its line is printed, and the copy is not dated as
// complete. kTrue when the copy was complete and every step went through.
int16_t CloseFiles(RunState& state, int16_t complete);

// The file-locked prompt: kRetry once about five seconds have passed,
// kSkip or kAbort as the user answers.
int16_t LockPrompt();

// The drive-ready prompt for drive "A" or "B": result -1 once the drive is
// ready, 0 when the user gives up.
void CheckDrive(const std::string& drive_letter, int16_t& result);

// The dot spinner behind the copy line.
void SpinnerStart(RunState& state, int16_t copy_line_length);
void SpinnerAdvance(RunState& state);
void SpinnerErase(RunState& state);

}  // namespace copy
