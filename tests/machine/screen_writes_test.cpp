// Following the screen's auto-wrap through what was sent: the last of its
// sequences decides, wherever the writes cut the bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/machine/screen_writes.h"
#include "tests/support/rows.h"

namespace {

const std::string kOff = "\x1b[?7l";  // DECAWM reset
const std::string kOn = "\x1b[?7h";   // DECAWM set
const std::string kDraw = "\x1b" "7" + kOff + "...." + kOn + "\x1b" "8";

struct WrapRow {
  const char* name;
  bool off_before;  // as the writes before left it
  std::string bytes;
  bool off;          // as these leave it
  size_t match;      // how many bytes of a sequence's start they end in
};

void PrintTo(const WrapRow& row, std::ostream* out) { *out << row.name; }

class FollowWrap : public testing::TestWithParam<WrapRow> {};

// Every cut into two writes, the second starting where the first ended.
TEST_P(FollowWrap, HoldsWhereverTheWritesCutTheBytes) {
  const WrapRow& row = GetParam();
  for (size_t cut = 0; cut <= row.bytes.size(); ++cut) {
    bool off = row.off_before;
    size_t match = 0;
    host::FollowWrap(row.bytes.data(), cut, off, match);
    host::FollowWrap(row.bytes.data() + cut, row.bytes.size() - cut, off, match);
    EXPECT_EQ(off, row.off) << "cut at " << cut;
    EXPECT_EQ(match, row.match) << "cut at " << cut;
  }
}

std::string Lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "Copying A to B\x1b[C" + kDraw + "\x1b[17G" + kDraw + "\r\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Machine, FollowWrap,
    testing::Values(
        WrapRow{"a whole draw leaves it on", false, kDraw, false, 0},
        WrapRow{"a draw cut after its start leaves it off", false, "\x1b" "7" + kOff + "..", true, 0},
        WrapRow{"text without sequences keeps it off", true, "Copying A to B\r\n", true, 0},
        WrapRow{"a move keeps it on", false, "\x1b[17G", false, 0},
        WrapRow{"many lines of draws, the last one whole", false, Lines(30), false, 0},
        WrapRow{"many lines, the last draw unfinished", false, Lines(30) + "\x1b" "7" + kOff + ".", true, 0},
        WrapRow{"a sequence begun at the end", false, Lines(2) + "\x1b" "7" + kOff + "...." + "\x1b[?7", true, 4},
        WrapRow{"another private mode is not auto-wrap", false, kOff + "\x1b[?71h\x1b[?25h", true, 0},
        WrapRow{"an escape inside a sequence starts another", false, "\x1b[?\x1b[?7l", true, 0},
        WrapRow{"on and off back to back", true, kOn + kOff + kOn, false, 0},
        WrapRow{"off last after a long run", false, Lines(3) + kOff + "\x1b" "8" + std::string(100, 'x'), true, 0}),
    rows::ByName());

}  // namespace
