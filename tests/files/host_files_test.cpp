// Refusals, full disks and dates on real files.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "platform/dos_bios.h"
#include "platform/file_services.h"
#include "tests/files/host_test_support.h"
#include "tests/fuse/served_files.h"
#include "tests/support/clock.h"

namespace {

// Open modes are one byte: the low bits hold the access (0 read, 1 write, 2 both) and bits 4 to 6
// the sharing. 0x40 is therefore access 0 with sharing 4, which denies others nothing.
inline constexpr uint8_t kReadDenyNone = 0x40;
inline constexpr uint8_t kWriteCompat = 0x01;
// Access 2 with sharing 1, which shuts out every other open.
inline constexpr uint8_t kReadWriteExclusive = 0x12;
inline constexpr uid_t kNobody = 65534;

// One call of a refusal table, and the DOS code it answers.
struct Attempt {
  // Printed when a row fails, as the rows share one expectation.
  const char* name;
  char operation;  // o open, c create, d delete
  std::string file;
  // Used by opens alone; creates and deletes ignore it, so their rows carry 0.
  uint8_t mode;
  // 0 means the call must succeed.
  int16_t code;
};

// Makes the call on `name`, the row's file as DOS names it.
int16_t Make(const Attempt& row, const std::string& name, uint16_t& handle) {
  // An open or a create fills `handle` when it succeeds. A delete, which is what any other letter
  // means here, leaves it as it was.
  if (row.operation == 'o') return host::OpenFile(name, row.mode, handle);
  if (row.operation == 'c') return host::CreateFile(name, 0, handle);
  return host::DeleteFile(name);
}

// The starting set for the refusal tests: a plain file, a read-only one, a directory and a FIFO.
// Host gives the real path of a name and Dos the form the services under test take.
class Refusals : public hosttest::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    support::WriteFile(Host("plain.dat"), "plain");
    support::WriteFile(Host("readonly.dat"), "kept");
    // The mode is set after the content is written, since an ordinary user could not open a 0444
    // file to write it.
    chmod(Host("readonly.dat").c_str(), 0444);
    mkdir(Host("folder").c_str(), 0755);
    // A plain open of a FIFO waits for its other end. No other end ever comes here, so a service
    // that did not refuse it could hang the test.
    mkfifo(Host("pipe").c_str(), 0666);
  }
};

// Code 2 is a missing file, 3 a missing directory on the way to it, 12 a bad mode byte and 65 a
// refused access. The read-only rows hold for root too, whom the kernel would let write a 0444
// file, and a Unix delete looks at the directory's mode rather than the file's. The refusal
// therefore has to come from the file's own mode bits.
TEST_F(Refusals, OpensCreatesAndDeletesMapOntoTheirCodes) {
  const Attempt rows[] = {
      {"open a missing file", 'o', "none.dat", kReadDenyNone, 2},
      {"open in a missing directory", 'o', "none/plain.dat", kReadDenyNone, 3},
      {"create in a missing directory", 'c', "none/new.dat", 0, 3},
      {"delete a missing file", 'd', "none.dat", 0, 2},
      {"open a directory", 'o', "folder", kReadDenyNone, 65},
      {"create over a directory", 'c', "folder", 0, 65},
      {"delete a directory", 'd', "folder", 0, 65},
      {"open a FIFO to read", 'o', "pipe", kReadDenyNone, 65},
      {"open a FIFO to write", 'o', "pipe", kWriteCompat, 65},
      {"create over a FIFO", 'c', "pipe", 0, 65},
      {"read a read-only file", 'o', "readonly.dat", kReadDenyNone, 0},
      {"write a read-only file", 'o', "readonly.dat", kWriteCompat, 65},
      {"probe a read-only file", 'o', "readonly.dat", kReadWriteExclusive, 65},
      {"create over a read-only file", 'c', "readonly.dat", 0, 65},
      {"delete a read-only file", 'd', "readonly.dat", 0, 65},
      {"an access code of 3", 'o', "plain.dat", 0x43, 12},
      {"a sharing field of 5", 'o', "plain.dat", 0x50, 12},
  };
  for (const Attempt& row : rows) {
    uint16_t handle = 0;
    int16_t code = Make(row, Dos(row.file), handle);
    EXPECT_EQ(code, row.code) << row.name;
    // Only a successful open or create leaves a handle to give back; a delete has none.
    if (code == 0 && row.operation != 'd') host::CloseFile(handle);
  }
  // A create that truncated before it refused would have emptied the file.
  EXPECT_EQ(support::ReadFile(Host("readonly.dat")), "kept");
  EXPECT_TRUE(support::Exists(Host("readonly.dat")));
}

