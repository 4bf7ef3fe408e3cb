// The model of the screen's cursor: what is written, moves and resizes.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/machine/screen_model.h"

namespace {

// Each row gets a fresh model, so no state leaks from one case to the next. Positions in the table
// count from 0. The rows where the model ends unsure still pin its best guess of the place.
TEST(ScreenModel, FollowsWhatIsWritten) {
  struct Row {
    const char* name;
    int rows;
    int columns;
    int start_row;
    int start_column;
    // When set, a bare LF also returns to the first column: "ab\n" from 0,0 ends at 1,0 instead of
    // 1,2.
    bool newline_returns;
    std::string bytes;
    // False once a byte came whose effect the model does not work out. The place is then a guess:
    // "\x1b[2J" ends at column 3, one for each printable byte after the escape.
    bool sure;
    int row;
    int column;
  };
  // As wide as the 80-column screens below. It leaves the cursor on column 79 with the wrap still
  // to come, so a "y" after it lands at 1,0 and the cursor goes on to 1,1.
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
    // The size has to come before the report: a resize makes the model unsure, and the report then
    // settles the place.
    host::ModelResize(model, row.rows, row.columns);
    // A report counts from 1, as a terminal sends it, hence the added ones.
    host::ModelReport(model, row.start_row + 1, row.start_column + 1);
    model.newline_returns = row.newline_returns;
    host::ModelOutput(model, row.bytes);
    EXPECT_EQ(model.sure, row.sure) << row.name;
    EXPECT_EQ(model.row, row.row) << row.name;
    EXPECT_EQ(model.column, row.column) << row.name;
  }
}

TEST(ScreenModel, AReportAtTheLastColumnLeavesTheWrapOpen) {
  host::ScreenModel model;
  host::ModelResize(model, 24, 80);
  // Column 80 of 80 is reported both when the cursor merely stands there and when a full row waits
  // to wrap, so the model cannot tell which.
  host::ModelReport(model, 5, 80);
  host::ModelOutput(model, "\r\n");
  EXPECT_TRUE(model.sure);  // CR settles it
  // The reported row 5 is row 4 counted from 0, and the LF goes one down.
  EXPECT_EQ(model.row, 5);

  // The second report brings the doubt back. The "x" then either overwrites the last column or
  // goes to the start of the next row.
  host::ModelReport(model, 5, 80);
  host::ModelOutput(model, "x");
  EXPECT_FALSE(model.sure);  // did it wrap first or not?
}

// What decides whether a way out must end the line first.
TEST(ScreenModel, KnowsTheFirstColumnAlsoWhereUnsure) {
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
    // Starts at column 8 counted from 0, so that a row expecting true has to earn it by its bytes.
    host::ModelReport(model, 3, 9);
    model.newline_returns = row.newline_returns;
    host::ModelOutput(model, row.bytes);
    EXPECT_EQ(model.at_line_start, row.at_line_start) << row.name;
  }
  host::ScreenModel model;
  // A move counts from 0, unlike a report: column 0 is the first one.
  host::ModelMove(model, 2, 0);
  EXPECT_TRUE(model.at_line_start) << "moved to the first column";
  host::ModelMove(model, 2, 5);
  EXPECT_FALSE(model.at_line_start) << "moved along the row";
}

// What decides whether a column asked for can be placed absolutely: after
// a stop or a resize only a CR, a report or a move finds the column again.
TEST(ScreenModel, KnowsTheColumnUntilTheCursorMayHaveMovedUnseen) {
  struct Row {
    const char* name;
    bool resized_first;
    std::string bytes;
    bool column_sure;
  };
  const Row rows[] = {
      {"text", false, "Copy", true},
      {"a UTF-8 name", false, "\xc3\xa9", false},
      {"an escape sequence", false, "\x1b[5C", false},
      {"resized, then text", true, "Copy", false},
      {"resized, then CR and text", true, "\rCopy", true},
      {"resized, then CR and a UTF-8 name", true, "\r\xc3\xa9", false},
  };
  for (const Row& row : rows) {
    host::ScreenModel model;
    host::ModelResize(model, 24, 80);
    host::ModelReport(model, 3, 9);
    // The same size again is enough to lose the column. A CR finds it again whatever the width, so
    // "\rCopy" ends at a known column 4.
    if (row.resized_first) host::ModelResize(model, 24, 80);
    host::ModelOutput(model, row.bytes);
    EXPECT_EQ(model.column_sure, row.column_sure) << row.name;
  }
  host::ScreenModel model;
  host::ModelResize(model, 24, 80);
  // No report came after the resize: the move alone settles the column.
  host::ModelMove(model, 2, 5);
  EXPECT_TRUE(model.column_sure) << "moved along the row";
  // Column 120 is past the width of 80 and is held at 79. If the real screen were wider, the
  // cursor would stand elsewhere.
  host::ModelMove(model, 2, 120);
  EXPECT_FALSE(model.column_sure) << "held at the last column of a width that may be a guess";
}

TEST(ScreenModel, MovesStayOnTheScreenAndResizeUnsettles) {
  host::ScreenModel model;
  host::ModelResize(model, 24, 80);
  host::ModelReport(model, 1, 1);
  // Both are beyond the 24 by 80 screen, so they are held at its last row and column, 23 and 79.
  host::ModelMove(model, 30, 120);
  EXPECT_EQ(model.row, 23);
  EXPECT_EQ(model.column, 79);
  host::ModelOutput(model, "x");  // a move clears a pending wrap: this one overwrites
  EXPECT_EQ(model.row, 23);
  // A smaller screen pulls the cursor inside: row 23 becomes 9 and column 79 becomes 39. That is
  // only a guess at where the terminal put it, so the model is no longer sure.
  host::ModelResize(model, 10, 40);
  EXPECT_FALSE(model.sure);
  EXPECT_EQ(model.row, 9);
  EXPECT_EQ(model.column, 39);
}

}  // namespace
