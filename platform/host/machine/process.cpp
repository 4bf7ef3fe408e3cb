// The process: its start (what it was started with, the keyboard and the
// screen set up), the command tail, and every way out putting the terminal
// back. Every signal handler of the program is here, and the thread that
// takes the signals that end it.
//
// The end by a signal. A signal whose default action ends a program ends
// this one too, and as soon as it would end a program that does not catch
// it. A copy stuck in a call to a server that does not answer (an NFS mount
// cut off, a FUSE server sitting on a request) waits in the kernel for a
// signal that is fatal, and a signal that is caught is not. So these
// signals are caught by no one: they are blocked in every thread, and the
// ending thread takes them with sigwaitinfo. For the first one it
//  1. asks the program's own thread, the copy's, to halt (kHaltSignal),
//     whose handler writes out the blocks the write-behind holds back and
//     cuts what the kernel copied ahead, then waits to die. Only there can
//     they be written: the handler runs between two instructions of the
//     copy, where their record is whole, and no other thread could read the
//     record while the copy goes on. The ending thread waits for these
//     writes a second at most, or until another ending signal comes: a copy
//     stuck in the kernel runs no handler until its call returns, and the
//     writes themselves may go to the stuck server. Blocks not written are
//     not shown, as their frames wait behind them (output_fence.h), so that
//     every block shown is in the copy however the wait ends.
//  2. sends what the output gathered, as far as the fence lets it, ends the
//     line and puts the terminal back (LeaveTerminal): standard output and
//     the terminal, never a file of the copy. The ending signals stay
//     blocked meanwhile, as they do from here on.
//  3. dies by the same signal, with its default action, which ends the
//     stuck thread with it.
// SIGTSTP, SIGCONT and SIGWINCH are caught by the program's own thread (a
// stop hands the terminal over; a continue and a resize are noted), the
// faults by whichever thread faults. When the ending thread cannot be made,
// the program's own thread catches the ending signals (OnEnd), which ends
// the program as well unless a call is stuck.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dos_bios.h"
#include "platform/host/machine/clock.h"
#include "platform/host/machine/gathered_output.h"
#include "platform/host/machine/keys.h"
#include "platform/host/machine/screen.h"
#include "platform/host/machine/terminal.h"
#include "platform/host/shared/continued.h"
#include "platform/host/shared/ending.h"
#include "platform/host/shared/retry.h"
#include "platform/host/shared/threads.h"

namespace host {
namespace {

std::string tail;
int argument_count = 0;
char** arguments = nullptr;

// The signals whose default action does not end a program: it ignores
// them, stops or goes on. Every other signal that a program may catch ends
// it by default, the real-time signals among them.
constexpr int kNotEndingByDefault[] = {SIGCHLD, SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH};

// Those of them that the program ignores on purpose (Start says why).
constexpr int kIgnoredOnPurpose[] = {SIGIO, SIGPIPE, SIGXFSZ};

// The signals of a fault, and SIGABRT, which abort() raises and so every
// std::terminate (an allocation that failed, for one). They are handled on
// a stack of their own, so that an overflowed stack still gets the
// terminal back.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kFaultCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
struct sigaction fault_handlers_before[kFaultCount];  // a sanitizer's, say
alignas(16) char fault_stack[64 * 1024];

// How the ending thread asks the program's own thread to halt. Ignored by
// default, and unused otherwise: the program has no socket.
constexpr int kHaltSignal = SIGURG;

// How long the ending thread waits for the copy's held-back blocks.
constexpr int64_t kWriteOutNanoseconds = 1000000000;

template <size_t count>
bool Among(int signal_number, const int (&list)[count]) {
  for (int listed : list) {
    if (listed == signal_number) return true;
  }
  return false;
}

// The signals that the ending takes (ChooseEndingSignals).
sigset_t ending_signals;

bool Unblock(int signal_number) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  return pthread_sigmask(SIG_UNBLOCK, &set, nullptr) == 0;
}

bool SetHandler(int signal_number, void (*handler)(int), int flags, const sigset_t* mask = nullptr) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  if (mask != nullptr) {
    action.sa_mask = *mask;
  } else {
    sigemptyset(&action.sa_mask);
  }
  return sigaction(signal_number, &action, nullptr) == 0;
}

// Set once the held-back writes are going out for an end: they go out
// once, whatever ends the program. They are one try at 256 KiB at most and
// wait for no lock.
std::atomic<bool> ending{false};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers and the ending thread share these");

// The blocks the copy was given go into its file while the program is
// alive and so still holds it, before any frame still held back reaches
// the screen.
void WriteOutForTheEnd() {
  if (ending.exchange(true)) return;
  PutBackHiddenAtEnd();
  WritePendingAtEnd();
  CutCopiedAheadAtEnd();
}

void BlockEndingSignals() { pthread_sigmask(SIG_BLOCK, &ending_signals, nullptr); }

