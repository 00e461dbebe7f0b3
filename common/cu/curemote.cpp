/*
 * Sends the requests for remote operations, TOC loads, image object retrieval and the node and
 * file-space queries, and decodes their answers. A sender starts a CuBuild through startRemote,
 * fills the fixed fields, appends texts and binary data to the variable area and hands the result
 * to send. A reader takes one verb per call from the session and checks it before it copies fields
 * into the caller's results, so the matching request has to go out first. The query readers are
 * called again until EndTxn arrives, which endOfQuery turns into the return code. No state is kept
 * here between calls; cuRemoteOpCancel alone opens a transaction and reads its end itself.
 */
#include "common/cu/curemote.h"

#include <cstring>
#include <string>

#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/string/dstringutils.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned kMsgSendFailed = 20905;
constexpr unsigned kMsgRecvFailed = 20906;
constexpr unsigned kMsgAborted = 20907;

// The request offsets here replace the catalogue's start of the variable area by way of
// startRemote; the two Resp offsets further down serve the readers instead.
constexpr unsigned kShortContentOff = 50;  // QryRemoteFS, EndDef, Progress, Cancel
constexpr unsigned kLoadTocIdsOff = 55;
constexpr unsigned kImageNamesOff = 72;
// The handle bytes of the answer start here, so this is also the least length the answer may have.
constexpr unsigned kInitRespHandlesOff = 48;
// Used twice for the EndDef answer: as the least length isAnswer accepts and as the base from
// which the token and the names are located.
constexpr unsigned kEndDefRespVarOff = 105;
constexpr unsigned kIdBytes = 8;

// Null and "" count as the same thing, a value not given; putUpper and putPlain then leave the
// field untouched and report success.
bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// The server-side kind of names: kind 9, 7-bit upper case.
int putUpper(CuBuild& b, Sess_o* sess, unsigned descOff, const char* text, encode_t mode) {
  if (empty(text)) return RC_OK;
  // Upper-casing works in place, so it is done on a copy and the caller's const text stays as it
  // was.
  std::string s = text;
  StrUpper7Bit(s.data());
  return cuPutText(b, sess, descOff, CU_KIND_OTHER, mode, s.data());
}

// Like putUpper, but the case is kept and the caller chooses the kind of name; used for the
// destination names of a restore.
int putPlain(CuBuild& b, Sess_o* sess, unsigned descOff, unsigned char kind, const char* text) {
  if (empty(text)) return RC_OK;
  std::string s = text;
  return cuPutText(b, sess, descOff, kind, ENCODE_NONE, s.data());
}

// A verb of these families: catalogue start, verbVersion, and the variable
// area where these verbs put it on the wire.
int startRemote(Sess_o* sess, unsigned code, CuBuild& b, unsigned version, unsigned varOff = 0) {
  int rc = cuBuildStart(sess, code, b);
  if (rc != RC_OK) return rc;
  // Zero keeps the start that cuBuildStart set. Another start has to be in place before the first
  // text or binary field is put, because those are written relative to it.
  if (varOff != 0) b.varOff = varOff;
  cuPutU16(b, cuFieldOff(code, "verbVersion"), version);
  return RC_OK;
}

// The zero byte these verbs declare after their content.
void padByte(CuBuild& b) {
  *cuVarEnd(b) = 0;
  // Counting the byte makes it part of what is sent, yet no descriptor covers it. It therefore
  // goes in after the last variable field: three LoadToc ids take 24 bytes and the area ends up 25
  // long.
  ++b.varLen;
}

int send(Sess_o* sess, CuBuild& b, const char* who) {
  // The failure is logged under the name of the public function, then returned unchanged so that
  // the caller can act on it.
  int rc = cuBuildSend(sess, b);
  if (rc != RC_OK) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgSendFailed, who, rc);
  return rc;
}

// The token of a caller's block; 136 for a length the block cannot hold.
int putToken(CuBuild& b, unsigned descOff, const unsigned char* block) {
  // No block means no token: the verb still goes out, with its procToken field left unset.
  if (block == nullptr) return RC_OK;
  // Byte 0 of the block holds the token's length and the token itself starts at byte 1. The length
  // is checked before it is used to copy from the block.
  if (block[0] > CU_PROC_TOKEN_MAX) return RC_SESSION_FAILURE;
  cuPutBin(b, descOff, block + 1, block[0]);
  return RC_OK;
}

