/*
 * Writes one restored object into a temporary file beside its destination and renames it into
 * place when it is complete, so a failure before that leaves the old object as it was. The verbs
 * of an object pass through rcWriteFile, which checks the key, opens the temporary when first
 * needed, then decrypts, expands and writes in that order. rcCloseFileHandle makes the result
 * visible; rcAbandonRestoreFile throws it away. The state between calls lives in RestoreData_t,
 * which rcSetupRestData must prepare before the first verb. Where a callback is asked about a
 * failure, its answer decides whether to retry, skip or stop.
 */
#include "common/ba/restwrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/ba/restobj.h"
#include "common/ba/restprompt.h"
#include "common/ba/restreplace.h"
#include "common/ba/resttransform.h"
#include "common/dc/cmlzw.h"
#include "common/enc/crypto.h"
#include "common/filem/fmname.h"
#include "common/fio/fiostream.h"
#include "common/fio/hlopen.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

rcWriteFn_t gWrite = fioWrite;

// Temporaries tried before the open gives up: each is created exclusively,
// so a name taken by someone else only costs another try.
constexpr int kTempTries = 16;

RestorePrivObject_t* obj(void* rObj) { return static_cast<RestorePrivObject_t*>(rObj); }

int report(RestorePrivObject_t* ro, RestoreData_t* rd, int type, int value, uint64_t bytes,
           int extra) {
  if (!rd->bReportStatus || !ro || !ro->callback) return RC_CONTINUE;
  return ro->callback(type, ro->cbDataP, ro->cbUserDataP, value, bytes, 0.0, extra);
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

// The attempt number forms the last two hex digits, so the tries get different names even if the
// copy lands at the same address each time. The caller owns the result.
fileSpec_t* tempSpecFor(fileSpec_t* dest, unsigned attempt) {
  fileSpec_t* t = fmFileSpecDup(dest);
  if (!t) return nullptr;
  char name[64];
  // The form is for people looking at a half-restored directory; the
  // exclusive create is what makes it safe.
  snprintf(name, sizeof name, "/.rvqrest.%08x%04x%02x", static_cast<unsigned>(getpid()),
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

// Moves the finished temporary onto the destination name. Both names share one directory because
// tempSpecFor changed only the file name, so a single descriptor serves both sides of the rename.
int renameOverDest(RestoreData_t* rd) {
  // Both names are reached by the same walk that refused links on the way
  // in; the rename happens inside the one directory descriptor.
  int dirFd = -1;
  const char* leaf = nullptr;
  char* tmpName = fmGetFullName(rd->tempSpec);
  if (!tmpName) return RC_NO_MEMORY;
  int rc = psOpenParentNoLinks(rd->tempSpec->fs, tmpName, &dirFd, &leaf, nullptr);
  if (rc != 0) return rc;
  PsFd dir(dirFd);
  // Skips the leading delimiter that rcCheckDestName has required: "/a.txt" gives "a.txt".
  const char* destLeaf = rd->destSpec->ll + 1;
  if (psRenameAt(dir.fd, leaf, dir.fd, destLeaf) != 0) return TransErrno(errno, "renameat");
  // A rename is durable only once its directory is synced; this is paid for only when an old
  // object was replaced.
  if (rd->bReplacing) {
    PsFd sync(psOpenAt(dir.fd, ".", O_RDONLY | O_DIRECTORY));
    if (sync.fd < 0 || psFsync(sync.fd) != 0) return TransErrno(errno, "fsync");
  }
  return 0;
}

void unlinkTemp(RestoreData_t* rd) {
  char* tmpName = rd->tempSpec ? fmGetFullName(rd->tempSpec) : nullptr;
  if (!tmpName) return;
  int dirFd = -1;
  const char* leaf = nullptr;
  if (psOpenParentNoLinks(rd->tempSpec->fs, tmpName, &dirFd, &leaf, nullptr) != 0) return;
  PsFd dir(dirFd);
  if (psUnlinkAt(dir.fd, leaf, 0) != 0)
    TRACE(TR_RESTORE, "rcAbandonRestoreFile: cannot remove '%s', errno=%d\n", tmpName, errno);
}

// Writes one block of the object byte stream, asking on denied and busy.
int writeBlock(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd, uint8_t* buf, uint32_t len) {
  RestorePrivObject_t* ro = obj(rObj);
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
  // With a key that could not be checked, an invalid stream may simply mean a wrong key, so the
  // caller gets the code that says so.
  if (rc == RC_STREAM_INVALID && rd->bKeyNotChecked) return RC_ENC_KEY_UNCHECKED;
  return rc;
}

int openLoop(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd) {
  RestorePrivObject_t* ro = obj(rObj);
  int rc = report(ro, rd, RCB_WAKEUP, 0, 0, 0);
  if (rc != RC_CONTINUE) return rc;
  // Bounded: every answer that opens again comes from the user, and the
  // file-exists answer cannot repeat once the mode replaces.
  for (int round = 0; round < 64; ++round) {
    rc = report(ro, rd, RCB_RESTORING, 0, 0, 0);
    if (rc != RC_CONTINUE) return rc;
    rc = rcOpenForRestore(rObj, spec, rd);
    if (rc == RC_FILE_EXISTS) {
      // Here 0 also means open again, while the other handlers ask for it with RP_ANSWER_RETRY.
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
  // The output can be longer than the input by what the cipher holds back, so the cipher's own
  // limit is added: 1000 bytes in with a limit of 32 gives a buffer of 1033.
  out->reset(new (std::nothrow) uint8_t[inLen + cipher->encGetMaxResLen() + 1]);
  if (!*out) return RC_NO_MEMORY;
  int rc = cipher->encData(final ? 1 : 0, in, inLen, out->get(), outLen);
  if (rc != 0) TRACE(TR_RESTORE, "encData() failed, rc = %d\n", rc);
  return rc;
}

// Needs ro and ro->expandP, which rcWriteFile tests before the call. One verb can yield several
// full buffers or none; bytes that do not fill the buffer wait in dataBufP for the next verb.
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
      int wrc = writeBlock(rObj, spec, rd, reinterpret_cast<uint8_t*>(ro->dataBufP), produced);
      if (wrc != 0) return wrc;
    }
    if (rc == RC_FINISHED || state == CM_FINISHED) return 0;
    if (state == CM_OUTPUT_FULL) continue;  // the expander keeps its place in the input
    // Needs input: the verb is used up; on the end verb drain with none.
    if (!final) return 0;
    // With no input left, each further call makes the expander give up what it still holds until
    // it reports the finish; the guard below ends a stream that never does.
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
  // Data the expander does not recognise is not yet a failed object: the temporary stays open and
  // the flag is cleared, so a further write passes its bytes on unexpanded.
  if (rc == RC_LZW_BAD_MAGIC) {
    rd->bCompressed = 0;
    return rc;
  }
  rcAbandonRestoreFile(rd);
  rd->bWriteData = 0;
  rd->bSkipRest = 1;
  // Skip and abort are decisions already taken, so they are returned without a failure report; the
  // disk-full codes have already been through their own callback.
  if (rc == RP_ANSWER_SKIP || rc == RC_REST_OBJ_SKIPPED || rc == RP_ANSWER_ABORT) return rc;
  if (ro && ro->rpType != 3 && rc != RC_DISK_FULL && rc != RC_QUOTA_EXCEEDED) {
    int answer = report(ro, rd, RCB_FAILED, rc, 0, 0);
    if (answer != RC_CONTINUE) return answer;
  }
  return rc;
}

}  // namespace

void rcSetWriteFn(rcWriteFn_t fn) { gWrite = fn ? fn : fioWrite; }

// rd must be zeroed or hold an earlier object's state, since the old file, cipher and key are
// released before the memset clears the pointers to them.
void rcSetupRestData(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd) {
  rcDestroyRestData(rd);
  memset(rd, 0, sizeof *rd);
  rd->bReportStatus = 1;
  rd->bNeedOpen = 1;
  rd->bWriteData = 1;
  rd->bFirstBlock = 1;
  rd->replaceFile = RR_REPLACE_PROMPT;
  (void)spec;
  RestorePrivObject_t* ro = obj(rObj);
  if (ro && ro->cbDataP) {
    rCallBackData* cb = ro->cbDataP;
    cb->replaceFile = static_cast<uint32_t>(rcGetReplaceFile(rObj, rd));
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
  rcAbandonRestoreFile(rd);
  delete rd->cipher;
  rd->cipher = nullptr;
  // The key must not outlive the object in memory that may be reused.
  explicit_bzero(rd->transparentKey, sizeof rd->transparentKey);
}

// Refuses names that could lead outside the intended directory. A path "/home//u" with the file
// name "/a.txt" passes, since repeated delimiters are stepped over; the path "/a/../b" is refused,
// and so are the file names "/" and "/x/y". A null path counts as empty.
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
  (void)rObj;
  if (!rd->destSpec) return RC_INVALID_PARM;
  int rc = rcCheckDestName(rd->destSpec);
  if (rc != 0) {
    TRACE(TR_RESTORE, "rcOpenForRestore: refused destination '%s%s%s'\n",
          rd->destSpec->fs ? rd->destSpec->fs : "", rd->destSpec->hl ? rd->destSpec->hl : "",
          rd->destSpec->ll ? rd->destSpec->ll : "");
    return rc;
  }
  // Drops a temporary left from an earlier open, whose handle and name would otherwise be lost
  // when the fields below are overwritten.
  rcAbandonRestoreFile(rd);
  Attrib existing;
  rd->bReplacing = fioGetAttrib(rd->destSpec, &existing, 0) == 0;
  if (rd->bReplacing && rd->replaceMode == RR_MODE_ASK) return RC_FILE_EXISTS;
  for (int attempt = 0; attempt < kTempTries; ++attempt) {
    fileSpec_t* t = tempSpecFor(rd->destSpec, static_cast<unsigned>(attempt));
    if (!t) return RC_NO_MEMORY;
    void* h = nullptr;
    // Create mode: O_CREAT|O_EXCL|O_NOFOLLOW relative to the walked parent,
    // owner-only permissions until the attributes are applied.
    rc = fioOpen(t, &rd->objAttrib, HL_MODE_CREATE, nullptr, &h);
    if (rc == 0) {
      rd->tempSpec = t;
      rd->ioHandle = h;
      return 0;
    }
    fmDeleteFileSpec(t);
    if (rc != RC_FILE_EXISTS) return rc;
  }
  return RC_FILE_EXISTS;
}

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
  // With 100 bytes of data and a header of 12, 88 remain; a header as long as the data or longer
  // gives 0 instead of wrapping the unsigned difference.
  uint32_t dataLen = rd->dataLen > rd->dataHdrLen ? rd->dataLen - rd->dataHdrLen : 0;

  // The key is tested once, on the first verb that is not an end verb and before the open, so a
  // wrong key creates no file.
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
      // Set as if the open had failed and undone only after success, so the early return below
      // leaves the object marked to be skipped.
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
  // After settle has abandoned the file, the remaining verbs of the object end here and are
  // swallowed with 0.
  if (!rd->ioHandle) return 0;
  if (rd->verbCode == RW_VERB_PARTIAL_OBJ_DATA) {
    TRACE(TR_RESTORE, "In PFR, calling fioPrepareForPFR\n");
  }
  int rc = report(ro, rd, RCB_WAKEUP, 0, rd->verbLen, rd->bCompressed ? 3 : 1);
  if (rc != RC_CONTINUE) return settle(rObj, spec, rd, rc);
  // rc still holds RC_CONTINUE, which settle would take for a failure when an empty verb writes
  // nothing.
  rc = 0;

  std::unique_ptr<uint8_t[]> plain;
  // The cipher runs even on an empty end verb, since its last bytes may come out only with the
  // final call; plain owns the result until the write is done.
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
    rc = writeBlock(rObj, spec, rd, data, dataLen);
  }
  rc = settle(rObj, spec, rd, rc);
  // The header length counts for one verb; left standing, it could be cut from the next one's
  // data.
  rd->dataHdrLen = 0;
  return rc;
}

