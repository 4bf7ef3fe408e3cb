// The file services' rules where the DOS-visible detail matters: mode
// bytes, empty names, whole names, kept outputs and short transfers, seen
// at a recording seam.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/file_services.h"
#include "tests/recording/recording_files.h"
#include "tests/support/rows.h"

namespace {

using recording::CallsOf;

// These tests call the platform file functions and check two things: the outputs they store and
// the host calls the recording layer kept, which CallsOf returns by function name. A typical test
// sets the host's answers, makes the call, then compares. The fixture resets the recording before
// each test, and the parameterised suites derive from it, so their rows start from the same state.
// Tests that loop over several cases reset again inside the loop. Outputs mostly start at marker
// values such as 55, 77 or 99, so that an output left alone can be told from one that was stored.
class FileRules : public ::testing::Test {
 protected:
  void SetUp() override { recording::Reset(); }
};

// The search area belongs to the process and stays filled once anything has
// searched, so this looks at it from a process of its own: re-executed with
// only this test, not forked from one whose other tests may have searched.
TEST(FileRulesFreshProcess, FoundNameBeforeAnySearchCopiesNothing) {
  // GoogleTest reads this flag when the EXPECT_EXIT below starts its child, so it has to be set
  // first. GoogleTest puts its flags back after the test, so other tests are unaffected.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child has only its exit code and stderr to report with, and both must match. The count
  // starts at 55, so the expected 0 proves that FoundName stored it, while the 32 blanks must
  // survive unchanged. On a failure the child prints the buffer it got instead.
  EXPECT_EXIT(
      {
        std::string buffer(32, ' ');
        int16_t count = 55;
        platform::FoundName(buffer, count);
        bool untouched = buffer == std::string(32, ' ');
        std::fprintf(stderr, "count %d, buffer %s\n", count, untouched ? "untouched" : buffer.c_str());
        std::exit(count == 0 && untouched ? 0 : 1);
      },
      testing::ExitedWithCode(0), "count 0, buffer untouched");
}

struct OpenModeRow {
  const char* name;
  uint8_t version;
  int16_t access;
  int16_t sharing;
  // From DOS 3 on, the byte is the sharing value times 16 plus the access: sharing 1 with access 2
  // gives 0x12. Under DOS 2 the sharing part is dropped and the same request gives 0x02.
  uint8_t mode;
};
void PrintTo(const OpenModeRow& row, std::ostream* out) { *out << row.name; }

class OpenMode : public FileRules, public testing::WithParamInterface<OpenModeRow> {};

TEST_P(OpenMode, ByteFollowsTheDosVersion) {
  const OpenModeRow& row = GetParam();
  recording::SetVersion(row.version);
  int16_t handle = 99;
  int16_t error = 99;
  platform::FileOpen("A.TXT", row.access, row.sharing, handle, error);
  auto opens = CallsOf("OpenFile");
  // This has to be an ASSERT, because the lines after it index the first call.
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].mode, row.mode);
  EXPECT_EQ(handle, opens[0].handle);
  EXPECT_EQ(error, 0);
}

// The last row passes values too wide for their fields: access 5 keeps its low two bits, 1, and
// sharing 12 keeps its low three, 4, which makes 0x41. Without the masks the extra bits would
// spill into other parts of the byte.
INSTANTIATE_TEST_SUITE_P(
    Rows, OpenMode,
    testing::Values(OpenModeRow{"source, DOS 3", 3, 0, 4, 0x40},       // read, deny none
                    OpenModeRow{"probe, DOS 5", 5, 2, 1, 0x12},        // read and write, exclusive
                    OpenModeRow{"destination, DOS 5", 5, 1, 1, 0x11},  // write, exclusive
                    OpenModeRow{"source, DOS 2", 2, 0, 4, 0x00},
                    OpenModeRow{"probe, DOS 2", 2, 2, 1, 0x02},
                    OpenModeRow{"destination, DOS 2", 2, 1, 1, 0x01},
                    OpenModeRow{"access and sharing masked", 5, 5, 12, 0x41}),
    rows::ByName());

// The version in force when a file is opened decides its mode byte.
TEST_F(FileRules, EachOpenFollowsTheDosVersionOfItsMoment) {
  // There is no reset between the two opens, so both stay recorded in call order. A mode byte
  // worked out once and kept would show 0x00 twice.
  int16_t handle = 0, error = 0;
  recording::SetVersion(2);
  platform::FileOpen("A.TXT", 0, 4, handle, error);
  recording::SetVersion(3);
  platform::FileOpen("A.TXT", 0, 4, handle, error);
  auto opens = CallsOf("OpenFile");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].mode, 0x00);
  EXPECT_EQ(opens[1].mode, 0x40);
}

