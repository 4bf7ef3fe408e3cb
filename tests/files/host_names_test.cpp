// Names on the host: drives, separators, current directories, lookup that
// ignores case, and the directory search.
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/dos_bios.h"
#include "platform/file_services.h"
#include "tests/files/host_test_support.h"
#include "tests/fuse/served_files.h"
#include "tests/support/rows.h"

namespace {

inline constexpr uint8_t kReadDenyNone = 0x40;

std::string WorkingDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// What a read-only open of a DOS name gives: its bytes, or "error N".
std::string Contents(const std::string& dos_name) {
  uint16_t handle = 0;
  int16_t code = host::OpenFile(dos_name, kReadDenyNone, handle);
  if (code != 0) return "error " + std::to_string(code);
  char bytes[64];
  uint16_t moved = 0;
  host::ReadFile(handle, bytes, sizeof bytes, moved);
  host::CloseFile(handle);
  return std::string(bytes, moved);
}

class Names : public hosttest::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    mkdir(Host("Data").c_str(), 0755);
    support::WriteFile(Host("Data/ReadMe.Txt"), "mixed");
    support::WriteFile(Host("Data/twin.txt"), "lower");
    support::WriteFile(Host("Data/TWIN.TXT"), "upper");
  }
  void TearDown() override {
    // Each test starts from the working directory as C:'s current one.
    host::SelectDrive(2);
    host::ChangeDirectory(support::DosName(start_));
    TempDir::TearDown();
  }
  std::string start_ = WorkingDirectory();
};

TEST_F(Names, LookupTriesTheSpellingFirstThenIgnoresCase) {
  std::string data = root_.substr(1) + "/";
  struct Row {
    const char* name;
    std::string dos;
    std::string contents;
  } rows[] = {
      {"as spelled", "C:\\" + data + "Data\\ReadMe.Txt", "mixed"},
      {"other case in every component", "C:\\" + data + "DATA\\README.TXT", "mixed"},
      {"forward slashes", "C:/" + data + "data/readme.txt", "mixed"},
      {"mixed separators", "c:/" + data + "Data\\readme.TXT", "mixed"},
      {"exact spelling wins", "C:\\" + data + "Data\\twin.txt", "lower"},
      {"first in byte order when none is exact", "C:\\" + data + "Data\\Twin.Txt", "upper"},
      {"dot and dot-dot", "C:\\" + data + "Data\\.\\..\\data\\readme.txt", "mixed"},
      {"missing file", "C:\\" + data + "Data\\nothing.txt", "error 2"},
      {"missing directory", "C:\\" + data + "Nowhere\\readme.txt", "error 3"},
      {"a file used as a directory", "C:\\" + data + "Data\\ReadMe.Txt\\x", "error 3"},
      {"a file named with a trailing separator", "C:\\" + data + "Data\\ReadMe.Txt\\", "error 3"},
      {"a NUL byte", "C:\\" + data + "Data\\ReadMe.Txt" + std::string(1, '\0') + "x", "error 2"},
      {"a component too long for the host", "C:\\" + data + std::string(256, 'n'), "error 3"},
      {"a path too long for the host", "C:\\" + data + [] {
         std::string deep;
         for (int i = 0; i < 300; ++i) deep += "abcdefghijklmn\\";
         return deep + "f";
       }(), "error 3"},
      {"a drive beyond C:", "Q:\\x", "error 15"},
      {"a floppy drive with nothing mounted", "A:\\x", "error 15"},
  };
  for (const Row& row : rows) EXPECT_EQ(Contents(row.dos), row.contents) << row.name;
}

// An open of a DOS name, closed again at once; answers the code.
int16_t Opened(const std::string& name, uint8_t mode, host::Spelling spelling = host::Spelling::kByAccess) {
  uint16_t handle = 0;
  int16_t code = host::OpenFile(name, mode, spelling, handle);
  if (code == 0) host::CloseFile(handle);
  return code;
}

// A written name's last component is taken exactly as spelled; the
// directories on the way are still found by case. Data/README.TXT is not
// there, Data/ReadMe.Txt is: no write may reach it.
struct WrittenRow {
  const char* name;
  std::function<int16_t(const std::string&)> write;  // given the DOS name; answers the code
  int16_t code;
  bool makes_the_spelled_file;
};

void PrintTo(const WrittenRow& row, std::ostream* out) { *out << row.name; }

class WrittenNames : public Names, public testing::WithParamInterface<WrittenRow> {};

