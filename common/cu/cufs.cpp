/*
 * Adds, updates, deletes and lists file spaces on the server. The changing calls go through
 * runUpdate, which wraps one verb in a transaction of its own and waits for the vote. The queries
 * only begin a transaction and send; the caller then calls a response reader on the same session,
 * one file space per call, until it returns something other than 0. Both readers check the verb
 * with isFsResp and hand it to readFsResp, with an FsResults saying which values are wanted.
 */
#include "common/cu/cufs.h"

#include <cassert>
#include <cstring>
#include <string>

#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/cucvt.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Catalogue messages of this unit, per operation.
struct TxnMsgs {
  unsigned beginFailed, sendFailed, endFailed;
};
constexpr TxnMsgs kAddMsgs{20107, 20109, 20110};
constexpr TxnMsgs kUpdMsgs{20124, 20125, 20126};
constexpr TxnMsgs kDelMsgs{20111, 20113, 20114};
constexpr unsigned kMsgQryBeginFailed = 20115;
constexpr unsigned kMsgQrySendFailed = 20117;
constexpr unsigned kMsgRespRecvFailed = 20119;
constexpr unsigned kMsgQueryAborted = 20120;
constexpr unsigned kMsgRespUnexpected = 20121;

// Writing and reading the delimiter must use the same kind, since the kind picks the character set
// through GetFieldCS.
constexpr unsigned char kDelimiterKind = CU_KIND_OBJSET;  // kind 11
constexpr unsigned char kFsQryEnhVersion = 1;

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

int putText(CuBuild& b, Sess_o* sess, unsigned descOff, unsigned char kind, encode_t mode,
            const char* text, int unicode) {
  return cuPutObjText(b, sess, descOff, kind, mode, text, unicode);
}

// Translates a local copy, leaving the caller's delimiter alone. When the field's set is EBCDIC,
// '/' goes in as 0x2F and comes out as 0x61.
unsigned char delimiterToWire(Sess_o* sess, char delimiter) {
  unsigned char byte = static_cast<unsigned char>(delimiter);
  cvtCharSet(CS_ASCII, GetFieldCS(kDelimiterKind, sess), &byte, 1);
  return byte;
}

// Begin, build, send, end with a commit: the update verbs' transaction.
// build fills the verb in the session's send buffer.
template <class Build>
int runUpdate(Sess_o* sess, unsigned code, const TxnMsgs& msgs, Build build) {
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, msgs.beginFailed, rc);
    return rc;
  }
  CuBuild b;
  rc = cuBuildStart(sess, code, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  // The callback reports a field that could not be placed; the send is then skipped, so a
  // half-filled verb does not reach the server.
  rc = build(b);
  if (rc != RC_OK) return rc;
  rc = cuBuildSend(sess, b);
  if (rc != RC_OK) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, msgs.sendFailed, rc);
    return rc;
  }
  // The vote goes in as commit and is looked at again after the call. RC_OK from cuEndTxn is not
  // yet success: the vote may have come back as abort, and then the reason becomes the result.
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != RC_OK) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, msgs.endFailed, rc);
    return rc;
  }
  return vote == CU_VOTE_ABORT ? reason : RC_OK;
}

