// Stat with time-out.
//
// Every request in time-out mode gets its own record, shared by the caller and
// the stat thread and freed by whichever lets go last. A caller that gives up
// marks its stat thread retired and leaves; the thread, once its call returns
// (if ever), answers into that request's own record and ends. It never sees a
// later request, so a late answer cannot land anywhere it is not wanted, and
// the thread is never cancelled in the middle of a system call.
//
// The stat thread may outlive its caller and may run while the process is
// still in single-thread mode, where the platform locks and the tagged
// allocator's lock do nothing. So the hand-over uses a real lock of its own,
// and the records come from the C++ heap: the stat thread never enters the
// tagged allocator or the trace.
#include "common/unxsvc/nfsstat.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "nfsstat.cpp";

void virtfs::init() {
  op = 0;
  len = 0;
  errCode = 0;
  result = -1;
  path = nullptr;
  memset(buf, 0, sizeof buf);
}

namespace {

using Clock = std::chrono::steady_clock;

const char* opName(int op) {
  switch (op) {
    case NFS_OP_STATFS: return "statfs";
    case NFS_OP_STATVFS: return "statvfs";
    case NFS_OP_STAT: return "stat";
    case NFS_OP_LSTAT: return "lstat";
    default: return "unknown";
  }
}

// Bytes of the record an operation fills; 0 for an unknown operation.
size_t resultLen(int op) {
  switch (op) {
    case NFS_OP_STATFS: return sizeof(struct statfs);
    case NFS_OP_STATVFS: return sizeof(struct statvfs);
    case NFS_OP_STAT:
    case NFS_OP_LSTAT: return sizeof(struct stat);
    default: return 0;
  }
}

// The system calls. With _FILE_OFFSET_BITS=64 these are the large-file forms.
int systemCall(int op, const char* path, int, void* buf) {
  switch (op) {
    case NFS_OP_STATFS: return statfs(path, static_cast<struct statfs*>(buf));
    case NFS_OP_STATVFS: return statvfs(path, static_cast<struct statvfs*>(buf));
    case NFS_OP_STAT: return stat(path, static_cast<struct stat*>(buf));
    case NFS_OP_LSTAT: return lstat(path, static_cast<struct stat*>(buf));
    default: errno = EINVAL; return -1;
  }
}

std::atomic<unsigned> nfsTimeout{0};
std::atomic<virtStatCall_t> statCall{&systemCall};
std::atomic<int> threadsAlive{0};
std::atomic<unsigned long long> lastGeneration{0};

// Runs the request's call into the request's own buffer.
void DoStat(virtfs& v) {
  if (resultLen(v.op) == 0) {
    v.result = -1;
    v.errCode = EINVAL;
    return;
  }
  errno = 0;
  v.result = statCall.load()(v.op, v.path, v.len, v.buf);
  v.errCode = v.result == 0 ? 0 : (errno != 0 ? errno : EINVAL);
}

// One time-out-mode request. Owned jointly by the caller and the stat thread.
struct StatRequest {
  virtfs v;
  std::string path;               // v.path points here: the caller's text may go first
  unsigned long long generation;  // this request's number, for the trace
  bool done = false;              // the answer is in v; under handOver
};

// One stat thread's hand-over state. Owned jointly by the module (while it is
// the current thread), the thread itself and the callers using it.
struct StatWorker {
  std::condition_variable cv;            // with handOver: any change below
  std::shared_ptr<StatRequest> pending;  // handed over, not yet taken
  bool busy = false;                     // the thread is inside a call
  bool retired = false;                  // take nothing more; end when idle
};

// Guards every StatWorker and StatRequest::done, and `current`. Never held
// across a system call. Trivially destructible, so a stat thread that ends
// during process exit can still use it.
std::mutex handOver;
std::shared_ptr<StatWorker> current;  // the thread new requests go to; null when none

// A child of fork has none of the parent's threads: the stat thread it would
// inherit as current does not exist there, and a request handed to it would
// only time out. The lock is taken across fork so the child gets it free.
void forkPrepare() { handOver.lock(); }
void forkParent() { handOver.unlock(); }
void forkChild() {
  // The vanished thread's own reference keeps its record alive: dropping ours
  // frees nothing it could still name.
  current.reset();
  threadsAlive.store(0);
  handOver.unlock();
}
const int forkHandlers = pthread_atfork(forkPrepare, forkParent, forkChild);

// Under handOver: no request reaches w any more; it ends once idle.
void retire(std::shared_ptr<StatWorker> w) {  // by value: w may be `current` itself
  w->retired = true;
  if (current == w) current.reset();
  w->cv.notify_all();
}

void serveRequests(std::shared_ptr<StatWorker> w) {
  std::unique_lock<std::mutex> lk(handOver);
  for (;;) {
    w->cv.wait(lk, [&] { return w->pending != nullptr || w->retired; });
    if (!w->pending) break;  // retired and idle
    std::shared_ptr<StatRequest> req = std::move(w->pending);
    w->busy = true;
    lk.unlock();
    DoStat(req->v);  // only this request's record is written
    lk.lock();
    req->done = true;
    w->busy = false;
    w->cv.notify_all();
    if (w->retired) break;
  }
}

void* StatFsThread(void* arg) {
  auto* handed = static_cast<std::shared_ptr<StatWorker>*>(arg);
  std::shared_ptr<StatWorker> w = std::move(*handed);
  delete handed;
  try {
    serveRequests(std::move(w));
  } catch (...) {
    // Nothing may leave a thread; the callers see a time-out.
  }
  threadsAlive.fetch_sub(1);
  return nullptr;
}

// Under handOver: starts a stat thread and makes it current. Returns
// psThreadCreate's code.
int CreateStatFsThread() {
  std::shared_ptr<StatWorker> w = std::make_shared<StatWorker>();
  auto* handed = new std::shared_ptr<StatWorker>(w);
  psThreadId_t tid = 0;
  ThreadCreate tc;
  tc.threadId = &tid;
  tc.startFunc = StatFsThread;
  tc.arg = handed;  // detached: the thread is never joined
  threadsAlive.fetch_add(1);
  int rc = psThreadCreate(&tc);
  if (rc != 0) {
    threadsAlive.fetch_sub(1);
    delete handed;
    return rc;
  }
  current = std::move(w);
  return 0;
}

// Copies the answer of a successful call; an unknown operation cannot get here.
int copyResult(const virtfs& v, void* buf, int& err) {
  size_t n = resultLen(v.op);
  if (n == 0) {
    TRLOG(TR_FSPS, "rvqNFSsyscalls: invalid flag(%d).\n", v.op);
    err = EINVAL;
    return -1;
  }
  memcpy(buf, v.buf, n);
  return 0;
}

int directCall(const char* path, int len, void* buf, int op, int& err) {
  virtfs v;
  v.op = op;
  v.len = len;
  v.path = path;
  DoStat(v);
  if (v.result == 0) return copyResult(v, buf, err);
  err = v.errCode;
  return v.result;
}

int timedCall(const char* path, int len, void* buf, int op, int& err, unsigned seconds) {
  auto req = std::make_shared<StatRequest>();
  req->path = path;
  req->v.op = op;
  req->v.len = len;
  req->v.path = req->path.c_str();
  req->generation = lastGeneration.fetch_add(1) + 1;

  std::unique_lock<std::mutex> lk(handOver);
  std::shared_ptr<StatWorker> w;

  // Hand the request over: at most `seconds` for the stat thread to be free.
  const Clock::time_point sendBy = Clock::now() + std::chrono::seconds(seconds);
  bool timedOut = false;
  for (;;) {
    if (!current) {
      int rc = CreateStatFsThread();
      if (rc != 0) {
        lk.unlock();
        err = rc;
        TRLOG(TR_FSPS,
              "CreateStatFsThread: unable to start a stat-thread, rc(%d) errno(%d). Please, try "
              "not to use NFSTIMEOUT option.\n",
              rc, err);
        TRLOG(TR_FSPS, "rvqNFSsyscalls: CreateStatFsThread() failed: rc(%d), errno(%d)\n", rc, err);
        return rc;
      }
    }
    w = current;
    if (!w->pending && !w->busy) break;
    if (Clock::now() >= sendBy) {
      timedOut = true;
      break;
    }
    w->cv.wait_until(lk, sendBy);  // woken by an answer, a retirement or the deadline
  }

  if (!timedOut) {
    w->pending = req;
    w->cv.notify_all();
    const Clock::time_point answerBy = Clock::now() + std::chrono::seconds(seconds);
    timedOut = !w->cv.wait_until(lk, answerBy, [&] { return req->done; });
  }

  if (timedOut) {
    // The thread is left to finish (or hang) on its own; whatever it answers
    // goes into this request's record, which nobody reads any more.
    if (w->pending == req) w->pending.reset();
    retire(w);
    lk.unlock();
    TRACE(TR_FSPS, "rvqNFSsyscalls: request %llu abandoned after %u seconds\n", req->generation,
          seconds);
    TRLOG(TR_FSPS, "rvqNFSsyscalls: stale mount point for (%s)\n", path);
    err = ESTALE;
    return -1;
  }
  lk.unlock();

  // The stat thread is done with the record: it is ours alone now.
  if (req->v.result == 0) return copyResult(req->v, buf, err);
  err = req->v.errCode;
  return req->v.result;
}

}  // namespace

