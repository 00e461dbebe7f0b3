/*
 * Builds the backup, active-object, group and point-in-time queries and reads the server's
 * answers, one object per call. The builders prepare names, fill a verb through CuBuild and send
 * it. The client readers share one loop, readClientStream, which decodes into Attrib and passes
 * over objects it cannot decode; the interface-library readers take a single verb per call and
 * decode into ApiReturnAttrib. Both find fields through a table of offsets per response verb, so
 * one routine serves several layouts. A caller sends a query and then reads until a code other
 * than 0 ends the stream.
 */
#include "common/cu/cuqrepos.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/fio/pbbind.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/string/dstringutils.h"
#include "common/unx/byteorder.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psfsquery.h"
#include "common/unxsvc/psfsstubs.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Catalogue messages of this unit.
constexpr unsigned kMsgActiveQry = 20081;
constexpr unsigned kMsgActiveQrySendFailed = 20082;
constexpr unsigned kMsgQrySendFailed = 20092;
constexpr unsigned kMsgUnknownAttribs = 20729;
constexpr unsigned kMsgBackQryAborted = 20731;
constexpr unsigned kMsgArchQryAborted = 20725;
constexpr unsigned kMsgBackUnexpected = 20732;
constexpr unsigned kMsgArchUnexpected = 20726;

constexpr uint8_t PLATFORM_UPPER_NAMES = 14;  // names stored upper-cased whole
constexpr unsigned GROUP_ENTRY_LEN = 9;       // group type, then the 64-bit object id
// Code page that makes cuGetArchDescQryResp report a UCS-2 file space, and only on a session with
// Unicode enabled.
constexpr uint16_t ARCHDESC_UCS2_CODEPAGE = 0x7000;
constexpr uint32_t kIeStatusIncluded = 3;  // include/exclude status of an object the server holds

// ---- Building ----

std::string orEmpty(const char* s) { return s ? s : ""; }

// Null and the minus-infinity value both mean that no point in time was asked for. The comparison
// is over the raw bytes, so the date must have been set by dateSetMinusInfinite or be identical to
// its result.
bool isMinusInfinite(const nfDate* d) {
  if (!d) return true;
  nfDate minus;
  dateSetMinusInfinite(&minus);
  return memcmp(d, &minus, sizeof minus) == 0;
}

// With a point-in-time date the state filter is dropped: a version that is inactive now may have
// been the active one at that date, so a request for active versions is sent as any state. Without
// a date the state goes out as given.
uint8_t sentState(uint8_t objState, const nfDate* pitDate) {
  return isMinusInfinite(pitDate) ? objState : CU_STATE_ANY;
}

// The owner of a query: the any-match string when absent, empty, or while
// the session acts for another node.
std::string queryOwner(Sess_o* sess, const char* owner) {
  if (!owner || !owner[0] || sess->sessGetBool(sess, SESS_ASNODE_ACTIVE)) return "*";
  return owner;
}

// The text is taken by value because cuPutText gets a writable pointer to it; the caller's string
// cannot change, and cuBackQry can still trace its own copy after the call.
int putText(CuBuild& b, Sess_o* sess, unsigned descOff, unsigned char kind, encode_t mode,
            std::string text, int unicode = 0, int hfs = 0) {
  return cuPutText(b, sess, descOff, kind, mode, text.data(), unicode, hfs);
}

// A null node leaves the field unset and succeeds. fullUpper selects StrUpper instead of the 7-bit
// form; among the builders here the point-in-time query asks for it.
int putNode(CuBuild& b, Sess_o* sess, unsigned descOff, const char* node, bool fullUpper) {
  if (!node) return RC_OK;
  std::string n(node);
  if (fullUpper)
    StrUpper(n.data());
  else
    StrUpper7Bit(n.data());
  return putText(b, sess, descOff, 9, ENCODE_NONE, n);
}

// The names of a query, ready for insertion: the delimiter moved onto the
// path and the case rules applied.
struct QueryNames {
  // Both buffers hold zero-terminated text and may be larger than it, so they are read as C
  // strings and not by their size. They are empty until prepareNames has run.
  std::vector<char> hl;
  std::vector<char> ll;
};

// hl and ll as the caller has them (path with a leading delimiter, file name
// with one); 119 when checkLengthPath refuses them.
int prepareNames(Sess_o* sess, fileSpec_t* spec, const std::string& path, QueryNames& out) {
  const std::string file = orEmpty(spec->ll);
  // The limits are tested on the names as the caller has them, before the delimiter changes sides,
  // so the split that is measured is the caller's own.
  int rc = checkLengthPath(path.c_str(), file.c_str(), spec->fsCsType);
  if (rc != RC_OK) return rc;
  out.hl.assign(path.begin(), path.end());
  out.hl.resize(path.size() + 2, '\0');  // room for the delimiter
  out.ll.assign(file.begin(), file.end());
  out.ll.resize(file.size() + 1, '\0');
  char* llP = out.ll.data();
  const cliType_t ct = cuGetClientType(sess);
  // Moves the delimiter between the parts: path "/home" with file "/a.txt" becomes "/home/" and
  // "a.txt". The path buffer has two spare bytes, one for the added delimiter and one for the
  // terminator; here 5 + 2 = 7 bytes hold the six characters of "/home/" and its zero.
  cuInsertSlashHack(out.hl.data(), &llP, spec->dirDelimiter, ct);
  // llP may now point past the start of the buffer. The text is shifted down together with its
  // terminator, because every later user reads from ll.data(); source and target overlap, hence
  // memmove.
  if (llP != out.ll.data()) memmove(out.ll.data(), llP, strlen(llP) + 1);
  // The case rules run last, on the names as they will be sent, and change the buffers in place.
  // The caller's spec keeps its own spelling.
  cuUpperHighName(out.hl.data(), ct, spec);
  cuUpper(out.ll.data(), ct, spec);
  return RC_OK;
}

// Sends the finished verb and logs a failure under the message the caller names. The code is
// passed on unchanged, so a builder can end with this call.
int sendQuery(Sess_o* sess, CuBuild& b, unsigned failMsg) {
  int rc = cuBuildSend(sess, b);
  if (rc != RC_OK) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, failMsg, rc);
  return rc;
}

char stateLetter(uint8_t s) { return s == CU_STATE_ACTIVE ? 'A' : s == CU_STATE_INACTIVE ? 'I' : '*'; }

// ---- Reading ----

// Offsets of one response layout; 0 for a field the layout lacks.
struct RespLayout {
  unsigned code;
  // Offset 0 holds the verb's own length, so no field can start there and 0 is free to mean
  // absent. Optional fields are tested against 0 before they are read; hl and ll are read without
  // a test and must exist in each layout of the table.
  unsigned fsID, objType, hl, ll, copyGroup, mgmtClass, owner, idHi, idLo, orderHi, orderLo,
      order1, mediaClass, objState, insDate, expDate, descr, objInfo, groupType, groupObjIdHi,
      groupObjIdLo, baseOrder1, baseObjInfo, isGroupLeader, tocStatus, groupInfo,
      retentionInitiated, objHeld, action;
};

// Looks each field up by its catalogue name, so a field the verb does not have comes out as 0. A
// misspelt name would also give 0 and silently turn the field off, so names here must match the
// catalogue exactly.
RespLayout layoutOf(unsigned code) {
  auto f = [code](const char* name) { return cuFindFieldOff(code, name); };
  RespLayout l{};
  l.code = code;
  l.fsID = f("fsID");
  l.objType = f("objType");
  l.hl = f("hl");
  l.ll = f("ll");
  l.copyGroup = f("copyGroup");
  l.mgmtClass = f("mgmtClass");
  l.owner = f("owner");
  // The object id is called versIdHi in some verbs and objIdHi in others. Either one lands in the
  // same slot, the version id first, so fillServerAttrib does not need to know which verb it
  // reads.
  l.idHi = f("versIdHi") ? f("versIdHi") : f("objIdHi");
  l.idLo = f("versIdLo") ? f("versIdLo") : f("objIdLo");
  l.orderHi = f("restoreOrderHi");
  l.orderLo = f("restoreOrderLo");
  l.order1 = f("restoreOrder1");
  l.mediaClass = f("mediaClass");
  l.objState = f("objState");
  l.insDate = f("insDate");
  l.expDate = f("expDate");
  l.descr = f("descr");
  l.objInfo = f("objInfo");
  l.groupType = f("groupType");
  l.groupObjIdHi = f("groupObjIdHi");
  l.groupObjIdLo = f("groupObjIdLo");
  l.baseOrder1 = f("baseRestoreOrder1");
  l.baseObjInfo = f("baseObjInfo");
  l.isGroupLeader = f("isGroupLeader");
  l.tocStatus = f("tocStatus");
  l.groupInfo = f("groupInfo");
  l.retentionInitiated = f("retentionInitiated");
  l.objHeld = f("objHeld");
  l.action = f("action");
  return l;
}

// The table is built once, on the first call, and only read afterwards. The readers dereference
// the result without a null test, which holds because the codes accepted by isBackResp, isArchResp
// and isPitResp are all listed here. A response verb added to one of those tests needs an entry in
// this table too.
const RespLayout* findLayout(unsigned code) {
  static const RespLayout kLayouts[] = {
      layoutOf(VB_BackQryResp),       layoutOf(VB_BackQryRespEnhanced2),
      layoutOf(VB_BackQryRespEnhanced3), layoutOf(VB_BackActiveQryResp),
      layoutOf(VB_ArchQryResp),       layoutOf(VB_ArchQryRespEnhanced2),
      layoutOf(VB_PITReconQryResp),   layoutOf(VB_PITReconQryRespEnh),
  };
  for (const RespLayout& l : kLayouts)
    if (l.code == code) return &l;
  return nullptr;
}