TEST_F(Refusals, PermissionsRefuseAsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  support::WriteFile(Host("secret.dat"), "secret");
  chmod(Host("secret.dat").c_str(), 0600);
  // The other user must be able to search the root directory. Otherwise the last row would fail,
  // and the others would be refused for the wrong reason.
  chmod(root_.c_str(), 0755);
  // Mode 0700 denies searching, so a file inside cannot be reached whatever its own mode.
  mkdir(Host("closed").c_str(), 0700);
  support::WriteFile(Host("closed/inside.dat"), "x");
  const Attempt rows[] = {
      {"read another's private file", 'o', "secret.dat", kReadDenyNone, 65},
      {"write another's file", 'o', "plain.dat", kWriteCompat, 65},
      {"create in another's directory", 'c', "new.dat", 0, 65},
      {"open in a directory that cannot be searched", 'o', "closed/inside.dat", kReadDenyNone, 65},
      {"delete in another's directory", 'd', "plain.dat", 0, 65},
      {"read what everyone may read", 'o', "plain.dat", kReadDenyNone, 0},
  };
  for (const Attempt& row : rows) {
    std::string name = Dos(row.file);
    // Giving up root cannot be undone, so each row does it in a child of its own. The code comes
    // back as the child's status, and a handle it opened ends with it.
    int status = support::InChild([&] {
      // The group goes first: once the user is no longer root, setgid would be refused. 255
      // matches no row's code, so a failed switch cannot pass for a refusal.
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 255;
      uint16_t handle = 0;
      return int{Make(row, name, handle)};
    });
    EXPECT_EQ(status, row.code) << row.name;
  }
  EXPECT_TRUE(support::Exists(Host("plain.dat")));
  EXPECT_FALSE(support::Exists(Host("new.dat")));
}

// DOS gives handles 0 to 4 to the standard devices, so a file's handle starts at 5.
TEST_F(Refusals, HandlesAreFiveOrMoreAndTheFileServicesMoveBytes) {
  int16_t handle = 0, error = 0;
  platform::FileCreate(Dos("out.dat"), 0, handle, error);
  ASSERT_EQ(error, 0);
  EXPECT_GE(handle, 5);
  int16_t count = 0;
  platform::FileWrite(handle, "0123456789", count, error);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(error, 0);
  platform::FileClose(handle);

  platform::FileOpen(Dos("out.dat"), 0, 4, handle, error);
  ASSERT_EQ(error, 0);
  std::string buffer(4, '.');
  // The pointer lands on offset 4 of the ten bytes, as the next read shows by returning "4567".
  platform::FileSeek(handle, 4, 2);
  platform::FileRead(handle, buffer, count, error);
  EXPECT_EQ(buffer, "4567");
  // The pointer is at 8, so two of the four bytes asked for remain. A short read sets the error to
  // -1 and still delivers them: "89" replaces the front of the buffer, and "67" stays from the
  // read before.
  platform::FileRead(handle, buffer, count, error);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(error, -1);
  EXPECT_EQ(buffer, "8967");
  platform::FileClose(handle);

  int16_t exists = 0;
  platform::FileExists(Dos("out.dat"), exists);
  // Existence is answered as -1 for true and 0 for false.
  EXPECT_EQ(exists, -1);
  platform::FileDelete(Dos("out.dat"), error);
  EXPECT_EQ(error, 0);
  platform::FileExists(Dos("out.dat"), exists);
  EXPECT_EQ(exists, 0);
}