int rvqNFSsyscalls(const char* path, int len, void* buf, int op, int& err) {
  err = 0;
  if (TR_GENERAL || TR_FILEOPS || TR_FS || TR_FSPS)
    trSeamPrintf(trSrcFile, __LINE__, "rvqNFSsyscall %s for path %s\n", opName(op),
                 path ? path : "(null)");

  int rc;
  if (resultLen(op) == 0) {
    TRLOG(TR_FSPS, "rvqNFSsyscalls: invalid flag(%d).\n", op);
    err = EINVAL;
    rc = -1;
  } else if (path == nullptr || buf == nullptr) {
    err = EINVAL;
    rc = -1;
  } else {
    unsigned seconds = nfsTimeout.load();
    try {
      rc = seconds == 0 ? directCall(path, len, buf, op, err)
                        : timedCall(path, len, buf, op, err, seconds);
    } catch (const std::bad_alloc&) {
      err = ENOMEM;
      rc = -1;
    } catch (...) {
      err = EINVAL;
      rc = -1;
    }
  }

  TRACE(TR_FSPS, "rvqNFSsyscalls: returns(%d), errCode(%d).\n", rc, err);
  return rc;
}

void virtStatSetNfsTimeout(unsigned seconds) { nfsTimeout.store(seconds); }

unsigned virtStatGetNfsTimeout() { return nfsTimeout.load(); }

void virtStatCleanUp() {
  std::lock_guard<std::mutex> lk(handOver);
  if (current) retire(current);
}

virtStatCall_t virtStatSetCall(virtStatCall_t call) {
  return statCall.exchange(call ? call : &systemCall);
}

int virtStatThreadsAlive() { return threadsAlive.load(); }
