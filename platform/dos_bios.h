// The DOS and BIOS functions that the platform operations are written over.
//
// This is the one seam between LANXFER and the machine it runs on. The
// platform operations (file_services.cpp, console.cpp) call only what is
// declared here; platform/host/ implements it over Linux, and tests link a
// scripted machine half in its place (keys, ticks, screen, drives, exit)
// while keeping the real file half. Each function stands for one DOS or BIOS
// call and is named after what that call does; the function number is in the
// trailing comment.
//
// Conventions:
// - A function that can fail answers with a DOS error code: 0 on success,
//   otherwise one of the codes named in platform/dos_codes.h (2 file not
//   found, 3 path not found, 4 too many open files, 5 access denied, 6
//   invalid handle, 8 insufficient memory, 12 invalid access code, 15
//   invalid drive, 18 no more files, 19 write protected, 29 write fault, 30
//   read fault, 31 general failure, 65 network access denied). 5 is given
//   for sharing and lock conflicts and for nothing else.
// - Outputs are references at the end of the parameter list; an output is
//   stored only on the outcome its comment names and keeps its value
//   otherwise.
// - Paths are handed over whole, as DOS names: an optional drive letter and
//   colon, `\` or `/` as separators. The host never cuts a name: a name it
//   cannot take (longer than its path or name limits) gives 3, and a name
//   holding a NUL byte gives 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_codes.h"

