/*
 * Copies a file with one thread reading and another writing, joined by a ring of buffers, so a
 * slow side holds up the other only when the ring is full or empty. FileBackupCopy runs the two
 * threads over a given reader and writer and returns once both have ended. rpCopySnapshotFile
 * supplies file descriptors for both ends and fills a temporary that is renamed over the
 * destination after a sync. rpCopyOneSnapshotFile adds the report to the restore object's
 * callback. An error on one side is stored in the ring and stops the other.
 */
#include "common/ba/rpfilecopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/ba/rcbdata.h"
#include "common/ba/restobj.h"
#include "common/thrd/psthread.h"
#include "common/unx/psbelow.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr int kAnswerGoOn = 140;
constexpr int kUserAbort = 101;
constexpr int kTempTries = 100;

// The ring of one copy. Every field below the lock is read and written only
// under it; each side waits on its condition until its next buffer has the
// state it needs.
struct CopyRing {
  rpCopyReader_t* reader = nullptr;
  rpCopyWriter_t* writer = nullptr;
  std::unique_ptr<uint8_t[]> buf[RP_COPY_BUFFERS];
  std::mutex lock;
  std::condition_variable changed;  // a buffer's state, a result or `ended` changed
  uint32_t count[RP_COPY_BUFFERS] = {};
  bool full[RP_COPY_BUFFERS] = {};
  int readRc = 0;
  int writeRc = 0;
  int ended = 0;  // threads that have ended; the caller frees the ring at 2
};

void endThread(CopyRing* r) {
  std::lock_guard<std::mutex> g(r->lock);
  ++r->ended;
  // Notifying under the lock keeps the caller from seeing the final count and freeing the ring
  // while this thread still uses the condition.
  r->changed.notify_all();
}

void* ReaderThread(void* arg) {
  auto* r = static_cast<CopyRing*>(arg);
  for (unsigned i = 0;; i = (i + 1) % RP_COPY_BUFFERS) {
    {
      std::unique_lock<std::mutex> g(r->lock);
      r->changed.wait(g, [&] { return !r->full[i] || r->writeRc != 0; });
      if (r->writeRc != 0) {
        r->readRc = r->writeRc;
        break;
      }
    }
    // The buffer is free: the writer does not touch it until it is full.
    uint32_t got = 0;
    int rc = r->reader->read(r->reader->ctx, r->buf[i].get(), RP_COPY_BUF_SIZE, &got);
    if (rc != 0 && rc != RC_FINISHED) got = 0;
    std::lock_guard<std::mutex> g(r->lock);
    r->count[i] = got;
    r->full[i] = true;
    r->changed.notify_all();
    if (rc != 0 && rc != RC_FINISHED) {
      r->readRc = rc;
      break;
    }
    // The end of data: a buffer with a count of 0 tells the writer.
    if (got == 0) break;
  }
  endThread(r);
  return nullptr;
}

void* WriterThread(void* arg) {
  auto* r = static_cast<CopyRing*>(arg);
  for (unsigned i = 0;; i = (i + 1) % RP_COPY_BUFFERS) {
    uint32_t n;
    {
      std::unique_lock<std::mutex> g(r->lock);
      r->changed.wait(g, [&] { return r->full[i] || r->readRc != 0; });
      // The error wins over buffers already filled, which are then not written; the copy has
      // failed anyway.
      if (r->readRc != 0) {
        r->writeRc = r->readRc;
        break;
      }
      n = r->count[i];
    }
    if (n == 0) break;
    // Runs without the lock, because full[i] is still true and keeps the reader off this buffer
    // until the write is over.
    int rc = r->writer->write(r->writer->ctx, r->buf[i].get(), n);
    std::lock_guard<std::mutex> g(r->lock);
    r->full[i] = false;
    r->changed.notify_all();
    if (rc != 0) {
      r->writeRc = rc;
      break;
    }
  }
  endThread(r);
  return nullptr;
}

