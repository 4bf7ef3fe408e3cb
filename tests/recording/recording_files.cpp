/*
 * Answers the program's file and drive calls from one shared state instead of a disk. A test calls
 * Reset, sets the answers it wants, runs the code and then reads back the log of calls. A logged
 * call is noted before its answer is chosen, so refused calls show up too; a refused open, create,
 * read or write leaves the caller's output arguments alone. Opens and creates draw on one pool of
 * handles, which CloseFile refills, and the two find functions share one place in the list of
 * names.
 */
#include "tests/recording/recording_files.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace recording {
namespace {

// What the test has set and what the calls have left behind. An answer of 0 means success; another
// value is handed to the caller as it is.
struct Seam {
  uint8_t version = 5;
  int16_t open_answer = 0;
  int16_t create_answer = 0;
  int16_t delete_answer = 0;
  uint16_t stamp_time = 0;
  uint16_t stamp_date = 0;
  int16_t stamp_answer = 0;
  int16_t dating_answer = 0;
  // By handle; one without an entry answers 0, since the map makes a zero for a missing key.
  std::map<uint16_t, int16_t> close_answers;
  // The most one read or write moves. The default is the largest count a caller can ask for, so it
  // limits nothing; set to 100, a read of 512 bytes moves 100.
  uint16_t transfer_moved = 0xFFFF;
  int16_t transfer_answer = 0;
  std::vector<std::string> found;
  int16_t found_answer = 18;
  // Index in `found` of the name the next find hands out.
  size_t next_found = 0;
  std::set<std::string> accepted;
  // Keyed from 0 for A, as is `current_drive`, whose 2 is therefore C.
  std::map<uint8_t, std::string> directories;
  uint8_t current_drive = 2;
  host::FindRecord own_record = {};
  // Not owned: a record the program hands over must live until another address is set, as the
  // finds write into it. It is null until Reset points it at `own_record`.
  host::FindRecord* transfer = nullptr;
  std::set<uint16_t> open_handles;
  std::vector<Call> calls;
};

// Shared by every test in the process, so what one test sets stays until the next Reset.
Seam seam;

// The lowest handle from 7 on that no open file holds, as DOS hands them
// out: files open at once get handles of their own.
uint16_t NewHandle() {
  // With 7 and 8 open and 7 closed again, the next open gets 7.
  uint16_t handle = 7;
  while (seam.open_handles.count(handle) != 0) ++handle;
  seam.open_handles.insert(handle);
  return handle;
}

// Notes the drive and transfer address as they are before the call takes effect. The answered
// reference points into the growing list, so fill in the rest of the call before recording another
// one.
Call& Record(const std::string& function, std::string_view path = {}) {
  Call call;
  call.function = function;
  call.path = std::string(path);
  call.drive = seam.current_drive;
  call.transfer = seam.transfer;
  seam.calls.push_back(call);
  return seam.calls.back();
}

// Puts a found name where the program looks for it, at the current transfer address. Only the name
// changes; the record's other fields keep what they held.
void Store(const std::string& name) {
  host::FindRecord& record = *seam.transfer;
  std::memset(record.name, 0, sizeof record.name);
  // Leaves at least one zero byte at the end: a name too long for the field is cut, not left
  // without its NUL.
  std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name - 1));
}

}  // namespace

void Reset() {
  seam = Seam{};
  // Has to follow the assignment, which clears the pointer. The record is part of the global
  // itself, so its address stays good.
  seam.transfer = &seam.own_record;
}

void SetVersion(uint8_t major) { seam.version = major; }
void SetOpenAnswer(int16_t code) { seam.open_answer = code; }
void SetCreateAnswer(int16_t code) { seam.create_answer = code; }
void SetDeleteAnswer(int16_t code) { seam.delete_answer = code; }

void SetStamp(uint16_t time, uint16_t date, int16_t code) {
  seam.stamp_time = time;
  seam.stamp_date = date;
  seam.stamp_answer = code;
}

void SetDatingAnswer(int16_t code) { seam.dating_answer = code; }
// The handle must be known beforehand: after Reset the first open or create gets 7.
void SetCloseAnswer(uint16_t handle, int16_t code) { seam.close_answers[handle] = code; }

