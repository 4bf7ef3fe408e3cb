// Relative names stay relative to the directory the program was started in,
// whatever that directory is called.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"

namespace end_to_end {
namespace {

// A backslash is a separator in every DOS name, but a Linux directory may
// hold one in its name. Testing the source for a directory steps into it
// and back; the way back must lead to the very directory it left, not to
// the one the backslash spells as a DOS name.
TEST(StartedIn, ADirectoryWhoseNameHoldsABackslash) {
  TempDir made;
  ASSERT_FALSE(made.path().empty());
  const std::string& root = made.path();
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
}

// Started in a directory whose name the program cannot have, relative names
// still go where the process stands, and never to the root.
class StartedWithoutAName : public ::testing::Test {
 protected:
  void SetUp() override { back_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
  void TearDown() override {
    if (back_ >= 0 && fchdir(back_) == 0) close(back_);
  }
  // Names unique to this run, so that one found at the root is ours.
  std::string Unique(const std::string& stem) const { return "lx-" + std::to_string(getpid()) + "-" + stem; }
  int back_ = -1;
};

std::string ReadAt(int directory, const std::string& name) {
  int fd = openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(missing)";
  std::string bytes(256, '\0');
  ssize_t n = read(fd, bytes.data(), bytes.size());
  close(fd);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

TEST_F(StartedWithoutAName, ARemovedDirectoryRefusesWhatWouldGoThere) {
  TempDir dir;
  std::string name = Unique("removed.txt");
  WriteFile(dir.Sub("src") + "/" + name, "data");
  std::string gone = dir.Sub("gone");
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  binary::PipeResult result = binary::RunWithPipes({{dir.path() + "/src/" + name}, "", ""});
  ASSERT_EQ(fchdir(back_), 0);
  bool at_root = Exists("/" + name);
  unlink(("/" + name).c_str());
  EXPECT_FALSE(at_root) << "copied to the root";
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_EQ(Body(result.output), "Destination File Error (" + Upper(name) + ")\r\n");
}

TEST_F(StartedWithoutAName, ADirectoryDeeperThanPathMaxIsWhereCopiesGo) {
  TempDir dir;
  std::string far = Unique("far.txt");
  std::string here = Unique("here.txt");
  WriteFile(dir.Sub("src") + "/" + far, "far");
  // 25 levels of 200 bytes: the path is longer than PATH_MAX, so it is
  // built one level at a time, each from the one above.
  const std::string level(200, 'd');
  std::vector<int> levels = {open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(mkdirat(levels.back(), level.c_str(), 0755), 0);
    levels.push_back(openat(levels.back(), level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(levels.back(), 0);
  }
  int deep = levels.back();
  int fd = openat(deep, here.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "deep", 4), 4);
  close(fd);
  ASSERT_EQ(mkdirat(deep, "sub", 0755), 0);

  ASSERT_EQ(fchdir(deep), 0);
  binary::PipeResult relative = binary::RunWithPipes({{here, "sub"}, "", ""});
  binary::PipeResult from_afar = binary::RunWithPipes({{dir.path() + "/src/" + far}, "", ""});
  ASSERT_EQ(fchdir(back_), 0);
  bool at_root = Exists("/" + far) || Exists("/sub/" + here);
  unlink(("/" + far).c_str());
  unlink(("/sub/" + here).c_str());

  EXPECT_FALSE(at_root) << "copied to the root";
  EXPECT_EQ(relative.status, 0) << relative.output;
  EXPECT_EQ(ReadAt(deep, "sub/" + here), "deep");
  EXPECT_EQ(from_afar.status, 0) << from_afar.output;
  EXPECT_EQ(ReadAt(deep, far), "far");

  // Taken down the way it was built.
  unlinkat(deep, ("sub/" + here).c_str(), 0);
  unlinkat(deep, "sub", AT_REMOVEDIR);
  unlinkat(deep, here.c_str(), 0);
  unlinkat(deep, far.c_str(), 0);
  for (size_t i = levels.size() - 1; i > 0; --i) {
    close(levels[i]);
    unlinkat(levels[i - 1], level.c_str(), AT_REMOVEDIR);
  }
  close(levels[0]);
}

// A word spelled in another case than its file is looked up in a listing
// of its directory, kept while only the program itself changes the
// directory. Here the program creates files in that directory (a copy of
// big.bin, then of small.txt) while another program, during the first copy,
// creates z.txt: the word D/Z.TXT after them must find it.
TEST(KeptListing, AFileAnotherProgramCreatedAmongTheProgramsOwnIsFound) {
  TempDir dir;
  const std::string d = dir.Sub("D");
  const std::string s = dir.Sub("S");
  WriteFile(d + "/x.txt", "x");
  WriteFile(s + "/big.bin", Pattern(2048 * 8192));
  WriteFile(s + "/small.txt", "small");
  // A listing is kept only of a directory left alone for over two seconds.
  struct stat st;
  ASSERT_EQ(stat(d.c_str(), &st), 0);
  while (time(nullptr) - std::max(st.st_ctim.tv_sec, st.st_mtim.tv_sec) <= 2) usleep(100 * 1000);
  StalledRun run({d + "/X.TXT", s + "/big.bin", s + "/small.txt", d + "/Z.TXT", d});
  ASSERT_TRUE(run.WaitUntilStalled());
  WriteFile(d + "/z.txt", "z");
  run.Finish();
  const std::string body = Body(run.output());
  EXPECT_EQ(Count(body, "No Source File(s) Found"), 0u) << body.substr(body.size() > 300 ? body.size() - 300 : 0);
  EXPECT_NE(body.find("Cannot Create (" + Upper(d) + "/Z.TXT) - Currently in Use!"), std::string::npos)
      << "found, and refused as a copy onto itself";
}

}  // namespace
}  // namespace end_to_end
