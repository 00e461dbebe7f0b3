/*
 * Builds the object-set queries and unpacks the verbs the server answers with. A builder starts a
 * CuBuild, fills fields by their catalogue names and sends it; cuFSObjSetQry and
 * cuObjectSetforFSQuery open a transaction first. A stream reader takes one verb per call and lets
 * classify sort it into answer, confirmation, volume question, end or stray verb, and only an
 * answer is unpacked into the caller's results. The volume question has its own pair,
 * cuGetVolumeInfoRequest and cuSendGetVolumeInfoResp. Nothing is remembered between calls except
 * constant field offsets and rules, so the position in the stream is the session's.
 */
#include "common/cu/cuobjset.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/cu/cufs.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned kMsgFsQryAborted = 20120;
constexpr unsigned kMsgFsObjSetUnexpected = 20960;

// The widths follow the fields: the first three go out with cuPutU8, kForFsQryVersion with
// cuPutU16.
constexpr uint8_t kDescQryVersion = 1;
constexpr uint8_t kSetQryVersion = 2;
constexpr uint8_t kContentsQryVersion = 1;
constexpr uint16_t kForFsQryVersion = 1;
// readTocObject returns only the names for these three types and fills no attributes.
constexpr uint8_t kObjTypeFileSpace = 8;
constexpr uint8_t kObjTypeGroupBase = 20;
constexpr uint8_t kObjTypeGroupDiff = 21;
constexpr uint16_t kCodePageUcs2 = 0x7000;
// Abort reason of a query for a node that no backup set belongs to; like
// CU_REASON_NO_MATCH an ordinary end, not logged.
constexpr int kReasonNoSet = 42;

const char kAnyMatch[] = "*";

// Works on a copy, so the caller's string stays unchanged, and null becomes an empty text. The
// builders use this form for node names and upperAll for object-set names.
std::string upper7(const char* s) {
  std::string out(s != nullptr ? s : "");
  StrUpper7Bit(out.data());
  return out;
}

std::string upperAll(const char* s) {
  std::string out(s != nullptr ? s : "");
  StrUpper(out.data());
  return out;
}

// Null and "" both become "*", while "joe" stays "joe"; an owner's case is kept.
std::string ownerOrAny(const char* owner) {
  return owner != nullptr && owner[0] != '\0' ? owner : kAnyMatch;
}

// Takes the text by value because cuPutText wants a writable pointer; the copy lives until the
// call returns.
int putText(CuBuild& b, Sess_o* sess, unsigned descOff, unsigned char kind, encode_t mode,
            std::string text, int unicode = 0) {
  return cuPutText(b, sess, descOff, kind, mode, text.data(), unicode);
}

// A bound the caller leaves out travels as a date of all zero bytes.
nfDate dateOrZero(const nfDate* d) {
  nfDate out{};
  if (d != nullptr) out = *d;
  return out;
}

// Copied bytewise, since a field's offset in the verb need not suit the alignment of nfDate.
nfDate getDate(const unsigned char* verb, unsigned off) {
  nfDate d;
  memcpy(&d, verb + off, sizeof d);
  return d;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// Halves 1 and 2 give 0x100000002.
uint64_t getU64(const unsigned char* verb, unsigned offHi, unsigned offLo) {
  return static_cast<uint64_t>(cuGetU32(verb, offHi)) << 32 | cuGetU32(verb, offLo);
}

// A text field into dest of destSize bytes, Unicode when asked; 136 when it
// does not fit, dest untouched.
int getText(Sess_o* sess, unsigned char* verb, unsigned descOff, unsigned char kind, char* dest,
            size_t destSize, int unicode) {
  unsigned char* p = nullptr;
  unsigned short n = 0;
  int rc = cuGetField(verb, descOff, &p, &n);
  if (rc != RC_OK) return rc;
  // One byte is kept for the terminator: with destSize 10 a field of 9 bytes passes and one of 10
  // is refused.
  if (n >= destSize) return RC_SESSION_FAILURE;
  return cuExtractVerb(kind, dest, p, n, sess, unicode);
}

// fmt must hold exactly one %d, which receives the result of the send. The result is returned
// whether or not it was logged.
int sendOrLog(Sess_o* sess, CuBuild& b, const char* fmt) {
  int rc = cuBuildSend(sess, b);
  if (rc != RC_OK) trLogDiagMsg(trSrcFile, __LINE__, TR_SESSION, fmt, rc);
  return rc;
}

// who is the name printed in the log. On failure the callers return at once, before any verb is
// built.
int beginOrLog(Sess_o* sess, const char* who) {
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK)
    trLogDiagMsg(trSrcFile, __LINE__, TR_SESSION, "%s: cuBeginTxn failed, rc = %d\n", who, rc);
  return rc;
}