// The date is copied byte by byte, since a field in the verb need not be aligned for the
// structure. It keeps its wire form: the year is still two network-order bytes, which is why
// nameByInsertion reads it through GetTwo.
nfDate getDate(const unsigned char* verb, unsigned off) {
  nfDate d;
  memcpy(&d, verb + off, sizeof d);
  return d;
}

// The high word is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High word 1 and low word 2 give 0x100000002.
uint64_t getU64(const unsigned char* verb, unsigned offHi, unsigned offLo) {
  return (static_cast<uint64_t>(cuGetU32(verb, offHi)) << 32) | cuGetU32(verb, offLo);
}

// Only the first word's offset is looked up; the other four follow in steps of 4 bytes. The
// catalogue therefore has to keep the five words of a restore order adjacent, 20 bytes in all,
// from top down to bottom.
dsUint160_t getOrder5(const unsigned char* verb, unsigned off1) {
  dsUint160_t o;
  o.top = cuGetU32(verb, off1);
  o.hi = cuGetU32(verb, off1 + 4);
  o.mid = cuGetU32(verb, off1 + 8);
  o.lo = cuGetU32(verb, off1 + 12);
  o.bottom = cuGetU32(verb, off1 + 16);
  return o;
}

// The whole fixed part must lie inside what arrived before it is read.
bool fixedPartArrived(const unsigned char* verb, unsigned code) {
  const verbEntry_t* e = verbFindEntry(code);
  // A code the catalogue does not know counts as not arrived. With a variable area that begins at
  // 60, a verb of 59 bytes is refused and one of 60 is accepted, its text fields still to be
  // checked by cuGetField.
  return e && cuVerbLen(verb) >= e->varOffset;
}

// A text field of the verb into dest of destSize bytes (terminated); 136 when
// it does not fit, dest untouched.
int getTextField(Sess_o* sess, unsigned char* verb, unsigned descOff, unsigned char kind,
                 char* dest, size_t destSize, int unicode) {
  unsigned char* p = nullptr;
  unsigned short n = 0;
  int rc = cuGetField(verb, descOff, &p, &n);
  if (rc != RC_OK) return rc;
  // The length on the wire has no terminator, so a field as long as the buffer is already too
  // long: 64 bytes do not fit a 64-byte result, 63 do.
  if (n >= destSize) return RC_SESSION_FAILURE;
  return cuExtractVerb(kind, dest, p, n, sess, unicode);
}

// The object's names into the caller's results, the delimiter moved back to
// the front of the low-level name. Names that do not fit the results are a
// protocol failure (136) and leave them untouched.
int getNames(Sess_o* sess, unsigned char* verb, const RespLayout& l, int unicode, int hfs,
             char* hl, char* ll) {
  // Asked once per answer of a query: each field is copied in with its
  // terminating zero, so the buffers are not cleared first.
  char h[CU_QRY_HL_SIZE], w[CU_QRY_LL_SIZE + 1];  // w: one more for the delimiter
  // The names are built in local buffers and reach the caller only after the last check, so a
  // failure on the low-level name cannot leave a new path beside an old file name.
  int rc = getTextField(sess, verb, l.hl, 1, h, CU_QRY_HL_SIZE, unicode);
  if (rc == RC_OK) rc = getTextField(sess, verb, l.ll, 2, w, CU_QRY_LL_SIZE, unicode);
  if (rc != RC_OK) return rc;
  const size_t hlLen = strlen(h);
  // Undoes the move made when the name was stored, using the path's last character as the
  // delimiter: "/home/" and "a.txt" come back as "/home" and "/a.txt". An empty path has no last
  // character, so the step is left out for it.
  if (hlLen > 0) cuExtractSlashHack(h, w, h[hlLen - 1], cuGetClientType(sess));
  // The delimiter may have made w one character longer than what was received. The caller's buffer
  // has no extra byte for that, so the length is tested again before the copy.
  if (strlen(w) >= CU_QRY_LL_SIZE) return RC_SESSION_FAILURE;
  if (hfs == 1) {
    psCuUtConvertFromHFS(h, 1);
    psCuUtConvertFromHFS(w, 2);
  }
  strcpy(hl, h);
  strcpy(ll, w);
  return RC_OK;
}

// Null when the session has no policy object or that object offers no lookup. Callers store the
// result as it is, so boundClass and mc may be null. The client readers ask with psqOtherSet, the
// interface-library readers with psqNodeSet.
S_mclass* classRecord(Sess_o* sess, uint32_t mcNum, psqCallType which) {
  policyObject_t* pol = sess->sessGetPolicy(sess);
  return pol && pol->psqGetMC_N ? pol->psqGetMC_N(pol, mcNum, which) : nullptr;
}

void clearAttrib(Attrib* a) {
  if (a) memset(a, 0, sizeof *a);
}

// Class numbers, record and insertion date of a client-form Attrib.
void fillClassFields(Sess_o* sess, const unsigned char* verb, const RespLayout& l, Attrib* a,
                     const nfDate* insDate) {
  // A class number the layout lacks becomes 0, and the record lookup is still made with that 0.
  // The two numbers are set before the lookup, which reads mcNum.
  a->mcNum = l.mgmtClass ? cuGetU32(verb, l.mgmtClass) : 0;
  a->cgNum = l.copyGroup ? cuGetU32(verb, l.copyGroup) : 0;
  a->boundClass = classRecord(sess, a->mcNum, psqOtherSet);
  cuMarkServerAttrib(a, insDate);
}

// Each field is taken only if the layout has it; otherwise the value already in s stays. The
// readers clear the structure before each verb, so an absent field reads as zero and not as a
// value of the previous object.
void fillServerAttrib(const unsigned char* verb, const RespLayout& l, ServerAttrib* s) {
  if (l.idHi) s->objId = getU64(verb, l.idHi, l.idLo);
  if (l.objState) s->objState = static_cast<uint8_t>(cuGetU8(verb, l.objState));
  if (l.insDate) s->insDate = getDate(verb, l.insDate);
  if (l.expDate) s->expDate = getDate(verb, l.expDate);
  if (l.objType) s->objType = static_cast<uint8_t>(cuGetU8(verb, l.objType));
  if (l.orderHi) {
    // A 64-bit restore order fills the two lowest words of the 160-bit value, the same places
    // getOrder5 uses for its last two. The upper three words keep the zeros of the cleared
    // structure.
    s->restoreOrder.lo = cuGetU32(verb, l.orderHi);
    s->restoreOrder.bottom = cuGetU32(verb, l.orderLo);
  } else if (l.order1) {
    s->restoreOrder = getOrder5(verb, l.order1);
  }
}

// A group-info field as entries; 102 when the array cannot be had.
int readGroupEntries(unsigned char* verb, const RespLayout& l, ServerAttrib* s) {
  unsigned char* p = nullptr;
  unsigned short n = 0;
  int rc = cuGetField(verb, l.groupInfo, &p, &n);
  if (rc != RC_OK) return rc;
  // An entry takes 9 bytes and a partial one at the end is dropped: a field of 20 bytes gives 2
  // entries and leaves 2 bytes unread. A field without a whole entry succeeds with no array and a
  // count of 0.
  const unsigned count = n / GROUP_ENTRY_LEN;
  if (count == 0) return RC_OK;
  // The array passes to the caller through groupEntries. The next read into the same ServerAttrib
  // clears that pointer, so the caller has to release or keep the array before it reads on.
  auto* e = static_cast<cuGroupEntry*>(rvqMalloc(count * sizeof(cuGroupEntry), trSrcFile, __LINE__));
  if (!e) return RC_NO_MEMORY;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* q = p + i * GROUP_ENTRY_LEN;
    e[i].groupType = q[0];
    // Byte 0 is the group type, bytes 1 to 4 the high word of the id and bytes 5 to 8 the low
    // word, which adds up to the 9 bytes of an entry.
    e[i].objId = (static_cast<uint64_t>(GetFour(q + 1)) << 32) | GetFour(q + 5);
  }
  s->groupEntries = e;
  s->groupEntryCount = static_cast<uint16_t>(count);
  return RC_OK;
}

// The test flag that gives every version a name of its own.
void nameByInsertion(char* ll, const nfDate& d) {
  // The stamp goes behind the whole name and the extension is then repeated: "/a.txt" becomes
  // "/a.txt-SM[yyyymmddhhmmss].txt". A name without a dot gets the stamp alone.
  const char* dot = strrchr(ll, '.');
  const std::string ext = dot ? dot : "";
  std::string name(ll);
  const char* fmt = "%s-SM[%4d%02d%02d%02d%02d%02d]%s";
  // The stamp is 19 characters, "-SM[" with 14 digits and "]", and the terminator makes 20. Name,
  // stamp and repeated extension have to stay within the result's size.
  if (name.size() + 20 + ext.size() >= CU_QRY_LL_SIZE) {
    // Name and extension share 489 characters; three dots and the 19-character stamp bring that to
    // 511, or 512 with the terminator. With ".txt" the name keeps 485. An extension of 489 or more
    // leaves nothing of the name.
    name.resize(ext.size() < 489 ? 489 - ext.size() : 0);
    fmt = "%s...-SM[%4d%02d%02d%02d%02d%02d]%s";
  }
  snprintf(ll, CU_QRY_LL_SIZE, fmt, name.c_str(), GetTwo(d.year), d.mon, d.day, d.hour, d.min,
           d.sec, ext.c_str());
}

