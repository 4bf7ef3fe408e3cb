// The pure parts of the Linux machine half: the key decoder, the tick
// arithmetic, the screen's cursor model and the disk error codes.
#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_bios.h"
#include "platform/host/machine/clock.h"
#include "platform/host/machine/drives.h"
#include "platform/host/machine/key_decoder.h"
#include "platform/host/machine/screen_model.h"

namespace {

using namespace std::string_literals;

// Built with the s suffix because the string has to begin with a real 00h byte, where a C string
// would end.
std::string Key(uint8_t scan) { return "\0"s + static_cast<char>(scan); }

// What the decoder answers for a complete sequence it has no key for: a single extended key,
// whatever the length of the sequence.
const std::string kUnknown = Key(host::kUnknownKeyScan);

// The same cases stand in tests/machine/key_decoder_test.cpp, so a change to the decoder's answers
// has to be made in both tables. Several terminal dialects lead to one DOS key: F1 arrives as ESC
// OP, ESC [11~ or ESC [[A and is 3Bh each time. DEL, 7Fh, becomes the DOS backspace 08h, and a 00h
// byte becomes the extended key 03h, because a bare 00h would look like the start of an extended
// key.
TEST(KeyDecoder, TerminalBytesBecomeDosKeys) {
  struct Row {
    const char* name;
    std::vector<std::string> reads;  // as successive reads bring them
    bool flush;                      // time runs out after the last read
    std::string expected;
  };
  const Row rows[] = {
      {"Up, normal mode", {"\x1b[A"}, false, Key(0x48)},
      {"Down, normal mode", {"\x1b[B"}, false, Key(0x50)},
      {"Right, normal mode", {"\x1b[C"}, false, Key(0x4D)},
      {"Left, normal mode", {"\x1b[D"}, false, Key(0x4B)},
      {"Up, application mode", {"\x1bOA"}, false, Key(0x48)},
      {"Down, application mode", {"\x1bOB"}, false, Key(0x50)},
      {"Right, application mode", {"\x1bOC"}, false, Key(0x4D)},
      {"Left, application mode", {"\x1bOD"}, false, Key(0x4B)},
      {"Home, CSI H", {"\x1b[H"}, false, Key(0x47)},
      {"Home, SS3 H", {"\x1bOH"}, false, Key(0x47)},
      {"Home, 1~", {"\x1b[1~"}, false, Key(0x47)},
      {"Home, 7~", {"\x1b[7~"}, false, Key(0x47)},
      {"End, CSI F", {"\x1b[F"}, false, Key(0x4F)},
      {"End, SS3 F", {"\x1bOF"}, false, Key(0x4F)},
      {"End, 4~", {"\x1b[4~"}, false, Key(0x4F)},
      {"End, 8~", {"\x1b[8~"}, false, Key(0x4F)},
      {"Insert", {"\x1b[2~"}, false, Key(0x52)},
      {"Delete", {"\x1b[3~"}, false, Key(0x53)},
      {"PgUp", {"\x1b[5~"}, false, Key(0x49)},
      {"PgDn", {"\x1b[6~"}, false, Key(0x51)},
      {"F1 to F4, SS3", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, false,
       Key(0x3B) + Key(0x3C) + Key(0x3D) + Key(0x3E)},
      {"F1 to F5, tilde", {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~"}, false,
       Key(0x3B) + Key(0x3C) + Key(0x3D) + Key(0x3E) + Key(0x3F)},
      {"F1 to F5, Linux console", {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"}, false,
       Key(0x3B) + Key(0x3C) + Key(0x3D) + Key(0x3E) + Key(0x3F)},
      {"F6 to F10", {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"}, false,
       Key(0x40) + Key(0x41) + Key(0x42) + Key(0x43) + Key(0x44)},
      {"F11 and F12", {"\x1b[23~\x1b[24~"}, false, Key(0x85) + Key(0x86)},
      {"modifiers give the plain key", {"\x1b[1;5A\x1b[1;2P\x1b[3;5~"}, false,
       Key(0x48) + Key(0x3B) + Key(0x53)},
      {"Shift+Tab", {"\x1b[Z"}, false, Key(0x0F)},
      {"Enter", {"\r"}, false, "\r"},
      {"Backspace", {"\x7f"}, false, "\x08"},
      {"Ctrl+H stays", {"\x08"}, false, "\x08"},
      {"Ctrl+@ is extended, never a bare 00h", {"\0"s}, false, Key(0x03)},
      {"lower-case letter", {"s"}, false, "s"},
      {"Esc then a letter in one read", {"\x1bs"}, false, "\x1bs"},
      {"Esc then Esc", {"\x1b\x1b"}, true, "\x1b\x1b"},
      {"lone Esc is held", {"\x1b"}, false, ""},
      {"lone Esc once time runs out", {"\x1b"}, true, "\x1b"},
      {"bare introducer once time runs out", {"\x1b["}, true, "\x1b["},
      {"bare SS3 introducer once time runs out", {"\x1bO"}, true, "\x1bO"},
      {"sequence cut short by time", {"\x1b[1;"}, true, kUnknown},
      {"unknown tilde key", {"\x1b[99~"}, false, kUnknown},
      {"unknown final byte", {"\x1b[X"}, false, kUnknown},
      {"unknown SS3 key", {"\x1bOz"}, false, kUnknown},
      {"mouse report", {"\x1b[<0;1;1M"}, false, kUnknown},
      {"unknown sequence then a key", {"\x1b[99~x"}, false, kUnknown + "x"},
      {"sequence broken by a control byte", {"\x1b[1\x01"}, false, kUnknown + "\x01"},
      {"split across reads", {"\x1b", "[", "A"}, false, Key(0x48)},
      {"parameters split across reads", {"\x1b[1", "5~"}, false, Key(0x3F)},
      // "a"s, not "a": GCC 12 at -O3 warns falsely (-Wrestrict) on "a" + a string.
      {"type-ahead stays in order", {"a\x1b[Bb", "\x1bOPc"}, false,
       "a"s + Key(0x50) + "b" + Key(0x3B) + "c"},
      {"position report not asked for is a key", {"\x1b[5;1R"}, false, Key(0x3D)},
  };
  for (const Row& row : rows) {
    host::KeyDecoder decoder;
    std::string keys;
    // Keys are appended to one string over the row's reads, so the comparison checks their order
    // as well as their values. "a ESC [B b" followed by "ESC OP c" must give a, Down, b, F1, c.
    for (const std::string& read : row.reads) host::DecodeKeyBytes(decoder, read, keys);
    // Rows without a flush show what is decided by the bytes alone. ESC followed by "s" needs no
    // waiting, as no sequence starts that way, while a single ESC yields nothing until the time is
    // up.
    if (row.flush) host::FlushHeldKeys(decoder, keys);
    EXPECT_EQ(keys, row.expected) << row.name;
    // Reads as "if flushed, then nothing is held": bytes left behind would be glued to the next
    // key typed.
    EXPECT_TRUE(!row.flush || decoder.held.empty()) << row.name;
  }
}

// The report arrives on the same input as the keys, so it must be cut out without losing its
// neighbours: "x", ESC [12;40R, "y" leaves "xy" and sets row 12, column 40. The numbers are kept
// as the terminal sends them, counted from one.
TEST(KeyDecoder, PositionReportAskedForIsTakenFromAmongTheKeys) {
  struct Row {
    const char* name;
    std::vector<std::string> reads;
    std::string expected_keys;
    bool seen;
    int row;
    int column;
  };
  const Row rows[] = {
      {"between keys", {"x\x1b[12;40Ry"}, "xy", true, 12, 40},
      {"split across reads", {"\x1b[3", ";1", "R"}, "", true, 3, 1},
      {"one number is no report", {"\x1b[12R"}, Key(0x3D), false, 0, 0},
      {"after an arrow key", {"\x1b[A\x1b[7;80R"}, Key(0x48), true, 7, 80},
  };
  for (const Row& row : rows) {
    host::KeyDecoder decoder;
    // One report is awaited in each row, as if the terminal had just been asked for its cursor
    // position.
    decoder.reports_due = 1;
    std::string keys;
    for (const std::string& read : row.reads) host::DecodeKeyBytes(decoder, read, keys);
    EXPECT_EQ(keys, row.expected_keys) << row.name;
    EXPECT_EQ(decoder.report_seen, row.seen) << row.name;
    // The one-number row ends here: its sequence went to the keys as F3, so there is no position
    // to compare.
    if (!row.seen) continue;
    EXPECT_EQ(decoder.report_row, row.row) << row.name;
    EXPECT_EQ(decoder.report_column, row.column) << row.name;
    EXPECT_EQ(decoder.reports_due, 0) << row.name;
  }
}

TEST(KeyDecoder, OnlyTheReportsAskedForAreTaken) {
  host::KeyDecoder decoder;
  decoder.reports_due = 1;
  std::string keys;
  // The two sequences have the same form, and only the count of reports due separates them: the
  // first brings it from 1 to 0, and the second then falls through to the keys.
  host::DecodeKeyBytes(decoder, "\x1b[2;2R\x1b[1;2R", keys);
  EXPECT_TRUE(decoder.report_seen);
  EXPECT_EQ(keys, Key(0x3D));  // the second one is Shift+F3
}

// Start time and running time are added before the count is taken, so 86399 seconds plus 2 lands
// one second into the next day and gives 18. The restart comes about 2 ms before midnight, since
// the day is slightly longer than 1573040 ticks: 86399.997 seconds still give 1573039, and
// 86399.997854473 already give 0.
TEST(TickCount, CountsFromLocalMidnightAndRestartsEachDay) {
  struct Row {
    const char* name;
    host::Span since_midnight;
    host::Span elapsed;
    uint32_t expected;
  };
  const Row rows[] = {
      {"at midnight", {0, 0}, {0, 0}, 0},
      {"half a second", {0, 0}, {0, 500000000}, 9},
      {"one second", {0, 0}, {1, 0}, 18},
      {"ten seconds", {0, 0}, {10, 0}, 182},
      {"started at noon", {43200, 0}, {0, 0}, 786520},
      {"last tick of the day", {0, 0}, {86399, 997000000}, 1573039},
      {"the count restarts at 1573040", {0, 0}, {86399, 997854473}, 0},
      {"started before midnight, run past it", {86399, 0}, {2, 0}, 18},
      {"ten years later, no overflow", {0, 0}, {315360000, 0}, 142},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(host::TickCount(row.since_midnight, row.elapsed), row.expected) << row.name;
  }
}

TEST(TickCount, TimerCountIsTheLocalTimeOfDay) {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  int64_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // Leaves nine seconds of room before midnight, where the count drops back to zero and the bounds
  // below would no longer hold.
  if (seconds > 86390) GTEST_SKIP() << "too close to midnight";
  host::StartClock();
  // The multiplication comes first, as dividing first would lose the fraction of 18.2 ticks a
  // second.
  int64_t expected = seconds * 1193180 / 65536;
  int64_t count = host::TimerCount();
  // The seconds above are cut to whole ones, so the count may run up to about 18 ticks ahead even
  // on a fast machine; 40 ticks are about 2.2 seconds. One tick below allows for rounding.
  EXPECT_GE(count, expected - 1);
  EXPECT_LE(count, expected + 40);  // a slow machine may take a while between the readings
}

// The model follows the cursor from the bytes sent, without asking the terminal. Writing the last
// column does not move on at once: after 80 bytes the column is still 79, and the next byte wraps
// first and ends at row 1, column 1. On a 3 by 4 screen, "abcde" from the bottom row scrolls and
// leaves row 2, column 1.
TEST(ScreenModel, FollowsWhatIsWritten) {
  struct Row {
    const char* name;
    int rows;
    int columns;
    int start_row;
    int start_column;
    // Whether the terminal driver turns LF into CR LF on output, which decides if LF also goes
    // back to column 0.
    bool newline_returns;
    std::string bytes;
    // False once a byte came whose effect the model cannot know, such as an escape sequence. The
    // row and column are then only its best guess, though the table still fixes them.
    bool sure;
    int row;
    int column;
  };
  // Exactly as long as the 80-column screen is wide, so it ends with the wrap pending.
  const std::string full_row(80, 'x');
  const Row rows[] = {
      {"printable bytes advance", 24, 80, 0, 0, false, "abc", true, 0, 3},
      {"CR LF", 24, 80, 3, 9, false, "ab\r\n", true, 4, 0},
      {"LF keeps the column", 24, 80, 0, 0, false, "ab\n", true, 1, 2},
      {"LF sent as CR LF by the driver", 24, 80, 0, 0, true, "ab\n", true, 1, 0},
      {"LF on the bottom row scrolls", 24, 80, 23, 5, false, "\r\n", true, 23, 0},
      {"last column written: wrap deferred", 24, 80, 0, 0, false, full_row, true, 0, 79},
      {"next byte wraps", 24, 80, 0, 0, false, full_row + "y", true, 1, 1},
      {"CR after a full row stays on it", 24, 80, 0, 0, false, full_row + "\r", true, 0, 0},
      {"CR LF after a full row: one row down", 24, 80, 0, 0, false, full_row + "\r\n", true, 1, 0},
      {"wrap on the bottom row scrolls", 3, 4, 2, 0, false, "abcde", true, 2, 1},
      {"BS", 24, 80, 0, 0, false, "abc\b", true, 0, 2},
      {"BS at column 1 stays", 24, 80, 0, 0, false, "\b", true, 0, 0},
      {"BEL moves nothing", 24, 80, 0, 4, false, "\a", true, 0, 4},
      {"TAB to the next stop", 24, 80, 0, 1, false, "\t", true, 0, 8},
      {"TAB stops at the last column", 24, 80, 0, 75, false, "\t", true, 0, 79},
      {"BS while a wrap is pending", 24, 80, 0, 0, false, full_row + "\b", false, 0, 78},
      {"UTF-8 character", 24, 80, 0, 0, false, "\xc3\xa9", false, 0, 1},
      {"escape sequence", 24, 80, 0, 0, false, "\x1b[2J", false, 0, 3},
      {"other control byte", 24, 80, 0, 0, false, "\x01", false, 0, 0},
  };
  for (const Row& row : rows) {
    host::ScreenModel model;
    host::ModelResize(model, row.rows, row.columns);
    // The table and the model count from 0 but a terminal report counts from 1, hence the added
    // ones. The report comes after the resize because a resize makes the position unsure again.
    host::ModelReport(model, row.start_row + 1, row.start_column + 1);
    model.newline_returns = row.newline_returns;
    host::ModelOutput(model, row.bytes);
    EXPECT_EQ(model.sure, row.sure) << row.name;
    EXPECT_EQ(model.row, row.row) << row.name;
    EXPECT_EQ(model.column, row.column) << row.name;
  }
}

// A terminal reports column 80 both when the cursor merely stands there and when a wrap is
// pending. CR goes to column 0 of the same row in either case, so certainty survives and LF leads
// from row 4 to row 5.
TEST(ScreenModel, AReportAtTheLastColumnLeavesTheWrapOpen) {
  host::ScreenModel model;
  host::ModelResize(model, 24, 80);
  host::ModelReport(model, 5, 80);
  host::ModelOutput(model, "\r\n");
  EXPECT_TRUE(model.sure);  // CR settles it
  EXPECT_EQ(model.row, 5);

  host::ModelReport(model, 5, 80);
  host::ModelOutput(model, "x");
  // The character may have gone over the last column or onto the next row, and nothing in the
  // report tells which.
  EXPECT_FALSE(model.sure);  // did it wrap first or not?
}

// What decides whether a way out must end the line first.
TEST(ScreenModel, KnowsTheFirstColumnAlsoWhereUnsure) {
  // Kept apart from sure: after a UTF-8 name the column is in doubt, but a CR brings it to the
  // start for certain. In the other direction an escape sequence after CR clears the flag, since
  // the cursor may have moved.
  struct Row {
    const char* name;
    bool newline_returns;
    std::string bytes;
    bool at_line_start;
  };
  const Row rows[] = {
      {"text", false, "Copy", false},
      {"CR LF", false, "Copy\r\n", true},
      {"LF alone keeps the column", false, "Copy\n", false},
      {"LF that the driver sends as CR LF", true, "Copy\n", true},
      {"a UTF-8 name, then CR", false, "\xc3\xa9\r", true},
      {"CR, then an escape sequence", false, "\r\x1b[5C", false},
      {"a full row: the wrap is pending", false, std::string(80, 'x'), false},
      {"BEL at the start", false, "\r\a", true},
  };
  for (const Row& row : rows) {
    host::ScreenModel model;
    host::ModelResize(model, 24, 80);
    // Starts at column 9, away from the line start, so that a true answer can only come from the
    // bytes written.
    host::ModelReport(model, 3, 9);
    model.newline_returns = row.newline_returns;
    host::ModelOutput(model, row.bytes);
    EXPECT_EQ(model.at_line_start, row.at_line_start) << row.name;
  }
  host::ScreenModel model;
  // ModelMove counts from 0, unlike ModelReport, so column 0 is the start of the line. No output
  // is needed for the flag to follow.
  host::ModelMove(model, 2, 0);
  EXPECT_TRUE(model.at_line_start) << "moved to the first column";
  host::ModelMove(model, 2, 5);
  EXPECT_FALSE(model.at_line_start) << "moved along the row";
}

// A target beyond the screen is pulled back to the last row and column: 30, 120 on 24 by 80
// becomes 23, 79. Shrinking to 10 by 40 pulls the position in once more, to 9, 39, and makes it
// unsure, since the terminal may have placed the cursor elsewhere.
TEST(ScreenModel, MovesStayOnTheScreenAndResizeUnsettles) {
  host::ScreenModel model;
  host::ModelResize(model, 24, 80);
  host::ModelReport(model, 1, 1);
  host::ModelMove(model, 30, 120);
  EXPECT_EQ(model.row, 23);
  EXPECT_EQ(model.column, 79);
  host::ModelOutput(model, "x");  // a move clears a pending wrap: this one overwrites
  EXPECT_EQ(model.row, 23);
  host::ModelResize(model, 10, 40);
  EXPECT_FALSE(model.sure);
  EXPECT_EQ(model.row, 9);
  EXPECT_EQ(model.column, 39);
}

// The code chosen here decides what a DOS caller reports: ENOMEDIUM, EAGAIN and ENXIO all say that
// the drive is not ready, while a missing device node says that there is no such drive.
TEST(DiskErrorCode, ErrorsOfTheDeviceAsInt25Codes) {
  struct Row {
    const char* name;
    int error_number;
    uint16_t expected;
  };
  const Row rows[] = {
      {"no medium: not ready", ENOMEDIUM, host::kDiskNotReady},
      {"no answer yet: not ready", EAGAIN, host::kDiskNotReady},
      {"no such device address: not ready", ENXIO, host::kDiskNotReady},
      {"I/O error: unformatted", EIO, host::kDiskUnformatted},
      {"no device node: no such unit", ENOENT, host::kDiskNoUnit},
      {"refused: general failure", EACCES, host::kDiskFailure},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(host::DiskErrorCode(row.error_number), row.expected) << row.name;
  }
}

TEST(Drives, AHostWithoutFloppiesReportsNone) {
  struct stat info {};
  // Both device names are looked at, because either one would make the equipment word nonzero and
  // the expectations below wrong.
  if ((stat("/dev/fd0", &info) == 0 && S_ISBLK(info.st_mode)) ||
      (stat("/dev/fd1", &info) == 0 && S_ISBLK(info.st_mode))) {
    GTEST_SKIP() << "this host has a floppy device";
  }
  EXPECT_EQ(host::EquipmentWord(), 0);
  uint8_t sector[512];
  // Starts at 0 so that the code compared below must have been set by the failed read.
  uint16_t error = 0;
  EXPECT_FALSE(host::AbsoluteRead(0, 1, 0, sector, error));
  EXPECT_EQ(error, host::kDiskNoUnit);
}

}  // namespace
