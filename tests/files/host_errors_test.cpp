// The errno -> DOS code mapping of the host, row by row: the codes are
// printed and scripts read them, so a row that changes is a change of the
// program's behaviour.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>

#include "platform/host/files/errors.h"
#include "tests/support/rows.h"

namespace {

using host::Step;

// Pairs an errno, and the Step at which it arose, with the DOS code that host::DosCode must
// answer. Both parts are needed because one errno can mean different things: EACCES gives 65 at
// kName, 5 at kRangeLock and 0 at kLease. Rows do not depend on each other, so their order carries
// no meaning.
struct DosCodeRow {
  const char* name;
  // Given as the errno macro, not its number, because the numbers differ between systems.
  int error_number;
  Step step;
  // 0 means the errno refuses nothing at that step; the other values here are positive DOS error
  // codes.
  int16_t code;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DosCodeRow. Without it a row would print as raw bytes, among them the address held in `name`,
// which can change from run to run.
void PrintTo(const DosCodeRow& row, std::ostream* out) { *out << row.name; }

// Holds no state: a test's whole input is its row.
class DosCodes : public testing::TestWithParam<DosCodeRow> {};

// Runs as a separate test for each row, so one wrong code does not hide the rows after it.
TEST_P(DosCodes, MapEachRefusal) {
  const DosCodeRow& row = GetParam();
  // The errno goes in as an argument, so no real failure has to be provoked. For EIO the step
  // alone picks the code: 30 at kRead, 29 at kWrite, 31 at kName.
  EXPECT_EQ(host::DosCode(row.error_number, row.step), row.code) << row.name;
}

// The last argument builds the test names. GoogleTest requires these to be unique within the
// suite, so a new row needs a name of its own. A new errno also needs a row for each step at which
// its code differs, as EAGAIN has.
INSTANTIATE_TEST_SUITE_P(
    Rows, DosCodes,
    testing::Values(
        // Someone else holds the file only where a lock or lease was asked.
        DosCodeRow{"EAGAIN taking a lock is access denied", EAGAIN, Step::kLock, 5},
        DosCodeRow{"EAGAIN in the lease test is access denied", EAGAIN, Step::kLease, 5},
        DosCodeRow{"EAGAIN opening is a general failure", EAGAIN, Step::kName, 31},
        DosCodeRow{"EAGAIN reading is a general failure", EAGAIN, Step::kRead, 31},
        DosCodeRow{"EAGAIN writing is a general failure", EAGAIN, Step::kWrite, 31},
        // No locks on the file system: unshared, not refused.
        DosCodeRow{"ENOLCK taking a lock refuses nothing", ENOLCK, Step::kLock, 0},
        DosCodeRow{"EOPNOTSUPP taking a lock refuses nothing", EOPNOTSUPP, Step::kLock, 0},
        DosCodeRow{"EINVAL taking a lock refuses nothing", EINVAL, Step::kLock, 0},
        DosCodeRow{"ENOLCK opening is a general failure", ENOLCK, Step::kName, 31},
        DosCodeRow{"EINVAL opening is a general failure", EINVAL, Step::kName, 31},
        DosCodeRow{"EACCES in the lease test leaves the locks to decide", EACCES, Step::kLease, 0},
        DosCodeRow{"EINVAL in the lease test leaves the locks to decide", EINVAL, Step::kLease, 0},
        DosCodeRow{"EIO in the lease test leaves the locks to decide", EIO, Step::kLease, 0},
        // Other refusals of a lock are those of the open.
        DosCodeRow{"EACCES taking a lock is network access denied", EACCES, Step::kLock, 65},
        DosCodeRow{"EBADF taking a lock is an invalid handle", EBADF, Step::kLock, 6},
        DosCodeRow{"EACCES opening is network access denied", EACCES, Step::kName, 65},
        DosCodeRow{"EACCES reading is network access denied", EACCES, Step::kRead, 65},
        DosCodeRow{"EACCES reading under mandatory locks is access denied", EACCES, Step::kLockedRead, 5},
        DosCodeRow{"EAGAIN taking a range lock is access denied", EAGAIN, Step::kRangeLock, 5},
        DosCodeRow{"EACCES taking a range lock is access denied", EACCES, Step::kRangeLock, 5},
        DosCodeRow{"ENOLCK taking a range lock refuses nothing", ENOLCK, Step::kRangeLock, 0},
        DosCodeRow{"EPERM is network access denied", EPERM, Step::kName, 65},
        DosCodeRow{"EISDIR is network access denied", EISDIR, Step::kName, 65},
        DosCodeRow{"ENXIO is network access denied", ENXIO, Step::kName, 65},
        DosCodeRow{"ENODEV is network access denied", ENODEV, Step::kName, 65},
        DosCodeRow{"ENOENT opening is file not found", ENOENT, Step::kName, 2},
        DosCodeRow{"ENOENT opening a directory is path not found", ENOENT, Step::kDirectory, 3},
        DosCodeRow{"EACCES opening a directory is network access denied", EACCES, Step::kDirectory, 65},
        DosCodeRow{"ENOTDIR is path not found", ENOTDIR, Step::kName, 3},
        DosCodeRow{"ENAMETOOLONG is path not found", ENAMETOOLONG, Step::kName, 3},
        DosCodeRow{"ELOOP is path not found", ELOOP, Step::kName, 3},
        DosCodeRow{"EMFILE is too many open files", EMFILE, Step::kName, 4},
        DosCodeRow{"ENFILE is too many open files", ENFILE, Step::kDirectory, 4},
        DosCodeRow{"EBADF is an invalid handle", EBADF, Step::kRead, 6},
        DosCodeRow{"ENOMEM is insufficient memory", ENOMEM, Step::kName, 8},
        DosCodeRow{"EROFS is write protected", EROFS, Step::kWrite, 19},
        // EIO says which way the bytes were going.
        DosCodeRow{"EIO reading is a read fault", EIO, Step::kRead, 30},
        DosCodeRow{"EIO reading under mandatory locks is a read fault", EIO, Step::kLockedRead, 30},
        DosCodeRow{"EIO writing is a write fault", EIO, Step::kWrite, 29},
        DosCodeRow{"EIO opening is a general failure", EIO, Step::kName, 31},
        DosCodeRow{"ENOSPC writing is a general failure", ENOSPC, Step::kWrite, 31},
        DosCodeRow{"EFBIG writing is a general failure", EFBIG, Step::kWrite, 31}),
    rows::ByName());

}  // namespace
