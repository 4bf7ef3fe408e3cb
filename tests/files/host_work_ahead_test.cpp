// The next source's open made ahead while a copy is under way: handed over
// only while its name still leads to the file opened, and given up, its
// descriptor closed, whenever the copy turns another way.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_bios.h"
#include "platform/file_services.h"
#include "platform/host/files/between_calls.h"
#include "platform/host/files/work_ahead.h"
#include "tests/files/host_test_support.h"

namespace {

inline constexpr uint8_t kReadDenyNone = 0x40;

// Whether one of this process's descriptors is open on `path`.
bool OpenInProcess(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    char target[PATH_MAX];
    ssize_t length = readlink(entry.path().c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<size_t>(length)) == path) return true;
  }
  return false;
}

// Three sources listed in one directory, prepared on this local disk as
// they would be on NFS and CIFS, and a copy of the first under way: its
// destination made, so that the second's open has gone ahead.
class WorkAhead : public hosttest::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    mkdir(Host("src").c_str(), 0755);
    mkdir(Host("dst").c_str(), 0755);
    for (const char* name : {"a.dat", "b.dat", "c.dat"}) support::WriteFile(Host("src/") + name, name);
    host::WorkAheadEverywhere(true);
    Search();
    ASSERT_EQ(host::OpenFile(Dos("src/a.dat"), kReadDenyNone, source_), 0);
    ASSERT_EQ(host::CreateFileLike(Dos("dst/a.dat"), 0, source_, copy_), 0);
    host::SettleWorkAhead();
  }
  // As the driver searches: into a find record of its own, the transfer
  // address put back after each call.
  void Search() {
    int16_t error = -1;
    platform::FindFirst(Dos("src/*.*"), 0, error);
    ASSERT_EQ(error, 0);
  }
  void TearDown() override {
    if (copy_ != 0) host::CloseFile(copy_);
    if (source_ != 0) host::CloseFile(source_);
    host::WorkAheadEverywhere(false);
    host::ForgetBetweenCalls();
    TempDir::TearDown();
  }
  // The current copy's end, and the next listed name found.
  void FinishCopy() {
    host::CloseFile(copy_);
    host::CloseFile(source_);
    copy_ = source_ = 0;
    int16_t error = -1;
    platform::FindNext(error);
    ASSERT_EQ(error, 0);
  }
  // The bytes of the file that an open of `name` answers, or its code.
  std::string Opened(const std::string& name) {
    uint16_t handle = 0;
    int16_t code = host::OpenFile(Dos(name), kReadDenyNone, handle);
    if (code != 0) return "code " + std::to_string(code);
    char bytes[64];
    uint16_t moved = 0;
    host::ReadFile(handle, bytes, sizeof bytes, moved);
    host::CloseFile(handle);
    return std::string(bytes, moved);
  }

  uint16_t source_ = 0;
  uint16_t copy_ = 0;
};

TEST_F(WorkAhead, TheNextSourceIsOpenedBeforeItIsAskedAndHandedOver) {
  EXPECT_TRUE(OpenInProcess(Host("src/b.dat")));
  EXPECT_FALSE(OpenInProcess(Host("src/c.dat")));  // one file ahead, no more
  FinishCopy();
  EXPECT_EQ(Opened("src/b.dat"), "b.dat");
  EXPECT_FALSE(OpenInProcess(Host("src/b.dat")));
}

// What happens to the prepared file between its open and the driver's ask,
// and what the ask must then answer: what an open made only then would.
struct Between {
  const char* name;
  std::function<void(const std::string& directory)> act;
  std::string answer;
};

class WorkAheadChanges : public WorkAhead, public ::testing::WithParamInterface<Between> {};

