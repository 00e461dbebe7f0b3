/*
 * Builds and sends the requests of a no-query restore: the one that starts the restore of an
 * object set, and the signal that tells the server a restore has ended. Both take their fixed
 * options from InitOptionsInfo and a copy of the source name from nqrBuildRequestSpec; the end
 * signal also carries the byte block packed by buildOptionsInfo. The restore object is shared
 * state: its objType is rewritten in place, because the two verbs use different values for any
 * type, and the mount mode must be set before InitOptionsInfo reads it.
 */
#include "common/ba/nqrrequest.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/ba/restcontroller.h"
#include "common/ba/restobj.h"
#include "common/ba/restspec.h"
#include "common/com/session.h"
#include "common/cu/curestor.h"
#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr int REPLACE_NO = 3;
constexpr unsigned END_NQR_REASON_OFF = 4;  // abortReasonCode of EndNoQueryRestore
constexpr int RC_USER_ABORT = 101;
// Objects were skipped but the restore ran to its end, so this code still lets the end signal go
// out.
constexpr int RC_SKIPPED_SOME = 69;

// Stores the high byte first: 300 becomes 0x01, 0x2C. Bits above the low 16 are dropped, which is
// why buildOptionsInfo checks the total size before it stores a length.
void putU16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
  p[1] = static_cast<unsigned char>(v & 0xFF);
}

// The destination's full name as the block carries it: with the directory
// delimiter appended when it names a directory only.
bool destinationName(fileSpec_t* dest, std::string* out) {
  const char* full = fmGetFullName(dest);
  if (full == nullptr) return false;
  out->assign(full);
  const bool noFile = dest->ll == nullptr || dest->ll[0] == '\0';
  const bool hasPath = dest->hl != nullptr && dest->hl[0] != '\0';
  if (noFile && hasPath) out->append(dest->dirDelimiterStr);
  return true;
}

}  // namespace

// Fields without a source stay zero, such as mountWait without global data or maxTxnByteLimit
// without a session. The result is 0 on every path.
int InitOptionsInfo(void* rObj, RestoreSpec_t* spec, RestartOpts_t* opts) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  *opts = RestartOpts_t{};
  // The translation goes into opts alone; ro->objType keeps its value here.
  opts->objType = ro->objType == NQR_OBJ_ANY ? NQR_OBJ_ANY_SENT : ro->objType;
  int replaceFile = 0;
  if (ro->restGlobalDataP != nullptr) {
    opts->mountWait = static_cast<uint8_t>(ro->restGlobalDataP->getMountWait());
    ro->restGlobalDataP->getReplace(&replaceFile, nullptr);
  }
  // The server asks before each object's data only when the answer may be no.
  opts->confirmsRequested = (spec->restoreIfNewer || replaceFile == REPLACE_NO) ? 1 : 0;
  opts->requestMigrInfo = 0;
  opts->aclInfoRequested = 0;
  clientOptions* o = ro->sessP != nullptr ? sessGetOptions(ro->sessP) : nullptr;
  if (o != nullptr) opts->maxTxnByteLimit = o->opt.TXNBYTELIMIT;
  opts->minFileSize = NQR_MIN_FILE_SIZE;
  opts->includeTopDir = spec->bFilesOnly ? 0 : 2;
  opts->pitDate = spec->pitDate;
  return 0;
}

// Packs, in this order: preservePath, the replace setting and the subdirectory flag (one byte
// each), the source name, the destination name, the if-newer flag (one byte) and the sub-path.
// Each name follows a two-byte length that counts its closing zero, so a source of 9 characters is
// sent as length 10 and 10 bytes. The parts outside the names take 3+2+2+1+2 = 10 bytes. *len is
// written on success only.
int buildOptionsInfo(void* rObj, RestoreSpec_t* spec, unsigned char* block, unsigned short* len) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  const char* src = fmGetFullName(spec->srcFileSpec);
  if (src == nullptr) return RC_NO_MEMORY;
  std::string dest;
  if (spec->destFileSpec != nullptr && !destinationName(spec->destFileSpec, &dest))
    return RC_NO_MEMORY;
  const char* sub = ro->dcSubPath != nullptr ? ro->dcSubPath : "";

  // Every length is known before a byte is written: the names together may
  // reach far beyond the buffer.
  const size_t n1 = std::strlen(src) + 1;
  // An absent destination has length 0 and no bytes; a destination that is given counts at least
  // its zero.
  const size_t n2 = spec->destFileSpec != nullptr ? dest.size() + 1 : 0;
  const size_t n3 = sub[0] != '\0' ? std::strlen(sub) + 1 : 0;
  const size_t total = NQR_OB_FIXED_SIZE + n1 + n2 + n3;
  if (total > NQR_OPTIONS_BLOCK_SIZE) {
    TRACE(TR_RESTORE, "buildOptionsInfo: options of %u bytes exceed the %u-byte block\n",
          static_cast<unsigned>(total), NQR_OPTIONS_BLOCK_SIZE);
    return RC_OPERAND_TOO_LONG;
  }

  int replaceFile = 0;
  if (ro->restGlobalDataP != nullptr) ro->restGlobalDataP->getReplace(&replaceFile, nullptr);
  unsigned char* p = block;
  *p++ = static_cast<unsigned char>(spec->preservePath);
  *p++ = static_cast<unsigned char>(replaceFile);
  *p++ = spec->procSubDirs == 1 ? NQR_SUBDIRS_YES : NQR_SUBDIRS_NO;
  putU16(p, static_cast<unsigned>(n1));
  p += 2;
  std::memcpy(p, src, n1);
  p += n1;
  putU16(p, static_cast<unsigned>(n2));
  p += 2;
  if (n2 != 0) {
    std::memcpy(p, dest.c_str(), n2);
    p += n2;
  }
  *p++ = spec->restoreIfNewer ? 1 : 0;
  putU16(p, static_cast<unsigned>(n3));
  p += 2;
  if (n3 != 0) {
    std::memcpy(p, sub, n3);
    p += n3;
  }
  *len = static_cast<unsigned short>(p - block);
  TRACE(TR_RESTORE, "buildOptionsInfo: final optionsInfoSize in bytes: %d.  Bytes left: %d\n",
        static_cast<int>(*len), static_cast<int>(NQR_OPTIONS_BLOCK_SIZE - *len));
  return 0;
}