// Common body of the progress and cancel requests. The token goes in before the pad byte, and a
// token that is refused ends the call with nothing sent.
int sendTokenVerb(Sess_o* sess, unsigned code, const unsigned char* block, const char* who) {
  CuBuild b;
  int rc = startRemote(sess, code, b, 1, kShortContentOff);
  if (rc != RC_OK) return rc;
  rc = putToken(b, cuFieldOff(code, "procToken"), block);
  if (rc != RC_OK) return rc;
  padByte(b);
  return send(sess, b, who);
}

// Common body of the remote file-space query and the end-of-definition request. With a null or
// empty node name the verb is still sent, its variable area holding the pad byte alone.
int sendNodeVerb(Sess_o* sess, unsigned code, const char* nodeName, const char* who) {
  CuBuild b;
  int rc = startRemote(sess, code, b, 1, kShortContentOff);
  if (rc != RC_OK) return rc;
  rc = putUpper(b, sess, cuFieldOff(code, "nodeName"), nodeName, ENCODE_NONE);
  if (rc != RC_OK) return rc;
  padByte(b);
  return send(sess, b, who);
}

// On success verb and code describe the verb received, whichever it is; deciding whether it
// belongs is left to the caller.
int receive(Sess_o* sess, unsigned char** verb, unsigned* code, const char* who) {
  int rc = cuRecvVerb(sess, verb, code);
  if (rc != RC_OK) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgRecvFailed, who, rc);
  return rc;
}

// The answer is the verb expected, its fixed part inside it, of version 1.
bool isAnswer(const unsigned char* verb, unsigned got, unsigned code, unsigned fixedEnd = 0) {
  if (got != code) return false;
  // The length is checked before the version is read, so a truncated verb is refused without
  // reading its fixed fields. Without fixedEnd the catalogue's variable offset is the limit; with
  // 105, a verb of 104 bytes is refused and one of 105 passes.
  if (cuVerbLen(verb) < (fixedEnd != 0 ? fixedEnd : cuVarOff(code))) return false;
  return cuGetU16(verb, cuFieldOff(code, "verbVersion")) == 1;
}

// A text of the answer into dest of destSize bytes; null dest: not wanted.
int getText(Sess_o* sess, unsigned char* verb, unsigned varOff, unsigned descOff,
            unsigned char kind, char* dest, size_t destSize, int unicode = 0) {
  if (dest == nullptr) return RC_OK;
  unsigned char* p = nullptr;
  unsigned short n = 0;
  int rc = cuGetFieldAt(verb, varOff, descOff, &p, &n);
  if (rc != RC_OK) return rc;
  // One byte of dest is kept for the terminator: with destSize 64 a field of 63 bytes passes and
  // one of 64 is refused. The length compared is the one on the wire, before conversion, and
  // destSize must not be zero.
  if (n > destSize - 1) return RC_SESSION_FAILURE;
  return cuExtractVerb(kind, dest, p, n, sess, unicode);
}

// The answer's token into the 32-byte block; one the block cannot hold is
// refused rather than let run past it.
int getToken(unsigned char* verb, unsigned varOff, unsigned descOff, unsigned char* block) {
  // The field is located first, so a bad descriptor leaves the block as it was, while a token that
  // is too long leaves it cleared by cuSetProcToken.
  unsigned char* p = nullptr;
  unsigned short n = 0;
  int rc = cuGetFieldAt(verb, varOff, descOff, &p, &n);
  if (rc != RC_OK) return rc;
  return cuSetProcToken(block, p, n);
}

// Joins two 32-bit fields. The high half is widened before the shift, since shifting a 32-bit
// value by 32 is undefined; hi 1 and lo 2 give 4294967298.
uint64_t get64(const unsigned char* verb, unsigned code, const char* hi, const char* lo) {
  return static_cast<uint64_t>(cuGetU32(verb, cuFieldOff(code, hi))) << 32 |
         cuGetU32(verb, cuFieldOff(code, lo));
}

