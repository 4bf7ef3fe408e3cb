// A directory whose listing fails part way, as on a disk going bad or over
// a connection lost: the search fails with the listing's error and nothing
// is copied, never a shorter listing taken for the whole one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "copy/run_state.h"
#include "tests/driver/fixture.h"
#include "tests/fuse/served_files.h"

namespace driver_test {
namespace {

struct ListingRow {
  const char* name;
  const char* source;  // under the served directory
  uint64_t fails_after;
};

class Listing : public DriverTest {};

TEST_F(Listing, AListingThatFailsPartWayIsAnErrorOfTheSearch) {
  // a.txt and b.txt are listed before the failure, c.txt is not.
  const ListingRow rows[] = {
      {"a pattern", "*.txt", 2},
      {"a pattern whose every entry came before the failure", "*.txt", 3},
      {"a name found by its case", "C.TXT", 2},
      {"a directory on the way found by its case", "C.TXT/*.*", 2},
      {"a directory on the way in one that cannot be listed at all", "C.TXT/*.*", 0},
  };
  for (const ListingRow& row : rows) {
    StartAgain({"served", "dst"});
    fusetest::ServedFile files[3];
    const char* names[] = {"a.txt", "b.txt", "c.txt"};
    for (int i = 0; i < 3; ++i) {
      files[i].name = names[i];
      files[i].bytes = names[i];
    }
    fusetest::DiskOptions options;
    options.listing_fails_after = row.fails_after;
    fusetest::ServedFiles served(At("served"), {files[0], files[1], files[2]}, options);
    if (!served.failure().empty()) GTEST_SKIP() << served.failure();

    EXPECT_EQ(RunProgram(At("served/") + row.source + " " + At("dst")), 1) << row.name;
    // EIO while listing: a general failure, which has no text of its own.
    EXPECT_EQ(AfterBanner(), "No Source File(s) Found (31)\r\n") << row.name;
    EXPECT_TRUE(std::filesystem::is_empty(At("dst"))) << row.name;
  }
}

}  // namespace
}  // namespace driver_test