bool isBackResp(unsigned code) {
  return code == VB_BackQryResp || code == VB_BackQryRespEnhanced2 ||
         code == VB_BackQryRespEnhanced3 || code == VB_BackActiveQryResp;
}

bool isArchResp(unsigned code) { return code == VB_ArchQryResp || code == VB_ArchQryRespEnhanced2; }

bool isPitResp(unsigned code) { return code == VB_PITReconQryResp || code == VB_PITReconQryRespEnh; }

// The end of a stream: 121, or the abort reason (logged unless it is 2). An
// abort without a reason must not read as an object returned: 136.
int streamEndRc(const unsigned char* verb) {
  const int rc = cuEndTxnRc(verb);
  return rc == RC_OK ? RC_SESSION_FAILURE : rc;
}

int endOfStream(unsigned char* verb, unsigned abortMsg) {
  int rc = streamEndRc(verb);
  if (rc != RC_FINISHED && rc != CU_VOTE_ABORT)
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, abortMsg, rc);
  return rc;
}

int outOfStream(unsigned char* verb, unsigned code, unsigned msg) {
  trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, msg, trVerbType(code));
  trLogVerb(trSrcFile, __LINE__, TR_SESSION, verb);
  return RC_SESSION_FAILURE;
}

int objInfoField(unsigned char* verb, unsigned descOff, unsigned char** p, unsigned short* n) {
  *p = nullptr;
  *n = 0;
  // A layout without the field succeeds with a null pointer and length 0. The attribute decoders
  // take such an empty block as major 0, which is an unknown format and not a failure of the
  // session.
  return descOff ? cuGetField(verb, descOff, p, n) : RC_OK;
}

// Current-format size and type of a block, for the newer-major fallback.
void takeCurrentPlaces(Attrib* a, const unsigned char* b) {
  a->os = b[NAH_OFF_PLATFORM];
  a->fs = b[NAH_OFF_FSTYPE];
  a->client = b[NAH_OFF_CLIENT];
  a->size = (static_cast<uint64_t>(GetFour(b + NAH_OFF_SIZE)) << 32) | GetFour(b + NAH_OFF_SIZE + 4);
}

// The dependent block at [start, start + stated) of a block of len bytes,
// cut at the block's end.
void convertDep(Attrib* a, const unsigned char* b, unsigned len, unsigned start, unsigned stated,
                uint8_t client) {
  unsigned char* dep = nullptr;
  unsigned depLen = 0;
  if (start < len) {
    dep = const_cast<unsigned char*>(b) + start;
    // Takes the smaller of the stated length and what the block still holds: in a block of 60
    // bytes with start 22, a stated length of 50 is cut to 38. A start at or past the end leaves
    // the length 0.
    depLen = len - start < stated ? len - start : stated;
  }
  // Without dependent data the member is cleared, so attributes of an object decoded earlier into
  // the same Attrib do not show through.
  if (client == ATTRIB_CLIENT_NODEP || depLen == 0) {
    memset(&a->dep, 0, sizeof a->dep);
  } else if (a->os == ATTRIB_OS_UNIX) {
    // UNIX blocks go through the native translation, those of other platforms through the
    // cross-client one. The choice reads a->os and the second call also a->size, so callers have
    // to set both before they come here.
    NetDepToAttribDep(reinterpret_cast<NetAttribHdr*>(const_cast<unsigned char*>(b)), a, dep,
                      static_cast<int>(depLen));
  } else {
    psCrossClientCnvtAttribs(&a->dep, dep, static_cast<int>(depLen), a->size, a->os, client);
  }
}

}  // namespace

// ---- The network attribute block ----

void cuMarkServerAttrib(Attrib* a, const nfDate* insDate) {
  // With a null date the insertion date already in the Attrib stays.
  if (insDate) a->insDate = *insDate;
  // The old status bits are cleared before the included status is set; or-ing it onto another
  // status would mix the two into a third value. The down-level mark goes as well, and NetToAttrib
  // sets it again for an old block, so this call has to come before the decoding.
  a->stateFlags &= ~(ATTRIB_STATE_BIND_MASK | ATTRIB_STATE_DOWNLEVEL);
  a->stateFlags |= kIeStatusIncluded << PB_STATE_SHIFT;
}

// Decodes the block by its major version: 5 to 7 with the full header, 1 and 2 with the older,
// shorter one. Everything else gives RC_UNKNOWN_ATTRIB_FORMAT, which the client readers treat as a
// reason to skip the object and not as a session failure. Fields a format does not carry are left
// as they were, so the readers clear the Attrib first.
int NetToAttrib(Attrib* attr, const unsigned char* b, unsigned len) {
  // Without an options object the program counts as a backup client. If the options cannot tell
  // the type, the call ends before attr is touched.
  cliType_t program = ctCLBackup;
  if (optionsP) {
    int rc = optionsP->optGetClientType(&program);
    if (rc != RC_OK) return rc;
  }
  // A block too short to hold the major byte reads as major 0, which matches no branch and ends as
  // an unknown format.
  const unsigned major = len > NAH_OFF_MAJOR ? b[NAH_OFF_MAJOR] : 0;
  if (major >= 5 && major <= 7 && len >= NAH_LEN) {
    const uint8_t client = b[NAH_OFF_CLIENT];
    // Blocks of client 1 are accepted by any program, those of client 2 by all but the backup GUI.
    // Other clients leave this branch without a return and end in the unknown-format path below.
    if (client == 1 || (client == 2 && program != ctGUIBackup)) {
      attr->os = b[NAH_OFF_PLATFORM];
      attr->fs = b[NAH_OFF_FSTYPE];
      attr->client = client;
      attr->size = (static_cast<uint64_t>(GetFour(b + NAH_OFF_SIZE)) << 32) |
                   GetFour(b + NAH_OFF_SIZE + 4);
      attr->type = GetTwo(b + NAH_OFF_OBJTYPE);
      // The low six bits are taken for majors 5 to 7. The remaining bits are added below, one only
      // for the current major and the encryption bits only from a certain minor on, so older
      // blocks cannot switch them on.
      attr->flags = b[NAH_OFF_FLAGS1] & 0x3F;
      attr->attrOnly = 0;
      const unsigned minor = b[NAH_OFF_MINOR];
      if (major == NAH_MAJOR_CURRENT) {
        attr->build = b[NAH_OFF_BUILD];
        // The attributes-only bit shares this byte with the modification level. It is masked out
        // of mod and reported through attrOnly instead.
        attr->mod = b[NAH_OFF_MOD] & ~NAH_MOD_ATTR_ONLY;
        attr->flags |= b[NAH_OFF_FLAGS1] & NAH_FLAG1_BIT6;
        if (minor >= NAH_MINOR_ENCRYPTION) {
          attr->flags |= b[NAH_OFF_FLAGS1] & NAH_FLAG1_ENCRYPTED;
          // The low four bits of the second flag byte become bits 8 to 11 of flags: 0x05 is stored
          // as 0x0500.
          attr->flags |= static_cast<uint16_t>((b[NAH_OFF_FLAGS2] & 0x0F) << 8);
        }
        if (b[NAH_OFF_MOD] & NAH_MOD_ATTR_ONLY) attr->attrOnly = 1;
      }
      // The dependent part begins where the block's own header length says and not at NAH_LEN, so
      // a header that grew is stepped over. The stated length is cut to the block by convertDep.
      convertDep(attr, b, len, b[NAH_OFF_HDRLEN], GetTwo(b + NAH_OFF_DEPLEN), client);
      return RC_OK;
    }
  } else if ((major == 1 || major == 2) && len >= NAH_OLD_DEP_START) {
    // The older blocks have a 32-bit size, a one-byte dependent length and no client field that is
    // read, so client is set to 1. The down-level bit is what later tells such an object apart.
    attr->stateFlags |= ATTRIB_STATE_DOWNLEVEL;
    attr->os = b[NAH_OLD_OFF_PLATFORM];
    attr->fs = b[NAH_OLD_OFF_FSTYPE];
    attr->client = 1;
    attr->size = GetFour(b + NAH_OLD_OFF_SIZE);
    attr->type = GetTwo(b + NAH_OLD_OFF_OBJTYPE);
    convertDep(attr, b, len, NAH_OLD_DEP_START, b[NAH_OLD_OFF_DEPLEN], 1);
    return RC_OK;
  }
  TRACE(TR_VERBINFO, "NetToAttrib(): Unknown Attrib format, maj: %d, min: %d, client: %d",
        static_cast<int>(major), len > NAH_OFF_MINOR ? b[NAH_OFF_MINOR] : 0,
        len > NAH_OFF_CLIENT ? b[NAH_OFF_CLIENT] : 0);
  // For a major above the current one, size and platform are still read from the current places
  // and the type is set to CU_OBJTYPE_NEWER_FORMAT. The return code stays unknown format; that
  // type is how readClientStream decides to return the object and not skip it.
  if (major > NAH_MAJOR_CURRENT && len >= NAH_OFF_OBJTYPE) {
    takeCurrentPlaces(attr, b);
    attr->type = CU_OBJTYPE_NEWER_FORMAT;
    attr->flags |= ATTRIB_FLAG_UNKNOWN_FORMAT;
  }
  return RC_UNKNOWN_ATTRIB_FORMAT;
}