// The query readers' rule on EndTxn.
int endOfQuery(const unsigned char* verb, const char* who) {
  // None of the outcomes is hidden from the caller; they differ only in how they are reported. The
  // normal end is silent, a query that matched nothing is traced, and any other reason is logged
  // as an abort.
  int rc = cuEndTxnRc(verb);
  if (rc == RC_FINISHED) return rc;
  if (rc == CU_REASON_NO_MATCH)
    TRACE(TR_SESSION, "%s: Server returned NO_MATCH.\n", who);
  else
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgAborted, who, rc);
  return rc;
}

// The names of a remote operation record, from the answer of code.
int getRecordNames(Sess_o* sess, unsigned char* verb, unsigned code, unsigned varOff,
                   RemoteOpRecord* r) {
  // The mover type decides how all the names are converted, so getRecordCommon must have filled
  // the record before this runs; both callers keep that order.
  const int unicode = r->remoteMoverType == CU_REMOTE_MOVER_UNICODE;
  struct Name {
    const char* field;
    unsigned char kind;
    char* dest;
    size_t size;
  };
  // Pairs each wire field with its kind of name and its place in the record. The sizes come from
  // the members themselves, so resizing a member also moves the limit getText applies.
  const Name names[] = {
      {"sourceFsName", CU_KIND_FS, r->sourceFsName, sizeof r->sourceFsName},
      {"sourceHL", CU_KIND_HL, r->sourceHL, sizeof r->sourceHL},
      {"sourceLL", CU_KIND_LL, r->sourceLL, sizeof r->sourceLL},
      {"destFsName", CU_KIND_FS, r->destFsName, sizeof r->destFsName},
      {"destHL", CU_KIND_HL, r->destHL, sizeof r->destHL},
      {"destLL", CU_KIND_LL, r->destLL, sizeof r->destLL},
      {"nodeName", CU_KIND_OTHER, r->nodeName, sizeof r->nodeName},
      {"initiatingAdmin", CU_KIND_OTHER, r->initiatingAdmin, sizeof r->initiatingAdmin},
  };
  for (const Name& n : names) {
    // The first name that fails ends the loop; names before it are already in the record, so a
    // record is complete only when the result is RC_OK.
    int rc =
        getText(sess, verb, varOff, cuFieldOff(code, n.field), n.kind, n.dest, n.size, unicode);
    if (rc != RC_OK) return rc;
  }
  return RC_OK;
}

// The fields both record answers share.
void getRecordCommon(const unsigned char* verb, unsigned code, RemoteOpRecord* r) {
  // Reads fixed fields only and checks nothing itself: the caller must have passed the verb
  // through isAnswer first.
  r->processID = cuGetU32(verb, cuFieldOff(code, "processID"));
  // The time is taken over byte for byte, with no conversion; the size of the member decides how
  // many bytes are read.
  memcpy(&r->procStartTime, verb + cuFieldOff(code, "procStartTime"), sizeof r->procStartTime);
  r->remoteMoverType = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(code, "remoteMoverType")));
  r->operationType = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(code, "operationType")));
  r->totalBytesInOp = get64(verb, code, "totalBytesInOpHi", "totalBytesInOpLo");
  r->status = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(code, "status")));
  r->valuesToIgnore = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(code, "valuesToIgnore")));
}

}  // namespace

// Stores a token as a length byte followed by its bytes, the form putToken expects. A 4-byte token
// gives 4 in byte 0, the token in bytes 1 to 4 and zeros after it.
int cuSetProcToken(unsigned char block[CU_PROC_TOKEN_BLOCK], const void* token, size_t n) {
  // Clearing comes before the length check, so a refused token leaves an empty block and not the
  // previous token.
  memset(block, 0, CU_PROC_TOKEN_BLOCK);
  if (n > CU_PROC_TOKEN_MAX) return RC_SESSION_FAILURE;
  block[0] = static_cast<unsigned char>(n);
  // With n zero the token pointer is not touched and may be null; the block then holds a token of
  // length 0.
  if (n != 0) memcpy(block + 1, token, n);
  return RC_OK;
}

// The answers are read with cuGetQryAuthNodesResp, one node per call.
int cuSendQryAuthNodes(Sess_o* sess, uint8_t nodeType) {
  CuBuild b;
  int rc = startRemote(sess, VB_QryAuthNodes, b, 1);
  if (rc != RC_OK) return rc;
  cuPutU8(b, cuFieldOff(VB_QryAuthNodes, "nodeType"), nodeType);
  return send(sess, b, "cuSendQryAuthNodes");
}

