// Names as messages show them: nothing in a file name may drive the
// terminal, and letters stay readable.
#include <gtest/gtest.h>

#include <string>

#include "copy/run_state.h"
#include "copy/text.h"

namespace {

using namespace std::string_literals;

TEST(ShownName, ControlCodesAndStrayBytesBecomeQuestionMarks) {
  struct Row {
    const char* name;
    // A std::string, because one input holds a NUL; the s suffix on that literal keeps the bytes
    // after it.
    std::string in;
    std::string shown;
  };
  // Some literals are split because a hex escape takes in every hex digit that follows, so
  // "\x9b2J" would swallow the 2.
  const Row rows[] = {
      {"a to z upper-cased, the rest kept", "a-z_09.txt", "A-Z_09.TXT"},
      {"C0 codes, NUL and DEL", "a\x01\x1b[2J\0\x7f"s, "A??[2J??"},
      {"U+009B, the 8-bit CSI, is one code", "a\xc2\x9b" "2Jb", "A?2JB"},
      {"the first and last C1 codes", "\xc2\x80\xc2\x9f", "??"},
      {"U+00A0 and above are no controls", "\xc2\xa0\xc3\xa9t\xc3\xa9", "\xc2\xa0\xc3\xa9T\xc3\xa9"},
      {"letters are upper-cased in ASCII only", "\xc3\xa9l\xc3\xa8ve", "\xc3\xa9L\xc3\xa8VE"},
      {"three- and four-byte characters kept", "\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a lone 9Bh byte", "a\x9b" "2J", "A?2J"},
      {"each stray byte its own mark", "\x80\xff\xfe", "???"},
      {"a lead byte without its follower", "a\xc3", "A?"},
      {"a cut three-byte character", "\xe2\x82z", "??Z"},
      {"an overlong form of ESC", "\xc0\x9b", "??"},
      {"an overlong three-byte form", "\xe0\x82\x9b", "???"},
      {"a surrogate", "\xed\xa0\x80", "???"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
  };
  for (const Row& row : rows) EXPECT_EQ(copy::ShownName(row.in), row.shown) << row.name;
}

}  // namespace
