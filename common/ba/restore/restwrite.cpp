#include "common/ba/restore/restwrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restprompt.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/resttransform.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/dc/cmlzw.h"
#include "common/dc/dclist.h"
#include "common/enc/crypto.h"
#include "common/filem/fmname.h"
#include "common/fio/aclstream.h"
#include "common/fio/fiodir.h"
#include "common/fio/fiostream.h"
#include "common/fio/hlopen.h"
#include "common/thrd/psthread.h"
#include "common/unx/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/transerrno.h"
#include "common/ut/dfcglist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

rcWriteFn_t gWrite = fioWrite;

// Temporaries tried before the open gives up: each is created exclusively,
// so a name taken by someone else only costs another try.
constexpr int kTempTries = 16;
// Objects of at least kGatherFrom bytes have their data written in pieces
// of up to kGatherStep, pieces of kGatherFrom or more as they come; smaller
// objects as each verb brings it.
constexpr uint64_t kGatherFrom = 64u << 10;
constexpr uint32_t kGatherStep = 256u << 10;
// A directory's stream holds its access lists alone: a main header and at
// most one block of each list type, each at most a buffered block's size.
constexpr uint32_t kDirStreamMax = 1 + 2 * (FIO_BLOCK_HDR_LEN + FIO_BLOCK_BUF_MIN);

RestorePrivObject_t* obj(void* rObj) { return static_cast<RestorePrivObject_t*>(rObj); }

int64_t steadyUsec() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int report(RestorePrivObject_t* ro, RestoreData_t* rd, int type, int value, uint64_t bytes,
           int extra, double elapsedUsec = 0.0) {
  if (!rd->bReportStatus || !ro || !ro->callback) return RC_CONTINUE;
  return ro->callback(type, ro->cbDataP, ro->cbUserDataP, value, bytes, elapsedUsec, extra);
}

// The data time of the verb being reported, and the mark for the next one.
double dataElapsedUsec(RestoreData_t* rd) {
  const int64_t now = steadyUsec();
  const int64_t since = rd->dataMarkUsec != 0 && now > rd->dataMarkUsec ? now - rd->dataMarkUsec : 0;
  rd->dataMarkUsec = now;
  return static_cast<double>(since);
}

bool isEndVerb(uint32_t code) {
  return code == RW_VERB_END_OBJ_DATA || code == RW_VERB_END_FRAMED_DATA;
}

// A name part is a plain name: not empty, ".", "..", and without the delimiter.
bool plainPart(const char* p, size_t len) {
  if (len == 0) return false;
  if (len == 1 && p[0] == '.') return false;
  if (len == 2 && p[0] == '.' && p[1] == '.') return false;
  return memchr(p, '/', len) == nullptr;
}

// A temporary's name: kTempPrefix, then the writer's process id in
// kTempPidDigits lower-case hexadecimal digits, then kTempOwnDigits more of
// its own. The form is for people looking at a half-restored directory and
// for the clean-up of what a killed writer left; the exclusive create is
// what makes it safe.
constexpr char kTempPrefix[] = ".rvqrest.";
constexpr size_t kTempPrefixLen = sizeof kTempPrefix - 1;
constexpr size_t kTempPidDigits = 8;
constexpr size_t kTempOwnDigits = 6;

fileSpec_t* tempSpecFor(fileSpec_t* dest, unsigned attempt) {
  fileSpec_t* t = fmFileSpecDup(dest);
  if (!t) return nullptr;
  char name[64];
  snprintf(name, sizeof name, "/%s%08x%04x%02x", kTempPrefix, static_cast<unsigned>(psGetPID()),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(t) >> 4) & 0xFFFF, attempt & 0xFF);
  if (fmSetFileName(t, name) != 0) {
    fmDeleteFileSpec(t);
    return nullptr;
  }
  return t;
}

int descriptorOf(void* fioHandle) {
  auto* fh = static_cast<FIOHandle*>(fioHandle);
  auto* hh = fh ? static_cast<HlHandle*>(fh->hlHandle) : nullptr;
  return hh ? hh->fd : -1;
}

void markAttribAfter(void* fioHandle) {
  auto* fh = static_cast<FIOHandle*>(fioHandle);
  auto* hh = fh ? static_cast<HlHandle*>(fh->hlHandle) : nullptr;
  if (hh) hh->state |= HL_STATE_ATTRIB_AFTER;
}

// The completing close sets the object's owner, permissions and times on
// its descriptor, after the last byte; rcChgRestoredAttrib reports them.
void attribOnClose(RestoreData_t* rd) {
  auto* fh = static_cast<FIOHandle*>(rd->ioHandle);
  auto* hh = fh ? static_cast<HlHandle*>(fh->hlHandle) : nullptr;
  if (!hh || hh->fd < 0) return;
  rd->attribOnClose = HlAttribOnClose{rd->destSpec, &rd->objAttrib, 0, false, false, {}};
  hh->attribOnClose = &rd->attribOnClose;
}

int renameOverDest(RestoreData_t* rd) {
  // Both names are reached as the temporary's create reached its directory
  // (the kept descriptor, or the walk that refuses links on the way in); the
  // rename happens inside the one directory descriptor.
  int dirFd = -1;
  const char* leaf = nullptr;
  char* tmpName = fmGetFullName(rd->tempSpec);
  if (!tmpName) return RC_NO_MEMORY;
  int rc = hlRestoreParent(rd->tempSpec, tmpName, &dirFd, &leaf);
  if (rc != 0) return rc;
  const char* destLeaf = rd->destSpec->ll + 1;
  // A new object replaces nothing: what took its name since the open stays.
  if (!rd->bReplacing) {
    if (psRenameAtNoReplace(dirFd, leaf, dirFd, destLeaf) != 0) return TransErrno(errno, "renameat");
    return 0;
  }
  if (psRenameAt(dirFd, leaf, dirFd, destLeaf) != 0) return TransErrno(errno, "renameat");
  PsFd sync(psOpenAt(dirFd, ".", O_RDONLY | O_DIRECTORY));
  if (sync.fd < 0 || psFsync(sync.fd) != 0) return TransErrno(errno, "fsync");
  return 0;
}

