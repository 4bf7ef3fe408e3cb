// The copy of one found file, safe beside the other users of the drive: the
// source is read deny-none, an existing destination that anyone holds is
// refused, the destination is held exclusively while written, and a locked
// source is waited for.
#include "copy/run_state.h"
#include "copy/text.h"
#include "platform/console.h"
#include "platform/dos_codes.h"
#include "platform/file_services.h"

namespace copy {
namespace {

// A file given up: whatever is open is closed by the caller's path; the run
// remembers that not every file was copied.
Outcome GiveUp(RunState& state, Outcome outcome) {
  ++state.files_not_copied;
  return outcome;
}

void CloseSource(RunState& state) {
  platform::FileClose(state.source_handle);
  state.source_handle = 0;
}

// After a skip or an abort in the middle of a copy, no partial destination
// stays behind. It is given up while still held, so that the name removed
// is still the copy's: once closed, the name may already be another run's
// finished copy. An existing destination that nothing was written to yet
// stays as it was.
Outcome DropPartialCopy(RunState& state, int16_t answer) {
  int16_t ignored = 0;
  platform::FileDiscard(state.destination_handle, state.destination_name, ignored);
  platform::FileClose(state.destination_handle);
  state.destination_handle = 0;
  CloseSource(state);
  return GiveUp(state, answer == kAbort ? Outcome::kStop : Outcome::kGoOn);
}

// The names opened keep their case, so that a copy keeps its file's own
// name; the names shown are upper-cased.
void NameTheCopy(RunState& state, const std::string& found_name) {
  state.destination_name =
      state.single_file_destination == kTrue ? state.destination_word : state.destination_word + found_name;
  state.source_name = state.source_prefix + found_name;
  state.shown_source = ShownName(state.source_name);
  state.shown_destination = ShownName(state.destination_name);
}

// The steps before the bytes answer whether the copy goes on. When it does
// not, the step has closed what it opened and counted the file, and
// `outcome` says what the run loop is to do.

// A source that another holder has locked is waited for, or given up.
bool OpenSource(RunState& state, Outcome& outcome) {
  for (;;) {
    platform::FileOpen(state.source_name, dos::kRead, dos::kDenyNone, state.source_handle, state.error_code);
    if (state.error_code != dos::kAccessDenied) break;
    int16_t answer = LockPrompt();
    if (answer == kSkip) {
      outcome = GiveUp(state, Outcome::kGoOn);
      return false;
    }
    if (answer == kAbort) {
      outcome = GiveUp(state, Outcome::kStop);
      return false;
    }
  }
  if (state.error_code != 0) {
    platform::PrintLine("Source File Error (" + state.shown_source + ")");
    outcome = GiveUp(state, Outcome::kGoOn);
    return false;
  }
  return true;
}

// An existing destination that anyone else holds, the open source itself
// included, is refused rather than overwritten.
bool RefuseHeldDestination(RunState& state, Outcome& outcome) {
  state.error_code = 0;
  int16_t exists = kFalse;
  platform::FileExists(state.destination_name, exists);
  if (exists == kFalse) return true;
  platform::FileOpen(state.destination_name, dos::kReadWrite, dos::kExclusive, state.destination_handle,
                     state.error_code);
  if (state.error_code == 0) {
    platform::FileClose(state.destination_handle);
    state.destination_handle = 0;
    return true;
  }
  platform::PrintLine("Cannot Create (" + state.shown_destination + ") - Currently in Use!");
  CloseSource(state);
  outcome = GiveUp(state, Outcome::kGoOn);
  return false;
}

// The create's own handle is the one written: it holds the file from
// before the cut until the copy is complete. A close and a reopen would
// leave the cut file free for a moment, and a reopen refused then would
// leave it empty. A new copy takes its source's permission bits.
bool CreateDestination(RunState& state, Outcome& outcome) {
  platform::FileCreateLike(state.destination_name, 0, state.source_handle, state.destination_handle,
                           state.error_code);
  if (state.error_code == 0) return true;
  platform::PrintLine("Destination File Error (" + state.shown_destination + ")");
  CloseSource(state);
  outcome = GiveUp(state, Outcome::kGoOn);
  return false;
}

// A read that failed. The bytes that came before the failure (an early
// end) are the file's: the partial copy holds them too. The source's
// failure is what is reported, whatever their write answers.
Outcome SourceFailed(RunState& state, int16_t byte_count) {
  if (byte_count >= 1) {
    int16_t taken = 0, ignored = 0;
    platform::FileWrite(state.destination_handle, state.buffer, taken, ignored);
  }
  platform::PrintLine("");
  platform::PrintLine("Error Reading Source (" + state.shown_source + ")");
  CloseFiles(state, kFalse);
  return GiveUp(state, Outcome::kGoOn);
}

Outcome DestinationFailed(RunState& state) {
  platform::PrintLine("");
  platform::PrintLine("Error Writing Destination (" + state.shown_destination + ")");
  CloseFiles(state, kFalse);
  return GiveUp(state, Outcome::kGoOn);
}

// The bytes, block by block behind the copy line and its spinner, and the
// finish: the stamp and the closes.
Outcome CopyBlocks(RunState& state) {
  const std::string copy_line = "Copying " + state.shown_source + " to " + state.shown_destination;
  platform::PrintText(copy_line);
  SpinnerStart(state, static_cast<int16_t>(copy_line.size()));
  uint32_t block_number = 1;
  int16_t end_reached = kFalse;
  int16_t byte_count = 0;
  state.buffer.assign(kBlockSize, '\0');

  do {
    platform::FileSeek(state.source_handle, kBlockSize, block_number);
    // The block is only written on, from this buffer, so the platform may
    // leave its bytes wherever it holds them.
    platform::FileReadToWrite(state.source_handle, state.buffer, byte_count, state.error_code);
    if (state.error_code == dos::kAccessDenied) {
      int16_t answer = LockPrompt();
      if (answer == kRetry) continue;  // the same block again
      return DropPartialCopy(state, answer);
    }
    ++block_number;
    if (byte_count < kBlockSize) {
      end_reached = kTrue;
      state.buffer.resize(byte_count);
    }
    if (state.error_code > 0) return SourceFailed(state, byte_count);
    if (byte_count >= 1) {
      platform::FileWrite(state.destination_handle, state.buffer, byte_count, state.error_code);
      if (state.error_code != 0) return DestinationFailed(state);
      SpinnerAdvance(state);
    }
    state.error_code = 0;
  } while (end_reached == kFalse);

  SpinnerErase(state);
  if (CloseFiles(state, kTrue) == kFalse) return GiveUp(state, Outcome::kGoOn);
  return Outcome::kGoOn;
}

}  // namespace

Outcome CopyFile(RunState& state, const std::string& found_name) {
  NameTheCopy(state, found_name);
  Outcome outcome = Outcome::kGoOn;
  if (!OpenSource(state, outcome)) return outcome;
  if (!RefuseHeldDestination(state, outcome)) return outcome;
  if (!CreateDestination(state, outcome)) return outcome;
  return CopyBlocks(state);
}

int16_t CloseFiles(RunState& state, int16_t complete) {
  // The stamp comes from the open source, so that it is the one of the file
  // whose bytes were copied, whatever has since been renamed into its place,
  // and it goes onto the held copy itself, before anyone else may have it.
  // An incomplete copy keeps the time it was written, so that no tool takes
  // it for a copy as current as its source; it has had its line already.
  int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  int16_t source_failed = kFalse;
  if (complete == kTrue) {
    platform::GetHandleDate(state.source_handle, month, day, year);
    platform::GetHandleTime(state.source_handle, hour, minute, second);
    if (month == -1 || hour == -1) source_failed = kTrue;
  }
  int16_t error = 0;
  if (state.source_handle > 0) {
    platform::FileClose(state.source_handle, error);
    state.source_handle = 0;
    if (error != 0) source_failed = kTrue;
  }
  int16_t destination_failed = kFalse;
  if (complete == kTrue && source_failed == kFalse) {
    platform::SetHandleDateTime(state.destination_handle, month, day, year, hour, minute, second);
    if (month == -1) destination_failed = kTrue;
  }
  if (state.destination_handle > 0) {
    error = 0;
    platform::FileClose(state.destination_handle, error);
    state.destination_handle = 0;
    if (error != 0) destination_failed = kTrue;
  }
  if (complete == kFalse) return kFalse;
  if (source_failed == kTrue) platform::PrintLine("Error Reading Source (" + state.shown_source + ")");
  if (destination_failed == kTrue) {
    platform::PrintLine("Error Writing Destination (" + state.shown_destination + ")");
  }
  return source_failed == kTrue || destination_failed == kTrue ? kFalse : kTrue;
}

}  // namespace copy

