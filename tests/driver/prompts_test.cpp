// The lock-wait prompt, Esc between files, and the drive-ready prompt, with
// keys typed at chosen moments and real locks held beside the run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "copy/run_state.h"
#include "tests/driver/fixture.h"
#include "tests/support/rows.h"

namespace driver_test {
namespace {

const std::string kLockPrompt = "File Locked - Retry in 5 secs: (S)kip, (A)bort? ";
const std::string kDrivePrompt = "Drive A not ready.  (Esc) aborts, any other key to (R)etry?";

class LockTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    MakeDir("src");
    MakeDir("dst");
    MakeFile("src/a.bin", Pattern(5 * 8192));
    MakeFile("src/b.bin", "second");
  }
  std::string CopyLineOfA() const { return "Copying " + Shown("src/a.bin") + " to " + Shown("dst/a.bin"); }
};

// Where the lock stands: on the whole file from the start (the open waits),
// or on block 3 only (the third read waits).
enum class Where { kOpen, kBlockThree };

struct LockRow {
  const char* name;
  Where where;
  const char* keys;       // typed once the first prompt shows
  bool release_at_tick;   // the holder lets go at tick 50, nobody types
  const char* answered;   // what follows the first prompt line's text
  bool a_copied;
  bool b_copied;
  int status;
};

const LockRow kLockRows[] = {
    {"nothing pressed: retried after five seconds", Where::kOpen, "", true, "", true, true, 0},
    {"S skips", Where::kOpen, "s", false, "S\r\n", false, true, 1},
    {"A aborts the run", Where::kOpen, "a", false, "A\r\n", false, false, 1},
    {"another key asks again", Where::kOpen, "xs", false, "X\r\n" "File Locked - Retry in 5 secs: (S)kip, (A)bort? S\r\n",
     false, true, 1},
    {"Ctrl+G aborts silently", Where::kOpen, "\x07", false, "", false, false, 1},
    {"an extended key is echoed and asks again", Where::kOpen, "", false, nullptr, false, true, 1},
    {"S at block 3 drops the partial copy", Where::kBlockThree, "s", false, "S\r\n", false, true, 1},
    {"A at block 3 drops the partial copy", Where::kBlockThree, "a", false, "A\r\n", false, false, 1},
    {"the lock at block 3 goes away while nobody answers", Where::kBlockThree, "", true, "", true, true, 0},
};

void PrintTo(const LockRow& row, std::ostream* out) { *out << row.name; }

class LockAnswers : public LockTest, public testing::WithParamInterface<LockRow> {};