int NetToAttrib(Attrib* attr, NetAttribHdr* hdr) {
  const unsigned char* b = hdr->bytes;
  // This form gets no length, so it works one out from the block itself: a 22-byte header with 40
  // dependent bytes gives 62. The caller has to hold the whole block in memory, since the stated
  // length cannot be compared with anything here. An unknown major gets NAH_LEN.
  unsigned len = NAH_LEN;
  if (b[NAH_OFF_MAJOR] >= 5 && b[NAH_OFF_MAJOR] <= 7)
    len = b[NAH_OFF_HDRLEN] + GetTwo(b + NAH_OFF_DEPLEN);
  else if (b[NAH_OFF_MAJOR] == 1 || b[NAH_OFF_MAJOR] == 2)
    len = NAH_OLD_DEP_START + b[NAH_OLD_OFF_DEPLEN];
  return NetToAttrib(attr, b, len);
}

int NetDepToAttribDep(NetAttribHdr* hdr, Attrib* attr, unsigned char* dep, int len) {
  return transSrvAttribDep(hdr, attr, dep, len);
}

// Decodes the block for the interface library, whose object info is the caller's own data and is
// copied unconverted. The copy comes before the size and flags, so a refused copy leaves those as
// they were.
int ApiNetToAttrib(ApiReturnAttrib* a, const unsigned char* b, unsigned len) {
  a->compressed = 0;
  a->encryption = 0;
  const unsigned major = len > 0 ? b[NAH_OFF_MAJOR] : 0;
  // Copies n bytes of object info from start, refusing what passes the
  // block or the caller's buffer.
  auto copyInfo = [&](unsigned start, unsigned n) {
    // The start is tested first, so len - start cannot wrap around. In a block of 62 bytes with
    // start 22, 40 bytes of info pass and 41 are refused as an unknown format.
    if (start > len || n > len - start) return RC_UNKNOWN_ATTRIB_FORMAT;
    // A buffer that is too small is refused and not filled in part. Without a buffer only the
    // length is reported, which lets a caller learn the size it needs.
    if (a->objInfo != nullptr && n > a->objInfoSize) return RC_OBJINFO_TOO_LONG;
    a->objInfoLen = static_cast<uint16_t>(n);
    if (n != 0 && a->objInfo != nullptr) memcpy(a->objInfo, b + start, n);
    return RC_OK;
  };
  // Majors 3 and 4 give object info alone: size, build and mod are not written, and compressed and
  // encryption keep the 0 set on entry.
  if (major == 3 || major == 4) {
    if (len < NAH_API_OFF_INFO) return RC_UNKNOWN_ATTRIB_FORMAT;
    return copyInfo(NAH_API_OFF_INFO, GetTwo(b + NAH_API_OFF_LEN));
  }
  if (major < 5 || major > 7 || len < NAH_LEN) return RC_UNKNOWN_ATTRIB_FORMAT;
  const uint8_t client = b[NAH_OFF_CLIENT];
  // Only clients 2 and 3 are accepted, so a block written by client 1, which NetToAttrib decodes,
  // is an unknown format for this reader.
  if (client != 2 && client != 3) return RC_UNKNOWN_ATTRIB_FORMAT;
  // Majors 5 and 6 keep the object info from byte 20, major 7 behind its
  // whole 22-byte header.
  if (const int rc = copyInfo(major == 7 ? NAH_LEN : 20, GetTwo(b + NAH_OFF_DEPLEN)); rc != RC_OK)
    return rc;
  a->size = (static_cast<uint64_t>(GetFour(b + NAH_OFF_SIZE)) << 32) | GetFour(b + NAH_OFF_SIZE + 4);
  if (major == 7) {
    // The result has three values: 1 compressed, 2 not compressed, and the 0 from entry for older
    // majors, whose blocks do not tell.
    a->compressed = (b[NAH_OFF_FLAGS1] & NAH_FLAG1_COMPRESSED) ? 1 : 2;
    a->build = b[NAH_OFF_BUILD];
    a->mod = b[NAH_OFF_MOD];
    if (b[NAH_OFF_FLAGS1] & NAH_FLAG1_ENCRYPTED) {
      a->encryption = API_ENCRYPT_ON;
      if (b[NAH_OFF_FLAGS2] & NAH_FLAG2_CLIENT_KEY) a->encryption |= API_ENCRYPT_CLIENT_KEY;
      // An encrypted object gets exactly one cipher bit: AES 128 when its flag is set, otherwise
      // DES 56. The client-key bit is independent of that choice.
      a->encryption |= (b[NAH_OFF_FLAGS2] & NAH_FLAG2_AES128) ? API_ENCRYPT_AES128 : API_ENCRYPT_DES56;
    }
  }
  return RC_OK;
}

// Changes the names in place, and only for platform 14; either name may be null. The readers call
// it after the attributes are decoded, since the platform comes from there.
void CnvtName(NetAttribHdr*, char* hl, char* ll, uint8_t platform) {
  if (platform != PLATFORM_UPPER_NAMES) return;
  if (hl) StrUpper(hl);
  if (ll) StrUpper(ll);
}

// The result is a string constant, so the caller must not free or change it. A class outside the
// list gives "UNKNOWN" and not null.
const char* GetMediaClassName(uint8_t mediaClass) {
  switch (mediaClass) {
    case 0x10: return "fixed";
    case 0x20: return "library";
    case 0x30: return "network";
    case 0x40: return "shelf";
    case 0x50: return "offsite";
    case 0xF0: return "unavailable";
    default: return "UNKNOWN";
  }
}

// ---- Builders ----

int cuBackQry(Sess_o* sess, const char* node, fileSpec_t* spec, uint8_t objType,
              uint32_t mgmtClass, uint32_t copyGroup, const char* owner, uint8_t objState,
              uint8_t ordering, const nfDate* pitDate, int selectiveEncode) {
  assert(spec && spec->fsID != 0 && "fileSpec->fsID != NULL_FSID");
  // The field offsets are looked up in the catalogue on the first call and kept, so later queries
  // skip the search by name.
  static const unsigned oNode = cuFieldOff(VB_BackQry, "node");
  static const unsigned oFsID = cuFieldOff(VB_BackQry, "fsID");
  static const unsigned oObjType = cuFieldOff(VB_BackQry, "objType");
  static const unsigned oHl = cuFieldOff(VB_BackQry, "hl");
  static const unsigned oLl = cuFieldOff(VB_BackQry, "ll");
  static const unsigned oCopyGroup = cuFieldOff(VB_BackQry, "copyGroup");
  static const unsigned oMgmtClass = cuFieldOff(VB_BackQry, "mgmtClass");
  static const unsigned oOwner = cuFieldOff(VB_BackQry, "owner");
  static const unsigned oObjState = cuFieldOff(VB_BackQry, "objState");
  static const unsigned oOrdering = cuFieldOff(VB_BackQry, "ordering");
  static const unsigned oPit = cuFieldOff(VB_BackQry, "pitRestDate");

  // The high-level name, as the enhanced insert stored it: an application
  // file space (node types 29 to 33) under a virtual file space of its own
  // carries its real file space's name in front of the path; every other
  // object (a backup group's members among them) is stored, and so found,
  // under its path alone.
  std::string path = orEmpty(spec->hl);
  const std::string vfs = orEmpty(spec->virtualFSName), fs = orEmpty(spec->fs);
  if (!vfs.empty() && vfs != fs && !spec->isSystemObject && spec->objectType >= 29 &&
      spec->objectType <= 33) {
    // A spec that uses a volume alias puts the actual volume name in front instead of the file
    // space's. With path "/proj", fs "/data" gives "/data/proj", and an actual volume name "/vol1"
    // gives "/vol1/proj".
    const bool alias = spec->useVolAlias && spec->actualVolName;
    path = (alias ? std::string(spec->actualVolName) : fs) + path;
  }
  QueryNames names;
  // The names are prepared before the send buffer is taken, so a name that is refused ends the
  // call with no verb begun.
  int rc = prepareNames(sess, spec, path, names);
  if (rc != RC_OK) return rc;

  CuBuild b;
  if ((rc = cuBuildStart(sess, VB_BackQry, b, RC_NO_SEND_BUFFER)) != RC_OK) return rc;
  if ((rc = putNode(b, sess, oNode, node, false)) != RC_OK) return rc;
  // The selective mode applies to the path and the file name only; the owner always goes out with
  // full encoding.
  const encode_t mode = selectiveEncode ? ENCODE_SELECTIVE : ENCODE_ALL;
  if (selectiveEncode) {
    TRACE(TR_VERBINFO, "cuBackQry(): SELECTENCODE for VF_HL %s\n", names.hl.data());
    TRACE(TR_VERBINFO, "cuBackQry(): SELECTENCODE for VF_LL %s\n", names.ll.data());
  }
  const std::string hlText = names.hl.data(), llText = names.ll.data();
  if ((rc = putText(b, sess, oHl, 1, mode, hlText, spec->fsCsType, spec->bIsMacHfsFS)) != RC_OK ||
      (rc = putText(b, sess, oLl, 2, mode, llText, spec->fsCsType, spec->bIsMacHfsFS)) != RC_OK)
    return rc;
  const std::string ownerText = queryOwner(sess, owner);
  if ((rc = putText(b, sess, oOwner, 8, ENCODE_ALL, ownerText)) != RC_OK) return rc;
  cuPutU32(b, oFsID, spec->fsID);
  cuPutU8(b, oObjType, objType);
  cuPutU32(b, oCopyGroup, copyGroup);
  cuPutU32(b, oMgmtClass, mgmtClass);
  cuPutU8(b, oObjState, sentState(objState, pitDate));
  cuPutU8(b, oOrdering, ordering);
  // A missing date is sent as minus infinity, the same value sentState takes as no date. The state
  // and the date in one verb therefore always agree.
  nfDate pit;
  dateSetMinusInfinite(&pit);
  if (pitDate) pit = *pitDate;
  cuPutDate(b, oPit, pit);

  char typeName[32];
  TRACE(TR_VERBINFO, "cuBackQry: (%c), fsID: %lu, hl: '%s', ll: '%s'\n", stateLetter(objState),
        static_cast<unsigned long>(spec->fsID), hlText.c_str(), llText.c_str());
  TRACE(TR_VERBINFO, "           objType: '%s', node: '%s', owner: '%s'\n",
        cuObjTypeName(typeName, objType), node ? node : "", ownerText.c_str());
  TRACE(TR_VERBINFO, "           mgmtClass: %lu, copyGroup: %lu, ordering: %s\n",
        static_cast<unsigned long>(mgmtClass), static_cast<unsigned long>(copyGroup),
        ordering == 1 ? "true" : "false");
  return sendQuery(sess, b, kMsgQrySendFailed);
}