TEST_F(Refusals, AFullDiskIsAShortWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  std::string disk = Host("disk");
  mkdir(disk.c_str(), 0755);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(errno);
  }
  int16_t handle = 0, error = 0;
  platform::FileCreate(Dos("disk/full.dat"), 0, handle, error);
  ASSERT_EQ(error, 0);
  std::string block(8192, 'f');
  int16_t count = 0;
  int blocks = 0;
  // 64k holds at most eight blocks of 8192, so the ninth write at the latest must fall short. The
  // limit of 100 ends the loop if no error is ever reported.
  do {
    platform::FileWrite(handle, block, count, error);
    ++blocks;
  } while (error == 0 && blocks < 100);
  EXPECT_EQ(error, -1);
  // The count tells how much of the last block fitted, which may be nothing.
  EXPECT_LT(count, 8192);
  EXPECT_GE(count, 0);
  platform::FileClose(handle);
  // A detaching unmount succeeds even if something still uses the mount, so the directory below is
  // freed for cleanup.
  umount2(disk.c_str(), MNT_DETACH);
}

// Code 19, write protected, must stay distinct from the 65 of a file or directory that refuses.
// Reading is still allowed.
TEST_F(Refusals, AReadOnlyFileSystemIsWriteProtected) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  std::string disk = Host("disk");
  mkdir(disk.c_str(), 0755);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(errno);
  }
  // The file has to exist before the remount, after which nothing can be created.
  support::WriteFile(Host("disk/there.dat"), "there");
  // A remount finds the file system by its mount point, so source and type may be null.
  ASSERT_EQ(mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  uint16_t handle = 0;
  EXPECT_EQ(host::CreateFile(Dos("disk/new.dat"), 0, handle), 19);
  EXPECT_EQ(host::OpenFile(Dos("disk/there.dat"), kWriteCompat, handle), 19);
  EXPECT_EQ(host::DeleteFile(Dos("disk/there.dat")), 19);
  ASSERT_EQ(host::OpenFile(Dos("disk/there.dat"), kReadDenyNone, handle), 0);
  host::CloseFile(handle);
  umount2(disk.c_str(), MNT_DETACH);
}

TEST_F(Refusals, ACreateWithTheReadOnlyAttributeMakesAReadOnlyFile) {
  uint16_t handle = 0;
  ASSERT_EQ(host::CreateFile(Dos("ro.new"), 0x01, handle), 0);  // 01h read-only
  uint16_t moved = 0;
  // The mode bits are checked when a file is opened, so the handle that created the file keeps its
  // write access although later opens for writing are refused.
  EXPECT_EQ(host::WriteFile(handle, "abc", 3, moved), 0) << "the new file is open for writing";
  host::CloseFile(handle);
  struct stat st = {};
  ASSERT_EQ(stat(Host("ro.new").c_str(), &st), 0);
  // No write bit may be left for owner, group or others.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(host::OpenFile(Dos("ro.new"), kWriteCompat, handle), 65);
}

