/*
 * Builds and sends the verbs for retrieves by object id, no-query restores, the restore query, its
 * cancellation, object deletion and open registration, and drains a restore the client gives up. A
 * sender starts a CuBuild, appends its texts to the variable area in call order and hands it to
 * cuBuildSend; a failing step returns its code before that verb goes out. After cuRestQry,
 * cuGetRestQryResp is called again and again until it returns something other than 0. Cancellation
 * and open registration each run in a transaction of their own. Between calls only looked-up field
 * offsets and sizes are kept, in statics.
 */
#include "common/cu/curestor.h"

#include <cassert>
#include <cctype>
#include <cstring>
#include <string>

#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/cu/cuobjset.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/string/dstringutils.h"
#include "common/thrd/instr.h"
#include "common/unx/byteorder.h"
#include "common/unx/clhooks.h"
#include "common/unx/psmutex.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Catalogue messages of this unit.
constexpr unsigned kMsgRtrvSendFailed = 20129;
constexpr unsigned kMsgNqrSendFailed = 22181;
constexpr unsigned kMsgRestQrySendFailed = 22227;
constexpr unsigned kMsgQueryAborted = 20120;
constexpr unsigned kMsgUnexpectedVerb = 20732;
constexpr unsigned kMsgObjDelSendFailed = 20055;
constexpr unsigned kMsgOpenRegContact = 20130;
constexpr unsigned kMsgOpenRegBeginTxn = 20131;
constexpr unsigned kMsgOpenRegSend = 20133;
constexpr unsigned kMsgOpenRegEndTxn = 20134;

// The confirm request of the EndTxnResp that aborts a drained restore.
constexpr unsigned char CONFIRM_REQUESTED = 1;

// cuOpenReg sizes its working copy of the verifier as this plus one for the terminator, and the
// wipe bound below is computed from it, so both follow a change here.
constexpr unsigned kVerifierMax = 64;
constexpr unsigned kContactLimit = 256;  // a contact is shorter than this
// cuGetRestQryResp passes this size for the caller's node and owner buffers, so a buffer given
// there must hold at least 65 bytes.
constexpr unsigned kNameResult = 65;     // node and owner results of the restore query

// The variable area of a verb that held a password, in the worst case of its
// texts' conversion: what is wiped when the build stops half-way.
constexpr unsigned kOpenRegWipeBound = 12 + 4 * (kVerifierMax + kContactLimit);

// Keeps an instrumentation category open for the lifetime of the object, so that whichever way the
// scope is left closes it. Copying is deleted because a copy would end the category a second time.
class InstrScope {
 public:
  explicit InstrScope(categories c) : c_(c) { instrObj.beginCategory(c_); }
  ~InstrScope() { instrObj.endCategory(c_); }
  InstrScope(const InstrScope&) = delete;
  InstrScope& operator=(const InstrScope&) = delete;

 private:
  categories c_;
};

// A send of the data-verb category.
int sendData(Sess_o* sess, CuBuild& b) {
  // Only the send is counted, not the build before it. The destructor closes the category once
  // cuBuildSend has produced the result.
  InstrScope scope(instrDataVerb);
  return cuBuildSend(sess, b);
}

// Works on a copy because StrUpper7Bit changes its argument in place and the callers pass const
// names.
std::string upper7(const char* s) {
  std::string out(s);
  StrUpper7Bit(out.data());
  return out;
}

// A text field inserted under its descriptor; text may be read only.
int putText(CuBuild& b, Sess_o* sess, unsigned descOff, unsigned char kind, encode_t mode,
            const std::string& text) {
  // cuPutText takes a writable pointer and no length, so it gets a private copy whose terminator
  // marks the end.
  std::string copy(text);
  return cuPutText(b, sess, descOff, kind, mode, copy.data());
}

// Bytes the variable area may still take: descriptors, qualifierStart and a
// short header's total length are 16-bit.
unsigned varRoom(const CuBuild& b) {
  // With the short header the total length covers the fixed part too, so varOff is taken off
  // first: a varOff of 40 leaves 65535 - 40 = 65495 bytes. Otherwise CU_VAR_AREA_MAX bounds the
  // area by itself.
  const unsigned limit =
      cuHdrLen(b.code) == CU_SHORT_HDR_LEN ? 0xFFFF - b.varOff : CU_VAR_AREA_MAX;
  // The comparison comes before the subtraction because the values are unsigned: a full area must
  // give 0, not a huge number.
  return b.varLen < limit ? limit - b.varLen : 0;
}

// A text converted at the end of the variable area with the file
// specification's Unicode and HFS flags; *len gets the bytes placed. The
// conversion reports a 16-bit length, so a text that cannot fit is refused
// before it goes in (136).
int insertSpecText(CuBuild& b, Sess_o* sess, const fileSpec_t* spec, unsigned char kind,
                   std::string text, unsigned short* len) {
  if (text.size() > varRoom(b)) return RC_SESSION_FAILURE;
  // The bytes land at the end of the variable area, but varLen stays as it was. The caller has to
  // take *len into the build, through cuSetDesc or by raising varLen, before it appends anything
  // else, or the next text would overwrite this one.
  return cuInsertVerb(kind, ENCODE_ALL, text.data(), cuVarEnd(b), len, sess, spec->fsCsType,
                      cuGetClientType(sess), spec->bIsMacHfsFS);
}

