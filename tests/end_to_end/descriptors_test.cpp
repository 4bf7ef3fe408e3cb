// The real binary started without some of its standard descriptors, as a
// service manager or cron may start it: no file of the run may take one of
// them, or the program's own output goes into a copy.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/end_to_end/support.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

struct ClosedRow {
  const char* name;
  std::vector<int> closed;
};
void PrintTo(const ClosedRow& row, std::ostream* out) { *out << row.name; }

const ClosedRow kClosedRows[] = {
    {"standard input closed", {0}},
    {"standard output closed", {1}},
    {"standard error closed", {2}},
    {"all three closed", {0, 1, 2}},
};

class ClosedDescriptors : public testing::TestWithParam<ClosedRow> {};

// Each copy is held on a standard descriptor long enough (the shim's slow
// stat) for the output the program writes meanwhile to land in it, if
// the descriptor were free for it.
TEST_P(ClosedDescriptors, LeaveEveryCopyItsSourceBytesAlone) {
  const ClosedRow& row = GetParam();
  TempDir dir;
  const std::string src = dir.Sub("src");
  const std::string dst = dir.Sub("dst");
  constexpr int kFiles = 40;
  auto name = [](int i) { return "/f" + std::to_string(100 + i); };
  for (int i = 0; i < kFiles; ++i) WriteFile(src + name(i), i % 4 == 0 ? "" : "0123456789");

  int status = support::InChild([&] {
    setsid();  // no terminal, so that /dev/tty takes no descriptor either
    for (int fd = 0; fd <= 2; ++fd) {
      // The descriptors left open say nothing in the test's own log.
      int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      dup2(null_fd, fd);
      if (null_fd > 2) close(null_fd);
    }
    for (int fd : row.closed) close(fd);
    setenv("LD_PRELOAD", PRELOAD_SHIM, 1);
    setenv("SLOW_STANDARD_STAT", "1", 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);  // the shim comes before a sanitizer's library
    execl(LANXFER_BINARY, LANXFER_BINARY, src.c_str(), dst.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  EXPECT_EQ(status, 0) << row.name;
  int differing = 0;
  for (int i = 0; i < kFiles; ++i) {
    std::string copy = ReadFile(dst + name(i));
    if (copy == ReadFile(src + name(i))) continue;
    if (++differing <= 3) ADD_FAILURE() << row.name << ": " << name(i) << " holds \"" << copy << "\"";
  }
  EXPECT_EQ(differing, 0) << row.name << ": copies that are not their sources";
}

INSTANTIATE_TEST_SUITE_P(Rows, ClosedDescriptors, testing::ValuesIn(kClosedRows), rows::ByName());

}  // namespace
}  // namespace end_to_end