// A read that is refused after part of its bytes came in pieces moves
// nothing: the next read starts where the refused one did.
TEST_F(Refusals, ARefusedReadMovesNothing) {
  // The pattern starts 0, 2, 4, 7 and repeats only after 768 bytes. Neither 1000 nor 8192 is a
  // multiple of that, so a read starting one piece or one block off gives different bytes.
  std::string bytes(3 * 8192, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 / 3);
  // Declared before the server, so it outlives the callback that refers to it. While it is -1 the
  // callback takes no lock.
  int other = -1;
  fusetest::ServedFile file;
  file.name = "pieces.bin";
  file.bytes = bytes;
  // At 1000 bytes a piece, a block of 8192 needs nine.
  file.most_per_read = 1000;
  file.on_read = [&other](uint64_t offset) {
    // The braces also zero l_pid, which F_OFD_SETLK requires.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 4000;
    lock.l_len = 100;
    // The lock is taken once a piece at offset 1000 or later is asked for, and covers 4000 to
    // 4099, inside the block being read. It belongs to the open file description, so it conflicts
    // with the handle under test although both are in one process; an ordinary fcntl lock would
    // not.
    if (offset >= 1000 && other >= 0) fcntl(other, F_OFD_SETLK, &lock);
  };
  mkdir(Host("served").c_str(), 0755);
  fusetest::ServedFiles served(Host("served"), {file});
  if (!served.failure().empty()) GTEST_SKIP() << served.failure();
  other = open(Host("served/pieces.bin").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);

  uint16_t handle = 0;
  ASSERT_EQ(host::OpenFile(Dos("served/pieces.bin"), kReadDenyNone, handle), 0);
  std::string buffer(8192, '.');
  // 77 is a marker: a refused read must leave the count untouched.
  uint16_t moved = 77;
  EXPECT_EQ(host::ReadFile(handle, buffer.data(), 8192, moved), 5) << "a lock taken after the first piece";
  EXPECT_EQ(moved, 77);
  close(other);  // its lock goes with it
  // Without this the callback would go on using a closed descriptor number.
  other = -1;
  EXPECT_EQ(host::ReadFile(handle, buffer.data(), 8192, moved), 0);
  EXPECT_EQ(moved, 8192);
  // Compared as a truth value so that a failure does not print 8192 bytes.
  EXPECT_TRUE(buffer == bytes.substr(0, 8192)) << "the next read did not start where the refused one did";
  host::CloseFile(handle);
}

// A lock test that the file system fails (a server that did not answer
// it) clears no bytes: the read is a read error, and none of the bytes it
// would have handed out as free comes out, although the reads themselves
// still come through, as a network client's cache gives them.
TEST_F(Refusals, AFailedLockTestFailsTheRead) {
  fusetest::ServedFile file;
  file.name = "untested.bin";
  // Longer than the block read below, so the end of the file plays no part.
  file.bytes = std::string(20000, 'u');
  fusetest::DiskOptions options;
  options.lock_tests_fail = true;
  mkdir(Host("served").c_str(), 0755);
  fusetest::ServedFiles served(Host("served"), {file}, options);
  if (!served.failure().empty()) GTEST_SKIP() << served.failure();

  uint16_t handle = 0;
  ASSERT_EQ(host::OpenFile(Dos("served/untested.bin"), kReadDenyNone, handle), 0);
  std::string buffer(8192, '.');
  uint16_t moved = 77;
  // A read fault, 30, and not the 5 that a lock really held by another gives.
  EXPECT_EQ(host::ReadFile(handle, buffer.data(), 8192, moved), 30);
  EXPECT_EQ(moved, 77);
  EXPECT_TRUE(buffer == std::string(8192, '.')) << "bytes the failed test was to clear came out";
  host::CloseFile(handle);
}