// The case rule is cuUpper's, picked by client type and file specification. Only the characters
// are handed over, so the string keeps its size.
void upperName(std::string& name, Sess_o* sess, fileSpec_t* spec) {
  cuUpper(name.data(), cuGetClientType(sess), spec);
}

// The high-level name of the qualifier: the path with the delimiter appended
// unless it already ends in '*' or the delimiter, so the server matches
// everything below it.
std::string qualifierHigh(const fileSpec_t* spec) {
  std::string hl = spec->hl != nullptr ? spec->hl : "";
  const std::string delim = spec->dirDelimiterStr;
  if (hl.empty()) return delim;
  const char last = hl.back();
  // Only the first character of the delimiter string is compared. An empty delimiter string passes
  // the test too and then appends nothing.
  if (last != '*' && (delim.empty() || last != delim[0])) hl += delim;
  return hl;
}

// The low-level name: without its leading delimiter, "*" when empty.
std::string qualifierLow(const fileSpec_t* spec) {
  // With '/' as the delimiter, "/a.txt" gives "a.txt" and "//a" gives "/a", because at most one
  // delimiter is removed.
  std::string ll = spec->ll != nullptr ? spec->ll : "";
  if (!ll.empty() && ll[0] == spec->dirDelimiter) ll.erase(0, 1);
  // Tested after the delimiter has been removed, so that a name consisting of the delimiter alone
  // also becomes "*".
  if (ll.empty()) ll = "*";
  return ll;
}

// Places one qualifier name after its u16 length at the end of the variable area.
int putQualifierName(CuBuild& b, Sess_o* sess, const fileSpec_t* spec, unsigned char kind,
                     const std::string& name) {
  // A qualifier that outgrows the 16-bit lengths would go out wrapped.
  if (varRoom(b) < 2) return RC_SESSION_FAILURE;
  // The place of the length is remembered before varLen moves past it, because the value is known
  // only after the conversion. A name that converts to 5 bytes takes 7 in all: two for the length,
  // then the text.
  unsigned char* lenAt = cuVarEnd(b);
  b.varLen += 2;
  unsigned short len = 0;
  int rc = insertSpecText(b, sess, spec, kind, name, &len);
  if (rc != 0) return rc;
  // insertSpecText tested the size before the conversion, which may lengthen a text. The converted
  // length is therefore measured again before it is stored and counted.
  if (len > varRoom(b)) return RC_SESSION_FAILURE;
  SetTwo(lenAt, len);
  b.varLen += len;
  return 0;
}

// Offsets of the no-query restore's fields in one of its two verbs.
struct NqrLayout {
  // Kept with the offsets so that the builder starts the very verb they were looked up for.
  unsigned code;
  unsigned node, fsID, objType, owner, pitRestDate, requestMigrInfo, confirmsRequested,
      aclInfoRequested, mountWait, qualifierCount, qualifierStart, includeTopDir, restart,
      maxTxnByteLimit, minFileSize, options, processLAN, timeStamp, stAgentName;
};

// Looks the fields up by name, so both no-query restore verbs must have all of these names in the
// catalogue. The callers hold the result in a static and pay for the search once per verb.
NqrLayout nqrLayout(unsigned code) {
  NqrLayout l;
  l.code = code;
  l.node = cuFieldOff(code, "node");
  l.fsID = cuFieldOff(code, "fsID");
  l.objType = cuFieldOff(code, "objType");
  l.owner = cuFieldOff(code, "owner");
  l.pitRestDate = cuFieldOff(code, "pitRestDate");
  l.requestMigrInfo = cuFieldOff(code, "requestMigrInfo");
  l.confirmsRequested = cuFieldOff(code, "confirmsRequested");
  l.aclInfoRequested = cuFieldOff(code, "aclInfoRequested");
  l.mountWait = cuFieldOff(code, "mountWait");
  l.qualifierCount = cuFieldOff(code, "qualifierCount");
  l.qualifierStart = cuFieldOff(code, "qualifierStart");
  l.includeTopDir = cuFieldOff(code, "includeTopDir");
  l.restart = cuFieldOff(code, "restart");
  l.maxTxnByteLimit = cuFieldOff(code, "maxTxnByteLimit");
  l.minFileSize = cuFieldOff(code, "minFileSize");
  l.options = cuFieldOff(code, "options");
  l.processLAN = cuFieldOff(code, "processLAN");
  l.timeStamp = cuFieldOff(code, "timeStamp");
  l.stAgentName = cuFieldOff(code, "stAgentName");
  return l;
}

