// A file half of the DOS and BIOS seam that records every call and answers
// what the test sets, so that tests see the mode bytes, positions, words and
// drive switches the file services hand over.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_bios.h"

namespace recording {

struct Call {
  std::string function;  // "OpenFile", "SelectDrive", ...
  std::string path;      // as handed over, NUL bytes and all
  uint8_t mode = 0;      // OpenFile's mode byte, CreateFile's attribute
  bool exact = false;    // OpenFile asked for the last component exactly, also to read
  uint16_t handle = 0;   // the one given, or the one a successful open or create answered
  uint64_t position = 0;  // MoveFilePointer
  uint16_t time = 0;      // SetFileStamp
  uint16_t date = 0;
  uint16_t asked = 0;                      // ReadFile, ReadFileToWrite, WriteFile
  const char* bytes = nullptr;             // a read's buffer, WriteFile's bytes
  uint16_t model = 0;                      // CreateFileLike
  uint8_t drive = 0;                       // SelectDrive's argument, else the current drive
  host::FindRecord* transfer = nullptr;    // the transfer address at the call
};

// A fresh seam: DOS 5, every call succeeds, an open or a create answers the
// lowest handle from 7 on that no open file holds, reads and writes move all
// that is asked, the stamp
// is 0, drive C current with empty directories, no directory accepted, the
// host's own transfer record zero.
void Reset();

void SetVersion(uint8_t major);
void SetOpenAnswer(int16_t code);
void SetCreateAnswer(int16_t code);
void SetDeleteAnswer(int16_t code);
void SetStamp(uint16_t time, uint16_t date, int16_t code = 0);
// What SetFileStamp answers, and what CloseFile answers for one handle.
void SetDatingAnswer(int16_t code);
void SetCloseAnswer(uint16_t handle, int16_t code);
// Reads and writes move at most `moved` bytes (reads fill them with 'r'),
// or fail with `code`.
void SetTransfer(uint16_t moved, int16_t code = 0);
// The names FindFirstFile lists; it answers `code` when no name is given.
void SetFound(std::vector<std::string> names, int16_t code = 18);

// Directory names (as handed over) that ChangeDirectory accepts; on
// acceptance the named drive's directory becomes the name without drive and
// leading separator.
void AcceptDirectories(std::set<std::string> names);
void SetDirectory(uint8_t drive, std::string directory);  // 0 is A
std::string Directory(uint8_t drive);
void SetCurrentDrive(uint8_t drive);

const std::vector<Call>& Calls();
std::vector<std::string> CallNames();
// The calls of one function, in order.
std::vector<Call> CallsOf(const std::string& function);

}  // namespace recording