// The answers are read with cuGetQryRemoteFSResp, one file space per call.
int cuSendQryRemoteFS(Sess_o* sess, const char* nodeName) {
  return sendNodeVerb(sess, VB_QryRemoteFS, nodeName, "cuSendQryRemoteFS");
}

int cuSendRemoteOpInit(Sess_o* sess, uint8_t moverType, uint8_t operation, uint8_t mountWait,
                       const char* destinationPool, const char* nodeName, uint16_t diskListLen,
                       const unsigned char* diskList) {
  constexpr unsigned code = VB_RemoteOpInit;
  CuBuild b;
  const unsigned version = sess->sessTestFuncMap(sess, CU_FUNC_REMOTE_OP_V1) ? 1 : 2;
  int rc = startRemote(sess, code, b, version);
  if (rc != RC_OK) return rc;
  cuPutU8(b, cuFieldOff(code, "remoteMoverType"), moverType);
  cuPutU8(b, cuFieldOff(code, "operation"), operation);
  cuPutU8(b, cuFieldOff(code, "mountWait"), mountWait);
  // The pool and node names are sent in upper case and left out when empty. The first one that
  // fails stops the build before anything is sent.
  rc = putUpper(b, sess, cuFieldOff(code, "destinationPool"), destinationPool, ENCODE_NONE);
  if (rc == RC_OK) rc = putUpper(b, sess, cuFieldOff(code, "nodeName"), nodeName, ENCODE_NONE);
  if (rc != RC_OK) return rc;
  // Without a list the field stays unset and diskListLen is ignored.
  if (diskList != nullptr) cuPutBin(b, cuFieldOff(code, "diskList"), diskList, diskListLen);
  return send(sess, b, "cuSendRemoteOpInit");
}

int cuSendRemoteRefNDMPBck(Sess_o* sess) {
  CuBuild b;
  int rc = startRemote(sess, VB_RemoteRefNDMPBck, b, 1);
  if (rc != RC_OK) return rc;
  return send(sess, b, "cuSendRemoteRefNDMPBck");
}

// Each name goes out in the case given and under its own kind; a null or empty one is left out,
// and a failure stops the names that follow.
int cuSendRemoteRefNDMPRst(Sess_o* sess, const char* destFsName, const char* destHL,
                           const char* destLL) {
  constexpr unsigned code = VB_RemoteRefNDMPRst;
  CuBuild b;
  int rc = startRemote(sess, code, b, 1);
  if (rc != RC_OK) return rc;
  rc = putPlain(b, sess, cuFieldOff(code, "destFsName"), CU_KIND_FS, destFsName);
  if (rc == RC_OK) rc = putPlain(b, sess, cuFieldOff(code, "destHL"), CU_KIND_HL, destHL);
  if (rc == RC_OK) rc = putPlain(b, sess, cuFieldOff(code, "destLL"), CU_KIND_LL, destLL);
  if (rc != RC_OK) return rc;
  return send(sess, b, "cuSendRemoteRefNDMPRst");
}

int cuSendRemoteDataRef(Sess_o* sess, uint16_t extentListLen, const unsigned char* extentList) {
  constexpr unsigned code = VB_RemoteDataRef;
  CuBuild b;
  int rc = startRemote(sess, code, b, 1);
  if (rc != RC_OK) return rc;
  // A null list is left out whatever extentListLen says; the verb itself is still sent.
  if (extentList != nullptr) cuPutBin(b, cuFieldOff(code, "extentList"), extentList, extentListLen);
  // The session sends the CRC verb before it when the session is in CRC mode.
  return send(sess, b, "cuSendRemoteDataRef");
}

int cuSendRemoteOpEndDef(Sess_o* sess, const char* nodeName) {
  return sendNodeVerb(sess, VB_RemoteOpEndDef, nodeName, "cuSendRemoteOpEndDef");
}

// The answer is read with cuGetRemoteOpProgressResp. The token is the block a record reader filled
// in, length byte included.
int cuSendRemoteOpProgress(Sess_o* sess, const unsigned char procToken[CU_PROC_TOKEN_BLOCK]) {
  return sendTokenVerb(sess, VB_RemoteOpProgress, procToken, "cuSendRemoteOpProgress");
}