// Works on a copy, so the wildcard for subdirectories does not reach spec->srcFileSpec. Null means
// that the copy or the added tail failed; otherwise the caller frees the result with
// fmDeleteFileSpec.
fileSpec_t* nqrBuildRequestSpec(RestoreSpec_t* spec) {
  fileSpec_t* req = fmFileSpecDup(spec->srcFileSpec);
  if (req == nullptr) return nullptr;
  if (spec->procSubDirs == 1) {
    std::string tail(req->dirDelimiterStr);
    tail += "*";
    if (fmConCat(req, tail.c_str(), FM_PART_LL) != 0) {
      fmDeleteFileSpec(req);
      return nullptr;
    }
  }
  return req;
}

namespace {

// Sends the end signal and reads its answer: 0 or the failure.
int sendEndSignal(RestorePrivObject_t* ro, RestoreSpec_t* spec) {
  // The change stays in the restore object after the call. InitOptionsInfo passes the translated
  // value through unchanged.
  if (ro->objType == NQR_OBJ_ANY) ro->objType = NQR_OBJ_ANY_SENT;
  RestartOpts_t opts;
  InitOptionsInfo(ro, spec, &opts);
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> req(nqrBuildRequestSpec(spec),
                                                          fmDeleteFileSpec);
  if (!req) return RC_NO_MEMORY;
  unsigned char block[NQR_OPTIONS_BLOCK_SIZE];
  unsigned short len = 0;
  int rc = buildOptionsInfo(ro, spec, block, &len);
  if (rc != 0) {
    TRACE(TR_RESTORE,
          "nqrNotifyEndOfNoQryRestore: Error occured before sending EndSignal. rc = %d from "
          "buildOptionsInfo.\n",
          rc);
    return rc;
  }
  rc = cuNoQryRestore(ro->sessP, req.get(), spec->nodeName, spec->ownerName, &opts, NQR_END,
                      block, len, spec->bPitDate ? &spec->pitDate : nullptr, &spec->ProcessLAN,
                      &spec->restoreObjInfoDate, nullptr);
  if (rc != 0) {
    TRACE(TR_RESTORE,
          "nqrNotifyEndOfNoQryRestore: Error occured while sending EndSignal (rc = %d).\n", rc);
    return rc;
  }
  unsigned char* verb = nullptr;
  unsigned code = 0;
  rc = cuRecvVerb(ro->sessP, &verb, &code);
  if (rc != 0) {
    TRACE(TR_RESTORE,
          "nqrNotifyEndOfNoQryRestore: Error occured while receiving EndSignalResponse (rc = "
          "%d).\n",
          rc);
    return rc;
  }
  // The reason byte is at offset 4, so an answer of 4 bytes or fewer is refused before that byte
  // is read.
  if (code != VB_EndNoQueryRestore || cuVerbLen(verb) <= END_NQR_REASON_OFF) {
    trLogVerb(trSrcFile, __LINE__, TR_RESTORE, verb);
    return RC_PROTOCOL_ERROR;
  }
  const int reason = verb[END_NQR_REASON_OFF];
  if (reason != 0) {
    TRACE(TR_RESTORE, "RestoreFiles: Server aborted sub-transaction. Reason code: %d\n", reason);
    TRACE(TR_RESTORE,
          "nqrNotifyEndOfNoQryRestore: EndSignalResponse contained abortCode = %d).\n", reason);
    return reason;
  }
  TRACE(TR_RESTORE, "nqrNotifyEndOfNoQryRestore: EndSignalResponse successful.\n");
  return 0;
}

}  // namespace