int cuBackQryEnh(Sess_o* sess, const char* node, fileSpec_t* spec, uint8_t objType,
                 uint32_t mgmtClass, uint32_t copyGroup, const char* owner, uint8_t objState,
                 uint8_t ordering, const nfDate* pitDate, uint64_t versId, uint32_t tocSetToken) {
  assert(spec && spec->fsID != 0 && "fileSpec->fsID != NULL_FSID");
  // A server without the enhanced query gets the plain one. versId and tocSetToken have no place
  // in that verb and are dropped, so the answer is not narrowed by them and may hold more objects
  // than asked for.
  if (!sess->sessTestFuncMap(sess, CAP_BACKQRY_ENHANCED))
    return cuBackQry(sess, node, spec, objType, mgmtClass, copyGroup, owner, objState, ordering,
                     pitDate, 0);
  constexpr unsigned C = VB_BackQryEnhanced3;
  static const unsigned oNode = cuFieldOff(C, "node");
  static const unsigned oFsID = cuFieldOff(C, "fsID");
  static const unsigned oObjType = cuFieldOff(C, "objType");
  static const unsigned oHl = cuFieldOff(C, "hl");
  static const unsigned oLl = cuFieldOff(C, "ll");
  static const unsigned oCopyGroup = cuFieldOff(C, "copyGroup");
  static const unsigned oMgmtClass = cuFieldOff(C, "mgmtClass");
  static const unsigned oOwner = cuFieldOff(C, "owner");
  static const unsigned oObjState = cuFieldOff(C, "objState");
  static const unsigned oPit = cuFieldOff(C, "pitRestDate");
  static const unsigned oVersHi = cuFieldOff(C, "versIdHi");
  static const unsigned oVersLo = cuFieldOff(C, "versIdLo");
  static const unsigned oGroupType = cuFieldOff(C, "groupType");
  static const unsigned oOrdering = cuFieldOff(C, "ordering");
  static const unsigned oToc = cuFieldOff(C, "tocSetToken");

  QueryNames names;
  // With neither name given, both fields stay out of the verb and the query selects by its other
  // fields. As soon as one is present both are prepared and sent, the missing one as an empty
  // text.
  const bool hasNames = (spec->hl && spec->hl[0]) || (spec->ll && spec->ll[0]);
  int rc = hasNames ? prepareNames(sess, spec, orEmpty(spec->hl), names) : RC_OK;
  if (rc != RC_OK) return rc;

  CuBuild b;
  if ((rc = cuBuildStart(sess, C, b, RC_NO_SEND_BUFFER)) != RC_OK) return rc;
  if ((rc = putNode(b, sess, oNode, node, false)) != RC_OK) return rc;
  const std::string ownerText = queryOwner(sess, owner);
  if ((rc = putText(b, sess, oOwner, 8, ENCODE_ALL, ownerText)) != RC_OK) return rc;
  std::string hlText, llText;
  if (hasNames) {
    hlText = names.hl.data();
    llText = names.ll.data();
    if ((rc = putText(b, sess, oHl, 1, ENCODE_ALL, hlText, spec->fsCsType, spec->bIsMacHfsFS)) !=
            RC_OK ||
        (rc = putText(b, sess, oLl, 2, ENCODE_ALL, llText, spec->fsCsType, spec->bIsMacHfsFS)) !=
            RC_OK)
      return rc;
  }
  cuPutU32(b, oFsID, spec->fsID);
  cuPutU8(b, oObjType, objType);
  cuPutU32(b, oCopyGroup, copyGroup);
  cuPutU32(b, oMgmtClass, mgmtClass);
  cuPutU8(b, oObjState, sentState(objState, pitDate));
  nfDate pit;
  dateSetMinusInfinite(&pit);
  if (pitDate) pit = *pitDate;
  cuPutDate(b, oPit, pit);
  cuPutU64(b, oVersHi, oVersLo, versId);
  // The group type is not a parameter but follows from the object type: a query for group members
  // asks for peer groups, any other sends 0.
  cuPutU8(b, oGroupType, objType == CU_OBJ_GROUP_MEMBER ? CU_GROUP_PEER : 0);
  cuPutU8(b, oOrdering, ordering);
  cuPutU32(b, oToc, tocSetToken);

  char typeName[32];
  TRACE(TR_VERBINFO, "cuBackQryEnh: (%c), tocSet: %d,fsID: %lu, hl: '%s', ll: '%s'\n",
        stateLetter(objState), static_cast<int>(tocSetToken),
        static_cast<unsigned long>(spec->fsID), hlText.c_str(), llText.c_str());
  TRACE(TR_VERBINFO, "              objType: %s, node: '%s', owner: %s\n",
        cuObjTypeName(typeName, objType), node ? node : "", ownerText.c_str());
  TRACE(TR_VERBINFO, "              mgmtClass: %lu, copyGroup: %lu, ordering: %s\n",
        static_cast<unsigned long>(mgmtClass), static_cast<unsigned long>(copyGroup),
        ordering == 1 ? "true" : "false");
  TRACE(TR_VERBINFO, "              versId: %d.%d\n", static_cast<int>(versId >> 32),
        static_cast<int>(versId & 0xFFFFFFFFu));
  return sendQuery(sess, b, kMsgQrySendFailed);
}

int cuBackQryGroups(Sess_o* sess, const char* node, const char* owner, uint32_t fsID,
                    uint8_t groupType, uint64_t leaderId, uint8_t objType, fileSpec_t* spec,
                    uint8_t objState, uint32_t tocSetToken) {
  constexpr unsigned C = VB_BackQryGroups;
  static const unsigned oVersion = cuFieldOff(C, "version");
  static const unsigned oNode = cuFieldOff(C, "node");
  static const unsigned oFsID = cuFieldOff(C, "fsID");
  static const unsigned oOwner = cuFieldOff(C, "owner");
  static const unsigned oGroupType = cuFieldOff(C, "groupType");
  static const unsigned oLeaderHi = cuFieldOff(C, "grpLeaderHi");
  static const unsigned oLeaderLo = cuFieldOff(C, "grpLeaderLo");
  static const unsigned oObjType = cuFieldOff(C, "objType");
  static const unsigned oHl = cuFieldOff(C, "hl");
  static const unsigned oObjState = cuFieldOff(C, "objState");
  static const unsigned oToc = cuFieldOff(C, "tocSetToken");
  CuBuild b;
  int rc = cuBuildStart(sess, C, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  cuPutU8(b, oVersion, 2);
  if ((rc = putNode(b, sess, oNode, node, false)) != RC_OK) return rc;
  // The owner goes out as the caller gives it, without the any-match replacement the other backup
  // queries make through queryOwner. Null leaves the field unset.
  if (owner && (rc = putText(b, sess, oOwner, 8, ENCODE_ALL, owner)) != RC_OK) return rc;
  cuPutU32(b, oFsID, fsID);
  cuPutU8(b, oGroupType, groupType);
  cuPutU64(b, oLeaderHi, oLeaderLo, leaderId);
  cuPutU8(b, oObjType, objType);
  cuPutU8(b, oObjState, objState);
  cuPutU32(b, oToc, tocSetToken);
  if (spec && spec->hl && spec->hl[0]) {
    std::string path(spec->hl);
    // The path has to end in the delimiter, as stored high-level names do after prepareNames:
    // "/home" is sent as "/home/", and "/home/" stays. The test for an empty path above is what
    // allows back() here.
    if (path.back() != spec->dirDelimiter) path += spec->dirDelimiter;
    cuUpper(path.data(), cuGetClientType(sess), spec);
    if ((rc = putText(b, sess, oHl, 1, ENCODE_ALL, path, spec->fsCsType)) != RC_OK) return rc;
  }
  return sendQuery(sess, b, kMsgQrySendFailed);
}

int cuBackActiveQry(Sess_o* sess, uint32_t fsID, uint8_t objType) {
  assert(fsID != 0 && "fsID != NULL_FSID");
  static const unsigned oFsID = cuFieldOff(VB_BackActiveQry, "fsID");
  static const unsigned oObjType = cuFieldOff(VB_BackActiveQry, "objType");
  // The request ends after objType: the catalogue's afterDate is not sent, so
  // the verb is built by hand rather than to the catalogue's fixed length.
  unsigned char* verb = sess->sessGetBufferP(sess);
  if (!verb) return RC_NO_SEND_BUFFER;
  // Two bytes of length, the code, the magic byte, four bytes of fsID and one of objType make 9.
  // This holds only while the catalogue keeps the two fields within bytes 4 to 8.
  constexpr unsigned kLen = 9;
  memset(verb, 0, kLen);
  SetTwo(verb, kLen);
  verb[2] = static_cast<unsigned char>(VB_BackActiveQry);
  verb[3] = CU_VERB_MAGIC;
  SetFour(verb + oFsID, fsID);
  verb[oObjType] = objType;
  if (TR_VERBINFO)
    trNlsPrintf(trSrcFile, __LINE__, kMsgActiveQry, static_cast<unsigned long>(fsID),
                objType == 1 ? "FILE" : objType == 2 ? "DIR" : "AGGR");
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, verb);
  int rc = sess->sessSendVerb(sess, verb);
  if (rc != RC_OK) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgActiveQrySendFailed, rc);
  return rc;
}