int startThread(void* (*body)(void*), CopyRing* r) {
  ThreadCreate tc;
  psThreadId_t tid;
  tc.threadId = &tid;
  tc.startFunc = body;
  tc.arg = r;
  return psThreadCreate(&tc);
}

// ---- Local file ends ----
int readFd(void* ctx, uint8_t* buf, uint32_t len, uint32_t* got) {
  int fd = *static_cast<int*>(ctx);
  *got = 0;
  // Loops because a read may give less than asked; when the file ends partway, got keeps the bytes
  // so far beside RC_FINISHED.
  while (*got < len) {
    ssize_t n = psRead(fd, buf + *got, len - *got);
    if (n < 0) return TransErrno(errno, "read");
    if (n == 0) return RC_FINISHED;
    *got += static_cast<uint32_t>(n);
  }
  return 0;
}

struct FdSink {
  int fd;
  uint64_t written;
};

int writeFd(void* ctx, const uint8_t* buf, uint32_t len) {
  auto* s = static_cast<FdSink*>(ctx);
  size_t done = 0;
  if (psWriteFull(s->fd, buf, len, &done) != 0)
    return errno != 0 ? TransErrno(errno, "write") : RC_DISK_FULL;
  s->written += done;
  return 0;
}

}  // namespace

int FileBackupCopy(rpCopyReader_t* reader, rpCopyWriter_t* writer) {
  if (reader == nullptr || writer == nullptr) return RC_INVALID_PARM;
  auto ring = std::make_unique<CopyRing>();
  ring->reader = reader;
  ring->writer = writer;
  for (auto& b : ring->buf) {
    b.reset(new (std::nothrow) uint8_t[RP_COPY_BUF_SIZE]());
    if (!b) return RC_NO_MEMORY;
  }
  int rc = startThread(ReaderThread, ring.get());
  if (rc != 0) return rc;
  rc = startThread(WriterThread, ring.get());
  if (rc != 0) {
    // The reader ends at its next buffer once the writer's side has failed.
    std::unique_lock<std::mutex> g(ring->lock);
    ring->writeRc = rc;
    ring->changed.notify_all();
    // Only the reader exists, so the count to wait for is 1; returning sooner would free the ring
    // it still uses.
    ring->changed.wait(g, [&] { return ring->ended == 1; });
    return rc;
  }
  std::unique_lock<std::mutex> g(ring->lock);
  ring->changed.wait(g, [&] { return ring->ended == 2; });
  // A side that stops for the other's error takes over its code, so both agree then; a write that
  // fails after the reader has ended shows in writeRc alone.
  return ring->writeRc != 0 ? ring->writeRc : ring->readRc;
}

