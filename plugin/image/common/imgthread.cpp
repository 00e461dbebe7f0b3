/*
 * Builds the plug-in's thread services in layers: thin pthread wrappers at the bottom, a mutex
 * descriptor that records its owner above them, and the condition bundle on top. A poster sets a
 * flag under the bundle's mutex and signals; a waiter, already holding that mutex, tests the flag
 * around each wait, so a post made early still counts. The owner record has its own small lock, so
 * a thread can ask who owns a mutex without taking that mutex. The buffer queue supplies storage,
 * locks and a count but leaves locking to its callers, and the timer is polled against the wall
 * clock.
 */
#include "plugin/image/common/imgthread.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/psimage.h"

namespace {

// The ERRORCHECK type makes a relock by the same thread fail with EDEADLK; psImgMutexLock depends
// on that to report a deadlock.
int initErrorCheck(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  int rc = pthread_mutexattr_init(&a);
  if (rc) return rc;
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
  rc = pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  return rc;
}

}  // namespace

int psImgThreadCreate(pthread_t* tid, int detach, void* (*start)(void*), void* arg) {
  pthread_attr_t a;
  int rc = pthread_attr_init(&a);
  if (rc) return rc;
  size_t stack = 0;
  pthread_attr_getstacksize(&a, &stack);
  char line[128];
  snprintf(line, sizeof line, "psImgThreadCreate: new thread original stack size %d stackDefault %d\n",
           int(stack), int(IMG_THREAD_STACK));
  imgTraceLine(0, line, PI_IMG_TR_THREAD);
  // Only raises the size: a default above IMG_THREAD_STACK stays as it is.
  if (stack < IMG_THREAD_STACK) pthread_attr_setstacksize(&a, IMG_THREAD_STACK);
  pthread_attr_setdetachstate(&a, detach ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  rc = pthread_create(tid, &a, start, arg);
  pthread_attr_destroy(&a);
  return rc;
}

void psImgThreadExit(void* value) { pthread_exit(value); }
pthread_t psImgThreadSelf() { return pthread_self(); }
int psImgThreadEqual(pthread_t a, pthread_t b) { return pthread_equal(a, b); }

int psImgMutexInit(pthread_mutex_t* m) { return initErrorCheck(m); }
int psImgMutexDestroy(pthread_mutex_t* m) { return pthread_mutex_destroy(m); }

int psImgMutexLock(pthread_mutex_t* m) {
  int rc = pthread_mutex_lock(m);
  if (rc == 0) return 0;
  return rc == EDEADLK ? IMG_RC_DEADLOCK : IMG_RC_NO_MEMORY;
}

int psImgMutexUnlock(pthread_mutex_t* m) { return pthread_mutex_unlock(m); }

int psImgCreateCondition(pthread_cond_t* c) { return pthread_cond_init(c, nullptr); }

int psImgDestroyCondition(pthread_cond_t* c) {
  int rc;
  // Where waiters make the destroy answer EBUSY, they are woken and given the processor, and the
  // destroy is tried again until the answer changes.
  while ((rc = pthread_cond_destroy(c)) == EBUSY) {
    pthread_cond_broadcast(c);
    sched_yield();
  }
  return rc;
}

// May return 0 without a signal, as POSIX allows, so callers retest their own condition in a loop,
// as imgWaitCb does.
int psImgWaitCondition(pthread_cond_t* c, pthread_mutex_t* m) {
  int rc;
  do rc = pthread_cond_wait(c, m);
  while (rc == EINTR);
  return rc;
}

namespace {

// Gives an absolute time on CLOCK_REALTIME, the clock that a condition made with default
// attributes is timed by.
timespec deadlineAfter(unsigned ms) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += long(ms % 1000) * 1000000L;
  // tv_nsec must stay below one second. With ms 1500 at 700000000 ns, one second is added, the sum
  // reaches 1200000000, and the carry leaves two seconds more and 200000000 ns.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace

int psImgTimedWaitCondition(pthread_cond_t* c, pthread_mutex_t* m, unsigned ms) {
  timespec ts = deadlineAfter(ms);
  int rc = pthread_cond_timedwait(c, m, &ts);
  if (rc == ETIMEDOUT) return IMG_RC_TIMEOUT;
  return rc;
}

int psImgSignalCondition(pthread_cond_t* c) { return pthread_cond_signal(c); }

ImgMutexDesc* imgCreateMutex() {
  auto* d = static_cast<ImgMutexDesc*>(calloc(1, sizeof(ImgMutexDesc)));
  if (!d) return nullptr;
  if (psImgMutexInit(&d->mutex)) {
    free(d);
    return nullptr;
  }
  if (pthread_mutex_init(&d->guard, nullptr)) {
    pthread_mutex_destroy(&d->mutex);
    free(d);
    return nullptr;
  }
  return d;
}

bool imgOwnsMutex(ImgMutexDesc* d) {
  if (!d) return false;
  // The guard makes owned and owner readable as a pair; owner means nothing while owned is 0.
  pthread_mutex_lock(&d->guard);
  bool own = d->owned && pthread_equal(d->owner, pthread_self());
  pthread_mutex_unlock(&d->guard);
  return own;
}

int imgAcquireMutex(ImgMutexDesc* d) {
  if (!d) return IMG_RC_NO_MEMORY;
  int rc = psImgMutexLock(&d->mutex);
  if (rc) return rc;
  // Ownership is recorded only after the real lock is held, so a failed or deadlocked attempt
  // leaves the holder's record untouched.
  pthread_mutex_lock(&d->guard);
  d->owner = pthread_self();
  d->owned = 1;
  d->nest += 1;
  pthread_mutex_unlock(&d->guard);
  return 0;
}

int imgReleaseMutex(ImgMutexDesc* d) {
  if (!d) return 0;
  pthread_mutex_lock(&d->guard);
  if (!d->owned || !pthread_equal(d->owner, pthread_self())) {
    pthread_mutex_unlock(&d->guard);
    return 0;
  }
  // The record is cleared before the unlock. Done afterwards, it could wipe out the entry of a
  // thread that had just acquired the mutex.
  d->owned = 0;
  d->nest = 0;
  pthread_mutex_unlock(&d->guard);
  return psImgMutexUnlock(&d->mutex);
}

int imgReleaseMutexNested(ImgMutexDesc* d) {
  if (!d) return 0;
  pthread_mutex_lock(&d->guard);
  if (!d->owned || !pthread_equal(d->owner, pthread_self())) {
    pthread_mutex_unlock(&d->guard);
    return 0;
  }
  // With nest at 2 the count drops to 1 and the mutex stays held. A count of 0 also unlocks: it
  // arises when another thread acquired and released the mutex while this one was in a condition
  // wait.
  int unlock = d->nest <= 1;
  if (d->nest > 0) d->nest -= 1;
  if (unlock) d->owned = 0;
  pthread_mutex_unlock(&d->guard);
  return unlock ? psImgMutexUnlock(&d->mutex) : 0;
}

int imgDestroyMutex(ImgMutexDesc* d) {
  if (!d) return 0;
  int rc = pthread_mutex_destroy(&d->mutex);
  // The results are or-ed: nonzero means that a destroy failed, but need not be a single error
  // number. The descriptor is freed in either case.
  rc |= pthread_mutex_destroy(&d->guard);
  free(d);
  return rc;
}

int imgInitCb(imgConditionBundle* b) {
  if (!b) return -1;
  b->posted = 0;
  b->desc = imgCreateMutex();
  if (!b->desc) return -1;
  int rc = psImgCreateCondition(&b->cond);
  if (rc) {
    imgDestroyMutex(b->desc);
    // A null desc marks the bundle as unusable, and the post, wait and delete calls test for it.
    b->desc = nullptr;
  }
  return rc;
}

int imgDeleteCb(imgConditionBundle* b) {
  if (!b || !b->desc) return 0;
  int rc = imgDestroyMutex(b->desc);
  b->desc = nullptr;
  rc |= psImgDestroyCondition(&b->cond);
  return rc;
}

int imgPostCb(imgConditionBundle* b) {
  if (!b || !b->desc) return -1;
  // The caller must not hold the bundle's mutex itself: the lock would answer with the deadlock
  // code and nothing would be posted.
  int rc = imgAcquireMutex(b->desc);
  if (rc) return rc;
  b->posted = 1;
  rc = psImgSignalCondition(&b->cond);
  imgReleaseMutex(b->desc);
  return rc;
}

namespace {

// Hands the mutex to the wait and takes ownership back afterwards.
void leaveOwner(ImgMutexDesc* d) {
  // pthread_cond_wait releases the mutex behind the descriptor's back, so the record is cleared
  // first, while the mutex is still held. The nest count is left alone.
  pthread_mutex_lock(&d->guard);
  d->owned = 0;
  pthread_mutex_unlock(&d->guard);
}
void retakeOwner(ImgMutexDesc* d) {
  pthread_mutex_lock(&d->guard);
  d->owner = pthread_self();
  d->owned = 1;
  pthread_mutex_unlock(&d->guard);
}

}  // namespace

int imgWaitCb(imgConditionBundle* b) {
  if (!b || !imgOwnsMutex(b->desc)) return -1;
  int rc = 0;
  // The flag, not the wake-up, ends the wait. That covers spurious wake-ups and a post that came
  // before the call.
  while (!b->posted && rc == 0) {
    leaveOwner(b->desc);
    rc = psImgWaitCondition(&b->cond, &b->desc->mutex);
    retakeOwner(b->desc);
  }
  return rc;
}

namespace {
std::atomic<unsigned long> timedWaitTimeouts{0};
}

unsigned long imgTimedWaitTimeouts() { return timedWaitTimeouts.load(); }

int imgTimedWaitCb(imgConditionBundle* b, unsigned ms) {
  if (!b || !imgOwnsMutex(b->desc)) return -1;
  // Computed once, so wake-ups without a post do not extend the total wait.
  timespec ts = deadlineAfter(ms);
  int rc = 0;
  while (!b->posted) {
    leaveOwner(b->desc);
    rc = pthread_cond_timedwait(&b->cond, &b->desc->mutex, &ts);
    retakeOwner(b->desc);
    if (rc == ETIMEDOUT) {
      // The poster may have set the flag between the time-out and this thread getting the mutex
      // back; that counts as a post, not a time-out.
      if (b->posted) return b->posted = 0, 0;
      // Relaxed order is enough, since the counter guards no other data.
      timedWaitTimeouts.fetch_add(1, std::memory_order_relaxed);
      return IMG_RC_TIMEOUT;
    }
    if (rc && rc != EINTR) return rc;
  }
  b->posted = 0;
  return 0;
}

DFcgQueue::DFcgQueue() : numAvail_(0), bufSize_(0), mutexesUp_(false) {
  for (int i = 0; i < kBuffers; ++i) {
    buf_[i] = nullptr;
    len_[i] = 0;
  }
}

DFcgQueue::~DFcgQueue() { CleanUpQueue(); }

int DFcgQueue::InitializeQueue(int bufSize) {
  // bufSize_ is set last, so a positive value means that buffers and mutexes are all in place.
  if (bufSize_ > 0) return 0;
  if (bufSize <= 0) return -1;
  for (int i = 0; i < kBuffers; ++i) {
    buf_[i] = static_cast<char*>(psAlignedMalloc(size_t(bufSize)));
    if (!buf_[i]) {
      CleanUpQueue();
      return -1;
    }
    len_[i] = 0;
  }
  int made = 0, rc = 0;
  for (; made < kBuffers && rc == 0; ++made) rc = psImgMutexInit(&bufMutex_[made]);
  if (rc == 0) rc = psImgMutexInit(&numMutex_);
  if (rc) {
    // made includes the attempt that failed: a failure at index 3 leaves made at 4, and this loop
    // destroys 0 to 2.
    for (int i = 0; i < made - 1; ++i) pthread_mutex_destroy(&bufMutex_[i]);
    if (made == kBuffers) pthread_mutex_destroy(&bufMutex_[kBuffers - 1]);
    for (auto& b : buf_) {
      psAlignedFree(b, size_t(bufSize));
      b = nullptr;
    }
    return rc;
  }
  mutexesUp_ = true;
  numAvail_ = 0;
  bufSize_ = bufSize;
  return 0;
}

void DFcgQueue::CleanUpQueue() {
  for (auto& b : buf_) {
    psAlignedFree(b, size_t(bufSize_));
    b = nullptr;
  }
  if (mutexesUp_) {
    for (auto& m : bufMutex_) pthread_mutex_destroy(&m);
    pthread_mutex_destroy(&numMutex_);
    mutexesUp_ = false;
  }
  numAvail_ = 0;
  // A size of 0 lets InitializeQueue build the queue anew, perhaps with another size.
  bufSize_ = 0;
}

int DFcgQueue::AcquireBufMutex(int i) {
  return valid(i) && mutexesUp_ ? psImgMutexLock(&bufMutex_[i]) : IMG_RC_INTERNAL;
}
int DFcgQueue::ReleaseBufMutex(int i) {
  return valid(i) && mutexesUp_ ? psImgMutexUnlock(&bufMutex_[i]) : IMG_RC_INTERNAL;
}
int DFcgQueue::AcquireNumMutex() { return mutexesUp_ ? psImgMutexLock(&numMutex_) : IMG_RC_INTERNAL; }
int DFcgQueue::ReleaseNumMutex() { return mutexesUp_ ? psImgMutexUnlock(&numMutex_) : IMG_RC_INTERNAL; }

// Takes no lock itself; threads sharing the queue bracket it with AcquireNumMutex and
// ReleaseNumMutex. Removing at 0 changes nothing, and neither does an action other than 0 or 1.
int DFcgQueue::UpdNumAvailable(int action) {
  if (action == 0)
    ++numAvail_;
  else if (action == 1 && numAvail_ > 0)
    --numAvail_;
  return 0;
}

void DFcgQueue::UpdBuffer(const char* text, int i) {
  if (!valid(i) || !buf_[i] || !text || bufSize_ <= 0) return;
  // Leaves room for the terminator: with a buffer size of 8, a text of 10 characters is cut to 7.
  // The length kept in len_ is not updated here.
  size_t n = strnlen(text, size_t(bufSize_) - 1);
  memcpy(buf_[i], text, n);
  buf_[i][n] = '\0';
}

// The allocation may yield null, so the other methods test rec_ and then act as a stopped timer.
DFcgTimer::DFcgTimer() : rec_(new (std::nothrow) Rec{time(nullptr), 0.0, 0}) {}
DFcgTimer::~DFcgTimer() { dsFreeTimer(); }
void DFcgTimer::dsFreeTimer() {
  delete rec_;
  rec_ = nullptr;
}

void DFcgTimer::dsStartTimer(double seconds) {
  if (!rec_) return;
  rec_->start = time(nullptr);
  rec_->interval = seconds;
  rec_->running = 1;
}

void DFcgTimer::dsStopTimer() {
  if (rec_) rec_->running = 0;
}

double DFcgTimer::dsElapsedTime() const { return rec_ ? difftime(time(nullptr), rec_->start) : 0; }

bool DFcgTimer::dsHasTimerPopped() {
  if (!rec_ || !rec_->running || rec_->interval <= 0) return false;
  if (dsElapsedTime() < rec_->interval) return false;
  // The next interval counts from this poll, and missed intervals are not made up: with 5 seconds,
  // a first poll at 12 pops once and the next pop is due at 17. Elapsed time restarts here as
  // well.
  rec_->start = time(nullptr);
  return true;
}

double DFcgTimer::dsTimeRemaining() const {
  if (!rec_ || !rec_->running) return 0;
  double left = rec_->interval - dsElapsedTime();
  return left > 0 ? left : 0;
}

// Splits a duration, so 3725 seconds give 1, 2 and 5; hours are not wrapped at 24. A null output
// is skipped.
void DFcgTimer::dsFormatTime(long seconds, long* h, long* m, long* s) {
  if (h) *h = seconds / 3600;
  if (m) *m = seconds % 3600 / 60;
  if (s) *s = seconds % 60;
}
