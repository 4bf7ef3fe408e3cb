// Whole runs that copy: the blocks, the spinner, the names, the dates, and
// every way a file can fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "copy/run_state.h"
#include "copy/text.h"
#include "tests/driver/fixture.h"
#include "tests/support/rows.h"

namespace driver_test {
namespace {

const std::string kFrames[5] = {"....", " ...", ". ..", ".. .", "... "};
constexpr int kFirstRow = 5;  // the banner takes four rows

// What the spinner prints for a file that takes `writes` writes: frame 0,
// then 1 to 4 over and over, then five blanks and the line end.
std::string SpinnerBytes(size_t writes) {
  std::string bytes = kFrames[0];
  for (size_t i = 0; i < writes; ++i) bytes += kFrames[1 + i % 4];
  return bytes + "     \r\n";
}

class CopyTest : public DriverTest {
 protected:
  std::string CopyLine(const std::string& from, const std::string& to) const {
    return "Copying " + Shown(from) + " to " + Shown(to);
  }
};

struct SizeRow {
  const char* name;
  size_t size;
  size_t writes;
};

const SizeRow kSizeRows[] = {
    {"empty", 0, 0},
    {"one byte", 1, 1},
    {"one whole block, then a read of nothing", 8192, 1},
    {"one block and a byte", 8193, 2},
    {"six reads, the last one short", 5 * 8192 + 100, 6},
};

void PrintTo(const SizeRow& row, std::ostream* out) { *out << row.name; }

class CopySizes : public CopyTest, public testing::WithParamInterface<SizeRow> {};

TEST_P(CopySizes, BlocksSpinnerBytesAndDate) {
  const SizeRow& row = GetParam();
  MakeDir("src");
  MakeDir("dst");
  MakeFile("src/f.bin", Pattern(row.size));
  SetStamp("src/f.bin", 1234567890123456789);

  ASSERT_EQ(RunProgram(At("src/f.bin") + " " + At("dst")), 0) << row.name;
  std::string line = CopyLine("src/f.bin", "dst/f.bin");
  EXPECT_EQ(AfterBanner(), line + SpinnerBytes(row.writes)) << row.name;
  EXPECT_EQ(Contents("dst/f.bin"), Pattern(row.size)) << row.name;
  EXPECT_EQ(Stamp("dst/f.bin"), Stamp("src/f.bin")) << row.name;

  // Every frame and the erase stand two columns after the copy line, on
  // its row, and the finished row shows the copy line alone.
  ASSERT_EQ(scripted::Moves().size(), row.writes + 2) << row.name;
  for (const scripted::Move& move : scripted::Moves()) {
    EXPECT_EQ(move.row, kFirstRow) << row.name;
    EXPECT_EQ(move.column, static_cast<int>(line.size()) + 2) << row.name;
  }
  EXPECT_EQ(scripted::ScreenRow(kFirstRow), line) << row.name;
  EXPECT_EQ(scripted::CursorRowNow(), kFirstRow + 1) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, CopySizes, testing::ValuesIn(kSizeRows), rows::ByName());

TEST_F(CopyTest, NamesKeepTheirCaseAndAreShownInCapitals) {
  MakeDir("src");
  MakeDir("dst");
  MakeFile("src/MiXed.Txt", "m");
  MakeFile("src/a\x01z.txt", "c");

  ASSERT_EQ(RunProgram(At("src") + " " + At("dst")), 0);
  EXPECT_EQ(Contents("dst/MiXed.Txt"), "m");
  EXPECT_EQ(Contents("dst/a\x01z.txt"), "c");
  EXPECT_FALSE(Exists("dst/MIXED.TXT"));
  std::string output = AfterBanner();
  EXPECT_NE(output.find(CopyLine("src/MiXed.Txt", "dst/MiXed.Txt")), std::string::npos) << output;
  // A control byte in a name never reaches the terminal.
  std::string shown = Shown("src/a?z.txt");
  EXPECT_NE(output.find("Copying " + shown + " to "), std::string::npos) << output;
  EXPECT_EQ(output.find('\x01'), std::string::npos);
}

// Here A.TXT and a.txt are two files: a copy writes the one it names, and
// only the directories on the way are found without regard to case.
TEST_F(CopyTest, NamesThatDifferOnlyInCaseStayApart) {
  MakeDir("src");
  MakeDir("dst");
  MakeDir("backup");
  MakeFile("src/A.TXT", "one");
  MakeFile("src/A.txt", "two");
  MakeFile("src/a.txt", "three");
  ASSERT_EQ(RunProgram(At("src") + " " + At("dst")), 0) << AfterBanner();
  EXPECT_EQ(Contents("dst/A.TXT"), "one");
  EXPECT_EQ(Contents("dst/A.txt"), "two");
  EXPECT_EQ(Contents("dst/a.txt"), "three");

  scripted::Reset();
  MakeFile("backup/A.TXT", "another file");
  SetStamp("backup/A.TXT", 1000000000000000000);
  auto before = Stamp("backup/A.TXT");
  ASSERT_EQ(RunProgram(At("src/a.txt") + " " + Root() + "/BACKUP"), 0) << AfterBanner();
  EXPECT_EQ(AfterBanner(), CopyLine("src/a.txt", "backup/a.txt") + SpinnerBytes(1));
  EXPECT_EQ(Contents("backup/a.txt"), "three");
  EXPECT_EQ(Contents("backup/A.TXT"), "another file");
  EXPECT_EQ(Stamp("backup/A.TXT"), before);
}

// A destination with a wildcard names no file that could be made. A file
// here that is literally called so is not touched either, not even by the
// test for use: another holder has it open, and the run must not see it.
TEST_F(CopyTest, AWildcardDestinationIsADestinationError) {
  MakeDir("src");
  MakeDir("dst");
  MakeFile("src/a.txt", "a");
  MakeFile("src/b.txt", "b");
  MakeFile("dst/*.bak", "literal");
  SetStamp("dst/*.bak", 1000000000000000000);
  auto before = Stamp("dst/*.bak");
  Holder holder(At("dst/*.bak"));
  EXPECT_EQ(RunProgram(At("src/*.txt") + " " + At("dst/*.bak")), 1);
  std::string line = "Destination File Error (" + Shown("dst/*.bak") + ")\r\n";
  EXPECT_EQ(AfterBanner(), line + line);
  EXPECT_EQ(Contents("dst/*.bak"), "literal");
  EXPECT_EQ(Stamp("dst/*.bak"), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(At("dst")), {}), 1);
}

TEST_F(CopyTest, FoundNamesLongerThanDosNamesAreWhole) {
  MakeDir("src");
  MakeDir("dst");
  std::string long_name(200, 'n');
  long_name += ".data";
  MakeFile("src/" + long_name, "long");
  ASSERT_EQ(RunProgram(At("src/*.data") + " " + At("dst")), 0);
  EXPECT_EQ(Contents("dst/" + long_name), "long");
}

TEST_F(CopyTest, OneFileDestinationIsWrittenByEveryMatch) {
  MakeDir("src");
  MakeFile("src/a.txt", "first");
  MakeFile("src/b.txt", "second");
  MakeFile("src/c.txt", "third");
  ASSERT_EQ(RunProgram(At("src/*.txt") + " " + At("new.txt")), 0);
  EXPECT_EQ(Contents("new.txt"), "third");
  EXPECT_EQ(AfterBanner(), CopyLine("src/a.txt", "new.txt") + SpinnerBytes(1) +
                               CopyLine("src/b.txt", "new.txt") + SpinnerBytes(1) +
                               CopyLine("src/c.txt", "new.txt") + SpinnerBytes(1));
}

TEST_F(CopyTest, DrivePrefixedDosNamesCopy) {
  MakeDir("src");
  MakeDir("dst");
  MakeFile("src/a.txt", "dos");
  std::string dos = "C:" + Root();
  for (char& c : dos) c = c == '/' ? '\\' : c;
  ASSERT_EQ(RunProgram(dos + "\\SRC\\*.TXT " + dos + "\\DST"), 0);
  EXPECT_EQ(Contents("dst/a.txt"), "dos");
}

struct FailureRow {
  const char* name;
  const char* tail;      // $R stands for the temporary directory
  const char* printed;   // after the banner; $S for the shown temporary directory
};

const FailureRow kFailureRows[] = {
    {"nothing found", "$R/src/*.zip", "No Source File(s) Found (File Not Found)\r\n"},
    {"no such directory", "$R/nodir/*.*", "No Source File(s) Found (Path Not Found)\r\n"},
    {"a missing directory with a separator is one file", "$R/src/a.txt $R/nosuch/",
     "Destination File Error ($S/NOSUCH/)\r\n"},
    {"an empty destination word", "$R/src/a.txt ", "Destination File Error ()\r\n"},
    {"the source is the destination", "$R/src/a.txt $R/src/a.txt",
     "Cannot Create ($S/SRC/A.TXT) - Currently in Use!\r\n"},
};

TEST_F(CopyTest, FailuresPrintTheirLineAndEndInStatusOne) {
  for (const FailureRow& row : kFailureRows) {
    StartAgain({"src"});
    MakeFile("src/a.txt", "keep me");
    auto expand = [&](std::string text) {
      for (size_t at; (at = text.find("$R")) != std::string::npos;) text.replace(at, 2, Root());
      for (size_t at; (at = text.find("$S")) != std::string::npos;) text.replace(at, 2, copy::ShownName(Root()));
      return text;
    };
    EXPECT_EQ(RunProgram(expand(row.tail)), 1) << row.name;
    EXPECT_EQ(AfterBanner(), expand(row.printed)) << row.name;
    EXPECT_EQ(Contents("src/a.txt"), "keep me") << row.name;
  }
}

// An existing destination that someone else holds: its bytes and date stay.
enum class Hold { kShared, kExclusive, kOpenOnly, kReadOnly };

struct HeldRow {
  const char* name;
  Hold hold;
  const char* message;  // before " (name)"; "Cannot Create" rows end in " - Currently in Use!"
};

const HeldRow kHeldRows[] = {
    {"another reader with a shared lock", Hold::kShared, "Cannot Create"},
    {"another writer with an exclusive lock", Hold::kExclusive, "Destination File Error"},
    {"another process that only holds it open", Hold::kOpenOnly, "Cannot Create"},
    {"a read-only file", Hold::kReadOnly, "Cannot Create"},
};

void PrintTo(const HeldRow& row, std::ostream* out) { *out << row.name; }

class HeldDestination : public CopyTest, public testing::WithParamInterface<HeldRow> {};

TEST_P(HeldDestination, IsRefusedAndLeftWhole) {
  const HeldRow& row = GetParam();
  MakeDir("src");
  MakeDir("dst");
  MakeFile("src/a.txt", "new bytes");
  MakeFile("src/b.txt", "next file");
  MakeFile("dst/a.txt", "old bytes");
  SetStamp("dst/a.txt", 1000000000000000000);
  auto before = Stamp("dst/a.txt");
  Holder holder(At("dst/a.txt"));
  if (row.hold == Hold::kShared || row.hold == Hold::kExclusive) {
    ASSERT_TRUE(holder.Flock(row.hold == Hold::kExclusive)) << row.name;
  }
  if (row.hold == Hold::kReadOnly) {
    holder.Close();
    std::filesystem::permissions(At("dst/a.txt"), std::filesystem::perms(0444));
  }

  EXPECT_EQ(RunProgram(At("src/*.txt") + " " + At("dst")), 1) << row.name;
  std::string expected = std::string(row.message) + " (" + Shown("dst/a.txt") + ")";
  if (expected.starts_with("Cannot Create")) expected += " - Currently in Use!";
  std::string output = AfterBanner();
  EXPECT_TRUE(output.starts_with(expected + "\r\n")) << row.name << ": " << output;
  EXPECT_NE(output.find(CopyLine("src/b.txt", "dst/b.txt")), std::string::npos)
      << row.name << ": the run goes on";
  EXPECT_EQ(Contents("dst/a.txt"), "old bytes") << row.name;
  EXPECT_EQ(Stamp("dst/a.txt"), before) << row.name;
  EXPECT_EQ(Contents("dst/b.txt"), "next file") << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, HeldDestination, testing::ValuesIn(kHeldRows), rows::ByName());

// An incomplete copy keeps the time it was written, so that make, rsync -u
// and backup tools do not take it for a copy as current as its source.
TEST_F(CopyTest, ReadErrorKeepsThePartialCopyAsWritten) {
  // The kernel's view of our own memory: a regular file whose read at
  // offset 0 fails with an I/O error. Its time is that of its first look,
  // taken here well before the copy is made.
  auto source_time = std::filesystem::last_write_time("/proc/self/mem");
  // The copy is made once the file system's coarse clock has moved past
  // that time: once a file written now is dated later.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the file system's clock stands still";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::filesystem::remove(At("probe"));
    MakeFile("probe", "");
  } while (Stamp("probe") <= source_time);
  std::filesystem::remove(At("probe"));
  ASSERT_EQ(RunProgram("/proc/self/mem " + At("mem")), 1);
  std::string line = "Copying /PROC/SELF/MEM to " + Shown("mem");
  EXPECT_EQ(AfterBanner(), line + "....\r\nError Reading Source (/PROC/SELF/MEM)\r\n");
  EXPECT_TRUE(Exists("mem"));
  EXPECT_EQ(Contents("mem"), "");
  EXPECT_GT(Stamp("mem"), source_time) << "dated like its source";
}

