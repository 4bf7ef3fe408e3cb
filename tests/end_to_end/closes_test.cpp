// The real binary on a disk whose closes and reads fail as a network file
// system's do: a write that the server refuses only at the close, a broken
// connection, an I/O error, a server that stops answering. A copy that was
// not completed must neither count nor carry its source's date, and a disk
// that hangs must not keep the program from ending.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"
#include "tests/fuse/served_files.h"

namespace end_to_end {
namespace {

const std::string kSpinner = std::string("....") + " ..." + ". .." + ".. ." + "     \r\n";  // three blocks

// A flat disk on which files are made, written and dated as on any disk,
// where two kinds of name fail: every close of close-fails* (as on an sshfs
// mount whose connection broke) and every read of read-fails*. It is served
// in a mount namespace of the test's own, so it goes when the test goes.
fusetest::DiskOptions FaultyDisk() {
  fusetest::DiskOptions disk;
  disk.writable = true;
  disk.own_mount_namespace = true;
  disk.on_create = [](fusetest::ServedFile& file) {
    file.close_fails = file.name.starts_with("close-fails");
    if (file.name.starts_with("read-fails")) file.fails_at = 0;
  };
  return disk;
}

TEST(FaultyDisk, AFailedCloseOrReadIsAnErrorAndLeavesTheCopyUndated) {
  TempDir dir;
  const std::string disk = dir.Sub("disk");
  const std::string local = dir.Sub("local");
  fusetest::ServedFiles faulty(disk, {}, FaultyDisk());
  if (!faulty.failure().empty()) GTEST_SKIP() << faulty.failure();
  struct Row {
    const char* name;
    std::string source;
    std::string destination;
    std::string says;  // after the copy line
    bool all_bytes;    // else an empty copy
  };
  const Row rows[] = {
      {"the copy's close fails", local + "/a.bin", disk + "/close-fails.bin",
       kSpinner + "Error Writing Destination (" + Upper(disk) + "/CLOSE-FAILS.BIN)\r\n", true},
      {"the source's close fails", disk + "/close-fails.src", local + "/b.bin",
       kSpinner + "Error Reading Source (" + Upper(disk) + "/CLOSE-FAILS.SRC)\r\n", true},
      {"a read fails", disk + "/read-fails.src", local + "/c.bin",
       "....\r\nError Reading Source (" + Upper(disk) + "/READ-FAILS.SRC)\r\n", false},
  };
  const std::string bytes = Pattern(20000);
  for (const Row& row : rows) {
    WriteFile(row.source, bytes);
    SetOldTime(row.source, 13579);
    ASSERT_EQ(MTime(row.source).tv_sec, 1500000000) << row.name << ": the disk keeps no date";

    binary::PipeResult result = binary::RunWithPipes({{row.source, row.destination}, "", ""});
    EXPECT_EQ(Body(result.output), "Copying " + Upper(row.source) + " to " + Upper(row.destination) + row.says)
        << row.name;
    EXPECT_EQ(result.status, 1) << row.name;
    EXPECT_TRUE(ReadFile(row.destination) == (row.all_bytes ? bytes : "")) << row.name;
    EXPECT_NE(MTime(row.destination).tv_sec, 1500000000) << row.name << ": dated as complete";
  }
}

// Ended by a signal, the program writes out what it held back for the copy
// first; when the server stops answering those writes, the same signal
// again (a second Ctrl+C) ends it without them.
TEST(StuckDisk, TheSameSignalAgainEndsTheProgramWhileItsLastWritesWait) {
  TempDir dir;
  const std::string disk = dir.Sub("disk");
  const std::string local = dir.Sub("local");
  fusetest::WriteStall stall;
  fusetest::DiskOptions options;
  options.writable = true;
  options.own_mount_namespace = true;
  options.write_stall = &stall;
  fusetest::ServedFiles stuck(disk, {}, options);
  if (!stuck.failure().empty()) GTEST_SKIP() << stuck.failure();
  const std::string source = local + "/data.bin";
  WriteFile(source, Pattern(2048 * 8192));

  // The server stops answering from the copy's first write on, so that the
  // program is held in a write with blocks held back when the signal comes.
  stall.on = true;
  StalledRun run({source, disk + "/copy.bin"});
  auto wait_for_held = [&](int writes) {
    const int64_t deadline = support::NowMilliseconds() + 10000;
    while (stall.held < writes && support::NowMilliseconds() < deadline) usleep(1000);
    return stall.held >= writes;
  };
  ASSERT_TRUE(wait_for_held(1)) << "the copy wrote nothing";
  run.Send(SIGINT);
  ASSERT_TRUE(wait_for_held(2)) << "the end wrote nothing out";
  run.Signal(SIGINT);
  EXPECT_EQ(run.Finish(), 128 + SIGINT);
}

}  // namespace
}  // namespace end_to_end