// Builds either no-query restore verb, with the layout and the enhanced flag chosen by the caller
// as a matching pair. The variable area is filled in the order node, owner, stAgentName, qualifier
// pair, options; that order matters, whereas the fixed fields could be set in any sequence.
int buildNoQryRestore(Sess_o* sess, const NqrLayout& l, bool enhanced, fileSpec_t* spec,
                      const char* node, const char* owner, const RestartOpts_t* opts,
                      uint8_t restart, const unsigned char* options, uint16_t optionsLen,
                      const nfDate* pitDate, const uint8_t* lanPath, const nfDate* timeStamp,
                      const char* stAgentName) {
  // The verb names the file space by number alone, so a specification whose fsID is still 0 is a
  // caller's error. As an assert, the check disappears when NDEBUG is defined.
  assert(spec != nullptr && spec->fsID != 0 && opts != nullptr);
  CuBuild b;
  int rc = cuBuildStart(sess, l.code, b, RC_SESSION_FAILURE);
  if (rc != 0) return rc;
  if (enhanced) {
    static const unsigned oVersion = cuFieldOff(VB_NoQueryRestoreEnh, "version");
    cuPutU8(b, oVersion, 1);
  }
  // Only a null node is left out; an empty string is still inserted as a field.
  if (node != nullptr && (rc = putText(b, sess, l.node, 9, ENCODE_NONE, upper7(node))) != 0)
    return rc;
  cuPutU32(b, l.fsID, spec->fsID);
  const std::string ownerText = owner != nullptr && owner[0] != '\0' ? owner : "*";
  if ((rc = putText(b, sess, l.owner, 8, ENCODE_ALL, ownerText)) != 0) return rc;
  // Without this capability the three LAN-free values are dropped silently: the caller gets no
  // error for having passed them. With it, the time stamp is written even when the caller gave
  // none.
  if (sess->sessTestFuncMap(sess, CAP_LANFREE_FIELDS)) {
    if (lanPath != nullptr) cuPutU8(b, l.processLAN, *lanPath);
    nfDate stamp{};  // minus infinite
    if (timeStamp != nullptr) stamp = *timeStamp;
    cuPutDate(b, l.timeStamp, stamp);
    if (stAgentName != nullptr &&
        (rc = putText(b, sess, l.stAgentName, 9, ENCODE_ALL, stAgentName)) != 0)
      return rc;
  }
  cuPutU8(b, l.objType, opts->objType);
  cuPutU8(b, l.confirmsRequested, opts->confirmsRequested);
  cuPutU8(b, l.aclInfoRequested, opts->aclInfoRequested);
  cuPutU8(b, l.includeTopDir, opts->includeTopDir);
  cuPutU32(b, l.maxTxnByteLimit, opts->maxTxnByteLimit);
  cuPutU32(b, l.minFileSize, opts->minFileSize);
  cuPutU8(b, l.mountWait, opts->mountWait);
  // Sent as 0 whatever opts->requestMigrInfo holds.
  cuPutU8(b, l.requestMigrInfo, 0);
  cuPutU8(b, l.restart, restart);
  cuPutU16(b, l.qualifierCount, 1);
  // Has to be taken exactly here, after the texts above and before the first qualifier. If those
  // texts took 20 bytes, the pair starts at offset 20 of the variable area. A text inserted
  // between this line and the two names would be read as a qualifier's length.
  cuPutU16(b, l.qualifierStart, b.varLen);

  std::string hl = qualifierHigh(spec);
  // Only the high-level name is upper-cased differently for the enhanced verb; the low-level name
  // below is treated alike in both.
  if (enhanced)
    cuUpperHighName(hl.data(), cuGetClientType(sess), spec);
  else
    upperName(hl, sess, spec);
  if ((rc = putQualifierName(b, sess, spec, 1, hl)) != 0) return rc;
  std::string ll = qualifierLow(spec);
  upperName(ll, sess, spec);
  if ((rc = putQualifierName(b, sess, spec, 2, ll)) != 0) return rc;

  // Appended behind the qualifiers, so qualifierStart stays right. A null pointer forces the
  // length to 0, whatever optionsLen says.
  cuPutBin(b, l.options, options, options != nullptr ? optionsLen : 0);
  nfDate pit{};
  if (pitDate != nullptr) pit = *pitDate;
  cuPutDate(b, l.pitRestDate, pit);

  rc = sendData(sess, b);
  if (rc != 0) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgNqrSendFailed, rc);
  return rc;
}

// Serves both retrieve verbs. The enhanced one also carries a version and tocSetToken; for the
// plain verb that argument is ignored.
int sendObjRtrv(Sess_o* sess, unsigned code, const uint64_t* ids, uint16_t count,
                uint8_t repository, uint8_t mountWait, bool enhanced, uint32_t tocSetToken) {
  CuBuild b;
  int rc = cuBuildStart(sess, code, b, RC_SESSION_FAILURE);
  if (rc != 0) return rc;
  if (enhanced) cuPutU16(b, cuFieldOff(code, "verbVersion"), 1);
  cuPutU8(b, cuFieldOff(code, "repository"), repository);
  cuPutU8(b, cuFieldOff(code, "mountWait"), mountWait);
  if (enhanced) cuPutU32(b, cuFieldOff(code, "tocSetToken"), tocSetToken);
  // The ids are written straight into the variable area, and the descriptor is set afterwards with
  // their total length.
  unsigned char* list = cuVarEnd(b);
  for (unsigned i = 0; i < count; ++i) {
    // Each id takes 8 bytes, high half first: 0x0000000100000002 goes out as the four-byte values
    // 1 and 2, and three ids fill 24 bytes.
    SetFour(list + 8 * i, static_cast<unsigned>(ids[i] >> 32));
    SetFour(list + 8 * i + 4, static_cast<unsigned>(ids[i]));
  }
  cuSetDesc(b, cuFieldOff(code, "versIdList"), 8u * count);
  rc = sendData(sess, b);
  if (rc != 0) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgRtrvSendFailed, rc);
  return rc;
}