TEST_P(WrittenNames, TakeTheLastComponentAsSpelled) {
  const WrittenRow& row = GetParam();
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("Data/ReadMe.Txt").c_str(), times, 0), 0);
  EXPECT_EQ(row.write(Dos("DATA/README.TXT")), row.code);
  EXPECT_EQ(support::ReadFile(Host("Data/ReadMe.Txt")), "mixed");
  struct stat st = {};
  ASSERT_EQ(stat(Host("Data/ReadMe.Txt").c_str(), &st), 0) << "the other file is gone";
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << "the other file was re-dated";
  EXPECT_EQ(support::Exists(Host("Data/README.TXT")), row.makes_the_spelled_file);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WrittenNames,
    testing::Values(
        WrittenRow{"create",
                   [](const std::string& name) {
                     uint16_t handle = 0;
                     int16_t code = host::CreateFile(name, 0, handle);
                     if (code == 0) host::CloseFile(handle);
                     return code;
                   },
                   0, true},
        WrittenRow{"open_to_write", [](const std::string& name) { return Opened(name, 0x11); }, 2, false},
        WrittenRow{"probe_before_an_overwrite", [](const std::string& name) { return Opened(name, 0x12); }, 2,
                   false},
        WrittenRow{"read_open_asked_for_the_exact_name",
                   [](const std::string& name) { return Opened(name, kReadDenyNone, host::Spelling::kExact); },
                   2, false},
        WrittenRow{"exists_test",
                   [](const std::string& name) {
                     int16_t exists = 55;
                     platform::FileExists(name, exists);
                     return exists;
                   },
                   0, false},
        WrittenRow{"redate",
                   [](const std::string& name) {
                     int16_t month = 1;
                     platform::SetFileDateTime(name, month, 1, 2001, 1, 1, 2);
                     return month;
                   },
                   -1, false},
        WrittenRow{"delete", [](const std::string& name) { return host::DeleteFile(name); }, 2, false}),
    [](const testing::TestParamInfo<WrittenRow>& info) { return std::string(info.param.name); });