int cuSendRemoteOpQry(Sess_o* sess, const char* nodeName, uint8_t moverType) {
  constexpr unsigned code = VB_RemoteOpQry;
  CuBuild b;
  int rc = startRemote(sess, code, b, 1);
  if (rc != RC_OK) return rc;
  // Here the node name is put with ENCODE_ALL, unlike in the other requests that carry one, and
  // the verb keeps the catalogue's variable offset and has no pad byte.
  rc = putUpper(b, sess, cuFieldOff(code, "nodeName"), nodeName, ENCODE_ALL);
  if (rc != RC_OK) return rc;
  cuPutU8(b, cuFieldOff(code, "remoteMoverType"), moverType);
  return send(sess, b, "cuSendRemoteOpQry");
}

int cuSendLoadToc(Sess_o* sess, uint8_t action, const uint64_t* ids, size_t idCount,
                  uint32_t tocSetToken, int mergeActive) {
  constexpr unsigned code = VB_LoadToc;
  CuBuild b;
  int rc = startRemote(sess, code, b, 2, kLoadTocIdsOff);
  if (rc != RC_OK) return rc;
  cuPutU8(b, cuFieldOff(code, "action"), action);
  // A null list or a count of zero leaves idList unset, and the rest of the request goes out as
  // usual.
  if (ids != nullptr && idCount != 0) {
    // The list must leave room for the pad byte inside the 16-bit area.
    if (idCount > (CU_VAR_AREA_MAX - 1) / kIdBytes) return RC_SESSION_FAILURE;
    // The ids are written straight to the end of the variable area. This is valid only because the
    // count was checked just before and nothing else is put until cuSetDesc has recorded the
    // length.
    unsigned char* p = cuVarEnd(b);
    for (size_t i = 0; i < idCount; ++i, p += kIdBytes) {
      // Each id goes out as two four-byte halves, the high one first: id 4294967298 is sent as 1
      // and then 2.
      SetFour(p, static_cast<unsigned>(ids[i] >> 32));
      SetFour(p + 4, static_cast<unsigned>(ids[i]));
    }
    // The descriptor carries bytes, not a count: three ids give 24. It has to be set before
    // padByte, which writes at the end of the area.
    cuSetDesc(b, cuFieldOff(code, "idList"), static_cast<unsigned>(idCount * kIdBytes));
  }
  cuPutU32(b, cuFieldOff(code, "tocSetToken"), tocSetToken);
  // Only the low byte of the int goes into the one-byte field.
  cuPutU8(b, cuFieldOff(code, "mergeActive"), static_cast<unsigned>(mergeActive) & 0xFF);
  padByte(b);
  return send(sess, b, "cuSendLoadToc");
}

int cuSendImageObjRtrv(Sess_o* sess, uint32_t fsID, uint8_t objType, char* path, char* name,
                       uint32_t objIdHi, uint32_t objIdLo, uint8_t objState, uint32_t tocSetToken) {
  constexpr unsigned code = VB_ImageObjRtrv;
  // The name is required because its first character is read further down; the check comes before
  // the build, so nothing has been started when it fails.
  if (empty(name)) return RC_FS_NO_NAME;
  CuBuild b;
  int rc = startRemote(sess, code, b, 1, kImageNamesOff);
  if (rc != RC_OK) return rc;
  cuPutU32(b, cuFieldOff(code, "fsID"), fsID);
  cuPutU8(b, cuFieldOff(code, "objType"), objType);
  char* ll = name;
  // The helper gets the address of ll and may make it point elsewhere, so it has to run before
  // either name is put, and the ll field is then filled from ll and not from name.
  if (path != nullptr) cuInsertSlashHack(path, &ll, name[0], cuGetClientType(sess));
  rc = cuPutText(b, sess, cuFieldOff(code, "hl"), CU_KIND_HL, ENCODE_ALL, path);
  if (rc == RC_OK) rc = cuPutText(b, sess, cuFieldOff(code, "ll"), CU_KIND_LL, ENCODE_ALL, ll);
  if (rc != RC_OK) return rc;
  cuPutU32(b, cuFieldOff(code, "objIdHi"), objIdHi);
  cuPutU32(b, cuFieldOff(code, "objIdLo"), objIdLo);
  cuPutU8(b, cuFieldOff(code, "objState"), objState);
  cuPutU32(b, cuFieldOff(code, "tocSetToken"), tocSetToken);
  padByte(b);
  return send(sess, b, "cuSendImageObjRtrv");
}

