// The read ahead's lock test made by a thread of its own beside the read,
// as on NFSv3: each test is answered with the locks of its own file and
// range, whichever files the tests before were of, one test at a time; and
// a test that fails answers the failure, which the next test does not keep.
#include "platform/host/files/lock_test_beside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/files/host_test_support.h"
#include "tests/fuse/served_files.h"

namespace {

inline constexpr uint64_t kStretch = 256 * 1024;
inline constexpr uint64_t kLockedAt = 300000;

class LockTestBeside : public hosttest::TempDir {
 protected:
  void SetUp() override {
    hosttest::TempDir::SetUp();
    support::WriteFile(Host("locked.bin"), std::string(4 * kStretch, 'l'));
    support::WriteFile(Host("free.bin"), std::string(4 * kStretch, 'f'));
    locked_ = open(Host("locked.bin").c_str(), O_RDONLY | O_CLOEXEC);
    free_ = open(Host("free.bin").c_str(), O_RDONLY | O_CLOEXEC);
    // Another holder, on a descriptor of its own.
    holder_ = open(Host("locked.bin").c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockedAt;
    lock.l_len = 10;
    ASSERT_EQ(fcntl(holder_, F_OFD_SETLK, &lock), 0);
  }
  void TearDown() override {
    for (int fd : {locked_, free_, holder_}) close(fd);
    hosttest::TempDir::TearDown();
  }

  int locked_ = -1, free_ = -1, holder_ = -1;
};

TEST_F(LockTestBeside, EachTestIsAnsweredForItsOwnFileAndRange) {
  struct Ask {
    const char* name;
    int descriptor;
    uint64_t from, length;
    uint64_t first_locked;
  };
  const std::vector<Ask> asks = {
      {"the first stretch, before the lock", locked_, 0, kStretch, kStretch},
      {"the stretch that holds the lock", locked_, kStretch, kStretch, kLockedAt},
      {"the same range of the free file", free_, kStretch, kStretch, 2 * kStretch},
      {"from within the lock", locked_, kLockedAt + 5, 100, kLockedAt + 5},
      {"the free file after a lock met", free_, 0, 100, 100},
      {"past the lock", locked_, kLockedAt + 10, kStretch, kLockedAt + 10 + kStretch},
  };
  std::string bytes(kStretch, '\0');
  for (const Ask& ask : asks) {
    ASSERT_TRUE(host::BeginLockTest(ask.descriptor, ask.from, ask.length)) << ask.name;
    // One test at a time: a second one is made in turn by its caller.
    EXPECT_FALSE(host::BeginLockTest(free_, 0, 100)) << ask.name;
    // The read the test is made beside.
    EXPECT_EQ(pread(ask.descriptor, bytes.data(), ask.length, static_cast<off_t>(ask.from)),
              static_cast<ssize_t>(ask.length))
        << ask.name;
    int16_t code = 77;
    EXPECT_EQ(host::LockTestAnswer(code), ask.first_locked) << ask.name;
    EXPECT_EQ(code, 77) << ask.name << ": a test that found its answer names no failure";
  }
}

TEST_F(LockTestBeside, AFailedTestAnswersItsFailureAndTheNextTestItsOwn) {
  fusetest::ServedFile file;
  file.name = "untested.bin";
  file.bytes = std::string(20000, 'u');
  fusetest::DiskOptions options;
  options.lock_tests_fail = true;
  mkdir(Host("served").c_str(), 0755);
  fusetest::ServedFiles served(Host("served"), {file}, options);
  if (!served.failure().empty()) GTEST_SKIP() << served.failure();
  int untested = open(Host("served/untested.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(untested, 0);

  ASSERT_TRUE(host::BeginLockTest(untested, 8192, 8192));
  int16_t code = 0;
  EXPECT_EQ(host::LockTestAnswer(code), 8192u) << "nothing is known to be free";
  EXPECT_EQ(code, 30);
  close(untested);

  ASSERT_TRUE(host::BeginLockTest(locked_, 0, kStretch));
  code = 77;
  EXPECT_EQ(host::LockTestAnswer(code), kStretch);
  EXPECT_EQ(code, 77);
}

}  // namespace
