/*
 * Copies regular files out of snapshot directories and reports each one through the restore
 * object's status callback. rpDoFileCopy walks a request's enumerations and hands every object
 * found to copyOne, which works out source and destination and calls rpCopySnapshotFile. That
 * opens both ends, lets FileBackupCopy move the data through a ring of buffers between a reader
 * and a writer thread, and renames the finished temporary file into place. rpCopyOneSnapshotFile
 * does the same for a single file the caller names. The first failed file, or an answer that
 * refuses to go on, ends a request.
 */
#include "common/ba/restore/rpfilecopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restmedia.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/status/rcbdata.h"
#include "common/ba/walk/basnap.h"
#include "common/ba/walk/objenum.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/thrd/psthread.h"
#include "common/unx/psbelow.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/transerrno.h"
#include "common/ut/errlog.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr int kAnswerGoOn = 140;
constexpr int kUserAbort = 101;
constexpr int kTempTries = 100;
constexpr int kMsgUserStopped = 1074;
constexpr size_t kNameLen = 1280;  // source and destination name buffers

// The ring of one copy. Every field below the lock is read and written only
// under it; each side waits on its condition until its next buffer has the
// state it needs.
struct CopyRing {
  rpCopyReader_t* reader = nullptr;
  rpCopyWriter_t* writer = nullptr;
  // Allocated before the threads start, so the pointers need no lock. The bytes change hands
  // through full[i]: while it is false only the reader touches buffer i, while it is true only the
  // writer.
  std::unique_ptr<uint8_t[]> buf[RP_COPY_BUFFERS];
  std::mutex lock;
  std::condition_variable changed;  // a buffer's state, a result or `ended` changed
  uint32_t count[RP_COPY_BUFFERS] = {};
  bool full[RP_COPY_BUFFERS] = {};
  // Each side sets its own code and takes over the other's when that one failed, so one failure
  // stops both: a read that fails with 5 leaves 5 in writeRc too.
  int readRc = 0;
  int writeRc = 0;
  int ended = 0;  // threads that have ended; the caller frees the ring at 2
};

// A thread's last use of the ring. Count and wake-up both happen under the lock, so the caller
// cannot see the final count and free the ring while notify_all still runs on it.
void endThread(CopyRing* r) {
  std::lock_guard<std::mutex> g(r->lock);
  ++r->ended;
  r->changed.notify_all();
}

void* ReaderThread(void* arg) {
  auto* r = static_cast<CopyRing*>(arg);
  for (unsigned i = 0;; i = (i + 1) % RP_COPY_BUFFERS) {
    {
      std::unique_lock<std::mutex> g(r->lock);
      // A failed writer gives back no further buffers, so waiting for a free one alone might never
      // end.
      r->changed.wait(g, [&] { return !r->full[i] || r->writeRc != 0; });
      if (r->writeRc != 0) {
        r->readRc = r->writeRc;
        break;
      }
    }
    // The buffer is free: the writer does not touch it until it is full.
    uint32_t got = 0;
    // Runs without the lock, so a slow read does not keep the writer from draining other buffers.
    // RC_FINISHED may come with a last partial buffer; that one is passed on, and the loop ends at
    // the following call, which has to give 0 bytes.
    int rc = r->reader->read(r->reader->ctx, r->buf[i].get(), RP_COPY_BUF_SIZE, &got);
    if (rc != 0 && rc != RC_FINISHED) got = 0;
    std::lock_guard<std::mutex> g(r->lock);
    r->count[i] = got;
    r->full[i] = true;
    r->changed.notify_all();
    // readRc is set under the same hold of the lock as full, so the writer cannot take this
    // buffer's count of 0 for the end of data and finish with success.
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
      // Looked at before the buffer: after a read failure, buffers that are still full are
      // dropped, as the copy has failed already.
      if (r->readRc != 0) {
        r->writeRc = r->readRc;
        break;
      }
      n = r->count[i];
    }
    if (n == 0) break;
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

// The id is dropped and the thread never joined; FileBackupCopy learns of its end from the ring's
// count.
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
  // Short reads are gathered until the buffer is full, so only the end of the file gives a partial
  // one. With len 100, a file of 250 bytes gives 100, 100, 50 with RC_FINISHED, then 0 with
  // RC_FINISHED.
  while (*got < len) {
    ssize_t n = psRead(fd, buf + *got, len - *got);
    if (n < 0) return TransErrno(errno, "read");
    if (n == 0) return RC_FINISHED;
    *got += static_cast<uint32_t>(n);
  }
  return 0;
}

