// The key decoder: terminal bytes become DOS keys, and the cursor position
// reports asked for are taken from among them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_bios.h"
#include "platform/host/machine/key_decoder.h"

namespace {

using namespace std::string_literals;

// The s suffix keeps the 00h byte; a plain "\0" would convert to an empty string and leave only
// the scan code.
std::string Key(uint8_t scan) { return "\0"s + static_cast<char>(scan); }

// One such key stands for a whole unrecognised sequence, so its remaining bytes do not turn up as
// typed letters.
const std::string kUnknown = Key(host::kUnknownKeyScan);

// Plain keys come out as one byte and the others as 00h and a scan code. Cursor keys are accepted
// in both the CSI and the SS3 form, and modifier parameters are dropped: ESC [1;5A is plain Up,
// 48h. A control byte inside a sequence ends it and is kept as a key, so ESC [1 followed by 01h
// gives the unknown key and then 01h.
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
    // A new decoder for each row, since it carries unfinished bytes from one read to the next.
    // With "ESC [1" and then "5~", the first read yields nothing and the second completes F5, 3Fh.
    host::KeyDecoder decoder;
    std::string keys;
    for (const std::string& read : row.reads) host::DecodeKeyBytes(decoder, read, keys);
    // Running out of time settles what the held bytes were. A lone ESC, ESC [ and ESC O could have
    // been typed by hand and come out as those plain keys; ESC [1; has gone too far for that and
    // becomes one unknown key.
    if (row.flush) host::FlushHeldKeys(decoder, keys);
    EXPECT_EQ(keys, row.expected) << row.name;
    // Emptiness is required only after a flush; the "lone Esc is held" row depends on a byte
    // staying behind.
    EXPECT_TRUE(!row.flush || decoder.held.empty()) << row.name;
  }
}

// A cursor position report ends in R, just as F3 with a modifier does, so the bytes alone cannot
// tell them apart. The decoder goes by reports_due and by the two numbers: ESC [12;40R becomes row
// 12, column 40, while ESC [12R has one number and stays F3, 3Dh.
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
    // Has to be set before the bytes are decoded; at zero the same report would come out as a key.
    decoder.reports_due = 1;
    std::string keys;
    for (const std::string& read : row.reads) host::DecodeKeyBytes(decoder, read, keys);
    EXPECT_EQ(keys, row.expected_keys) << row.name;
    EXPECT_EQ(decoder.report_seen, row.seen) << row.name;
    // Without a report the row and column in the table are only fillers and are not compared.
    if (!row.seen) continue;
    EXPECT_EQ(decoder.report_row, row.row) << row.name;
    EXPECT_EQ(decoder.report_column, row.column) << row.name;
    // Taking the report uses up the request, so a later one is a key again.
    EXPECT_EQ(decoder.reports_due, 0) << row.name;
  }
}

TEST(KeyDecoder, OnlyTheReportsAskedForAreTaken) {
  host::KeyDecoder decoder;
  decoder.reports_due = 1;
  std::string keys;
  // Both sequences come in one read, so the request must be used up within the call and not after
  // it.
  host::DecodeKeyBytes(decoder, "\x1b[2;2R\x1b[1;2R", keys);
  EXPECT_TRUE(decoder.report_seen);
  EXPECT_EQ(keys, Key(0x3D));  // the second one is Shift+F3
}

}  // namespace