// Dies by the same signal, with its default action, so that the parent sees
// what ended the program.
void DieBy(int signal_number) {
  SendOutputNow();  // after the copy's writes, so that no frame goes out before its block
  LeaveTerminal();
  // Raised into a handler again, the signal would not end the program.
  if (SetHandler(signal_number, SIG_DFL, 0) && Unblock(signal_number)) raise(signal_number);
  _exit(128 + signal_number);  // only if the default action did not end it
}

// --------------------------------------------------------- the ending thread

pthread_t program_thread;

// Where the program's own thread is with the halt the ending thread asked.
enum Halt : int { kCopying = 0, kHaltAsked = 1, kWrittenOut = 2 };
std::atomic<int> halt{kCopying};

// The program's own thread, halted for the end: the held-back blocks go
// out, and then it waits for the ending thread to end the program. A
// kHaltSignal from anyone else before that is ignored, as by default.
void OnHalt(int) {
  if (halt.load() == kCopying) return;
  WriteOutForTheEnd();
  halt.store(kWrittenOut);
  sigset_t all;
  sigfillset(&all);
  for (;;) sigsuspend(&all);
}

int64_t MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Step 1 of the end: the copy halted and its held-back blocks written out,
// as far as it gets within the wait.
void HaltTheCopy() {
  halt.store(kHaltAsked);
  if (pthread_kill(program_thread, kHaltSignal) != 0) return;
  const int64_t until = MonotonicNow() + kWriteOutNanoseconds;
  while (halt.load() != kWrittenOut && MonotonicNow() < until) {
    timespec pause{0, 1000000};
    if (sigtimedwait(&ending_signals, nullptr, &pause) > 0) return;  // another: end now
  }
}

void* TakeEndingSignals(void*) {
  int signal_number;
  do {
    signal_number = sigwaitinfo(&ending_signals, nullptr);
  } while (signal_number < 0);
  HaltTheCopy();
  SendOutputAtEnd();
  DieBy(signal_number);
  return nullptr;
}

// The ending signals blocked in the program's thread, which every later
// thread inherits, and the thread that takes them. False, with nothing
// changed, when it cannot be made.
bool StartEndingThread() {
  sigset_t halted_meanwhile;  // a handover of the terminal is not cut short
  sigemptyset(&halted_meanwhile);
  sigaddset(&halted_meanwhile, SIGTSTP);
  sigaddset(&halted_meanwhile, SIGCONT);
  sigaddset(&halted_meanwhile, SIGWINCH);
  if (!SetHandler(kHaltSignal, OnHalt, SA_RESTART, &halted_meanwhile)) return false;
  sigset_t before;
  if (pthread_sigmask(SIG_BLOCK, &ending_signals, &before) != 0) return false;
  program_thread = pthread_self();
  bool made = StartDetachedThread(TakeEndingSignals);
  if (!made) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return made;
}

// --------------------------------------------- handlers of the program's thread

// Without an ending thread: the program's own thread ends the program.
// Installed with SA_NODEFER, so that a repeat of the signal during the
// writes gets through, where the file system lets a signal cut its wait
// short; the terminal is put back with the others held off.
void OnEnd(int signal_number) {
  if (!ending.load()) {
    WriteOutForTheEnd();
    BlockEndingSignals();
    SendOutputAtEnd();
  }
  DieBy(signal_number);
}

// A fault first writes out what is held back and puts the terminal back,
// then goes to whoever handled the signal before (a sanitizer reports it
// there, and ends the program itself), and ends the program by the same
// signal. The writes are as safe here as for any other signal: the record
// of what is held back is a few atomics, consistent at every instruction
// of the copy, its buffer static, and pwrite, fstat and ftruncate are safe
// in a handler; on the handlers' own stack they work even after the stack
// overflowed. A fault inside them is blocked in its own handler, so the
// kernel ends the program by that signal at once.
void OnFault(int signal_number, siginfo_t* info, void* context) {
  WriteOutForTheEnd();
  LeaveTerminal();
  for (size_t i = 0; i < kFaultCount; ++i) {
    if (kFaultSignals[i] != signal_number) continue;
    const struct sigaction& before = fault_handlers_before[i];
    if ((before.sa_flags & SA_SIGINFO) != 0) {
      if (before.sa_sigaction != nullptr) before.sa_sigaction(signal_number, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      before.sa_handler(signal_number);
    }
  }
  DieBy(signal_number);
}

void InstallFaultHandlers() {
  stack_t stack{};
  stack.ss_sp = fault_stack;
  stack.ss_size = sizeof fault_stack;
  // Without a stack of their own the handlers still run, on the program's:
  // only an overflowed stack then ends the program without them.
  const int on_stack = sigaltstack(&stack, nullptr) == 0 ? SA_ONSTACK : 0;
  for (size_t i = 0; i < kFaultCount; ++i) {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | on_stack;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, kHaltSignal);  // a fault ends the program by itself
    if (sigaction(kFaultSignals[i], &action, &fault_handlers_before[i]) != 0) {
      fault_handlers_before[i] = {};  // the fault ends the program by default, as it did
    }
  }
}