TEST_P(LockAnswers, AtTheOpenAndAtBlockThree) {
  const LockRow& row = GetParam();
  auto holder = std::make_unique<Holder>(At("src/a.bin"));
  if (row.where == Where::kOpen) {
    ASSERT_TRUE(holder->Flock(true)) << row.name;
  } else {
    ASSERT_TRUE(holder->WriteLock(2 * 8192, 8192)) << row.name;
  }
  std::string keys = row.answered == nullptr ? std::string("\0H" "s", 3) : row.keys;
  scripted::TypeAfter(kLockPrompt, keys);
  // The partial copy as the lock hits: blocks 1 and 2 are written.
  int64_t partial_size = -1;
  scripted::DoAfter(kLockPrompt, [&] {
    if (Exists("dst/a.bin")) partial_size = static_cast<int64_t>(std::filesystem::file_size(At("dst/a.bin")));
  });
  uint32_t copied_at_tick = 0;
  if (row.release_at_tick) {
    scripted::DoAt(50, [&] { holder->Release(); });
    scripted::DoAfter("Copying " + Shown("src/b.bin"), [&] { copied_at_tick = scripted::CurrentTick(); });
  }

  EXPECT_EQ(RunProgram(At("src/*.bin") + " " + At("dst")), row.status) << row.name;
  std::string output = AfterBanner();
  std::string before_prompt = row.where == Where::kOpen ? "" : CopyLineOfA() + "...." + " ..." + ". ..";
  std::string answered = row.answered == nullptr ? std::string("\0H\r\n", 4) + kLockPrompt + "S\r\n" : row.answered;
  EXPECT_TRUE(output.starts_with(before_prompt + "\r\n" + kLockPrompt + answered))
      << row.name << ": " << output;
  if (!row.b_copied) {
    EXPECT_EQ(output, before_prompt + "\r\n" + kLockPrompt + answered) << row.name << ": nothing after an abort";
  }
  EXPECT_EQ(Exists("dst/a.bin"), row.a_copied) << row.name;
  if (row.a_copied) {
    EXPECT_EQ(Contents("dst/a.bin"), Pattern(5 * 8192)) << row.name;
  }
  EXPECT_EQ(Exists("dst/b.bin"), row.b_copied) << row.name;
  if (row.where == Where::kBlockThree) {
    EXPECT_EQ(partial_size, 16384) << row.name;
  }
  if (row.release_at_tick) {
    // One retry, about five seconds after the prompt: 91 ticks passed.
    EXPECT_EQ(copied_at_tick, 92u) << row.name;
    EXPECT_EQ(output.find(kLockPrompt), output.rfind(kLockPrompt)) << row.name << ": one prompt";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, LockAnswers, testing::ValuesIn(kLockRows), rows::ByName());

// What a Skip or an Abort at a lock prompt leaves of the destination, by
// what the destination is and by which block the lock stands on. No name
// may keep a partial copy; an existing destination that nothing was written
// to yet stays as it was; and a name that another program has meanwhile
// given to another file is that file's.
enum class Destination {
  kNew,
  kExisting,       // dst/a.bin holds older bytes, date and mode
  kSymbolicLink,   // dst/a.bin -> ../t.bin, an existing file
  kHardLink,       // dst/a.bin and e.bin are one file
  kReplaced,       // at the prompt, dst/a.bin is renamed to moved.bin and another file takes the name
};

struct SkipRow {
  const char* name;
  Destination destination;
  int64_t locked_block;  // counted from 1
  const char* key;
};

const SkipRow kSkipRows[] = {
    {"new, locked at block 3", Destination::kNew, 3, "s"},
    {"new, locked at block 1", Destination::kNew, 1, "s"},
    {"existing, locked at block 1, skipped", Destination::kExisting, 1, "s"},
    {"existing, locked at block 1, aborted", Destination::kExisting, 1, "a"},
    {"existing, locked at block 3", Destination::kExisting, 3, "s"},
    {"symbolic link, locked at block 3", Destination::kSymbolicLink, 3, "s"},
    {"symbolic link, locked at block 3, aborted", Destination::kSymbolicLink, 3, "a"},
    {"hard link, locked at block 3", Destination::kHardLink, 3, "s"},
    {"name taken meanwhile, locked at block 3", Destination::kReplaced, 3, "s"},
};

void PrintTo(const SkipRow& row, std::ostream* out) { *out << row.name; }

class WhatSkipLeaves : public LockTest, public testing::WithParamInterface<SkipRow> {};

TEST_P(WhatSkipLeaves, OfTheDestination) {
  const SkipRow& row = GetParam();
  const std::string old_bytes = std::string(3 * 8192 + 100, 'o');
  const int64_t old_stamp = 1'000'000'000'123'456'789;
  switch (row.destination) {
    case Destination::kNew:
      break;
    case Destination::kExisting:
      MakeFile("dst/a.bin", old_bytes);
      ASSERT_EQ(chmod(At("dst/a.bin").c_str(), 0640), 0);
      SetStamp("dst/a.bin", old_stamp);
      break;
    case Destination::kSymbolicLink:
      MakeFile("t.bin", old_bytes);
      ASSERT_EQ(symlink("../t.bin", At("dst/a.bin").c_str()), 0);
      break;
    case Destination::kHardLink:
      MakeFile("e.bin", old_bytes);
      ASSERT_EQ(link(At("e.bin").c_str(), At("dst/a.bin").c_str()), 0);
      break;
    case Destination::kReplaced:
      scripted::DoAfter(kLockPrompt, [&] {
        ASSERT_EQ(rename(At("dst/a.bin").c_str(), At("moved.bin").c_str()), 0);
        MakeFile("dst/a.bin", "another run's finished copy");
      });
      break;
  }
  Holder holder(At("src/a.bin"));
  ASSERT_TRUE(holder.WriteLock((row.locked_block - 1) * 8192, 8192));
  scripted::TypeAfter(kLockPrompt, row.key);

  EXPECT_EQ(RunProgram(At("src/*.bin") + " " + At("dst")), 1) << row.name;
  EXPECT_EQ(Exists("dst/b.bin"), row.key[0] == 's') << row.name;
  switch (row.destination) {
    case Destination::kNew:
      EXPECT_FALSE(Exists("dst/a.bin")) << row.name;
      break;
    case Destination::kExisting:
      if (row.locked_block == 1) {
        ASSERT_TRUE(Exists("dst/a.bin")) << row.name;
        EXPECT_EQ(Contents("dst/a.bin"), old_bytes) << row.name;
        struct stat st;
        ASSERT_EQ(stat(At("dst/a.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << row.name;
        EXPECT_EQ(st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec, old_stamp) << row.name;
      } else {
        EXPECT_FALSE(Exists("dst/a.bin")) << row.name;
      }
      break;
    case Destination::kSymbolicLink: {
      // The file written is gone; the link is left pointing nowhere.
      EXPECT_FALSE(Exists("t.bin")) << row.name;
      struct stat st;
      EXPECT_EQ(lstat(At("dst/a.bin").c_str(), &st), 0) << row.name;
      break;
    }
    case Destination::kHardLink:
      EXPECT_FALSE(Exists("dst/a.bin")) << row.name;
      ASSERT_TRUE(Exists("e.bin")) << row.name;
      EXPECT_EQ(Contents("e.bin"), "") << row.name << ": the other name keeps no partial copy";
      break;
    case Destination::kReplaced:
      EXPECT_EQ(Contents("dst/a.bin"), "another run's finished copy") << row.name;
      EXPECT_EQ(Contents("moved.bin"), "") << row.name;
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, WhatSkipLeaves, testing::ValuesIn(kSkipRows), rows::ByName());

TEST_F(LockTest, CopyLineAndSpinnerFollowOnThePromptRow) {
  scripted::SetScreenColumns(200);  // the prompt and the copy line on one row
  Holder holder(At("src/a.bin"));
  ASSERT_TRUE(holder.Flock(true));
  scripted::DoAt(10, [&] { holder.Release(); });
  ASSERT_EQ(RunProgram(At("src/a.bin") + " " + At("dst")), 0);
  // Row 5 holds the empty line that starts the prompt; row 6 the prompt,
  // and, without a line end, the copy line behind it. The spinner goes
  // where the copy line's length alone puts it, inside the text on that
  // row, and its erase blanks five columns there.
  std::string line = CopyLineOfA();
  ASSERT_FALSE(scripted::Moves().empty());
  for (const scripted::Move& move : scripted::Moves()) {
    EXPECT_EQ(move.row, 6);
    EXPECT_EQ(move.column, static_cast<int>(line.size()) + 2);
  }
  std::string row = kLockPrompt + line;
  row.replace(line.size() + 1, 5, "     ");
  EXPECT_EQ(scripted::ScreenRow(6), row);
}

TEST_F(LockTest, RetryAfterFiveSecondsAcrossMidnight) {
  Holder holder(At("src/a.bin"));
  ASSERT_TRUE(holder.Flock(true));
  scripted::SetTicks(scripted::kTicksPerDay - 40);
  scripted::DoAfter(kLockPrompt, [&] { holder.Release(); });
  uint32_t copied_at = 0;
  scripted::DoAfter("Copying", [&] { copied_at = scripted::CurrentTick(); });
  EXPECT_EQ(RunProgram(At("src/a.bin") + " " + At("dst")), 0);
  EXPECT_EQ(copied_at, 52u) << "92 ticks after the prompt, past midnight";
}

TEST_F(LockTest, PromptWaitsWithoutSpinning) {
  Holder holder(At("src/a.bin"));
  ASSERT_TRUE(holder.Flock(true));
  scripted::TypeAt(30, "s");
  EXPECT_EQ(RunProgram(At("src/a.bin") + " " + At("dst")), 1);
  // A poll, then a wait, tick after tick: never a burst of polls.
  EXPECT_EQ(scripted::WaitCount(), 30);
  EXPECT_LE(scripted::PollCount(), 32);
}

class EscTest : public DriverTest {};

TEST_F(EscTest, EscTypedDuringTheFirstCopyStopsBeforeTheSecond) {
  struct Row {
    const char* name;
    const char* key;
    bool stops;
  } rows[] = {{"Esc stops", "\x1b", true}, {"another key is swallowed", "q", false}};
  for (const Row& row : rows) {
    StartAgain({"src", "dst"});
    MakeFile("src/1.txt", "one");
    MakeFile("src/2.txt", "two");
    MakeFile("src/3.txt", "three");
    scripted::TypeAfter("Copying " + Shown("src/1.txt"), row.key);
    EXPECT_EQ(RunProgram(At("src") + " " + At("dst")), row.stops ? 1 : 0) << row.name;
    EXPECT_TRUE(Exists("dst/1.txt")) << row.name;
    EXPECT_EQ(Exists("dst/2.txt"), !row.stops) << row.name;
    EXPECT_EQ(Exists("dst/3.txt"), !row.stops) << row.name;
    std::string output = AfterBanner();
    EXPECT_EQ(output.ends_with("     \r\n\r\nCopy Aborted\r\n"), row.stops) << row.name << ": " << output;
    EXPECT_EQ(scripted::WaitCount(), 0) << row.name << ": the poll between files never waits";
  }
}

struct DriveRow {
  const char* name;
  const char* tail;
  uint16_t equipment;
  std::vector<uint16_t> reads;  // drive A's answers, in turn
  std::string keys;
  bool end_input;
  std::string printed;  // after the banner
  int reads_made;
  int status;
};

const std::string kNoDirectory = "No Source File(s) Found (Invalid Drive)\r\n";

const DriveRow kDriveRows[] = {
    {"ready: no prompt", "A:*.*", 0x0001, {0}, "", false, kNoDirectory, 1, 1},
    {"not ready, a key, then ready", "A:*.*", 0x0001, {0x8000, 0}, "r", false, kDrivePrompt + kNoDirectory,
     2, 1},
    {"Esc gives up", "A:*.*", 0x0001, {0x8000}, "\x1b", false, kDrivePrompt, 1, 1},
    {"three keys give four prompts on one line", "A:*.*", 0x0001, {0x020C}, "xyz\x1b", false,
     kDrivePrompt + kDrivePrompt + kDrivePrompt + kDrivePrompt, 4, 1},
    {"an extended key retries", "A:*.*", 0x0001, {0x0408, 0}, std::string("\0;", 2), false,
     kDrivePrompt + kNoDirectory, 2, 1},
    {"the end of input gives up", "A:*.*", 0x0001, {0x8000}, "", true, kDrivePrompt, 1, 1},
    {"no floppy drives at all", "A:*.*", 0x0000, {0}, "\x1b", false, kDrivePrompt, 0, 1},
    {"lower-case a: is not probed", "a:*.*", 0x0001, {0x8000}, "", false, kNoDirectory, 0, 1},
};

class DriveTest : public DriverTest {};

TEST_F(DriveTest, DrivePromptForTheSource) {
  for (const DriveRow& row : kDriveRows) {
    scripted::Reset();
    scripted::SetEquipment(row.equipment);
    scripted::SetDriveReads(0, row.reads);
    scripted::TypeAfter(kDrivePrompt, row.keys);
    if (row.end_input) scripted::EndInput();
    EXPECT_EQ(RunProgram(row.tail), row.status) << row.name;
    EXPECT_EQ(AfterBanner(), row.printed) << row.name;
    EXPECT_EQ(scripted::DriveReadCount(0), row.reads_made) << row.name;
  }
}

TEST_F(DriveTest, PromptWaitsWithoutSpinning) {
  scripted::SetEquipment(0x0001);
  scripted::SetDriveReads(0, {0x8000});
  scripted::TypeAt(20, "\x1b");
  EXPECT_EQ(RunProgram("A:*.*"), 1);
  EXPECT_EQ(scripted::WaitCount(), 20);
  EXPECT_LE(scripted::PollCount(), 22);
}

TEST_F(DriveTest, DestinationDriveIsProbedToo) {
  MakeDir("src");
  MakeFile("src/a.txt", "a");
  scripted::SetEquipment(0x0041);  // two floppy drives
  scripted::SetDriveReads(1, {0x8000});
  scripted::TypeAfter("Drive B not ready.", "\x1b");
  EXPECT_EQ(RunProgram(At("src/a.txt") + " B:"), 1);
  EXPECT_EQ(AfterBanner(), "Drive B not ready.  (Esc) aborts, any other key to (R)etry?");
  EXPECT_EQ(scripted::DriveReadCount(1), 1);
}

}  // namespace
}  // namespace driver_test
