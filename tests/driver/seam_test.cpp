// The copy driver over a recording file half: what it asks of the files,
// and what it makes of answers that a real disk gives only by chance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "copy/run_state.h"
#include "tests/driver/fixture.h"
#include "tests/recording/recording_files.h"
#include "tests/scripted/scripted_machine.h"
#include "tests/support/rows.h"

namespace driver_test {
namespace {

int RunWith(const std::string& tail) {
  scripted::SetTail(tail);
  return scripted::Run([] { copy::Main(); });
}

TEST(DriverOverSeam, SearchCodeWithoutATextIsShownAsItsNumber) {
  scripted::Reset();
  recording::Reset();
  recording::SetFound({}, 83);
  EXPECT_EQ(RunWith("*.*"), 1);
  EXPECT_EQ(scripted::Output(), kBanner + "No Source File(s) Found (83)\r\n");
}

// A create of any kind: of a new file, or one made like another.
bool IsCreate(const recording::Call& call) { return call.function.rfind("CreateFile", 0) == 0; }

// The open or create that gave the handle of calls[at], if no close has
// ended it since.
const recording::Call* OpenBehind(const std::vector<recording::Call>& calls, size_t at) {
  for (size_t i = at; i-- > 0;) {
    const recording::Call& call = calls[i];
    if (call.handle != calls[at].handle) continue;
    if (call.function == "CloseFile") return nullptr;
    if (call.function == "OpenFile" || IsCreate(call)) return &call;
  }
  return nullptr;
}

// What others rely on while a file is copied, whatever the order of the
// opens: the source is never shut to them, an existing destination is tested
// for them before it is cut, and every byte goes into a destination held
// exclusively.
TEST(DriverOverSeam, CopyKeepsTheSharingOthersRelyOn) {
  scripted::Reset();
  recording::Reset();
  recording::SetFound({"A.TXT"});
  recording::SetTransfer(100);  // a file of 100 bytes; every open succeeds, so OUT exists
  ASSERT_EQ(RunWith("*.* OUT"), 0);
  const std::vector<recording::Call>& calls = recording::Calls();

  size_t cut = calls.size();
  bool tested_before_cut = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    const recording::Call& call = calls[i];
    if (call.path == "A.TXT") {
      EXPECT_EQ(call.function, "OpenFile") << "call " << i;
      EXPECT_EQ(call.mode, 0x40) << "call " << i << ": the source is opened read only, deny none";
    }
    if (call.path == "OUT" && IsCreate(call) && cut == calls.size()) cut = i;
    if (call.path == "OUT" && call.function == "OpenFile" && i < cut && call.mode >> 4 == 1) {
      tested_before_cut = true;  // an exclusive open: nobody else has it
    }
  }
  ASSERT_LT(cut, calls.size()) << "OUT was never created";
  EXPECT_TRUE(tested_before_cut) << "OUT was cut without a test for other holders";

  size_t written = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const recording::Call& call = calls[i];
    if (call.function != "ReadFileToWrite" && call.function != "WriteFile") continue;
    const recording::Call* open = OpenBehind(calls, i);
    ASSERT_NE(open, nullptr) << "call " << i << " on a handle that is not open";
    if (call.function == "ReadFileToWrite") {
      EXPECT_EQ(open->path, "A.TXT") << "call " << i;
      EXPECT_EQ(call.asked, 8192) << "call " << i << ": reads are of whole blocks";
      continue;
    }
    EXPECT_EQ(open->path, "OUT") << "call " << i;
    // A create holds what it made exclusively; an open must ask for it.
    if (open->function == "OpenFile") {
      EXPECT_EQ(open->mode >> 4, 1) << "call " << i << ": written while others may open it";
      EXPECT_NE(open->mode & 3, 0) << "call " << i << ": written through a handle opened to read";
    }
    written += call.asked;
  }
  EXPECT_EQ(written, 100u);
  // A new copy is made like its open source (its permission bits).
  ASSERT_EQ(recording::CallsOf("CreateFileLike").size(), 1u);
  EXPECT_EQ(recording::CallsOf("CreateFileLike")[0].model, recording::CallsOf("OpenFile")[0].handle);
}

