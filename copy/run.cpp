// The run over the found files, its finish, and the texts of error codes.
#include "copy/run_state.h"
#include "copy/text.h"
#include "platform/console.h"
#include "platform/dos_codes.h"
#include "platform/file_services.h"

namespace copy {
namespace {

const std::string kEsc = "\x1b";

std::string FoundName() {
  std::string buffer(kFoundNameRoom, ' ');
  int16_t count = 0;
  platform::FoundName(buffer, count);
  return buffer.substr(0, count > 0 ? count : 0);
}

}  // namespace

std::string ErrorText(int16_t code) {
  struct Text {
    int16_t code;
    const char* text;
  };
  static constexpr Text kTexts[] = {
      {dos::kFileNotFound, "File Not Found"},
      {dos::kNoMoreFiles, "File Not Found"},
      {dos::kPathNotFound, "Path Not Found"},
      {dos::kAccessDenied, "Share Failure"},
      {dos::kInvalidDrive, "Invalid Drive"},
  };
  for (const Text& row : kTexts) {
    if (row.code == code) return row.text;
  }
  return Decimal(code);  // a code without a text of its own
}

Outcome Run(RunState& state) {
  // An empty source word names no file. The search's own answer for it,
  // kFewerBytes, is no error code a user could read.
  if (state.search_pattern.empty()) {
    state.error_code = dos::kFileNotFound;
  } else {
    platform::FindFirst(state.search_pattern, 0, state.error_code);
  }
  if (state.error_code != 0) {
    platform::PrintText("No Source File(s) Found");
    platform::PrintLine(" (" + ErrorText(state.error_code) + ")");
    ++state.files_not_copied;
    return Outcome::kGoOn;  // with the next source word, if any
  }
  if (CopyFile(state, FoundName()) == Outcome::kStop) return Outcome::kStop;

  for (;;) {
    platform::FindNext(state.error_code);
    if (state.error_code != 0) return Outcome::kGoOn;  // the end of the list, or a failure: the same
    std::string found_name = FoundName();
    if (PollForEsc(state) == Outcome::kStop) return Outcome::kStop;
    if (CopyFile(state, found_name) == Outcome::kStop) return Outcome::kStop;
  }
}

Outcome PollForEsc(RunState& state) {
  // A key typed during the last copy waits here; only Esc means anything.
  if (platform::InKey() != kEsc) return Outcome::kGoOn;
  platform::PrintLine("");
  platform::PrintLine("Copy Aborted");
  ++state.files_not_copied;
  return Outcome::kStop;
}

void Finish(RunState& state) {
  if (state.destination_handle > 0) {
    platform::FileClose(state.destination_handle);
    state.destination_handle = 0;
  }
  if (state.source_handle > 0) {
    platform::FileClose(state.source_handle);
    state.source_handle = 0;
  }
  // A script must be able to tell a complete copy from one that lost files.
  platform::EndProgram(state.files_not_copied == 0 ? 0 : 1);
}

}  // namespace copy
