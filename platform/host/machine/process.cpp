// The process: its start (what it was started with, the keyboard and the
// screen set up), the command tail, and every way out putting the terminal
// back. Every signal handler of the program is here; a signal that ends it
// first writes out what the copy holds back.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

namespace host {
namespace {

std::string tail;
int argument_count = 0;
char** arguments = nullptr;

// The signals that end the program by default; each ends it still, but
// only after the blocks the copy wrote are in its file and the terminal is
// put back.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// The signals of a fault, and SIGABRT, which abort() raises and so every
// std::terminate (an allocation that failed, for one). They are handled on
// a stack of their own, so that an overflowed stack still gets the
// terminal back.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kFaultCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
struct sigaction fault_handlers_before[kFaultCount];  // a sanitizer's, say
alignas(16) char fault_stack[64 * 1024];

void Unblock(int signal_number) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void SetHandler(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// Set once the held-back writes are going out for an end. They are one
// try at 256 KiB at most and wait for no lock; a second ending signal
// meanwhile, the same one or another, ends the program without them, where
// the file system lets a signal cut its wait short (a stuck server that
// waits for SIGKILL alone holds every program alike).
volatile sig_atomic_t ending = 0;

// The blocks the copy was given go into its file while the program is
// alive and so still holds it, before any frame still held back reaches
// the screen. Once only, whatever ends the program.
void WriteOutForTheEnd() {
  if (ending) return;
  ending = 1;
  PutBackHiddenAtEnd();
  WritePendingAtEnd();
  CutCopiedAheadAtEnd();
}

void BlockEndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kEndingSignals) sigaddset(&set, signal_number);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

// Dies by the same signal, with its default action, so that the parent sees
// what ended the program.
void DieBy(int signal_number) {
  SendOutputNow();  // after the copy's writes, so that no frame goes out before its block
  LeaveTerminal();
  SetHandler(signal_number, SIG_DFL, 0);
  Unblock(signal_number);
  raise(signal_number);
  _exit(128 + signal_number);  // only if the default action did not end it
}

// Installed with SA_NODEFER, so that a repeat of the signal during the
// writes gets through; the terminal is put back with the others held off.
void OnEnd(int signal_number) {
  if (!ending) {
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
  sigaltstack(&stack, nullptr);
  for (size_t i = 0; i < kFaultCount; ++i) {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kFaultSignals[i], &action, &fault_handlers_before[i]);
  }
}

// Ctrl+Z: the shell gets the terminal as it knows it, and the program takes
// its own modes again when it goes on.
void OnStop(int signal_number) {
  int saved_errno = errno;  // the program goes on where it was stopped
  RestoreTerminal();
  SetHandler(signal_number, SIG_DFL, 0);
  Unblock(signal_number);
  raise(signal_number);
  // Continued.
  SetHandler(signal_number, OnStop, SA_RESTART);
  ResumeTerminal();
  NoteScreenChanged();  // the shell wrote to the screen meanwhile
  errno = saved_errno;
}

void OnResize(int) { NoteScreenChanged(); }

// After any stop, SIGSTOP's too; a job brought to the foreground (fg)
// takes its modes again here.
void OnContinue(int) {
  int saved_errno = errno;
  NoteContinued();
  ResumeTerminalInForeground();
  errno = saved_errno;
}

// A signal the program was started with ignored (nohup, a background job
// without job control) stays ignored.
bool Ignored(int signal_number) {
  struct sigaction current {};
  sigaction(signal_number, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

// A standard descriptor that the program was started without would go to
// the first file it opens: a copy given descriptor 1 took in the program's
// own output, one given descriptor 0 would be read as keys. Each is held on
// /dev/null, opened the other way from its use, so that the program's
// writes to standard output and reads of its keys still fail there as on
// the closed descriptor.
void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below it are open.
    int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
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
  SetHandler(SIGIO, SIG_IGN, 0);
  // A reader that went away makes writes fail, which are then dropped as
  // failed writes are, instead of ending the program.
  SetHandler(SIGPIPE, SIG_IGN, 0);
  // Likewise a write beyond the file size limit (ulimit -f): it fails, and
  // the copy reports it as a full disk instead of the program being killed.
  SetHandler(SIGXFSZ, SIG_IGN, 0);

  argument_count = argc > 1 ? argc - 1 : 0;
  arguments = argv;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail.push_back(' ');
    tail.append(argv[i]);
  }

  StartClock();
  SetUpKeys();
  // The handlers go in before the terminal changes, so that no signal finds
  // it changed without a way back.
  for (int signal_number : kEndingSignals) {
    if (!Ignored(signal_number)) SetHandler(signal_number, OnEnd, SA_NODEFER);
  }
  // A fault cannot be ignored, so these go in whatever the program was started with.
  InstallFaultHandlers();
  if (!Ignored(SIGTSTP)) SetHandler(SIGTSTP, OnStop, SA_RESTART);
  SetHandler(SIGWINCH, OnResize, SA_RESTART);
  SetHandler(SIGCONT, OnContinue, SA_RESTART);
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
