/*
 * Builds and sends the verbs that insert, delete, rebind, update, rename and group backup objects
 * on the server. Each sender starts a CuBuild, puts fixed fields at offsets looked up by verb code
 * and field name, appends texts and binary data to the variable area, and hands the build to
 * cuBuildSend. Variable data lands in call order, because each piece is written at the current end
 * and then claimed through its descriptor. A build step that reports an error ends the function
 * before the send. For inserts, server capabilities, the file-space name and the presence of an
 * encryption key select one of four verb forms.
 */
#include "common/cu/cubackup.h"

#include <cassert>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/filem/fmname.h"
#include "common/pol/policy.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Catalogue messages of this unit.
constexpr unsigned kMsgDelNames = 20083;
constexpr unsigned kMsgDelSendFailed = 20084;
constexpr unsigned kMsgInsNames = 20085;
constexpr unsigned kMsgInsTypeOwner = 20086;
constexpr unsigned kMsgInsSizes = 20087;
constexpr unsigned kMsgDelType = 20088;
constexpr unsigned kMsgInsSendFailed = 20090;
constexpr unsigned kMsgRebindNames = 20093;
constexpr unsigned kMsgRebindClasses = 20094;
constexpr unsigned kMsgRebindSendFailed = 20096;
constexpr unsigned kMsgUpdNames = 20097;
constexpr unsigned kMsgUpdFields = 20098;
constexpr unsigned kMsgUpdSendFailed = 20099;

constexpr uint8_t kObjTypeFile = 1;
constexpr uint8_t kObjTypeDir = 2;
constexpr uint8_t kMountWaitYes = 2;
constexpr uint8_t kNormEnhVersionKey = 3;  // BackInsNormEnhanced with clientEncrKey
constexpr unsigned kInterfaceLibrary = 4;  // client type of the programming interface

// Used for trace text. Any value other than 1 or 2 reads as AGGR, so an unknown type is not told
// apart from an aggregate here.
const char* typeWord(uint8_t objType) {
  return objType == kObjTypeFile ? "FILE" : objType == kObjTypeDir ? "DIR" : "AGGR";
}

// Lets optional fields go straight to strlen, strcmp, std::string and %s, none of which accept a
// null pointer.
const char* str(const char* s) { return s != nullptr ? s : ""; }

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// Bytes the variable area may still take: descriptors are 16-bit, and so is a
// short header's total length.
unsigned varRoom(const CuBuild& b) {
  // With a short header the limit shrinks as the fixed part grows: a varOff of 100 leaves 65435
  // bytes, and with 200 already used the room is 65235. A longer header is bounded by
  // CU_VAR_AREA_MAX alone. A full area gives 0, since the plain unsigned subtraction would wrap to
  // a huge room.
  const unsigned limit = cuHdrLen(b.code) == CU_SHORT_HDR_LEN ? 0xFFFF - b.varOff : CU_VAR_AREA_MAX;
  return b.varLen < limit ? limit - b.varLen : 0;
}

// Passes c_str(), so a text with an embedded null byte would end there.
int putText(CuBuild& b, Sess_o* sess, unsigned descOff, unsigned char kind, encode_t mode,
            const std::string& text, int unicode = 0, int hfs = 0) {
  return cuPutObjText(b, sess, descOff, kind, mode, text.c_str(), unicode, hfs);
}

int putText(CuBuild& b, Sess_o* sess, unsigned descOff, unsigned char kind, encode_t mode,
            const char* text, int unicode = 0, int hfs = 0) {
  return cuPutObjText(b, sess, descOff, kind, mode, text, unicode, hfs);
}

// A name as one verb takes it, with room for the delimiter moved onto its
// end: on the stack unless it is long.
class NameText {
 public:
  // The text gets room + 1 zero bytes after it, so it stays terminated even once the spare room is
  // used. With room 1, a name of 510 characters still fits the 512-byte array (510 + 1 + 1), while
  // 511 goes to the heap.
  NameText(const char* text, size_t room) {
    const size_t n = strlen(text);
    if (n + room + 1 > sizeof inline_) {
      heap_.reset(new char[n + room + 1]);
      at_ = heap_.get();
    }
    memcpy(at_, text, n);
    memset(at_ + n, 0, room + 1);
  }
  // Copying is ruled out because at_ may point into the object's own inline_ array; a member-wise
  // copy would point into the source object.
  NameText(const NameText&) = delete;
  NameText& operator=(const NameText&) = delete;
  char* data() { return at_; }

 private:
  char inline_[512];
  std::unique_ptr<char[]> heap_;
  char* at_ = inline_;
};

// Path and file name as they travel: the delimiter moved from the file
// name's front to the path's end.
class WireNames {
 public:
  // The path gets one spare byte because the delimiter may be appended to it; the file name can
  // only lose a character, so it needs none. cuInsertSlashHack receives the address of llAt_ and
  // can move the start of the name without shifting its bytes.
  WireNames(Sess_o* sess, const char* hl, const char* ll, char delimiter)
      : hl_(str(hl), 1), ll_(str(ll), 0), llAt_(ll_.data()) {
    cuInsertSlashHack(hl_.data(), &llAt_, delimiter, cuGetClientType(sess));
  }
  char* hl() { return hl_.data(); }
  // Returns the adjusted start and not ll_.data(), which may still begin with the delimiter.
  char* ll() { return llAt_; }

 private:
  NameText hl_;
  NameText ll_;
  // Must stay declared after ll_: members are initialised in declaration order, and this one takes
  // its value from ll_.data().
  char* llAt_;
};

// One name is enough. When both are missing, callers skip cuPutObjNames altogether, and with it
// the length check, so the verb addresses the object without names.
bool hasNames(const fileSpec_t* spec) { return !empty(spec->hl) || !empty(spec->ll); }