// However many files fail, the run did not copy them all: a count that
// wraps would call 65,536 failures a success.
TEST(DriverOverSeam, AnyNumberOfFailedFilesEndsInStatusOne) {
  for (size_t failures : {size_t{1}, size_t{32768}, size_t{65536}}) {
    scripted::Reset();
    recording::Reset();
    std::vector<std::string> names;
    for (size_t i = 0; i < failures; ++i) names.push_back(std::to_string(i) + ".TXT");
    recording::SetFound(names);
    recording::SetOpenAnswer(65);  // every source refused
    EXPECT_EQ(RunWith("*.*"), 1) << failures;
    EXPECT_EQ(recording::CallsOf("OpenFile").size(), failures) << failures;
  }
}

// The stamp is read from the open source and set on the held copy before
// either is closed by anyone else's leave.
TEST(DriverOverSeam, ACompleteCopyIsDatedThroughItsHandlesBeforeTheyClose) {
  scripted::Reset();
  recording::Reset();
  recording::SetFound({"A.TXT"});
  recording::SetTransfer(100);
  recording::SetStamp(0x6B7D, 0x1EEE);
  ASSERT_EQ(RunWith("*.* OUT"), 0);
  // From the first stamp read on: both stamp words from the open source,
  // its close, the stamp set on the held copy, then the copy's close.
  std::vector<std::pair<std::string, uint16_t>> closing;
  for (const recording::Call& call : recording::Calls()) {
    if (call.function == "GetFileStamp" || !closing.empty()) closing.push_back({call.function, call.handle});
  }
  closing.resize(std::min<size_t>(closing.size(), 5));
  EXPECT_EQ(closing, (std::vector<std::pair<std::string, uint16_t>>{
                         {"GetFileStamp", 7}, {"GetFileStamp", 7}, {"CloseFile", 7}, {"SetFileStamp", 8},
                         {"CloseFile", 8}}));
  ASSERT_EQ(recording::CallsOf("SetFileStamp").size(), 1u);
  EXPECT_EQ(recording::CallsOf("SetFileStamp")[0].time, 0x6B7D);
  EXPECT_EQ(recording::CallsOf("SetFileStamp")[0].date, 0x1EEE);
}

// What a real disk does only by chance: a close that fails (a network file
// system reporting a write only then), a stamp that cannot be read or set.
struct ClosingRow {
  const char* name;
  uint16_t failing_close;  // 7 the source, 8 the destination, 0 none
  int16_t stamp_read;      // GetFileStamp's answer
  int16_t dating;          // SetFileStamp's answer
  const char* message;
  bool dated;  // the stamp was set (the host takes it back after a failed close)
};

const ClosingRow kClosingRows[] = {
    {"the source's close fails", 7, 0, 0, "Error Reading Source (A.TXT)", false},
    {"the destination's close fails", 8, 0, 0, "Error Writing Destination (OUT)", true},
    {"the source's stamp cannot be read", 0, 6, 0, "Error Reading Source (A.TXT)", false},
    {"the copy cannot be dated", 0, 0, 65, "Error Writing Destination (OUT)", true},
};

class ClosingFails : public testing::TestWithParam<ClosingRow> {};

