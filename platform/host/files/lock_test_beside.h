// A read ahead's lock test made by a thread of its own while the copy's
// thread reads the same bytes, for file systems where the test is a
// question to the server (NFSv3's lock manager), so that a stretch costs
// one round trip rather than two in turn. Begun before the read and
// answered after it, the test is as good as one made just before the read:
// a lock taken between the two is missed by either order.
#pragma once

#include <cstdint>

namespace host {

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