int cuPitReconQry(Sess_o* sess, const char* node, uint32_t fsID, uint8_t objType, uint8_t action,
                  const nfDate* fromDate, const nfDate* toDate) {
  assert(fsID != 0 && "fsID != NULL_FSID");
  constexpr unsigned C = VB_PITReconQry;
  static const unsigned oNode = cuFieldOff(C, "node");
  static const unsigned oFsID = cuFieldOff(C, "fsID");
  static const unsigned oObjType = cuFieldOff(C, "objType");
  static const unsigned oAction = cuFieldOff(C, "action");
  static const unsigned oFrom = cuFieldOff(C, "fromDate");
  static const unsigned oTo = cuFieldOff(C, "toDate");
  CuBuild b;
  int rc = cuBuildStart(sess, C, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  if ((rc = putNode(b, sess, oNode, node, true)) != RC_OK) return rc;
  cuPutU32(b, oFsID, fsID);
  cuPutU8(b, oObjType, objType);
  cuPutU8(b, oAction, action);
  // One minus-infinity value stands in for either missing date. A missing end date is thus also
  // sent as minus infinity and not as the present time.
  nfDate d;
  dateSetMinusInfinite(&d);
  cuPutDate(b, oFrom, fromDate ? *fromDate : d);
  cuPutDate(b, oTo, toDate ? *toDate : d);
  return sendQuery(sess, b, kMsgQrySendFailed);
}

// ---- Readers ----

namespace {

enum class Stream { Back, Arch, Pit };

// What a client-form reader fills; null members are not wanted.
struct ClientOut {
  uint32_t* fsID;
  // hl, ll, attr and srv are written without a null test and have to be given; the members that
  // may be left out are tested where they are used.
  char* hl;
  char* ll;
  Attrib* attr;
  Attrib* baseAttr;
  ServerAttrib* srv;
  int unicode;
  int hfs;
  int* caseSensitive;
  uint8_t* isGroupLeader;
  int wantGroupEntries;
  unsigned char* tail;
  size_t tailSize;
  uint16_t* tailLen;
  char* descr;
  uint8_t* action;
};

// Keeps a reader to its own kind of answer: a backup response that reaches the archive reader is
// reported as out of sequence and not decoded.
bool belongs(Stream s, unsigned code) {
  switch (s) {
    case Stream::Back: return isBackResp(code);
    case Stream::Arch: return isArchResp(code);
    case Stream::Pit: return isPitResp(code);
  }
  return false;
}

// The base of a delta (group type 1 with object type 9), from baseObjInfo.
int readBase(Sess_o* sess, unsigned char* verb, const RespLayout& l, const ClientOut& o) {
  // The base's restore order goes into srv even when the caller wants no base attributes, so
  // restore ordering does not depend on baseAttr.
  o.srv->baseRestoreOrder = getOrder5(verb, l.baseOrder1);
  if (!o.baseAttr) return RC_OK;
  if (l.mgmtClass) {
    nfDate minus;
    dateSetMinusInfinite(&minus);
    // The base gets the class numbers of the delta that refers to it. No insertion date is read
    // for it, so it is marked with minus infinity and not with the delta's date.
    fillClassFields(sess, verb, l, o.baseAttr, &minus);
  }
  unsigned char* p = nullptr;
  unsigned short n = 0;
  int rc = objInfoField(verb, l.baseObjInfo, &p, &n);
  if (rc != RC_OK) return rc;
  rc = NetToAttrib(o.baseAttr, p, n);
  // A base block of an unknown format is forgiven, so the delta itself is still returned; baseAttr
  // then holds little more than its class fields.
  return rc == RC_UNKNOWN_ATTRIB_FORMAT ? RC_OK : rc;
}

// One response into the outputs: 0, 122 for an attribute block of an unknown
// format (the names are filled), or a failure.
int readClientObject(Sess_o* sess, unsigned char* verb, const RespLayout& l, Stream s,
                     const ClientOut& o) {
  const unsigned code = l.code;
  // The names come first, because the caller loop prints them when the attribute block later turns
  // out to be unknown.
  int rc = getNames(sess, verb, l, o.unicode, o.hfs, o.hl, o.ll);
  if (rc != RC_OK) return rc;
  if (l.fsID && o.fsID) *o.fsID = cuGetU32(verb, l.fsID);
  // An active-object answer leaves srv cleared; its object type, dates and restore order are not
  // taken from the verb.
  if (code != VB_BackActiveQryResp) fillServerAttrib(verb, l, o.srv);
  if (s == Stream::Arch) {
    // Archive objects are reported as active whatever the verb carried, so code that filters by
    // state treats them as current.
    o.srv->objState = CU_STATE_ACTIVE;
    if (l.retentionInitiated) {
      o.srv->retentionInitiated = static_cast<uint8_t>(cuGetU8(verb, l.retentionInitiated));
      o.srv->objHeld = static_cast<uint8_t>(cuGetU8(verb, l.objHeld));
    }
  }
  if (s == Stream::Pit) {
    const uint8_t action = static_cast<uint8_t>(cuGetU8(verb, l.action));
    if (o.action) *o.action = action;
    // With action 1 the names, the file space and the server attributes are all that is delivered.
    // attr keeps the zeros from readClientStream, and no attribute block is looked for.
    if (action == 1) return RC_OK;
  } else {
    nfDate ins{};
    if (l.insDate) ins = getDate(verb, l.insDate);
    fillClassFields(sess, verb, l, o.attr, &ins);
  }
  // Both conditions are needed: group type 1 alone also occurs without a delta, and only the delta
  // has its base described in the same verb.
  const bool hasBase = l.groupType && cuGetU8(verb, l.groupType) == CU_GROUP_BASE &&
                       l.objType && cuGetU8(verb, l.objType) == CU_OBJ_DELTA;
  if (l.groupType) {
    o.srv->groupType = static_cast<uint8_t>(cuGetU8(verb, l.groupType));
    o.srv->groupObjId = getU64(verb, l.groupObjIdHi, l.groupObjIdLo);
    if (hasBase && (rc = readBase(sess, verb, l, o)) != RC_OK) return rc;
  }

  unsigned char* info = nullptr;
  unsigned short infoLen = 0;
  if ((rc = objInfoField(verb, l.objInfo, &info, &infoLen)) != RC_OK) return rc;
  // An unknown format leaves here with names and server attributes filled, but without
  // description, case flag, object-info tail or group entries.
  if ((rc = NetToAttrib(o.attr, info, infoLen)) != RC_OK) return rc;

  if (s == Stream::Arch && o.descr &&
      (rc = getTextField(sess, verb, l.descr, 3, o.descr, CU_QRY_DESCR_SIZE, o.unicode)) != RC_OK)
    return rc;
  if (o.caseSensitive && (s == Stream::Back || code == VB_PITReconQryRespEnh))
    *o.caseSensitive = fioFsIsCaseSensitive(nullptr);
  if (cuGetClientType(sess) != ctCLAPI && (s != Stream::Pit || code == VB_PITReconQryRespEnh)) {
    // For a delta the platform that decides about upper-casing is the base's, if the caller asked
    // for the base attributes; otherwise it is the object's own.
    const Attrib* names = hasBase && o.baseAttr ? o.baseAttr : o.attr;
    CnvtName(reinterpret_cast<NetAttribHdr*>(info), o.hl, o.ll, names->os);
  }

  if (code == VB_BackQryRespEnhanced3) {
    if (o.isGroupLeader) *o.isGroupLeader = static_cast<uint8_t>(cuGetU8(verb, l.isGroupLeader));
    if (o.tail) {
      // The tail is what follows the header: 60 bytes of object info give 60 - 22 = 38. A block no
      // longer than the header gives a tail of length 0. A tail that exceeds the caller's room is
      // refused with 136 and not cut.
      const unsigned n = infoLen > NAH_LEN ? infoLen - NAH_LEN : 0;
      if (n > o.tailSize) return RC_SESSION_FAILURE;
      if (n) memcpy(o.tail, info + NAH_LEN, n);
      if (o.tailLen) *o.tailLen = static_cast<uint16_t>(n);
    }
    if (o.wantGroupEntries && sess->sessTestFuncMap(sess, CAP_GROUP_INFO) &&
        (rc = readGroupEntries(verb, l, o.srv)) != RC_OK)
      return rc;
  }
  if (TEST_GETALLVERSIONS.set &&
      (code == VB_BackQryRespEnhanced3 || code == VB_ArchQryRespEnhanced2) &&
      o.srv->objType == 1)
    nameByInsertion(o.ll, o.srv->insDate);
  return RC_OK;
}

const char* readerName(Stream s) {
  return s == Stream::Arch ? "cuGetArchQryResp" : s == Stream::Pit ? "cuGetPitReconQryResp"
                                                                   : "cuGetBackQryResp";
}

// The reading loop of the client forms: skips objects of an unknown
// attribute format, returns the rest one per call.
int readClientStream(Sess_o* sess, Stream s, const ClientOut& o) {
  const unsigned abortMsg = s == Stream::Arch ? kMsgArchQryAborted : kMsgBackQryAborted;
  const unsigned strayMsg = s == Stream::Arch ? kMsgArchUnexpected : kMsgBackUnexpected;
  for (;;) {
    // Cleared on each turn and not just once per call, because a skipped object has already filled
    // part of the outputs. Clearing srv also drops its groupEntries pointer.
    clearAttrib(o.attr);
    clearAttrib(o.baseAttr);
    memset(o.srv, 0, sizeof *o.srv);
    unsigned char* verb = nullptr;
    unsigned code = 0;
    int rc = cuRecvVerb(sess, &verb, &code);
    if (rc != RC_OK) return rc;
    if (code == VB_EndTxn) return endOfStream(verb, abortMsg);
    // Membership and length are both settled before any field is read. They also guarantee that
    // findLayout in the next step returns an entry.
    if (!belongs(s, code) || !fixedPartArrived(verb, code)) return outOfStream(verb, code, strayMsg);
    rc = readClientObject(sess, verb, *findLayout(code), s, o);
    if (rc != RC_UNKNOWN_ATTRIB_FORMAT) return rc;
    const unsigned long fs = o.fsID ? *o.fsID : 0;
    // An object of a newer major is returned with 0, so the caller sees it and can recognise it by
    // its type. The point-in-time reader does not do this and goes on to the next verb.
    if (o.attr->type == CU_OBJTYPE_NEWER_FORMAT && s != Stream::Pit) {
      TRACE(TR_VERBINFO, "%s: Unknown objInfo header format: fsID = %lu, hl = %s, ll = %s\n",
            readerName(s), fs, o.hl, o.ll);
      return RC_OK;
    }
    // From here the object is dropped and the loop reads the next verb. Active and point-in-time
    // answers are reported with a catalogue message, the others with a diagnostic line.
    if (s == Stream::Pit || code == VB_BackActiveQryResp) {
      trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgUnknownAttribs, fs, o.hl, o.ll);
      SwitchProcess(0);
    } else {
      trLogDiagMsg(trSrcFile, __LINE__, TR_VERBINFO,
                   "%s(): Unknown attribs format for '%s%s', fsID:%lu, skipping\n",
                   readerName(s), o.hl, o.ll, fs);
    }
  }
}

}  // namespace