// Returns one node per call; any result pointer may be null when the value is not wanted. Each
// text result needs CU_REMOTE_NODE_SIZE bytes.
int cuGetQryAuthNodesResp(Sess_o* sess, char* nodeName, char* platform, char* policyDomain,
                          uint32_t* daysSinceLastAccess, uint32_t* daysSincePasswordSet,
                          bool* locked) {
  constexpr unsigned code = VB_QryAuthNodesResp;
  const char* who = "cuGetQryAuthNodesResp";
  unsigned char* verb = nullptr;
  unsigned got = 0;
  int rc = receive(sess, &verb, &got, who);
  if (rc != RC_OK) return rc;
  // EndTxn is tested before isAnswer, which would otherwise refuse the regular end of the stream
  // as a protocol error.
  if (got == VB_EndTxn) return endOfQuery(verb, who);
  if (!isAnswer(verb, got, code)) return RC_PROTOCOL_ERROR;
  const unsigned v = cuVarOff(code);
  rc = getText(sess, verb, v, cuFieldOff(code, "nodeName"), CU_KIND_OTHER, nodeName,
               CU_REMOTE_NODE_SIZE);
  if (rc == RC_OK)
    rc = getText(sess, verb, v, cuFieldOff(code, "platform"), CU_KIND_OTHER, platform,
                 CU_REMOTE_NODE_SIZE);
  if (rc == RC_OK)
    rc = getText(sess, verb, v, cuFieldOff(code, "policyDomain"), CU_KIND_OTHER, policyDomain,
                 CU_REMOTE_NODE_SIZE);
  // The numbers are stored only after all the texts succeeded; on a failure they keep their old
  // values, though texts read earlier may already be replaced.
  if (rc != RC_OK) return rc;
  if (daysSinceLastAccess)
    *daysSinceLastAccess = cuGetU32(verb, cuFieldOff(code, "daysSinceLastAccess"));
  if (daysSincePasswordSet)
    *daysSincePasswordSet = cuGetU32(verb, cuFieldOff(code, "daysSincePasswordSet"));
  // Only the value 1 counts as locked; any other byte reads as not locked.
  if (locked) *locked = cuGetU8(verb, cuFieldOff(code, "locked")) == 1;
  return RC_OK;
}

int cuGetQryRemoteFSResp(Sess_o* sess, char* fsName, char* fsType, uint64_t* occupancy,
                         uint64_t* capacity) {
  constexpr unsigned code = VB_QryRemoteFSResp;
  const char* who = "cuGetQryRemoteFSResp";
  unsigned char* verb = nullptr;
  unsigned got = 0;
  int rc = receive(sess, &verb, &got, who);
  if (rc != RC_OK) return rc;
  if (got == VB_EndTxn) return endOfQuery(verb, who);
  if (!isAnswer(verb, got, code)) return RC_PROTOCOL_ERROR;
  const unsigned v = cuVarOff(code);
  // The file-space name is converted as a name of kind CU_KIND_FS, the type as plain text; both
  // results need CU_REMOTE_NAME_SIZE bytes.
  rc = getText(sess, verb, v, cuFieldOff(code, "fsName"), CU_KIND_FS, fsName, CU_REMOTE_NAME_SIZE);
  if (rc == RC_OK)
    rc = getText(sess, verb, v, cuFieldOff(code, "fsType"), CU_KIND_OTHER, fsType,
                 CU_REMOTE_NAME_SIZE);
  if (rc != RC_OK) return rc;
  if (occupancy) *occupancy = get64(verb, code, "occupancyHi", "occupancyLo");
  if (capacity) *capacity = get64(verb, code, "capacityHi", "capacityLo");
  return RC_OK;
}

