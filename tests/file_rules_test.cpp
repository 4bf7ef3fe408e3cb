// The file services' rules where the DOS-visible detail matters: mode
// bytes, positions, packed words, kept outputs and drive switches, seen at
// a recording seam.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/file_services.h"
#include "tests/recording/recording_files.h"

namespace {

using recording::CallsOf;

// Drives the platform file functions over a recording host that answers as it was told and logs
// the calls made to it. A test prepares the answers, makes the call, then compares the stored
// outputs and, where it matters, the logged calls. SetUp gives each test a reset recorder; tests
// that loop over rows reset it again for each row, since their counts of logged calls hold only
// from an empty log. Outputs mostly start at values no correct result would leave, so that
// "stored" and "left alone" can be told apart.
class FileRules : public ::testing::Test {
 protected:
  void SetUp() override { recording::Reset(); }
};

// First in the file: the search area is the process's own and stays filled
// once any test has searched.
TEST_F(FileRules, FoundNameBeforeAnySearchCopiesNothing) {
  std::string buffer(32, ' ');
  // 55 is no possible outcome here, so the 0 checked below must have been stored by the call.
  int16_t count = 55;
  platform::FoundName(buffer, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(buffer, std::string(32, ' '));
}

TEST_F(FileRules, OpenModeByteFollowsTheDosVersionAskedOnEveryCall) {
  struct Row {
    const char* name;
    uint8_t version;
    int16_t access;
    int16_t sharing;
    // The access code sits in the low bits and the sharing code is shifted left by four: access 2
    // with sharing 1 gives 0x10 | 0x02 = 0x12. Under version 2 the sharing part is left out, so
    // the same pair gives 0x02. The last row shows the masks: access 5 is cut to 1 and sharing 12
    // to 4, which gives 0x41 and keeps stray bits out of the neighbouring field.
    uint8_t mode;
  } rows[] = {
      {"source, DOS 3", 3, 0, 4, 0x40},       // read, deny none
      {"probe, DOS 5", 5, 2, 1, 0x12},        // read and write, exclusive
      {"destination, DOS 5", 5, 1, 1, 0x11},  // write, exclusive
      {"source, DOS 2", 2, 0, 4, 0x00},
      {"probe, DOS 2", 2, 2, 1, 0x02},
      {"destination, DOS 2", 2, 1, 1, 0x01},
      {"access and sharing masked", 5, 5, 12, 0x41},
  };
  for (const Row& row : rows) {
    recording::Reset();
    recording::SetVersion(row.version);
    int16_t handle = 99;
    int16_t error = 99;
    // Opened twice on purpose: a version remembered from the first call would give the same mode
    // bytes, but only one DosVersion call in the log.
    platform::FileOpen("A.TXT", row.access, row.sharing, handle, error);
    platform::FileOpen("A.TXT", row.access, row.sharing, handle, error);
    auto opens = CallsOf("OpenFile");
    ASSERT_EQ(opens.size(), 2u) << row.name;
    EXPECT_EQ(opens[0].mode, row.mode) << row.name;
    EXPECT_EQ(opens[1].mode, row.mode) << row.name;
    EXPECT_EQ(CallsOf("DosVersion").size(), 2u) << row.name;
    EXPECT_EQ(handle, 7) << row.name;
    EXPECT_EQ(error, 0) << row.name;
  }
}

TEST_F(FileRules, ProbesOpenReadDenyNoneAndDatingOpensWriteCompatibility) {
  // The calls below capture these by reference, so what one row stores is still there when the
  // next row runs.
  int16_t flag = 0, a = 0, b = 0, c = 0;
  struct Row {
    const char* name;
    std::function<void()> call;
    uint8_t mode_dos5;
    uint8_t mode_dos2;
  } rows[] = {
      {"FileExists", [&] { platform::FileExists("F", flag); }, 0x40, 0x00},
      {"GetFileDate", [&] { platform::GetFileDate("F", a, b, c); }, 0x40, 0x00},
      {"GetFileTime", [&] { platform::GetFileTime("F", a, b, c); }, 0x40, 0x00},
      {"SetFileDateTime", [&] { platform::SetFileDateTime("F", a, 1, 1990, 0, 0, 0); }, 0x01, 0x01},
  };
  for (const Row& row : rows) {
    for (uint8_t version : {5, 2}) {
      recording::Reset();
      recording::SetVersion(version);
      // SetFileDateTime takes its month from this variable, and the date and time rows store their
      // own results in it. It goes back to a valid month before each call.
      a = 1;
      row.call();
      auto opens = CallsOf("OpenFile");
      ASSERT_EQ(opens.size(), 1u) << row.name;
      // The dating open asks for write access with sharing 0, so dropping the sharing part changes
      // nothing and both versions expect 0x01. The read probes lose their 0x40 under version 2.
      EXPECT_EQ(opens[0].mode, version == 5 ? row.mode_dos5 : row.mode_dos2) << row.name << " DOS " << int(version);
      // Each probe closes what it opened.
      ASSERT_EQ(CallsOf("CloseFile").size(), 1u) << row.name;
      EXPECT_EQ(CallsOf("CloseFile")[0].handle, 7) << row.name;
    }
  }
}

TEST_F(FileRules, EmptyNamesMakeNoCallAndStoreTheirOwnOutcome) {
  struct Row {
    const char* name;
    // One signature serves functions with one to three outputs. A call that needs fewer ignores
    // the rest, and those must still hold 55 afterwards.
    std::function<void(int16_t&, int16_t&, int16_t&)> call;
    // The outcomes differ by function and callers depend on that: an empty name is error 2 for
    // open, create and delete, a plain 0 for the two yes-or-no questions, and -1 in the first
    // output for dates, times and searches. Open leaves the handle as it was, while create sets it
    // to 0.
    int16_t first, second, third;  // the outputs afterwards, each started at 55
  } rows[] = {
      {"FileOpen keeps the handle", [](int16_t& h, int16_t& e, int16_t&) { platform::FileOpen("", 0, 4, h, e); }, 55, 2, 55},
      {"FileCreate clears the handle", [](int16_t& h, int16_t& e, int16_t&) { platform::FileCreate("", 0, h, e); }, 0, 2, 55},
      {"FileDelete", [](int16_t& e, int16_t&, int16_t&) { platform::FileDelete("", e); }, 2, 55, 55},
      {"FileExists", [](int16_t& r, int16_t&, int16_t&) { platform::FileExists("", r); }, 0, 55, 55},
      {"IsDirectory", [](int16_t& r, int16_t&, int16_t&) { platform::IsDirectory("", r); }, 0, 55, 55},
      {"GetFileDate", [](int16_t& m, int16_t& d, int16_t& y) { platform::GetFileDate("", m, d, y); }, -1, 55, 55},
      {"GetFileTime", [](int16_t& h, int16_t& m, int16_t& s) { platform::GetFileTime("", h, m, s); }, -1, 55, 55},
      {"SetFileDateTime", [](int16_t& m, int16_t&, int16_t&) { platform::SetFileDateTime("", m, 1, 1990, 1, 1, 1); }, -1, 55, 55},
      {"FindFirst of an empty pattern", [](int16_t& e, int16_t&, int16_t&) { platform::FindFirst("", 0, e); }, -1, 55, 55},
  };
  for (const Row& row : rows) {
    recording::Reset();
    int16_t first = 55, second = 55, third = 55;
    row.call(first, second, third);
    EXPECT_EQ(first, row.first) << row.name;
    EXPECT_EQ(second, row.second) << row.name;
    EXPECT_EQ(third, row.third) << row.name;
    // The empty name has to be caught before the host is reached. IsDirectory could otherwise
    // change a drive or directory even though its answer is 0.
    for (const char* function : {"OpenFile", "CreateFile", "DeleteFile", "ChangeDirectory", "SelectDrive", "FindFirstFile"}) {
      EXPECT_TRUE(CallsOf(function).empty()) << row.name << " called " << function;
    }
  }
}

TEST_F(FileRules, NamesReachTheHostWhole) {
  std::string long_name = "C:\\" + std::string(120, 'N');
  // Joined from pieces because a single literal turned into a string would end at the NUL. The
  // result is nine bytes, and the comparisons below cover the three after the NUL too.
  std::string with_nul = std::string("ABCDE") + '\0' + "FGH";
  for (const std::string& name : {long_name, with_nul}) {
    recording::Reset();
    int16_t handle = 0, error = 0, flag = 0;
    platform::FileOpen(name, 0, 4, handle, error);
    platform::FileCreate(name, 0, handle, error);
    platform::FileDelete(name, error);
    platform::IsDirectory(name, flag);
    platform::FindFirst(name, 0, error);
    // at(0) throws when no call was logged, so a missing call fails the test instead of reading
    // past the end of an empty list.
    EXPECT_EQ(CallsOf("OpenFile").at(0).path, name);
    EXPECT_EQ(CallsOf("CreateFile").at(0).path, name);
    EXPECT_EQ(CallsOf("DeleteFile").at(0).path, name);
    // IsDirectory changes directory a second time to go back, so the name under test is in the
    // first call.
    EXPECT_EQ(CallsOf("ChangeDirectory").at(0).path, name);
    EXPECT_EQ(CallsOf("FindFirstFile").at(0).path, name);
  }
}

TEST_F(FileRules, RefusalsStoreTheCodeAndKeepWhatTheyDoNotName) {
  // This answer stays in force for the existence, date, time and stamp calls further down, which
  // all begin by opening the file.
  recording::SetOpenAnswer(5);
  int16_t handle = 33, error = 0;
  platform::FileOpen("A", 0, 4, handle, error);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(error, 5);

  recording::SetCreateAnswer(65);
  // The refused open has just set the handle to 0, so it is filled again; otherwise a create that
  // left it alone would pass.
  handle = 33;
  platform::FileCreate("A", 0, handle, error);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(error, 65);

  int16_t flag = 44;
  platform::FileExists("A", flag);
  EXPECT_EQ(flag, 0);

  int16_t month = 3, day = 4, year = 1999;
  // A failure is told only through the first output, the month here and the hour below. The other
  // two keep the caller's values, so a caller must test the first before using them.
  platform::GetFileDate("A", month, day, year);
  EXPECT_EQ(month, -1);
  EXPECT_EQ(day, 4);
  EXPECT_EQ(year, 1999);
  int16_t hour = 3, minute = 4, seconds = 6;
  platform::GetFileTime("A", hour, minute, seconds);
  EXPECT_EQ(hour, -1);
  EXPECT_EQ(minute, 4);
  EXPECT_EQ(seconds, 6);
  // GetFileDate left -1 here, which is also the failure value expected next, so a real month is
  // put back first.
  month = 3;
  platform::SetFileDateTime("A", month, 1, 1990, 1, 1, 2);
  EXPECT_EQ(month, -1);
  EXPECT_TRUE(CallsOf("SetFileStamp").empty());

  recording::Reset();
  recording::SetDeleteAnswer(2);
  error = 0;
  platform::FileDelete("A", error);
  EXPECT_EQ(error, 2);
}

TEST_F(FileRules, AStampThatCannotBeReadIsAFailureAndTheFileIsClosed) {
  // The open succeeds this time and reading the stamp is what fails, with code 6. The caller sees
  // the same -1 as for a refused open, not the code, and the handle must still be closed.
  recording::SetStamp(0, 0, 6);
  int16_t month = 3, day = 4, year = 1999;
  platform::GetFileDate("A", month, day, year);
  EXPECT_EQ(month, -1);
  EXPECT_EQ(day, 4);
  EXPECT_EQ(year, 1999);
  EXPECT_EQ(CallsOf("CloseFile").size(), 1u);
}

TEST_F(FileRules, ReadsAndWritesReportShortTransfersAndRefusals) {
  struct Row {
    const char* name;
    bool reading;
    size_t length;
    uint16_t host_moves;
    int16_t host_code;
    // A host code is passed on as the error. With code 0, moving fewer bytes than asked gives -1
    // beside the true count: 1000 of 8192 written stores count 1000 and error -1. An empty buffer
    // stores neither output, so both stay at 77.
    int16_t count, error;  // started at 77 and 77
    bool host_called;
  } rows[] = {
      {"full read", true, 8192, 8192, 0, 8192, 0, true},
      {"read at the end", true, 8192, 100, 0, 100, -1, true},
      {"read of nothing more", true, 8192, 0, 0, 0, -1, true},
      {"locked read", true, 8192, 0, 5, 0, 5, true},
      {"empty read buffer", true, 0, 0, 0, 77, 77, false},
      {"full write", false, 8192, 8192, 0, 8192, 0, true},
      {"full disk", false, 8192, 1000, 0, 1000, -1, true},
      {"write fault", false, 10, 0, 29, 0, 29, true},
      {"empty write buffer", false, 0, 0, 0, 77, 77, false},
  };
  for (const Row& row : rows) {
    recording::Reset();
    recording::SetTransfer(row.host_moves, row.host_code);
    std::string buffer(row.length, 'o');
    int16_t count = 77, error = 77;
    if (row.reading) {
      platform::FileRead(9, buffer, count, error);
    } else {
      platform::FileWrite(9, buffer, count, error);
    }
    EXPECT_EQ(count, row.count) << row.name;
    EXPECT_EQ(error, row.error) << row.name;
    // The buffer is never shortened to the bytes moved; only the count tells how many of them are
    // fresh.
    EXPECT_EQ(buffer.size(), row.length) << row.name;
    auto calls = CallsOf(row.reading ? "ReadFile" : "WriteFile");
    ASSERT_EQ(calls.size(), row.host_called ? 1u : 0u) << row.name;
    // An empty buffer logs no call, so there is no first entry to look at.
    if (!row.host_called) continue;
    EXPECT_EQ(calls[0].handle, 9) << row.name;
    EXPECT_EQ(calls[0].asked, row.length) << row.name;
    // The recorder delivers 'r' bytes over the 'o' filling: a read that moves 100 of 8192 leaves
    // 100 'r' followed by 8092 'o'.
    if (row.reading && row.host_code == 0) {
      // The bytes past the count keep what they held.
      EXPECT_EQ(buffer, std::string(row.host_moves, 'r') + std::string(row.length - row.host_moves, 'o'))
          << row.name;
    }
  }
}

TEST_F(FileRules, SeekPositionsAreWorkedOutIn64Bits) {
  struct Row {
    const char* name;
    int16_t block_length;
    uint32_t block_number;
    // Blocks count from 1, so the position is (number - 1) * length: block 3 begins at 2 * 8192 =
    // 16384. For block 524289 the product is 524288 * 8192 = 2^32, which would wrap to 0 in 32
    // bits. The number itself is unsigned and may use all its 32 bits.
    uint64_t position;
  } rows[] = {
      {"first block", 8192, 1, 0},
      {"third block", 8192, 3, 16384},
      {"past 512 MiB", 8192, 65537, 536870912},
      {"past 4 GiB", 8192, 524289, 4294967296},
      {"last block of the numbers", 8192, 0xFFFFFFFF, 0xFFFFFFFEull * 8192},
  };
  for (const Row& row : rows) {
    recording::Reset();
    platform::FileSeek(6, row.block_length, row.block_number);
    auto seeks = CallsOf("MoveFilePointer");
    ASSERT_EQ(seeks.size(), 1u) << row.name;
    EXPECT_EQ(seeks[0].handle, 6) << row.name;
    EXPECT_EQ(seeks[0].position, row.position) << row.name;
  }
}

TEST_F(FileRules, DateAndTimeWordsUnpack) {
  struct Row {
    const char* name;
    // The time word holds the hour from bit 11, the minute from bit 5 and half the seconds below;
    // the date word holds the years since 1980 from bit 9, the month from bit 5 and the day below.
    // Thus 15 << 9 | 7 << 5 | 14 is 14 July 1995, and a stored 29 reads back as 58 seconds.
    uint16_t time, date;
    int16_t month, day, year, hour, minute, seconds;
  } rows[] = {
      {"14 July 1995 13:45:58", 13 << 11 | 45 << 5 | 29, 15 << 9 | 7 << 5 | 14, 7, 14, 1995, 13, 45, 58},
      {"earliest", 0x0000, 0x0021, 1, 1, 1980, 0, 0, 0},
      {"latest", 0xBF7D, 0xFF9F, 12, 31, 2107, 23, 59, 58},
  };
  for (const Row& row : rows) {
    recording::Reset();
    recording::SetStamp(row.time, row.date);
    int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, seconds = 0;
    platform::GetFileDate("F", month, day, year);
    platform::GetFileTime("F", hour, minute, seconds);
    EXPECT_EQ(month, row.month) << row.name;
    EXPECT_EQ(day, row.day) << row.name;
    EXPECT_EQ(year, row.year) << row.name;
    EXPECT_EQ(hour, row.hour) << row.name;
    EXPECT_EQ(minute, row.minute) << row.name;
    EXPECT_EQ(seconds, row.seconds) << row.name;
  }
}

TEST_F(FileRules, DateAndTimeWordsPackWithTheYearRule) {
  struct Row {
    const char* name;
    // A short year counts from 1900, so 85 packs as 1985 and 100 as 2000, while full years are
    // taken as they are. Seconds are halved and the remainder dropped: 59 becomes 29, which would
    // read back as 58.
    int16_t month, day, year, hour, minute, seconds;
    uint16_t time, date;
  } rows[] = {
      {"1985", 3, 9, 1985, 10, 20, 30, 10 << 11 | 20 << 5 | 15, 5 << 9 | 3 << 5 | 9},
      {"85 counts from 1900", 3, 9, 85, 10, 20, 30, 10 << 11 | 20 << 5 | 15, 5 << 9 | 3 << 5 | 9},
      {"2000", 2, 29, 2000, 0, 0, 0, 0, 20 << 9 | 2 << 5 | 29},
      {"100 is 2000", 2, 29, 100, 0, 0, 0, 0, 20 << 9 | 2 << 5 | 29},
      {"seconds 59 in 29 steps", 1, 1, 1980, 23, 59, 59, 23 << 11 | 59 << 5 | 29, 0x0021},
      {"last day", 12, 31, 2107, 23, 59, 58, 0xBF7D, 0xFF9F},
  };
  for (const Row& row : rows) {
    recording::Reset();
    // The month is passed by reference because it also carries the -1 of a failure, so the call
    // gets a copy and the row keeps the expected value.
    int16_t month = row.month;
    platform::SetFileDateTime("F", month, row.day, row.year, row.hour, row.minute, row.seconds);
    EXPECT_EQ(month, row.month) << row.name;  // success changes no argument
    auto stamps = CallsOf("SetFileStamp");
    ASSERT_EQ(stamps.size(), 1u) << row.name;
    EXPECT_EQ(stamps[0].handle, 7) << row.name;
    EXPECT_EQ(stamps[0].time, row.time) << row.name;
    EXPECT_EQ(stamps[0].date, row.date) << row.name;
    // The stamp is set before the file is closed.
    EXPECT_EQ(recording::CallNames().back(), "CloseFile") << row.name;
  }
}

TEST_F(FileRules, IsDirectorySwitchesDriveOnlyForADrivePathAndPutsEverythingBack) {
  struct Row {
    const char* name;
    const char* path;
    bool accepted;
    int16_t result;
    // Drives count from 0 for A. A switch needs a letter, a colon in second place and something
    // after it: "b:x" is tested on drive 1, but "B:" alone and "DA:TA" stay on drive 2.
    int tested_drive;  // current while ChangeDirectory tests the path
  } rows[] = {
      {"other drive", "B:\\DATA", true, -1, 1},
      {"lower-case drive", "b:x", true, -1, 1},
      {"refused on another drive", "A:\\NOPE", false, 0, 0},
      {"bare drive keeps the drive", "B:", false, 0, 2},
      {"no colon", "DATA", true, -1, 2},
      {"colon not second", "DA:TA", true, -1, 2},
  };
  for (const Row& row : rows) {
    recording::Reset();
    recording::SetCurrentDrive(2);
    recording::SetDirectory(0, "FLOPPY");
    recording::SetDirectory(1, "OLD\\PLACE");
    recording::SetDirectory(2, "WORK");
    // The recorder keeps directories without their leading backslash, while the way back names
    // them with it. They have to be accepted here, or the return to the old directory would itself
    // be refused.
    std::set<std::string> accepted = {"\\FLOPPY", "\\OLD\\PLACE", "\\WORK"};
    if (row.accepted) accepted.insert(row.path);
    recording::AcceptDirectories(accepted);
    int16_t result = 55;
    platform::IsDirectory(row.path, result);
    EXPECT_EQ(result, row.result) << row.name;
    auto changes = CallsOf("ChangeDirectory");
    // One change tests the path and one goes back, even when the test was refused.
    ASSERT_EQ(changes.size(), 2u) << row.name;
    EXPECT_EQ(changes[0].path, row.path) << row.name;
    EXPECT_EQ(changes[0].drive, row.tested_drive) << row.name;
    // The way back must run while the tested drive is still current. After the drive is switched
    // back, it would change the directory of the caller's drive instead.
    EXPECT_EQ(changes[1].drive, row.tested_drive) << row.name;
    EXPECT_EQ(recording::CallNames().back(), "SelectDrive") << row.name;
    EXPECT_EQ(host::CurrentDrive(), 2) << row.name;
    EXPECT_EQ(recording::Directory(0), "FLOPPY") << row.name;
    EXPECT_EQ(recording::Directory(1), "OLD\\PLACE") << row.name;
    EXPECT_EQ(recording::Directory(2), "WORK") << row.name;
  }
}

TEST_F(FileRules, SearchesRunInTheSearchAreaAndRestoreTheCallersTransferAddress) {
  // Stands for a search record of the caller's own. A search that wrote its result through the
  // caller's address would overwrite the name "MINE".
  host::FindRecord callers = {};
  std::strcpy(callers.name, "MINE");
  struct Row {
    const char* name;
    std::vector<std::string> found;
    const char* pattern;
    // An empty pattern is answered with -1 without asking the host, but FindNext still asks and
    // gets the host's 18 for no more files.
    int16_t first, next;
  } rows[] = {
      {"found", {"A.TXT", "B.TXT"}, "*.TXT", 0, 0},
      {"nothing found", {}, "*.TXT", 18, 18},
      {"empty pattern", {}, "", -1, 18},
  };
  for (const Row& row : rows) {
    recording::Reset();
    recording::SetFound(row.found);
    host::SetTransferAddress(&callers);
    int16_t first = 55, next = 55;
    platform::FindFirst(row.pattern, 0, first);
    // Checked after each of the two calls, and for failed searches as well: the address must be
    // put back on every outcome, not only when a file was found.
    EXPECT_EQ(host::GetTransferAddress(), &callers) << row.name;
    platform::FindNext(next);
    EXPECT_EQ(host::GetTransferAddress(), &callers) << row.name;
    EXPECT_EQ(first, row.first) << row.name;
    EXPECT_EQ(next, row.next) << row.name;
    EXPECT_STREQ(callers.name, "MINE") << row.name;
    for (const char* function : {"FindFirstFile", "FindNextFile"}) {
      for (const recording::Call& call : CallsOf(function)) {
        EXPECT_NE(call.transfer, &callers) << row.name << " " << function;
        EXPECT_NE(call.transfer, nullptr) << row.name << " " << function;
      }
    }
  }
}

TEST_F(FileRules, FoundNameFillsTheBufferInPlaceOrNotAtAll) {
  std::string long_name(40, 'L');
  std::string longest(255, 'X');
  struct Row {
    const char* name;
    std::vector<std::string> found;  // empty: before any search
    std::string buffer;
    // The length of the name, or -1 when nothing was copied. A buffer under twelve bytes, the
    // length of a full 8.3 name, is refused even if the name would fit: "A.TXT" has five
    // characters but eleven bytes are too few. A larger buffer is refused only when the name is
    // longer, as with 40 characters into 32; the name is not cut short.
    int16_t count;
    std::string after;
  } rows[] = {
      {"short buffer", {"A.TXT"}, std::string(11, ' '), -1, std::string(11, ' ')},
      {"8.3 name", {"README.TXT"}, std::string(32, ' '), 10, "README.TXT" + std::string(22, ' ')},
      {"twelve bytes", {"ABCDEFGH.TXT"}, std::string(12, '-'), 12, "ABCDEFGH.TXT"},
      {"name longer than the buffer", {long_name}, std::string(32, ' '), -1, std::string(32, ' ')},
      {"a whole host name", {longest}, std::string(255, ' '), 255, longest},
  };
  for (const Row& row : rows) {
    recording::Reset();
    if (!row.found.empty()) {
      recording::SetFound(row.found);
      int16_t error = 0;
      platform::FindFirst("*", 0, error);
      ASSERT_EQ(error, 0) << row.name;
    }
    // FoundName writes into the buffer it is given and does not resize it, so the call gets a
    // copy. With "README.TXT" in 32 bytes, the 22 after the name are still blanks.
    std::string buffer = row.buffer;
    int16_t count = 55;
    platform::FoundName(buffer, count);
    EXPECT_EQ(count, row.count) << row.name;
    EXPECT_EQ(buffer, row.after) << row.name;
  }
}

}  // namespace