int cuGetBackQryResp(Sess_o* sess, uint32_t* fsID, char* hl, char* ll, Attrib* attr,
                     Attrib* baseAttr, ServerAttrib* srv, int unicode, int* caseSensitive,
                     uint8_t* isGroupLeader, int wantGroupEntries, int hfs,
                     unsigned char* objInfoTail, size_t objInfoTailSize,
                     uint16_t* objInfoTailLen) {
  assert(fsID && attr && srv);
  // The members are set by position, so a member added to ClientOut has to be added at the same
  // place in all three readers.
  ClientOut o{fsID,     hl,      ll,          attr,           baseAttr,       srv,     unicode, hfs,
              caseSensitive, isGroupLeader, wantGroupEntries, objInfoTail, objInfoTailSize,
              objInfoTailLen, nullptr, nullptr};
  return readClientStream(sess, Stream::Back, o);
}

int cuGetArchQryResp(Sess_o* sess, uint32_t* fsID, char* hl, char* ll, Attrib* attr,
                     ServerAttrib* srv, char* descr, int unicode, int hfs) {
  assert(fsID && attr && srv);
  // The archive reader is the one that passes descr. It wants no base, case flag, group data or
  // tail, so those members are null or 0.
  ClientOut o{fsID, hl, ll, attr, nullptr, srv, unicode, hfs, nullptr, nullptr, 0,
              nullptr, 0, nullptr, descr, nullptr};
  return readClientStream(sess, Stream::Arch, o);
}

int cuGetPitReconQryResp(Sess_o* sess, uint32_t* fsID, char* hl, char* ll, Attrib* attr,
                         Attrib* baseAttr, ServerAttrib* srv, uint8_t* action, int unicode,
                         int* caseSensitive, int hfs) {
  assert(fsID && attr && srv);
  ClientOut o{fsID, hl, ll, attr, baseAttr, srv, unicode, hfs, caseSensitive, nullptr, 0,
              nullptr, 0, nullptr, nullptr, action};
  return readClientStream(sess, Stream::Pit, o);
}

int cuGetArchDescQryResp(Sess_o* sess, char* descr, char* fsName, uint32_t* fsID, char* owner,
                         nfDate* insDate, uint8_t* descrVer, int confirmAnswer,
                         uint8_t* fsCsType) {
  constexpr unsigned C = VB_ArchDescQryResp;
  static const unsigned oDescr = cuFieldOff(C, "descr");
  static const unsigned oFsName = cuFieldOff(C, "fsName");
  static const unsigned oFsId = cuFieldOff(C, "fsId");
  static const unsigned oOwner = cuFieldOff(C, "owner");
  static const unsigned oInsDate = cuFieldOff(C, "insDate");
  static const unsigned oDescrVer = cuFieldOff(C, "descrVer");
  static const unsigned oCodePage = cuFieldOff(C, "codePage");
  // Remembers a refusal within this call only. The server's EndTxn is read in the same loop, so it
  // can still be turned into the refused code.
  bool refused = false;
  unsigned char* verb = nullptr;
  unsigned code = 0;
  int rc;
  for (;;) {
    if ((rc = cuRecvVerb(sess, &verb, &code)) != RC_OK) return rc;
    if (code != VB_Confirm) break;
    // Every answer other than 1 is sent as 2. The loop then reads on, since the Confirm is a
    // question and not yet a result; several in a row are each answered.
    if (confirmAnswer != 1) refused = true;
    if ((rc = cuConfirmResp(sess, confirmAnswer == 1 ? 1 : 2)) != RC_OK) return rc;
  }
  if (code == VB_EndTxn) {
    rc = endOfStream(verb, kMsgArchQryAborted);
    // Only a normal end becomes the refused code. An abort reason is passed on as it is, so the
    // server's own explanation is not hidden.
    return rc == RC_FINISHED && refused ? RC_ARCHDESC_REFUSED : rc;
  }
  if (code != C || !fixedPartArrived(verb, code))
    return outOfStream(verb, code, kMsgArchUnexpected);
  // The code page counts only on a session with Unicode enabled; on any other session the file
  // space is reported as multi-byte whatever the field holds.
  if (fsCsType)
    *fsCsType = sess->sessIsUnicodeEnabled(sess) && cuGetU16(verb, oCodePage) == ARCHDESC_UCS2_CODEPAGE
                    ? DS_FS_CS_UCS2
                    : DS_FS_CS_MB;
  // Null outputs are passed over. The texts are read in order and the first failure ends the call,
  // so earlier ones may be filled when an error is returned.
  if ((descr && (rc = getTextField(sess, verb, oDescr, 3, descr, CU_QRY_DESCR_SIZE, 0)) != RC_OK) ||
      (fsName &&
       (rc = getTextField(sess, verb, oFsName, 0, fsName, CU_QRY_FSNAME_SIZE, 0)) != RC_OK) ||
      (owner && (rc = getTextField(sess, verb, oOwner, 8, owner, CU_QRY_OWNER_SIZE, 0)) != RC_OK))
    return rc;
  if (fsID) *fsID = cuGetU32(verb, oFsId);
  if (insDate) *insDate = getDate(verb, oInsDate);
  if (descrVer) *descrVer = static_cast<uint8_t>(cuGetU8(verb, oDescrVer));
  return RC_OK;
}