// How a reader reports the verbs that are not its answer.
struct StreamRules {
  unsigned answer;         // the reader's own answer verb
  unsigned otherAnswer;    // a second answer verb, or 0
  bool volumeAlwaysFirst;  // every volume question reads as order 1
  const char* abortFmt;    // null: the catalogue's abort message
  const char* strayFmt;    // null: the catalogue's out-of-sequence message
};

// Turns the order byte into the result that tells the reader's caller which volume is asked for.
// The caller must have checked that the fixed part arrived, since the byte is read without a test
// here.
int volumeQuestionRc(const unsigned char* verb, bool alwaysFirst) {
  static const unsigned oOrder = cuFieldOff(VB_GetVolumeInfo, "volumeOrder");
  if (alwaysFirst) return RC_OBJSET_VOLUME_FIRST;
  switch (cuGetU8(verb, oOrder)) {
    case CU_VOLUME_ORDER_FIRST: return RC_OBJSET_VOLUME_FIRST;
    case CU_VOLUME_ORDER_3: return RC_OBJSET_VOLUME_ORDER3;
    default: return RC_OBJSET_VOLUME_OTHER;
  }
}

// Fields in front of the variable area may be read only after this holds. With a variable area at
// 52, a verb of 51 bytes fails and one of 52, which carries no texts, passes.
bool fixedPartArrived(const unsigned char* verb, unsigned code) {
  return cuVerbLen(verb) >= cuVarOff(code);
}

// The rules shared by the readers over a received verb. *answer is set when
// the verb is one of the reader's answers and whole; the result is then 0.
int classify(unsigned char* verb, unsigned code, const StreamRules& r, bool* answer) {
  *answer = false;
  if (code == VB_Confirm) return RC_OBJSET_CONFIRM;
  if (code == VB_EndTxn) {
    // A normal end gives RC_FINISHED. That and the two reasons for finding nothing are expected
    // results, so only other reasons reach the log, and each is returned unchanged.
    const int rc = cuEndTxnRc(verb);
    if (rc != RC_FINISHED && rc != CU_REASON_NO_MATCH && rc != kReasonNoSet) {
      if (r.abortFmt != nullptr)
        trLogDiagMsg(trSrcFile, __LINE__, TR_SESSION, r.abortFmt, rc);
      else
        trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgFsQryAborted, rc);
    }
    return rc;
  }
  // otherAnswer is tested against 0 first, so a verb code of 0 cannot match a reader that has no
  // second answer. An answer too short for its fixed part is not accepted and ends below as a
  // stray verb with RC_SESSION_FAILURE.
  if ((code == r.answer || (r.otherAnswer != 0 && code == r.otherAnswer)) &&
      fixedPartArrived(verb, code)) {
    *answer = true;
    return RC_OK;
  }
  // The question is consumed here; the caller learns of it from the result alone and can reply
  // with cuSendGetVolumeInfoResp.
  if (code == VB_GetVolumeInfo && fixedPartArrived(verb, code))
    return volumeQuestionRc(verb, r.volumeAlwaysFirst);
  if (r.strayFmt != nullptr)
    trLogDiagMsg(trSrcFile, __LINE__, TR_SESSION, r.strayFmt);
  else
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgFsObjSetUnexpected, code);
  return RC_SESSION_FAILURE;
}

int recvInStream(Sess_o* sess, const StreamRules& r, unsigned char** verb, unsigned* code,
                 bool* answer) {
  *answer = false;
  // A receive failure is passed on without a log entry and with *answer false, and *verb must then
  // not be read.
  const int rc = cuRecvVerb(sess, verb, code);
  if (rc != RC_OK) return rc;
  return classify(*verb, *code, r, answer);
}

// ---- Contents answers ----

