// Sharing modes and locks between real holders of real files.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <optional>

#include "platform/dos_bios.h"
#include "platform/file_services.h"
#include "tests/files/host_test_support.h"
#include "tests/fuse/served_files.h"
#include "tests/support/clock.h"
#include "tests/support/processes.h"
#include "tests/support/rows.h"

namespace {

using hosttest::Holder;

// In a DOS open mode the low digit is the access (0 read, 1 write, 2 both) and the high digit the
// sharing (1 exclusive, 4 deny none).
inline constexpr uint8_t kReadDenyNone = 0x40;
inline constexpr uint8_t kProbe = 0x12;        // read and write, exclusive
inline constexpr uint8_t kWriteExclusive = 0x11;

// The arguments are the path, "x" for an exclusive lock, the length and the start; a length of 0
// reaches to the end of the file. The file is opened "r+" because an exclusive lockf needs a
// writable descriptor. "ready" is printed after the lock is had, and the sleep keeps the process
// alive, since its lock goes when it ends.
const std::string kPython = "import fcntl,sys,time\n"
                            "f=open(sys.argv[1],'r+')\n"
                            "kind=fcntl.LOCK_EX if sys.argv[2]=='x' else fcntl.LOCK_SH\n"
                            "fcntl.lockf(f,kind,int(sys.argv[3]),int(sys.argv[4]))\n"
                            "print('ready',flush=True)\n"
                            "time.sleep(1000)\n";

// The ways a test can have a file held. The forked and same-process kinds go through
// host::OpenFile and so obey its sharing modes; the others are plain programs that know nothing of
// DOS modes.
enum class Kind {
  kForkedOpen,     // another LANXFER: the file half in a forked process
  kFlockShared,    // the flock command
  kFlockExclusive,
  kLockfWhole,     // Python's fcntl.lockf over the whole file
  kLockfRange,     // ... over bytes 100 to 199
  kOpenReading,    // holds the file open and takes no lock
  kOpenWriting,
  kSameProcess,    // a second open of our own
};

// One holder, either another process in `other` or a handle of this process in `own`, never both.
// It must outlive the open under test.
struct Held {
  std::optional<Holder> other;
  // 0 stands for no handle; Drop relies on it.
  uint16_t own = 0;
  // Stays false when the holder could not be set up. Tests assert it first, as an open tried
  // beside no holder would prove nothing.
  bool ready = false;
};

// Takes a host path, which the outside programs use as it is and the file half's own opens get as
// a DOS name. The mode counts for kForkedOpen and kSameProcess alone.
Held Hold(Kind kind, const std::string& host_path, uint8_t mode = kReadDenyNone) {
  Held held;
  auto run = [&](std::vector<std::string> command) {
    held.other.emplace(command);
    held.ready = held.other->ready();
  };
  std::string dos = support::DosName(host_path);
  switch (kind) {
    case Kind::kForkedOpen: {
      int16_t code = -1;
      held.other.emplace(Holder::Opening(dos, mode, code));
      // Both parts are needed: a child can be up and running although its open was refused.
      held.ready = held.other->ready() && code == 0;
      break;
    }
    case Kind::kFlockShared:
    case Kind::kFlockExclusive:
      // The shell opens the file as descriptor 3 and flock locks that descriptor. The lock belongs
      // to the open file, not to the flock command, so it outlasts that command and passes to
      // sleep through exec. The second "sh" fills $0, which makes the path $1 and spares it any
      // quoting.
      run({"sh", "-c",
           std::string("exec 3<\"$1\"; flock ") + (kind == Kind::kFlockShared ? "-s" : "-x") +
               " 3; echo ready; exec sleep 1000",
           "sh", host_path});
      break;
    case Kind::kLockfWhole:
      run({"python3", "-c", kPython, host_path, "x", "0", "0"});
      break;
    case Kind::kLockfRange:
      // Length 100 from offset 100, so bytes 100 to 199; the whole-file kind above passes 0 and 0.
      run({"python3", "-c", kPython, host_path, "x", "100", "100"});
      break;
    case Kind::kOpenReading:
      run({"sh", "-c", "exec 0<\"$1\"; echo ready; exec sleep 1000", "sh", host_path});
      break;
    case Kind::kOpenWriting:
      // Opened with >> because a plain > would cut the file to nothing before the test could look
      // at it.
      run({"sh", "-c", "exec 4>>\"$1\"; echo ready; exec sleep 1000", "sh", host_path});
      break;
    case Kind::kSameProcess:
      held.ready = host::OpenFile(dos, mode, held.own) == 0;
      break;
  }
  return held;
}

// Clearing `own` keeps a second Drop from closing a number that may by then belong to another
// file.
void Drop(Held& held) {
  if (held.own != 0) host::CloseFile(held.own);
  held.own = 0;
  if (held.other) held.other->Release();
}

class Sharing : public hosttest::TempDir {};

// One open tried beside one holder. Rows whose holder is an outside program give 0 as holder_mode,
// which Hold then ignores.
struct OpenRow {
  const char* name;
  Kind kind;
  uint8_t holder_mode;  // for the file half's own holders
  uint8_t mode;         // our open
  int16_t code;
};
void PrintTo(const OpenRow& row, std::ostream* out) { *out << row.name; }

class SharingOpens : public Sharing, public testing::WithParamInterface<OpenRow> {};

// Makes the holder first, then tries our open against it, and repeats the same open once the
// holder has gone.
TEST_P(SharingOpens, AgainstASecondHolder) {
  const OpenRow& row = GetParam();
  std::string path = Host("held.dat");
  support::WriteFile(path, std::string(300, 'h'));
  Held held = Hold(row.kind, path, row.holder_mode);
  ASSERT_TRUE(held.ready);
  uint16_t handle = 0;
  int16_t code = host::OpenFile(Dos("held.dat"), row.mode, handle);
  EXPECT_EQ(code, row.code);
  if (code == 0) {
    // DOS gives the handles 0 to 4 to its standard devices, so a file's handle starts at 5.
    EXPECT_GE(handle, 5);
    host::CloseFile(handle);
  }
  // Repeating the open without the holder shows that a 5 came from the holder and not from the
  // file or the mode.
  Drop(held);
  // Once the holder is gone the same open goes through.
  code = host::OpenFile(Dos("held.dat"), row.mode, handle);
  EXPECT_EQ(code, 0) << "after the holder went";
  if (code == 0) host::CloseFile(handle);
}

// A deny-none open gives way to an exclusive holder, be it our own kind of open or an exclusive
// flock, and passes over fcntl locks and plain opens. An exclusive open is refused by each holder
// tried here, even a reader without any lock. A whole-file lockf, for one, gives 0 to mode 0x40
// but 5 to mode 0x12.
INSTANTIATE_TEST_SUITE_P(
    Rows, SharingOpens,
    testing::Values(
        OpenRow{"deny none beside another's exclusive open", Kind::kForkedOpen, kWriteExclusive, kReadDenyNone, 5},
        OpenRow{"deny none beside an exclusive flock", Kind::kFlockExclusive, 0, kReadDenyNone, 5},
        OpenRow{"deny none beside our own exclusive open", Kind::kSameProcess, kWriteExclusive, kReadDenyNone, 5},
        OpenRow{"deny none beside another's deny none", Kind::kForkedOpen, kReadDenyNone, kReadDenyNone, 0},
        OpenRow{"deny none beside a shared flock", Kind::kFlockShared, 0, kReadDenyNone, 0},
        OpenRow{"deny none beside a whole-file lockf", Kind::kLockfWhole, 0, kReadDenyNone, 0},
        OpenRow{"deny none beside a plain reader", Kind::kOpenReading, 0, kReadDenyNone, 0},
        OpenRow{"deny none beside a plain writer", Kind::kOpenWriting, 0, kReadDenyNone, 0},
        OpenRow{"exclusive beside another's deny none", Kind::kForkedOpen, kReadDenyNone, kProbe, 5},
        OpenRow{"exclusive beside a shared flock", Kind::kFlockShared, 0, kProbe, 5},
        OpenRow{"exclusive beside a whole-file lockf", Kind::kLockfWhole, 0, kProbe, 5},
        OpenRow{"exclusive beside a byte-range lockf", Kind::kLockfRange, 0, kProbe, 5},
        OpenRow{"exclusive beside a plain reader", Kind::kOpenReading, 0, kProbe, 5},
        OpenRow{"exclusive beside a plain writer", Kind::kOpenWriting, 0, kWriteExclusive, 5},
        OpenRow{"exclusive beside our own deny none", Kind::kSameProcess, kReadDenyNone, kProbe, 5}),
    rows::ByName());

// Checks the lock from outside in two ways, with a forked deny-none open and with the flock
// command, then checks that closing gives it up.
TEST_F(Sharing, OurExclusiveOpenShutsOthersOut) {
  support::WriteFile(Host("mine.dat"), "data");
  uint16_t handle = 0;
  ASSERT_EQ(host::OpenFile(Dos("mine.dat"), kWriteExclusive, handle), 0);
  int16_t code = -1;
  Holder other = Holder::Opening(Dos("mine.dat"), kReadDenyNone, code);
  // Here the child must be ready although its open fails, which is why the code is looked at
  // apart.
  ASSERT_TRUE(other.ready());
  EXPECT_EQ(code, 5);
  // With -n flock fails at once instead of waiting, so the command ends non-zero when refused and
  // with the 0 of `true` when granted. A shared lock is asked for, as only an exclusive one stands
  // in its way.
  std::string command = "flock -n -s \"" + Host("mine.dat") + "\" true";
  EXPECT_NE(system(command.c_str()), 0) << "the flock command got a shared lock";
  other.Release();  // its copy of our descriptor, made by fork, holds the lock too
  host::CloseFile(handle);
  EXPECT_EQ(system(command.c_str()), 0) << "closing kept the lock";
}

// The kept descriptor (platform/dos_bios.h): the in-use test goes on from
// the existence test's descriptor, open for reading only, and opens the file
// again for reading and writing; the create goes on with that descriptor.
// Between the calls the file stays held against another flock user.
TEST_F(Sharing, AnOverwritesTestsAndCreateGoOnFromOneDescriptorToTheNext) {
  support::WriteFile(Host("out.dat"), "old");
  auto access_of = [](uint16_t handle) { return fcntl(handle, F_GETFL) & O_ACCMODE; };
  auto flock_refused = [&](const char* kind) {
    std::string command = std::string("flock -n ") + kind + " \"" + Host("out.dat") + "\" true";
    return system(command.c_str()) != 0;
  };
  uint16_t existence = 0, in_use = 0, created = 0;
  ASSERT_EQ(host::OpenFile(Dos("out.dat"), kReadDenyNone, host::Spelling::kExact, existence), 0);
  EXPECT_EQ(access_of(existence), O_RDONLY);
  ASSERT_EQ(host::CloseFile(existence), 0);
  EXPECT_TRUE(flock_refused("-x")) << "kept after the existence test";
  ASSERT_EQ(host::OpenFile(Dos("out.dat"), kProbe, in_use), 0);
  EXPECT_EQ(access_of(in_use), O_RDWR) << "opened again for writing";
  // A mark of the open file description itself, which a new open lacks.
  bool marked = fcntl(in_use, F_SETFL, fcntl(in_use, F_GETFL) | O_NOATIME) == 0;
  ASSERT_EQ(host::CloseFile(in_use), 0);
  EXPECT_TRUE(flock_refused("-s")) << "kept after the in-use test";
  ASSERT_EQ(host::CreateFile(Dos("out.dat"), 0, created), 0);
  EXPECT_EQ(created, in_use) << "the in-use test's descriptor";
  if (marked) {
    EXPECT_NE(fcntl(created, F_GETFL) & O_NOATIME, 0) << "the in-use test's open, not a new one";
  }
  EXPECT_EQ(support::ReadFile(Host("out.dat")), "old") << "cut at the first write only";
  EXPECT_EQ(host::CloseFile(created), 0);
}

// The in-use test's open for writing asks no lease of a file whose lease
// its read-only descriptor was just asked. A file renamed into the name
// after the existence test is another: one that a program holds open
// without any lock is refused, as it would be on a test of its own.
TEST_F(Sharing, AFileRenamedIntoTheNameAfterTheExistenceTestIsTestedItself) {
  support::WriteFile(Host("out.dat"), "old");
  support::WriteFile(Host("other.dat"), "another's");
  Held reader = Hold(Kind::kOpenReading, Host("other.dat"));
  ASSERT_TRUE(reader.ready);
  uint16_t existence = 0, in_use = 0;
  ASSERT_EQ(host::OpenFile(Dos("out.dat"), kReadDenyNone, host::Spelling::kExact, existence), 0);
  ASSERT_EQ(host::CloseFile(existence), 0);
  ASSERT_EQ(rename(Host("other.dat").c_str(), Host("out.dat").c_str()), 0);
  EXPECT_EQ(host::OpenFile(Dos("out.dat"), kProbe, in_use), 5) << "a file held open taken for a free one";
  EXPECT_EQ(support::ReadFile(Host("out.dat")), "another's");
  Drop(reader);
}

// The create goes on with the in-use test's file, which that test found by
// the name just before. A file renamed into the name after the test is
// left as it was, as one renamed there while the copy is written: it is
// never cut, and a program that holds it open keeps its bytes.
TEST_F(Sharing, AFileRenamedIntoTheNameAfterTheInUseTestIsLeftAsItWas) {
  support::WriteFile(Host("out.dat"), "old");
  ASSERT_EQ(link(Host("out.dat").c_str(), Host("tested.dat").c_str()), 0);
  support::WriteFile(Host("other.dat"), "another's");
  Held reader = Hold(Kind::kOpenReading, Host("other.dat"));
  ASSERT_TRUE(reader.ready);
  uint16_t existence = 0, in_use = 0, created = 0, moved = 0;
  ASSERT_EQ(host::OpenFile(Dos("out.dat"), kReadDenyNone, host::Spelling::kExact, existence), 0);
  ASSERT_EQ(host::CloseFile(existence), 0);
  ASSERT_EQ(host::OpenFile(Dos("out.dat"), kProbe, in_use), 0);
  ASSERT_EQ(host::CloseFile(in_use), 0);
  ASSERT_EQ(rename(Host("other.dat").c_str(), Host("out.dat").c_str()), 0);
  ASSERT_EQ(host::CreateFile(Dos("out.dat"), 0, created), 0);
  EXPECT_EQ(host::WriteFile(created, "copy", 4, moved), 0);
  EXPECT_EQ(host::CloseFile(created), 0);
  EXPECT_EQ(support::ReadFile(Host("out.dat")), "another's");
  EXPECT_EQ(support::ReadFile(Host("tested.dat")), "copy") << "not the tested file";
  Drop(reader);
}

struct CreateRow {
  const char* name;
  Kind kind;
};
void PrintTo(const CreateRow& row, std::ostream* out) { *out << row.name; }

class SharingCreate : public Sharing, public testing::WithParamInterface<CreateRow> {};

// The holder opens with deny none, which would let another deny-none open in; a create is refused
// all the same, and the 500 bytes must still be there.
TEST_P(SharingCreate, NeverCutsAFileThatAnotherHolderHasOpen) {
  const CreateRow& row = GetParam();
  std::string path = Host("dest.dat");
  support::WriteFile(path, std::string(500, 'k'));
  Held held = Hold(row.kind, path);
  ASSERT_TRUE(held.ready);
  uint16_t handle = 0;
  EXPECT_EQ(host::CreateFile(Dos("dest.dat"), 0, handle), 5);
  EXPECT_EQ(support::ReadFile(path), std::string(500, 'k'));
  Drop(held);
}

INSTANTIATE_TEST_SUITE_P(Rows, SharingCreate,
                         testing::Values(CreateRow{"a forked deny-none open", Kind::kForkedOpen},
                                         CreateRow{"a shared flock", Kind::kFlockShared},
                                         CreateRow{"a plain reader", Kind::kOpenReading},
                                         CreateRow{"a byte-range lockf", Kind::kLockfRange},
                                         CreateRow{"our own deny-none open", Kind::kSameProcess}),
                         rows::ByName());

// A create holds an existing file at once but cuts it only when the copy
// first writes to it, or dates it as a copy of nothing: given up before
// either, the file is as it was.
struct DeferredCutRow {
  const char* name;
  const char* then;  // "close", "discard", "write" or "date"
  const char* left;  // the file's bytes afterwards; "old" for its own
  // True when the modification time is the one set before the create, to the nanosecond.
  bool kept_time;
};
void PrintTo(const DeferredCutRow& row, std::ostream* out) { *out << row.name; }

class DeferredCut : public Sharing, public testing::WithParamInterface<DeferredCutRow> {};

// One path for the four endings: create, check that the file is held, do the row's step, close,
// then compare bytes, mode and time.
TEST_P(DeferredCut, ACreateHoldsTheFileAndCutsItAtTheFirstWrite) {
  const DeferredCutRow& row = GetParam();
  std::string path = Host("dest.dat");
  support::WriteFile(path, std::string(500, 'k'));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // The odd 123 nanoseconds would be lost if the time were put back from a DOS stamp, which counts
  // in steps of two seconds.
  ASSERT_TRUE(support::SetTime(path, 1'000'000'000, 123));
  uint16_t handle = 0;
  ASSERT_EQ(host::CreateFile(Dos("dest.dat"), 0, handle), 0);
  uint16_t other = 0;
  // Tried before any write, so the hold must come from the create itself.
  EXPECT_EQ(host::OpenFile(Dos("dest.dat"), kReadDenyNone, other), 5) << row.name << ": held from the create on";
  std::string then = row.then;
  uint16_t moved = 0;
  if (then == "write") {
    // Three bytes over 500: without the cut the file would end as "new" and 497 old bytes, not as
    // "new" alone.
    EXPECT_EQ(host::WriteFile(handle, "new", 3, moved), 0);
  } else if (then == "date") {
    // In the packed DOS form 0x0021 is year 0, month 1, day 1, that is 1 January 1980, and 0x0000
    // is midnight. Dating without a write is how a copy of an empty file ends, so the old bytes
    // must go.
    EXPECT_EQ(host::SetFileStamp(handle, 0x0000, 0x0021), 0);
  } else if (then == "discard") {
    EXPECT_EQ(host::DiscardFile(handle, Dos("dest.dat")), 0);
  }
  host::CloseFile(handle);
  std::string left = row.left;
  EXPECT_EQ(support::ReadFile(path), left == "old" ? std::string(500, 'k') : left) << row.name;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << row.name << ": an overwritten file keeps its mode";
  EXPECT_EQ(st.st_mtim.tv_sec == 1'000'000'000 && st.st_mtim.tv_nsec == 123, row.kept_time) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, DeferredCut,
                         testing::Values(DeferredCutRow{"closed unwritten", "close", "old", true},
                                         DeferredCutRow{"discarded unwritten", "discard", "old", true},
                                         DeferredCutRow{"written", "write", "new", false},
                                         DeferredCutRow{"dated unwritten", "date", "", false}),
                         [](const testing::TestParamInfo<DeferredCutRow>& info) {
                           // Uses `then` because googletest allows no blanks in a test's name, and
                           // `name` has them. It must stay different in each row.
                           return std::string(info.param.then);
                         });

// A first write that covers every byte of the file it created over makes
// its cut, and one that does not is cut before: either way the file holds
// what was written and nothing of the old bytes, also when the write is
// cut short (a limit on the size of files) and fails.
struct FirstWriteRow {
  const char* name;
  size_t written;
  rlim_t size_limit;  // RLIM_INFINITY for none
};
void PrintTo(const FirstWriteRow& row, std::ostream* out) { *out << row.name; }

class FirstWrite : public Sharing, public testing::WithParamInterface<FirstWriteRow> {};

TEST_P(FirstWrite, LeavesWhatItWroteAndNoOldByte) {
  const FirstWriteRow& row = GetParam();
  constexpr size_t kOld = 500;
  std::string path = Host("dest.dat");
  support::WriteFile(path, std::string(kOld, 'k'));
  int status = support::InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {row.size_limit, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 250;
    uint16_t handle = 0, moved = 0;
    if (host::CreateFile(Dos("dest.dat"), 0, handle) != 0) return 251;
    std::string bytes(row.written, 'n');
    int16_t wrote = host::WriteFile(handle, bytes.data(), static_cast<uint16_t>(bytes.size()), moved);
    int16_t closed = host::CloseFile(handle);
    return wrote == 0 && closed == 0 ? 0 : 1;
  });
  size_t kept = std::min<size_t>(row.written, row.size_limit);
  EXPECT_EQ(status, kept == row.written ? 0 : 1) << row.name;
  EXPECT_EQ(support::ReadFile(path), std::string(kept, 'n')) << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FirstWrite,
    testing::Values(FirstWriteRow{"shorter than the file", 300, RLIM_INFINITY},
                    FirstWriteRow{"as long as the file", 500, RLIM_INFINITY},
                    FirstWriteRow{"longer than the file", 8192, RLIM_INFINITY},
                    FirstWriteRow{"shorter, cut short by the size limit", 300, 100},
                    FirstWriteRow{"as long, cut short by the size limit", 500, 100},
                    FirstWriteRow{"longer, cut short by the size limit", 8192, 100}),
    rows::ByName());

// While a copy is written, programs that lock with fcntl, lockf or
// open-file-description locks are kept out as flock users are.
struct LockerRow {
  const char* name;
  // Must raise OSError when the lock is refused, as the script turns that into exit code 1.
  const char* call;  // Python that locks the open file f without waiting
};
void PrintTo(const LockerRow& row, std::ostream* out) { *out << row.name; }

class HeldCopy : public Sharing, public testing::WithParamInterface<LockerRow> {};

// Runs the locker against a copy being written, once over an existing file and once for a new one,
// and at last against the closed file.
TEST_P(HeldCopy, ShutsOutEveryKindOfLocker) {
  const LockerRow& row = GetParam();
  std::string path = Host("dest.dat");
  support::WriteFile(path, "old");
  // Exits with 1 when refused; when granted it writes INTRUDER, which the later comparison with
  // "copy" would show. Python also exits with 1 on an error of its own, so the final run, which
  // expects 0, is what proves that the locking call itself works.
  const std::string script = std::string("import fcntl,struct,sys\n"
                                         "f=open(sys.argv[1],'r+')\n"
                                         "try:\n ") +
                             row.call +
                             "\nexcept OSError:\n sys.exit(1)\n"
                             "f.write('INTRUDER')\n";
  for (bool existing : {true, false}) {
    // The first pass leaves its copy behind, so it is removed to make the second create a new
    // file.
    if (!existing) unlink(path.c_str());
    uint16_t handle = 0;
    ASSERT_EQ(host::CreateFile(Dos("dest.dat"), 0, handle), 0) << row.name;
    uint16_t moved = 0;
    ASSERT_EQ(host::WriteFile(handle, "copy", 4, moved), 0);
    EXPECT_EQ(support::InChild([&] {
                execlp("python3", "python3", "-c", script.c_str(), path.c_str(), nullptr);
                // Reached only if exec fails; 127 cannot be mistaken for the script's own 0 or 1.
                return 127;
              }),
              1)
        << row.name << (existing ? ", over an existing file" : ", a new file") << ": granted its lock";
    ASSERT_EQ(host::CloseFile(handle), 0);
    EXPECT_EQ(support::ReadFile(path), "copy") << row.name;
  }
  // Once the copy is closed the same lock is had.
  EXPECT_EQ(support::InChild([&] {
              execlp("python3", "python3", "-c", script.c_str(), path.c_str(), nullptr);
              return 127;
            }),
            0)
      << row.name << ": after the close";
}

// The packed fields are the lock's type, whence, start, length and process id, laid out as struct
// flock on 64-bit Linux. The id must be 0 for F_OFD_SETLK. The read lock covers bytes 100 to 109,
// past the four bytes written, so the copy's lock must reach beyond the end of the file. That row
// and the shared flock are refused only by an exclusive lock.
INSTANTIATE_TEST_SUITE_P(
    Rows, HeldCopy,
    testing::Values(
        LockerRow{"lockf", "fcntl.lockf(f,fcntl.LOCK_EX|fcntl.LOCK_NB)"},
        LockerRow{"a whole-file F_SETLK", "fcntl.fcntl(f,fcntl.F_SETLK,struct.pack('hhqqi',fcntl.F_WRLCK,0,0,0,0))"},
        LockerRow{"a byte-range read lock", "fcntl.fcntl(f,fcntl.F_SETLK,struct.pack('hhqqi',fcntl.F_RDLCK,0,100,10,0))"},
        LockerRow{"a whole-file F_OFD_SETLK",
                  "fcntl.fcntl(f,fcntl.F_OFD_SETLK,struct.pack('hhqqi',fcntl.F_WRLCK,0,0,0,0))"},
        LockerRow{"a shared flock", "fcntl.flock(f,fcntl.LOCK_SH|fcntl.LOCK_NB)"}),
    rows::ByName());

// A create that fails leaves no file that it made. Here the step after the
// open fails: the kernel refuses the fchmod that gives a new copy its
// owner's write bit (a seccomp filter in a child makes it fail).
TEST_F(Sharing, ACreateThatFailsLeavesNoFileItMade) {
  support::WriteFile(Host("model.dat"), "model");
  // Done in a child because a seccomp filter cannot be taken off again and the umask would stay
  // for later tests. The set-up steps answer 250 to 252, apart from the 65 expected of the create.
  int status = support::InChild([&] {
    uint16_t model = 0;
    if (host::OpenFile(Dos("model.dat"), kReadDenyNone, model) != 0) return 250;
    // Without this mask the new file would have its write bit already and the refused step might
    // never be needed.
    umask(0277);  // the new file comes without its owner's write bit
    // Loads the system call's number and compares it with fchmod: a match goes on to the next line
    // and fails with EPERM, anything else skips one line and is allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    // Lets a process without privileges install a filter.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 251;
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return 252;
    uint16_t handle = 0;
    // Made an int because the returns of a lambda must agree in type.
    return int{host::CreateFileLike(Dos("new.dat"), 0, model, handle)};
  });
  EXPECT_EQ(status, 65) << "the refused step's code";
  struct stat st;
  EXPECT_NE(lstat(Host("new.dat").c_str(), &st), 0) << "the create left the file it made";
}

// Another program swaps the name of the file that the program gives up
// with another file's, in a tight loop (renameat2 RENAME_EXCHANGE): the
// name is removed only while it leads to the program's own file, and the
// other file is never removed, in many rounds. Both the discard of Skip and
// a create that fails after it made its file (its fchmod refused) remove so.
struct SwapRow {
  const char* name;
  bool failed_create;
};
void PrintTo(const SwapRow& row, std::ostream* out) { *out << row.name; }

class SwappedName : public Sharing, public testing::WithParamInterface<SwapRow> {};

TEST_P(SwappedName, NeverRemovesTheOtherFile) {
  const SwapRow& row = GetParam();
  const std::string ours = Host("dest.dat");
  const std::string theirs = Host("other.dat");
  support::WriteFile(Host("model.dat"), "model");
  // The rounds in which the other file lost its last name, or 200 and up
  // for a step that failed.
  int lost = support::InChild([&] {
    uint16_t model = 0;
    if (host::OpenFile(Dos("model.dat"), kReadDenyNone, model) != 0) return 250;
    if (row.failed_create) {
      umask(0277);  // the new file comes without its owner's write bit, which the refused fchmod would give
      sock_filter filter[] = {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        return 251;
      }
    }
    pid_t swapper = fork();
    if (swapper == 0) {
      for (;;) renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE);
    }
    int lost_rounds = 0;
    for (int round = 0; round < 400 && lost_rounds < 200; ++round) {
      uint16_t handle = 0;
      uint16_t moved = 0;
      if (!row.failed_create) {
        if (host::CreateFile(Dos("dest.dat"), 0, handle) != 0 || host::WriteFile(handle, "copy", 4, moved) != 0) {
          lost_rounds = 252;
        }
      }
      // Once both names are there, the swapper exchanges them.
      int other = open(theirs.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (other < 0) return 253;
      if (row.failed_create) {
        if (host::CreateFileLike(Dos("dest.dat"), 0, model, handle) != 65) lost_rounds = 254;
      } else {
        if (host::DiscardFile(handle, Dos("dest.dat")) != 0) lost_rounds = 255;
        host::CloseFile(handle);
      }
      struct stat st;
      if (fstat(other, &st) != 0 || st.st_nlink == 0) ++lost_rounds;
      close(other);
      // Still, and both names gone, for the next round.
      kill(swapper, SIGSTOP);
      siginfo_t stopped = {};
      waitid(P_PID, static_cast<id_t>(swapper), &stopped, WSTOPPED);
      unlink(ours.c_str());
      unlink(theirs.c_str());
      kill(swapper, SIGCONT);
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    return lost_rounds;
  });
  EXPECT_EQ(lost, 0) << row.name;
  std::string left;
  DIR* listing = opendir(root_.c_str());
  ASSERT_NE(listing, nullptr);
  while (dirent* entry = readdir(listing)) {
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") left += entry->d_name + std::string(" ");
  }
  closedir(listing);
  EXPECT_EQ(left, "model.dat ") << row.name << ": no hidden name is left";
}

INSTANTIATE_TEST_SUITE_P(Rows, SwappedName,
                         testing::Values(SwapRow{"Skip's discard", false}, SwapRow{"a create that fails", true}),
                         rows::ByName());

// Where the file system refuses the flags of the renames (some FUSE file
// systems, NFS), the discard looks at the name and then removes it.
TEST_F(Sharing, ADiscardWhereTheRenameFlagsAreRefusedStillRemovesTheCopy) {
  mkdir(Host("disk").c_str(), 0755);
  fusetest::DiskOptions options;
  options.writable = true;
  fusetest::ServedFiles disk(Host("disk"), {}, options);
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  const std::string copy = Host("disk/copy.dat");
  uint16_t handle = 0;
  ASSERT_EQ(host::CreateFile(Dos("disk/copy.dat"), 0, handle), 0);
  uint16_t moved = 0;
  ASSERT_EQ(host::WriteFile(handle, "copy", 4, moved), 0);
  ASSERT_NE(renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, Host("disk/other.dat").c_str(), RENAME_NOREPLACE), 0);
  ASSERT_EQ(errno, EINVAL) << "the disk takes the flags: this row shows nothing";
  EXPECT_EQ(host::DiscardFile(handle, Dos("disk/copy.dat")), 0);
  host::CloseFile(handle);
  EXPECT_FALSE(support::Exists(copy));
}

struct LockedReadRow {
  const char* name;
  bool exclusive;
  int16_t block_length;
  // Blocks count from 1: block 2 of length 100 is bytes 100 to 199, block 1 of length 150 is bytes
  // 0 to 149.
  uint32_t block;
  int16_t error;  // the lock covers bytes 100 to 199
};
void PrintTo(const LockedReadRow& row, std::ostream* out) { *out << row.name; }

class LockedRead : public Sharing, public testing::WithParamInterface<LockedReadRow> {};

// Reads one block beside a lock held by Python; where that is refused, frees the lock and reads
// the same block again.
TEST_P(LockedRead, OfWriteLockedBytesIsRefusedUntilTheLockGoes) {
  const LockedReadRow& row = GetParam();
  std::string content;
  for (int i = 0; i < 300; ++i) content += static_cast<char>('a' + i % 26);
  support::WriteFile(Host("locked.dat"), content);
  int16_t handle = 0, error = 0;
  // Access 0 and sharing 4 are the two digits of a deny-none read. It has to share, as the locker
  // opens the same file for writing afterwards.
  platform::FileOpen(Dos("locked.dat"), 0, 4, handle, error);
  ASSERT_EQ(error, 0);

  Holder locker({"python3", "-c", kPython, Host("locked.dat"), row.exclusive ? "x" : "s", "100", "100"});
  ASSERT_TRUE(locker.ready());
  // The content is letters only, so a '#' marks a byte that the read did not touch.
  std::string buffer(static_cast<size_t>(row.block_length), '#');
  int16_t count = 77;
  error = 77;
  platform::FileSeek(handle, row.block_length, row.block);
  platform::FileRead(handle, buffer, count, error);
  EXPECT_EQ(error, row.error);
  // A refusal is whole: block 1 of length 150 has 100 free bytes before the lock, yet none of them
  // is handed out.
  if (row.error == 5) {
    EXPECT_EQ(count, 0);
    EXPECT_EQ(buffer, std::string(buffer.size(), '#'));
    locker.Release();
    // Seeks again, so the second read does not depend on where the refused one left the position.
    platform::FileSeek(handle, row.block_length, row.block);
    platform::FileRead(handle, buffer, count, error);
    EXPECT_EQ(error, 0) << "once the lock went";
  }
  size_t start = (row.block - 1) * static_cast<size_t>(row.block_length);
  // `error` is by now that of the last read, so a block refused at first is compared too.
  if (error != 5) {
    EXPECT_EQ(buffer.substr(0, static_cast<size_t>(count)), content.substr(start, static_cast<size_t>(count)));
  }
  platform::FileClose(handle);
}

INSTANTIATE_TEST_SUITE_P(Rows, LockedRead,
                         testing::Values(LockedReadRow{"bytes just before the lock", true, 100, 1, 0},
                                         LockedReadRow{"the locked bytes", true, 100, 2, 5},
                                         LockedReadRow{"bytes reaching into the lock", true, 150, 1, 5},
                                         LockedReadRow{"bytes just after the lock", true, 100, 3, 0},
                                         LockedReadRow{"a shared lock does not stop reading", false, 100, 2, 0}),
                         rows::ByName());

// On overlayfs an open for writing copies a lower-layer file up whole; an
// overwrite that the in-use test refuses must not cost that copy, also when
// the test goes on with the existence test's descriptor, and also for a
// user who may not ask the lease (not the file's owner): the locks decide
// then.
TEST_F(Sharing, ARefusedInUseTestCopiesNothingUpOnOverlayfs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount in a namespace of its own";
  constexpr uid_t kNobody = 65534;
  struct Row {
    const char* name;
    mode_t mode;
    Kind holder;  // kSameProcess: nobody holds it
    bool after_existence_test;
    bool as_nobody;  // the test made by a user without the right to a lease
    int16_t code;
  } rows[] = {
      {"a read-only file", 0444, Kind::kSameProcess, false, false, 65},
      {"a file that another process holds open", 0644, Kind::kOpenReading, false, false, 5},
      {"a file under a shared flock", 0644, Kind::kFlockShared, false, false, 5},
      {"a free file, which the open copies up", 0644, Kind::kSameProcess, false, false, 0},
      {"a read-only file, after the existence test", 0444, Kind::kSameProcess, true, false, 65},
      {"a file held open, after the existence test", 0644, Kind::kOpenReading, true, false, 5},
      {"a file under a shared flock, after the existence test", 0644, Kind::kFlockShared, true, false, 5},
      {"another's file under a shared flock", 0666, Kind::kFlockShared, false, true, 5},
      {"another's file under a shared flock, after the existence test", 0666, Kind::kFlockShared, true, true, 5},
      {"another's free file, which the open copies up", 0666, Kind::kSameProcess, true, true, 0},
  };
  chmod(Host("").c_str(), 0711);  // for the rows made by another user
  int row_number = 0;
  for (const Row& row : rows) {
    std::string layers = Host("layers" + std::to_string(row_number++));
    for (const char* part : {"", "/lower", "/upper", "/work", "/merged"}) mkdir((layers + part).c_str(), 0755);
    support::WriteFile(layers + "/lower/old.dat", std::string(100000, 'o'));
    chmod((layers + "/lower/old.dat").c_str(), row.mode);
    int status = support::InChild([&] {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 100;
      std::string options = "lowerdir=" + layers + "/lower,upperdir=" + layers + "/upper,workdir=" + layers + "/work";
      if (mount("overlay", (layers + "/merged").c_str(), "overlay", 0, options.c_str()) != 0) return 100;
      std::string merged = layers + "/merged/old.dat";
      std::optional<Held> held;
      if (row.holder != Kind::kSameProcess) {
        held.emplace(Hold(row.holder, merged));
        if (!held->ready) return 101;
      }
      // Root is kept as the saved user, so that the holder can still be
      // ended afterwards; the effective capabilities (CAP_LEASE) go.
      if (row.as_nobody && (setresgid(kNobody, kNobody, 0) != 0 || setresuid(kNobody, kNobody, 0) != 0)) return 103;
      if (row.after_existence_test) {
        int16_t exists = 0;
        platform::FileExists(support::DosName(merged), exists);
        if (exists != -1) return 102;
      }
      uint16_t handle = 0;
      int16_t code = host::OpenFile(support::DosName(merged), kProbe, handle);
      if (code == 0) host::CloseFile(handle);
      if (row.as_nobody && (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0)) return 104;
      return int{code};
    });
    if (status == 100) GTEST_SKIP() << "mounting overlayfs in a namespace of its own was refused";
    EXPECT_EQ(status, row.code) << row.name;
    EXPECT_EQ(support::Exists(layers + "/upper/old.dat"), row.code == 0) << row.name << ": copied up";
  }
}

}  // namespace