// Serves both update verbs by looking up field offsets under code. actionVector is sent as given,
// not derived from which pointers are set, so the caller must keep the two in step.
int fsUpdate(Sess_o* sess, unsigned code, uint32_t fsID, uint16_t actionVector,
             const char* fsName, const char* fsType, const unsigned char* fsInfo,
             uint16_t fsInfoLen, const uint64_t* capacity, const uint64_t* occupancy,
             const char* dirDelimiter, int unicode, const uint32_t* maxPathLength,
             const uint32_t* objectCount) {
  // A name is demanded only when one of these two bits is set. The test comes before the
  // transaction begins, so a refused call sends nothing.
  if ((actionVector & (FSUPD_NAME | FSUPD_RENAMESTATE)) != 0 && empty(fsName)) {
    TRACE(TR_FS, "cuFSUpd: an empty filespace name passed!\n");
    return RC_FS_NO_NAME;
  }
  // Active only where NDEBUG is not defined, so callers must keep fsID nonzero themselves.
  assert(fsID != 0 && "fsID != NULL_FSID");
  return runUpdate(sess, code, kUpdMsgs, [&](CuBuild& b) {
    cuPutU32(b, cuFieldOff(code, "fsID"), fsID);
    cuPutU16(b, cuFieldOff(code, "actionVector"), actionVector);
    int rc = putText(b, sess, cuFieldOff(code, "fsName"), CU_KIND_FS, ENCODE_ALL, fsName, unicode);
    if (rc == RC_OK)
      rc = putText(b, sess, cuFieldOff(code, "fsType"), CU_KIND_OTHER, ENCODE_ALL, fsType, 0);
    if (rc != RC_OK) return rc;
    // The length counts only together with a pointer: null fsInfo with fsInfoLen 10 is placed as 0
    // bytes.
    cuPutBin(b, cuFieldOff(code, "fsInfo"), fsInfo, fsInfo != nullptr ? fsInfoLen : 0);
    // From here on a null pointer means the field is not written. That differs from a pointer to a
    // zero size, which writes an explicit 0.
    if (dirDelimiter != nullptr)
      cuPutU8(b, cuFieldOff(code, "dirDelimiter"), delimiterToWire(sess, *dirDelimiter));
    if (occupancy != nullptr)
      cuPutU64(b, cuFieldOff(code, "occupancyHi"), cuFieldOff(code, "occupancyLo"), *occupancy);
    if (capacity != nullptr)
      cuPutU64(b, cuFieldOff(code, "capacityHi"), cuFieldOff(code, "capacityLo"), *capacity);
    if (code == VB_FSUpdEx) {
      if (maxPathLength != nullptr)
        cuPutU32(b, cuFieldOff(code, "maxPathLength"), *maxPathLength);
      if (objectCount != nullptr) cuPutU32(b, cuFieldOff(code, "objectCount"), *objectCount);
    }
    return RC_OK;
  });
}

// The node name in 7-bit upper case, kind 9 as it is; the pattern kind 0
// with its wildcards encoded.
int putQueryNames(CuBuild& b, Sess_o* sess, const char* node, const char* fsPattern,
                  int unicode) {
  // Upper-casing works in place, so it runs on a copy and the caller's node stays as it is; null
  // becomes the empty text. Offsets come from b.code, which lets both query verbs share this
  // function.
  std::string upper = node != nullptr ? node : "";
  StrUpper7Bit(upper.data());
  int rc = putText(b, sess, cuFieldOff(b.code, "node"), CU_KIND_OTHER, ENCODE_NONE, upper.c_str(),
                   0);
  if (rc != RC_OK) return rc;
  return putText(b, sess, cuFieldOff(b.code, "fsName"), CU_KIND_FS, ENCODE_ALL, fsPattern,
                 unicode);
}

// Copies the bytes as they stand in the verb, without reordering. The verb's length must have been
// checked before, as isFsResp does.
void copyDate(nfDate* out, const unsigned char* verb, unsigned off) {
  if (out != nullptr) memcpy(out, verb + off, sizeof *out);
}

void minusInfinity(nfDate* out) {
  if (out != nullptr) memset(out, 0, sizeof *out);
}

// What a response reader fills; null members are not wanted.
struct FsResults {
  char* fsName;
  uint32_t* fsID;
  char* fsType;
  unsigned char* fsInfo;
  uint16_t* fsInfoLen;
  char* dirDelimiter;
  uint16_t* codePage;
  nfDate *backStart, *backComplete, *incrImageDate, *deletionDate;
  uint8_t* renameState;
  uint32_t *maxPathLength, *objectCount;
  uint64_t *occupancy, *capacity;
};

// A response of either form whose fixed part lies inside the verb.
bool isFsResp(const unsigned char* verb, unsigned code) {
  // The length test lets readFsResp read the fixed fields without checking each one. A verb cut
  // short inside its fixed part is therefore handled like an unexpected verb.
  return (code == VB_FSQryResp || code == VB_FSQryRespEnhanced) &&
         cuVerbLen(verb) >= cuVarOff(code);
}