// The mask of a handler that gives the terminal away or takes it back: the
// end's halt waits until it is done, so that the end finds the modes whole.
sigset_t HaltHeldOff() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, kHaltSignal);
  return mask;
}

void OnStop(int signal_number);

// The stop's handler, put back for the next stop once the program goes on.
bool SetStopHandler() {
  const sigset_t mask = HaltHeldOff();
  return SetHandler(SIGTSTP, OnStop, SA_RESTART, &mask);
}

// Ctrl+Z: the shell gets the terminal as it knows it, and the program takes
// its own modes again when it goes on.
void OnStop(int signal_number) {
  int saved_errno = errno;  // the program goes on where it was stopped
  RestoreTerminal();
  // Raised into this handler again, the signal would not stop the program;
  // SIGSTOP stops it all the same.
  if (SetHandler(signal_number, SIG_DFL, 0) && Unblock(signal_number)) {
    raise(signal_number);
  } else {
    raise(SIGSTOP);
  }
  // Continued.
  SetStopHandler();
  ResumeTerminal();
  NoteScreenChanged();  // the shell wrote to the screen meanwhile
  errno = saved_errno;
}

void OnResize(int) { NoteScreenChanged(); }

// After any stop, SIGSTOP's too; a job brought to the foreground (fg)
// takes its modes again here, one sent on in the background leaves them.
void OnContinue(int) {
  int saved_errno = errno;
  NoteContinued();
  ContinueTerminal();
  errno = saved_errno;
}

// A signal the program was started with ignored (nohup, a background job
// without job control) stays ignored; one that cannot be asked about
// cannot be handled either.
bool Ignored(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN;
}

// Every signal that ends the program by default, whatever the machine
// numbers it, less those it ignores on purpose, the faults, which have a way
// of their own, and those that it was started with ignored. The numbers
// between the classic signals and SIGRTMIN are the C library's own.
void ChooseEndingSignals() {
  sigemptyset(&ending_signals);
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    if (signal_number > SIGSYS && signal_number < SIGRTMIN) continue;
    if (signal_number == SIGKILL || Among(signal_number, kNotEndingByDefault) ||
        Among(signal_number, kIgnoredOnPurpose) || Among(signal_number, kFaultSignals) ||
        Ignored(signal_number)) {
      continue;
    }
    sigaddset(&ending_signals, signal_number);
  }
}

// Ignores a signal that would end the program, or where even that fails,
// blocks it in every thread to come: a blocked SIGPIPE or SIGXFSZ fails the
// write as an ignored one does.
void Ignore(int signal_number) {
  if (SetHandler(signal_number, SIG_IGN, 0)) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A standard descriptor that the program was started without would go to
// the first file it opens: a copy given descriptor 1 took in the program's
// own output, one given descriptor 0 would be read as keys. Each is held on
// /dev/null, opened the other way from its use, so that the program's
// writes to standard output and reads of its keys still fail there as on
// the closed descriptor.
void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (Retry([&] { return fcntl(fd, F_GETFD); }) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below it are open.
    int held = Retry([&] { return open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY); });
    if (held >= 0 && held != fd) close(held);
  }
}

void LeaveAtExit() {
  SendOutput();
  LeaveTerminal();
}

}  // namespace

void Start(int argc, char** argv) {
  HoldStandardDescriptors();  // before anything else is opened
  // A lease broken by another opener raises SIGIO, which would end the
  // program by default; the sharing code asks for the lease state itself.
  Ignore(SIGIO);
  // A reader that went away makes writes fail, which are then dropped as
  // failed writes are, instead of ending the program.
  Ignore(SIGPIPE);
  // Likewise a write beyond the file size limit (ulimit -f): it fails, and
  // the copy reports it as a full disk instead of the program being killed.
  Ignore(SIGXFSZ);

  argument_count = argc > 1 ? argc - 1 : 0;
  arguments = argv;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail.push_back(' ');
    tail.append(argv[i]);
  }

  StartClock();
  SetUpKeys();
  // The ending goes in before the terminal changes, so that no signal finds
  // it changed without a way back.
  ChooseEndingSignals();
  if (!StartEndingThread()) {
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
      if (sigismember(&ending_signals, signal_number) == 1) SetHandler(signal_number, OnEnd, SA_NODEFER);
    }
  }
  // A fault cannot be ignored, so these go in whatever the program was started with.
  InstallFaultHandlers();
  if (!Ignored(SIGTSTP)) SetStopHandler();
  SetHandler(SIGWINCH, OnResize, SA_RESTART);
  const sigset_t halt_held_off = HaltHeldOff();
  SetHandler(SIGCONT, OnContinue, SA_RESTART, &halt_held_off);
  atexit(LeaveAtExit);
  SetUpTerminal();
}

std::string_view ProgramTail() { return tail; }

size_t ArgumentCount() { return static_cast<size_t>(argument_count); }

std::string_view Argument(size_t number) {
  if (number == 0 || number > ArgumentCount()) return std::string_view();
  return arguments[number];
}

void Terminate(uint8_t status) {
  SendOutput();
  LeaveTerminal();
  exit(status);
}

}  // namespace host