namespace {

void fillApiResp(Sess_o* sess, const unsigned char* verb, const RespLayout& l, ApiQueryResp* r) {
  if (!r) return;
  r->mcNum = l.mgmtClass ? cuGetU32(verb, l.mgmtClass) : 0;
  r->cgNum = l.copyGroup ? cuGetU32(verb, l.copyGroup) : 0;
  r->mc = classRecord(sess, r->mcNum, psqNodeSet);
  if (l.insDate) r->insDate = getDate(verb, l.insDate);
  if (l.mediaClass) r->mediaClass = static_cast<uint8_t>(cuGetU8(verb, l.mediaClass));
  // An object the server returned counts as included: two bits are set and the excluded bit is
  // cleared. The record is not cleared as a whole, so the caller's other flag bits survive.
  r->flags |= API_QRY_FLAG_INCLUDED1 | API_QRY_FLAG_INCLUDED2;
  r->flags &= ~API_QRY_FLAG_EXCLUDED;
}

// The first verb of an interface-library read: 0 with a response of the
// stream, 121 or the abort reason at its end, 136 for any other verb.
int apiRecv(Sess_o* sess, bool (*inStream)(unsigned), const char* strayLine,
            unsigned char** verb, unsigned* code) {
  int rc = cuRecvVerb(sess, verb, code);
  if (rc != RC_OK) return rc;
  if (*code == VB_EndTxn) return streamEndRc(*verb);
  if (!inStream(*code) || !fixedPartArrived(*verb, *code)) {
    TRACE(TR_API, "%s", strayLine);
    trPrintVerb(trSrcFile, __LINE__, *verb);
    return RC_SESSION_FAILURE;
  }
  return RC_OK;
}

// The owner, names, file-space id and server attributes common to both forms.
int apiReadCommon(Sess_o* sess, unsigned char* verb, const RespLayout& l, uint32_t* fsID,
                  char* hl, char* ll, ServerAttrib* srv, ApiQueryResp* resp, int unicode) {
  int rc;
  // The owner is read only into resp; a caller without that record does not get it, and an
  // overlong owner cannot then fail the read.
  if (resp && l.owner &&
      (rc = getTextField(sess, verb, l.owner, 8, resp->owner, CU_QRY_OWNER_SIZE, unicode)) != RC_OK)
    return rc;
  if ((rc = getNames(sess, verb, l, unicode, 0, hl, ll)) != RC_OK) return rc;
  // For an active-object answer *fsID keeps the caller's value and srv stays cleared. The caller
  // knows the file space, having named it in the query.
  if (l.code != VB_BackActiveQryResp) {
    if (l.fsID && fsID) *fsID = cuGetU32(verb, l.fsID);
    fillServerAttrib(verb, l, srv);
  }
  fillApiResp(sess, verb, l, resp);
  return RC_OK;
}

// An answer whose object information the caller cannot take: the rest of
// the answer is read away, so that the session stays in step, and the
// query ends with 131.
int16_t overlongObjInfo(Sess_o* sess, const char* who, unsigned len, const char* hl,
                        const char* ll) {
  TRACE(TR_API, "%s: object information of %u bytes refused: %s%s\n", who, len, hl, ll);
  // Reading the rest away consumes the closing verb too, so the caller must not ask for another
  // object of this query. If the flush itself fails, its code replaces 131, because the session is
  // then the larger problem.
  const int rc = cuFlushServerStream(sess);
  return static_cast<int16_t>(rc != RC_OK ? rc : RC_OBJINFO_TOO_LONG);
}

}  // namespace

int16_t apicuGetBackQryResp(Sess_o* sess, uint32_t* fsID, char* hl, char* ll,
                            ApiReturnAttrib* attr, ServerAttrib* srv, ApiQueryResp* resp,
                            int unicode, ApiReturnAttrib* baseAttr, uint8_t* isGroupLeader,
                            uint8_t* tocStatus, int wantGroupEntries) {
  assert(srv);
  // Cleared before the receive, so srv is all zero after an end of stream or a failed receive as
  // well.
  memset(srv, 0, sizeof *srv);
  unsigned char* verb = nullptr;
  unsigned code = 0;
  int rc = apiRecv(sess, isBackResp,
                   "cuGetBackQryResp: Out of sequence verb received; EndTxn wanted verbHdr = \n",
                   &verb, &code);
  if (rc != RC_OK) return static_cast<int16_t>(rc);
  const RespLayout& l = *findLayout(code);
  if ((rc = apiReadCommon(sess, verb, l, fsID, hl, ll, srv, resp, unicode)) != RC_OK)
    return static_cast<int16_t>(rc);
  unsigned char* info = nullptr;
  unsigned short n = 0;
  if ((rc = objInfoField(verb, l.objInfo, &info, &n)) != RC_OK) return static_cast<int16_t>(rc);
  // Unlike the client loop, this reader does not skip an unknown block: the verb is used up, the
  // names are filled and the caller gets 122. Only an info block too long for the caller ends the
  // whole query.
  if ((rc = ApiNetToAttrib(attr, info, n)) != RC_OK) {
    if (rc == RC_OBJINFO_TOO_LONG) return overlongObjInfo(sess, "cuGetBackQryResp", n, hl, ll);
    TRACE(TR_API, "cuGetBackQryResp: unknown objInfo header format:%lx,%s,%s\n",
          static_cast<unsigned long>(fsID ? *fsID : 0), hl, ll);
    return RC_UNKNOWN_ATTRIB_FORMAT;
  }
  if (resp) resp->size = attr->size;
  // The older layouts end here. baseAttr, isGroupLeader and tocStatus then keep what the caller
  // put there, so a caller sets its defaults before the call.
  if (code != VB_BackQryRespEnhanced3) return RC_OK;
  srv->groupType = 0;  // the interface library reads the relation from the object type
  const uint8_t objType = srv->objType;
  if (baseAttr && (objType == CU_OBJ_IMAGE_BASE || objType == CU_OBJ_IMAGE_DELTA)) {
    if ((rc = objInfoField(verb, l.baseObjInfo, &info, &n)) != RC_OK)
      return static_cast<int16_t>(rc);
    // An empty base field is no error and leaves baseAttr as it was.
    if (n && (rc = ApiNetToAttrib(baseAttr, info, n)) != RC_OK) {
      if (rc == RC_OBJINFO_TOO_LONG) return overlongObjInfo(sess, "cuGetBackQryResp", n, hl, ll);
      TRACE(TR_API, "cuGetBackQryResp: unknown Base objInfo header format:%lx,%s,%s\n",
            static_cast<unsigned long>(fsID ? *fsID : 0), hl, ll);
      return RC_UNKNOWN_ATTRIB_FORMAT;
    }
  }
  if (isGroupLeader) *isGroupLeader = static_cast<uint8_t>(cuGetU8(verb, l.isGroupLeader));
  // Without this capability on the server, tocStatus is not written and no entries are read, even
  // if the caller asked for them.
  if (sess->sessTestFuncMap(sess, CAP_GROUP_INFO)) {
    if (tocStatus) *tocStatus = static_cast<uint8_t>(cuGetU8(verb, l.tocStatus));
    if (wantGroupEntries && (rc = readGroupEntries(verb, l, srv)) != RC_OK)
      return static_cast<int16_t>(rc);
  }
  return RC_OK;
}

int16_t apicuGetArchQryResp(Sess_o* sess, uint32_t* fsID, char* hl, char* ll,
                            ApiReturnAttrib* attr, ServerAttrib* srv, char* descr,
                            ApiQueryResp* resp, int unicode) {
  assert(srv);
  memset(srv, 0, sizeof *srv);
  unsigned char* verb = nullptr;
  unsigned code = 0;
  int rc = apiRecv(sess, isArchResp,
                   "cuGetArchResp: Out of sequence verb received; EndTxn wanted verbHdr =\n",
                   &verb, &code);
  if (rc != RC_OK) return static_cast<int16_t>(rc);
  const RespLayout& l = *findLayout(code);
  if ((rc = apiReadCommon(sess, verb, l, fsID, hl, ll, srv, resp, unicode)) != RC_OK)
    return static_cast<int16_t>(rc);
  // Set after apiReadCommon, which may have stored a state from the verb; the order makes active
  // win, as in the client reader.
  srv->objState = CU_STATE_ACTIVE;
  // The description is read before the attribute block, so it is already filled when an unknown
  // format ends the call with 122.
  if (descr &&
      (rc = getTextField(sess, verb, l.descr, 3, descr, CU_QRY_DESCR_SIZE, unicode)) != RC_OK)
    return static_cast<int16_t>(rc);
  unsigned char* info = nullptr;
  unsigned short n = 0;
  if ((rc = objInfoField(verb, l.objInfo, &info, &n)) != RC_OK) return static_cast<int16_t>(rc);
  if ((rc = ApiNetToAttrib(attr, info, n)) != RC_OK) {
    if (rc == RC_OBJINFO_TOO_LONG) return overlongObjInfo(sess, "cuGetArchQryResp", n, hl, ll);
    TRACE(TR_API, "cuGetArchQryResp: unknown objInfo header format:%lx,%s,%s\n",
          static_cast<unsigned long>(fsID ? *fsID : 0), hl, ll);
    return RC_UNKNOWN_ATTRIB_FORMAT;
  }
  if (resp) resp->size = attr->size;
  // A layout without the retention fields leaves both members at the zero from the start of the
  // call. One offset is tested for the pair, so a layout has to carry both or neither.
  if (l.retentionInitiated) {
    srv->retentionInitiated = static_cast<uint8_t>(cuGetU8(verb, l.retentionInitiated));
    srv->objHeld = static_cast<uint8_t>(cuGetU8(verb, l.objHeld));
  }
  return RC_OK;
}