int rpCopySnapshotFile(const char* srcBase, const char* srcRel, const char* destBase,
                       const char* destRel, uint64_t* bytes) {
  if (bytes) *bytes = 0;
  if (!srcBase || !srcRel || !destBase || !destRel) return RC_INVALID_PARM;
  int srcDir = -1;
  const char* srcLeaf = nullptr;
  int rc = psOpenDirBelow(srcBase, srcRel, &srcDir, &srcLeaf);
  if (rc != 0) return rc;
  PsFd src(psOpenAt(srcDir, srcLeaf, O_RDONLY | O_NOFOLLOW));
  // Saved before psClose, which may change errno.
  int openErr = errno;
  psClose(srcDir);
  if (src.fd < 0) return openErr == ELOOP ? RC_SYMLINK : TransErrno(openErr, "open");
  struct stat st;
  if (psFstat(src.fd, &st) != 0) return TransErrno(errno, "fstat");
  if (!S_ISREG(st.st_mode)) return RC_INVALID_PARM;

  int dirFd = -1;
  const char* leaf = nullptr;
  rc = psOpenDirBelow(destBase, destRel, &dirFd, &leaf);
  if (rc != 0) return rc;
  PsFd dir(dirFd);
  // The new file's name beside the destination: unique among the copies of
  // this process (the counter) and of others (the process id and O_EXCL).
  static std::atomic<unsigned> serial{0};
  char temp[300];
  FdSink sink{-1, 0};
  for (int tries = 0; sink.fd < 0 && tries < kTempTries; ++tries) {
    // For "a.txt", process 4321 and counter 7 the name is ".a.txt.rvq4321.7". The destination name
    // is cut at 200 bytes, which keeps the whole within the buffer.
    int n = std::snprintf(temp, sizeof temp, ".%.200s.rvq%ld.%u", leaf,
                          static_cast<long>(psGetPID()), serial.fetch_add(1));
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp) return RC_INVALID_PARM;
    sink.fd = psOpenAt(dir.fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, st.st_mode & 07777);
    if (sink.fd < 0 && errno != EEXIST) return TransErrno(errno, "open");
  }
  if (sink.fd < 0) return TransErrno(EEXIST, "open");

  int srcFd = src.fd;
  rpCopyReader_t r{readFd, &srcFd};
  rpCopyWriter_t w{writeFd, &sink};
  // The contexts are locals of this call, which works because FileBackupCopy does not return while
  // a thread may still use them.
  rc = FileBackupCopy(&r, &w);
  // Sync, close, rename: the final name must not lead to data that is not yet on disk. The first
  // error is kept, and the descriptor is closed in either case.
  if (rc == 0 && psFsync(sink.fd) != 0) rc = TransErrno(errno, "fsync");
  if (psClose(sink.fd) != 0 && rc == 0) rc = TransErrno(errno, "close");
  if (rc == 0 && psRenameAt(dir.fd, temp, dir.fd, leaf) != 0) rc = TransErrno(errno, "rename");
  if (rc != 0) {
    psUnlinkAt(dir.fd, temp, 0);
    return rc;
  }
  if (bytes) *bytes = sink.written;
  return 0;
}

int rpCopyOneSnapshotFile(void* rObj, const char* srcFs, const char* srcHl, const char* srcLl,
                          const char* destFs, const char* destHl, const char* destLl) {
  auto* ro = static_cast<RestorePrivObject_t*>(rObj);
  if (ro == nullptr || !srcFs || !srcHl || !srcLl || !destFs || !destHl || !destLl)
    return RC_INVALID_PARM;
  std::string srcRel = std::string(srcHl) + srcLl;
  std::string destRel = std::string(destHl) + destLl;
  uint64_t bytes = 0;
  int rc = rpCopySnapshotFile(srcFs, srcRel.c_str(), destFs, destRel.c_str(), &bytes);
  TRACE(TR_RESTORE, "rpCopyOneSnapshotFile: %s%s -> %s%s rc %d\n", srcFs, srcRel.c_str(), destFs,
        destRel.c_str(), rc);
  rCallBackData* rec = ro->cbDataP;
  if (ro->callback == nullptr || rec == nullptr) return rc;
  // The record borrows the caller's strings and keeps pointing to them after the return, so they
  // must live as long as the record is read.
  rec->srcFs = const_cast<char*>(srcFs);
  rec->srcHl = const_cast<char*>(srcHl);
  rec->srcLl = const_cast<char*>(srcLl);
  rec->fs = const_cast<char*>(destFs);
  rec->hl = const_cast<char*>(destHl);
  rec->ll = const_cast<char*>(destLl);
  rec->bHasDest = 1;
  if (rc != 0) {
    // The answer to a failure report is ignored; the copy's own code is returned.
    ro->callback(RCB_FAILED, rec, ro->cbUserDataP, rc, 0, 0.0, 0);
    return rc;
  }
  int answer = ro->callback(RCB_RESTORED, rec, ro->cbUserDataP, 0, bytes, 0.0, 0);
  // Both 140 and 0 mean go on; any other answer becomes the result although the file has been
  // copied.
  if (answer == kAnswerGoOn || answer == 0) return 0;
  return answer == kUserAbort ? kUserAbort : answer;
}
