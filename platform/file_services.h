// The file services: every file and directory the copy driver touches goes
// through these operations and nothing else.
//
// Error outputs hold 0 when the operation did all it was asked, a positive
// DOS error code when the system refused (platform/dos_codes.h names them;
// kFileNotFound also for an empty name), and kFewerBytes when a read or write
// moved fewer bytes than the buffer holds or a search was handed an empty
// pattern. kAccessDenied means the file is held in a conflicting sharing mode
// or locked by another holder, and nothing else.
//
// Every output that an outcome does not name keeps the value it had before
// the call. Names are handed to the host whole: they are never cut.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The error output of a read or write that moved fewer bytes than asked (the
// end of the file, a full disk), and of a search for an empty pattern: no
// DOS code, the file services' own.
inline constexpr int16_t kFewerBytes = -1;

// Opens an existing file. Access: 0 read, 1 write, 2 read and write (taken
// AND 3). Sharing: 0 compatibility, 1 exclusive, 2 deny write, 3 deny read,
// 4 deny none (taken AND 7). Empty name: error 2, handle kept. Refused:
// handle 0, error the code. Success: handle and error 0.
void FileOpen(const std::string& name, int16_t access, int16_t sharing, int16_t& handle,
              int16_t& error);

// Creates a file, or cuts an existing one to length 0, and opens it.
// Empty name: error kFileNotFound, handle 0. Refused: handle 0, error the
// code. The copy driver creates with FileCreateLike, so that a copy never
// shows more than its source's permission bits; this plain form stays as
// the operation that FileCreateLike extends, and the host's tests of a
// create without a model (a full disk, a held file) go through it.
void FileCreate(const std::string& name, int16_t attribute, int16_t& handle, int16_t& error);

// FileCreate for the copy of the open file `model`: a file that it makes new
// gets the model's permission bits (less the umask, always writable by its
// owner); an existing file that it cuts keeps its own.
void FileCreateLike(const std::string& name, int16_t attribute, int16_t model, int16_t& handle,
                    int16_t& error);

// Closes a handle; reports nothing.
void FileClose(int16_t handle);

// Closes a handle and tells how it went: error 0 when the close went
// through, else the code (a network file system may report a failed write
// only at the close). The handle is closed either way.
void FileClose(int16_t handle, int16_t& error);

// Reads as many bytes as the buffer is long into the buffer, in place; its
// length never changes. Empty buffer: nothing happens. Refused: error the
// code, and count the bytes that came before the refusal: 0, but for an end
// that came too early, which moves the bytes before it. Otherwise count the
// bytes moved and error 0, or -1 when fewer came (the end of the file).
void FileRead(int16_t handle, std::string& buffer, int16_t& count, int16_t& error);

// FileRead for a caller whose next transfer is FileWrite of this buffer,
// untouched, as long as the count: a copy's block. Its success may leave
// the buffer's bytes as they were, and that FileWrite still writes the
// bytes read (host::ReadFileToWrite). A refusal answers as FileRead's.
void FileReadToWrite(int16_t handle, std::string& buffer, int16_t& count, int16_t& error);

// Writes the whole buffer. Empty buffer: nothing happens. Refused: count 0,
// error the code. Otherwise count the bytes taken and error 0, or -1 when
// fewer were taken (a full disk).
void FileWrite(int16_t handle, const std::string& buffer, int16_t& count, int16_t& error);

// Moves the file position to the start of the numbered block (numbered from
// 1). Reports nothing.
void FileSeek(int16_t handle, int16_t block_length, uint32_t block_number);

// -1 when the file can be opened for reading with deny none, else 0. It is
// the test before an overwrite, so its name is taken as a written one: the
// last component exactly as spelled, never a name with a wildcard.
void FileExists(const std::string& name, int16_t& result);

// Deletes a file. Empty name: error 2. Refused: error the code.
void FileDelete(const std::string& name, int16_t& error);

// Gives up the copy being written through the open handle, which was
// created by `name`: emptied while still held, and its name removed only
// while it still leads to it (through symbolic links, the file they lead
// to). An existing file that the handle has not yet written stays as it
// was. The handle stays open. Error 0, else the code of the step refused.
void FileDiscard(int16_t handle, const std::string& name, int16_t& error);

// Starts the one search. Error 0 when an entry was found, kFewerBytes for an
// empty pattern, kNoMoreFiles when nothing matched, else the code of what
// failed, as FindFirstFile in platform/dos_bios.h answers it: kFileNotFound,
// kPathNotFound, kInvalidDrive, the code of a directory that cannot be opened
// or listed (a listing that fails part way is such a failure, never an end),
// or kInsufficientMemory. Attribute 0 finds ordinary files only.
void FindFirst(const std::string& pattern, int16_t attribute, int16_t& error);

// Continues the search. Error 0 when an entry was found, else kNoMoreFiles:
// at the end of the list, and for a search that failed or never started.
void FindNext(int16_t& error);

// Copies the name of the entry last found into the first bytes of the
// buffer, in place; the buffer's length and its other bytes stay. Count is
// the number of bytes copied (0 before any search). A buffer shorter than 12
// bytes, or shorter than the name, gives count -1 and stays untouched.
void FoundName(std::string& buffer, int16_t& count);

// By name: the file's last-write date and time, and setting them. The copy
// driver dates through its open handles instead (GetHandleDate and the
// others below), so that the stamp is that of the bytes it copied and goes
// on the copy while it still holds it. These stay because they are the same
// words and rules over a name, which tests use to read and set a file's
// stamp the way the program sees it, and which pin the packing that the
// handle forms share; each opens and closes its own handle within the call.
//
// The file's last-write date. Failure: month -1, day and year kept.
void GetFileDate(const std::string& name, int16_t& month, int16_t& day, int16_t& year);

// The file's last-write time, seconds even. Failure: hour -1, minute and
// seconds kept.
void GetFileTime(const std::string& name, int16_t& hour, int16_t& minute, int16_t& seconds);

// Sets the file's last-write date and time. A year below 1980 counts from
// 1900 (85 is 1985, 100 is 2000). Failure (empty name, or the file cannot be
// opened for writing, a read-only file included): month -1, file untouched.
// Success changes no argument.
void SetFileDateTime(const std::string& name, int16_t& month, int16_t day, int16_t year,
                     int16_t hour, int16_t minute, int16_t seconds);

// The last-write date and time of an open file, as GetFileDate and
// GetFileTime give them for a name. Failure: month (or hour) -1, the others
// kept.
void GetHandleDate(int16_t handle, int16_t& month, int16_t& day, int16_t& year);
void GetHandleTime(int16_t handle, int16_t& hour, int16_t& minute, int16_t& seconds);

// Sets the last-write date and time of an open file, as SetFileDateTime does
// for a name, whatever locks others hold on it. Failure (not the file's
// owner, say): month -1, and the file keeps its time. The date holds once the
// handle is closed: a close that fails leaves the file dated as just written.
void SetHandleDateTime(int16_t handle, int16_t& month, int16_t day, int16_t year, int16_t hour,
                       int16_t minute, int16_t seconds);

// -1 when the name is a directory that can be made current, 0 when it is
// none; the DOS error code (above 0) when whether it is one could not be
// told (a directory on the way could not be read). The current drive and
// directory are what they were afterwards.
void IsDirectory(const std::string& name, int16_t& result);

// -1 when the drive letter (either case) names a drive with a directory
// behind it, else 0: a letter beyond the host's drives, a floppy drive with
// nothing mounted, and anything but one letter have none.
void DriveValid(const std::string& drive_letter, int16_t& result);

}  // namespace platform