// Zeroes the verb that held a password, however the build ended. A lent
// buffer is no longer the sender's once the send was tried (the pool or the
// in-process peer has it): release() then leaves it alone.
class WipeVerb {
 public:
  explicit WipeVerb(CuBuild& b) : b_(b) {}
  void release() { released_ = true; }
  ~WipeVerb() {
    if (b_.verb == nullptr || released_) return;
    unsigned n = b_.varOff + b_.varLen;
    // A build that stopped inside a conversion may have left bytes that varLen does not count, so
    // at least 12 + 4 * (64 + 256) = 1292 bytes are cleared. A longer verb is cleared up to its
    // counted end.
    if (n < kOpenRegWipeBound) n = kOpenRegWipeBound;
    memset(b_.verb, 0, n);
  }
  WipeVerb(const WipeVerb&) = delete;
  WipeVerb& operator=(const WipeVerb&) = delete;

 private:
  CuBuild& b_;
  bool released_ = false;
};

}  // namespace

int cuObjRtrv(Sess_o* sess, const uint64_t* ids, uint16_t count, uint8_t repository,
              uint8_t mountWait) {
  return sendObjRtrv(sess, VB_ObjRtrv, ids, count, repository, mountWait, false, 0);
}

// Tests no capability itself, so choosing between this and cuObjRtrv is up to the caller.
int cuObjRtrvEnhanced(Sess_o* sess, const uint64_t* ids, uint16_t count, uint8_t repository,
                      uint8_t mountWait, uint32_t tocSetToken) {
  return sendObjRtrv(sess, VB_ObjRtrvEnhanced, ids, count, repository, mountWait, true,
                     tocSetToken);
}

// Callers need not know which verb the session supports: with CAP_NQR_ENHANCED the same arguments
// go to the enhanced form, which takes them unchanged.
int cuNoQryRestore(Sess_o* sess, fileSpec_t* spec, const char* node, const char* owner,
                   const RestartOpts_t* opts, uint8_t restart, const unsigned char* options,
                   uint16_t optionsLen, const nfDate* pitDate, const uint8_t* lanPath,
                   const nfDate* timeStamp, const char* stAgentName) {
  if (sess->sessTestFuncMap(sess, CAP_NQR_ENHANCED))
    return cuNoQryRestoreEnh(sess, spec, node, owner, opts, restart, options, optionsLen,
                             pitDate, lanPath, timeStamp, stAgentName);
  // Filled on the first call that gets this far and only read afterwards. The language guarantees
  // that a local static is initialised once, even when several threads arrive together.
  static const NqrLayout kLayout = nqrLayout(VB_NoQueryRestore);
  return buildNoQryRestore(sess, kLayout, false, spec, node, owner, opts, restart, options,
                           optionsLen, pitDate, lanPath, timeStamp, stAgentName);
}

// A direct call bypasses the capability test that cuNoQryRestore makes.
int cuNoQryRestoreEnh(Sess_o* sess, fileSpec_t* spec, const char* node, const char* owner,
                      const RestartOpts_t* opts, uint8_t restart, const unsigned char* options,
                      uint16_t optionsLen, const nfDate* pitDate, const uint8_t* lanPath,
                      const nfDate* timeStamp, const char* stAgentName) {
  static const NqrLayout kLayout = nqrLayout(VB_NoQueryRestoreEnh);
  return buildNoQryRestore(sess, kLayout, true, spec, node, owner, opts, restart, options,
                           optionsLen, pitDate, lanPath, timeStamp, stAgentName);
}