// Refusals of the system that are no one's fault but have a code of their
// own: too many open files, and a device that fails to read or write.
TEST_F(Refusals, TooManyOpenFilesAndInputOutputErrorsKeepTheirOwnCodes) {
  // No descriptor left: in a child, whose limit dies with it.
  int status = support::InChild([&] {
    // dup returns the lowest free number, and the limit is one above the highest number allowed.
    // If 0 to 6 are open it returns 7, and a limit of 7 keeps those usable while refusing any new
    // one.
    int lowest_free = dup(0);
    if (lowest_free < 0) return 254;
    close(lowest_free);
    rlimit none_left = {static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
    if (setrlimit(RLIMIT_NOFILE, &none_left) != 0) return 255;
    uint16_t handle = 0;
    int16_t open_code = host::OpenFile(Dos("plain.dat"), kReadDenyNone, handle);
    int16_t create_code = host::CreateFile(Dos("new.dat"), 0, handle);
    // One status has to answer for both calls, so 253 reports that they differed; 254 and 255
    // report a failed setup.
    return open_code == create_code ? int{open_code} : 253;
  });
  EXPECT_EQ(status, 4) << "too many open files";

  // A process's own memory, read and written as a file at address 0, where
  // nothing is mapped: the kernel answers EIO.
  const std::string memory = support::DosName("/proc/self/mem");
  uint16_t handle = 0;
  ASSERT_EQ(host::OpenFile(memory, kReadDenyNone, handle), 0);
  host::MoveFilePointer(handle, 0);
  char bytes[16];
  uint16_t moved = 77;
  EXPECT_EQ(host::ReadFile(handle, bytes, sizeof bytes, moved), 30) << "read fault";
  host::CloseFile(handle);
  ASSERT_EQ(host::OpenFile(memory, kWriteCompat, handle), 0);
  host::MoveFilePointer(handle, 0);
  // A write held back reports its fault where it goes out: at the latest,
  // at the close.
  int16_t write_code = host::WriteFile(handle, bytes, sizeof bytes, moved);
  int16_t close_code = host::CloseFile(handle);
  // The first failure of the two counts, so the test holds whether the write goes out at once or
  // at the close.
  EXPECT_EQ(write_code != 0 ? write_code : close_code, 29) << "write fault";
}

class Dates : public hosttest::TempDir {
 protected:
  // Sets a file's modification time to a local time.
  void Stamp(const std::string& file, int year, int month, int day, int hour, int minute, int second,
             long nanoseconds = 0) {
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // -1 lets mktime work out whether daylight saving applies on that date.
    local.tm_isdst = -1;
    // The first entry is the access time, which UTIME_OMIT leaves alone.
    struct timespec times[2] = {{0, UTIME_OMIT}, {mktime(&local), nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host(file).c_str(), times, 0), 0);
  }
  struct timespec Modified(const std::string& file) { return support::MTime(Host(file)); }
};

// A DOS stamp counts seconds in twos, so 59 reads as 58, and has seven bits for the year, 1980 to
// 2107. A time outside that range becomes the nearest end as a whole: noon in 1970 reads as
// midnight on 1 January 1980.
TEST_F(Dates, StampsReadInLocalTimeWithTheClamps) {
  struct Row {
    const char* name;
    int year, month, day, hour, minute, second;
    int16_t dos[6];  // month, day, year, hour, minute, seconds
  } rows[] = {
      {"an ordinary day", 1995, 7, 14, 13, 45, 59, {7, 14, 1995, 13, 45, 58}},
      {"the first day", 1980, 1, 1, 0, 0, 0, {1, 1, 1980, 0, 0, 0}},
      {"before 1980", 1970, 1, 1, 12, 0, 0, {1, 1, 1980, 0, 0, 0}},
      {"the last day", 2107, 12, 31, 23, 59, 59, {12, 31, 2107, 23, 59, 58}},
      {"after 2107", 2200, 6, 1, 1, 2, 3, {12, 31, 2107, 23, 59, 58}},
  };
  for (const Row& row : rows) {
    support::WriteFile(Host("f.dat"), "x");
    Stamp("f.dat", row.year, row.month, row.day, row.hour, row.minute, row.second);
    int16_t got[6] = {};
    platform::GetFileDate(Dos("f.dat"), got[0], got[1], got[2]);
    platform::GetFileTime(Dos("f.dat"), got[3], got[4], got[5]);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], row.dos[i]) << row.name << ", value " << i;
  }
}

TEST_F(Dates, AStampReadOnAnOpenHandleFollowsItsOwnChanges) {
  // The stamp an open saw must not outlive a write or a re-dating through
  // the same handle.
  support::WriteFile(Host("f.dat"), "x");
  Stamp("f.dat", 1995, 7, 14, 13, 45, 58);
  uint16_t handle = 0;
  ASSERT_EQ(host::OpenFile(Dos("f.dat"), 0x12, handle), 0);
  uint16_t time = 0, date = 0;
  ASSERT_EQ(host::GetFileStamp(handle, time, date), 0);
  // The year sits above bit 8 as a count from 1980, so 1995 gives 15.
  EXPECT_EQ(date >> 9, 1995 - 1980);
  uint16_t moved = 0;
  ASSERT_EQ(host::WriteFile(handle, "y", 1, moved), 0);
  ASSERT_EQ(host::GetFileStamp(handle, time, date), 0);
  EXPECT_GT(date >> 9, 2020 - 1980) << "a write makes the file current";
  // 3 February 2001 packed by hand: 21 in the year bits, 2 in the month bits and 3 in the day
  // bits, 10752 + 64 + 3 = 10819.
  uint16_t named_date = (2001 - 1980) << 9 | 2 << 5 | 3;
  ASSERT_EQ(host::SetFileStamp(handle, 0, named_date), 0);
  ASSERT_EQ(host::GetFileStamp(handle, time, date), 0);
  EXPECT_EQ(date, named_date);
  host::CloseFile(handle);
}

