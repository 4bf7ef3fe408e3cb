// The console, keyboard, clock and drive operations over a scripted machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "tests/scripted/scripted_machine.h"

namespace {

using namespace std::string_literals;

// The scripted machine is reached through free functions, so its state is shared by the tests and
// has to be reset before each one.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { scripted::Reset(); }
};

TEST_F(ConsoleTest, CommandTailDropsOnlyLeadingBlanksAndTabs) {
  struct Row {
    const char* name;
    std::string tail;
    std::string expected;
  };
  // A DOS command tail held at most 127 characters, so 300 shows that no such limit is applied
  // here.
  const std::string long_name(300, 'n');
  const Row rows[] = {
      {"blanks and a tab before the words", "  \ta:*.* b:", "a:*.* b:"},
      {"case kept", "A:*.txt C:\\Backup", "A:*.txt C:\\Backup"},
      {"trailing blanks kept", "x.bak  ", "x.bak  "},
      {"inner tabs and blanks kept", "\ta\t b", "a\t b"},
      {"empty", "", ""},
      {"only blanks and tabs", " \t \t  ", ""},
      {"longer than DOS held, not cut", " " + long_name, long_name},
  };
  for (const Row& row : rows) {
    scripted::SetTail(row.tail);
    EXPECT_EQ(platform::CommandTail(), row.expected) << row.name;
  }
}

TEST_F(ConsoleTest, PrintWritesTheBytesUnchanged) {
  struct Row {
    const char* name;
    bool line;
    std::string text;
    std::string expected;
  };
  // The s suffix on the 00h row is needed: as a plain literal the text would end before its first
  // byte, and the row would only test an empty line.
  const Row rows[] = {
      {"empty text writes nothing", false, "", ""},
      {"empty line is CR LF alone", true, "", "\r\n"},
      {"text without a line end", false, "(S)kip? ", "(S)kip? "},
      {"line", true, "Copy Parameters Missing", "Copy Parameters Missing\r\n"},
      {"00h byte of an echoed extended key", true, "\0;"s, "\0;\r\n"s},
      {"control bytes not filtered", false, "\a\t\b\x1b", "\a\t\b\x1b"},
  };
  for (const Row& row : rows) {
    // Output is compared as a whole, so what the row before has written must be gone.
    scripted::Reset();
    if (row.line) {
      platform::PrintLine(row.text);
    } else {
      platform::PrintText(row.text);
    }
    EXPECT_EQ(scripted::Output(), row.expected) << row.name;
  }
}

// An extended key comes back as one two-byte string, 00h and then the scan code, and an empty
// string means that no key waits. So "x", 00h 48h, "y" takes three calls to empty and a fourth
// answers "".
TEST_F(ConsoleTest, InKeyTakesOneKeyACallInTheOrderTyped) {
  struct Row {
    const char* name;
    std::string typed;
    std::vector<std::string> keys;  // what successive calls answer
  };
  const Row rows[] = {
      {"nothing typed", "", {""}},
      {"one byte, lower case kept", "s", {"s", ""}},
      {"Esc, Ctrl+G, Enter", "\x1b\a\r", {"\x1b", "\a", "\r", ""}},
      {"F1 as two bytes", "\0\x3b"s, {"\0\x3b"s, ""}},
      {"type-ahead in order", "ab", {"a", "b", ""}},
      {"extended key between plain ones", "x\0\x48y"s, {"x", "\0\x48"s, "y", ""}},
  };
  for (const Row& row : rows) {
    scripted::Reset();
    scripted::TypeAt(0, row.typed);
    // Each row's list ends with an empty answer, which proves that the typed bytes were used up
    // and none was delivered twice.
    for (size_t i = 0; i < row.keys.size(); ++i) {
      EXPECT_EQ(platform::InKey(), row.keys[i]) << row.name << ", call " << i + 1;
    }
    EXPECT_EQ(scripted::Output(), "") << row.name << ": keys are not echoed";
  }
}

TEST_F(ConsoleTest, CursorRowCountsFromOne) {
  for (int row : {1, 12, 25}) {
    scripted::Reset();
    scripted::SetCursorAtStart(row, 7);
    EXPECT_EQ(platform::CursorRow(), row);
  }
}

TEST_F(ConsoleTest, LocateSetsRowAndColumnCountedFromOne) {
  scripted::SetCursorAtStart(5, 30);
  // Passing the current row back moves the cursor along its line only, which works because
  // CursorRow and Locate both count from one.
  platform::Locate(platform::CursorRow(), 10);
  EXPECT_EQ(scripted::CursorRowNow(), 5);
  EXPECT_EQ(scripted::CursorColumnNow(), 10);

  platform::Locate(3, 1);
  // ASSERT and not EXPECT, because the lines below index the second move and must not run if it is
  // missing.
  ASSERT_EQ(scripted::Moves().size(), 2u);
  EXPECT_EQ(scripted::Moves()[1].row, 3);
  EXPECT_EQ(scripted::Moves()[1].column, 1);
}

