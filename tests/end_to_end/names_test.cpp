// Relative names stay relative to the directory the program was started in,
// whatever that directory is called.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"

namespace end_to_end {
namespace {

// A backslash is a separator in every DOS name, but a Linux directory may
// hold one in its name. Testing the source for a directory steps into it
// and back; the way back must lead to the very directory it left, not to
// the one the backslash spells as a DOS name.
TEST(StartedIn, ADirectoryWhoseNameHoldsABackslash) {
  char made[] = "/tmp/lxXXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  std::string root = made;
  std::string start = root + "/a\\b";
  std::filesystem::create_directories(start + "/src");
  std::filesystem::create_directories(start + "/dst");
  // The directory the backslash would spell, with files of the same names:
  // nothing may come from it or go to it.
  std::filesystem::create_directories(root + "/a/b/src");
  std::filesystem::create_directories(root + "/a/b/dst");
  WriteFile(start + "/src/one.txt", "right");
  WriteFile(root + "/a/b/src/one.txt", "wrong");

  binary::PipeResult result = binary::RunWithPipes({{"src", "dst"}, "", start});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(ReadFile(start + "/dst/one.txt"), "right") << result.output;
  EXPECT_FALSE(Exists(root + "/a/b/dst/one.txt"));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace end_to_end