int readTocObject(Sess_o* sess, unsigned char* verb, char* fsName, char* hl, char* ll,
                  Attrib* attr, ServerAttrib* srv) {
  // Unpacks one object: names first, then, for ordinary objects, the server's attributes and the
  // client's own from objInfo. attr and srv arrive zeroed from cuGetObjectSetTOCResp.
  constexpr unsigned C = VB_ObjectInsNorm;
  static const unsigned oVersion = cuFieldOff(C, "version");
  static const unsigned oCodePage = cuFieldOff(C, "codepage");
  static const unsigned oFsName = cuFieldOff(C, "fsName");
  static const unsigned oHl = cuFieldOff(C, "hl");
  static const unsigned oLl = cuFieldOff(C, "ll");
  static const unsigned oObjType = cuFieldOff(C, "objType");
  static const unsigned oObjInfo = cuFieldOff(C, "objInfo");
  static const unsigned oInsDate = cuFieldOff(C, "insertDate");
  static const unsigned oIdHi = cuFieldOff(C, "objIdHi");
  static const unsigned oIdLo = cuFieldOff(C, "objIdLo");
  static const unsigned oState = cuFieldOff(C, "objState");
  // The code page counts only from version 2 on; an older verb is read as not Unicode whatever
  // stands in that field.
  const int unicode =
      cuGetU8(verb, oVersion) >= 2 && cuGetU16(verb, oCodePage) == kCodePageUcs2 ? 1 : 0;
  // ll has room for the delimiter moved back onto it.
  std::vector<char> h(CU_OBJSET_HL_SIZE), w(CU_OBJSET_LL_SIZE + 1);
  // Both names are converted into scratch, so a failure up to the last conversion leaves the
  // caller's hl and ll as they were.
  int rc = getText(sess, verb, oHl, CU_KIND_HL, h.data(), h.size(), unicode);
  if (rc == RC_OK) rc = getText(sess, verb, oLl, CU_KIND_LL, w.data(), CU_OBJSET_LL_SIZE, unicode);
  if (rc != RC_OK) return rc;
  const size_t hlLen = strlen(h.data());
  // The last byte of hl is passed as the directory delimiter, for example '/' from "/home/". An
  // empty hl has no last byte, hence the test.
  if (hlLen > 0) cuExtractSlashHack(h.data(), w.data(), h[hlLen - 1], cuGetClientType(sess));
  // Measured again because ll may have grown by the delimiter: a text of CU_OBJSET_LL_SIZE - 1
  // bytes that gained one no longer fits the caller's buffer with its terminator.
  if (strlen(w.data()) >= CU_OBJSET_LL_SIZE) return RC_SESSION_FAILURE;
  rc = getText(sess, verb, oFsName, CU_KIND_OBJSET_FS, fsName, CU_OBJSET_TEXT_SIZE, unicode);
  if (rc != RC_OK) return rc;
  strcpy(hl, h.data());
  strcpy(ll, w.data());

  const uint8_t objType = static_cast<uint8_t>(cuGetU8(verb, oObjType));
  // For these types attr and srv stay all zero, so a caller must look at srv->objType before it
  // relies on the rest.
  if (objType == kObjTypeFileSpace || objType == kObjTypeGroupBase ||
      objType == kObjTypeGroupDiff)
    return RC_OK;
  const nfDate ins = getDate(verb, oInsDate);
  srv->objType = objType;
  srv->objId = getU64(verb, oIdHi, oIdLo);
  srv->objState = static_cast<uint8_t>(cuGetU8(verb, oState));
  srv->insDate = ins;
  cuMarkServerAttrib(attr, &ins);
  // cuGetField yields a pointer into the received verb, so objInfo has to be used up before the
  // next receive.
  unsigned char* info = nullptr;
  unsigned short infoLen = 0;
  if ((rc = cuGetField(verb, oObjInfo, &info, &infoLen)) != RC_OK) return rc;
  if ((rc = NetToAttrib(attr, info, infoLen)) != RC_OK) return rc;
  // Runs last because it works on the caller's finished hl and ll and reads attr->os after
  // NetToAttrib has unpacked attr. A ctCLAPI client gets the names without this conversion.
  if (cuGetClientType(sess) != ctCLAPI)
    CnvtName(reinterpret_cast<NetAttribHdr*>(info), hl, ll, attr->os);
  return RC_OK;
}

// Handles the file-space answer of the contents stream. Of its texts only fsName reaches the
// caller; hl, ll, attr and srv get nothing from this verb.
int readTocFileSpace(Sess_o* sess, unsigned char* verb, char* fsName, int unicode) {
  constexpr unsigned C = VB_ObjectSetTOC;
  struct TraceField {
    const char* name;
    unsigned char kind;
  };
  // These texts are converted even when tracing is off, so a damaged or oversized one fails the
  // whole answer.
  static const TraceField kTraced[] = {{"nodeName", CU_KIND_OBJSET}, {"platform", CU_KIND_OBJSET},
                                       {"domainName", CU_KIND_OBJSET}, {"fsType", CU_KIND_OBJSET},
                                       {"hl", CU_KIND_HL},             {"ll", CU_KIND_LL}};
  // One buffer of the hl size serves all traced fields in turn, each overwriting the one before.
  std::vector<char> t(CU_OBJSET_HL_SIZE);
  for (const TraceField& f : kTraced) {
    int rc = getText(sess, verb, cuFieldOff(C, f.name), f.kind, t.data(), t.size(), unicode);
    if (rc != RC_OK) return rc;
    TRACE(TR_VERBINFO, "cuGetObjectSetTOCResp: %s '%s'\n", f.name, t.data());
  }
  static const unsigned oFsName = cuFieldOff(C, "fsName");
  return getText(sess, verb, oFsName, CU_KIND_OBJSET_FS, fsName, CU_OBJSET_TEXT_SIZE, unicode);
}

}  // namespace