TEST_F(Dates, ANamedDateAndTimeIsSetAndReadBack) {
  support::WriteFile(Host("f.dat"), "x");
  int16_t month = 7;
  platform::SetFileDateTime(Dos("f.dat"), month, 14, 1995, 13, 45, 58);
  // The month is also the error result: it stays as given on success and becomes -1 on a refusal.
  EXPECT_EQ(month, 7);
  int16_t day = 0, year = 0, hour = 0, minute = 0, seconds = 0;
  // Cleared so that the value read back cannot be the one passed in.
  month = 0;
  platform::GetFileDate(Dos("f.dat"), month, day, year);
  platform::GetFileTime(Dos("f.dat"), hour, minute, seconds);
  EXPECT_EQ((std::vector<int>{month, day, year, hour, minute, seconds}),
            (std::vector<int>{7, 14, 1995, 13, 45, 58}));
  EXPECT_EQ(Modified("f.dat").tv_nsec, 0);
}

// The six values cannot carry this time: 7 seconds reads as 6, the nanoseconds are lost, and 1975
// reads as 1980. The exact time has to come from the date and time reads just before, so their
// order ahead of SetFileDateTime matters.
TEST_F(Dates, ACopyGetsItsSourcesTimeToTheNanosecond) {
  struct Row {
    const char* name;
    int year;
    long nanoseconds;
  } rows[] = {
      {"an ordinary time", 2021, 123456789},
      {"a source from before 1980", 1975, 987654321},
  };
  for (const Row& row : rows) {
    support::WriteFile(Host("source.dat"), "s");
    support::WriteFile(Host("copy.dat"), "s");
    Stamp("source.dat", row.year, 3, 4, 5, 6, 7, row.nanoseconds);
    int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, seconds = 0;
    platform::GetFileDate(Dos("source.dat"), month, day, year);
    platform::GetFileTime(Dos("source.dat"), hour, minute, seconds);
    platform::SetFileDateTime(Dos("copy.dat"), month, day, year, hour, minute, seconds);
    struct timespec source = Modified("source.dat"), copy = Modified("copy.dat");
    EXPECT_EQ(copy.tv_sec, source.tv_sec) << row.name;
    EXPECT_EQ(copy.tv_nsec, source.tv_nsec) << row.name;
  }
  // Other values than the source's name their own time.
  int16_t month = 3;
  // Two seconds away from the 5:06:06 that a source stamped 5:06:07 reads as, so nothing of the
  // source's exact time may be carried over.
  platform::SetFileDateTime(Dos("copy.dat"), month, 4, 2021, 5, 6, 8);
  EXPECT_EQ(Modified("copy.dat").tv_nsec, 0);
  EXPECT_NE(Modified("copy.dat").tv_sec, Modified("source.dat").tv_sec);
}

// The kernel lets an owner re-date a file without write permission, so this refusal too must come
// from the file's mode.
TEST_F(Dates, AReadOnlyFileKeepsItsDate) {
  support::WriteFile(Host("ro.dat"), "x");
  Stamp("ro.dat", 1999, 9, 9, 9, 9, 8);
  chmod(Host("ro.dat").c_str(), 0444);
  struct timespec before = Modified("ro.dat");
  int16_t month = 1;
  platform::SetFileDateTime(Dos("ro.dat"), month, 1, 2001, 1, 1, 2);
  EXPECT_EQ(month, -1);
  EXPECT_EQ(Modified("ro.dat").tv_sec, before.tv_sec);
}

}  // namespace
