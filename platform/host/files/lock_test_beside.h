// A read ahead's lock test made by a thread of its own while the copy's
// thread reads the same bytes, for file systems where the test is a
// question to the server (NFSv3's lock manager), so that a stretch costs
// one round trip rather than two in turn. Begun before the read and
// answered after it, the test is as good as one made just before the read:
// a lock taken between the two is missed by either order.
#pragma once

#include <cstdint>

namespace host {

// Whether the read ahead tests beside its reads on a file system whose
// every lock is the server's (server_locks_only, device_kind.h), where each
// test is a round trip: NFSv3.
bool TestsBeside(bool server_locks_only);

// For tests: beside the reads on every file system, local disks too, where
// the program does so on NFSv3 only (a second thread costs more than a
// test answered locally).
void LockTestsBesideEverywhere(bool everywhere);

// Hands the test of [from, from + length) of `descriptor` (FirstLockedByte,
// buffers.h) to the tester; false, with nothing asked, where it cannot be
// (its thread could not be made): the caller tests in turn.
bool BeginLockTest(int descriptor, uint64_t from, uint64_t length);

// Waits for the answer of the test begun: FirstLockedByte's, `code` set as
// it sets it. Each begun test is answered once and only by this, before its
// descriptor may be closed. The wait is on a futex, which every handler of
// the copy's thread interrupts: a halt for the end runs there as anywhere.
uint64_t LockTestAnswer(int16_t& code);

}  // namespace host
