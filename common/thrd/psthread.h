// Portable thread layer over POSIX threads: the process thread mode, thread
// creation from a creation request, the small thread operations, and thin
// wrappers over POSIX condition variables that turn error numbers into return
// codes; the mutex wrappers the thread mode switches are in
// common/unx/psmutex.h. Called by the thread manager and the threads' users.
// Takes no lock of its own.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>

#include "common/unx/psmutex.h"

// ---- Thread mode ----
// Non-zero: multi-thread mode, recording the caller as main thread and the
// process id as main process. 0: single-thread mode. Returns 0.
int psSetThreadMode(int multiThread);
// 1 in single-thread mode, else whether the caller is the recorded main thread.
int psIsMainThread();
// The current process id in single-thread mode, else the recorded one.
pid_t psGetMainPID();
// The calling process's id, and the kernel's id of the calling thread (on
// Linux gettid; the main thread's equals the process id).
pid_t psGetPID();
pid_t psGetThreadTid();
// The effective user id now (geteuid).
uid_t psGetEffUid();
// 1 while a process with this id exists (also one of another user, which a
// signal could not reach), 0 when none does.
int psProcessExists(pid_t pid);

// ---- Thread creation ----
// A thread creation request; all fields zero after construction.
struct ThreadCreate {
  psThreadId_t* threadId;     // out: the new thread's id
  pthread_attr_t* attr;       // caller attributes, or null (then detached)
  void* (*startFunc)(void*);  // the thread's entry
  int* detached;              // out: set to 0 when attr says joinable, else left as preset
  unsigned* handle;           // out: a thread handle; not written on this platform
  void* arg;                  // handed to startFunc
  unsigned stackSize;         // bytes; 0 = system default; used only when attr is null

  ThreadCreate()
      : threadId(nullptr),
        attr(nullptr),
        startFunc(nullptr),
        detached(nullptr),
        handle(nullptr),
        arg(nullptr),
        stackSize(0) {}
};

// 109 on a null request or one without a start function; else
// pthread_create's result (0 or its error number).
int psThreadCreate(ThreadCreate* tc);
// Like psThreadCreate, through a start record that the new thread frees before
// it calls the caller's start function. -1 when the record cannot be allocated.
int psAPIthreadCreate(ThreadCreate* tc, const char* threadName);
// 109 on null attributes; else pthread_attr_setstacksize's result.
int psSetThreadStackSize(pthread_attr_t* attr, unsigned stackSize);
// Hook for platform thread attributes; nothing to add on this platform. Returns 0.
int psSetThreadAttribs(pthread_attr_t* attr);
int psThread_attr_getdetachstate(const pthread_attr_t* attr, int* detachState);

// ---- Thread operations ----
// Writes nothing; returns 0.
int psThreadHandleSelf(unsigned* handle);
// Ends the calling thread after its thread-specific clean-ups. The second
// argument is ignored.
[[noreturn]] void psThreadExit(void* result, unsigned unused);
// Sends SIGUSR1 (the end signal) to the thread; returns pthread_kill's result.
// The signal only asks the thread to end: its trap handler records the
// request (psThreadNoteEndRequest), a delay in progress returns early, and the
// thread ends where it looks at psThreadEndRequested and returns. No thread
// is ended from a signal handler: it may hold a lock or be inside a frame that
// cannot unwind. The second argument is ignored.
int psThreadKill(psThreadId_t tid, unsigned unused);
// Records that the calling thread is asked to end. Async-signal-safe.
void psThreadNoteEndRequest();
// 1 once the calling thread has been asked to end, else 0.
int psThreadEndRequested();
// 1 sends SIGTERM to the main process (starting the orderly shutdown); any
// other value is only traced.
void psSignalProcess(int request);
// Sleeps the full number of milliseconds, interrupted or not, unless the
// calling thread is asked to end: then it returns at once.
void psThreadDelay(int ms);

// ---- POSIX condition wrappers ----
int psCreateCondition(pthread_cond_t* cond);
// Waits once (an interrupted wait is resumed); 131 on failure.
int psWaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex);
// Waits until *flag is set (0) or ms milliseconds have passed (964). The
// deadline is taken on the monotonic clock, so a clock change cannot stretch
// or cut the wait; wake-ups without the flag wait again for the same deadline.
int psTimedWaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex, int ms, volatile int* flag);
int psSignalCondition(pthread_cond_t* cond);
int psDestroyCondition(pthread_cond_t* cond);
