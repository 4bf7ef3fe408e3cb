// The file services' words and places: seek positions, packed dates and
// times, drive switches, the transfer address and found names, seen at a
// recording seam.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "tests/recording/recording_files.h"
#include "tests/support/rows.h"

namespace {

using recording::CallsOf;

// These tests check the values the platform file functions work out on the way to and from the
// host: byte positions, packed date and time words, drive numbers, transfer addresses and found
// names. Each one prepares the recorded host state, makes the platform call, then compares the
// outputs with the arguments or state the recording layer saw. Several also check what must be put
// back afterwards, such as the current drive, the directories and the caller's transfer address.
// The fixture resets the recording before each test, and every parameterised suite derives from
// it.
class FileWords : public ::testing::Test {
 protected:
  void SetUp() override { recording::Reset(); }
};

struct SeekRow {
  const char* name;
  int16_t block_length;
  // Block numbers count from 1, so the position is the number less one, times the block length:
  // block 3 of 8192 bytes starts at 16384.
  uint32_t block_number;
  uint64_t position;
};
void PrintTo(const SeekRow& row, std::ostream* out) { *out << row.name; }

class SeekPositions : public FileWords, public testing::WithParamInterface<SeekRow> {};

TEST_P(SeekPositions, AreWorkedOutIn64Bits) {
  const SeekRow& row = GetParam();
  platform::FileSeek(6, row.block_length, row.block_number);
  auto seeks = CallsOf("MoveFilePointer");
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0].handle, 6);
  EXPECT_EQ(seeks[0].position, row.position);
}

// Block 524289 lies at 524288 times 8192, which is exactly 2 to the power 32; worked out in 32
// bits it would wrap to 0. The last row's expected value has an ull suffix for the same reason.
INSTANTIATE_TEST_SUITE_P(Rows, SeekPositions,
                         testing::Values(SeekRow{"first block", 8192, 1, 0},
                                         SeekRow{"third block", 8192, 3, 16384},
                                         SeekRow{"past 512 MiB", 8192, 65537, 536870912},
                                         SeekRow{"past 4 GiB", 8192, 524289, 4294967296},
                                         SeekRow{"last block of the numbers", 8192, 0xFFFFFFFF,
                                                 0xFFFFFFFEull * 8192}),
                         rows::ByName());

