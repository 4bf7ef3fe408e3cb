/*
 * Sets up real files under a temporary root and runs the copy program on the scripted machine. A
 * test makes its files and scripts its keys after the reset, calls RunProgram, then reads the
 * output through AfterBanner and the results through the file helpers.
 */
#include "tests/driver/fixture.h"

#include <signal.h>

#include "tests/support/clock.h"

namespace driver_test {

const std::string kBanner =
    "\r\nLANXFER.EXE [source] [destination]    *Network Compatible*\r\n"
    "Version 1.0, by the LANXFER developers\r\n\r\n";

void DriverTest::SetUp() {
  // As the program's start does, which these tests do not run: a lease
  // broken in the instant that an exclusive open holds it raises SIGIO.
  signal(SIGIO, SIG_IGN);
  scripted::Reset();
  root_ = support::MakeTempDir();
  // With an empty root, At("src") would give "/src", outside any temporary directory.
  ASSERT_FALSE(root_.empty());
}

void DriverTest::TearDown() { support::RemoveTree(root_); }

void DriverTest::MakeDir(const std::string& relative) { std::filesystem::create_directories(At(relative)); }

void DriverTest::StartAgain(const std::vector<std::string>& directories) {
  scripted::Reset();
  for (const std::string& directory : directories) {
    // Removal comes first because create_directories keeps what an existing directory holds; files
    // directly under the root stay.
    std::filesystem::remove_all(At(directory));
    MakeDir(directory);
  }
}

void DriverTest::MakeFile(const std::string& relative, const std::string& bytes) {
  ASSERT_TRUE(support::WriteFile(At(relative), bytes)) << relative;
}

std::string DriverTest::Contents(const std::string& relative) const { return support::ReadFile(At(relative)); }

bool DriverTest::Exists(const std::string& relative) const { return std::filesystem::exists(At(relative)); }

std::filesystem::file_time_type DriverTest::Stamp(const std::string& relative) const {
  return std::filesystem::last_write_time(At(relative));
}

void DriverTest::SetStamp(const std::string& relative, int64_t nanoseconds_since_epoch) {
  // Splits the count into seconds and the rest: 1000000000123456789 gives 1000000000 s and
  // 123456789 ns.
  ASSERT_TRUE(support::SetTime(At(relative), static_cast<time_t>(nanoseconds_since_epoch / 1000000000),
                               static_cast<long>(nanoseconds_since_epoch % 1000000000)))
      << relative;
}

int DriverTest::RunProgram(const std::string& tail) {
  scripted::SetTail(tail);
  return scripted::Run([] { copy::Main(); });
}

std::string DriverTest::AfterBanner() const {
  const std::string& output = scripted::Output();
  EXPECT_EQ(output.substr(0, kBanner.size()), kBanner);
  // substr throws when its start lies past the end, so output shorter than the banner gives an
  // empty string.
  return output.size() < kBanner.size() ? std::string() : output.substr(kBanner.size());
}

}  // namespace driver_test