// ---- Builders ----

int cuObjectDescQry(Sess_o* sess, uint8_t objectSetType, const char* node, const char* owner,
                    const nfDate* insLower, const nfDate* insUpper, const char* descr) {
  // Sends its query without calling cuBeginTxn, unlike the two file-space queries further down.
  // Any text that cannot be put ends the call before the send, so no partly filled query goes out.
  constexpr unsigned C = VB_ObjectDescQry;
  CuBuild b;
  int rc = cuBuildStart(sess, C, b, RC_SESSION_FAILURE);
  if (rc != RC_OK) return rc;
  cuPutU8(b, cuFieldOff(C, "version"), kDescQryVersion);
  // The description keeps its case and has a field kind of its own here; cuObjectSetQuery sends
  // its description as CU_KIND_OBJSET.
  if ((rc = putText(b, sess, cuFieldOff(C, "node"), CU_KIND_OTHER, ENCODE_NONE, upper7(node))) !=
          RC_OK ||
      (rc = putText(b, sess, cuFieldOff(C, "descr"), CU_KIND_OBJSET_DESC_QRY, ENCODE_ALL,
                    descr != nullptr ? descr : "")) != RC_OK ||
      (rc = putText(b, sess, cuFieldOff(C, "owner"), CU_KIND_OWNER, ENCODE_ALL,
                    ownerOrAny(owner))) != RC_OK)
    return rc;
  cuPutDate(b, cuFieldOff(C, "insDateLowerBound"), dateOrZero(insLower));
  cuPutDate(b, cuFieldOff(C, "insDateUpperBound"), dateOrZero(insUpper));
  cuPutU8(b, cuFieldOff(C, "objectSetType"), objectSetType);
  return sendOrLog(sess, b, "cuObjectDescQry: Received rc: %d trying to send ObjectDescQry verb\n");
}

int cuObjectSetQuery(Sess_o* sess, const char* node, const char* owner, const char* objectSetName,
                     uint8_t objectSetType, const char* descr, const nfDate* insLower,
                     const nfDate* insUpper, const nfDate* expLower, const nfDate* expUpper,
                     uint8_t dataType, int tocWanted) {
  // Like cuObjectDescQry, but it also selects by set name, expiration range, data type and table
  // of contents.
  constexpr unsigned C = VB_ObjectSetQuery;
  CuBuild b;
  int rc = cuBuildStart(sess, C, b, RC_SESSION_FAILURE);
  if (rc != RC_OK) return rc;
  cuPutU8(b, cuFieldOff(C, "version"), kSetQryVersion);
  if ((rc = putText(b, sess, cuFieldOff(C, "node"), CU_KIND_OTHER, ENCODE_NONE, upper7(node))) !=
          RC_OK ||
      (rc = putText(b, sess, cuFieldOff(C, "owner"), CU_KIND_OWNER, ENCODE_ALL,
                    ownerOrAny(owner))) != RC_OK ||
      (rc = putText(b, sess, cuFieldOff(C, "objectSetName"), CU_KIND_OTHER, ENCODE_ALL,
                    upperAll(objectSetName))) != RC_OK)
    return rc;
  cuPutU8(b, cuFieldOff(C, "objectSetType"), objectSetType);
  if ((rc = putText(b, sess, cuFieldOff(C, "descr"), CU_KIND_OBJSET, ENCODE_ALL,
                    descr != nullptr ? descr : "")) != RC_OK)
    return rc;
  // Each of the four bounds may be null on its own, which leaves that side of its range a zero
  // date.
  cuPutDate(b, cuFieldOff(C, "insDateLowerBound"), dateOrZero(insLower));
  cuPutDate(b, cuFieldOff(C, "insDateUpperBound"), dateOrZero(insUpper));
  cuPutDate(b, cuFieldOff(C, "expDateLowerBound"), dateOrZero(expLower));
  cuPutDate(b, cuFieldOff(C, "expDateUpperBound"), dateOrZero(expUpper));
  cuPutU8(b, cuFieldOff(C, "objectSetDataType"), dataType);
  // Only the low byte of tocWanted travels: 1 arrives as 1, and -1 would arrive as 255.
  cuPutU8(b, cuFieldOff(C, "tocReqd"), static_cast<unsigned>(tocWanted) & 0xFF);
  return sendOrLog(sess, b,
                   "cuObjectSetQuery: Received rc: %d trying to send ObjectSetQuery verb\n");
}