// Also where the disk fills up under writes that the host still holds
// back as the copy ends: the failure is met by a write, with the spinner
// standing, and the partial copy stays as written.
struct FullDiskRow {
  const char* name;
  size_t bytes;
  const char* disk_size;
  size_t filler;  // of the disk, taken by another file
};

void PrintTo(const FullDiskRow& row, std::ostream* out) { *out << row.name; }

class FullDisk : public CopyTest, public testing::WithParamInterface<FullDiskRow> {};

TEST_P(FullDisk, KeepsThePartialCopyAsWritten) {
  const FullDiskRow& row = GetParam();
  MakeDir("small");
  if (mount("tmpfs", At("small").c_str(), "tmpfs", 0, row.disk_size) != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << strerror(errno);
  }
  if (row.filler > 0) MakeFile("small/filler", std::string(row.filler, 'f'));
  MakeDir("src");
  MakeFile("src/big.bin", Pattern(row.bytes));
  SetStamp("src/big.bin", 1500000000123456789);
  // A second's margin: file systems date writes by a coarser clock than
  // this one, which may read a little ahead of it.
  auto before = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1);
  int status = RunProgram(At("src/big.bin") + " " + At("small"));
  std::string output = AfterBanner();
  auto size = std::filesystem::file_size(At("small/big.bin"));
  auto stamp = Stamp("small/big.bin");
  auto contents = Contents("small/big.bin");
  umount(At("small").c_str());

  EXPECT_EQ(status, 1);
  // The copy line, spinner frames, then an empty line's end and the
  // message: never the spinner's erase.
  const std::string line = "Copying " + Shown("src/big.bin") + " to " + Shown("small/big.bin");
  const std::string message = "\r\nError Writing Destination (" + Shown("small/big.bin") + ")\r\n";
  ASSERT_TRUE(output.starts_with(line + "....") && output.ends_with(message)) << output;
  std::string frames = output.substr(line.size(), output.size() - line.size() - message.size());
  EXPECT_EQ(frames.size() % 4, 0u) << output;
  for (size_t i = 0; i + 4 <= frames.size(); i += 4) {
    std::string frame = frames.substr(i, 4);
    EXPECT_TRUE(frame == "...." || frame == " ..." || frame == ". .." || frame == ".. ." || frame == "... ")
        << output;
  }
  EXPECT_GT(size, 0u);
  EXPECT_LT(size, row.bytes);
  EXPECT_EQ(contents, Pattern(row.bytes).substr(0, size));
  EXPECT_GE(stamp, before) << "not dated like its source";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FullDisk,
    testing::Values(FullDiskRow{"in the middle of the file", 40 * 8192, "size=64k", 0},
                    FullDiskRow{"a small file, held back whole", 3 * 8192, "size=64k", 56 * 1024},
                    FullDiskRow{"a small file that ends in a piece", 2 * 8192 + 3000, "size=64k", 56 * 1024},
                    FullDiskRow{"a few MiB, full in the last stretch", 400 * 8192, "size=4m", 242 * 4096}),
    rows::ByName());