// Unlike the other no-query restores, this verb names the file space by text rather than by fsID,
// and each name has a descriptor of its own instead of a counted qualifier pair. The texts go in
// as set node, set owner, set name, node, owner, file space, high-level and low-level name.
int cuObjNoQryRestore(Sess_o* sess, const char* setNode, const char* setOwner,
                      const char* objectSetName, uint8_t objectSetType, const char* node,
                      const char* owner, uint8_t objType, fileSpec_t* spec, uint8_t includeTopDir,
                      uint8_t confirmsRequested, uint32_t minFileSize, uint32_t maxTxnByteLimit,
                      uint8_t lastRequested, uint32_t tocSetToken) {
  constexpr unsigned code = VB_ObjectNoQueryRestore;
  static const unsigned oVersion = cuFieldOff(code, "version");
  static const unsigned oSetNode = cuFieldOff(code, "setNode");
  static const unsigned oSetOwner = cuFieldOff(code, "setOwner");
  static const unsigned oSetName = cuFieldOff(code, "objectSetName");
  static const unsigned oSetType = cuFieldOff(code, "objectSetType");
  static const unsigned oNode = cuFieldOff(code, "node");
  static const unsigned oOwner = cuFieldOff(code, "owner");
  static const unsigned oObjType = cuFieldOff(code, "objType");
  static const unsigned oFsName = cuFieldOff(code, "fsName");
  static const unsigned oHl = cuFieldOff(code, "hl");
  static const unsigned oLl = cuFieldOff(code, "ll");
  static const unsigned oTopDir = cuFieldOff(code, "includeTopDir");
  static const unsigned oConfirms = cuFieldOff(code, "confirmsRequested");
  static const unsigned oMinSize = cuFieldOff(code, "minFileSize");
  static const unsigned oMaxTxn = cuFieldOff(code, "maxTxnByteLimit");
  static const unsigned oLast = cuFieldOff(code, "lastRequested");
  static const unsigned oToken = cuFieldOff(code, "tocSetToken");
  assert(spec != nullptr && setNode != nullptr);

  CuBuild b;
  int rc = cuBuildStart(sess, code, b, RC_SESSION_FAILURE);
  if (rc != 0) return rc;
  cuPutU8(b, oVersion, 2);
  if ((rc = putText(b, sess, oSetNode, 9, ENCODE_NONE, upper7(setNode))) != 0) return rc;
  const std::string setOwnerText = setOwner != nullptr && setOwner[0] != '\0' ? setOwner : "*";
  if ((rc = putText(b, sess, oSetOwner, 9, ENCODE_ALL, setOwnerText)) != 0) return rc;
  if (objectSetName != nullptr) {
    // StrUpper writes in place and objectSetName is const, hence the copy. Node names go through
    // the 7-bit variant instead.
    std::string name(objectSetName);
    StrUpper(name.data());
    if ((rc = putText(b, sess, oSetName, 9, ENCODE_NONE, name)) != 0) return rc;
  }
  cuPutU8(b, oSetType, objectSetType);
  if (node != nullptr && (rc = putText(b, sess, oNode, 9, ENCODE_NONE, upper7(node))) != 0)
    return rc;
  const std::string ownerText = owner != nullptr && owner[0] != '\0' ? owner : "*";
  if ((rc = putText(b, sess, oOwner, 8, ENCODE_ALL, ownerText)) != 0) return rc;
  cuPutU8(b, oObjType, objType);

  std::string fsName = spec->fs != nullptr && spec->fs[0] != '\0' ? spec->fs : "*";
  // Replaces the name chosen above even when spec->fs is set. Without a macHfsFsName the ordinary
  // name, or "*", stays.
  if (spec->bIsMacHfsFS == 1 && spec->macHfsFsName != nullptr) fsName = spec->macHfsFsName;
  unsigned short len = 0;
  if ((rc = insertSpecText(b, sess, spec, 5, fsName, &len)) != 0) return rc;
  // len is reused by the two names below, so it must go into its descriptor before the next
  // insertion overwrites it.
  cuSetDesc(b, oFsName, len);
  std::string hl = qualifierHigh(spec);
  upperName(hl, sess, spec);
  if ((rc = insertSpecText(b, sess, spec, 1, hl, &len)) != 0) return rc;
  cuSetDesc(b, oHl, len);
  std::string ll = qualifierLow(spec);
  upperName(ll, sess, spec);
  if ((rc = insertSpecText(b, sess, spec, 2, ll, &len)) != 0) return rc;
  cuSetDesc(b, oLl, len);

  cuPutU8(b, oTopDir, includeTopDir);
  cuPutU8(b, oConfirms, confirmsRequested);
  cuPutU32(b, oMinSize, minFileSize);
  cuPutU32(b, oMaxTxn, maxTxnByteLimit);
  cuPutU8(b, oLast, lastRequested);
  cuPutU32(b, oToken, tocSetToken);
  rc = sendData(sess, b);
  if (rc != 0)
    TRLOG(TR_SESSION, "cuObjNoQryRestore: Received rc: %d trying to send ObjNoQryRestore verb\n",
          rc);
  return rc;
}

// Only starts the query; the answers are fetched with cuGetRestQryResp. A null node is left out,
// while a null or empty owner goes out as "*".
int cuRestQry(Sess_o* sess, const char* node, const char* owner) {
  static const unsigned oNode = cuFieldOff(VB_RestoreQry, "node");
  static const unsigned oOwner = cuFieldOff(VB_RestoreQry, "owner");
  CuBuild b;
  int rc = cuBuildStart(sess, VB_RestoreQry, b, RC_SESSION_FAILURE);
  if (rc != 0) return rc;
  if (node != nullptr && (rc = putText(b, sess, oNode, 9, ENCODE_NONE, upper7(node))) != 0)
    return rc;
  const std::string ownerText = owner != nullptr && owner[0] != '\0' ? owner : "*";
  if ((rc = putText(b, sess, oOwner, 8, ENCODE_ALL, ownerText)) != 0) return rc;
  rc = cuBuildSend(sess, b);
  if (rc != 0) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgRestQrySendFailed, rc);
  return rc;
}