// No DOS file can hold a wildcard in its name, so none is written, even
// where a file here is literally called so; reading one stays possible,
// as a search can find it.
TEST_F(Names, AWrittenNameWithAWildcardIsRefused) {
  for (const char* file : {"*.bak", "a?.bak"}) {
    support::WriteFile(Host(file), "literal");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host(file).c_str(), times, 0), 0);
    std::string name = Dos(file);
    uint16_t handle = 0;
    int16_t exists = 55, month = 1;
    platform::FileExists(name, exists);
    platform::SetFileDateTime(name, month, 1, 2001, 1, 1, 2);
    EXPECT_EQ(host::CreateFile(name, 0, handle), 3) << file;
    EXPECT_EQ(Opened(name, 0x11), 3) << file << ": open to write";
    EXPECT_EQ(Opened(name, 0x12), 3) << file << ": probe before an overwrite";
    EXPECT_EQ(exists, 0) << file;
    EXPECT_EQ(month, -1) << file << ": re-dated";
    EXPECT_EQ(host::DeleteFile(name), 3) << file;
    EXPECT_EQ(support::ReadFile(Host(file)), "literal") << file;
    struct stat st = {};
    ASSERT_EQ(stat(Host(file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << file;
    EXPECT_EQ(Contents(name), "literal") << file << ": read";
  }
  uint16_t handle = 0;
  EXPECT_EQ(host::CreateFile(Dos("new*.txt"), 0, handle), 3);
  EXPECT_FALSE(support::Exists(Host("new*.txt")));
}

// Lookups by case keep the directory's entries between calls; whatever
// another process or this one changes there must still be seen.
TEST_F(Names, LookupByCaseSeesEveryChangeToTheDirectory) {
  EXPECT_EQ(Contents(Dos("Data/LATE.TXT")), "error 2");
  support::WriteFile(Host("Data/late.txt"), "late");
  EXPECT_EQ(Contents(Dos("Data/LATE.TXT")), "late") << "a file another process added";

  uint16_t handle = 0;
  ASSERT_EQ(host::CreateFile(Dos("Data/Made.Txt"), 0, handle), 0);
  uint16_t moved = 0;
  host::WriteFile(handle, "made", 4, moved);
  host::CloseFile(handle);
  EXPECT_EQ(Contents(Dos("Data/MADE.TXT")), "made") << "a file this process created";

  ASSERT_EQ(rename(Host("Data/Made.Txt").c_str(), Host("Data/made.txt").c_str()), 0);
  support::WriteFile(Host("Data/made.txt"), "renamed");
  EXPECT_EQ(Contents(Dos("Data/MADE.TXT")), "renamed") << "a file another process renamed";

  ASSERT_EQ(unlink(Host("Data/late.txt").c_str()), 0);
  EXPECT_EQ(Contents(Dos("Data/LATE.TXT")), "error 2") << "a file another process removed";
}

// The first lookup in a directory scans it, the next keep what they scan;
// every one of them must find the same entry, the first in byte order.
TEST_F(Names, LookupByCaseTakesTheFirstInByteOrderEveryTime) {
  mkdir(Host("twins").c_str(), 0755);
  // Made in one order and listed by the file system in another.
  for (const char* name : {"ab.txt", "aB.txt", "Ab.txt", "AB.txt", "aB.TXT"}) {
    support::WriteFile(Host(std::string("twins/") + name), name);
  }
  for (int lookup = 1; lookup <= 3; ++lookup) {
    EXPECT_EQ(Contents(Dos("twins/ab.Txt")), "AB.txt") << "lookup " << lookup;
    EXPECT_EQ(Contents(Dos("twins/aB.txt")), "aB.txt") << "lookup " << lookup << ", as spelled";
  }
}

// Copying many files named in another case than their own looks each up
// twice, once to resolve the name and once to search for it, each time by
// a different spelling of the directory. A directory left alone is listed
// once and never again, unless its names are too many for the first lookup
// to keep (a name looked for once among a million costs no memory): then
// the second lookup lists it again and keeps it. One changed within the
// tick of its clock is listed anew each time, as its times could not show
// a change made meanwhile.
struct CaseRow {
  const char* name;
  time_t directory_age;
  int files;
  size_t name_length;  // at least
  int listings;        // at most; 0: one for each of the ten lookups
};

void PrintTo(const CaseRow& row, std::ostream* out) { *out << row.name; }

class LookupByCase : public Names, public testing::WithParamInterface<CaseRow> {
 protected:
  // Each row's disk stays mounted until the last row of the program is
  // done: one mounted after another was gone could have its device number
  // and root inode, and so be the directory looked up before.
  static void SetUpTestSuite() { disks_root_ = support::MakeTempDir(); }
  static void TearDownTestSuite() {
    disks_.clear();
    support::RemoveTree(disks_root_);
  }
  static std::string disks_root_;
  static std::vector<std::unique_ptr<fusetest::ServedFiles>> disks_;
};

std::string LookupByCase::disks_root_;
std::vector<std::unique_ptr<fusetest::ServedFiles>> LookupByCase::disks_;

TEST_P(LookupByCase, KeepsTheListingOfADirectoryLeftAlone) {
  const CaseRow& row = GetParam();
  ASSERT_FALSE(disks_root_.empty());
  auto name_of = [&](int i, bool upper) {
    std::string name = (upper ? "FILE" : "file") + std::to_string(i);
    if (name.size() < row.name_length) name.append(row.name_length - name.size(), upper ? 'X' : 'x');
    return name + (upper ? ".TXT" : ".txt");
  };
  std::vector<fusetest::ServedFile> files;
  for (int i = 0; i < row.files; ++i) {
    fusetest::ServedFile file;
    file.name = name_of(i, false);
    file.bytes = std::to_string(i);
    files.push_back(file);
  }
  const std::string disk = disks_root_ + "/served" + std::to_string(disks_.size());
  mkdir(disk.c_str(), 0755);
  fusetest::DiskOptions options;
  options.directory_age = row.directory_age;
  disks_.push_back(std::make_unique<fusetest::ServedFiles>(disk, files, options));
  const fusetest::ServedFiles& served = *disks_.back();
  if (!served.failure().empty()) GTEST_SKIP() << served.failure();
  for (int i : {7, 150, 7, 99, 3}) {
    const std::string spelled = support::DosName(disk + "/" + name_of(i, true));
    int16_t error = 0;
    platform::FindFirst(spelled, 0, error);
    ASSERT_EQ(error, 0) << spelled;
    std::string buffer(255, ' ');
    int16_t count = 0;
    platform::FoundName(buffer, count);
    EXPECT_EQ(buffer.substr(0, static_cast<size_t>(std::max<int16_t>(count, 0))), name_of(i, false));
    EXPECT_EQ(Contents(spelled), std::to_string(i));
  }
  // Five names, each searched and opened.
  if (row.listings > 0) {
    EXPECT_EQ(served.listings(), row.listings);
  } else {
    EXPECT_GE(served.listings(), 10);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, LookupByCase,
                         testing::Values(CaseRow{"left alone for a minute", 60, 200, 0, 1},
                                         CaseRow{"left alone, with more names than one lookup keeps", 60, 9000,
                                                 240, 2},
                                         CaseRow{"changed just now", 0, 200, 0, 0}),
                         rows::ByName());

TEST_F(Names, RelativeNamesUseTheDrivesOwnCurrentDirectory) {
  // At start C: is current and its directory is the working directory.
  EXPECT_EQ(host::CurrentDrive(), 2);
  std::string directory = "unset";
  ASSERT_EQ(host::GetCurrentDirectory(3, directory), 0);
  std::string expected = start_.substr(1);
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(directory, expected);

  ASSERT_EQ(host::ChangeDirectory(Dos("data")), 0);
  EXPECT_EQ(WorkingDirectory(), start_) << "the process's own directory moved";
  EXPECT_EQ(Contents("readme.txt"), "mixed");
  EXPECT_EQ(Contents("..\\Data\\twin.txt"), "lower");
  EXPECT_EQ(Contents("C:twin.txt"), "lower");
  ASSERT_EQ(host::GetCurrentDirectory(0, directory), 0);
  EXPECT_EQ(directory, Dos("Data").substr(3)) << "the directory as the host spells it";

  struct Row {
    const char* name;
    std::string path;
    int16_t code;
  } rows[] = {
      {"a bare drive", "C:", 3},
      {"an empty name", "", 3},
      {"a file", Dos("Data/twin.txt"), 3},
      {"a missing directory", Dos("none"), 3},
      {"a drive with nothing behind it", "B:\\", 15},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(host::ChangeDirectory(row.path), row.code) << row.name;
    EXPECT_EQ(host::GetCurrentDirectory(0, directory), 0) << row.name;
    EXPECT_EQ(directory, Dos("Data").substr(3)) << row.name << " moved the current directory";
  }
}

struct DirectoryTestRow {
  const char* name;
  std::string path;  // "@" in front: a name in the test's directory
  int16_t result;
};
void PrintTo(const DirectoryTestRow& row, std::ostream* out) { *out << row.name; }

class IsDirectoryTest : public Names, public testing::WithParamInterface<DirectoryTestRow> {};

TEST_P(IsDirectoryTest, PutsTheCurrentDirectoryBack) {
  const DirectoryTestRow& row = GetParam();
  std::string path = row.path.rfind('@', 0) == 0 ? Dos(row.path.substr(1)) : row.path;
  std::string before;
  ASSERT_EQ(host::GetCurrentDirectory(0, before), 0);
  int16_t result = 55;
  platform::IsDirectory(path, result);
  EXPECT_EQ(result, row.result);
  std::string after;
  ASSERT_EQ(host::GetCurrentDirectory(0, after), 0);
  EXPECT_EQ(after, before);
  EXPECT_EQ(host::CurrentDrive(), 2);
  EXPECT_EQ(WorkingDirectory(), start_);
}

INSTANTIATE_TEST_SUITE_P(Rows, IsDirectoryTest,
                         testing::Values(DirectoryTestRow{"a directory, other case", "@DATA", -1},
                                         DirectoryTestRow{"with a trailing separator", "@Data\\", -1},
                                         DirectoryTestRow{"the root", "C:\\", -1},
                                         DirectoryTestRow{"a file", "@Data/twin.txt", 0},
                                         DirectoryTestRow{"missing", "@none", 0},
                                         DirectoryTestRow{"a bare drive", "C:", 0},
                                         DirectoryTestRow{"a floppy drive with nothing mounted", "A:\\", 0}),
                         rows::ByName());

TEST_F(Names, FloppyDrivesAreWhereTheirDevicesAreMounted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount in a namespace of its own";
  // A blank in the mount point: /proc/self/mounts writes it as \040.
  std::string mount_point = Host("floppy drive");
  mkdir(mount_point.c_str(), 0755);
  int failed = support::InChild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 100;
    if (mount("/dev/fd0", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) return 100;
    mkdir((mount_point + "/Sub").c_str(), 0755);
    support::WriteFile(mount_point + "/Root.Txt", "root");
    support::WriteFile(mount_point + "/Sub/Inner.Txt", "inner");
    std::string directory = "unset";
    if (Contents("A:\\ROOT.TXT") != "root") return 1;
    if (Contents("a:root.txt") != "root") return 2;
    if (host::GetCurrentDirectory(1, directory) != 0 || !directory.empty()) return 3;
    if (host::ChangeDirectory("A:\\sub") != 0) return 4;
    if (Contents("A:inner.txt") != "inner") return 5;
    if (host::GetCurrentDirectory(1, directory) != 0 || directory != "Sub") return 6;
    if (Contents("A:..\\..\\..\\Root.Txt") != "root") return 7;  // never above the drive's root
    if (Contents("B:\\ROOT.TXT") != "error 15") return 8;
    host::SelectDrive(0);
    if (host::CurrentDrive() != 0 || Contents("inner.txt") != "inner") return 9;
    host::SelectDrive(1);
    if (host::CurrentDrive() != 0) return 10;  // B: has nothing behind it
    return 0;
  });
  if (failed == 100) GTEST_SKIP() << "mounting in a namespace of its own was refused";
  EXPECT_EQ(failed, 0) << "the check of that number failed";
}

class Search : public hosttest::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    // "a\\b.txt" and "c:d.txt" no DOS name can spell back: never found.
    for (const char* name : {"a.txt", "B.TXT", "a.txt.bak", "ab.doc", "a.doc", "README", "README.md",
                             ".hidden.txt", "x\xc3\xa9.doc", "\xc3\xa9t\xc3\xa9.txt", "a\\b.txt", "c:d.txt"}) {
      support::WriteFile(Host(name), name);
    }
    mkdir(Host("folder.txt").c_str(), 0755);
    mkfifo(Host("pipe.txt").c_str(), 0644);
    ASSERT_EQ(symlink("a.txt", Host("link.txt").c_str()), 0);
    ASSERT_EQ(symlink("missing", Host("dead.txt").c_str()), 0);
    ASSERT_EQ(symlink("folder.txt", Host("dirlink.txt").c_str()), 0);
  }

  // Every name a search hands out, or "error N" for the first refusal.
  std::vector<std::string> Found(const std::string& pattern) {
    std::vector<std::string> names;
    int16_t error = 0;
    platform::FindFirst(pattern, 0, error);
    while (error == 0) {
      std::string buffer(255, ' ');
      int16_t count = 0;
      platform::FoundName(buffer, count);
      names.push_back(buffer.substr(0, static_cast<size_t>(count)));
      platform::FindNext(error);
    }
    if (names.empty() || error != 18) names.push_back("error " + std::to_string(error));
    return names;
  }
};