// Both responses share their fields up to the capacity; the enhanced one
// adds the rest. Nothing is copied before every field checked sound.
int readFsResp(Sess_o* sess, unsigned char* verb, unsigned code, const FsResults& r) {
  // Offsets are looked up by name once, on the first call, and kept. Those found under
  // VB_FSQryResp also serve the enhanced form, so the two layouts must agree on them.
  static const unsigned oName = cuFieldOff(VB_FSQryResp, "fsName");
  static const unsigned oId = cuFieldOff(VB_FSQryResp, "fsID");
  static const unsigned oType = cuFieldOff(VB_FSQryResp, "fsType");
  static const unsigned oInfo = cuFieldOff(VB_FSQryResp, "fsInfo");
  static const unsigned oDelim = cuFieldOff(VB_FSQryResp, "dirDelimiter");
  static const unsigned oCodePage = cuFieldOff(VB_FSQryResp, "codePage");
  static const unsigned oStart = cuFieldOff(VB_FSQryResp, "backStartDate");
  static const unsigned oComplete = cuFieldOff(VB_FSQryResp, "backCompleteDate");
  static const unsigned oOccHi = cuFieldOff(VB_FSQryResp, "occupancyHi");
  static const unsigned oOccLo = cuFieldOff(VB_FSQryResp, "occupancyLo");
  static const unsigned oCapHi = cuFieldOff(VB_FSQryResp, "capacityHi");
  static const unsigned oCapLo = cuFieldOff(VB_FSQryResp, "capacityLo");
  static const unsigned oIncr = cuFieldOff(VB_FSQryRespEnhanced, "incrImageDate");
  static const unsigned oRename = cuFieldOff(VB_FSQryRespEnhanced, "fsRenameState");
  static const unsigned oDeletion = cuFieldOff(VB_FSQryRespEnhanced, "deletionDate");
  static const unsigned oMaxPath = cuFieldOff(VB_FSQryRespEnhanced, "maxPathLength");
  static const unsigned oCount = cuFieldOff(VB_FSQryRespEnhanced, "objectCount");
  unsigned char* info = nullptr;
  unsigned short infoLen = 0;
  int rc = cuGetField(verb, oInfo, &info, &infoLen);
  if (rc != RC_OK) return rc;
  // A length above the limit for the caller's buffer counts as a broken session; the bytes are not
  // truncated. The limit applies only when the bytes are wanted: with a null fsInfo the length
  // alone can still be reported.
  if (r.fsInfo != nullptr && infoLen > CU_FS_INFO_RESULT) return RC_SESSION_FAILURE;
  if (r.fsName != nullptr) {
    rc = cuGetText(sess, verb, oName, CU_KIND_FS, r.fsName, CU_FS_NAME_RESULT);
    if (rc != RC_OK) return rc;
  }
  if (r.fsType != nullptr) {
    rc = cuGetText(sess, verb, oType, CU_KIND_OTHER, r.fsType, CU_FS_TYPE_RESULT);
    if (rc != RC_OK) return rc;
  }
  // From here on no step returns an error, so the remaining results are filled together.
  if (r.fsID != nullptr) *r.fsID = cuGetU32(verb, oId);
  if (r.fsInfo != nullptr && infoLen != 0) memcpy(r.fsInfo, info, infoLen);
  if (r.fsInfoLen != nullptr) *r.fsInfoLen = infoLen;
  if (r.dirDelimiter != nullptr) {
    // Translates inside the verb, so reading the same EBCDIC verb a second time would translate
    // the byte twice.
    cvtCharSet(GetFieldCS(kDelimiterKind, sess), CS_ASCII, verb + oDelim, 1);
    *r.dirDelimiter = static_cast<char>(verb[oDelim]);
  }
  if (r.codePage != nullptr) *r.codePage = static_cast<uint16_t>(cuGetU16(verb, oCodePage));
  copyDate(r.backStart, verb, oStart);
  copyDate(r.backComplete, verb, oComplete);
  // The cast must come before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and
  // low 5 give 4,294,967,301.
  if (r.occupancy != nullptr)
    *r.occupancy = static_cast<uint64_t>(cuGetU32(verb, oOccHi)) << 32 | cuGetU32(verb, oOccLo);
  if (r.capacity != nullptr)
    *r.capacity = static_cast<uint64_t>(cuGetU32(verb, oCapHi)) << 32 | cuGetU32(verb, oCapLo);
  // The basic form lacks these fields, so they get zeros in place of values left from an earlier
  // call. renameState is not touched here and keeps the caller's value.
  if (code == VB_FSQryResp) {
    minusInfinity(r.incrImageDate);
    minusInfinity(r.deletionDate);
    if (r.maxPathLength != nullptr) *r.maxPathLength = 0;
    if (r.objectCount != nullptr) *r.objectCount = 0;
    return RC_OK;
  }
  copyDate(r.incrImageDate, verb, oIncr);
  copyDate(r.deletionDate, verb, oDeletion);
  if (r.maxPathLength != nullptr) *r.maxPathLength = cuGetU32(verb, oMaxPath);
  if (r.objectCount != nullptr) *r.objectCount = cuGetU32(verb, oCount);
  // Taken only when the session reports the capability; otherwise the caller's value stays, so it
  // needs a value before the call.
  if (r.renameState != nullptr && sess->sessTestFuncMap(sess, CU_FUNC_FS_RENAME_STATE))
    *r.renameState = static_cast<uint8_t>(cuGetU8(verb, oRename));
  return RC_OK;
}

}  // namespace