int cuObjectSetContentsQuery(Sess_o* sess, const char* setNode, const char* setOwner,
                             const char* objectSetName, uint8_t objectSetType, const char* node,
                             const char* owner, uint8_t objType, fileSpec_t* spec) {
  // Carries two node and owner pairs: setNode and setOwner go with the set's name, node and owner
  // with the objects asked for. Both owners default to "*".
  constexpr unsigned C = VB_ObjectSetContentsQuery;
  CuBuild b;
  int rc = cuBuildStart(sess, C, b, RC_SESSION_FAILURE);
  if (rc != RC_OK) return rc;
  cuPutU8(b, cuFieldOff(C, "version"), kContentsQryVersion);
  if ((rc = putText(b, sess, cuFieldOff(C, "setNode"), CU_KIND_OTHER, ENCODE_NONE,
                    upper7(setNode))) != RC_OK ||
      (rc = putText(b, sess, cuFieldOff(C, "setOwner"), CU_KIND_OTHER, ENCODE_ALL,
                    ownerOrAny(setOwner))) != RC_OK ||
      (rc = putText(b, sess, cuFieldOff(C, "objectSetName"), CU_KIND_OTHER, ENCODE_NONE,
                    upperAll(objectSetName))) != RC_OK)
    return rc;
  cuPutU8(b, cuFieldOff(C, "objectSetType"), objectSetType);
  if ((rc = putText(b, sess, cuFieldOff(C, "node"), CU_KIND_OTHER, ENCODE_NONE, upper7(node))) !=
          RC_OK ||
      (rc = putText(b, sess, cuFieldOff(C, "owner"), CU_KIND_OWNER, ENCODE_ALL,
                    ownerOrAny(owner))) != RC_OK)
    return rc;
  cuPutU8(b, cuFieldOff(C, "objType"), objType);
  struct Name {
    const char* field;
    unsigned char kind;
    const char* text;
  };
  // A null spec, or a null part of one, is sent as an empty text and not left out.
  const Name names[] = {{"fsName", CU_KIND_OBJSET_FS, spec != nullptr ? spec->fs : nullptr},
                        {"hl", CU_KIND_HL, spec != nullptr ? spec->hl : nullptr},
                        {"ll", CU_KIND_LL, spec != nullptr ? spec->ll : nullptr}};
  for (const Name& n : names) {
    std::string text = n.text != nullptr ? n.text : "";
    // Whether a name is upper-cased depends on the client type and spec, unlike node names, which
    // are always upper-cased. It happens on the copy, so the strings in spec keep their case.
    cuUpper(text.data(), cuGetClientType(sess), spec);
    if ((rc = putText(b, sess, cuFieldOff(C, n.field), n.kind, ENCODE_ALL, text)) != RC_OK)
      return rc;
  }
  return sendOrLog(
      sess, b,
      "cuObjectSetContentsQuery: Received rc: %d trying to send ObjectSetContentsQuery verb\n");
}

int cuFSObjSetQry(Sess_o* sess, const char* node, const char* fsName, const char* objSetName,
                  const uint8_t* volType, int keepCase, int unicode) {
  constexpr unsigned C = VB_FSObjectSetQry;
  // The transaction is opened before the build is started, and a failure there sends nothing.
  int rc = beginOrLog(sess, "cuFSObjectSetQry");
  if (rc != RC_OK) return rc;
  CuBuild b;
  if ((rc = cuBuildStart(sess, C, b, RC_SESSION_FAILURE)) != RC_OK) return rc;
  // A null argument leaves its field as cuBuildStart set it, whereas the builders above put an
  // empty text. An empty string that is not null is still put.
  if (node != nullptr && (rc = putText(b, sess, cuFieldOff(C, "node"), CU_KIND_OTHER, ENCODE_NONE,
                                       upper7(node), unicode)) != RC_OK)
    return rc;
  if (fsName != nullptr && (rc = putText(b, sess, cuFieldOff(C, "fsName"), CU_KIND_FS, ENCODE_ALL,
                                         fsName, unicode)) != RC_OK)
    return rc;
  // Passed by pointer so that every value of the byte, 0 included, can be asked for and null can
  // mean not given.
  if (volType != nullptr) cuPutU8(b, cuFieldOff(C, "volType"), *volType);
  if (objSetName != nullptr &&
      (rc = putText(b, sess, cuFieldOff(C, "objSetName"), CU_KIND_OTHER, ENCODE_NONE,
                    keepCase == 1 ? std::string(objSetName) : upperAll(objSetName), unicode)) !=
          RC_OK)
    return rc;
  return sendOrLog(sess, b, "cuFSObjectSetQry:  error sending verb - rc = %d\n");
}