// Changed by the writer thread alone. rpCopySnapshotFile reads the total after FileBackupCopy has
// returned, when both threads have ended, so it needs no lock.
struct FdSink {
  int fd;
  uint64_t written;
};

int writeFd(void* ctx, const uint8_t* buf, uint32_t len) {
  auto* s = static_cast<FdSink*>(ctx);
  size_t done = 0;
  // A failure that leaves errno at 0 has no system reason to translate and is returned as a full
  // disk.
  if (psWriteFull(s->fd, buf, len, &done) != 0)
    return errno != 0 ? TransErrno(errno, "write") : RC_DISK_FULL;
  s->written += done;
  return 0;
}

// Reports one copied (rc 0, type 3) or failed (type 4) file with the record
// as filled: 0 to go on, 101 for a user abort, the answer when it is neither
// 140 nor 0; a failed file gives its own code back.
int reportCopy(RestorePrivObject_t* ro, rCallBackData* rec, int rc, uint64_t bytes) {
  if (ro->callback == nullptr || rec == nullptr) return rc;
  if (rc != 0) {
    // The callback's answer is ignored here: the file's own code is what stops the caller.
    ro->callback(RCB_FAILED, rec, ro->cbUserDataP, rc, 0, 0.0, 0);
    return rc;
  }
  int answer = ro->callback(RCB_RESTORED, rec, ro->cbUserDataP, 0, bytes, 0.0, 0);
  if (answer == kAnswerGoOn || answer == 0) return 0;
  return answer == kUserAbort ? kUserAbort : answer;
}

}  // namespace

// Returns only after each started thread has ended, so reader, writer and their contexts may live
// on the caller's stack. The two callbacks run on different threads at the same time; a context
// they share needs its own locking.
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
    // Only the reader was started, hence 1 and not 2. Returning sooner would free the ring while
    // it is still in use.
    ring->changed.wait(g, [&] { return ring->ended == 1; });
    return rc;
  }
  std::unique_lock<std::mutex> g(ring->lock);
  ring->changed.wait(g, [&] { return ring->ended == 2; });
  // When both sides failed on their own, the write's code wins: read 5 and write 7 give 7.
  return ring->writeRc != 0 ? ring->writeRc : ring->readRc;
}