TEST_P(WorkAheadChanges, TheAskFindsWhatTheNameLeadsToNow) {
  GetParam().act(Host("src"));
  FinishCopy();
  EXPECT_EQ(Opened("src/b.dat"), GetParam().answer);
  host::SettleWorkAhead();
  EXPECT_FALSE(OpenInProcess(Host("src/b.dat")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WorkAheadChanges,
    ::testing::Values(
        Between{"Replaced",
                [](const std::string& d) {
                  support::WriteFile(d + "/new", "replaced");
                  rename((d + "/new").c_str(), (d + "/b.dat").c_str());
                },
                "replaced"},
        Between{"RenamedAway", [](const std::string& d) { rename((d + "/b.dat").c_str(), (d + "/gone").c_str()); },
                "code 2"},
        Between{"SwappedWithAnother",
                [](const std::string& d) {
                  rename((d + "/b.dat").c_str(), (d + "/t").c_str());
                  rename((d + "/c.dat").c_str(), (d + "/b.dat").c_str());
                },
                "c.dat"},
        Between{"MadeADirectory",
                [](const std::string& d) {
                  unlink((d + "/b.dat").c_str());
                  mkdir((d + "/b.dat").c_str(), 0755);
                },
                "code 65"}),
    [](const ::testing::TestParamInfo<Between>& info) { return std::string(info.param.name); });

// The ways the copy turns from the file prepared: each gives it up, and its
// descriptor is closed.
class WorkAheadGivenUp;

struct Turn {
  const char* name;
  std::function<void(WorkAheadGivenUp&)> act;
};

class WorkAheadGivenUp : public WorkAhead, public ::testing::WithParamInterface<Turn> {
 public:
  std::string Src(const std::string& name) const { return Dos("src/" + name); }
  std::string HostSrc(const std::string& name) const { return Host("src/" + name); }
  uint16_t source() const { return source_; }
  uint16_t copy() const { return copy_; }
  void Finish() { FinishCopy(); }
};

TEST_P(WorkAheadGivenUp, NothingStaysOpen) {
  ASSERT_TRUE(OpenInProcess(Host("src/b.dat")));
  GetParam().act(*this);
  host::SettleWorkAhead();
  EXPECT_FALSE(OpenInProcess(Host("src/b.dat")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WorkAheadGivenUp,
    ::testing::Values(
        Turn{"CopyDiscarded", [](WorkAheadGivenUp& t) { host::DiscardFile(t.copy(), ""); }},
        Turn{"NewSearch", [](WorkAheadGivenUp& t) { host::FindFirstFile(t.Src("*.*"), 0); }},
        // The lock prompt at a block of the current source.
        Turn{"ReadRefused",
             [](WorkAheadGivenUp& t) {
               std::string locked = t.HostSrc("a.dat");
               support::Holder holder([&locked] {
                 int fd = open(locked.c_str(), O_RDWR);
                 struct flock bytes = {};
                 bytes.l_type = F_WRLCK;
                 bytes.l_whence = SEEK_SET;
                 bytes.l_len = 1;
                 bool held = fd >= 0 && fcntl(fd, F_SETLK, &bytes) == 0;
                 if (write(1, held ? "ready\n" : "fail\n", held ? 6 : 5) < 0) _exit(1);
                 pause();
               });
               ASSERT_TRUE(holder.ready()) << holder.failure();
               char bytes[64];
               uint16_t moved = 0;
               ASSERT_EQ(host::ReadFile(t.source(), bytes, sizeof bytes, moved), 5);
             }},
        Turn{"AnotherSourceAsked",
             [](WorkAheadGivenUp& t) {
               t.Finish();
               uint16_t handle = 0;
               ASSERT_EQ(host::OpenFile(t.Src("c.dat"), kReadDenyNone, handle), 0);
               host::CloseFile(handle);
             }}),
    [](const ::testing::TestParamInfo<Turn>& info) { return std::string(info.param.name); });

// A source whose mode changed after its open ahead is opened anew: the
// user running the copy may no longer be let in.
TEST_F(WorkAhead, ASourceMadeUnreadableMeanwhileIsRefusedAtTheAsk) {
  if (geteuid() != 0) GTEST_SKIP() << "changing user needs root";
  chmod(root_.c_str(), 0755);
  chmod(Host("src").c_str(), 0755);
  chmod(Host("src/b.dat").c_str(), 0600);
  FinishCopy();
  ASSERT_EQ(seteuid(65534), 0);
  std::string answer = Opened("src/b.dat");
  ASSERT_EQ(seteuid(0), 0);
  EXPECT_EQ(answer.rfind("code ", 0), 0u) << answer;
}

// A source that another holds exclusively when its open would go ahead is
// not prepared: the driver's own open meets the holder, and its prompt.
TEST_F(WorkAhead, ASourceHeldWhenPreparedIsRefusedAtTheAsk) {
  host::CloseFile(copy_);
  host::CloseFile(source_);
  copy_ = source_ = 0;
  Search();
  int16_t held = -1;
  hosttest::Holder holder = hosttest::Holder::Opening(Dos("src/b.dat"), 0x12, held);
  ASSERT_EQ(held, 0);
  ASSERT_EQ(host::OpenFile(Dos("src/a.dat"), kReadDenyNone, source_), 0);
  ASSERT_EQ(host::CreateFileLike(Dos("dst/a.dat"), 0, source_, copy_), 0);
  host::SettleWorkAhead();
  EXPECT_FALSE(OpenInProcess(Host("src/b.dat")));
  FinishCopy();
  EXPECT_EQ(Opened("src/b.dat"), "code 5");
}

// With no descriptor to spare, the open ahead fails and leaves nothing: the
// driver's own open, once the copy before it has closed its files, is made
// as ever, and never answers the failure met ahead.
TEST_F(WorkAhead, AnOpenAheadWithoutADescriptorLeavesTheAskItsOwn) {
  host::CloseFile(copy_);
  host::CloseFile(source_);
  copy_ = source_ = 0;
  Search();
  ASSERT_EQ(host::OpenFile(Dos("src/a.dat"), kReadDenyNone, source_), 0);
  rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // The create takes the last descriptor there is.
  int spare = dup(0);
  ASSERT_GE(spare, 0);
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(spare) + 1;
  close(spare);
  std::vector<int> filled;
  for (int fd = 0; fd < spare; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) filled.push_back(dup2(0, fd));
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  int16_t created = host::CreateFileLike(Dos("dst/a.dat"), 0, source_, copy_);
  host::SettleWorkAhead();
  setrlimit(RLIMIT_NOFILE, &before);
  for (int fd : filled) close(fd);
  ASSERT_EQ(created, 0);
  EXPECT_FALSE(OpenInProcess(Host("src/b.dat")));
  FinishCopy();
  EXPECT_EQ(Opened("src/b.dat"), "b.dat");
}

}  // namespace