int cuFSAdd(Sess_o* sess, const char* fsName, const char* fsType, const unsigned char* fsInfo,
            uint16_t fsInfoLen, char dirDelimiter, uint16_t codePage, uint64_t capacity,
            uint64_t occupancy) {
  if (empty(fsName)) {
    TRACE(TR_FS, "cuFSAdd: an empty filespace name passed!\n");
    return RC_FS_NO_NAME;
  }
  return runUpdate(sess, VB_FSAdd, kAddMsgs, [&](CuBuild& b) {
    // codePage decides how the name may travel: only CU_FS_CODEPAGE_UCS2 turns the unicode
    // argument on, while the type text goes with 0. apicuGetFSQryResp applies the same test when
    // reading.
    int rc = putText(b, sess, cuFieldOff(VB_FSAdd, "fsName"), CU_KIND_FS, ENCODE_ALL, fsName,
                     codePage == CU_FS_CODEPAGE_UCS2);
    if (rc == RC_OK)
      rc = putText(b, sess, cuFieldOff(VB_FSAdd, "fsType"), CU_KIND_OTHER, ENCODE_ALL, fsType, 0);
    if (rc != RC_OK) return rc;
    cuPutBin(b, cuFieldOff(VB_FSAdd, "fsInfo"), fsInfo, fsInfo != nullptr ? fsInfoLen : 0);
    cuPutU8(b, cuFieldOff(VB_FSAdd, "dirDelimiter"), delimiterToWire(sess, dirDelimiter));
    cuPutU16(b, cuFieldOff(VB_FSAdd, "codePage"), codePage);
    // Occupancy is placed before capacity although the parameters run the other way. Both are
    // uint64_t, so a swap would compile unnoticed.
    cuPutU64(b, cuFieldOff(VB_FSAdd, "occupancyHi"), cuFieldOff(VB_FSAdd, "occupancyLo"),
             occupancy);
    cuPutU64(b, cuFieldOff(VB_FSAdd, "capacityHi"), cuFieldOff(VB_FSAdd, "capacityLo"), capacity);
    return RC_OK;
  });
}

int cuFSUpd(Sess_o* sess, uint32_t fsID, uint16_t actionVector, const char* fsName,
            const char* fsType, const unsigned char* fsInfo, uint16_t fsInfoLen,
            const uint64_t* capacity, const uint64_t* occupancy, const char* dirDelimiter,
            int unicode) {
  return fsUpdate(sess, VB_FSUpd, fsID, actionVector, fsName, fsType, fsInfo, fsInfoLen, capacity,
                  occupancy, dirDelimiter, unicode, nullptr, nullptr);
}

int cuFSUpdEx(Sess_o* sess, uint32_t fsID, uint16_t actionVector, const char* fsName,
              const char* fsType, const unsigned char* fsInfo, uint16_t fsInfoLen,
              const uint64_t* capacity, const uint64_t* occupancy, const char* dirDelimiter,
              int unicode, const uint32_t* maxPathLength, const uint32_t* objectCount) {
  return fsUpdate(sess, VB_FSUpdEx, fsID, actionVector, fsName, fsType, fsInfo, fsInfoLen,
                  capacity, occupancy, dirDelimiter, unicode, maxPathLength, objectCount);
}

int cuFSDel(Sess_o* sess, uint32_t fsID, uint8_t repository) {
  assert(fsID != 0 && "fsID != NULL_FSID");
  return runUpdate(sess, VB_FSDel, kDelMsgs, [&](CuBuild& b) {
    cuPutU32(b, cuFieldOff(VB_FSDel, "fsID"), fsID);
    cuPutU8(b, cuFieldOff(VB_FSDel, "repository"), repository);
    return RC_OK;
  });
}

// A return of 0 says only that the query went out. A pattern that matches nothing shows up later,
// as the reader's result.
int cuFSQry(Sess_o* sess, const char* node, const char* fsPattern, int unicode) {
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgQryBeginFailed, rc);
    return rc;
  }
  CuBuild b;
  rc = cuBuildStart(sess, VB_FSQry, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  rc = putQueryNames(b, sess, node, fsPattern, unicode);
  if (rc != RC_OK) return rc;
  rc = cuBuildSend(sess, b);
  if (rc != RC_OK) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgQrySendFailed, rc);
  return rc;
}