TEST_F(FileWords, DateAndTimeWordsUnpack) {
  struct Row {
    const char* name;
    // The time word holds the hour from bit 11, the minute from bit 5 and the seconds halved, so
    // 29 reads back as 58. The date word holds the years since 1980 from bit 9, the month from bit
    // 5 and the day: 15, 7 and 14 are 14 July 1995.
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

struct PackRow {
  const char* name;
  int16_t month, day, year, hour, minute, seconds;
  uint16_t time, date;
};
void PrintTo(const PackRow& row, std::ostream* out) { *out << row.name; }

class DateAndTimeWords : public FileWords, public testing::WithParamInterface<PackRow> {};

TEST_P(DateAndTimeWords, PackWithTheYearRule) {
  const PackRow& row = GetParam();
  // SetFileDateTime takes the month by reference and reports failure through it, so the const
  // row's value is copied first.
  int16_t month = row.month;
  platform::SetFileDateTime("F", month, row.day, row.year, row.hour, row.minute, row.seconds);
  EXPECT_EQ(month, row.month);  // success changes no argument
  auto opens = CallsOf("OpenFile");
  auto stamps = CallsOf("SetFileStamp");
  ASSERT_EQ(opens.size(), 1u);
  ASSERT_EQ(stamps.size(), 1u);
  // The stamp must go to the handle that this call opened.
  EXPECT_EQ(stamps[0].handle, opens[0].handle);
  EXPECT_EQ(stamps[0].time, row.time);
  EXPECT_EQ(stamps[0].date, row.date);
  // The stamp is set before the file is closed.
  EXPECT_EQ(recording::CallNames().back(), "CloseFile");
}

// A year such as 85 or 100 counts from 1900, so 85 must give the same date word as 1985 (year
// field 5), and 100 the same as 2000 (field 20). Seconds are halved and rounded down: 59 is stored
// as 29 and would read back as 58.
INSTANTIATE_TEST_SUITE_P(
    Rows, DateAndTimeWords,
    testing::Values(PackRow{"1985", 3, 9, 1985, 10, 20, 30, 10 << 11 | 20 << 5 | 15, 5 << 9 | 3 << 5 | 9},
                    PackRow{"85 counts from 1900", 3, 9, 85, 10, 20, 30, 10 << 11 | 20 << 5 | 15,
                            5 << 9 | 3 << 5 | 9},
                    PackRow{"2000", 2, 29, 2000, 0, 0, 0, 0, 20 << 9 | 2 << 5 | 29},
                    PackRow{"100 is 2000", 2, 29, 100, 0, 0, 0, 0, 20 << 9 | 2 << 5 | 29},
                    PackRow{"seconds 59 in 29 steps", 1, 1, 1980, 23, 59, 59, 23 << 11 | 59 << 5 | 29, 0x0021},
                    PackRow{"last day", 12, 31, 2107, 23, 59, 58, 0xBF7D, 0xFF9F}),
    rows::ByName());

struct DirectoryRow {
  const char* name;
  const char* path;
  bool accepted;
  int16_t result;
  // Drives are numbered from 0 for A, so B is 1, and 2 is the drive current before the call.
  int tested_drive;  // current while ChangeDirectory tests the path
};
void PrintTo(const DirectoryRow& row, std::ostream* out) { *out << row.name; }

class IsDirectory : public FileWords, public testing::WithParamInterface<DirectoryRow> {};

TEST_P(IsDirectory, SwitchesDriveOnlyForADrivePathAndPutsEverythingBack) {
  const DirectoryRow& row = GetParam();
  recording::SetCurrentDrive(2);
  recording::SetDirectory(0, "FLOPPY");
  recording::SetDirectory(1, "OLD\\PLACE");
  recording::SetDirectory(2, "WORK");
  // The directories held before the call must be accepted too, spelled from the root, because
  // IsDirectory changes back to one of them after its test and would otherwise be refused.
  std::set<std::string> accepted = {"\\FLOPPY", "\\OLD\\PLACE", "\\WORK"};
  if (row.accepted) accepted.insert(row.path);
  recording::AcceptDirectories(accepted);
  int16_t result = 55;
  platform::IsDirectory(row.path, result);
  EXPECT_EQ(result, row.result);
  auto changes = CallsOf("ChangeDirectory");
  // There are two changes even when the path is refused: the test itself, then the way back.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].path, row.path);
  EXPECT_EQ(changes[0].drive, row.tested_drive);
  // The way back has to happen while the tested drive is still current, since each drive keeps its
  // own directory. Only then is the old drive selected again.
  EXPECT_EQ(changes[1].drive, row.tested_drive);
  EXPECT_EQ(recording::CallNames().back(), "SelectDrive");
  EXPECT_EQ(host::CurrentDrive(), 2);
  EXPECT_EQ(recording::Directory(0), "FLOPPY");
  EXPECT_EQ(recording::Directory(1), "OLD\\PLACE");
  EXPECT_EQ(recording::Directory(2), "WORK");
}

// A drive is switched to only when the colon is the second character and something follows it. So
// "b:x" is tested on drive 1, while "B:" alone and "DA:TA" are tested on drive 2.
INSTANTIATE_TEST_SUITE_P(Rows, IsDirectory,
                         testing::Values(DirectoryRow{"other drive", "B:\\DATA", true, -1, 1},
                                         DirectoryRow{"lower-case drive", "b:x", true, -1, 1},
                                         DirectoryRow{"refused on another drive", "A:\\NOPE", false, 0, 0},
                                         DirectoryRow{"bare drive keeps the drive", "B:", false, 0, 2},
                                         DirectoryRow{"no colon", "DATA", true, -1, 2},
                                         DirectoryRow{"colon not second", "DA:TA", true, -1, 2}),
                         rows::ByName());

TEST_F(FileWords, SearchesRunInTheSearchAreaAndRestoreTheCallersTransferAddress) {
  host::FindRecord callers = {};
  // This name is a marker: a search that wrote its result into the caller's record would overwrite
  // it.
  std::strcpy(callers.name, "MINE");
  struct Row {
    const char* name;
    std::vector<std::string> found;
    const char* pattern;
    // After an empty pattern, FindFirst gives -1 without searching, and the FindNext that follows
    // finds nothing and gives 18, the DOS code for no more files.
    int16_t first, next;
  } rows[] = {
      {"found", {"A.TXT", "B.TXT"}, "*.TXT", 0, 0},
      {"nothing found", {}, "*.TXT", 18, 18},
      {"empty pattern", {}, "", -1, 18},
  };
  for (const Row& row : rows) {
    recording::Reset();
    recording::SetFound(row.found);
    // Set again for each row, and checked after each of the two calls, so that a FindNext which
    // puts the address right cannot hide a FindFirst which did not.
    host::SetTransferAddress(&callers);
    int16_t first = 55, next = 55;
    platform::FindFirst(row.pattern, 0, first);
    EXPECT_EQ(host::GetTransferAddress(), &callers) << row.name;
    platform::FindNext(next);
    EXPECT_EQ(host::GetTransferAddress(), &callers) << row.name;
    EXPECT_EQ(first, row.first) << row.name;
    EXPECT_EQ(next, row.next) << row.name;
    EXPECT_STREQ(callers.name, "MINE") << row.name;
    for (const char* function : {"FindFirstFile", "FindNextFile"}) {
      for (const recording::Call& call : CallsOf(function)) {
        // The address was recorded during the host call itself, which shows that the search ran
        // with another area in place and not merely that the caller's address was back afterwards.
        EXPECT_NE(call.transfer, &callers) << row.name << " " << function;
        EXPECT_NE(call.transfer, nullptr) << row.name << " " << function;
      }
    }
  }
}

struct FoundNameRow {
  const char* name;
  std::string found;
  std::string buffer;
  // The length of the name, or -1 when the buffer is left as it was.
  int16_t count;
  std::string after;
};
void PrintTo(const FoundNameRow& row, std::ostream* out) { *out << row.name; }

class FoundName : public FileWords, public testing::WithParamInterface<FoundNameRow> {};

TEST_P(FoundName, FillsTheBufferInPlaceOrNotAtAll) {
  const FoundNameRow& row = GetParam();
  recording::SetFound({row.found});
  int16_t error = 0;
  platform::FindFirst("*", 0, error);
  // FoundName reads what the last search left, so without a successful search here the checks
  // below would mean nothing.
  ASSERT_EQ(error, 0);
  std::string buffer = row.buffer;
  int16_t count = 55;
  platform::FoundName(buffer, count);
  EXPECT_EQ(count, row.count);
  EXPECT_EQ(buffer, row.after);
}

// An 11-byte buffer is refused even for the 5 characters of A.TXT, while 12 bytes, the length of a
// full 8.3 name, are enough. A longer name needs a buffer that holds it whole: 40 characters into
// 32 bytes gives -1 and no partial copy, and 255 into 255 fits exactly. The buffer's size never
// changes.
INSTANTIATE_TEST_SUITE_P(
    Rows, FoundName,
    testing::Values(
        FoundNameRow{"short buffer", "A.TXT", std::string(11, ' '), -1, std::string(11, ' ')},
        FoundNameRow{"8.3 name", "README.TXT", std::string(32, ' '), 10, "README.TXT" + std::string(22, ' ')},
        FoundNameRow{"twelve bytes", "ABCDEFGH.TXT", std::string(12, '-'), 12, "ABCDEFGH.TXT"},
        FoundNameRow{"name longer than the buffer", std::string(40, 'L'), std::string(32, ' '), -1,
                     std::string(32, ' ')},
        FoundNameRow{"a whole host name", std::string(255, 'X'), std::string(255, ' '), 255,
                     std::string(255, 'X')}),
    rows::ByName());

}  // namespace
