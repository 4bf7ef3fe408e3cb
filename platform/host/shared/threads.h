// The program's few threads beside its own: the output's sender, the ending
// thread, and the file half's workers that wait on a server for it.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace host {

// A detached thread on a small stack (they only wait and make calls); false
// when it could not be made.
inline bool StartDetachedThread(void* (*body)(void*)) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  bool made = pthread_create(&thread, &attributes, body, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return made;
}

// The same for a thread that takes no signal: every signal goes to the
// program's own thread or the ending thread, where the handlers expect it.
inline bool StartQuietThread(void* (*body)(void*)) {
  sigset_t all, before;
  sigfillset(&all);
  if (pthread_sigmask(SIG_SETMASK, &all, &before) != 0) return false;
  bool made = StartDetachedThread(body);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return made;
}

}  // namespace host
