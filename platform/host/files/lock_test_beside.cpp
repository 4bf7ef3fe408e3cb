#include "platform/host/files/lock_test_beside.h"

#include <atomic>

#include "platform/host/files/buffers.h"
#include "platform/host/shared/threads.h"

namespace host {
namespace {

// One test at a time, handed over and back through `phase`: the copy's
// thread writes the question and reads the answer only while the tester
// waits, and the tester the other way round.
enum Phase : int { kIdle, kAsked, kAnswered };
std::atomic<int> phase{kIdle};
enum class Tester { kNotStarted, kRunning, kNone };
Tester tester = Tester::kNotStarted;

struct Question {
  int descriptor = -1;
  uint64_t from = 0;
  uint64_t length = 0;
};
Question question;
uint64_t first_locked = 0;
int16_t answer_code = 0;

void* TestWhenAsked(void*) {
  for (;;) {
    for (int now = phase.load(); now != kAsked; now = phase.load()) phase.wait(now);
    int16_t code = 0;
    first_locked = FirstLockedByte(question.descriptor, question.from, question.length, code);
    answer_code = code;
    phase.store(kAnswered);
    phase.notify_all();
  }
  return nullptr;
}

// Started at the first test that a server answers, and kept until the end:
// it holds nothing but the question, and the end needs nothing of it.
bool StartTester() {
  if (tester != Tester::kNotStarted) return tester == Tester::kRunning;
  tester = StartQuietThread(TestWhenAsked) ? Tester::kRunning : Tester::kNone;
  return tester == Tester::kRunning;
}

bool everywhere_for_tests = false;

}  // namespace

bool TestsBeside(bool server_locks_only) { return server_locks_only || everywhere_for_tests; }

void LockTestsBesideEverywhere(bool everywhere) { everywhere_for_tests = everywhere; }

bool BeginLockTest(int descriptor, uint64_t from, uint64_t length) {
  if (phase.load() != kIdle || !StartTester()) return false;
  question = Question{descriptor, from, length};
  phase.store(kAsked);
  phase.notify_all();
  return true;
}

uint64_t LockTestAnswer(int16_t& code) {
  for (int now = phase.load(); now != kAnswered; now = phase.load()) phase.wait(now);
  uint64_t first = first_locked;
  if (answer_code != 0) code = answer_code;
  phase.store(kIdle);
  return first;
}

}  // namespace host
