// The file services, each a DOS call or a short fixed run of them. Names go
// to the host whole; the host refuses what it cannot take instead of
// having it cut here.
#include "platform/file_services.h"

#include <cstring>
#include <string_view>

#include "platform/dos_bios.h"

namespace platform {
namespace {

inline constexpr uint8_t kReadDenyNone = dos::OpenMode(dos::kRead, dos::kDenyNone);        // 40h
inline constexpr uint8_t kReadCompat = dos::OpenMode(dos::kRead, dos::kCompatibility);       // 00h
inline constexpr uint8_t kWriteCompat = dos::OpenMode(dos::kWrite, dos::kCompatibility);     // 01h
inline constexpr size_t kShortestNameBuffer = 12;  // an 8.3 name with its dot

// The search area: the find record that FindFirst and FindNext fill, all
// zero until the first search.
host::FindRecord search_area = {};

std::string_view Path(const std::string& name) { return std::string_view(name); }

// The open mode byte for reading an existing file, from the DOS version.
uint8_t ReadMode() { return host::DosVersion() >= dos::kVersionWithSharing ? kReadDenyNone : kReadCompat; }

// A file's DOS date and time words, and whether they could be had.
struct Stamp {
  bool got = false;
  uint16_t time = 0;
  uint16_t date = 0;
};

// Opens for reading and fetches the stamp.
Stamp NamedStamp(const std::string& name) {
  Stamp stamp;
  if (name.empty()) return stamp;
  uint16_t handle = 0;
  if (host::OpenFile(Path(name), ReadMode(), handle) != 0) return stamp;
  stamp.got = host::GetFileStamp(handle, stamp.time, stamp.date) == 0;
  host::CloseFile(handle);
  return stamp;
}

Stamp HandleStamp(int16_t handle) {
  Stamp stamp;
  stamp.got = host::GetFileStamp(static_cast<uint16_t>(handle), stamp.time, stamp.date) == 0;
  return stamp;
}

// The fields of the DOS date and time words. A stamp that could not be had
// gives month (or hour) -1 and leaves the other two as they were.
void StoreDate(const Stamp& stamp, int16_t& month, int16_t& day, int16_t& year) {
  if (!stamp.got) {
    month = -1;
    return;
  }
  month = static_cast<int16_t>((stamp.date >> 5) & 15);
  day = static_cast<int16_t>(stamp.date & 31);
  year = static_cast<int16_t>((stamp.date >> 9) + 1980);
}

void StoreTime(const Stamp& stamp, int16_t& hour, int16_t& minute, int16_t& seconds) {
  if (!stamp.got) {
    hour = -1;
    return;
  }
  hour = static_cast<int16_t>(stamp.time >> 11);
  minute = static_cast<int16_t>((stamp.time >> 5) & 63);
  seconds = static_cast<int16_t>((stamp.time & 31) * 2);
}

// A year below 1980 counts from 1900: 85 is 1985, 100 is 2000. The words are
// formed in 16 bits and nothing is masked, as the values come from
// GetFileDate and GetFileTime.
void PackDateTime(int16_t month, int16_t day, int16_t year, int16_t hour, int16_t minute,
                  int16_t seconds, uint16_t& time, uint16_t& date) {
  auto word = [](int value) { return static_cast<uint16_t>(value); };
  uint16_t year_field = word(year >= 1980 ? year - 1980 : year - 80);
  date = word(year_field << 9 | word(month) << 5 | word(day));
  time = word(word(hour) << 11 | word(minute) << 5 | word(seconds / 2));
}

// What a read or a write stores: a refusal moves nothing; a transfer that
// moved fewer bytes than the buffer holds is kFewerBytes, the end of the file or a
// full disk.
void StoreTransfer(int16_t code, uint16_t moved, size_t asked, int16_t& count, int16_t& error) {
  if (code != 0) {
    count = 0;
    error = code;
    return;
  }
  count = static_cast<int16_t>(moved);
  error = moved == asked ? 0 : kFewerBytes;
}

}  // namespace

void FileOpen(const std::string& name, int16_t access, int16_t sharing, int16_t& handle,
              int16_t& error) {
  if (name.empty()) {
    error = dos::kFileNotFound;
    return;
  }
  // Before sharing modes the byte holds the access alone.
  uint8_t mode = dos::OpenMode(static_cast<uint8_t>(access), dos::kCompatibility);
  if (host::DosVersion() >= dos::kVersionWithSharing) {
    mode = dos::OpenMode(static_cast<uint8_t>(access), static_cast<uint8_t>(sharing));
  }
  uint16_t opened = 0;
  int16_t code = host::OpenFile(Path(name), mode, opened);
  handle = code == 0 ? static_cast<int16_t>(opened) : 0;
  error = code;
}

void FileCreate(const std::string& name, int16_t attribute, int16_t& handle, int16_t& error) {
  if (name.empty()) {
    error = dos::kFileNotFound;
    handle = 0;
    return;
  }
  uint16_t created = 0;
  int16_t code = host::CreateFile(Path(name), static_cast<uint16_t>(attribute), created);
  handle = code == 0 ? static_cast<int16_t>(created) : 0;
  error = code;
}

void FileCreateLike(const std::string& name, int16_t attribute, int16_t model, int16_t& handle,
                    int16_t& error) {
  if (name.empty()) {
    error = dos::kFileNotFound;
    handle = 0;
    return;
  }
  uint16_t created = 0;
  int16_t code = host::CreateFileLike(Path(name), static_cast<uint16_t>(attribute),
                                      static_cast<uint16_t>(model), created);
  handle = code == 0 ? static_cast<int16_t>(created) : 0;
  error = code;
}

void FileClose(int16_t handle) { host::CloseFile(static_cast<uint16_t>(handle)); }

void FileClose(int16_t handle, int16_t& error) { error = host::CloseFile(static_cast<uint16_t>(handle)); }

void FileRead(int16_t handle, std::string& buffer, int16_t& count, int16_t& error) {
  if (buffer.empty()) return;
  uint16_t moved = 0;
  int16_t code = host::ReadFile(static_cast<uint16_t>(handle), buffer.data(),
                                static_cast<uint16_t>(buffer.size()), moved);
  StoreTransfer(code, moved, buffer.size(), count, error);
  if (code != 0) count = static_cast<int16_t>(moved);
}

void FileReadToWrite(int16_t handle, std::string& buffer, int16_t& count, int16_t& error) {
  if (buffer.empty()) return;
  uint16_t moved = 0;
  int16_t code = host::ReadFileToWrite(static_cast<uint16_t>(handle), buffer.data(),
                                       static_cast<uint16_t>(buffer.size()), moved);
  StoreTransfer(code, moved, buffer.size(), count, error);
  if (code != 0) count = static_cast<int16_t>(moved);
}

void FileWrite(int16_t handle, const std::string& buffer, int16_t& count, int16_t& error) {
  if (buffer.empty()) return;
  uint16_t moved = 0;
  int16_t code = host::WriteFile(static_cast<uint16_t>(handle), buffer.data(),
                                 static_cast<uint16_t>(buffer.size()), moved);
  StoreTransfer(code, moved, buffer.size(), count, error);
}

void FileSeek(int16_t handle, int16_t block_length, uint32_t block_number) {
  // In 64 bits: a 32-bit product wraps past 4 GiB and would send a large
  // file's reads back to its start, copying it without end.
  uint64_t position = uint64_t{block_number - 1} * static_cast<uint16_t>(block_length);
  host::MoveFilePointer(static_cast<uint16_t>(handle), position);
}

void FileExists(const std::string& name, int16_t& result) {
  if (name.empty()) {
    result = 0;
    return;
  }
  // The test before an overwrite: it must find the file that the create
  // would cut, not one whose name differs only in case.
  uint16_t handle = 0;
  if (host::OpenFile(Path(name), ReadMode(), host::Spelling::kExact, handle) == 0) {
    host::CloseFile(handle);
    result = -1;
  } else {
    result = 0;
  }
}

void FileDelete(const std::string& name, int16_t& error) {
  if (name.empty()) {
    error = dos::kFileNotFound;
    return;
  }
  error = host::DeleteFile(Path(name));
}

void FileDiscard(int16_t handle, const std::string& name, int16_t& error) {
  error = host::DiscardFile(static_cast<uint16_t>(handle), Path(name));
}

void FindFirst(const std::string& pattern, int16_t attribute, int16_t& error) {
  host::FindRecord* caller = host::GetTransferAddress();
  host::SetTransferAddress(&search_area);
  if (pattern.empty()) {
    error = kFewerBytes;
  } else {
    error = host::FindFirstFile(Path(pattern), static_cast<uint16_t>(attribute));
  }
  host::SetTransferAddress(caller);
}

void FindNext(int16_t& error) {
  host::FindRecord* caller = host::GetTransferAddress();
  host::SetTransferAddress(&search_area);
  error = host::FindNextFile();
  host::SetTransferAddress(caller);
}

void FoundName(std::string& buffer, int16_t& count) {
  size_t length = strnlen(search_area.name, sizeof search_area.name);
  // Host names run to 255 bytes; one that does not fit is refused whole
  // rather than cut to another file's name.
  if (buffer.size() < kShortestNameBuffer || buffer.size() < length) {
    count = -1;
    return;
  }
  std::memcpy(buffer.data(), search_area.name, length);
  count = static_cast<int16_t>(length);
}

void GetFileDate(const std::string& name, int16_t& month, int16_t& day, int16_t& year) {
  StoreDate(NamedStamp(name), month, day, year);
}

void GetFileTime(const std::string& name, int16_t& hour, int16_t& minute, int16_t& seconds) {
  StoreTime(NamedStamp(name), hour, minute, seconds);
}

void SetFileDateTime(const std::string& name, int16_t& month, int16_t day, int16_t year,
                     int16_t hour, int16_t minute, int16_t seconds) {
  if (name.empty()) {
    month = -1;
    return;
  }
  uint16_t handle = 0;
  if (host::OpenFile(Path(name), kWriteCompat, handle) != 0) {
    month = -1;
    return;
  }
  uint16_t time = 0;
  uint16_t date = 0;
  PackDateTime(month, day, year, hour, minute, seconds, time, date);
  host::SetFileStamp(handle, time, date);
  host::CloseFile(handle);
}

void GetHandleDate(int16_t handle, int16_t& month, int16_t& day, int16_t& year) {
  StoreDate(HandleStamp(handle), month, day, year);
}

void GetHandleTime(int16_t handle, int16_t& hour, int16_t& minute, int16_t& seconds) {
  StoreTime(HandleStamp(handle), hour, minute, seconds);
}

void SetHandleDateTime(int16_t handle, int16_t& month, int16_t day, int16_t year, int16_t hour,
                       int16_t minute, int16_t seconds) {
  uint16_t time = 0;
  uint16_t date = 0;
  PackDateTime(month, day, year, hour, minute, seconds, time, date);
  if (host::SetFileStamp(static_cast<uint16_t>(handle), time, date) != 0) month = -1;
}

void IsDirectory(const std::string& name, int16_t& result) {
  if (name.empty()) {
    result = 0;
    return;
  }
  uint8_t remembered_drive = host::CurrentDrive();
  if (name.size() >= 3 && name[1] == ':') {
    host::SelectDrive(static_cast<uint8_t>((name[0] & 0x1F) - 1));  // A and a are drive 0
  }
  std::string directory;
  host::GetCurrentDirectory(0, directory);  // 0: the current drive
  std::string remembered_directory = "\\" + directory;
  int16_t code = host::ChangeDirectory(Path(name));
  result = code == 0 ? -1 : code == dos::kPathNotFound || code == dos::kInvalidDrive ? 0 : code;
  host::ChangeDirectory(remembered_directory);
  host::SelectDrive(remembered_drive);
}

void DriveValid(const std::string& drive_letter, int16_t& result) {
  result = 0;
  if (drive_letter.size() != 1) return;
  char letter = drive_letter[0];
  if ((letter < 'A' || letter > 'Z') && (letter < 'a' || letter > 'z')) return;
  // The directory of a drive that has none answers kInvalidDrive, as DOS
  // answers for a letter beyond LASTDRIVE.
  std::string directory;
  uint8_t drive = static_cast<uint8_t>(letter & 0x1F);  // 1 for A and a, as 47h counts them
  if (host::GetCurrentDirectory(drive, directory) == 0) result = -1;
}

}  // namespace platform