int cuFSQryEnhanced(Sess_o* sess, const char* node, const char* fsPattern, int unicode,
                    uint32_t tocToken) {
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgQryBeginFailed, rc);
    return rc;
  }
  CuBuild b;
  rc = cuBuildStart(sess, VB_FSQryEnhanced, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  cuPutU8(b, cuFieldOff(VB_FSQryEnhanced, "version"), kFsQryEnhVersion);
  rc = putQueryNames(b, sess, node, fsPattern, unicode);
  if (rc != RC_OK) return rc;
  // The token is sent as given, 0 included.
  cuPutU32(b, cuFieldOff(VB_FSQryEnhanced, "tocSetToken"), tocToken);
  rc = cuBuildSend(sess, b);
  if (rc != RC_OK)
    TRACE(TR_SESSION, "received rc: %d trying to send FSQryEnhanced verb\n", rc);
  return rc;
}

int cuGetFSQryResp(Sess_o* sess, char* fsName, uint32_t* fsID, char* fsType,
                   unsigned char* fsInfo, uint16_t* fsInfoLen, char* dirDelimiter,
                   uint16_t* codePage, nfDate* backStart, nfDate* backComplete,
                   nfDate* incrImageDate, uint8_t* renameState, nfDate* deletionDate,
                   uint32_t* maxPathLength, uint32_t* objectCount) {
  unsigned char* verb = nullptr;
  unsigned code = 0;
  int rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgRespRecvFailed, rc);
    return rc;
  }
  // EndTxn in place of a response closes the list. RC_FINISHED and CU_REASON_NO_MATCH are ordinary
  // ends and stay out of the log; other codes are logged. All are returned, so the caller must
  // tell them apart.
  if (code == VB_EndTxn) {
    rc = cuEndTxnRc(verb);
    if (rc != RC_FINISHED && rc != CU_REASON_NO_MATCH)
      trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgQueryAborted, rc);
    return rc;
  }
  if (!isFsResp(verb, code)) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgRespUnexpected, code);
    return RC_SESSION_FAILURE;
  }
  // Value-initialising leaves the members not assigned below null. Occupancy and capacity stay so,
  // hence this reader does not report them.
  FsResults r{};
  r.fsName = fsName;
  r.fsID = fsID;
  r.fsType = fsType;
  r.fsInfo = fsInfo;
  r.fsInfoLen = fsInfoLen;
  r.dirDelimiter = dirDelimiter;
  r.codePage = codePage;
  r.backStart = backStart;
  r.backComplete = backComplete;
  r.incrImageDate = incrImageDate;
  r.renameState = renameState;
  r.deletionDate = deletionDate;
  r.maxPathLength = maxPathLength;
  r.objectCount = objectCount;
  return readFsResp(sess, verb, code, r);
}

// Follows the flow of cuGetFSQryResp, but also delivers occupancy and capacity, and turns the code
// page into a yes-or-no unicode flag. Results are narrowed to 16 bits, so a code outside 0 to
// 65,535 would come back changed.
uint16_t apicuGetFSQryResp(Sess_o* sess, char* fsName, uint32_t* fsID, char* fsType,
                           unsigned char* fsInfo, uint16_t* fsInfoLen, uint64_t* occupancy,
                           uint64_t* capacity, nfDate* backStart, nfDate* backComplete,
                           nfDate* incrImageDate, uint8_t* renameState, int* unicode,
                           nfDate* deletionDate) {
  unsigned char* verb = nullptr;
  unsigned code = 0;
  int rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) {
    TRACE(TR_API, "apicuGetFSQryResp: receiving a verb failed: rc %d\n", rc);
    return static_cast<uint16_t>(rc);
  }
  if (code == VB_EndTxn) {
    rc = cuEndTxnRc(verb);
    if (rc != RC_FINISHED) TRACE(TR_API, "apicuGetFSQryResp: the server ended with %d\n", rc);
    return static_cast<uint16_t>(rc);
  }
  if (!isFsResp(verb, code)) return RC_SESSION_FAILURE;
  FsResults r{};
  r.fsName = fsName;
  r.fsID = fsID;
  r.fsType = fsType;
  r.fsInfo = fsInfo;
  r.fsInfoLen = fsInfoLen;
  r.backStart = backStart;
  r.backComplete = backComplete;
  r.incrImageDate = incrImageDate;
  r.renameState = renameState;
  r.deletionDate = deletionDate;
  r.occupancy = occupancy;
  r.capacity = capacity;
  uint16_t codePage = 0;
  r.codePage = &codePage;
  rc = readFsResp(sess, verb, code, r);
  // Set only from an enhanced response; a basic one leaves *unicode as the caller had it.
  if (rc == RC_OK && unicode != nullptr && code == VB_FSQryRespEnhanced)
    *unicode = codePage == CU_FS_CODEPAGE_UCS2 ? 1 : 0;
  return static_cast<uint16_t>(rc);
}
