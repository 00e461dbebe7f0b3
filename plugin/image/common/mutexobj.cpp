/*
 * Wraps one pthread mutex and keeps the setup result in initRc_; the destructor destroys the mutex
 * only if that is 0, and callers should check it before locking.
 */
#include "plugin/image/common/mutexobj.h"

#include <cerrno>

MutexObj::MutexObj() {
  pthread_mutexattr_t a;
  initRc_ = pthread_mutexattr_init(&a);
  if (initRc_) return;
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
  initRc_ = pthread_mutex_init(&m_, &a);
  pthread_mutexattr_destroy(&a);
}

MutexObj::~MutexObj() {
  if (!initRc_) pthread_mutex_destroy(&m_);
}

int MutexObj::psMutexLock() {
  int rc = pthread_mutex_lock(&m_);
  if (rc == 0) return 0;
  return rc == EDEADLK ? 936 : 102;
}

int MutexObj::psMutexUnlock() { return pthread_mutex_unlock(&m_); }
