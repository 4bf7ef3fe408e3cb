// Sources whose reads come back short, end too early or fail part way:
// the copy is whole, or it is an error of that file, never a short copy
// that passes for a whole one.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "copy/run_state.h"
#include "copy/text.h"
#include "tests/driver/fixture.h"
#include "tests/fuse/served_files.h"

namespace driver_test {
namespace {

struct ReadRow {
  const char* name;
  fusetest::ServedFile file;
  size_t copied;  // the copy holds this many of the file's first bytes
  bool fails;     // Error Reading Source, and the file counts as not copied
};

void PrintTo(const ReadRow& row, std::ostream* out) { *out << row.name; }

class Reads : public DriverTest, public testing::WithParamInterface<ReadRow> {};

TEST_P(Reads, CopyWholeOrReportTheSource) {
  const ReadRow& row = GetParam();
  MakeDir("served");
  fusetest::ServedFiles served(At("served"), {row.file});
  if (!served.failure().empty()) GTEST_SKIP() << served.failure();
  std::string source = At("served/" + row.file.name);

  int status = RunProgram(source + " " + At("copy.bin"));
  std::string output = AfterBanner();
  std::string line = "Copying " + copy::ShownName(source) + " to " + Shown("copy.bin");
  EXPECT_TRUE(output.starts_with(line)) << output;
  if (row.fails) {
    EXPECT_EQ(status, 1) << output;
    EXPECT_TRUE(output.ends_with("\r\nError Reading Source (" + copy::ShownName(source) + ")\r\n")) << output;
  } else {
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(output.ends_with("     \r\n")) << output;
  }
  std::string copied = Contents("copy.bin");
  EXPECT_EQ(copied.size(), row.copied);
  EXPECT_TRUE(copied == row.file.bytes.substr(0, copied.size())) << "the bytes copied are the file's";
}

fusetest::ServedFile File(const char* name, size_t size) {
  fusetest::ServedFile file;
  file.name = name;
  file.bytes = Pattern(size);
  return file;
}

ReadRow ShortPieces() {
  ReadRow row{"replies_in_short_pieces", File("pieces.bin", 5 * 8192 + 100), 5 * 8192 + 100, false};
  row.file.most_per_read = 1000;
  return row;
}

ReadRow PseudoFile() {
  // Like /proc/cpuinfo: its size shows as 0, its reads give everything.
  ReadRow row{"a_pseudo_file_of_size_0", File("pseudo", 20000), 20000, false};
  row.file.reported_size = 0;
  row.file.most_per_read = 3000;
  return row;
}

ReadRow EarlyEnd() {
  // A server gone away: the end comes while the file still shows 40000
  // bytes. The piece of block 3 read before it is in the partial copy.
  ReadRow row{"an_end_before_the_size_shown", File("lost.bin", 40000), 20000, true};
  row.file.ends_at = 20000;
  return row;
}

ReadRow FaultPartWay() {
  ReadRow row{"a_read_fault_part_way_through_a_block", File("fault.bin", 40000), 8192, true};
  row.file.most_per_read = 1000;
  row.file.fails_at = 13000;
  return row;
}

ReadRow CutMeanwhile() {
  // The owner cuts the file while it is copied: it ends where it now ends.
  ReadRow row{"cut_by_its_owner_meanwhile", File("cut.bin", 40000), 20000, false};
  row.file.cut_at = 20000;
  return row;
}

ReadRow EarlyEndThroughThePageCache() {
  // As sshfs reads by default. The kernel takes the server's short answer
  // for the end of the file, and cuts the size it keeps to match: only the
  // server, asked anew, still shows the file's own size.
  ReadRow row = EarlyEnd();
  row.name = "an_end_before_the_size_shown_through_the_kernels_caches";
  row.file.page_cache = true;
  row.file.attributes_kept = 60;
  return row;
}

ReadRow GrownMeanwhile() {
  // Another program appends just as the read after two whole blocks finds
  // the end: that end is no early one, and the copy takes what is there
  // once it reads again.
  ReadRow row{"grown_by_another_program_at_its_end", File("grown.bin", 40000), 40000, false};
  row.file.grows_at = {2 * 8192};
  return row;
}

ReadRow GrownTwiceInOneBlock() {
  ReadRow row{"grown_twice_within_one_block", File("twice.bin", 40000), 40000, false};
  row.file.grows_at = {2 * 8192, 20000};
  return row;
}

INSTANTIATE_TEST_SUITE_P(Sources, Reads,
                         testing::Values(ShortPieces(), PseudoFile(), EarlyEnd(), EarlyEndThroughThePageCache(),
                                         FaultPartWay(), CutMeanwhile(), GrownMeanwhile(),
                                         GrownTwiceInOneBlock()),
                         [](const testing::TestParamInfo<ReadRow>& info) { return std::string(info.param.name); });

// The kernel's own pseudo-file: its size shows as 0 and its reads come
// back short, a few processors' worth each. Only the clock speeds may
// change between two reads of it.
TEST_F(DriverTest, APseudoFileOfTheKernelIsCopiedWhole) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> kept;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.find("MHz") == std::string::npos) kept.push_back(line);
    }
    return kept;
  };
  ASSERT_EQ(RunProgram("/proc/cpuinfo " + At("cpu.txt")), 0) << AfterBanner();
  std::ifstream in("/proc/cpuinfo");
  std::stringstream now;
  now << in.rdbuf();
  ASSERT_GT(now.str().size(), 0u);
  EXPECT_EQ(lines(Contents("cpu.txt")), lines(now.str()));
}

// A block that comes in pieces is tested for locks before every piece: a
// write lock that another user takes between two of them is met, not read
// through.
TEST_F(DriverTest, ALockTakenBetweenTwoPiecesOfABlockIsMet) {
  MakeDir("served");
  fusetest::ServedFile file = File("locked.bin", 3 * 8192);
  file.most_per_read = 1000;
  std::string source = At("served/locked.bin");
  Holder* other = nullptr;
  file.on_read = [&other](uint64_t offset) {
    if (offset >= 1000 && other != nullptr) other->WriteLock(4000, 100);
  };
  fusetest::ServedFiles served(At("served"), {file});
  if (!served.failure().empty()) GTEST_SKIP() << served.failure();
  Holder holder(source);
  other = &holder;
  const std::string prompt = "File Locked - Retry in 5 secs: (S)kip, (A)bort? ";
  scripted::TypeAfter(prompt, "s");

  EXPECT_EQ(RunProgram(source + " " + At("copy.bin")), 1);
  std::string line = "Copying " + copy::ShownName(source) + " to " + Shown("copy.bin");
  EXPECT_EQ(AfterBanner(), line + "....\r\n" + prompt + "S\r\n");
  EXPECT_FALSE(Exists("copy.bin")) << "the partial copy stays";
}

}  // namespace
}  // namespace driver_test