TEST_P(ClosingFails, IsAnErrorOfThatFileAndTheCopyDoesNotCount) {
  const ClosingRow& row = GetParam();
  scripted::Reset();
  recording::Reset();
  recording::SetFound({"A.TXT", "B.TXT"});
  recording::SetTransfer(100);
  recording::SetStamp(0x6B7D, 0x1EEE, row.stamp_read);
  recording::SetDatingAnswer(row.dating);
  if (row.failing_close != 0) recording::SetCloseAnswer(row.failing_close, 6);
  EXPECT_EQ(RunWith("*.* OUT"), 1) << row.name;
  // The line of the copy ends as for a complete copy; the error follows on
  // a line of its own, and the run goes on.
  std::string copy_a = "Copying A.TXT to OUT.... ...     \r\n";
  std::string copy_b = "Copying B.TXT to OUT.... ...     \r\n";
  std::string failed = std::string(row.message) + "\r\n";
  EXPECT_TRUE(scripted::Output().starts_with(kBanner + copy_a + failed + copy_b)) << row.name << ":\n"
                                                                                 << scripted::Output();
  // Both files meet the same failure.
  EXPECT_EQ(recording::CallsOf("SetFileStamp").size(), row.dated ? 2u : 0u) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Seam, ClosingFails, testing::ValuesIn(kClosingRows),
                         [](const testing::TestParamInfo<ClosingRow>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != 0; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// What the host remembers between calls (platform/dos_bios.h) holds only for
// calls made in the order it needs: the driver's side of each such rule, as
// the file half sees it. A call is shown as its function, then the name or
// the handle, the mode byte of an open, and for a write whether its bytes
// are those the latest read filled.
std::string Shown(const recording::Call& call, const char* latest_read) {
  char shown[512];
  int length = std::snprintf(shown, sizeof shown, "%s", call.function.c_str());
  auto more = [&](const char* format, auto... values) {
    if (length < 0 || static_cast<size_t>(length) >= sizeof shown) return;  // the rest is cut
    length += std::snprintf(shown + length, sizeof shown - static_cast<size_t>(length), format, values...);
  };
  if (!call.path.empty()) more(" %s", call.path.c_str());
  if (call.path.empty() && call.handle != 0) more(" %u", unsigned{call.handle});
  if (call.function == "OpenFile") more(call.exact ? " %02Xh exact" : " %02Xh", unsigned{call.mode});
  if (call.function == "WriteFile") more(" %u %s", unsigned{call.asked}, call.bytes == latest_read ? "as read" : "elsewhere");
  return shown;
}

struct OrderRow {
  const char* name;
  uint16_t source_size;
  const char* from;  // the excerpt starts at the first call shown so
  std::vector<std::string> calls;
};

void PrintTo(const OrderRow& row, std::ostream* out) { *out << row.name; }

const OrderRow kOrderRows[] = {
    // The kept descriptor: an overwrite's tests and create go on from one
    // descriptor to the next, its lock held from the existence test to the
    // end of the copy.
    {"an existing destination's tests and create follow each other",
     100,
     "OpenFile OUT",
     {"OpenFile OUT 40h exact", "CloseFile 8", "OpenFile OUT 12h", "CloseFile 8", "CreateFileLike OUT"}},
    // Write-through at the source's end and the hole: the last block is
    // written straight after the read that came short, from its buffer.
    {"the last block is written from the read that reached the end",
     100,
     "ReadFileToWrite",
     {"ReadFileToWrite 7", "WriteFile 8 100 as read", "GetFileStamp 7"}},
    // The deferred cut: a copy of nothing is dated before its close, which
    // cuts the existing file it was created over.
    {"a copy of an empty file is dated before its close",
     0,
     "ReadFileToWrite",
     {"ReadFileToWrite 7", "GetFileStamp 7", "GetFileStamp 7", "CloseFile 7", "SetFileStamp 8", "CloseFile 8"}},
    // The reported directory: the test of a word for a directory goes back
    // by exactly the text that the drive's directory was given as.
    {"a directory test goes back to the directory reported just before",
     100,
     "GetCurrentDirectory",
     {"GetCurrentDirectory", "ChangeDirectory *.*", "ChangeDirectory \\WORK\\a\\b"}},
};

class CallOrder : public testing::TestWithParam<OrderRow> {};

TEST_P(CallOrder, IsTheOneTheHostsMemoryNeeds) {
  const OrderRow& row = GetParam();
  scripted::Reset();
  recording::Reset();
  recording::SetFound({"A.TXT"});
  recording::SetTransfer(row.source_size);  // every open succeeds, so OUT exists
  recording::SetDirectory(2, "WORK\\a\\b");
  ASSERT_EQ(RunWith("*.* OUT"), 0);
  std::vector<std::string> excerpt;
  const char* latest_read = nullptr;
  for (const recording::Call& call : recording::Calls()) {
    if (call.function == "DosVersion") continue;  // it asks nothing of a file and ends nothing
    std::string shown = Shown(call, latest_read);
    bool starts = shown.starts_with(row.from);
    if ((starts || !excerpt.empty()) && excerpt.size() < row.calls.size()) excerpt.push_back(shown);
    if (call.function == "ReadFileToWrite") latest_read = call.bytes;
  }
  EXPECT_EQ(excerpt, row.calls);
}

INSTANTIATE_TEST_SUITE_P(Seam, CallOrder, testing::ValuesIn(kOrderRows), rows::ByName());

}  // namespace
}  // namespace driver_test