void SetTransfer(uint16_t moved, int16_t code) {
  seam.transfer_moved = moved;
  seam.transfer_answer = code;
}

// The place in the list is not moved here; FindFirstFile starts it over.
void SetFound(std::vector<std::string> names, int16_t code) {
  seam.found = std::move(names);
  seam.found_answer = code;
}

void AcceptDirectories(std::set<std::string> names) { seam.accepted = std::move(names); }
void SetDirectory(uint8_t drive, std::string directory) { seam.directories[drive] = std::move(directory); }
std::string Directory(uint8_t drive) { return seam.directories[drive]; }
void SetCurrentDrive(uint8_t drive) { seam.current_drive = drive; }

// The live list, not a copy: later calls add to it and may move its elements, and Reset empties
// it.
const std::vector<Call>& Calls() { return seam.calls; }

std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  for (const Call& call : seam.calls) names.push_back(call.function);
  return names;
}

std::vector<Call> CallsOf(const std::string& function) {
  std::vector<Call> chosen;
  for (const Call& call : seam.calls) {
    if (call.function == function) chosen.push_back(call);
  }
  return chosen;
}

}  // namespace recording

namespace host {

uint8_t DosVersion() {
  recording::Record("DosVersion");
  return recording::seam.version;
}

int16_t OpenFile(std::string_view path, uint8_t mode, Spelling spelling, uint16_t& handle) {
  recording::Call& call = recording::Record("OpenFile", path);
  call.mode = mode;
  call.exact = spelling == Spelling::kExact;
  if (recording::seam.open_answer != 0) return recording::seam.open_answer;
  handle = call.handle = recording::NewHandle();
  return 0;
}

int16_t CreateFile(std::string_view path, uint16_t attribute, uint16_t& handle) {
  recording::Call& call = recording::Record("CreateFile", path);
  // Only the low byte of the attribute is kept for the test to see.
  call.mode = static_cast<uint8_t>(attribute);
  if (recording::seam.create_answer != 0) return recording::seam.create_answer;
  handle = call.handle = recording::NewHandle();
  return 0;
}

int16_t CreateFileLike(std::string_view path, uint16_t attribute, uint16_t model, uint16_t& handle) {
  recording::Call& call = recording::Record("CreateFileLike", path);
  call.mode = static_cast<uint8_t>(attribute);
  // The model handle is only noted; whether it is open is not checked.
  call.model = model;
  if (recording::seam.create_answer != 0) return recording::seam.create_answer;
  handle = call.handle = recording::NewHandle();
  return 0;
}

int16_t CloseFile(uint16_t handle) {
  recording::Record("CloseFile").handle = handle;
  // The handle is free again even when the close answers an error, so the next open may get the
  // same number.
  recording::seam.open_handles.erase(handle);
  return recording::seam.close_answers[handle];
}

namespace {

// Either read, recorded under its own name: the driver's choice between them
// is what a test looks at.
int16_t RecordedRead(const char* name, uint16_t handle, char* bytes, uint16_t asked, uint16_t& moved) {
  recording::Call& call = recording::Record(name);
  call.handle = handle;
  call.asked = asked;
  call.bytes = bytes;
  // A failing read leaves both the buffer and the count untouched.
  if (recording::seam.transfer_answer != 0) return recording::seam.transfer_answer;
  moved = std::min(asked, recording::seam.transfer_moved);
  std::memset(bytes, 'r', moved);
  return 0;
}

}  // namespace

int16_t ReadFile(uint16_t handle, char* bytes, uint16_t asked, uint16_t& moved) {
  return RecordedRead("ReadFile", handle, bytes, asked, moved);
}

int16_t ReadFileToWrite(uint16_t handle, char* bytes, uint16_t asked, uint16_t& moved) {
  return RecordedRead("ReadFileToWrite", handle, bytes, asked, moved);
}

int16_t WriteFile(uint16_t handle, const char* bytes, uint16_t asked, uint16_t& moved) {
  recording::Call& call = recording::Record("WriteFile");
  call.handle = handle;
  call.asked = asked;
  // Only the pointer is kept. A test that wants the bytes has to look while the program's buffer
  // still holds them.
  call.bytes = bytes;
  if (recording::seam.transfer_answer != 0) return recording::seam.transfer_answer;
  moved = std::min(asked, recording::seam.transfer_moved);
  return 0;
}

void MoveFilePointer(uint16_t handle, uint64_t position) {
  recording::Call& call = recording::Record("MoveFilePointer");
  call.handle = handle;
  // The position is noted and nothing more: reads and writes do not depend on it.
  call.position = position;
}

int16_t DeleteFile(std::string_view path) {
  recording::Record("DeleteFile", path);
  return recording::seam.delete_answer;
}

// Shares its answer with DeleteFile, so SetDeleteAnswer sets both.
int16_t DiscardFile(uint16_t handle, std::string_view path) {
  recording::Record("DiscardFile", path).handle = handle;
  return recording::seam.delete_answer;
}

int16_t GetFileStamp(uint16_t handle, uint16_t& time, uint16_t& date) {
  recording::Record("GetFileStamp").handle = handle;
  if (recording::seam.stamp_answer != 0) return recording::seam.stamp_answer;
  time = recording::seam.stamp_time;
  date = recording::seam.stamp_date;
  return 0;
}

int16_t SetFileStamp(uint16_t handle, uint16_t time, uint16_t date) {
  recording::Call& call = recording::Record("SetFileStamp");
  call.handle = handle;
  call.time = time;
  call.date = date;
  return recording::seam.dating_answer;
}

// Asking for the address adds no call to the log.
FindRecord* GetTransferAddress() { return recording::seam.transfer; }

void SetTransferAddress(FindRecord* record) {
  // Record notes the old address first; the new one replaces it in the logged call.
  recording::Record("SetTransferAddress").transfer = record;
  recording::seam.transfer = record;
}

// The pattern and attribute are noted but filter nothing. With "A" and "B" set, this gives "A",
// FindNextFile gives "B", and the one after that answers 18.
int16_t FindFirstFile(std::string_view pattern, uint16_t attribute) {
  recording::Record("FindFirstFile", pattern).mode = static_cast<uint8_t>(attribute);
  recording::seam.next_found = 0;
  if (recording::seam.found.empty()) return recording::seam.found_answer;
  recording::Store(recording::seam.found[recording::seam.next_found++]);
  return 0;
}

int16_t FindNextFile() {
  recording::Record("FindNextFile");
  if (recording::seam.next_found >= recording::seam.found.size()) return 18;  // no more files
  recording::Store(recording::seam.found[recording::seam.next_found++]);
  return 0;
}

uint8_t CurrentDrive() {
  recording::Record("CurrentDrive");
  return recording::seam.current_drive;
}

void SelectDrive(uint8_t drive) {
  recording::Record("SelectDrive").drive = drive;
  recording::seam.current_drive = drive;
}

int16_t GetCurrentDirectory(uint8_t drive, std::string& directory) {
  recording::Record("GetCurrentDirectory").drive = drive;
  // Here 0 means the current drive and 1 is A, one more than the map's keys: 3 becomes 2, drive C.
  uint8_t chosen = drive == 0 ? recording::seam.current_drive : static_cast<uint8_t>(drive - 1);
  directory = recording::seam.directories[chosen];
  return 0;
}

int16_t ChangeDirectory(std::string_view path) {
  recording::Record("ChangeDirectory", path);
  // The whole path is compared as handed over, so letter case, drive and separators must match the
  // accepted name.
  if (recording::seam.accepted.count(std::string(path)) == 0) return 3;  // path not found
  uint8_t drive = recording::seam.current_drive;
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    // The low five bits number a letter in either case: 'C' and 'c' give 3, less one is 2. Only
    // that drive's directory changes; the current drive stays.
    drive = static_cast<uint8_t>((rest[0] & 0x1F) - 1);
    rest.remove_prefix(2);
  }
  // One separator goes, so "C:\WORK" is kept as "WORK" and "C:\" as an empty name, the root.
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest.remove_prefix(1);
  recording::seam.directories[drive] = std::string(rest);
  return 0;
}

}  // namespace host