namespace {

// The two answer verbs carry the same fields at offsets of their own. Reading through this table
// lets one body in cuGetRestQryResp serve both.
struct RestQryLayout {
  unsigned node, owner, restStartTime, pitRestDate, requestMigrInfo, confirmsRequested,
      aclInfoRequested, mountWait, objType, includeTopDir, maxTxnByteLimit, minFileSize, options,
      sessionNum;
};

RestQryLayout restQryLayout(unsigned code) {
  RestQryLayout l;
  l.node = cuFieldOff(code, "node");
  l.owner = cuFieldOff(code, "owner");
  l.restStartTime = cuFieldOff(code, "restStartTime");
  l.pitRestDate = cuFieldOff(code, "pitRestDate");
  l.requestMigrInfo = cuFieldOff(code, "requestMigrInfo");
  l.confirmsRequested = cuFieldOff(code, "confirmsRequested");
  l.aclInfoRequested = cuFieldOff(code, "aclInfoRequested");
  l.mountWait = cuFieldOff(code, "mountWait");
  l.objType = cuFieldOff(code, "objType");
  l.includeTopDir = cuFieldOff(code, "includeTopDir");
  l.maxTxnByteLimit = cuFieldOff(code, "maxTxnByteLimit");
  l.minFileSize = cuFieldOff(code, "minFileSize");
  l.options = cuFieldOff(code, "options");
  l.sessionNum = cuFieldOff(code, "sessionNum");
  return l;
}

nfDate getDate(const unsigned char* verb, unsigned off) {
  nfDate d;
  // A date may lie at any byte offset, where reading through a cast pointer could be misaligned.
  // The bytes are taken as they are, so nfDate must have the layout of the wire field.
  memcpy(&d, verb + off, sizeof d);
  return d;
}

}  // namespace

// Reads one answer; null results are skipped. The results are stored step by step, so after an
// error node and owner may already be overwritten, while the options and opts are still untouched.
int cuGetRestQryResp(Sess_o* sess, char* node, char* owner, RestartOpts_t* opts,
                     unsigned char** options, uint16_t* optionsLen) {
  unsigned char* verb = nullptr;
  unsigned code = 0;
  int rc = cuRecvVerb(sess, &verb, &code);
  if (rc != 0) return rc;
  // The end of the list arrives as an EndTxn, whose code becomes the result. RC_FINISHED is the
  // regular end; it and CU_VOTE_ABORT are returned without a log entry, other codes are logged
  // first.
  if (code == VB_EndTxn) {
    rc = cuEndTxnRc(verb);
    if (rc != RC_FINISHED && rc != CU_VOTE_ABORT)
      trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgQueryAborted, rc);
    return rc;
  }
  if (code != VB_RestoreQryResp && code != VB_RestoreQryEnhResp) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgUnexpectedVerb, trVerbType(code));
    trLogVerb(trSrcFile, __LINE__, TR_SESSION, verb);
    return RC_SESSION_FAILURE;
  }
  static const RestQryLayout kShort = restQryLayout(VB_RestoreQryResp);
  static const RestQryLayout kEnh = restQryLayout(VB_RestoreQryEnhResp);
  const RestQryLayout& l = code == VB_RestoreQryResp ? kShort : kEnh;
  // The whole fixed part must lie inside what arrived before it is read.
  static const unsigned fixedShort = verbFindEntry(VB_RestoreQryResp)->varOffset;
  static const unsigned fixedEnh = verbFindEntry(VB_RestoreQryEnhResp)->varOffset;
  // varOffset is where the variable area begins, so a verb shorter than that lacks part of its
  // fixed fields. Each verb is held to its own minimum, since opts is filled below without further
  // length checks.
  if (cuVerbLen(verb) < (code == VB_RestoreQryResp ? fixedShort : fixedEnh)) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgUnexpectedVerb, trVerbType(code));
    return RC_SESSION_FAILURE;
  }

  if (node != nullptr &&
      (rc = cuGetText(sess, verb, l.node, 9, node, kNameResult)) != 0)
    return rc;
  if (owner != nullptr) {
    if ((rc = cuGetText(sess, verb, l.owner, 8, owner, kNameResult)) != 0) return rc;
    // An owner consisting of the single byte 0x18 is reported as "*"; a longer name that begins
    // with that byte is left alone. The replacement needs no more room than the text it
    // overwrites.
    if (owner[0] == '\x18' && owner[1] == '\0') strcpy(owner, "*");
  }
  unsigned char* p = nullptr;
  unsigned short n = 0;
  if ((rc = cuGetField(verb, l.options, &p, &n)) != 0) return rc;
  // No copy is made here: the caller gets the pointer cuGetField delivered, and the bytes last
  // only as long as the memory it points to.
  if (options != nullptr) *options = p;
  if (optionsLen != nullptr) *optionsLen = n;
  if (opts != nullptr) {
    opts->includeTopDir = static_cast<uint8_t>(cuGetU8(verb, l.includeTopDir));
    opts->objType = static_cast<uint8_t>(cuGetU8(verb, l.objType));
    opts->requestMigrInfo = static_cast<uint8_t>(cuGetU8(verb, l.requestMigrInfo));
    opts->mountWait = static_cast<uint8_t>(cuGetU8(verb, l.mountWait));
    opts->aclInfoRequested = static_cast<uint8_t>(cuGetU8(verb, l.aclInfoRequested));
    opts->confirmsRequested = static_cast<uint8_t>(cuGetU8(verb, l.confirmsRequested));
    opts->maxTxnByteLimit = cuGetU32(verb, l.maxTxnByteLimit);
    opts->minFileSize = cuGetU32(verb, l.minFileSize);
    opts->restStartTime = getDate(verb, l.restStartTime);
    opts->pitDate = getDate(verb, l.pitRestDate);
    opts->sessionNum = cuGetU32(verb, l.sessionNum);
  }
  return 0;
}

