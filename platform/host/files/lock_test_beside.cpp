#include "platform/host/files/lock_test_beside.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "platform/host/files/buffers.h"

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
  tester = Tester::kNone;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  // Every signal goes to the program's own thread, where the handlers expect it.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, TestWhenAsked, nullptr) == 0) tester = Tester::kRunning;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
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