struct ProbeRow {
  const char* name;
  // The call is stored as a function because the test runs it twice per row, once for each DOS
  // version.
  std::function<void()> call;
  uint8_t mode_dos5;
  uint8_t mode_dos2;
  bool exact;  // the name taken exactly as spelled although the open only reads
};
void PrintTo(const ProbeRow& row, std::ostream* out) { *out << row.name; }

class Probes : public FileRules, public testing::WithParamInterface<ProbeRow> {};

TEST_P(Probes, OpenReadDenyNoneOrDateWithWriteCompatibilityAndCloseWhatTheyOpened) {
  const ProbeRow& row = GetParam();
  for (uint8_t version : {5, 2}) {
    // Without a reset in each pass, the DOS 2 pass would still see the open recorded under DOS 5,
    // and the count of one would fail.
    recording::Reset();
    recording::SetVersion(version);
    row.call();
    auto opens = CallsOf("OpenFile");
    ASSERT_EQ(opens.size(), 1u) << "DOS " << int(version);
    EXPECT_EQ(opens[0].mode, version == 5 ? row.mode_dos5 : row.mode_dos2) << "DOS " << int(version);
    EXPECT_EQ(opens[0].exact, row.exact);
    auto closes = CallsOf("CloseFile");
    ASSERT_EQ(closes.size(), 1u) << "DOS " << int(version);
    // One close is not enough; it must be for the handle that this open gave out, or the opened
    // file would stay open.
    EXPECT_EQ(closes[0].handle, opens[0].handle) << "DOS " << int(version);
  }
}

// These sit at namespace scope because the row lambdas capture nothing and run long after the rows
// were built.
int16_t flag = 0, a = 0, b = 0, c = 0;  // outputs nobody looks at

// FileExists is the test before an overwrite: it must see the file the
// create would cut, not another that differs only in case.
INSTANTIATE_TEST_SUITE_P(
    Rows, Probes,
    testing::Values(ProbeRow{"FileExists", [] { platform::FileExists("F", flag); }, 0x40, 0x00, true},
                    ProbeRow{"GetFileDate", [] { platform::GetFileDate("F", a, b, c); }, 0x40, 0x00, false},
                    ProbeRow{"GetFileTime", [] { platform::GetFileTime("F", a, b, c); }, 0x40, 0x00, false},
                    ProbeRow{"SetFileDateTime",
                             [] {
                               // The month is passed by reference and the date and time rows write
                               // to the same variable, so it is set to a valid month before each
                               // call.
                               a = 1;
                               platform::SetFileDateTime("F", a, 1, 1990, 0, 0, 0);
                             },
                             0x01, 0x01, false}),
    rows::ByName());

TEST_F(FileRules, EmptyNamesMakeNoCallAndStoreTheirOwnOutcome) {
  struct Row {
    const char* name;
    // Each call gets three outputs to fill. A function with fewer leaves the rest unnamed, and
    // those must still read 55 afterwards.
    std::function<void(int16_t&, int16_t&, int16_t&)> call;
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
    // A reset for each row keeps a host call made by one row from being blamed on the next.
    recording::Reset();
    int16_t first = 55, second = 55, third = 55;
    row.call(first, second, third);
    EXPECT_EQ(first, row.first) << row.name;
    EXPECT_EQ(second, row.second) << row.name;
    EXPECT_EQ(third, row.third) << row.name;
    for (const char* function : {"OpenFile", "CreateFile", "DeleteFile", "ChangeDirectory", "SelectDrive", "FindFirstFile"}) {
      EXPECT_TRUE(CallsOf(function).empty()) << row.name << " called " << function;
    }
  }
}

TEST_F(FileRules, NamesReachTheHostWhole) {
  std::string long_name = "C:\\" + std::string(120, 'N');
  // The NUL is added as a single character because a literal containing it would end there when
  // converted. The name is 9 characters long, and the comparisons below cover all 9, so a name cut
  // at the NUL fails.
  std::string with_nul = std::string("ABCDE") + '\0' + "FGH";
  for (const std::string& name : {long_name, with_nul}) {
    recording::Reset();
    int16_t handle = 0, error = 0, flag = 0;
    platform::FileOpen(name, 0, 4, handle, error);
    platform::FileCreate(name, 0, handle, error);
    platform::FileDelete(name, error);
    platform::IsDirectory(name, flag);
    platform::FindFirst(name, 0, error);
    // Using at(0) throws if the call was never made, which fails the test instead of reading past
    // an empty list. For ChangeDirectory, the first call is the one that tests the path.
    EXPECT_EQ(CallsOf("OpenFile").at(0).path, name);
    EXPECT_EQ(CallsOf("CreateFile").at(0).path, name);
    EXPECT_EQ(CallsOf("DeleteFile").at(0).path, name);
    EXPECT_EQ(CallsOf("ChangeDirectory").at(0).path, name);
    EXPECT_EQ(CallsOf("FindFirstFile").at(0).path, name);
  }
}