int cuGetRemoteOpQryResp(Sess_o* sess, RemoteOpRecord* rec) {
  constexpr unsigned code = VB_RemoteOpQryResp;
  const char* who = "cuGetRemoteOpQryResp";
  unsigned char* verb = nullptr;
  unsigned got = 0;
  int rc = receive(sess, &verb, &got, who);
  if (rc != RC_OK) return rc;
  if (got == VB_EndTxn) return endOfQuery(verb, who);
  if (!isAnswer(verb, got, code)) return RC_PROTOCOL_ERROR;
  // The record is cleared only once an answer has been accepted, so at the end of the query, or on
  // a foreign verb, it still holds what the caller had in it.
  memset(rec, 0, sizeof *rec);
  const unsigned v = cuVarOff(code);
  rc = getToken(verb, v, cuFieldOff(code, "procToken"), rec->procToken);
  if (rc != RC_OK) return rc;
  // Has to come before getRecordNames, which reads the mover type stored here.
  getRecordCommon(verb, code, rec);
  rec->elapsedTime = cuGetU32(verb, cuFieldOff(code, "elapsedTime"));
  rec->bytesMoved = get64(verb, code, "bytesMovedHi", "bytesMovedLo");
  rec->percentComplete = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(code, "percentComplete")));
  return getRecordNames(sess, verb, code, v, rec);
}

int cuGetRemoteOpInitResp(Sess_o* sess, uint16_t* resultCode, uint16_t* handleListLen,
                          uint16_t capacity, unsigned char* handleList) {
  constexpr unsigned code = VB_RemoteOpInitResp;
  unsigned char* verb = nullptr;
  unsigned got = 0;
  int rc = receive(sess, &verb, &got, "cuGetRemoteOpInitResp");
  if (rc != RC_OK) return rc;
  // The answer is taken as the one expected; its fixed part must still be there.
  if (cuVerbLen(verb) < kInitRespHandlesOff) return RC_SESSION_FAILURE;
  const unsigned version = cuGetU16(verb, cuFieldOff(code, "verbVersion"));
  // The version demanded depends on what the session supports. With V2 an answer of version 1 is
  // refused; with V1 alone it passes and only 0 is refused; with neither, the version is not
  // checked.
  if (sess->sessTestFuncMap(sess, CU_FUNC_REMOTE_OP_V2)) {
    if (version < 2) return RC_PROTOCOL_ERROR;
  } else if (sess->sessTestFuncMap(sess, CU_FUNC_REMOTE_OP_V1) && version == 0) {
    return RC_PROTOCOL_ERROR;
  }
  // Stored before the handle list is checked, so the caller has the result code even when the list
  // does not fit.
  if (resultCode)
    *resultCode = static_cast<uint16_t>(cuGetU16(verb, cuFieldOff(code, "resultCode")));
  // Only the length half of the descriptor, two bytes in, is used; the position of the list is
  // fixed at kInitRespHandlesOff.
  const unsigned n = cuGetU16(verb, cuFieldOff(code, "handleList") + 2);
  if (n != 0) {
    // This applies even when handleList is null, so a caller asking for the length alone still
    // needs a large enough capacity. On this return handleListLen is not set.
    if (n > capacity) return RC_TEXT_OVERFLOW;
    // The list must end inside the verb: 16 handle bytes need a verb of at least 64, as 48 + 16 =
    // 64.
    if (kInitRespHandlesOff + n > cuVerbLen(verb)) return RC_SESSION_FAILURE;
    if (handleList) memcpy(handleList, verb + kInitRespHandlesOff, n);
  }
  if (handleListLen) *handleListLen = static_cast<uint16_t>(n);
  return RC_OK;
}

int cuGetRemoteOpEndDefResp(Sess_o* sess, RemoteOpRecord* rec) {
  constexpr unsigned code = VB_RemoteOpEndDefResp;
  unsigned char* verb = nullptr;
  unsigned got = 0;
  int rc = receive(sess, &verb, &got, "cuGetRemoteOpEndDefResp");
  if (rc != RC_OK) return rc;
  // The explicit end, 105, takes the place of the catalogue's variable offset in the length check,
  // matching the base used for the token and the names below.
  if (!isAnswer(verb, cuVerbCode(verb), code, kEndDefRespVarOff)) return RC_PROTOCOL_ERROR;
  memset(rec, 0, sizeof *rec);
  rc = getToken(verb, kEndDefRespVarOff, cuFieldOff(code, "procToken"), rec->procToken);
  if (rc != RC_OK) return rc;
  getRecordCommon(verb, code, rec);
  rec->abortReasonCode = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(code, "abortReasonCode")));
  // A failure here returns with the token and the numbers already stored, so the record is to be
  // used only on RC_OK.
  return getRecordNames(sess, verb, code, kEndDefRespVarOff, rec);
}