// The restore is identified by session number and start time together. The client opens the
// transaction, but its end is read from the server rather than sent, unlike in cuOpenReg.
int cuCancelRestore(Sess_o* sess, const RestartEntry_t* entry) {
  static const unsigned oSession = cuFieldOff(VB_CancelRestore, "sessionNum");
  static const unsigned oStart = cuFieldOff(VB_CancelRestore, "restStartTime");
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    TRLOG(TR_SESSION, "cuCancelRestore: Received rc: %d from cuBeginTxn\n", rc);
    return rc;
  }
  CuBuild b;
  rc = cuBuildStart(sess, VB_CancelRestore, b, RC_SESSION_FAILURE);
  // A failed start skips the fields and falls through to the same trace and return as a failed
  // send.
  if (rc == 0) {
    cuPutU32(b, oSession, entry->sessionNum);
    cuPutDate(b, oStart, entry->restStartTime);
    rc = cuBuildSend(sess, b);
  }
  if (rc != 0) {
    TRLOG(TR_SESSION, "cuCancelRestore: Received rc: %d trying to send CancelRestoreVerb\n", rc);
    return rc;
  }
  unsigned char vote = 0, reason = 0;
  rc = cuGetEndTxn(sess, &vote, &reason);
  if (rc != 0) {
    TRLOG(TR_SESSION, "cuCancelRestore: Received rc: %d trying to read a EndTxn verb\n", rc);
    return rc;
  }
  // An exchange that went through can still be a refusal: when the server votes abort, its reason
  // is the result.
  return vote == CU_VOTE_ABORT ? reason : 0;
}

// Neither opens a transaction nor reads an answer, so a 0 means that the verb was sent, not that
// the object is gone.
int cuObjectDel(Sess_o* sess, uint8_t repository, uint64_t objId) {
  static const unsigned oVersion = cuFieldOff(VB_ObjectDel, "version");
  static const unsigned oRepos = cuFieldOff(VB_ObjectDel, "repository");
  static const unsigned oIdHi = cuFieldOff(VB_ObjectDel, "versIdHi");
  static const unsigned oIdLo = cuFieldOff(VB_ObjectDel, "versIdLo");
  // Tested before a build is started, so an unsupported request returns without having touched the
  // send buffer.
  if (!sess->sessTestFuncMap(sess, CAP_OBJECT_DEL)) return RC_NO_CAPABILITY;
  CuBuild b;
  int rc = cuBuildStart(sess, VB_ObjectDel, b, RC_SESSION_FAILURE);
  if (rc != 0) return rc;
  cuPutU8(b, oVersion, 0);
  cuPutU8(b, oRepos, repository);
  cuPutU64(b, oIdHi, oIdLo, objId);
  rc = cuBuildSend(sess, b);
  if (rc != 0) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgObjDelSendFailed, rc);
  return rc;
}