// Whether anything (a link included, never followed) already holds the
// destination's name. Only its presence matters here, so no attributes are
// read: an object whose access list cannot be read is still an object the
// replace answer must be asked for.
bool destExists(fileSpec_t* dest) {
  char* name = fmGetFullName(dest);
  if (!name) return false;
  int dirFd = -1;
  const char* leaf = nullptr;
  struct stat st;
  if (hlRestoreParent(dest, name, &dirFd, &leaf) == 0)
    return psFstatAt(dirFd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
  // No parent to stand in yet: the create that follows reports why.
  return psLstat(name, &st) == 0;
}

// A temporary that a writer no longer running left (killed mid-object):
// the name's own form with a process id that names no running process.
// Another process that runs, this one included, may still complete its own.
bool staleTemp(const char* name, void*) {
  if (strncmp(name, kTempPrefix, kTempPrefixLen) != 0) return false;
  const char* digits = name + kTempPrefixLen;
  if (strlen(digits) != kTempPidDigits + kTempOwnDigits) return false;
  unsigned long pid = 0;
  for (size_t i = 0; i < kTempPidDigits + kTempOwnDigits; ++i) {
    const char c = digits[i];
    const bool dec = c >= '0' && c <= '9';
    if (!dec && !(c >= 'a' && c <= 'f')) return false;
    if (i < kTempPidDigits) pid = pid * 16 + static_cast<unsigned long>(dec ? c - '0' : c - 'a' + 10);
  }
  return pid > 0 && pid <= static_cast<unsigned long>(INT32_MAX) &&
         !psProcessExists(static_cast<pid_t>(pid));
}

int64_t wallNsec() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The first object the restore opens in a directory clears the directory
// of the temporaries that writers no longer running left there: one look
// each time the restore moves into another directory, and a read only of a
// directory older than the restore (or of unknown age), since one made
// after the restore began holds no temporary of a writer gone before that.
// Whether the object's directory was made after the restore began.
bool sweepDirectory(RestoreData_t* rd) {
  char* name = fmGetFullName(rd->destSpec);
  int dirFd = -1;
  const char* leaf = nullptr;
  if (!name || hlRestoreParent(rd->destSpec, name, &dirFd, &leaf) != 0) return false;
  const size_t dirLen = static_cast<size_t>(leaf - name);
  if (rd->sweptDir && strncmp(rd->sweptDir, name, dirLen) == 0 && rd->sweptDir[dirLen] == '\0')
    return rd->bSweptDirFresh != 0;
  char* dir = strndup(name, dirLen);
  if (!dir) return false;
  free(rd->sweptDir);
  rd->sweptDir = dir;
  rd->bSweptDirFresh = 0;
  struct timespec born;
  if (psBirthTime(dirFd, &born) == 0 &&
      born.tv_sec * 1000000000LL + born.tv_nsec >= rd->restoreStartNsec) {
    rd->bSweptDirFresh = 1;
    return true;
  }
  const int rc = psRemoveEntriesAt(dirFd, staleTemp, nullptr);
  if (rc != 0) TRACE(TR_RESTORE, "rcOpenForRestore: clearing '%s' of temporaries: rc %d\n", dir, rc);
  return false;
}

// A new regular file, made in its directory without a name: whatever ends
// the restore before its close names it, nothing of it is left under the
// name or beside it. 906 with unnamed.refused set where the directory's file
// system cannot make one (or this process name it): nothing was made.
int openUnnamed(RestoreData_t* rd) {
  rd->unnamed = HlUnnamed{false, -1, nullptr};
  void* h = nullptr;
  const int rc = fioOpen(rd->destSpec, &rd->objAttrib, HL_MODE_CREATE, &rd->unnamed, &h);
  if (rc != 0) return rc;
  rd->ioHandle = h;
  rd->bUnnamed = 1;
  // rcChgRestoredAttrib reports what the close set on the descriptor.
  markAttribAfter(h);
  return 0;
}

// The name the close gives the file without one: destSpec's, inside the
// directory its open reached (the kept descriptor), as a temporary is
// renamed there.
int nameOnClose(RestoreData_t* rd) {
  char* name = fmGetFullName(rd->destSpec);
  if (!name) return RC_NO_MEMORY;
  int dirFd = -1;
  const char* leaf = nullptr;
  const int rc = hlRestoreParent(rd->destSpec, name, &dirFd, &leaf);
  if (rc != 0) return rc;
  rd->unnamed.dirFd = dirFd;
  rd->unnamed.leaf = rd->destSpec->ll + 1;
  return 0;
}

// Closes the object; the close's attributes need not set an owner or mode
// the new object has already (as its create made it, where the open knew
// that, else as it is now).
int closeObject(RestoreData_t* rd) {
  struct stat now;
  auto* fh = static_cast<FIOHandle*>(rd->ioHandle);
  auto* hh = fh ? static_cast<HlHandle*>(fh->hlHandle) : nullptr;
  const int fd = hh ? hh->fd : -1;
  if (fd >= 0 && rd->attribOnClose.spec != nullptr &&
      (hlCreatedStatus(hh, &now) || psFstat(fd, &now) == 0)) {
    rd->attribOnClose.now = now;
    rd->attribOnClose.nowKnown = true;
  }
  return fioClose(rd->ioHandle);
}

void unlinkTemp(RestoreData_t* rd) {
  char* tmpName = rd->tempSpec ? fmGetFullName(rd->tempSpec) : nullptr;
  if (!tmpName) return;
  int dirFd = -1;
  const char* leaf = nullptr;
  if (hlRestoreParent(rd->tempSpec, tmpName, &dirFd, &leaf) != 0) return;
  if (psUnlinkAt(dirFd, leaf, 0) != 0)
    TRACE(TR_RESTORE, "rcAbandonRestoreFile: cannot remove '%s', errno=%d\n", tmpName, errno);
}

// A directory's stream goes whole to dirStream, for the verb loop to apply
// once the directory's contents are written.
int gatherDirStream(RestoreData_t* rd, const uint8_t* buf, uint32_t len) {
  if (len > kDirStreamMax - rd->dirStreamLen) {
    TRACE(TR_RESTORE, "rcWriteFile: directory stream over %u bytes refused\n", kDirStreamMax);
    return RC_STREAM_INVALID;
  }
  // Sized to what came so far: most directories carry a few hundred bytes.
  if (rd->dirStreamLen + len > rd->dirStreamCap) {
    const uint32_t want =
        std::min(kDirStreamMax, std::max({2 * rd->dirStreamCap, 4096u, rd->dirStreamLen + len}));
    auto* grown = static_cast<uint8_t*>(realloc(rd->dirStream, want));
    if (grown == nullptr) return RC_NO_MEMORY;
    rd->dirStream = grown;
    rd->dirStreamCap = want;
  }
  memcpy(rd->dirStream + rd->dirStreamLen, buf, len);
  rd->dirStreamLen += len;
  rd->bytesWritten = len;
  return 0;
}

void dropDirStream(RestoreData_t* rd) {
  free(rd->dirStream);
  rd->dirStream = nullptr;
  rd->dirStreamLen = rd->dirStreamCap = 0;
  rd->bDirGather = 0;
}

bool isDirObject(const RestoreData_t* rd) {
  return (rd->objAttrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
}

// A link refused on the way to a directory being made is that object's
// failure, reported here as the open reports it for a file; rc is passed on.
int refusedLink(RestorePrivObject_t* ro, RestoreData_t* rd, int rc) {
  if (rc == RC_SYMLINK) report(ro, rd, RCB_FAILED, rc, 0, 0);
  return rc;
}

// Makes the directory object destSpec (its missing parents too), or takes
// the one there, and holds it closed until its attributes go on. An archive
// restore takes a link to a directory as the directory.
int makeRestoredDir(RestorePrivObject_t* ro, RestoreData_t* rd) {
  // The directory itself is the last part of the path to make.
  fileSpec_t* d = fmFileSpecDup(rd->destSpec);
  if (!d) return RC_NO_MEMORY;
  std::string path = std::string(d->hl ? d->hl : "") + (d->ll ? d->ll : "");
  fileSpec_t* full = fmNewFileSpec(d->fs ? d->fs : "", path.c_str(), "");
  fmDeleteFileSpec(d);
  if (!full) return RC_NO_MEMORY;
  char errPath[FIO_PATH_LIMIT];
  int rc = fioMkDirPath(full, errPath);
  fmDeleteFileSpec(full);
  if (rc != 0 && rc != RC_NOT_AVAILABLE) return refusedLink(ro, rd, rc);
  if (rc == RC_NOT_AVAILABLE) {
    // Something not a directory is in the way; an archive restore takes a
    // link to a directory as the directory, but its attributes go on only
    // through the walked parent, which refuses the link.
    Attrib existing;
    if (ro && ro->rpType != RP_ARCHIVE) return rc;
    if (fioGetAttrib(rd->destSpec, &existing, 1) != 0 ||
        (existing.type & ATTRIB_KIND_MASK) != ATTRIB_KIND_DIR)
      return rc;
    TRACE(TR_RESTORE, "rcCreateZeroLengthFile: determined %s as symlink to dir\n",
          fmGetFullName(rd->destSpec));
    return refusedLink(ro, rd, hlChgRestoredAttrib(rd->destSpec, &rd->objAttrib));
  }
  return refusedLink(ro, rd, rcHoldRestoredDir(rd));
}

// Writes one block of the object byte stream, asking on denied and busy.
int writeBlock(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd, uint8_t* buf, uint32_t len) {
  RestorePrivObject_t* ro = obj(rObj);
  if (rd->bDirGather) return gatherDirStream(rd, buf, len);
  int rc;
  for (;;) {
    uint32_t done = 0;
    rc = gWrite(rd->ioHandle, buf, len, &done);
    rd->bytesWritten = done;
    if (ro && ro->rpType != 3 && rc == RC_ACCESS_DENIED)
      rc = rcHandleAccessCallBack(rObj, spec, rd);
    else if (ro && ro->rpType != 3 && rc == RC_FILE_BEING_USED)
      rc = rcHandleInUseCallBack(rObj, spec, rd);
    if (rc != RP_ANSWER_RETRY) break;
  }
  if (rc == RC_STREAM_INVALID && rd->bKeyNotChecked) return RC_ENC_KEY_UNCHECKED;
  return rc;
}

// The gathered data to the file: 0 or writeBlock's answer.
int writePending(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd) {
  if (rd->pendLen == 0) return 0;
  const uint32_t n = rd->pendLen;
  rd->pendLen = 0;
  return writeBlock(rObj, spec, rd, rd->pendBuf, n);
}

// Writes or gathers buf[0, len) of the open object.
int putData(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd, uint8_t* buf, uint32_t len) {
  if (fioApproxSize(&rd->objAttrib) < kGatherFrom) return writeBlock(rObj, spec, rd, buf, len);
  if (rd->pendLen + static_cast<uint64_t>(len) > kGatherStep) {
    int rc = writePending(rObj, spec, rd);
    if (rc != 0) return rc;
  }
  // Gathering merges small pieces; a large one with nothing gathered before
  // it goes as it is rather than through another copy.
  if (len >= kGatherStep || (rd->pendLen == 0 && len >= kGatherFrom))
    return writeBlock(rObj, spec, rd, buf, len);
  if (rd->pendBuf == nullptr) {
    rd->pendBuf = static_cast<uint8_t*>(malloc(kGatherStep));
    if (rd->pendBuf == nullptr) return writeBlock(rObj, spec, rd, buf, len);
  }
  memcpy(rd->pendBuf + rd->pendLen, buf, len);
  rd->pendLen += len;
  return 0;
}

int openLoop(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd) {
  RestorePrivObject_t* ro = obj(rObj);
  int rc = report(ro, rd, RCB_WAKEUP, 0, 0, 0);
  if (rc != RC_CONTINUE) return rc;
  rcSetOverWrite(rObj, rd);
  // Bounded: every answer that opens again comes from the user, and the
  // file-exists answer cannot repeat once the mode replaces.
  for (int round = 0; round < 64; ++round) {
    rc = report(ro, rd, RCB_RESTORING, 0, 0, 0);
    if (rc != RC_CONTINUE) return rc;
    rc = rcOpenForRestore(rObj, spec, rd);
    if (rc == RC_FILE_EXISTS) {
      rc = rcHandleFileExistsCallBack(rObj, spec, rd);
      if (rc == 0) continue;
    } else if (rc == RC_ACCESS_DENIED || rc == RC_FS_GONE) {
      rc = rcHandleAccessCallBack(rObj, spec, rd);
    } else if (rc == RC_DISK_FULL || rc == RC_FILE_TOO_BIG) {
      rc = rcHandleDiskFullCallBack(rObj, spec, rd, RC_DISK_FULL);
    } else if (rc == RC_QUOTA_EXCEEDED) {
      rc = rcHandleDiskFullCallBack(rObj, spec, rd, RC_QUOTA_EXCEEDED);
    } else if (rc == RC_FILE_BEING_USED) {
      rc = rcHandleInUseCallBack(rObj, spec, rd);
    } else if (rc == RC_NOT_AVAILABLE || rc == RC_SESSION_FAILURE || rc == RC_SYMLINK) {
      report(ro, rd, RCB_FAILED, rc, 0, 0);
    }
    if (rc != RP_ANSWER_RETRY) break;
  }
  if (rc == RC_REST_OBJ_SKIPPED || rc == RP_ANSWER_SKIP) rd->bSkipped = 1;
  return rc;
}

// Decrypts the verb's data into out; final on the end verb.
int decryptBlock(RestorePrivObject_t* ro, RestoreData_t* rd, Crypto* cipher, uint8_t* in,
                 uint32_t inLen, bool final, std::unique_ptr<uint8_t[]>* out, uint32_t* outLen) {
  if (rd->bFirstBlock) {
    const char* key = rd->keyMode == RW_KEY_TRANSPARENT ? rd->transparentKey
                                                        : (ro && ro->cbDataP ? ro->cbDataP->encrKey : nullptr);
    int rc = cipher->encDataInit(CRYPT_DECRYPT, const_cast<char*>(key ? key : ""));
    if (rc != 0) return rc;
    rd->bFirstBlock = 0;
  }
  out->reset(new (std::nothrow) uint8_t[inLen + cipher->encGetMaxResLen() + 1]);
  if (!*out) return RC_NO_MEMORY;
  int rc = cipher->encData(final ? 1 : 0, in, inLen, out->get(), outLen);
  if (rc != 0) TRACE(TR_RESTORE, "encData() failed, rc = %d\n", rc);
  return rc;
}

int expandAndWrite(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd, uint8_t* in, uint32_t len,
                   bool final) {
  RestorePrivObject_t* ro = obj(rObj);
  cmExpand_t* ex = ro->expandP;
  const uint8_t* next = in;
  uint32_t left = len;
  // Output is taken when the expander reports its buffer full; across a
  // call that only wanted input the bytes stay in the same buffer.
  for (long guard = 0;; ++guard) {
    unsigned produced = 0;
    int state = 0;
    int rc = ex->cmExpandData(ex, next, left, reinterpret_cast<unsigned char*>(ro->dataBufP),
                              ro->dataBufSize, &produced, &state);
    if (rc != 0 && rc != RC_FINISHED) return rc;
    if ((state == CM_OUTPUT_FULL || rc == RC_FINISHED) && produced > 0) {
      rd->expandOutLen = produced;
      int wrc = putData(rObj, spec, rd, reinterpret_cast<uint8_t*>(ro->dataBufP), produced);
      if (wrc != 0) return wrc;
    }
    if (rc == RC_FINISHED || state == CM_FINISHED) return 0;
    if (state == CM_OUTPUT_FULL) continue;  // the expander keeps its place in the input
    // Needs input: the verb is used up; on the end verb drain with none.
    if (!final) return 0;
    next = nullptr;
    left = 0;
    if (guard > (1L << 24)) return RC_LZW_CORRUPT;
  }
}

// Turns a failure into the object's outcome: the temporary goes, the old
// object stays.
int settle(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd, int rc) {
  RestorePrivObject_t* ro = obj(rObj);
  if (rc == RC_FINISHED) rc = 0;
  if (rc == 0) return 0;
  if (rc == RC_DISK_FULL || rc == RC_QUOTA_EXCEEDED) rc = rcHandleDiskFullCallBack(rObj, spec, rd, rc);
  if (rc == RC_LZW_BAD_MAGIC) {
    rd->bCompressed = 0;
    return rc;
  }
  rcAbandonRestoreFile(rd);
  rd->bWriteData = 0;
  rd->bSkipRest = 1;
  if (rc == RP_ANSWER_SKIP || rc == RC_REST_OBJ_SKIPPED || rc == RP_ANSWER_ABORT) return rc;
  if (ro && ro->rpType != 3 && rc != RC_DISK_FULL && rc != RC_QUOTA_EXCEEDED) {
    int answer = report(ro, rd, RCB_FAILED, rc, 0, 0);
    if (answer != RC_CONTINUE) return answer;
  }
  return rc;
}

// The directory destSpec is written into, as a spec with an empty name.
fileSpec_t* parentOf(const fileSpec_t* dest) {
  return fmNewFileSpec(dest->fs ? dest->fs : "", dest->hl ? dest->hl : "", "");
}

// Full name of the directory dest is written into: the shared list's key.
char* parentKeyOf(fileSpec_t* dest) {
  fileSpec_t* p = parentOf(dest);
  if (!p) return nullptr;
  char* name = fmGetFullPath(p);
  char* key = name ? strdup(name) : nullptr;
  fmDeleteFileSpec(p);
  return key;
}

// Whether dest is written into the directory rd keeps: the key is made from
// the directory's file space and high-level name alone, and the kept spec
// holds the two the kept key was made from. Most objects follow one another
// in one directory, so this spares them building and freeing a key each.
bool inKeptParent(const RestoreData_t* rd, const fileSpec_t* dest) {
  const fileSpec_t* p = rd->parentSpec;
  return rd->parentKey && p && p->fs && p->hl && strcmp(p->fs, dest->fs ? dest->fs : "") == 0 &&
         strcmp(p->hl, dest->hl ? dest->hl : "") == 0;
}

void dropKeptParent(RestoreData_t* rd) {
  fmDeleteFileSpec(rd->parentSpec);
  rd->parentSpec = nullptr;
  free(rd->parentKey);
  rd->parentKey = nullptr;
  rd->parentObj = nullptr;
}

struct ByParentKey : DFccAbstractCompare {
  dsCompare_t ccCompare(void* a, void* b) override {
    return strcmp(static_cast<RestParentAttr_t*>(a)->key, static_cast<const char*>(b)) == 0
               ? dsEqual
               : dsLess;
  }
};

// Leaves the kept directory of the shared list: the last consumer to leave
// puts its times back. Called with the list's mutex held.
int leaveSharedParent(RestorePrivObject_t* ro, RestoreData_t* rd) {
  ByParentKey cmp;
  DFcgAbstractListItem* item = ro->parentAttrListP->FindItem(rd->parentKey, &cmp);
  int rc = 0;
  if (item) {
    auto* e = static_cast<RestParentAttr_t*>(item->data);
    if (e->count == 0) {
      hlChgRestoredTimes(e->spec, &e->attr);
      if (ro->parentAttrListP->DeleteItem(item) != 1) {
        TRACE(TR_RESTORE,
              "rcSetupParentFileSpecNoqry - Internal system error: incorrect DeleteItem\n");
        rc = RC_UNEXPECTED;
      }
      // The list's item destructor has freed the entry.
    } else {
      --e->count;
    }
  }
  dropKeptParent(rd);
  return rc;
}

void releaseObjectState(RestoreData_t* rd) {
  rcAbandonRestoreFile(rd);
  delete rd->cipher;
  rd->cipher = nullptr;
  // The key must not outlive the object in memory that may be reused.
  explicit_bzero(rd->transparentKey, sizeof rd->transparentKey);
}

}  // namespace

void rcFreeParentAttr(void* entry) {
  auto* e = static_cast<RestParentAttr_t*>(entry);
  if (!e) return;
  free(e->key);
  fmDeleteFileSpec(e->spec);
  delete e;
}

int rcSetupParentFileSpec(RestoreData_t* rd) {
  if (TEST_DISABLE_DIRATTR_UPDATE.set || !rd->destSpec) return 0;
  if (inKeptParent(rd, rd->destSpec)) return 0;
  char* key = parentKeyOf(rd->destSpec);
  if (!key) return RC_NO_MEMORY;
  if (rd->parentKey && strcmp(rd->parentKey, key) == 0) {
    free(key);
    return 0;
  }
  if (rd->parentSpec) hlChgRestoredTimes(rd->parentSpec, &rd->parentAttrib);
  dropKeptParent(rd);
  rd->parentSpec = parentOf(rd->destSpec);
  if (!rd->parentSpec) {
    free(key);
    return RC_NO_MEMORY;
  }
  rd->parentKey = key;
  // Unreadable, the directory keeps whatever times the writes give it.
  if (hlRestoredDirTimes(rd->parentSpec, &rd->parentAttrib) != 0) dropKeptParent(rd);
  return 0;
}

int rcSetupParentFileSpecNoqry(RestoreData_t* rd, void* rObj, int release) {
  RestorePrivObject_t* ro = obj(rObj);
  if (!ro || !ro->parentAttrListP || !ro->parentAttrLockP) {
    TRACE(TR_RESTORE, "rcSetupParentFileSpecNoqry: Internal system error - no parent list\n");
    return RC_UNEXPECTED;
  }
  if (TEST_DISABLE_DIRATTR_UPDATE.set) return 0;
  if (!release && !rd->destSpec) return 0;
  // Still in the directory it entered: its place in the shared list stands.
  if (!release && inKeptParent(rd, rd->destSpec)) return 0;
  char* key = release ? nullptr : parentKeyOf(rd->destSpec);
  if (!release && !key) return RC_NO_MEMORY;
  std::unique_ptr<char, void (*)(void*)> keyGuard(key, free);
  if (pkAcquireMutex(ro->parentAttrLockP) != 0) return RC_UNEXPECTED;
  int rc = 0;
  bool same = key && rd->parentKey && strcmp(key, rd->parentKey) == 0;
  if (rd->parentKey && (release || !same)) rc = leaveSharedParent(ro, rd);
  if (rc == 0 && !release && !same) {
    Attrib a;
    fileSpec_t* p = parentOf(rd->destSpec);
    if (!p) {
      rc = RC_NO_MEMORY;
    } else if (hlRestoredDirTimes(p, &a) != 0) {
      fmDeleteFileSpec(p);  // unreadable: no entry, nothing put back later
    } else {
      ByParentKey cmp;
      DFcgAbstractListItem* item = ro->parentAttrListP->FindItem(key, &cmp);
      if (item) {
        ++static_cast<RestParentAttr_t*>(item->data)->count;
        fmDeleteFileSpec(p);
      } else {
        auto* e = new (std::nothrow) RestParentAttr_t{strdup(key), p, a, 0};
        if (!e || !e->key || !ro->parentAttrListP->InsertAtBottom(e)) {
          TRACE(TR_RESTORE, "rcSetupParentFileSpecNoqry: Internal system error - adding to list \n");
          if (e) rcFreeParentAttr(e); else fmDeleteFileSpec(p);
          rc = RC_UNEXPECTED;
        }
      }
      if (rc == 0) {
        rd->parentKey = keyGuard.release();
        rd->parentObj = rObj;
        rd->parentSpec = parentOf(rd->destSpec);
        fioCopyAttrib(&rd->parentAttrib, &a);
      }
    }
  }
  pkReleaseMutex(ro->parentAttrLockP);
  return rc;
}

int rcCreateZeroLengthFile(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd) {
  RestorePrivObject_t* ro = obj(rObj);
  if (!rd->bReportStatus) return 0;
  int rc = report(ro, rd, RCB_RESTORING, 0, 0, 0);
  if (rc != RC_CONTINUE) return rc;
  if (!rd->destSpec) return RC_INVALID_PARM;
  rc = rcCheckDestName(rd->destSpec);
  if (rc != 0) return rc;
  if (isDirObject(rd)) {
    dropDirStream(rd);  // a directory without data has no lists
    rc = makeRestoredDir(ro, rd);
    if (rc != 0) return rc;
  } else {
    rd->bSkipRest = 1;
    rd->bWriteData = 0;
    rc = openLoop(rObj, spec, rd);
    rcSetOverWrite(rObj, rd);
    if (rc != 0) return rc;
    rc = rcCloseFileHandle(rObj, rd);
    if (rc != 0) return rc;
    rd->bSkipRest = 0;
    rd->bNeedOpen = 0;
    rc = rcChgRestoredAttrib(rd);
    if (rc != 0) return rc;
  }
  bool putBack = !ro || ro->rpType == RP_ARCHIVE || (ro->rpType == RP_BACKUP && !(spec && spec->bPick));
  if (putBack && rd->parentSpec && !TEST_DISABLE_DIRATTR_UPDATE.set)
    hlChgRestoredTimes(rd->parentSpec, &rd->parentAttrib);
  return RC_CONTINUE;
}

void rcSetWriteFn(rcWriteFn_t fn) { gWrite = fn ? fn : fioWrite; }

void rcSetupRestData(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd) {
  // The directory being written into outlives the object: the next object
  // may go into it too, and its times go back only when the restore leaves.
  releaseObjectState(rd);
  hlBeginRestoreObject();
  fileSpec_t* parentSpec = rd->parentSpec;
  Attrib parentAttrib = rd->parentAttrib;
  char* parentKey = rd->parentKey;
  void* parentObj = rd->parentObj;
  uint8_t* pendBuf = rd->pendBuf;
  char* sweptDir = rd->sweptDir;
  const int32_t sweptDirFresh = rd->bSweptDirFresh;
  const int64_t restoreStartNsec = rd->restoreStartNsec != 0 ? rd->restoreStartNsec : wallNsec();
  memset(rd, 0, sizeof *rd);
  rd->pendBuf = pendBuf;
  rd->sweptDir = sweptDir;
  rd->bSweptDirFresh = sweptDirFresh;
  rd->restoreStartNsec = restoreStartNsec;
  rd->parentSpec = parentSpec;
  rd->parentAttrib = parentAttrib;
  rd->parentKey = parentKey;
  rd->parentObj = parentObj;
  rd->bReportStatus = 1;
  rd->bNeedOpen = 1;
  rd->bWriteData = 1;
  rd->bFirstBlock = 1;
  rd->dataMarkUsec = steadyUsec();
  (void)spec;
  RestorePrivObject_t* ro = obj(rObj);
  if (ro && ro->cbDataP) {
    rCallBackData* cb = ro->cbDataP;
    cb->bInUse = 0;
    cb->bReplaceAtReboot = 0;
    cb->savedName[0] = '\0';
    cb->tempName[0] = '\0';
    memset(cb->lanFreeStats, 0, sizeof cb->lanFreeStats);
  }
  rcSetOverWrite(rObj, rd);
}

void rcDestroyRestData(RestoreData_t* rd) {
  if (!rd) return;
  releaseObjectState(rd);
  free(rd->pendBuf);
  rd->pendBuf = nullptr;
  free(rd->sweptDir);
  rd->sweptDir = nullptr;
  rd->bSweptDirFresh = 0;
  rd->restoreStartNsec = 0;
  // The restore leaves the directory it was writing into.
  if (rd->parentObj) {
    rcSetupParentFileSpecNoqry(rd, rd->parentObj, 1);
  } else if (rd->parentSpec) {
    if (!TEST_DISABLE_DIRATTR_UPDATE.set) hlChgRestoredTimes(rd->parentSpec, &rd->parentAttrib);
  }
  dropKeptParent(rd);
  hlDropRestoreParent();
}

bool rcDestinationExists(fileSpec_t* dest) { return dest != nullptr && destExists(dest); }

int rcCheckDestName(const fileSpec_t* dest) {
  if (!dest || !dest->fs || !dest->ll) return RC_SESSION_FAILURE;
  const char* hl = dest->hl ? dest->hl : "";
  for (const char* p = hl; *p;) {
    if (*p == '/') {
      ++p;
      continue;
    }
    const char* end = strchr(p, '/');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    if (!plainPart(p, n)) return RC_SESSION_FAILURE;
    p += n;
  }
  const char* ll = dest->ll;
  if (ll[0] != '/' || !plainPart(ll + 1, strlen(ll + 1))) return RC_SESSION_FAILURE;
  return 0;
}

int rcOpenForRestore(void* rObj, RestoreSpec_t*, RestoreData_t* rd) {
  if (!rd->destSpec) return RC_INVALID_PARM;
  int rc = rcCheckDestName(rd->destSpec);
  if (rc != 0) {
    TRACE(TR_RESTORE, "rcOpenForRestore: refused destination '%s%s%s'\n",
          rd->destSpec->fs ? rd->destSpec->fs : "", rd->destSpec->hl ? rd->destSpec->hl : "",
          rd->destSpec->ll ? rd->destSpec->ll : "");
    return rc;
  }
  rcAbandonRestoreFile(rd);
  if (isDirObject(rd)) {
    rc = makeRestoredDir(obj(rObj), rd);
    if (rc == 0) rd->bDirGather = 1;
    return rc;
  }
  void* h = nullptr;
  rd->bReplacing = 0;
  // Every other object reaches its name only once complete, so a restore
  // ended anywhere (killed too) leaves nothing under the name but a whole
  // object: a new regular file is made without a name and linked to it,
  // anything else (and a new file where the file system makes none without
  // a name) is written beside it and renamed there. Whatever holds the name
  // (a link included) is asked about, or replaced by the rename.
  if (char* name = fmGetFullName(rd->destSpec)) {
    // The object's own directory first: a link refused on the way is
    // reported with the object's name, not with its temporary's.
    int dirFd = -1;
    const char* leaf = nullptr;
    if (hlRestoreParent(rd->destSpec, name, &dirFd, &leaf, true) == RC_SYMLINK) return RC_SYMLINK;
  }
  // A name the handing thread found free is taken as in a fresh directory.
  const bool freshDir = rd->bNameFree != 0 || sweepDirectory(rd);
  // A no-query stream sends each name once, so in a directory made since
  // the restore began a new file's name is free but for a writer of its
  // own, whose file the link that names this one keeps (as for one made
  // between a look and the link): no look first. A directory of any age
  // is looked in, and so is one the classic road writes into, which may
  // bring one name in several versions.
  const bool newFile = (rd->objAttrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_FILE;
  rd->bReplacing =
      freshDir && newFile && rd->bNoQuery && !rd->bSubFile ? 0 : destExists(rd->destSpec) ? 1 : 0;
  if (rd->bReplacing && rd->replaceMode == RR_MODE_ASK) return RC_FILE_EXISTS;
  if (!rd->bReplacing && newFile) {
    rc = openUnnamed(rd);
    if (!rd->unnamed.refused) return rc;
  }
  for (int attempt = 0; attempt < kTempTries; ++attempt) {
    fileSpec_t* t = tempSpecFor(rd->destSpec, static_cast<unsigned>(attempt));
    if (!t) return RC_NO_MEMORY;
    h = nullptr;
    // Create mode: O_CREAT|O_EXCL|O_NOFOLLOW relative to the walked parent,
    // owner-only permissions until the attributes are applied.
    rc = fioOpen(t, &rd->objAttrib, HL_MODE_CREATE, nullptr, &h);
    if (rc == 0) {
      rd->tempSpec = t;
      rd->ioHandle = h;
      // rcChgRestoredAttrib sets times, owner and permissions after the
      // rename, and reports what fails; the close sets the rest.
      markAttribAfter(h);
      return 0;
    }
    fmDeleteFileSpec(t);
    if (rc != RC_FILE_EXISTS) return rc;
  }
  return RC_FILE_EXISTS;
}

bool rcHandNameFree(RestoreData_t* rd) {
  if (!rd->destSpec) return false;
  const bool fresh = sweepDirectory(rd);
  return (fresh && rd->bNoQuery) || !destExists(rd->destSpec);
}

bool rcInKeptParent(const RestoreData_t* rd) {
  return rd->destSpec != nullptr && inKeptParent(rd, rd->destSpec);
}

int rcWriteWholeFile(RestoreData_t* rd, const uint8_t* data, uint32_t len, int* stage) {
  *stage = RC_WHOLE_OPEN;
  // The handing thread found the name free: no second look.
  rd->bNameFree = 1;
  int rc = rcOpenForRestore(nullptr, nullptr, rd);
  if (rc != 0) {
    rcAbandonRestoreFile(rd);
    return rc;
  }
  *stage = RC_WHOLE_WRITE;
  if (len > 0) {
    uint32_t done = 0;
    rc = gWrite(rd->ioHandle, const_cast<uint8_t*>(data), len, &done);
    rd->bytesWritten = done;
    if (rc != 0) {
      rcAbandonRestoreFile(rd);
      return rc;
    }
  }
  *stage = RC_WHOLE_CLOSE;
  rc = rcCloseFileHandle(nullptr, rd);
  if (rc != 0) return rc;
  *stage = RC_WHOLE_ATTRIB;
  rc = rcChgRestoredAttrib(rd);
  if (rc != 0) return rc;
  *stage = RC_WHOLE_DONE;
  return 0;
}

double rcDataElapsedUsec(RestoreData_t* rd) { return dataElapsedUsec(rd); }

int rcWriteFile(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd, Crypto* cipher,
                keyRingObject* keyRing) {
  RestorePrivObject_t* ro = obj(rObj);
  const bool final = isEndVerb(rd->verbCode);
  if (!final) rcLocateVerbData(rd);
  else {
    rd->dataP = nullptr;
    rd->dataLen = 0;
  }
  uint8_t* data = rd->dataP ? rd->dataP + rd->dataHdrLen : nullptr;
  uint32_t dataLen = rd->dataLen > rd->dataHdrLen ? rd->dataLen - rd->dataHdrLen : 0;

  if (cipher && rd->fdb && (rd->fdb->encryption & 0x80) && !rd->bKeyChecked && !final) {
    int valid = 0, notChecked = 0;
    int rc = CheckKeyValidity(ro, rd, keyRing, data, dataLen, &valid, &notChecked);
    rd->bKeyChecked = 1;
    rd->bKeyNotChecked = notChecked;
    if (rc == RC_CONTINUE || (rc == 0 && !valid)) return RC_ENC_KEY_INVALID;
    if (rc != 0) return rc;
  }

  if (rd->bNeedOpen) {
    if (ro && ro->rpType == 3) {
      rd->bNeedOpen = 0;
    } else {
      rd->bSkipRest = 1;
      rd->bWriteData = 0;
      int rc = openLoop(rObj, spec, rd);
      rcSetOverWrite(rObj, rd);
      if (rc != 0) {
        if (rc == RP_ANSWER_SKIP) rd->bSkipped = 1;
        return rc;
      }
      rd->bSkipRest = 0;
      rd->bNeedOpen = 0;
      rd->bWriteData = 1;
    }
  }
  if (!rcObjectOpen(rd)) return 0;
  if (rd->verbCode == RW_VERB_PARTIAL_OBJ_DATA) {
    TRACE(TR_RESTORE, "In PFR, calling fioPrepareForPFR\n");
  }
  int rc = report(ro, rd, RCB_WAKEUP, 0, rd->verbLen, rd->bCompressed ? 3 : 1,
                  dataElapsedUsec(rd));
  if (rc != RC_CONTINUE) return settle(rObj, spec, rd, rc);
  rc = 0;

  std::unique_ptr<uint8_t[]> plain;
  if (cipher) {
    uint32_t outLen = 0;
    rc = decryptBlock(ro, rd, cipher, data ? data : reinterpret_cast<uint8_t*>(const_cast<char*>("")),
                      dataLen, final, &plain, &outLen);
    if (rc != 0) return settle(rObj, spec, rd, rc);
    data = plain.get();
    dataLen = outLen;
  }
  if (rd->bCompressed && ro && ro->expandP) {
    rc = expandAndWrite(rObj, spec, rd, data, dataLen, final);
  } else if (dataLen > 0) {
    rc = putData(rObj, spec, rd, data, dataLen);
  }
  rc = settle(rObj, spec, rd, rc);
  rd->dataHdrLen = 0;
  return rc;
}

int rcFlushRestoreData(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd) {
  if (!rd->ioHandle || rd->pendLen == 0) return 0;
  return settle(rObj, spec, rd, writePending(rObj, spec, rd));
}

bool rcObjectOpen(const RestoreData_t* rd) { return rd->ioHandle != nullptr || rd->bDirGather; }

int rcHoldRestoredDir(RestoreData_t* rd) {
  if (!rd->destSpec) return RC_INVALID_PARM;
  char* name = fmGetFullName(rd->destSpec);
  if (!name) return RC_NO_MEMORY;
  Attrib held = rd->objAttrib;
  mode_t perm = held.dep.mode & S_IRWXU;
  if (psEffectiveUid() != 0) perm |= S_IRWXU;
  held.dep.mode = (held.dep.mode & ~static_cast<uint32_t>(07777)) | perm;
  int dirFd = -1;
  const char* leaf = nullptr;
  int rc = hlChgRestoredAttrib(rd->destSpec, &held);
  if (rc == 0) rc = hlRestoreParent(rd->destSpec, name, &dirFd, &leaf);
  // Lists a directory there already has, or took from its parent's default
  // list when it was made, go until the recorded ones stand.
  if (rc == 0) rc = fioDropAclAt(dirFd, leaf, rd->destSpec);
  return rc;
}

int rcCloseFileHandle(void* rObj, RestoreData_t* rd) {
  (void)rObj;
  if (!rd->ioHandle) return 0;
  int rc = 0;
  if (rd->pendLen > 0) {
    // Not flushed by the verb loop: written here, without its questions.
    uint32_t done = 0;
    rc = gWrite(rd->ioHandle, rd->pendBuf, rd->pendLen, &done);
    rd->pendLen = 0;
  }
  if (rd->bReplacing) {
    // The old object goes only once the new one's data is on disk.
    int fd = descriptorOf(rd->ioHandle);
    if (fd >= 0 && psFsync(fd) != 0) rc = TransErrno(errno, "fsync");
  }
  const bool inPlace = rd->tempSpec == nullptr;
  if (rc == 0) attribOnClose(rd);
  if (rc == 0 && rd->beforeName != nullptr && (rd->bUnnamed || !inPlace))
    rc = rd->beforeName(rd->beforeNameArg);
  if (rc == 0 && rd->bUnnamed) rc = nameOnClose(rd);
  int crc = closeObject(rd);
  rd->ioHandle = nullptr;
  rd->bUnnamed = 0;
  rd->unnamed.leaf = nullptr;
  if (rc == 0) rc = crc;
  if (rc == 0 && !inPlace) rc = renameOverDest(rd);
  if (rc != 0) {
    unlinkTemp(rd);
    rd->bWriteData = 0;
    rd->bSkipRest = 1;
  }
  fmDeleteFileSpec(rd->tempSpec);
  rd->tempSpec = nullptr;
  return rc;
}

int rcChgRestoredAttrib(RestoreData_t* rd) {
  if (!rd->destSpec) return RC_INVALID_PARM;
  if (rd->attribOnClose.applied) {
    // Set on the descriptor by the close; told once.
    rd->attribOnClose.applied = false;
    return rd->attribOnClose.rc;
  }
  return hlChgRestoredAttrib(rd->destSpec, &rd->objAttrib);
}

void rcAbandonRestoreFile(RestoreData_t* rd) {
  if (!rd) return;
  rd->pendLen = 0;
  dropDirStream(rd);
  if (rd->ioHandle) {
    // A file without a name goes with its descriptor.
    rd->unnamed.leaf = nullptr;
    fioClose(rd->ioHandle);
    rd->ioHandle = nullptr;
  }
  rd->bUnnamed = 0;
  if (rd->tempSpec) {
    unlinkTemp(rd);
    fmDeleteFileSpec(rd->tempSpec);
    rd->tempSpec = nullptr;
  }
}

int rcCheckSubFileFinalPath(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd,
                            fileSpec_t* final) {
  if (!rd || !final) return RC_INVALID_PARM;
  int rc = 0;
  if (rcGetReplaceFile(rObj, nullptr) != RR_REPLACE_ALL && destExists(final)) {
    Attrib existing;
    if (fioGetAttrib(final, &existing, 1) == 0) {
      rc = fioCheckFileAccess(final, FIO_ACCESS_WRITE);
      if (rc == RC_ACCESS_DENIED || rc == RC_READ_ONLY_FOR_ROOT)
        rc = rcHandleAccessCallBack(rObj, spec, rd);
      else if (rc == RC_FILE_BEING_USED)
        rc = rcHandleInUseCallBack(rObj, spec, rd);
      else if (rc == RC_NOT_AVAILABLE)
        report(obj(rObj), rd, RCB_FAILED, rc, 0, 0);
      if (rc == RP_ANSWER_RETRY || rc == RC_CONTINUE) rc = 0;
    }
  }
  const char* name = fmGetFullName(final);
  TRACE(TR_DELTA, "rcCheckSubFileFinalPath: Checking Access: '%s'\n", name ? name : "");
  TRACE(TR_DELTA, "rcCheckSubFileFinalPath: Return Code: %d\n", rc);
  if (dcListItem_t* entry = rd->subFileEntry) {
    entry->finalChecked = 1;
    if (rc != 0) entry->finalFailed = 1;
  }
  return rc;
}

int rcReportSubFile(void* rObj, RestoreData_t* rd, fileSpec_t* finalDest, int type, int value) {
  RestorePrivObject_t* ro = obj(rObj);
  if (ro == nullptr || ro->callback == nullptr) return RC_CONTINUE;
  rCallBackData* cb = ro->cbDataP;
  if (cb == nullptr || finalDest == nullptr)
    return ro->callback(type, cb, ro->cbUserDataP, value, 0, 0.0, 0);
  // The closing component's attributes, with the size of the file it became.
  Attrib attr = rd->objAttrib;
  const dcListItem_t* entry = rd->subFileEntry;
  struct stat st {};
  if (type == RCB_RESTORED && entry != nullptr && entry->finalPath != nullptr &&
      psLstat(entry->finalPath, &st) == 0)
    attr.size = static_cast<uint64_t>(st.st_size);
  char* const fs = cb->fs;
  char* const hl = cb->hl;
  char* const ll = cb->ll;
  fileSpec_t* const dest = cb->destSpecP;
  Attrib* const attrP = cb->attrP;
  cb->fs = finalDest->fs;
  cb->hl = finalDest->hl;
  cb->ll = finalDest->ll;
  cb->destSpecP = finalDest;
  cb->attrP = &attr;
  const int answer = ro->callback(type, cb, ro->cbUserDataP, value, 0, 0.0, 0);
  cb->fs = fs;
  cb->hl = hl;
  cb->ll = ll;
  cb->destSpecP = dest;
  cb->attrP = attrP;
  return answer;
}

