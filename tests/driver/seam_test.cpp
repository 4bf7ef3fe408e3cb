// The copy driver over a recording file half: what it asks of the files,
// and what it makes of answers that a real disk gives only by chance.
#include <gtest/gtest.h>

#include <vector>

#include "copy/run_state.h"
#include "tests/driver/fixture.h"
#include "tests/recording/recording_files.h"
#include "tests/scripted/scripted_machine.h"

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
    if (call.function != "ReadFile" && call.function != "WriteFile") continue;
    const recording::Call* open = OpenBehind(calls, i);
    ASSERT_NE(open, nullptr) << "call " << i << " on a handle that is not open";
    if (call.function == "ReadFile") {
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
}

}  // namespace
}  // namespace driver_test