// The signal goes out for rc 0, 69 (some objects skipped) and 101 (stopped by the user), provided
// the server has the capability; for other codes the server hears nothing.
int nqrNotifyEndOfNoQryRestore(void* rObj, RestoreSpec_t* spec, int rc, int bReport) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  int outcome = 0;
  if (ro->sessP->sessTestFuncMap(ro->sessP, CAP_LANFREE_FIELDS) == 0) {
    TRACE(TR_RESTORE, "nqrNotifyEndOfNoQryRestore: bSend = No (Server is DownLevel)\n");
  } else if (rc != 0 && rc != RC_SKIPPED_SOME && rc != RC_USER_ABORT) {
    // The restore did not end: the server keeps its state for a restart.
    TRACE(TR_RESTORE, "nqrNotifyEndOfNoQryRestore: bSend = %s, rc = %d\n", "No", rc);
  } else {
    TRACE(TR_RESTORE, "nqrNotifyEndOfNoQryRestore: bSend = %s, rc = %d\n", "Yes", rc);
    outcome = sendEndSignal(ro, spec);
  }
  // A failed signal replaces the restore's own code. After a good signal, or none, rc goes back
  // unchanged, so a user abort still returns 101.
  if (outcome == 0) outcome = rc;
  if (bReport == 1 && outcome != RC_USER_ABORT && outcome != RC_SRV_NO_MATCH &&
      ro->callback != nullptr)
    ro->callback(RCB_FINISHED, ro->cbDataP, ro->cbUserDataP, outcome, 0, 0.0, 0);
  return outcome;
}

namespace {

constexpr int RC_CONTINUE = 140;
constexpr uint8_t NQR_OBJ_FILES_AND_DIRS = 5;
constexpr unsigned COMM_METHOD_VIRTUAL = 5;  // session attribute 26 over the virtual server

// Without a callback the answer is RC_CONTINUE, so callers need no null test and simply go on.
int report(RestorePrivObject_t* ro, int type, int value) {
  if (ro->callback == nullptr) return RC_CONTINUE;
  return ro->callback(type, ro->cbDataP, ro->cbUserDataP, value, 0, 0.0, 0);
}

}  // namespace

// Mount wait 1 needs both TAPEPROMPT and VERBOSE; with either off, or without session options, it
// is 2 and the session flag is 0.
void nqrSetMountMode(void* rObj) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  clientOptions* o = ro->sessP != nullptr ? sessGetOptions(ro->sessP) : nullptr;
  const bool ask = o != nullptr && o->opt.TAPEPROMPT && o->opt.VERBOSE;
  if (ro->restGlobalDataP != nullptr) ro->restGlobalDataP->setMountWait(ask ? 1 : 2);
  if (ro->sessP != nullptr) sessSetBool(ro->sessP, SESS_RESTORE_ACTIVE, ask ? 1 : 0);
}

// Tells the callback first, so a user abort at that point returns before anything is changed or
// sent. After that the order matters: objType and the mount mode are settled before the options
// are built from them.
int nqrSendObjectNQRRequest(void* rObj, RestoreSpec_t* spec, int bLast, unsigned tocSetToken) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  if (report(ro, RCB_START, 0) == RC_USER_ABORT) return RC_USER_ABORT;
  // The object-set verb takes 0xFF for any, where NoQueryRestore takes 5.
  if (ro->objType == NQR_OBJ_FILES_AND_DIRS) ro->objType = NQR_OBJ_ANY;
  nqrSetMountMode(ro);
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> req(nqrBuildRequestSpec(spec),
                                                          fmDeleteFileSpec);
  if (!req) return RC_NO_MEMORY;
  // The name in spec->fsName takes the place of the source's file space, in the request's copy
  // only.
  if (spec->fsName != nullptr && fmSetFileSpace(req.get(), spec->fsName) != 0) return RC_NO_MEMORY;
  RestartOpts_t opts;
  InitOptionsInfo(ro, spec, &opts);
  int rc = cuObjNoQryRestore(ro->sessP, spec->nodeName, spec->ownerName, spec->objectSetName,
                             spec->objClass, spec->nodeName, spec->ownerName, ro->objType,
                             req.get(), opts.includeTopDir, opts.confirmsRequested,
                             opts.minFileSize, opts.maxTxnByteLimit, bLast ? 1 : 0, tocSetToken);
  if (rc != 0) {
    TRACE(TR_RESTORE, "NoQryRestore: cuNoQueryRestore received rc: %d\n", rc);
    return rc;
  }
  // The request has already been sent here, so an abort answered now leaves a server that has
  // received it. Answers other than RC_USER_ABORT are ignored.
  if (sessGetUint16(ro->sessP, SESS_COMM_METHOD) != COMM_METHOD_VIRTUAL &&
      report(ro, RCB_WAIT_FOR_FILES, 0) == RC_USER_ABORT)
    return RC_USER_ABORT;
  return 0;
}