// The commit step: sync, close, rename, with the first error kept. With no open handle it gives 0
// and renames nothing, so a call after an abandoned object changes nothing.
int rcCloseFileHandle(void* rObj, RestoreData_t* rd) {
  (void)rObj;
  if (!rd->ioHandle) return 0;
  int rc = 0;
  if (rd->bReplacing) {
    // The old object goes only once the new one's data is on disk.
    int fd = descriptorOf(rd->ioHandle);
    if (fd >= 0 && psFsync(fd) != 0) rc = TransErrno(errno, "fsync");
  }
  int crc = fioClose(rd->ioHandle);
  rd->ioHandle = nullptr;
  if (rc == 0) rc = crc;
  if (rc == 0) rc = renameOverDest(rd);
  if (rc != 0) {
    unlinkTemp(rd);
    rd->bWriteData = 0;
    rd->bSkipRest = 1;
  }
  fmDeleteFileSpec(rd->tempSpec);
  rd->tempSpec = nullptr;
  return rc;
}

// Closes before it removes and sets both fields to null, so settle, a new open and the teardown
// can all call it without tracking which of them was first.
void rcAbandonRestoreFile(RestoreData_t* rd) {
  if (!rd) return;
  if (rd->ioHandle) {
    fioClose(rd->ioHandle);
    rd->ioHandle = nullptr;
  }
  if (rd->tempSpec) {
    unlinkTemp(rd);
    fmDeleteFileSpec(rd->tempSpec);
    rd->tempSpec = nullptr;
  }
}