// A source that is mostly holes: the copy still reads and writes every
// block, frame by frame, and gets the source's bytes and size, with holes
// where the source has them and written zeros where it has those.
struct SparseRow {
  const char* name;
  std::vector<std::pair<size_t, std::string>> written;  // at block, these bytes
  size_t blocks;                                        // the source's size
};

void PrintTo(const SparseRow& row, std::ostream* out) { *out << row.name; }

class SparseSource : public CopyTest, public testing::WithParamInterface<SparseRow> {};

TEST_P(SparseSource, GivesASparseCopyBlockByBlock) {
  const SparseRow& row = GetParam();
  MakeDir("src");
  MakeDir("dst");
  int fd = open(At("src/sparse.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  for (const auto& [block, bytes] : row.written) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(block * 8192)),
              static_cast<ssize_t>(bytes.size()));
  }
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(row.blocks * 8192)), 0);
  close(fd);

  ASSERT_EQ(RunProgram(At("src/sparse.bin") + " " + At("dst")), 0);
  EXPECT_EQ(AfterBanner(), CopyLine("src/sparse.bin", "dst/sparse.bin") + SpinnerBytes(row.blocks));
  EXPECT_TRUE(Contents("dst/sparse.bin") == Contents("src/sparse.bin"));
  struct stat source = {}, copy = {};
  stat(At("src/sparse.bin").c_str(), &source);
  stat(At("dst/sparse.bin").c_str(), &copy);
  EXPECT_EQ(copy.st_size, source.st_size);
  EXPECT_EQ(copy.st_blocks, source.st_blocks) << "its holes are not the source's";
  EXPECT_EQ(Stamp("dst/sparse.bin"), Stamp("src/sparse.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SparseSource,
    testing::Values(SparseRow{"data among holes, ending in a hole", {{3, Pattern(8192)}, {40, Pattern(2 * 8192)}}, 90},
                    SparseRow{"zeros written as data, ending in data",
                              {{0, std::string(3 * 8192, '\0')}, {50, Pattern(8192)}},
                              51}),
    rows::ByName());

TEST(ErrorTextTest, CodesWithAndWithoutARow) {
  struct Row {
    int16_t code;
    const char* text;
  } rows[] = {{2, "File Not Found"}, {3, "Path Not Found"}, {5, "Share Failure"}, {15, "Invalid Drive"},
              {18, "File Not Found"}, {83, "83"},            {0, "0"},             {-7, "-7"},
              {65, "65"}};
  for (const Row& row : rows) EXPECT_EQ(copy::ErrorText(row.code), row.text) << row.code;
}

}  // namespace
}  // namespace driver_test