int cuGetRemoteOpProgressResp(Sess_o* sess, RemoteOpProgressRec* rec) {
  constexpr unsigned code = VB_RemoteOpProgressResp;
  unsigned char* verb = nullptr;
  unsigned got = 0;
  int rc = receive(sess, &verb, &got, "cuGetRemoteOpProgressResp");
  if (rc != RC_OK) return rc;
  if (!isAnswer(verb, cuVerbCode(verb), code)) return RC_PROTOCOL_ERROR;
  // Unlike the record readers this one does not clear rec first; it assigns the fields one by one
  // after the answer has been accepted.
  rec->processID = cuGetU32(verb, cuFieldOff(code, "processID"));
  memcpy(&rec->procEndTime, verb + cuFieldOff(code, "procEndTime"), sizeof rec->procEndTime);
  rec->elapsedTime = cuGetU32(verb, cuFieldOff(code, "elapsedTime"));
  rec->bytesMoved = get64(verb, code, "bytesMovedHi", "bytesMovedLo");
  rec->status = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(code, "status")));
  rec->abortReasonCode = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(code, "abortReasonCode")));
  rec->percentComplete = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(code, "percentComplete")));
  // The delay field is read only when the session supports it; otherwise the caller gets the
  // default and can use statusQryDelay without testing the session itself.
  rec->statusQryDelay =
      sess->sessTestFuncMap(sess, CU_FUNC_REMOTE_STATUS_DELAY)
          ? static_cast<uint16_t>(cuGetU16(verb, cuFieldOff(code, "statusQryDelay")))
          : CU_REMOTE_DEFAULT_DELAY;
  return RC_OK;
}

// All five results are required, as they are stored without a null test; they are written only
// after the verb has passed isAnswer.
int cuGetLoadTocResp(Sess_o* sess, uint32_t* tocSetToken, uint8_t* status,
                     uint16_t* abortReasonCode, uint8_t* percentComplete,
                     uint16_t* statusQryDelay) {
  constexpr unsigned code = VB_LoadTocResp;
  unsigned char* verb = nullptr;
  // Receives from the session directly and not through receive, so a failure here is only traced
  // and not logged.
  int rc = sess->sessRecvVerb(sess, &verb);
  if (rc != RC_OK) {
    TRACE(TR_SESSION, "cuGetLoadTocResp: Received rc: %d\n", rc);
    return rc;
  }
  if (!isAnswer(verb, cuVerbCode(verb), code)) return RC_PROTOCOL_ERROR;
  *tocSetToken = cuGetU32(verb, cuFieldOff(code, "tocSetToken"));
  *status = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(code, "status")));
  *abortReasonCode = static_cast<uint16_t>(cuGetU16(verb, cuFieldOff(code, "abortReasonCode")));
  *percentComplete = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(code, "percentComplete")));
  *statusQryDelay = static_cast<uint16_t>(cuGetU16(verb, cuFieldOff(code, "statusQryDelay")));
  return RC_OK;
}

// Runs a whole transaction: begin, the cancel verb, then the server's EndTxn. A null token is
// accepted and sends the verb without one.
int cuRemoteOpCancel(Sess_o* sess, const unsigned char procToken[CU_PROC_TOKEN_BLOCK]) {
  // A token the block cannot hold is refused before the transaction opens.
  if (procToken != nullptr && procToken[0] > CU_PROC_TOKEN_MAX) return RC_SESSION_FAILURE;
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    TRACE(TR_SESSION, "cuRemoteOpCancel: Received rc: %d from cuBeginTxn\n", rc);
    return rc;
  }
  rc = sendTokenVerb(sess, VB_RemoteOpCancel, procToken, "cuRemoteOpCancel");
  if (rc != RC_OK) return rc;
  unsigned char vote = 0, reason = 0;
  rc = cuGetEndTxn(sess, &vote, &reason);
  if (rc != RC_OK) {
    TRACE(TR_SESSION, "cuRemoteOpCancel: Received rc: %d trying to read a EndTxn verb\n", rc);
    return rc;
  }
  // A zero from cuGetEndTxn only says that the verb was read; the server's decision is in the
  // vote. An abort returns the server's reason, any other vote success.
  return vote == CU_VOTE_ABORT ? reason : RC_OK;
}