TEST_F(FileRules, RefusalsStoreTheCodeAndKeepWhatTheyDoNotName) {
  // This answer also governs the probes further down, which open the file too, until the reset
  // near the end.
  recording::SetOpenAnswer(5);
  int16_t handle = 33, error = 0;
  platform::FileOpen("A", 0, 4, handle, error);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(error, 5);

  recording::SetCreateAnswer(65);
  // A refused open or create clears the handle from 33 to 0, whereas FileOpen with an empty name
  // keeps it.
  handle = 33;
  platform::FileCreate("A", 0, handle, error);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(error, 65);

  // A refusal with code 5 still gives 0: FileExists has no output for the reason.
  int16_t flag = 44;
  platform::FileExists("A", flag);
  EXPECT_EQ(flag, 0);

  // Only the first output carries the failure, as -1; the other two keep the caller's values.
  int16_t month = 3, day = 4, year = 1999;
  platform::GetFileDate("A", month, day, year);
  EXPECT_EQ(month, -1);
  EXPECT_EQ(day, 4);
  EXPECT_EQ(year, 1999);
  int16_t hour = 3, minute = 4, seconds = 6;
  platform::GetFileTime("A", hour, minute, seconds);
  EXPECT_EQ(hour, -1);
  EXPECT_EQ(minute, 4);
  EXPECT_EQ(seconds, 6);
  // The month is -1 from the date read above, so it needs a fresh value for the next -1 to prove
  // anything.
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
  // The open succeeds here and reading the stamp fails with 6, so there is a handle that must
  // still be closed.
  recording::SetStamp(0, 0, 6);
  int16_t month = 3, day = 4, year = 1999;
  platform::GetFileDate("A", month, day, year);
  EXPECT_EQ(month, -1);
  EXPECT_EQ(day, 4);
  EXPECT_EQ(year, 1999);
  EXPECT_EQ(CallsOf("CloseFile").size(), 1u);
}

struct TransferRow {
  const char* name;
  bool reading;
  size_t length;
  uint16_t host_moves;
  int16_t host_code;
  // A host code is passed on as the error. With code 0 but fewer bytes moved than asked, the error
  // becomes -1 and the count stays true: 100 of 8192 gives 100 and -1.
  int16_t count, error;  // started at 77 and 77
  // False for an empty buffer, where the function returns without asking the host and both outputs
  // stay 77.
  bool host_called;
};
void PrintTo(const TransferRow& row, std::ostream* out) { *out << row.name; }

class Transfers : public FileRules, public testing::WithParamInterface<TransferRow> {};

TEST_P(Transfers, ReportShortTransfersAndRefusals) {
  const TransferRow& row = GetParam();
  recording::SetTransfer(row.host_moves, row.host_code);
  std::string buffer(row.length, 'o');
  int16_t count = 77, error = 77;
  if (row.reading) {
    platform::FileRead(9, buffer, count, error);
  } else {
    platform::FileWrite(9, buffer, count, error);
  }
  EXPECT_EQ(count, row.count);
  EXPECT_EQ(error, row.error);
  EXPECT_EQ(buffer.size(), row.length);
  auto calls = CallsOf(row.reading ? "ReadFile" : "WriteFile");
  ASSERT_EQ(calls.size(), row.host_called ? 1u : 0u);
  // With no call recorded there is nothing to index below.
  if (!row.host_called) return;
  EXPECT_EQ(calls[0].handle, 9);
  EXPECT_EQ(calls[0].asked, row.length);
  // For the read at the end, the buffer must hold 100 bytes of 'r' from the host, then 8092 of the
  // original 'o'.
  if (row.reading && row.host_code == 0) {
    // The bytes past the count keep what they held.
    EXPECT_EQ(buffer, std::string(row.host_moves, 'r') + std::string(row.length - row.host_moves, 'o'));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Transfers,
                         testing::Values(TransferRow{"full read", true, 8192, 8192, 0, 8192, 0, true},
                                         TransferRow{"read at the end", true, 8192, 100, 0, 100, -1, true},
                                         TransferRow{"read of nothing more", true, 8192, 0, 0, 0, -1, true},
                                         TransferRow{"locked read", true, 8192, 0, 5, 0, 5, true},
                                         TransferRow{"empty read buffer", true, 0, 0, 0, 77, 77, false},
                                         TransferRow{"full write", false, 8192, 8192, 0, 8192, 0, true},
                                         TransferRow{"full disk", false, 8192, 1000, 0, 1000, -1, true},
                                         TransferRow{"write fault", false, 10, 0, 29, 0, 29, true},
                                         TransferRow{"empty write buffer", false, 0, 0, 0, 77, 77, false}),
                         rows::ByName());

}  // namespace