int cuObjectSetforFSQuery(Sess_o* sess, const char* node, const char* fsName, int unicode) {
  constexpr unsigned C = VB_ObjectSetforFSQuery;
  // Null arguments are replaced by "" because printing a null pointer with %s is undefined.
  TRACE(TR_VERBINFO, "cuObjectSetforFSQuery: node '%s', file space '%s'\n",
        node != nullptr ? node : "", fsName != nullptr ? fsName : "");
  int rc = beginOrLog(sess, "cuObjectSetforFSQuery");
  if (rc != RC_OK) return rc;
  CuBuild b;
  if ((rc = cuBuildStart(sess, C, b, RC_SESSION_FAILURE)) != RC_OK) return rc;
  cuPutU16(b, cuFieldOff(C, "verbVersion"), kForFsQryVersion);
  // As in cuFSObjSetQry, null leaves the field alone; the file-space name is sent in the case
  // given.
  if (node != nullptr && (rc = putText(b, sess, cuFieldOff(C, "node"), CU_KIND_OTHER, ENCODE_NONE,
                                       upper7(node), unicode)) != RC_OK)
    return rc;
  if (fsName != nullptr && (rc = putText(b, sess, cuFieldOff(C, "fsName"), CU_KIND_FS, ENCODE_ALL,
                                         fsName, unicode)) != RC_OK)
    return rc;
  return sendOrLog(sess, b, "cuObjectSetforFSQuery:  error sending verb - rc = %d\n");
}

// ---- Readers ----

int cuGetObjectDescQryResp(Sess_o* sess, char* descr, char* owner, nfDate* insDate,
                           uint8_t* descrVer, uint8_t* objectSetType) {
  // One description per call. Every result pointer may be null, and its field is then skipped.
  constexpr unsigned C = VB_ObjectDescQryResp;
  static const StreamRules kRules{
      C, 0, false, "cuObjectDescQryResp: Server aborted txn, reason: %d\n",
      "cuObjectDescQryResp: Out of sequence verb received; EndTxn wanted\n"};
  unsigned char* verb = nullptr;
  unsigned code = 0;
  bool answer = false;
  int rc = recvInStream(sess, kRules, &verb, &code, &answer);
  // Without an answer rc already tells why, be it the end, a confirmation, a volume question or a
  // failure, and no result has been written.
  if (!answer) return rc;
  if (descr != nullptr &&
      (rc = getText(sess, verb, cuFieldOff(C, "descr"), CU_KIND_OBJSET, descr,
                    CU_OBJSET_TEXT_SIZE, 0)) != RC_OK)
    return rc;
  // descr may already be filled when this one fails, so the results count only together with
  // RC_OK.
  if (owner != nullptr &&
      (rc = getText(sess, verb, cuFieldOff(C, "owner"), CU_KIND_OBJSET, owner,
                    CU_OBJSET_TEXT_SIZE, 0)) != RC_OK)
    return rc;
  if (insDate != nullptr) *insDate = getDate(verb, cuFieldOff(C, "insDate"));
  if (descrVer != nullptr) *descrVer = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(C, "descrVer")));
  if (objectSetType != nullptr)
    *objectSetType = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(C, "objectSetType")));
  return RC_OK;
}

