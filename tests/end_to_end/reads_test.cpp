// What the real binary reads of a source: all of a file of the kernel's own
// whose size says more than it holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/binary/runner.h"
#include "tests/end_to_end/support.h"

namespace end_to_end {
namespace {

// The kernel's views show a size that is no promise: a sysfs file reports
// 4096 bytes and holds a few. Its end is the end, not a server gone away.
TEST(PseudoFiles, AreCopiedWholeWhateverSizeTheyShow) {
  const char* const files[] = {"/sys/devices/system/cpu/online", "/sys/devices/system/cpu/possible"};
  TempDir dir;
  size_t tried = 0;
  for (const char* file : files) {
    std::ifstream in(file);
    if (!in) continue;
    ++tried;
    std::stringstream holds;
    holds << in.rdbuf();
    struct stat st = {};
    ASSERT_EQ(stat(file, &st), 0) << file;
    ASSERT_GT(static_cast<size_t>(st.st_size), holds.str().size()) << file << ": its size is a promise here";
    const std::string copy = dir.path() + "/copy";
    binary::PipeResult result = binary::RunWithPipes({{file, copy}, "", ""});
    EXPECT_EQ(result.status, 0) << file << ": " << Body(result.output);
    EXPECT_EQ(ReadFile(copy), holds.str()) << file;
  }
  if (tried == 0) GTEST_SKIP() << "no sysfs here";
}

}  // namespace
}  // namespace end_to_end
