// The image plug-in's own thin layer over POSIX threads: threads, mutexes
// that know their owner, condition bundles that carry a posted flag, the ring
// of ten transfer buffers between the data threads, and the progress timer.
// Every mutex checks errors, so a thread that locks a mutex it already holds
// is told so (4156) instead of hanging.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>

#include "plugin/image/common/mutexobj.h"

// Threads.
int psImgThreadCreate(pthread_t* tid, int detach, void* (*start)(void*), void* arg);
void psImgThreadExit(void* value);
pthread_t psImgThreadSelf();
int psImgThreadEqual(pthread_t a, pthread_t b);
// The minimum stack of an image thread.
constexpr size_t IMG_THREAD_STACK = 98304;

int psImgMutexInit(pthread_mutex_t* m);  // error-checking
int psImgMutexDestroy(pthread_mutex_t* m);
// 0; 4156 on a deadlock; 4169 on any other failure.
int psImgMutexLock(pthread_mutex_t* m);
int psImgMutexUnlock(pthread_mutex_t* m);

int psImgCreateCondition(pthread_cond_t* c);
int psImgDestroyCondition(pthread_cond_t* c);
int psImgWaitCondition(pthread_cond_t* c, pthread_mutex_t* m);
// 0 when signalled, 4155 when the time ran out, else the system's error.
int psImgTimedWaitCondition(pthread_cond_t* c, pthread_mutex_t* m, unsigned ms);
int psImgSignalCondition(pthread_cond_t* c);

// A mutex with its owner and a nesting count.
struct ImgMutexDesc {
  pthread_mutex_t mutex;
  pthread_t owner;
  int owned;
  int nest;
  pthread_mutex_t guard;
};

ImgMutexDesc* imgCreateMutex();
int imgAcquireMutex(ImgMutexDesc* d);
// Unlocks only when the calling thread owns the mutex; 0 either way.
int imgReleaseMutex(ImgMutexDesc* d);
int imgReleaseMutexNested(ImgMutexDesc* d);
int imgDestroyMutex(ImgMutexDesc* d);
// True when the calling thread holds the descriptor's mutex.
bool imgOwnsMutex(ImgMutexDesc* d);

struct imgConditionBundle {
  int posted;
  ImgMutexDesc* desc;
  pthread_cond_t cond;
};

int imgInitCb(imgConditionBundle* b);
int imgDeleteCb(imgConditionBundle* b);
int imgPostCb(imgConditionBundle* b);
// The caller holds the bundle's mutex (else -1). Returns once posted; the
// bundle stays posted.
int imgWaitCb(imgConditionBundle* b);
// The caller holds the bundle's mutex (else -1). A post made before the
// wait is not lost: it ends the wait at once. The post is taken, so the next
// wait waits for the next post. 0 when posted, 4155 on time-out.
int imgTimedWaitCb(imgConditionBundle* b, unsigned ms);
// The waits of the process that ran out without a post, for measurements.
unsigned long imgTimedWaitTimeouts();

// The ring of ten transfer buffers.
class DFcgQueue {
 public:
  static constexpr int kBuffers = 10;
  DFcgQueue();
  ~DFcgQueue();
  DFcgQueue(const DFcgQueue&) = delete;
  DFcgQueue& operator=(const DFcgQueue&) = delete;
  // 0; -1 when a buffer cannot be had; a second call keeps the first size.
  int InitializeQueue(int bufSize);
  void CleanUpQueue();
  int AcquireBufMutex(int i);
  int ReleaseBufMutex(int i);
  int AcquireNumMutex();
  int ReleaseNumMutex();
  // 0 adds one full buffer; 1 removes one when any is full.
  int UpdNumAvailable(int action);
  int GetNumAvailable() const { return numAvail_; }
  bool isQueueEmpty() const { return numAvail_ == 0; }
  int GetBufSize() const { return bufSize_; }
  char* GetBufPtr(int i) const { return valid(i) ? buf_[i] : nullptr; }
  int GetBufLen(int i) const { return valid(i) ? len_[i] : 0; }
  void UpdBufLen(int len, int i) {
    if (valid(i)) len_[i] = len;
  }
  void UpdBuffer(const char* text, int i);

 private:
  static bool valid(int i) { return i >= 0 && i < kBuffers; }
  char* buf_[kBuffers];
  int len_[kBuffers];
  pthread_mutex_t bufMutex_[kBuffers];
  pthread_mutex_t numMutex_;
  int numAvail_;
  int bufSize_;
  bool mutexesUp_;
};

// The progress timer.
class DFcgTimer {
 public:
  DFcgTimer();
  ~DFcgTimer();
  DFcgTimer(const DFcgTimer&) = delete;
  DFcgTimer& operator=(const DFcgTimer&) = delete;
  void dsStartTimer(double seconds);
  void dsStopTimer();
  double dsElapsedTime() const;
  // True once per interval while running with an interval above 0.
  bool dsHasTimerPopped();
  double dsTimeRemaining() const;
  void dsFreeTimer();
  static void dsFormatTime(long seconds, long* h, long* m, long* s);

 private:
  struct Rec {
    time_t start;
    double interval;
    int running;
  };
  Rec* rec_;
};
