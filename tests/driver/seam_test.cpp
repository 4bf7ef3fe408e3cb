// The copy driver over a recording file half: what it asks of the files,
// and what it makes of answers that a real disk gives only by chance.
#include <gtest/gtest.h>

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

TEST(DriverOverSeam, CopyOpensWithTheSharingItNeeds) {
  scripted::Reset();
  recording::Reset();
  recording::SetFound({"A.TXT"});
  recording::SetTransfer(100);  // a file of 100 bytes
  ASSERT_EQ(RunWith("*.* OUT"), 0);

  // The source deny-none; the existence test deny-none; the in-use probe and
  // the write exclusive; then the two stamp reads and the re-dating.
  std::vector<std::pair<std::string, uint8_t>> opens;
  for (const recording::Call& call : recording::CallsOf("OpenFile")) opens.push_back({call.path, call.mode});
  std::vector<std::pair<std::string, uint8_t>> expected = {
      {"A.TXT", 0x40}, {"OUT", 0x40}, {"OUT", 0x12}, {"OUT", 0x11},
      {"A.TXT", 0x40}, {"A.TXT", 0x40}, {"OUT", 0x01}};
  EXPECT_EQ(opens, expected);
  ASSERT_EQ(recording::CallsOf("CreateFile").size(), 1u);
  EXPECT_EQ(recording::CallsOf("CreateFile")[0].path, "OUT");
  // One read of a whole block, then the write of what came.
  ASSERT_EQ(recording::CallsOf("ReadFile").size(), 1u);
  EXPECT_EQ(recording::CallsOf("ReadFile")[0].asked, 8192);
  ASSERT_EQ(recording::CallsOf("WriteFile").size(), 1u);
  EXPECT_EQ(recording::CallsOf("WriteFile")[0].asked, 100);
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

}  // namespace
}  // namespace driver_test