// The low five bits of the start line are the shape and bits 5 to 7 are cleared: E7h becomes 07h
// and 26h becomes 06h. The end line has to come back as it was.
TEST_F(ConsoleTest, CursorOnClearsTheHidingBitsAndKeepsTheShape) {
  struct Row {
    const char* name;
    uint8_t start_line;
    uint8_t end_line;
    uint8_t expected_start;
  };
  const Row rows[] = {
      {"hidden by bit 5", 0x26, 0x07, 0x06},
      {"bits 5 to 7 all set", 0xE7, 0x0D, 0x07},
      {"already visible", 0x06, 0x07, 0x06},
  };
  for (const Row& row : rows) {
    scripted::Reset();
    scripted::SetCursorShapeAtStart(row.start_line, row.end_line);
    platform::CursorOn();
    EXPECT_EQ(scripted::CursorStartLine(), row.expected_start) << row.name;
    EXPECT_EQ(scripted::CursorEndLine(), row.end_line) << row.name;
  }
}

TEST_F(ConsoleTest, TicksRestartFromZeroAtMidnight) {
  // The last tick of the day; one more must give 0 and not 1573040.
  scripted::SetTicks(scripted::kTicksPerDay - 1);
  EXPECT_EQ(platform::Ticks(), 1573039);
  platform::InputWait(10);  // the scripted clock moves one tick per wait
  EXPECT_EQ(platform::Ticks(), 0);
}

// Status 0 is a readable disk, 1 the code 020Ch alone, 2 a code with its top bit set, and 3
// anything else, including a drive the machine does not have. Bit 0 of the equipment word says
// that there are floppies, and bits 6 and 7 hold their number less one: 0041h means two drives,
// 00C1h four, and 00C0h none.
TEST_F(ConsoleTest, DriveReadyStatus) {
  struct Row {
    const char* name;
    uint16_t equipment;
    std::string drive;
    uint8_t read_drive;  // the drive whose reads the script answers
    std::vector<uint16_t> answers;
    int16_t expected;
    // Zero where the drive is refused from its letter or the equipment word alone, so no read may
    // be tried. "@" is such a letter: its low five bits are 0, one below "A".
    int reads;  // of read_drive
  };
  const Row rows[] = {
      {"readable disk", 0x0001, "A", 0, {0}, 0, 1},
      {"lower-case letter", 0x0001, "a", 0, {0}, 0, 1},
      {"only the first character counts", 0x0001, "A:", 0, {0}, 0, 1},
      {"unformatted disk", 0x0001, "A", 0, {0x020C}, 1, 1},
      {"no disk: BIOS status 80h", 0x0001, "A", 0, {0x8002}, 2, 1},
      {"any code with AH bit 7 set", 0x0001, "A", 0, {0x80FF}, 2, 1},
      {"data error", 0x0001, "A", 0, {0x100B}, 3, 1},
      {"near the unformatted code", 0x0001, "A", 0, {0x020B}, 3, 1},
      {"no floppy drives", 0x0000, "A", 0, {0}, 3, 0},
      {"count bits without bit 0", 0x00C0, "A", 0, {0}, 3, 0},
      {"B beyond one drive", 0x0001, "B", 1, {0}, 3, 0},
      {"B with two drives", 0x0041, "b", 1, {0}, 0, 1},
      {"D with four drives", 0x00C1, "D", 3, {0}, 0, 1},
      {"empty drive text", 0x0001, "", 0, {0}, 3, 0},
      {"letter whose low bits are 0", 0x00C1, "@", 0, {0}, 3, 0},
  };
  for (const Row& row : rows) {
    scripted::Reset();
    scripted::SetEquipment(row.equipment);
    scripted::SetDriveReads(row.read_drive, row.answers);
    // 99 is no status that DriveReady answers, so a call that left the variable alone would show.
    int16_t status = 99;
    platform::DriveReady(row.drive, status);
    EXPECT_EQ(status, row.expected) << row.name;
    EXPECT_EQ(scripted::DriveReadCount(row.read_drive), row.reads) << row.name;
  }
}

TEST_F(ConsoleTest, DriveReadyReadsAgainOnEachCall) {
  scripted::SetEquipment(0x0001);
  // The first read fails and the second succeeds. A retry inside the call would turn the first
  // status into 0, and a remembered result would keep the second at 2.
  scripted::SetDriveReads(0, {0x8002, 0});
  int16_t status = 99;
  platform::DriveReady("A", status);
  EXPECT_EQ(status, 2);
  platform::DriveReady("A", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(scripted::DriveReadCount(0), 2);
}

TEST_F(ConsoleTest, EndProgramEndsWithTheStatusGiven) {
  for (int16_t status : {0, 1}) {
    // Run hands the end of the program back as a value, which lets the loop go on to the next
    // status.
    EXPECT_EQ(scripted::Run([status] { platform::EndProgram(status); }), status);
  }
}

}  // namespace