int cuGetObjectSetQryResp(Sess_o* sess, cuObjectSetInfo* out) {
  constexpr unsigned C = VB_ObjectSetInsNorm;
  static const StreamRules kRules{
      C, 0, false, "cuObjectSetQryResp: Server aborted txn, reason: %d\n",
      "cuObjectSetQryResp: Out of sequence verb received; EndTxn wanted\n"};
  // Cleared before anything can fail, so a return before the list is read leaves null here and not
  // a pointer from an earlier call.
  out->fsNameList = nullptr;
  unsigned char* verb = nullptr;
  unsigned code = 0;
  bool answer = false;
  int rc = recvInStream(sess, kRules, &verb, &code, &answer);
  if (!answer) return rc;
  struct Text {
    const char* field;
    char* dest;
  };
  // These go directly into out, one after another; a failure leaves the earlier ones filled and
  // the rest unchanged.
  const Text checked[] = {{"nodeName", out->nodeName},
                          {"platform", out->platform},
                          {"domainName", out->domainName},
                          {"objectSetName", out->objectSetName}};
  for (const Text& t : checked)
    if ((rc = getText(sess, verb, cuFieldOff(C, t.field), CU_KIND_OBJSET, t.dest,
                      CU_OBJSET_TEXT_SIZE, 0)) != RC_OK)
      return rc;
  out->objectSetType = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(C, "objectSetType")));
  out->tocExists = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(C, "tocExists")));

  unsigned char* list = nullptr;
  unsigned short listLen = 0;
  // The pointer leads into the verb and the length excludes a terminator, so the copy gets listLen
  // + 1 bytes; an empty list still allocates one byte.
  if ((rc = cuGetField(verb, cuFieldOff(C, "fsNameList"), &list, &listLen)) != RC_OK) return rc;
  // The list may be of any length the field allows, so it has its own buffer.
  auto* names = static_cast<char*>(rvqMalloc(listLen + 1u, trSrcFile, __LINE__));
  if (names == nullptr) return RC_NO_MEMORY;
  // Until the conversion has succeeded the buffer belongs to this function, which frees it on
  // failure so that out->fsNameList stays null.
  if ((rc = cuExtractVerb(CU_KIND_OBJSET, names, list, listLen, sess)) != RC_OK) {
    rvqFree(names, trSrcFile, __LINE__);
    return rc;
  }
  // From here the buffer belongs to the caller, also when one of the texts below fails and its
  // code is returned.
  out->fsNameList = names;

  const Text more[] = {{"descr", out->descr},
                       {"command", out->command},
                       {"langAttr", out->langAttr},
                       {"owner", out->owner}};
  for (const Text& t : more)
    if ((rc = getText(sess, verb, cuFieldOff(C, t.field), CU_KIND_OBJSET, t.dest,
                      CU_OBJSET_TEXT_SIZE, 0)) != RC_OK)
      return rc;
  out->retention = cuGetU32(verb, cuFieldOff(C, "retention"));
  out->generationDate = getDate(verb, cuFieldOff(C, "generationDate"));
  out->objId = getU64(verb, cuFieldOff(C, "objIdHi"), cuFieldOff(C, "objIdLo"));
  // Informational only: a name that cannot be had leaves the result empty.
  out->serverName[0] = '\0';
  // Cleared again after a failure, since the conversion may have written part of the name; the
  // call goes on with the remaining fields.
  if (getText(sess, verb, cuFieldOff(C, "serverName"), CU_KIND_OBJSET, out->serverName,
              CU_OBJSET_TEXT_SIZE, 0) != RC_OK)
    out->serverName[0] = '\0';
  out->protocol = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(C, "protocol")));
  out->dataType = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(C, "dataType")));
  out->baseObjId = getU64(verb, cuFieldOff(C, "baseObjIdHi"), cuFieldOff(C, "baseObjIdLo"));
  out->nodeNmList[0] = '\0';
  // Treated like serverName: a list that does not fit becomes empty and does not cost the caller
  // the whole answer.
  if (getText(sess, verb, cuFieldOff(C, "nodeNmList"), CU_KIND_OBJSET, out->nodeNmList,
              CU_OBJSET_TEXT_SIZE, 0) != RC_OK)
    out->nodeNmList[0] = '\0';
  out->baseDataType = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(C, "baseDataType")));
  return RC_OK;
}

int cuGetObjectSetTOCResp(Sess_o* sess, char* fsName, char* hl, char* ll, Attrib* attr,
                          ServerAttrib* srv, int unicode) {
  // Accepts two answer verbs, one for objects and one for file spaces. Every volume question gives
  // RC_OBJSET_VOLUME_FIRST, whatever its order byte says.
  static const StreamRules kRules{
      VB_ObjectInsNorm, VB_ObjectSetTOC, true,
      "cuGetObjectSetTocResp: Server aborted txn, reason: %d\n",
      "cuGetObjectSetTocResp: Out of sequence verb received; EndTxn wanted\n"};
  // Both are cleared before the receive, so they are zero at the end of the stream and for file
  // spaces too. Neither pointer may be null.
  memset(attr, 0, sizeof *attr);
  memset(srv, 0, sizeof *srv);
  unsigned char* verb = nullptr;
  unsigned code = 0;
  bool answer = false;
  int rc = recvInStream(sess, kRules, &verb, &code, &answer);
  if (!answer) return rc;
  // The caller's unicode flag applies to this verb only; an object's verb decides by its own
  // version and code page.
  if (code == VB_ObjectSetTOC) return readTocFileSpace(sess, verb, fsName, unicode);
  return readTocObject(sess, verb, fsName, hl, ll, attr, srv);
}