// The file-space name the normalised inserts carry.
std::string normFsName(const fileSpec_t* spec) {
  // The first match wins: virtual name, then the Mac HFS name, then the server's form of the name,
  // then the local one. An HFS file space stops at its own name even if that is empty. An empty
  // result matters to callers, because it rules out the normalised verbs.
  if (!empty(spec->virtualFSName)) return spec->virtualFSName;
  if (spec->bIsMacHfsFS == 1) return str(spec->macHfsFsName);
  if (!empty(spec->fsServerCorr)) return spec->fsServerCorr;
  return str(spec->fs);
}

// The normalised verbs name the file space and policy objects instead of sending their numbers, so
// they need a file-space name as well as the server capability. Setting TEST_NORMVERB forces the
// numeric form.
bool normalisedForm(Sess_o* sess, const std::string& fsName) {
  return !TEST_NORMVERB.set && !fsName.empty() && sess->sessTestFuncMap(sess, CU_FUNC_NORM_VERBS);
}

struct PolicyNames {
  std::string domain, mgmtClass, copyGroup;
};

// Takes the backup copy group out of the shared lookup and leaves the archive one behind. Names
// that were not found stay empty.
PolicyNames policyNames(Sess_o* sess, uint32_t mgmtClass) {
  CuPolicyNames n = cuPolicyNames(sess, mgmtClass);
  return PolicyNames{n.domain, n.mgmtClass, n.backCopyGroup};
}

int putNodePlatformDomain(CuBuild& b, Sess_o* sess, const PolicyNames& pn) {
  return cuPutNodePlatformDomain(b, sess, pn.domain);
}

// What every insert carries, at the offsets of its own verb.
struct InsertArgs {
  // The pointers are borrowed from the caller of the insert and are read until the verb has been
  // built and traced, so they must stay valid for the whole call.
  uint8_t objType;
  uint32_t mgmtClass, copyGroup;
  const char* owner;
  const unsigned char* objInfo;
  uint16_t objInfoLen;
  uint64_t sizeEstimate;
  uint8_t mountWait;
};

// Looks offsets up through b.code, which lets all four insert verbs share it although their
// layouts differ. The owner text enters the variable area before the object info; a failure on the
// owner leaves the remaining fields unset.
int putOwnerInfoSizes(CuBuild& b, Sess_o* sess, const InsertArgs& a) {
  int rc = putText(b, sess, cuFieldOff(b.code, "owner"), CU_KIND_OWNER, ENCODE_NONE, str(a.owner));
  if (rc != RC_OK) return rc;
  cuPutBin(b, cuFieldOff(b.code, "objInfo"), a.objInfo, a.objInfoLen);
  cuPutU64(b, cuFieldOff(b.code, "sizeEstimateHi"), cuFieldOff(b.code, "sizeEstimateLo"),
           a.sizeEstimate);
  cuPutU8(b, cuFieldOff(b.code, "mountWait"), a.mountWait);
  return RC_OK;
}

void traceInsert(uint32_t fsID, const char* hl, const char* ll, const char* type,
                 const InsertArgs& a) {
  if (!TR_VERBINFO) return;
  // The size is printed as two 32-bit halves, high first: an estimate of 5368709120 bytes (5 GiB)
  // appears as 1 and 1073741824.
  trNlsPrintf(trSrcFile, __LINE__, kMsgInsNames, fsID, str(hl), str(ll));
  trNlsPrintf(trSrcFile, __LINE__, kMsgInsTypeOwner, type, str(a.owner));
  trNlsPrintf(trSrcFile, __LINE__, kMsgInsSizes, a.mountWait == kMountWaitYes ? "true" : "false",
              static_cast<unsigned>(a.sizeEstimate >> 32), static_cast<unsigned>(a.sizeEstimate),
              a.mgmtClass, a.copyGroup);
}

// Logs send failures under the message number of the calling verb, whether or not verb tracing is
// on. Errors met while building return earlier and do not pass through here.
int sendLogged(Sess_o* sess, CuBuild& b, unsigned failMsg) {
  int rc = cuBuildSend(sess, b);
  if (rc != RC_OK) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, failMsg, rc);
  return rc;
}