TEST_F(Search, WildcardsInTheLastComponentFindOrdinaryFilesInByteOrder) {
  using Names = std::vector<std::string>;
  // Bytes from 80h on sort after every ASCII byte.
  Names every = {"B.TXT",  "README",   "README.md",      "a.doc",
                 "a.txt",  "a.txt.bak", "ab.doc",        "link.txt",
                 "x\xc3\xa9.doc", "\xc3\xa9t\xc3\xa9.txt"};
  struct Row {
    const char* name;
    std::string pattern;
    Names found;
  } rows[] = {
      {"extension ignoring case", "*.TXT", {"B.TXT", "a.txt", "link.txt", "\xc3\xa9t\xc3\xa9.txt"}},
      {"question mark is one character", "A?.DOC", {"ab.doc"}},
      {"question mark takes a whole UTF-8 character", "X?.DOC", {"x\xc3\xa9.doc"}},
      {"star takes dots", "a*", {"a.doc", "a.txt", "a.txt.bak", "ab.doc"}},
      {"dot star also takes no extension", "README.*", {"README", "README.md"}},
      {"star", "*", every},
      {"star dot star", "*.*", every},
      {"a plain name ignoring case", "a.TXT", {"a.txt"}},
      {"a plain name behind a link", "LINK.TXT", {"link.txt"}},
      {"a hidden file by name", ".hidden.txt", {"error 18"}},
      {"a directory by name", "folder.txt", {"error 18"}},
      {"a FIFO by name", "pipe.txt", {"error 18"}},
      {"nothing matches", "*.xyz", {"error 18"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Found(Dos(row.pattern)), row.found) << row.name;
  }
  EXPECT_EQ(Found(Dos("nowhere/*.*")), Names{"error 3"});
  EXPECT_EQ(Found(Dos("a.txt/*.*")), Names{"error 3"});
  EXPECT_EQ(Found("Q:*.*"), Names{"error 15"});
}

TEST_F(Search, TheDirectoryPartTakesEveryFormOfName) {
  ASSERT_EQ(host::ChangeDirectory(support::DosName(root_)), 0);
  std::vector<std::string> expected = {"B.TXT", "a.txt", "link.txt", "\xc3\xa9t\xc3\xa9.txt"};
  EXPECT_EQ(Found("*.txt"), expected) << "the current directory";
  EXPECT_EQ(Found("C:*.txt"), expected) << "the drive's current directory";
  EXPECT_EQ(Found(support::DosName(root_) + "/*.txt"), expected) << "a forward slash";
  host::ChangeDirectory(support::DosName(WorkingDirectory()));
}

TEST_F(Search, TheListingIsTakenWhenTheSearchStarts) {
  int16_t error = 0;
  platform::FindFirst(Dos("*.doc"), 0, error);
  ASSERT_EQ(error, 0);
  support::WriteFile(Host("aa.doc"), "late");
  support::WriteFile(Host("zz.doc"), "late");
  std::vector<std::string> names;
  while (error == 0) {
    std::string buffer(32, ' ');
    int16_t count = 0;
    platform::FoundName(buffer, count);
    names.push_back(buffer.substr(0, static_cast<size_t>(count)));
    platform::FindNext(error);
  }
  EXPECT_EQ(error, 18);
  EXPECT_EQ(names, (std::vector<std::string>{"a.doc", "ab.doc", "x\xc3\xa9.doc"}));
  platform::FindNext(error);
  EXPECT_EQ(error, 18) << "after the end";
}

// Under a memory limit (ulimit -v) a directory whose matches cannot be held
// fails the search with 8, insufficient memory, rather than ending the
// program; a lookup by case there that cannot keep the names scans them.
TEST_F(Search, MatchesThatCannotBeHeldFailTheSearch) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps its shadow memory beyond any such limit";
#endif
  const std::string many = Host("many");
  mkdir(many.c_str(), 0755);
  const std::string tail(200, 'm');
  for (int i = 0; i < 10000; ++i) {
    int fd = open((many + "/" + std::to_string(i) + tail).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << i;
    close(fd);
  }
  // In a process of its own, started afresh: one forked from a test program
  // that has run other tests may hold enough freed memory for the listing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [&] {
    // What this process has mapped, and one MiB more: the 2 MiB of names
    // cannot be had.
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    unsigned long pages = 0;
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) return 100;
    std::fclose(statm);
    rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 20);
    struct rlimit before;
    if (getrlimit(RLIMIT_AS, &before) != 0) return 100;
    struct rlimit rl = {limit, before.rlim_max};  // the soft limit only, to be lifted again
    if (setrlimit(RLIMIT_AS, &rl) != 0) return 100;
    struct Lift {
      struct rlimit limit;
      ~Lift() { setrlimit(RLIMIT_AS, &limit); }
    } lift{before};
    int16_t error = 0;
    platform::FindFirst(Dos("many/*"), 0, error);
    if (error != 8) return 1;
    std::string buffer(255, ' ');
    int16_t count = 55;
    platform::FoundName(buffer, count);
    // Nothing of the failed listing is handed out (an earlier search's name
    // may still stand in the search area).
    if (count > 0 && buffer.substr(0, static_cast<size_t>(count)).ends_with(tail)) return 2;
    for (int lookup = 0; lookup < 3; ++lookup) {
      uint16_t handle = 0;
      if (host::OpenFile(Dos("many/9999" + std::string(200, 'M')), kReadDenyNone, handle) != 0) return 3;
      host::CloseFile(handle);
    }
    return 0;
  };
  EXPECT_EXIT(
      {
        int failed = check();
        std::fprintf(stderr, "check %d\n", failed);
        // The child ran the test afresh, in a directory of its own, and
        // ends here, without the TearDown that would remove it.
        support::RemoveTree(root_);
        std::exit(failed);
      },
      testing::ExitedWithCode(0), "check 0");
}

TEST_F(Search, AFoundNameIsWholeUpTo255Bytes) {
  std::string longest(255, 'q');
  support::WriteFile(Host(longest), "");
  int16_t error = 0;
  platform::FindFirst(Dos("q*"), 0, error);
  ASSERT_EQ(error, 0);
  std::string buffer(255, ' ');
  int16_t count = 0;
  platform::FoundName(buffer, count);
  EXPECT_EQ(count, 255);
  EXPECT_EQ(buffer, longest);
  std::string short_buffer(32, ' ');
  platform::FoundName(short_buffer, count);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(short_buffer, std::string(32, ' '));
}

}  // namespace