int cuGetFSObjSetQryResp(Sess_o* sess, char* fsName, uint32_t* fsID, char* fsType,
                         unsigned char* fsInfo, uint16_t* fsInfoLen, char* dirDelimiter,
                         uint16_t* codePage, nfDate* backStart, nfDate* backComplete,
                         nfDate* incrImageDate, uint8_t* renameState) {
  constexpr unsigned C = VB_FSQryRespEnhanced;
  // Two null formats select the numbered catalogue messages for an abort and a stray verb.
  static const StreamRules kRules{C, 0, false, nullptr, nullptr};
  unsigned char* verb = nullptr;
  unsigned code = 0;
  // Receives by itself and not through recvInStream, because here a receive failure is logged
  // before it is returned.
  int rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) {
    trLogDiagMsg(trSrcFile, __LINE__, TR_SESSION, "cuGetObjSetFSQryResp: error receiving verb %d\n",
                 rc);
    return rc;
  }
  bool answer = false;
  rc = classify(verb, code, kRules, &answer);
  if (!answer) return rc;
  // Read first, even if the caller does not want it, as the conversion of fsName and fsType
  // depends on it.
  const uint16_t cp = static_cast<uint16_t>(cuGetU16(verb, cuFieldOff(C, "codePage")));
  const int unicode = cp == kCodePageUcs2 ? 1 : 0;
  if (fsName != nullptr && (rc = getText(sess, verb, cuFieldOff(C, "fsName"), CU_KIND_OBJSET_FS,
                                         fsName, CU_OBJSET_TEXT_SIZE, unicode)) != RC_OK)
    return rc;
  if (fsID != nullptr) *fsID = cuGetU32(verb, cuFieldOff(C, "fsID"));
  if (fsType != nullptr && (rc = getText(sess, verb, cuFieldOff(C, "fsType"), CU_KIND_OBJSET,
                                         fsType, CU_OBJSET_TEXT_SIZE, unicode)) != RC_OK)
    return rc;
  unsigned char* info = nullptr;
  unsigned short infoLen = 0;
  if ((rc = cuGetField(verb, cuFieldOff(C, "fsInfo"), &info, &infoLen)) != RC_OK) return rc;
  // At most CU_OBJSET_FSINFO_COPY bytes are copied, but *fsInfoLen reports the full length of the
  // field, so a caller must limit its reads to the smaller of the two.
  if (fsInfo != nullptr && infoLen != 0)
    memcpy(fsInfo, info, infoLen < CU_OBJSET_FSINFO_COPY ? infoLen : CU_OBJSET_FSINFO_COPY);
  if (fsInfoLen != nullptr) *fsInfoLen = infoLen;
  if (dirDelimiter != nullptr)
    *dirDelimiter = static_cast<char>(verb[cuFieldOff(C, "dirDelimiter")]);
  if (codePage != nullptr) *codePage = cp;
  if (backStart != nullptr) *backStart = getDate(verb, cuFieldOff(C, "backStartDate"));
  if (backComplete != nullptr) *backComplete = getDate(verb, cuFieldOff(C, "backCompleteDate"));
  if (incrImageDate != nullptr) *incrImageDate = getDate(verb, cuFieldOff(C, "incrImageDate"));
  // Without the capability bit *renameState is not written, so the caller should set a starting
  // value.
  if (renameState != nullptr && sess->sessTestFuncMap(sess, CU_FUNC_FS_RENAME_STATE))
    *renameState = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(C, "fsRenameState")));
  return RC_OK;
}

// ---- The volume question ----

int cuGetVolumeInfoRequest(Sess_o* sess, uint8_t* volumeOrder, uint8_t* volumeNumber) {
  // Waits for a volume question and nothing else: an EndTxn or a confirmation gives
  // RC_SESSION_FAILURE here, because classify is not involved. Both results are optional.
  constexpr unsigned C = VB_GetVolumeInfo;
  unsigned char* verb = nullptr;
  unsigned code = 0;
  int rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) return rc;
  if (code != C || !fixedPartArrived(verb, code)) return RC_SESSION_FAILURE;
  if (volumeOrder != nullptr)
    *volumeOrder = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(C, "volumeOrder")));
  if (volumeNumber != nullptr)
    *volumeNumber = static_cast<uint8_t>(cuGetU8(verb, cuFieldOff(C, "volumeNumber")));
  return RC_OK;
}

int cuSendGetVolumeInfoResp(Sess_o* sess, uint8_t volumeType, const char* volumeName,
                            const void* recSpecs, uint16_t recSpecsLen) {
  constexpr unsigned C = VB_GetVolumeInfoResp;
  CuBuild b;
  int rc = cuBuildStart(sess, C, b, RC_SESSION_FAILURE);
  if (rc != RC_OK) return rc;
  cuPutU8(b, cuFieldOff(C, "version"), CU_VOLINFO_RESP_VERSION);
  cuPutU8(b, cuFieldOff(C, "volumeType"), volumeType);
  // A null recSpecs forces the length to 0, so recSpecsLen counts only when there is data.
  cuPutBin(b, cuFieldOff(C, "recSpecs"), recSpecs, recSpecs != nullptr ? recSpecsLen : 0);
  // The volume name goes out in the case given, and null is sent as an empty text.
  if ((rc = putText(b, sess, cuFieldOff(C, "volumeName"), CU_KIND_OTHER, ENCODE_NONE,
                    volumeName != nullptr ? volumeName : "")) != RC_OK)
    return rc;
  return sendOrLog(sess, b,
                   "cuSendGetVolumeInfoResp: Received rc: %d trying to send "
                   "GetVolumeInfoResp verb\n");
}