// The numeric form: file space, management class and copy group travel as ids, so no policy lookup
// is needed.
int sendBackIns(Sess_o* sess, fileSpec_t* spec, const InsertArgs& a) {
  CuBuild b;
  int rc = cuBuildStart(sess, VB_BackIns, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  cuPutU32(b, cuFieldOff(VB_BackIns, "fsID"), spec->fsID);
  cuPutU8(b, cuFieldOff(VB_BackIns, "objType"), a.objType);
  if (hasNames(spec)) {
    // The flags ask for the length check and leave the case of the names alone; delete and rebind
    // ask for upper-casing as well.
    rc = cuPutObjNames(b, sess, spec, spec->hl, spec->ll, true, false);
    if (rc != RC_OK) return rc;
  }
  cuPutU32(b, cuFieldOff(VB_BackIns, "copyGroup"), a.copyGroup);
  cuPutU32(b, cuFieldOff(VB_BackIns, "mgmtClass"), a.mgmtClass);
  rc = putOwnerInfoSizes(b, sess, a);
  if (rc != RC_OK) return rc;
  traceInsert(spec->fsID, str(spec->hl), spec->ll, typeWord(a.objType), a);
  return sendLogged(sess, b, kMsgInsSendFailed);
}

// The normalised form: node, platform, domain, file space, management class and copy group travel
// as names. The ids in the arguments serve to look up the policy names and to fill the trace; they
// are not put into the verb.
int sendBackInsNorm(Sess_o* sess, fileSpec_t* spec, const std::string& fsName,
                    const InsertArgs& a) {
  CuBuild b;
  int rc = cuBuildStart(sess, VB_BackInsNorm, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  // If the session has no policy or the class is unknown, the names are empty and go out as
  // zero-length fields; that is not treated as an error here.
  const PolicyNames pn = policyNames(sess, a.mgmtClass);
  rc = putNodePlatformDomain(b, sess, pn);
  if (rc == RC_OK)
    rc = putText(b, sess, cuFieldOff(VB_BackInsNorm, "fsName"), CU_KIND_FS, ENCODE_NONE, fsName,
                 spec->fsCsType);
  if (rc != RC_OK) return rc;
  cuPutU8(b, cuFieldOff(VB_BackInsNorm, "objType"), a.objType);
  if (hasNames(spec)) {
    rc = cuPutObjNames(b, sess, spec, spec->hl, spec->ll, true, false);
    if (rc != RC_OK) return rc;
  }
  rc = putText(b, sess, cuFieldOff(VB_BackInsNorm, "copyGroupName"), CU_KIND_OTHER, ENCODE_NONE,
               pn.copyGroup);
  if (rc == RC_OK)
    rc = putText(b, sess, cuFieldOff(VB_BackInsNorm, "mgmtClassName"), CU_KIND_OTHER, ENCODE_NONE,
                 pn.mgmtClass);
  if (rc == RC_OK) rc = putOwnerInfoSizes(b, sess, a);
  if (rc != RC_OK) return rc;
  traceInsert(spec->fsID, str(spec->hl), spec->ll, typeWord(a.objType), a);
  return sendLogged(sess, b, kMsgInsSendFailed);
}

// The recognition token and then the client data header: the variable area
// holds them in this order whatever the field order.
void putTokenAndHeader(CuBuild& b, const unsigned char* token, const unsigned char* hdr,
                       uint16_t hdrLen) {
  // A null or all-zero token is left out, so its field keeps what cuBuildStart set up.
  if (!CuIsEmptyRecogToken(token))
    cuPutBin(b, cuFieldOff(b.code, "recogToken"), token, CU_RECOG_TOKEN_LEN);
  // The flag follows the length and not the pointer: a header with length 0 counts as absent.
  cuPutU8(b, cuFieldOff(b.code, "sendClientHdr"), hdrLen != 0 ? 1 : 0);
  cuPutBin(b, cuFieldOff(b.code, "clientDataHdr"), hdr, hdrLen);
}

// The high-level name of the enhanced inserts. An application file space
// (node types 29 to 33) backed up under a virtual file-space name of its own
// carries its file-space name, or the actual volume name under a volume
// alias, in front of the path, upper-cased for a UNC name; every other
// object travels with its path.
// The path itself needs no copy; a prefixed one is built in joined.
const char* enhancedHl(const fileSpec_t* spec, std::string& joined) {
  // For example, object type 30 with virtual name "vm1", file space "/data" and path "/x" gives
  // "/data/x", while type 28 with the same names gives "/x". The result points either into spec or
  // into joined, so the caller must keep both alive and leave joined unchanged while using it.
  const char* vfs = str(spec->virtualFSName);
  if (*vfs == '\0' || strcmp(vfs, str(spec->fs)) == 0 || spec->isSystemObject ||
      spec->objectType < 29 || spec->objectType > 33)
    return str(spec->hl);
  joined = spec->useVolAlias ? str(spec->actualVolName) : str(spec->fs);
  // Runs before the path is appended, so only the prefix changes case. The cast to unsigned char
  // is needed because toupper is undefined for negative values other than EOF.
  if (spec->fsIsUncName)
    for (char& c : joined) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  joined += str(spec->hl);
  return joined.c_str();
}

// Borrowed pointers, like those in InsertArgs; a null token or a header length of 0 means that
// part is not sent.
struct EnhArgs {
  const unsigned char* token;
  const unsigned char* hdr;
  uint16_t hdrLen;
};

// fsID is a separate argument because a grouped object may be filed under the group's file space,
// while path and name still come from spec. Unlike the plain insert, the names are put without
// first asking whether either is present.
int sendBackInsEnhanced(Sess_o* sess, fileSpec_t* spec, uint32_t fsID, const InsertArgs& a,
                        const EnhArgs& e) {
  CuBuild b;
  int rc = cuBuildStart(sess, VB_BackInsEnhanced, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  cuPutU32(b, cuFieldOff(VB_BackInsEnhanced, "fsID"), fsID);
  cuPutU8(b, cuFieldOff(VB_BackInsEnhanced, "objType"), a.objType);
  std::string joined;
  const char* hl = enhancedHl(spec, joined);
  rc = cuPutObjNames(b, sess, spec, hl, spec->ll, true, false);
  if (rc != RC_OK) return rc;
  cuPutU32(b, cuFieldOff(VB_BackInsEnhanced, "copyGroup"), a.copyGroup);
  cuPutU32(b, cuFieldOff(VB_BackInsEnhanced, "mgmtClass"), a.mgmtClass);
  rc = putOwnerInfoSizes(b, sess, a);
  if (rc != RC_OK) return rc;
  putTokenAndHeader(b, e.token, e.hdr, e.hdrLen);
  char typeName[32];
  traceInsert(fsID, hl, spec->ll, cuObjTypeName(typeName, a.objType), a);
  return sendLogged(sess, b, kMsgInsSendFailed);
}

// The file-space name and its code-set type come from the caller as a pair, since both may belong
// to the group's specification and not to spec. The spec->fsID used below appears in the trace
// alone.
int sendBackInsNormEnhanced(Sess_o* sess, fileSpec_t* spec, const std::string& fsName,
                            uint8_t fsCsType, const InsertArgs& a, const EnhArgs& e) {
  CuBuild b;
  int rc = cuBuildStart(sess, VB_BackInsNormEnhanced, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  const bool keyCapable = sess->sessTestFuncMap(sess, CU_FUNC_ENCR_KEY);
  // The version depends on the server's capability and not on whether this object has a key, so
  // version 3 can go out with the key field left unset.
  cuPutU8(b, cuFieldOff(VB_BackInsNormEnhanced, "version"), keyCapable ? kNormEnhVersionKey : 0);
  const PolicyNames pn = policyNames(sess, a.mgmtClass);
  rc = putNodePlatformDomain(b, sess, pn);
  if (rc == RC_OK)
    rc = putText(b, sess, cuFieldOff(VB_BackInsNormEnhanced, "fsName"), CU_KIND_FS, ENCODE_NONE,
                 fsName, fsCsType);
  if (rc != RC_OK) return rc;
  cuPutU8(b, cuFieldOff(VB_BackInsNormEnhanced, "objType"), a.objType);
  // Looked up on the first call and kept, as the offset of a field within one verb does not
  // change.
  static const unsigned oLl = cuFieldOff(VB_BackInsNormEnhanced, "ll");
  std::string joined;
  const char* hl = enhancedHl(spec, joined);
  rc = cuPutObjNames(b, sess, spec, hl, spec->ll, true, false);
  if (rc != RC_OK) return rc;
  // Reads back the length half of the descriptor just written. The limit applies to the name as
  // encoded for the wire, whose length can differ from that of the source text, so it cannot be
  // tested before cuPutObjNames has run.
  if (GetTwo(b.verb + oLl + 2) > CU_MAX_LL_LEN) return RC_FILE_NAME_TOO_LONG;
  rc = putText(b, sess, cuFieldOff(VB_BackInsNormEnhanced, "copyGroupName"), CU_KIND_OTHER,
               ENCODE_NONE, pn.copyGroup);
  if (rc == RC_OK)
    rc = putText(b, sess, cuFieldOff(VB_BackInsNormEnhanced, "mgmtClassName"), CU_KIND_OTHER,
                 ENCODE_NONE, pn.mgmtClass);
  if (rc == RC_OK) rc = putOwnerInfoSizes(b, sess, a);
  if (rc != RC_OK) return rc;
  putTokenAndHeader(b, e.token, e.hdr, e.hdrLen);
  // The key is the last item to enter the variable area, after the token and the client header.
  if (keyCapable && !empty(spec->clientEncrKey)) {
    rc = cuPutClientEncrKey(b, sess, cuFieldOff(VB_BackInsNormEnhanced, "clientEncrKey"),
                            spec->clientEncrKey);
    if (rc != RC_OK) return rc;
  }
  char typeName[32];
  traceInsert(spec->fsID, hl, spec->ll, cuObjTypeName(typeName, a.objType), a);
  return sendLogged(sess, b, kMsgInsSendFailed);
}

// BackDel and BackRebind share everything up to the copy group.
int startDelOrRebind(Sess_o* sess, unsigned code, fileSpec_t* spec, uint8_t objType,
                     uint32_t copyGroup, CuBuild& b) {
  // On success the build is left open: the caller adds what its own verb needs and then sends it.
  // The names are upper-cased here (last argument true), which the inserts and the update do not
  // ask for.
  int rc = cuBuildStart(sess, code, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  cuPutU32(b, cuFieldOff(code, "fsID"), spec->fsID);
  cuPutU8(b, cuFieldOff(code, "objType"), objType);
  if (hasNames(spec)) {
    rc = cuPutObjNames(b, sess, spec, spec->hl, spec->ll, true, true);
    if (rc != RC_OK) return rc;
  }
  cuPutU32(b, cuFieldOff(code, "copyGroup"), copyGroup);
  return RC_OK;
}

// Old and new names of a rename, each pair only when one of it is given.
int putRenameNames(CuBuild& b, Sess_o* sess, uint8_t csType, char delimiter, const char* hl,
                   const char* ll, const char* newHl, const char* newLl, encode_t oldLlMode) {
  // Giving one half of a pair sends both fields, the missing half as an empty text. Each pair is
  // length-checked in its original form, before the delimiter is moved. The old pair goes into the
  // variable area ahead of the new one.
  if (!empty(hl) || !empty(ll)) {
    int rc = checkLengthPath(str(hl), str(ll), csType);
    if (rc != RC_OK) return rc;
    WireNames n(sess, hl, ll, delimiter);
    rc = putText(b, sess, cuFieldOff(b.code, "hl"), CU_KIND_HL, ENCODE_NONE, n.hl(), csType);
    if (rc == RC_OK)
      rc = putText(b, sess, cuFieldOff(b.code, "ll"), CU_KIND_LL, oldLlMode, n.ll(), csType);
    if (rc != RC_OK) return rc;
  }
  if (!empty(newHl) || !empty(newLl)) {
    int rc = checkLengthPath(str(newHl), str(newLl), csType);
    if (rc != RC_OK) return rc;
    WireNames n(sess, newHl, newLl, delimiter);
    rc = putText(b, sess, cuFieldOff(b.code, "newhl"), CU_KIND_NEW_HL, ENCODE_NONE, n.hl(), csType);
    if (rc == RC_OK)
      rc = putText(b, sess, cuFieldOff(b.code, "newll"), CU_KIND_NEW_LL, ENCODE_NONE, n.ll(),
                   csType);
    if (rc != RC_OK) return rc;
  }
  return RC_OK;
}

// Null and empty compare as equal, so a rename from a null path to "" with the same file name
// counts as no change.
bool sameNames(const char* hl, const char* ll, const char* newHl, const char* newLl) {
  return strcmp(str(hl), str(newHl)) == 0 && strcmp(str(ll), str(newLl)) == 0;
}

// Wipes the work area however the build ends.
class WipedBytes {
 public:
  // The size is fixed at construction and nothing grows the vector later, so the pointer from
  // data() holds for the object's lifetime.
  explicit WipedBytes(size_t n) : bytes_(n, 0) {}
  ~WipedBytes() { memset(bytes_.data(), 0, bytes_.size()); }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  unsigned char* data() { return bytes_.data(); }

 private:
  std::vector<unsigned char> bytes_;
};

// Room the encipherment may add to its input (padding and its header).
constexpr unsigned kCipherGrowth = 64;

}  // namespace

// Puts one text into the variable area and points its descriptor at it. Null or empty text is
// valid and yields a zero-length descriptor. On any failure the descriptor is not set, so the
// caller must give up the build.
int cuPutObjText(CuBuild& b, Sess_o* sess, unsigned descOff, unsigned char kind, encode_t mode,
                 const char* text, int unicode, int hfs) {
  if (empty(text)) {
    cuSetDesc(b, descOff, 0);
    return RC_OK;
  }
  // cuInsertVerb takes a writable buffer, so it works on a copy and the caller's text stays as it
  // was.
  std::string copy(text);
  // The room is checked before anything is written, counting two bytes per source byte for
  // unicode: a 300-byte name asks for 600 bytes of room.
  if (copy.size() * (unicode ? 2 : 1) > varRoom(b)) {
    // The first error recorded in the build is kept; a later one does not replace it.
    if (b.rc == RC_OK) b.rc = RC_SESSION_FAILURE;
    return RC_SESSION_FAILURE;
  }
  unsigned short len = 0;
  int rc = cuInsertVerb(kind, mode, copy.data(), cuVarEnd(b), &len, sess, unicode,
                        cuGetClientType(sess), hfs);
  if (rc != RC_OK) return rc;
  // Uses the length reported by cuInsertVerb and not that of the source, because conversion can
  // change it.
  cuSetDesc(b, descOff, len);
  return RC_OK;
}

// Path and name are parameters of their own, not read from spec, because enhancedHl may supply a
// path with a prefix. From spec come the code-set type, the delimiter and the HFS flag. The length
// check sees the names before the delimiter moves.
int cuPutObjNames(CuBuild& b, Sess_o* sess, const fileSpec_t* spec, const char* hl, const char* ll,
                  bool checkLength, bool upper) {
  if (checkLength) {
    int rc = checkLengthPath(str(hl), str(ll), spec->fsCsType);
    if (rc != RC_OK) return rc;
  }
  WireNames n(sess, hl, ll, spec->dirDelimiter);
  // Works on the private copies in n, so the strings in spec keep their case. The const_cast is
  // there because cuUpper takes a non-const specification.
  if (upper) {
    cuUpper(n.hl(), cuGetClientType(sess), const_cast<fileSpec_t*>(spec));
    cuUpper(n.ll(), cuGetClientType(sess), const_cast<fileSpec_t*>(spec));
  }
  int rc = putText(b, sess, cuFieldOff(b.code, "hl"), CU_KIND_HL, ENCODE_NONE, n.hl(),
                   spec->fsCsType, spec->bIsMacHfsFS);
  if (rc != RC_OK) return rc;
  return putText(b, sess, cuFieldOff(b.code, "ll"), CU_KIND_LL, ENCODE_NONE, n.ll(), spec->fsCsType,
                 spec->bIsMacHfsFS);
}

// Every name starts out empty and is filled as far as the policy goes. An unknown management class
// still returns the domain and default class; a class without a backup or archive copy group
// leaves just that name empty.
CuPolicyNames cuPolicyNames(Sess_o* sess, uint32_t mgmtClass) {
  CuPolicyNames n;
  policyObject_t* pol = sess->sessGetPolicy(sess);
  if (pol == nullptr) return n;
  if (pmPolicyHdr* hdr = pol->psqGetPolHdr(pol, psqNodeSet); hdr != nullptr) {
    n.domain = str(hdr->domainName);
    n.defaultMgmtClass = str(hdr->defaultMCName);
  }
  if (S_mclass* mc = pol->psqGetMC_N(pol, mgmtClass, psqNodeSet); mc != nullptr) {
    n.mgmtClass = str(mc->name);
    if (mc->bcg != nullptr) n.backCopyGroup = str(mc->bcg->name);
    if (mc->acg != nullptr) n.archCopyGroup = str(mc->acg->name);
  }
  return n;
}

// The three fields have the same names in each normalised verb, so b.code is enough to find them.
// The first failure skips the rest and is returned.
int cuPutNodePlatformDomain(CuBuild& b, Sess_o* sess, const std::string& domain) {
  int rc = putText(b, sess, cuFieldOff(b.code, "nodeName"), CU_KIND_OTHER, ENCODE_NONE,
                   str(sess->sessGetString(sess, SESS_NODE_NAME)));
  if (rc == RC_OK)
    rc = putText(b, sess, cuFieldOff(b.code, "platform"), CU_KIND_OTHER, ENCODE_NONE,
                 str(sess->sessGetString(sess, SESS_PLATFORM)));
  if (rc == RC_OK)
    rc = putText(b, sess, cuFieldOff(b.code, "domainName"), CU_KIND_OTHER, ENCODE_NONE, domain);
  return rc;
}

// Null counts as empty, which lets callers without a token pass nullptr.
int CuIsEmptyRecogToken(const unsigned char* token) {
  if (token == nullptr) return 1;
  for (unsigned i = 0; i < CU_RECOG_TOKEN_LEN; ++i)
    if (token[i] != 0) return 0;
  return 1;
}

// The caller owns buf, which must hold at least 11 bytes: "IMAGEDELTA" and its terminator are the
// longest text. Types 0 to 4 index the table and anything higher reads as UNKNOWN. Returning buf
// allows the call to sit inside a trace argument list.
char* GroupTypeString(uint8_t type, char* buf) {
  static const char* const kNames[] = {"NONE", "DELTA", "PEER", "IMAGEDELTA", "ATTR"};
  strcpy(buf, type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "UNKNOWN");
  return buf;
}

// Works like GroupTypeString; the longest text, "ASSIGNTO", needs 9 bytes. Slot 0 holds UNKNOWN so
// that action 1 lands on BEGIN.
char* GroupActionString(uint16_t action, char* buf) {
  static const char* const kNames[] = {"UNKNOWN", "BEGIN",    "OPEN",  "CLOSE",
                                       "ADD",     "ASSIGNTO", "REMOVE"};
  strcpy(buf, action < sizeof kNames / sizeof kNames[0] ? kNames[action] : "UNKNOWN");
  return buf;
}

// The field holds a fixed marker followed by the key without its terminator, enciphered first when
// the session is authenticated. The key must not be null, as its length is taken at once; the
// caller in this unit tests for that.
int cuPutClientEncrKey(CuBuild& b, Sess_o* sess, unsigned descOff, const char* key) {
  const size_t keyLen = strlen(key);
  const size_t plainLen = CU_ENCR_KEY_MARKER_LEN + keyLen;
  if (plainLen > varRoom(b)) {
    if (b.rc == RC_OK) b.rc = RC_SESSION_FAILURE;
    return RC_SESSION_FAILURE;
  }
  WipedBytes plain(plainLen);
  memcpy(plain.data(), CU_ENCR_KEY_MARKER, CU_ENCR_KEY_MARKER_LEN);
  memcpy(plain.data() + CU_ENCR_KEY_MARKER_LEN, key, keyLen);
  if (sess->sessGetUint8(sess, SESS_AUTHENTICATED) == 1) {
    // The output buffer is larger than the input because the cipher text can be longer. outLen
    // then says how much of it is real, and just that many bytes go into the verb.
    WipedBytes cipher(plainLen + kCipherGrowth);
    unsigned outLen = 0;
    int rc = sess->sessPswdEncrypt(sess, plain.data(), static_cast<unsigned>(plainLen),
                                   cipher.data(), &outLen, 0, nullptr);
    if (rc != RC_OK) return rc;
    cuPutBin(b, descOff, cipher.data(), outLen);
    return RC_OK;
  }
  // The server's settings ask for the key even so; say once per session that
  // it travelled in clear, and to which server.
  if (!sess->sessGetBool(sess, SESS_CLEAR_KEY_LOGGED)) {
    sess->sessSetBool(sess, SESS_CLEAR_KEY_LOGGED, 1);
    TRLOG(TR_SESSION,
          "The client encryption key goes to server %s in clear: the session is not "
          "authenticated.\n",
          str(sess->sessGetString(sess, SESS_SERVER_NAME)));
  }
  cuPutBin(b, descOff, plain.data(), static_cast<unsigned>(plainLen));
  return RC_OK;
}

// The ids must be nonzero; the asserts check this in debug builds and vanish under NDEBUG. The
// choice between the two verbs is made anew for each object, since it depends on that object's
// file-space name.
int cuBackIns(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const char* owner, const unsigned char* objInfo,
              uint16_t objInfoLen, uint64_t sizeEstimate, uint8_t mountWait) {
  assert(spec->fsID != 0 && "fileSpec->fsID != NULL_FSID");
  assert(mgmtClass != 0 && "mgmtClass != NULL_MGMTCLASS");
  assert(copyGroup != 0 && "copyGroup != NULL_COPYGROUP");
  const InsertArgs a{objType, mgmtClass,  copyGroup,    owner,
                     objInfo, objInfoLen, sizeEstimate, mountWait};
  const std::string fsName = normFsName(spec);
  if (normalisedForm(sess, fsName)) return sendBackInsNorm(sess, spec, fsName, a);
  return sendBackIns(sess, spec, a);
}

// Picks the richest form the server takes. Without grouping support and without a key to carry, it
// falls back to cuBackIns, which drops the token, the group specification and the client header.
// Otherwise it sends the normalised enhanced verb if a key must travel or normalised verbs are
// usable, and the numeric enhanced verb in the remaining cases.
int cuBackInsEnh(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t mgmtClass,
                 uint32_t copyGroup, const char* owner, const unsigned char* objInfo,
                 uint16_t objInfoLen, uint64_t sizeEstimate, uint8_t mountWait,
                 const unsigned char* recogToken, fileSpec_t* groupSpec, int useGroupSpec,
                 const unsigned char* clientDataHdr, uint16_t clientDataHdrLen) {
  const bool grouping = sess->sessTestFuncMap(sess, CU_FUNC_GROUPING);
  // The group's file space is used when the server supports grouping, the caller asks for it and a
  // specification is given; otherwise the object's own applies.
  const bool fromGroup = grouping && useGroupSpec && groupSpec != nullptr;
  // A group supplies its plain fs name, without the search order of normFsName. If that is null
  // the name is empty, which rules out both normalised forms and leads to the numeric enhanced
  // verb.
  const std::string fsName = fromGroup ? str(groupSpec->fs) : normFsName(spec);
  // A key in a form that drops it would leave data nobody can decrypt.
  const bool keyKept = !empty(spec->clientEncrKey) && !fsName.empty() &&
                       sess->sessTestFuncMap(sess, CU_FUNC_ENCR_KEY);
  if (!grouping && !keyKept)
    return cuBackIns(sess, spec, objType, mgmtClass, copyGroup, owner, objInfo, objInfoLen,
                     sizeEstimate, mountWait);
  assert(spec->fsID != 0 && "fileSpec->fsID != NULL_FSID");
  assert(mgmtClass != 0 && "mgmtClass != NULL_MGMTCLASS");
  assert(copyGroup != 0 && "copyGroup != NULL_COPYGROUP");
  // Id, code-set type and name must come from the same specification; mixing them would describe a
  // file space by parts of two.
  const uint32_t fsID = fromGroup ? groupSpec->fsID : spec->fsID;
  const uint8_t csType = fromGroup ? groupSpec->fsCsType : spec->fsCsType;
  const InsertArgs a{objType, mgmtClass,  copyGroup,    owner,
                     objInfo, objInfoLen, sizeEstimate, mountWait};
  const EnhArgs e{recogToken, clientDataHdr, clientDataHdrLen};
  // A key overrides the test in normalisedForm, including the TEST_NORMVERB flag, because the
  // numeric enhanced verb built here has no field for it.
  if (keyKept || normalisedForm(sess, fsName))
    return sendBackInsNormEnhanced(sess, spec, fsName, csType, a, e);
  return sendBackInsEnhanced(sess, spec, fsID, a, e);
}

// Deletion is addressed by file space, type, names and copy group; no policy lookup takes place,
// so the copy group must already be a valid nonzero id.
int cuBackDel(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup) {
  assert(spec->fsID != 0 && "fileSpec->fsID != NULL_FSID");
  assert(copyGroup != 0 && "copyGroup != NULL_COPYGROUP");
  CuBuild b;
  int rc = startDelOrRebind(sess, VB_BackDel, spec, objType, copyGroup, b);
  if (rc != RC_OK) return rc;
  if (TR_VERBINFO) {
    trNlsPrintf(trSrcFile, __LINE__, kMsgDelNames, spec->fsID, str(spec->hl), str(spec->ll));
    trNlsPrintf(trSrcFile, __LINE__, kMsgDelType, typeWord(objType), copyGroup);
  }
  return sendLogged(sess, b, kMsgDelSendFailed);
}

// Builds the same fields as cuBackDel and adds the new management class, so a change in
// startDelOrRebind affects both verbs.
int cuBackRebind(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup,
                 uint32_t newMgmtClass) {
  assert(spec->fsID != 0 && "fileSpec->fsID != NULL_FSID");
  assert(copyGroup != 0 && "copyGroup != NULL_COPYGROUP");
  assert(newMgmtClass != 0 && "newMgmtClass != NULL_MGMTCLASS");
  CuBuild b;
  int rc = startDelOrRebind(sess, VB_BackRebind, spec, objType, copyGroup, b);
  if (rc != RC_OK) return rc;
  cuPutU32(b, cuFieldOff(VB_BackRebind, "newMgmtClass"), newMgmtClass);
  if (TR_VERBINFO) {
    trNlsPrintf(trSrcFile, __LINE__, kMsgRebindNames, spec->fsID, str(spec->hl), str(spec->ll));
    trNlsPrintf(trSrcFile, __LINE__, kMsgRebindClasses, typeWord(objType), copyGroup, newMgmtClass);
  }
  return sendLogged(sess, b, kMsgRebindSendFailed);
}

// actionVector goes out exactly as given and is not derived from the other arguments, so the
// caller has to keep it in step with the owner and object info it passes.
int cuBackUpd(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup,
              const char* owner, const unsigned char* objInfo, uint16_t objInfoLen,
              uint16_t actionVector) {
  assert(spec->fsID != 0 && "fileSpec->fsID != NULL_FSID");
  assert(copyGroup != 0 && "copyGroup != NULL_COPYGROUP");
  CuBuild b;
  int rc = cuBuildStart(sess, VB_BackUpd, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  cuPutU32(b, cuFieldOff(VB_BackUpd, "fsID"), spec->fsID);
  cuPutU8(b, cuFieldOff(VB_BackUpd, "objType"), objType);
  if (hasNames(spec)) {
    rc = cuPutObjNames(b, sess, spec, spec->hl, spec->ll, true, false);
    if (rc != RC_OK) return rc;
  }
  cuPutU32(b, cuFieldOff(VB_BackUpd, "copyGroup"), copyGroup);
  cuPutU16(b, cuFieldOff(VB_BackUpd, "actionVector"), actionVector);
  rc = putText(b, sess, cuFieldOff(VB_BackUpd, "owner"), CU_KIND_OWNER, ENCODE_NONE, str(owner));
  if (rc != RC_OK) return rc;
  // A null objInfo forces the length to 0, so a stale objInfoLen cannot cause a read through the
  // null pointer.
  cuPutBin(b, cuFieldOff(VB_BackUpd, "objInfo"), objInfo, objInfo != nullptr ? objInfoLen : 0);
  if (TR_VERBINFO) {
    trNlsPrintf(trSrcFile, __LINE__, kMsgUpdNames, spec->fsID, str(spec->hl), str(spec->ll));
    // Tests for null and not for emptiness: an owner of "" is traced as UPDATING although its
    // field is sent with length 0.
    trNlsPrintf(trSrcFile, __LINE__, kMsgUpdFields, objInfo != nullptr ? "UPDATING" : "-",
                owner != nullptr ? "UPDATING" : "-");
  }
  return sendLogged(sess, b, kMsgUpdSendFailed);
}

// Equal old and new names succeed at once and nothing is sent. The verb has no place here for a
// code set or delimiter, so type 0 and '/' are used for every file space.
int cuBackRename(Sess_o* sess, uint32_t fsID, uint8_t objType, const char* hl, const char* ll,
                 const char* newHl, const char* newLl) {
  assert(fsID != 0 && "fsID != NULL_FSID");
  if (sameNames(hl, ll, newHl, newLl)) return RC_OK;
  CuBuild b;
  int rc = cuBuildStart(sess, VB_BackRename, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  cuPutU32(b, cuFieldOff(VB_BackRename, "fsID"), fsID);
  cuPutU8(b, cuFieldOff(VB_BackRename, "objType"), objType);
  rc = putRenameNames(b, sess, 0, '/', hl, ll, newHl, newLl, ENCODE_ALL);
  if (rc != RC_OK) return rc;
  TRACE(TR_VERBINFO, "cuBackRename: fsID: %lu, objType: %s\n", static_cast<unsigned long>(fsID),
        typeWord(objType));
  TRACE(TR_VERBINFO, "              Old Path: %s Old Name: %s\n", str(hl), str(ll));
  TRACE(TR_VERBINFO, "              New Path: %s New Name: %s\n", str(newHl), str(newLl));
  rc = cuBuildSend(sess, b);
  if (rc != RC_OK)
    TRLOG(TR_SESSION, "cuBackRename: Received rc: %d trying to send BackRename verb\n", rc);
  return rc;
}

int cuBackRenameEnhanced(Sess_o* sess, uint8_t csType, uint32_t fsID, uint8_t objType,
                         const char* hl, const char* ll, const char* newHl, const char* newLl,
                         int merge, char delimiter) {
  assert(fsID != 0 && "fsID != NULL_FSID");
  // Tested ahead of the name comparison, so a server without the capability yields
  // RC_NO_CAPABILITY even when the names are equal.
  if (!sess->sessTestFuncMap(sess, CU_FUNC_RENAME_ENH)) return RC_NO_CAPABILITY;
  if (sameNames(hl, ll, newHl, newLl)) return RC_OK;
  CuBuild b;
  int rc = cuBuildStart(sess, VB_BackRenameEnhanced, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  cuPutU32(b, cuFieldOff(VB_BackRenameEnhanced, "fsID"), fsID);
  cuPutU8(b, cuFieldOff(VB_BackRenameEnhanced, "objType"), objType);
  // Both conditions are needed: on a server that can force a merge, a client of type 4 still sends
  // version 0 and the plain merge field.
  const bool force = sess->sessTestFuncMap(sess, CU_FUNC_FORCE_MERGE) &&
                     static_cast<unsigned>(cuGetClientType(sess)) != kInterfaceLibrary;
  cuPutU8(b, cuFieldOff(VB_BackRenameEnhanced, "version"), force ? 1 : 0);
  // The same merge value is written either way; version and field name must change together, since
  // version 1 goes with forceMerge.
  cuPutU8(b, cuFieldOff(VB_BackRenameEnhanced, force ? "forceMerge" : "merge"),
          static_cast<unsigned>(merge));
  rc = putRenameNames(b, sess, csType, delimiter, hl, ll, newHl, newLl, ENCODE_NONE);
  if (rc != RC_OK) return rc;
  TRACE(TR_VERBINFO, "cuBackRenameEnhanced: fsID: %lu, merge: %s objType: %s\n",
        static_cast<unsigned long>(fsID), merge == 1 ? "TRUE" : "FALSE", typeWord(objType));
  TRACE(TR_VERBINFO, "              Old Path: %s Old Name: %s\n", str(hl), str(ll));
  TRACE(TR_VERBINFO, "              New Path: %s New Name: %s\n", str(newHl), str(newLl));
  rc = cuBuildSend(sess, b);
  if (rc != RC_OK)
    TRLOG(TR_SESSION,
          "cuBackRenameEnhanced: Received rc: %d trying to send BackRenameEnhanced verb\n", rc);
  return rc;
}

// Parameters and capabilities are checked before a build is started, so those refusals send
// nothing. OPEN and CLOSE carry just the action and group type; BEGIN, ADD, ASSIGNTO and REMOVE
// also carry a leader id and a member list, and need a second capability for it.
int cuGroupHandler(Sess_o* sess, uint16_t action, uint8_t groupType, const uint64_t* leaderId,
                   LinkedList_t* members) {
  if (action < GROUP_ACTION_BEGIN || action > GROUP_ACTION_REMOVE || groupType > GROUP_TYPE_ATTR)
    return RC_INVALID_PARM;
  if (!sess->sessTestFuncMap(sess, CU_FUNC_GROUPING)) {
    TRACE(TR_VERBINFO, "cuGroupHandler: server downlevel.\n");
    return RC_NO_CAPABILITY;
  }
  char actionName[16], typeName[16];
  TRACE(TR_VERBINFO, "cuGroupHandler: action: %s, type: %s\n",
        GroupActionString(action, actionName), GroupTypeString(groupType, typeName));
  const bool membersToo = action != GROUP_ACTION_OPEN && action != GROUP_ACTION_CLOSE;
  if (membersToo && !sess->sessTestFuncMap(sess, CU_FUNC_GROUP_MEMBERS)) {
    TRACE(TR_VERBINFO, "cuGroupHandler: server downlevel.\n");
    return RC_NO_CAPABILITY;
  }
  CuBuild b;
  int rc = cuBuildStart(sess, VB_GroupHandler, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  cuPutU16(b, cuFieldOff(VB_GroupHandler, "action"), action);
  cuPutU8(b, cuFieldOff(VB_GroupHandler, "groupType"), groupType);
  if (membersToo) {
    // Version 1 accompanies the leader and member fields; for OPEN and CLOSE the version is not
    // touched.
    cuPutU8(b, cuFieldOff(VB_GroupHandler, "version"), 1);
    // A null leader is sent as id 0 and not refused.
    cuPutU64(b, cuFieldOff(VB_GroupHandler, "leaderIdHi"),
             cuFieldOff(VB_GroupHandler, "leaderIdLo"), leaderId != nullptr ? *leaderId : 0);
    // A null list and an empty one are treated alike: objCount and objList are left as the build
    // started them, and the verb is still sent.
    const unsigned count = members != nullptr ? members->llGetNumItems(members) : 0;
    if (count != 0) {
      // Multiplied in 64 bits because 536870912 members times 8 would wrap to 0 in 32 bits and
      // pass the check. Three members need 24 bytes.
      if (static_cast<unsigned long long>(count) * 8 > varRoom(b)) return RC_INVALID_PARM;
      unsigned char* at = cuVarEnd(b);
      // Ids are written straight into the variable area, high half first, 8 bytes each. The loop
      // follows the links and not count, so the list must not change during the call and its item
      // count must match its nodes, or the room check above would not cover what is written.
      for (llNode_t* n = members->head; n != nullptr; n = members->llGetNextItem(members, n)) {
        // Each list item must point to a uint64_t object id; a null item would be dereferenced.
        const uint64_t id = *static_cast<const uint64_t*>(members->llGetData(members, n));
        SetFour(at, static_cast<unsigned>(id >> 32));
        SetFour(at + 4, static_cast<unsigned>(id));
        at += 8;
      }
      cuPutU32(b, cuFieldOff(VB_GroupHandler, "objCount"), count);
      // Claims the bytes after they are written; until then the end of the variable area has not
      // moved, so no other variable field may be put between cuVarEnd and this line.
      cuSetDesc(b, cuFieldOff(VB_GroupHandler, "objList"), count * 8);
    }
  }
  rc = cuBuildSend(sess, b);
  // A failed send shows up in the verb trace alone and not in the session log, so the caller has
  // to act on the returned code.
  if (rc != RC_OK) TRACE(TR_VERBINFO, "Received rc: %d trying to send VB_GroupHandler\n", rc);
  return rc;
}