namespace host {

// The host speaks the seam's words by their names alone.
using namespace dos;

// ----------------------------------- what the host remembers between calls
//
// Most calls stand alone. In these the host reads what the caller means from
// the order of its calls, and remembers a little from one call to the next.
// Each needs the order given; a caller that changes it loses what is named
// here, never a byte of a file. The file half forgets all of it for tests
// that must start as a run does (platform/host/files/between_calls.h).
//
// - The kept descriptor (CloseFile). The existence test of a destination
//   (OpenFile to read, deny none, Spelling::kExact), its close, the in-use
//   test of the same name (read and write, exclusive), its close, then
//   CreateFile or CreateFileLike of the same name, with no other call of the
//   file half between (DosVersion aside) and no wait: each goes on with the
//   descriptor of the one before. The in-use test makes its refusals on the
//   existence test's descriptor, open for reading only (on overlayfs an open
//   for writing that is then refused would still copy the file up), closes
//   it and opens the file for reading and writing, where it takes its locks
//   again; the create goes on with that descriptor. The file is opened
//   twice, and held from the existence test on but for the instant between
//   the two opens: another holder that comes in then is met by the second
//   open's locks. The lease, on local file systems, is asked once, on the
//   descriptor open for reading; a file that the second open finds in the
//   name's place instead (renamed there) is asked again. Any other call
//   between closes the kept descriptor first; the file is then opened anew,
//   and another process may take it in the gap.
// - The exact stamp (SetFileStamp). GetFileStamp of the source, then
//   SetFileStamp of the copy with the very words it returned, with no other
//   GetFileStamp between: the copy gets the source's modification time to
//   the nanosecond. Other words, or another GetFileStamp between, and the
//   copy gets the local time the words name, in two-second steps.
// - The block in flight (WriteFile). A read (ReadFile or ReadFileToWrite),
//   then WriteFile from the same bytes (the same pointer, the count it
//   moved), with no other ReadFile, ReadFileToWrite or WriteFile between:
//   the write takes the block as that read handed it out. After a
//   ReadFileToWrite the write writes the bytes read, from wherever the host
//   holds them; after a ReadFile it writes the buffer's bytes as they are
//   at the write.
// - The hole (WriteFile). The write of a block in flight that its read
//   answered from a hole (after a ReadFile, only while the buffer still
//   holds zeros): beyond the end of the copy it stays a hole, within it its
//   zeros are written. Any other write writes its bytes, zeros or not.
// - Write-through at a source's end (WriteFile). Once a read reached
//   its source's end (fewer bytes than asked, or the last byte that the open
//   saw), what is held back goes out and each WriteFile goes out at once,
//   until the next read: a failure of the copy's last block is answered
//   by its own write, not first by the dating or the close. A read between
//   that ends short of the end gives that up; the failure is then answered
//   by a later WriteFile, SetFileStamp or CloseFile, still never lost.
// - The deferred cut (CreateFile). An existing file that a create took is
//   cut at the first WriteFile or SetFileStamp through the handle; closed
//   or discarded before either, it stays as it was. A copy of an empty file
//   therefore dates the copy before its close, or the old bytes would stay.
//   A first WriteFile at the start of the file that covers every byte it
//   had is itself the cut: its bytes replace them, and a write of it that
//   fails leaves the file cut to what it wrote, as after a cut.
// - The discard (DiscardFile). Only while the handle is open, before its
//   close: a handle whose cut is still pending leaves its file as it was,
//   one that wrote empties its file and removes the name. After the close
//   the handle is unknown (6) or already another file's, and the name may
//   be another's.
// - The reported directory (ChangeDirectory). GetCurrentDirectory of the
//   current drive, then ChangeDirectory to a separator followed by exactly
//   the text it gave: back to the very directory it stood for. Another
//   GetCurrentDirectory of that drive between replaces what is remembered;
//   any other text is looked up as a name, which may lead elsewhere.
// - The next source (OpenFile). An open to read, deny none, of a name whose
//   last component is the match that the latest FindFirstFile or
//   FindNextFile stored, then CreateFileLike with that handle as the model:
//   on NFS and CIFS the next listed name, spelled with the same directory
//   text, is opened to read and given its deny-none lock on another thread
//   while the copy goes on. The next OpenFile of exactly that text, to read,
//   deny none, goes on with that descriptor while the name still leads to
//   the file it opened; any other such open, FindFirstFile, DiscardFile, or
//   a ReadFile or WriteFile that is refused gives it up, and the file is
//   opened anew, meeting whatever it meets then. Nothing else moves ahead:
//   a destination is never looked at, opened or locked before its own calls.
// - The pending cursor move (SetCursorPosition). Where standard output is
//   the screen, a move waits for the next WriteOutput and goes out with its
//   text; to the row that ReadCursor last answered, that text is kept on
//   its row (WriteOutput). Anything else written between sends the move out
//   on its own first, and the text may wrap or scroll.

// ---------------------------------------------------------------- files

// The major DOS version (30h). The host answers 5, so the sharing modes of
// DOS 3.0 and later are in force.
uint8_t DosVersion();

// Names and case. Directories on the way, and a name that is only read,
// are found without regard to the case of letters. The last component of
// a name that is written (created, cut, opened for writing, tested before
// an overwrite, re-dated, deleted) is taken exactly as spelled, so that a
// write never lands on another file whose name differs only in case; a
// file system that ignores case itself still decides. A written name whose
// last component holds a wildcard (`*` or `?`) gives 3, as no DOS file can
// be named so.
//
// How an open takes the last component of its name: as its access says
// (exactly when it may write), or exactly also for reading, as the test of
// an existing file before an overwrite must find the very file that the
// overwrite would cut.
enum class Spelling : uint8_t { kByAccess, kExact };

// Opens an existing file (3Dh). `mode` is the open mode byte (OpenMode):
// access in bits 0-1 (0 read, 1 write, 2 read and write), sharing in bits
// 4-6 (0 compatibility, 1 deny read and write, 2 deny write, 3 deny read, 4
// deny none); other access or sharing values give kInvalidAccessCode. Success stores the new handle (never 0 to 4). A file held in a
// conflicting sharing mode by any other holder, this process's other opens
// included, gives 5.
int16_t OpenFile(std::string_view path, uint8_t mode, Spelling spelling, uint16_t& handle);
inline int16_t OpenFile(std::string_view path, uint8_t mode, uint16_t& handle) {
  return OpenFile(path, mode, Spelling::kByAccess, handle);
}

// Creates a file, or cuts an existing one to length 0, and opens it for
// reading and writing, held exclusively (3Ch): against other opens and
// flock users, and with a whole-file write lock against programs that lock
// with fcntl, lockf or open-file-description locks. The hold is taken
// before the cut and lasts until the handle is closed. A file that another
// holder has open is never cut: that gives 5. The cut of an existing file
// waits for the first WriteFile or SetFileStamp through the handle; closed
// or discarded before either, the file stays as it was, bytes, date and
// mode. A create that fails leaves no file that it made, unless someone
// else has opened that file meanwhile. Success stores the new handle.
int16_t CreateFile(std::string_view path, uint16_t attribute, uint16_t& handle);

// CreateFile for the copy of the open file `model`: a file that it makes new
// gets the model's permission bits less the umask, and its owner may always
// write it; it is never readable by more users than that, not even for a
// moment. An existing file that it cuts keeps its own mode. The handle is
// for writing: a file that it opens itself is opened for writing only (one
// that the in-use test left open stays open as that test opened it). An
// unknown model gives 6.
int16_t CreateFileLike(std::string_view path, uint16_t attribute, uint16_t model, uint16_t& handle);

// Closes a handle (3Eh). Releases whatever sharing lock the open took, also
// when the close fails. 0 when the close went through; the code when it
// failed, as a network file system may report a write only then, or when a
// write held back (WriteFile) failed; 6 for a handle that is not open. A date set through SetFileStamp holds only once
// the close went through: after a failed close the file is dated as just
// written.
//
// The close straight after one of the two tests before an overwrite keeps
// its descriptor underneath, its lock held, until the next call of the file
// half (the kept descriptor, below).
int16_t CloseFile(uint16_t handle);

// Reads up to `asked` bytes at the handle's position (3Fh). Success stores
// the number of bytes moved, fewer than asked only at the end of the file:
// a file system that hands out fewer before its end is asked again. An end
// that comes before the size the file still reports gives 30, except on the
// kernel's pseudo-file systems (proc, sysfs ...), whose sizes are no
// promise and where the end is the end; any read fault gives 30 too. Bytes
// that another holder has write-locked give 5. A refusal moves nothing and
// stores nothing, the handle's position neither, but for an early end: it
// moves the bytes before it, as far as the file went, stores their count
// and moves the position past them. Every refusal comes only once every
// write held back for any handle is out in its file, and the next write
// goes out at once. The host may read further than asked, but never hands
// out bytes that someone held write-locked when it read them, nor bytes
// read longer ago than a screen refresh (16 ms) or before the program was
// stopped and continued; it answers a hole of the file as zeros without
// reading it. A lock taken after the bytes were read, while they are fresh,
// is met by the next read that reaches beyond them.
int16_t ReadFile(uint16_t handle, char* bytes, uint16_t asked, uint16_t& moved);

// Reads as ReadFile, for a caller that only writes the bytes on: its next
// transfer is a WriteFile of the same buffer and the count moved (the block
// in flight, above), made while the source is still open, and it neither
// looks at the buffer nor changes it before. Success may leave the buffer without the bytes: the host hands
// the block out where it stands, in its own read-ahead, as a hole, or
// already in the copy where the kernel copied it there ahead, and that
// WriteFile writes it from there; only then may the kernel copy a source's
// blocks into its copy without them passing through the program. A caller
// that writes another buffer instead writes that buffer's bytes, and the
// block read is forgotten. A refusal answers as ReadFile's, the bytes
// before an early end in the buffer.
int16_t ReadFileToWrite(uint16_t handle, char* bytes, uint16_t asked, uint16_t& moved);

// Writes `asked` bytes at the handle's position (40h). Success stores the
// number of bytes taken; a full disk is a success that took fewer bytes.
// The host may hold the bytes back; they go out when its buffer is full,
// before a read answers a refusal or a failure, before the file is dated or
// closed, and when a signal ends the program. A held-back write that fails
// is answered by the handle's next WriteFile, SetFileStamp or CloseFile.
// Zeros that the latest read answered from a hole, written beyond the end
// of the file, stay a hole: the file takes its size without them. What is
// written is the buffer's bytes as they stand at the call, but for the
// block that the latest ReadFileToWrite handed out (above).
int16_t WriteFile(uint16_t handle, const char* bytes, uint16_t asked, uint16_t& moved);

// Sets the handle's position, counted from the start of the file (42h,
// method 0). Reports nothing. The host keeps the position itself.
void MoveFilePointer(uint16_t handle, uint64_t position);

// Deletes a file (41h).
int16_t DeleteFile(std::string_view path);

// Gives up the copy being written through `handle`, created by `path`,
// while the handle still holds it: the file is cut to length 0, and the
// name then removed only while it still leads to that file; a name that
// leads there through symbolic links removes the file they lead to, not the
// link. What is held back for the handle is never written. An existing file
// that the handle has not yet cut stays as it was. The handle stays open
// for the caller to close. A cut that fails does not keep the name from
// going. 0, or the code of the step that failed.
int16_t DiscardFile(uint16_t handle, std::string_view path);

// The last-write date and time of an open file, in the packed DOS words
// (5700h). Success stores both words. Times before 1980 read as 1 January
// 1980 00:00:00, times after 2107 as 31 December 2107 23:59:58.
int16_t GetFileStamp(uint16_t handle, uint16_t& time, uint16_t& date);

// Sets the last-write date and time of an open file (5701h), whatever locks
// others hold on it. Given exactly the two words that the latest
// GetFileStamp returned, the file receives that file's exact modification
// time, nanoseconds included; other words set the local time they name.
// Refused (not the file's owner, say, or a write held back failed as it
// went out first): the code, and the file keeps its time.
int16_t SetFileStamp(uint16_t handle, uint16_t time, uint16_t date);

// The find record that FindFirstFile and FindNextFile fill, the host's form
// of the DOS find data. `name` holds the found name, NUL-terminated, up to
// 255 bytes: host names are never cut to 8.3. The DOS record's attribute,
// date, time and size are not kept: only the name is ever read, and filling
// them would cost a look at every found file that the copy's own open of it
// makes anyway.
struct FindRecord {
  uint8_t reserved[21];  // the search's own state
  char name[256];
};

// The current transfer address (2Fh) and setting it (1Ah). At start it
// points at a record of the host's own.
FindRecord* GetTransferAddress();
void SetTransferAddress(FindRecord* record);

// Starts a search (4Eh) into the record at the transfer address: the
// matching entries are listed, in byte order of their names, when the
// search starts, and the first is stored. 0 when an entry was found, 18
// when none matched. Otherwise the search holds nothing (FindNextFile
// answers 18) and the code says what failed: 2 for a last component that
// holds a NUL byte; the name's own code for the directory part (3 a
// directory that is not there or a name too long, 15 a drive with nothing
// behind it); the code of a directory that cannot be opened, or whose
// listing fails part way, as the system refused it (65 not permitted, 31 a
// read that failed, ...), never passed off as an end of the list; 8 when
// there is no memory to hold the matches. Attribute 0 finds ordinary files
// only.
int16_t FindFirstFile(std::string_view pattern, uint16_t attribute);

// Stores the next entry of the search whose record is at the transfer
// address (4Fh). 0 when one was found, 18 at the end of the list.
int16_t FindNextFile();

// The current drive, 0 for A (19h), and selecting one (0Eh). C: is the
// host's root and is current at start.
uint8_t CurrentDrive();
void SelectDrive(uint8_t drive);

// The current directory of a drive (47h; 0 the current drive, 1 A, 2 B ...),
// without drive or leading backslash. Success stores it; a drive with no
// directory behind it gives 15.
int16_t GetCurrentDirectory(uint8_t drive, std::string& directory);

// Makes a directory current on its drive (3Bh). 3 when it is no directory
// that can be entered, 15 for a drive with nothing behind it, another code
// when a failure that says nothing of the name (a directory on the way that
// could not be read) leaves open whether it is one. A separator
// followed by exactly what GetCurrentDirectory last gave out for the current
// drive returns to the very directory that it stood for, while that is still
// there, whatever its name now resolves to: a host directory may hold a
// backslash or a byte that the DOS form cannot spell back. IsDirectory relies
// on it to put the current directory back as it found it.
int16_t ChangeDirectory(std::string_view path);

// ----------------------------------------------------- process and console

// Program start: takes what the process was started with, sets up the
// keyboard and the screen, and arranges that they are put back on every
// way out.
void Start(int argc, char** argv);

// The command tail, as the program segment prefix holds it (80h, 81h): the
// arguments joined by single blanks.
std::string_view ProgramTail();

// The arguments the program was started with, after its own name: how many,
// and each one whole, counted from 1 (empty beyond the count). DOS handed a
// program only the tail; here the shell has already split the command line
// at its blanks, kept quoted blanks inside their word and expanded unquoted
// wildcards, and only the words themselves say which blank was which.
size_t ArgumentCount();
std::string_view Argument(size_t number);

// Writes bytes to standard output (40h on handle 1): unbuffered, all of them
// or, on a failing write, as many as went out. Where standard output is the
// screen, the text that follows a cursor move within the cursor's row (the
// spinner's) is kept on that row of the screen, whole where it fits, never
// wrapping or scrolling, and such a text that the next one draws over
// within one refresh of the screen may never be sent; what the program
// drew last is on the screen whenever it waits for keys, writes anything
// else or ends. Redirected output receives the bytes unchanged.
void WriteOutput(const char* bytes, size_t count);

// Whether a write to standard output has failed since the program started,
// so that some bytes never went out: a full disk behind a redirection, a
// pipe whose reader has gone. DOS kept no such record; a Linux user's
// script learns from it that output it asked for was lost.
bool OutputFailed();

// Writes bytes to standard error (40h on handle 2): unbuffered, all of them
// or, on a failing write, as many as went out. The screen is not told of
// them: they are a last word before the program ends.
void WriteErrorOutput(const char* bytes, size_t count);

// The device information word of a handle (IOCTL 4400h): kIsDevice for a
// character device, with kConsoleOutput too for a terminal, where what is
// written is obeyed as well as shown; 0 for a file or a pipe, and for a
// handle that is not open.
uint16_t DeviceInformation(uint16_t handle);

// Whether a key waits (0Bh). Never waits itself.
bool KeyWaiting();

// The next key byte, without echo (08h). Extended keys come as 00h followed
// by the scan code. Called only after KeyWaiting said yes, or for the second
// byte of an extended key.
uint8_t ReadKeyByte();

// Whether standard input has ended, so that no key can come any more.
bool InputEnded();

// Waits until input may be there or `milliseconds` have passed, whichever
// comes first. Keeps the prompt loops from spinning a processor.
void AwaitInput(int milliseconds);

// The active display page (INT 10h 0Fh).
uint8_t ActivePage();

// The cursor of a page (INT 10h 03h): row and column counted from 0, and
// the start and end scan lines of its shape (start bit 5 set: hidden).
void ReadCursor(uint8_t page, uint8_t& row, uint8_t& column, uint8_t& start_line,
                uint8_t& end_line);

// Moves the cursor of a page (INT 10h 02h), row and column counted from 0.
// The column is taken whole, not cut to the 8 bits of DL: this host's
// screens can be wider than 256 columns, and a column past the last one
// must stay past it. What the screen shows there is the host's (see
// WriteOutput).
void SetCursorPosition(uint8_t page, uint8_t row, uint16_t column);

// Sets the cursor's shape (INT 10h 01h); start bit 5 set hides it.
void SetCursorShape(uint8_t start_line, uint8_t end_line);

// The timer tick count since midnight (0040:006Ch), one consistent reading.
uint32_t TimerCount();

// The equipment word (INT 11h): bit 0 set when floppy drives exist, bits 6-7
// their number less one.
uint16_t EquipmentWord();

// Reads sectors of a drive (INT 25h; drive 0 is A). True on success (carry
// clear); false with the error code stored (AH the BIOS status, AL the
// device error).
bool AbsoluteRead(uint8_t drive, uint16_t sectors, uint16_t first_sector, uint8_t* buffer,
                  uint16_t& error);

// Ends the process with an exit status (4Ch), after the keyboard and the
// screen are put back.
[[noreturn]] void Terminate(uint8_t status);

}  // namespace host