// The destination keeps its old content until the final rename, so a copy that fails midway leaves
// it as it was. The byte count is set only on success and is 0 otherwise.
int rpCopySnapshotFile(const char* srcBase, const char* srcRel, const char* destBase,
                       const char* destRel, uint64_t* bytes) {
  if (bytes) *bytes = 0;
  if (!srcBase || !srcRel || !destBase || !destRel) return RC_INVALID_PARM;
  int srcDir = -1;
  const char* srcLeaf = nullptr;
  int rc = psOpenDirBelow(srcBase, srcRel, &srcDir, &srcLeaf);
  if (rc != 0) return rc;
  PsFd src(psOpenAt(srcDir, srcLeaf, O_RDONLY | O_NOFOLLOW));
  // Saved first, because psClose may change errno.
  int openErr = errno;
  psClose(srcDir);
  // With O_NOFOLLOW, ELOOP means that the last part of the name is a symbolic link.
  if (src.fd < 0) return openErr == ELOOP ? RC_SYMLINK : TransErrno(openErr, "open");
  struct stat st;
  // Asked of the open descriptor, so the type and mode belong to the very file that is read, even
  // if its name is replaced meanwhile.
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
  // At most 200 bytes of the leaf are used, which keeps the name within the array. Leaf data.txt,
  // process 4321 and counter 7 give .data.txt.rvq4321.7.
  char temp[300];
  FdSink sink{-1, 0};
  // Only a name that is already taken is tried again, with the next counter value; another error
  // ends the copy at once.
  for (int tries = 0; sink.fd < 0 && tries < kTempTries; ++tries) {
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
  rc = FileBackupCopy(&r, &w);
  // Has to come before the rename: otherwise a crash could leave the destination's name on a file
  // whose data never reached the disk.
  if (rc == 0 && psFsync(sink.fd) != 0) rc = TransErrno(errno, "fsync");
  // Closes after a failure too. Its own error, which can be a late write error, counts only when
  // nothing failed before it.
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
  // The parts are joined as they stand: /docs and /a.txt give /docs/a.txt.
  std::string srcRel = std::string(srcHl) + srcLl;
  std::string destRel = std::string(destHl) + destLl;
  uint64_t bytes = 0;
  int rc = rpCopySnapshotFile(srcFs, srcRel.c_str(), destFs, destRel.c_str(), &bytes);
  TRACE(TR_RESTORE, "rpCopyOneSnapshotFile: %s%s -> %s%s rc %d\n", srcFs, srcRel.c_str(), destFs,
        destRel.c_str(), rc);
  rCallBackData* rec = ro->cbDataP;
  if (ro->callback == nullptr || rec == nullptr) return rc;
  rec->srcFs = const_cast<char*>(srcFs);
  rec->srcHl = const_cast<char*>(srcHl);
  rec->srcLl = const_cast<char*>(srcLl);
  rec->fs = const_cast<char*>(destFs);
  rec->hl = const_cast<char*>(destHl);
  rec->ll = const_cast<char*>(destLl);
  rec->bHasDest = 1;
  return reportCopy(ro, rec, rc, bytes);
}

// ---- The copy of a restore request ----
namespace {

void logCopyFailure(const char* what, int rc) {
  TRACE(TR_RESTORE, "rpDoFileCopy(): %s rc %d\n", what, rc);
  LogInternalFailure("rpDoFileCopy", what, rc);
}

__attribute__((format(printf, 2, 3))) void logCopyFailuref(int rc, const char* fmt, ...) {
  // Room for two full names and the text around them; vsnprintf cuts what is longer.
  char what[2 * kNameLen + 80];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(what, sizeof what, fmt, ap);
  va_end(ap);
  logCopyFailure(what, rc);
}

// The record's name fields point into the parsed name, so in copyOne the owner has to outlive the
// report.
struct SpecOwner {
  fileSpec_t* f = nullptr;
  ~SpecOwner() {
    if (f != nullptr) fmDeleteFileSpec(f);
  }
};
// Ends the scan on each way out of one round of rpDoFileCopy's outer loop, early returns included.
struct ScanOwner {
  objEnumScanHandle_t* h = nullptr;
  ~ScanOwner() { objEnumScanEnd(h); }
};

// The record points at this call's names and attribute block only while it
// runs: they are cleared when it ends, however it ends.
struct RecordLoan {
  rCallBackData* rec;
  // Needed because copyOne frees the parsed names on return, while the record lives on in the
  // restore object.
  ~RecordLoan() {
    if (rec == nullptr) return;
    rec->srcFs = rec->srcHl = rec->srcLl = nullptr;
    rec->fs = rec->hl = rec->ll = nullptr;
    rec->attrP = nullptr;
  }
};

// The snapshot directory of the real volume vol, or null.
const char* snapshotOf(LinkedList_t* volumes, const char* vol) {
  // The first match wins, compared without regard to case; an entry lacking either name is passed
  // over.
  for (llNode_t* n = volumes->head; n != nullptr; n = n->next) {
    auto* v = static_cast<snapVolEntry_t*>(n->data);
    if (v->volumeName != nullptr && v->snapVolumeName != nullptr &&
        strcasecmp(v->volumeName, vol) == 0)
      return v->snapVolumeName;
  }
  return nullptr;
}

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// The other road: every object is only reported as restored, its directory
// on the real volume (own, the file's name there) made when it is missing;
// nothing is copied.
int reportWithoutCopy(RestorePrivObject_t* ro, rCallBackData* rec, fileSpec_t* src,
                      const char* vol, const char* own) {
  if (strlen(orEmpty(src->hl)) > 1) {
    std::string dir = own;
    // /home/u/a.txt gives /home/u; /a.txt gives an empty string, for which no directory is made.
    dir.resize(dir.rfind('/') != std::string::npos ? dir.rfind('/') : 0);
    if (!dir.empty() && !psFileExists(dir.data())) {
      // Made below the volume one directory at a time, never through a link.
      const size_t volLen = strlen(vol);
      const bool below = volLen > 0 && dir.compare(0, volLen, vol) == 0;
      int fd = -1;
      int rc = psMakeDirsNoLinks(below ? vol : nullptr, dir.c_str(), 0777, &fd, nullptr, nullptr,
                                 nullptr);
      if (rc == 0) psClose(fd);
      // -1 leaves the reason in errno; other values are passed on as return codes.
      if (rc == -1) rc = TransErrno(errno, "psFileCreateDir:mkdir");
      if (rc != 0) {
        logCopyFailuref(rc, "psFileCreateDir() for directory '%s' failed.", dir.c_str());
        return rc;
      }
    }
  }
  if (rec == nullptr) return 0;
  rec->srcFs = const_cast<char*>(vol);
  rec->srcHl = src->hl;
  rec->srcLl = src->ll;
  rec->fs = fmGetVolNameAlias(src);
  rec->hl = src->hl;
  rec->ll = src->ll;
  rec->bHasDest = 1;
  return reportCopy(ro, rec, 0, 0);
}

// One object of a scan: its names parsed, copied and reported.
int copyOne(RestorePrivObject_t* ro, rCallBackData* rec, LinkedList_t* volumes, char* src,
            const char* vol, char* dest, bool copyData) {
  int rc = 0;
  SpecOwner srcSpec{parseBackOperand(src, &rc, 1)};
  if (srcSpec.f == nullptr) {
    rc = rc != 0 ? rc : RC_NO_MEMORY;
    logCopyFailuref(rc, "parseBackOperand for file '%s' failed.", src);
    return rc;
  }
  fmSetActualVolName(srcSpec.f, vol);
  fmSetVolNameAlias(srcSpec.f, srcSpec.f->fs);
  fmSetSpecUseVolAlias(srcSpec.f, 1);
  // The snapshot file is read below its snapshot directory and written below
  // the destination's file space; neither walk follows a link.
  const char* snap = snapshotOf(volumes, vol);
  std::string srcBase = "/", srcRel = src;
  if (snap != nullptr && snap[0] != '\0' && strncmp(src, snap, strlen(snap)) == 0 &&
      (src[strlen(snap)] == '/' || snap[strlen(snap) - 1] == '/')) {
    srcBase = snap;
    srcRel = src + strlen(snap);
  }
  // The file's own place: its name on the real volume.
  std::string own;
  if (srcBase != "/") {
    // Avoids a doubled slash: volume / and /u/a.txt give /u/a.txt, volume /home gives
    // /home/u/a.txt.
    const bool slash = vol[0] != '\0' && vol[strlen(vol) - 1] == '/';
    own = std::string(vol) + (srcRel.c_str() + (slash && srcRel[0] == '/'));
  } else {
    const char* actual = fmGetActualFullName(srcSpec.f);
    if (actual == nullptr) return RC_NO_MEMORY;
    own = actual;
  }
  if (!copyData) return reportWithoutCopy(ro, rec, srcSpec.f, vol, own.c_str());
  // No destination was named, so the file goes back to its own place. The size check leaves room
  // for the terminating null in the caller's buffer of kNameLen bytes.
  if (dest[0] == '\0') {
    if (own.size() >= kNameLen) return RC_OPERAND_TOO_LONG;
    memcpy(dest, own.c_str(), own.size() + 1);
  }
  SpecOwner destSpec{parseBackOperand(dest, &rc, 1)};
  if (destSpec.f == nullptr) {
    rc = rc != 0 ? rc : RC_NO_MEMORY;
    logCopyFailuref(rc, "parseBackOperand for file '%s' failed.", dest);
    return rc;
  }
  const std::string destBase = orEmpty(destSpec.f->fs)[0] != '\0' ? destSpec.f->fs : "/";
  const std::string destRel = std::string(orEmpty(destSpec.f->hl)) + orEmpty(destSpec.f->ll);

  uint64_t bytes = 0;
  rc = rpCopySnapshotFile(srcBase.c_str(), srcRel.c_str(), destBase.c_str(), destRel.c_str(),
                          &bytes);
  TRACE(TR_RESTORE, "rpDoFileCopy(): '%s' -> '%s' rc %d\n", src, dest, rc);
  if (rec == nullptr) return rc;
  // The callback sees the size this copy wrote, not what the attribute block held before.
  if (rec->attrP != nullptr) rec->attrP->size = rc == 0 ? bytes : 0;
  rec->srcFs = const_cast<char*>(vol);
  rec->srcHl = srcSpec.f->hl;
  rec->srcLl = srcSpec.f->ll;
  rec->fs = destSpec.f->fs;
  rec->hl = destSpec.f->hl;
  rec->ll = destSpec.f->ll;
  rec->bHasDest = 1;
  if (rc != 0) return reportCopy(ro, rec, rc, 0);
  const int answer = reportCopy(ro, rec, 0, bytes);
  if (answer == kUserAbort) {
    TRACE(TR_RESTORE, "rpDoFileCopy(): rpNotify() failed. rc %d\n", answer);
    char* text = nullptr;
    nlMessage(text, kMsgUserStopped);
    if (text != nullptr) {
      LogMsg(text);
      dsFree(text);
    }
  } else if (answer != 0) {
    logCopyFailure("rpNotify() failed.", answer);
  }
  return answer;
}

}  // namespace

int rpDoFileCopy(void* rObj, RestoreSpec_t* spec) {
  auto* ro = static_cast<RestorePrivObject_t*>(rObj);
  if (ro == nullptr || spec == nullptr) return RC_INVALID_PARM;
  // No list entry stands behind these objects, so the record is set up from an empty one. Both are
  // declared before the loan and so outlive it.
  RestPlace_t nowhere{};
  RestEntry_t empty{};
  empty.place = &nowhere;
  SetupCallback(rObj, spec, &empty);
  rCallBackData* rec = ro->cbDataP;
  RecordLoan loan{rec};

  std::unique_ptr<char[]> src(new (std::nothrow) char[kNameLen]);
  std::unique_ptr<char[]> dest(new (std::nothrow) char[kNameLen]);
  if (!src || !dest) {
    logCopyFailure("Unable to allocate memory for file name.", RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  auto* enums = static_cast<LinkedList_t*>(spec->objEnumListP);
  auto* volumes = static_cast<LinkedList_t*>(spec->snapVolListP);
  if (enums == nullptr || volumes == nullptr) {
    logCopyFailure("No object enum or snap volume list passed as parameter.", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  // Read once, so all objects of a request take the same road.
  const bool copyData = !TEST_ORIG_FAST_RESTORE.set;
  for (llNode_t* n = enums->head; n != nullptr; n = n->next) {
    auto* e = static_cast<objEnum_t*>(n->data);
    e->restoreEnum = 1;
    ScanOwner scan;
    int rc = objEnumScanBegin(&scan.h, volumes);
    if (rc != 0) {
      logCopyFailure("objEnumScanBegin() failed.", rc);
      return rc;
    }
    char vol[OBJENUM_VOL_LEN];
    for (;;) {
      // Emptied for each object so that nothing is left over from the one before; copyOne takes an
      // empty dest as the file's own place.
      vol[0] = '\0';
      dest[0] = '\0';
      // The last argument's type picks the overload; a bare nullptr would fit both pointer types.
      rc = copyData ? objEnumGetNextObj(scan.h, e, src.get(), vol, dest.get())
                    : objEnumGetNextObj(scan.h, e, src.get(), vol, static_cast<uint8_t*>(nullptr));
      if (rc != 0) break;
      rc = copyOne(ro, rec, volumes, src.get(), vol, dest.get(), copyData);
      if (rc != 0) return rc;
    }
    // RC_FINISHED is the normal end of a scan, and the next enumeration follows.
    if (rc != RC_FINISHED) {
      logCopyFailure("objEnumGetNextObj() failed.", rc);
      return rc;
    }
  }
  // The copy consumes the restore list as the other operations do.
  ro->bBusy = 0;
  rpAbort(rObj, spec);
  ro->listCount = 0;
  ro->listCapacity = 0;
  return 0;
}
