// The copy of one found file, safe beside the other users of the drive: the
// source is read deny-none, an existing destination that anyone holds is
// refused, the destination is held exclusively while written, and a locked
// source is waited for.
#include "copy/run_state.h"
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

}  // namespace

Outcome CopyFile(RunState& state, const std::string& found_name) {
  // The names opened keep their case, so that a copy keeps its file's own
  // name; the names shown are upper-cased.
  state.destination_name =
      state.single_file_destination == kTrue ? state.destination_word : state.destination_word + found_name;
  state.source_name = state.source_prefix + found_name;
  state.shown_source = ShownName(state.source_name);
  state.shown_destination = ShownName(state.destination_name);

  for (;;) {
    platform::FileOpen(state.source_name, dos::kRead, dos::kDenyNone, state.source_handle, state.error_code);
    if (state.error_code != dos::kAccessDenied) break;
    int16_t answer = LockPrompt();
    if (answer == kSkip) return GiveUp(state, Outcome::kGoOn);
    if (answer == kAbort) return GiveUp(state, Outcome::kStop);
  }
  if (state.error_code != 0) {
    platform::PrintLine("Source File Error (" + state.shown_source + ")");
    return GiveUp(state, Outcome::kGoOn);
  }

  // An existing destination that anyone else holds, the open source itself
  // included, is refused rather than overwritten.
  state.error_code = 0;
  int16_t exists = kFalse;
  platform::FileExists(state.destination_name, exists);
  if (exists == kTrue) {
    platform::FileOpen(state.destination_name, dos::kReadWrite, dos::kExclusive, state.destination_handle,
                       state.error_code);
    if (state.error_code == 0) {
      platform::FileClose(state.destination_handle);
      state.destination_handle = 0;
    } else {
      platform::PrintLine("Cannot Create (" + state.shown_destination + ") - Currently in Use!");
      CloseSource(state);
      return GiveUp(state, Outcome::kGoOn);
    }
  }

  // The create's own handle is the one written: it holds the file from
  // before the cut until the copy is complete. A close and a reopen would
  // leave the cut file free for a moment, and a reopen refused then would
  // leave it empty. A new copy takes its source's permission bits.
  platform::FileCreateLike(state.destination_name, 0, state.source_handle, state.destination_handle,
                           state.error_code);
  if (state.error_code != 0) {
    platform::PrintLine("Destination File Error (" + state.shown_destination + ")");
    CloseSource(state);
    return GiveUp(state, Outcome::kGoOn);
  }

  state.copy_line = "Copying " + state.shown_source + " to " + state.shown_destination;
  platform::PrintText(state.copy_line);
  SpinnerStart(state, static_cast<int16_t>(state.copy_line.size()));
  state.block_number = 1;
  state.end_reached = kFalse;
  state.buffer.assign(kBlockSize, '\0');

  do {
    platform::FileSeek(state.source_handle, kBlockSize, state.block_number);
    platform::FileRead(state.source_handle, state.buffer, state.byte_count, state.error_code);
    if (state.error_code == dos::kAccessDenied) {
      int16_t answer = LockPrompt();
      if (answer == kRetry) continue;  // the same block again
      return DropPartialCopy(state, answer);
    }
    ++state.block_number;
    if (state.byte_count < kBlockSize) {
      state.end_reached = kTrue;
      state.buffer.resize(state.byte_count);
    }
    if (state.error_code > 0) {
      // The bytes that came before the failure (an early end) are the
      // file's: the partial copy holds them too. The source's failure is
      // what is reported, whatever their write answers.
      if (state.byte_count >= 1) {
        int16_t taken = 0, ignored = 0;
        platform::FileWrite(state.destination_handle, state.buffer, taken, ignored);
      }
      platform::PrintLine("");
      platform::PrintLine("Error Reading Source (" + state.shown_source + ")");
      CloseFiles(state, kFalse);
      return GiveUp(state, Outcome::kGoOn);
    }
    if (state.byte_count >= 1) {
      platform::FileWrite(state.destination_handle, state.buffer, state.byte_count, state.error_code);
      if (state.error_code != 0) {
        platform::PrintLine("");
        platform::PrintLine("Error Writing Destination (" + state.shown_destination + ")");
        CloseFiles(state, kFalse);
        return GiveUp(state, Outcome::kGoOn);
      }
      SpinnerAdvance(state);
    }
    state.error_code = 0;
  } while (state.end_reached == kFalse);

  SpinnerErase(state);
  if (CloseFiles(state, kTrue) == kFalse) return GiveUp(state, Outcome::kGoOn);
  return Outcome::kGoOn;
}

int16_t CloseFiles(RunState& state, int16_t complete) {
  // The stamp comes from the open source, so that it is the one of the file
  // whose bytes were copied, whatever has since been renamed into its place,
  // and it goes onto the held copy itself, before anyone else may have it.
  // An incomplete copy keeps the time it was written, so that no tool takes
  // it for a copy as current as its source; it has had its line already.
  int16_t source_failed = kFalse;
  if (complete == kTrue) {
    platform::GetHandleDate(state.source_handle, state.month, state.day, state.year);
    platform::GetHandleTime(state.source_handle, state.hour, state.minute, state.second);
    if (state.month == -1 || state.hour == -1) source_failed = kTrue;
  }
  int16_t error = 0;
  if (state.source_handle > 0) {
    platform::FileClose(state.source_handle, error);
    state.source_handle = 0;
    if (error != 0) source_failed = kTrue;
  }
  int16_t destination_failed = kFalse;
  if (complete == kTrue && source_failed == kFalse) {
    platform::SetHandleDateTime(state.destination_handle, state.month, state.day, state.year, state.hour,
                                state.minute, state.second);
    if (state.month == -1) destination_failed = kTrue;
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