// The verifier must be writable: it is upper-cased in the caller's own buffer and stays so
// afterwards. It has to be 1 to 64 bytes long and the contact at most 255; anything else is
// refused before the transaction is opened. A null contact is treated as an empty text.
int cuOpenReg(Sess_o* sess, char* verifier, const char* contact) {
  static const unsigned oVerifier = cuFieldOff(VB_OpenReg, "verifier");
  static const unsigned oContact = cuFieldOff(VB_OpenReg, "contact");
  const size_t verifierLen = verifier != nullptr ? strlen(verifier) : 0;
  const std::string contactText = contact != nullptr ? contact : "";
  if (verifierLen == 0 || verifierLen > kVerifierMax || contactText.size() >= kContactLimit)
    return RC_BAD_LENGTH;
  StrUpper7Bit(verifier);
  if (TR_VERBINFO) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgOpenRegContact, contactText.c_str());

  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgOpenRegBeginTxn, rc);
    return rc;
  }
  {
    CuBuild b{};
    rc = cuBuildStart(sess, VB_OpenReg, b, RC_SESSION_FAILURE);
    if (rc != 0) return rc;
    // Created once the build has a verb. From here on each return out of this block runs the
    // destructor, and the block ends before cuEndTxn, so the wipe is done by the time the
    // transaction is closed.
    WipeVerb wipe(b);
    // The conversion works on a copy; the copy is cleared with the verb.
    char clear[kVerifierMax + 1];
    // The length test above limits this to 64 bytes and the terminator, which exactly fits the
    // array.
    memcpy(clear, verifier, verifierLen + 1);
    rc = cuPutText(b, sess, oVerifier, 9, ENCODE_NONE, clear);
    // Cleared before rc is looked at, so that the early return after a failed conversion does not
    // skip it.
    memset(clear, 0, sizeof clear);
    if (rc != 0) return rc;
    if ((rc = putText(b, sess, oContact, 9, ENCODE_NONE, contactText)) != 0) return rc;
    const char* server = sess->sessGetString(sess, SESS_SERVER_NAME);
    TRLOG(TR_SESSION, "cuOpenReg: the new password goes to server %s in clear, as its open "
          "registration asks\n", server != nullptr ? server : "");
    rc = cuBuildSend(sess, b);
    // Has to come before rc is examined: with lending the buffer is given up even by a failed
    // send, and the return below would otherwise wipe memory that now belongs to someone else.
    if (sess->sessGetBool(sess, SESS_BUFFER_LENDING)) wipe.release();
    if (rc != 0) {
      trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgOpenRegSend, rc);
      return rc;
    }
  }
  // The vote goes in as commit and is read again after the call. If it then says abort, the reason
  // replaces the 0 as the result.
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgOpenRegEndTxn, rc);
    return rc;
  }
  return vote == CU_VOTE_ABORT ? reason : 0;
}

namespace {

// Ends a drain after a signal by aborting the connection instead of reading on. The result is
// RC_ABORT even when there is no session or connection to abort.
int giveUpStream(Sess_o* sess) {
  Comm_p* comm = sess != nullptr && sess->sessGetCommt != nullptr ? sess->sessGetCommt(sess) : nullptr;
  if (comm != nullptr) commAbort(comm);
  return RC_ABORT;
}

}  // namespace

// Reads and discards what the server still sends for a restore, turning down its questions on the
// way, until one of the two end-of-restore verbs arrives. A failed receive or answer ends the
// drain early with its code, and the stream is then not fully read.
int cuFlushServer(Sess_o* sess) {
  for (;;) {
    // Looked at once per verb, before the receive. A signal that comes while cuRecvVerb is waiting
    // is noticed by this loop only on its next round.
    if (getGlobalInSignal()) return giveUpStream(sess);
    unsigned char* verb = nullptr;
    unsigned code = 0;
    int rc = cuRecvVerb(sess, &verb, &code);
    if (rc != 0) return rc;
    if (TR_RESTORE) trPrintVerb(trSrcFile, __LINE__, verb);
    switch (code) {
      case VB_Confirm:
        rc = cuConfirmRespNum(sess, CU_CONFIRM_NO, 0);
        break;
      case VB_MediaMount:
        // Outside an active restore the mount request is read and passed over without an answer.
        if (sess->sessGetBool(sess, SESS_RESTORE_ACTIVE))
          rc = cuMediaMountResp(sess, CU_CONFIRM_NO);
        break;
      case VB_EndTxn:
        // Voting abort does not finish the drain; the loop still waits for an end-of-restore verb.
        rc = cuEndTxnResp(sess, CU_VOTE_ABORT, CONFIRM_REQUESTED);
        break;
      case VB_GetVolumeInfo: {
        // A backup-set reader asking for its next volume waits for the
        // answer: no volume (an empty name) makes it end the stream.
        const unsigned char specs[16] = {};
        rc = cuSendGetVolumeInfoResp(sess, 1, "", specs, sizeof specs);
        break;
      }
      default:
        break;
    }
    if (rc != 0) return rc;
    SwitchProcess(0);
    // The end verbs take the default branch, which sends nothing, so they are recognised only
    // here, after the current verb has been dealt with.
    if (code == VB_EndNoQueryRestore || code == VB_EndObjectNoQueryRestore) return 0;
  }
}

// The counterpart of cuFlushServer for a stream that closes with EndTxn. Confirm requests are
// answered with no and other verbs are dropped. The closing EndTxn is consumed without a reply, so
// a caller that owes the server one must send it itself.
int cuFlushServerStream(Sess_o* sess) {
  for (;;) {
    if (getGlobalInSignal()) return giveUpStream(sess);
    unsigned char* verb = nullptr;
    unsigned code = 0;
    int rc = cuRecvVerb(sess, &verb, &code);
    if (rc != 0) return rc;
    if (code == VB_Confirm && (rc = cuConfirmResp(sess, CU_CONFIRM_NO)) != 0)
      return rc;
    SwitchProcess(0);
    if (code == VB_EndTxn) return 0;
  }
}
