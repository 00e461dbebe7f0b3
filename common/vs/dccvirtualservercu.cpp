/*
 * Builds, sends, receives and parses the verbs of a virtual-server session. A request handler
 * first reads the verb in the session's buffer holder and copies out what it needs; the matching
 * answer is then built over those same bytes, so the order read, then answer must be kept. Verbs
 * that open an exchange take a buffer from the session through sendFresh instead. Replies are
 * received into a ReplyVerb, which gives the buffer back when the reader ends. A builder's first
 * failure stays in CuBuild::rc, and send refuses such a verb as a whole.
 */
#include "common/vs/dccvirtualservercu.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/cu/cucvt.h"
#include "common/cu/cuverb.h"
#include "common/pol/policy.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "common/vs/vssess.h"

static const char trSrcFile[] = "dccvirtualservercu.cpp";

namespace {

// Work area of a text read by the proxy's readers: a text must be shorter.
constexpr size_t kTextArea = 8193;
// Work area of vscuGetGetClientInfoResp.
constexpr size_t kClientInfoArea = 32730;
// Texts of SignOn, SignOnEnhanced, PSQryEnhanced, CSQryPending and
// ProxyNodeBegin are cut to these lengths before insertion.
constexpr unsigned kSignOnTextCut = 441;
constexpr unsigned kSignOnETextCut = 116;
// One less than kTextArea. getText takes a field shorter than its area, so a text of 8192 bytes
// still passes there, while 8193 bytes would be refused.
constexpr unsigned kLongTextCut = 8192;
constexpr unsigned kProxyNodeCut = 110;
// ArchInsNorm of version 0 places its variable area here, not at 83.
constexpr unsigned kArchInsNormV0VarOff = 70;
// Added to the resultCode byte of SignOnResp and SignOnEResp: wire 0 reaches the caller as 50 and
// wire 255 as 305. A result of 0 therefore means that no usable reply was read, not that the
// sign-on went well.
constexpr unsigned kSignOnResultBase = 50;
// Added to a non-zero opRc of ProxyNodeOpResp, so wire code 1 becomes 5702. Zero is tested before
// the addition and stays success.
constexpr int kProxyNodeRcBase = 5701;

void entry(const char* name) { TRACE(TR_ENTER, "=========> Entering %s()\n", name); }

// Offset of a field by its catalogue name. The name must belong to the layout of code, so code has
// to be that of the verb being read or built, not of a similar one.
unsigned off(unsigned code, const char* field) { return cuFieldOff(code, field); }

void traceVerb(unsigned char* verb) {
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, verb);
}

// A received verb's fixed part must lie inside its declared length; a
// shorter verb would make every fixed-field read run past the peer's bytes.
bool fixedPartInside(const unsigned char* verb, unsigned varOff) {
  // The code and the length are read from the header itself, so the caller's bytes must at least
  // hold a header. Two lower bounds are needed because a verb can declare a length that covers
  // neither its header nor its fixed part: with an 80-byte fixed part a declared 79 is refused,
  // and 80 passes with an empty variable area.
  unsigned code = cuVerbCode(verb);
  unsigned hdr = cuHdrLen(code);
  unsigned len = cuVerbLen(verb);
  return len >= hdr && len >= varOff;
}

// Gate in front of the field readers: u8, u16, u32 and getDate compute an address from the
// catalogue and check no length themselves. A null verb gives false, so callers can pass the
// result of currentVerb straight in.
bool isVerb(const unsigned char* verb, unsigned code) {
  return verb && cuVerbCode(verb) == code && fixedPartInside(verb, cuVarOff(code));
}

// Starts an answer in verb: fixed part and reserved bytes cleared.
void begin(CuBuild& b, unsigned char* verb, unsigned code) {
  b.verb = verb;
  b.code = code;
  b.varOff = cuVarOff(code);
  b.varLen = 0;
  b.rc = RC_OK;
  // The cleared bytes are also the empty descriptors: a text or binary field that is not put
  // afterwards goes out with length 0. Old bytes in the variable area are left alone, as they
  // count only through a descriptor.
  memset(verb, 0, b.varOff);
}

// Room for n more bytes in the variable area: the descriptors are 16-bit and
// a short verb's total length is too.
bool fits(const CuBuild& b, unsigned long long n) {
  // Summed in 64 bits so that a large n cannot wrap round and seem to fit.
  unsigned long long var = static_cast<unsigned long long>(b.varLen) + n;
  if (var > CU_VAR_AREA_MAX) return false;
  // With a short header and a 100-byte fixed part, a variable area of 65435 bytes still passes
  // here (65535 in all) and 65436 does not.
  if (cuHdrLen(b.code) == CU_SHORT_HDR_LEN && b.varOff + var > 0xFFFF) return false;
  return true;
}

// A text at the end of the variable area through the session-free insertion,
// cut to cut bytes; an empty or null text leaves the descriptor empty.
int putText(CuBuild& b, unsigned descOff, unsigned char kind, unsigned char cs, const char* text,
            unsigned cut = UINT_MAX, int unicode = 0) {
  // The first failure stays in b.rc and turns the later puts into no-ops. That lets a builder
  // ignore the result of each put and leave the one check to send.
  if (b.rc != RC_OK) return b.rc;
  if (!text || !*text) return RC_OK;
  // cut counts bytes before conversion. The insertion is handed a writable pointer, so it works on
  // a copy and the caller's text stays as it is.
  std::string src(text, std::min<size_t>(strlen(text), cut));
  // A UCS-2 form takes two bytes a character and its field tag.
  unsigned long long need = unicode ? 2ULL * src.size() + 8 : src.size();
  // A UCS-2 text of 10 characters asks for 28 bytes. The check has to come first, because the
  // insertion writes straight at the end of the variable area.
  if (!fits(b, need)) {
    b.rc = RC_SESSION_FAILURE;
    return b.rc;
  }
  unsigned short len = 0;
  int rc = cuInsertVerb(kind, ENCODE_NONE, &src[0], cuVarEnd(b), &len, 0, cs, unicode);
  if (rc != RC_OK) {
    b.rc = rc;
    return rc;
  }
  // The length is the one the insertion reported, not src.size(), since conversion can change the
  // number of bytes.
  cuSetDesc(b, descOff, len);
  return RC_OK;
}

// The counterpart of putText for raw bytes, without cut or conversion. A null pointer or zero
// length leaves the descriptor empty and is no error; too many bytes set b.rc.
int putBin(CuBuild& b, unsigned descOff, const void* p, unsigned n) {
  if (b.rc != RC_OK) return b.rc;
  if (!p || n == 0) return RC_OK;
  if (!fits(b, n)) {
    b.rc = RC_SESSION_FAILURE;
    return b.rc;
  }
  memcpy(cuVarEnd(b), p, n);
  cuSetDesc(b, descOff, n);
  return RC_OK;
}

// Last step of the builders. A verb whose build failed is not sent and the build's own code goes
// back. cuBuildFinish must run before the trace and the send, because begin left the header
// cleared.
int send(DccVirtualServerSession* sess, CuBuild& b) {
  if (b.rc != RC_OK) return b.rc;
  cuBuildFinish(b);
  traceVerb(b.verb);
  return sess->sessSendVerb(b.verb);
}

// The verb in the session's buffer holder, or null.
unsigned char* currentVerb(DccVirtualServerSession* sess) {
  // The result points into the holder's own buffer and is no copy: starting an answer there
  // overwrites the request.
  DFccBuffer* holder = sess ? sess->getSessionBufferObject() : nullptr;
  return holder ? holder->data : nullptr;
}

// Reads a text field into out through a work area of areaSize bytes; the
// text must be shorter than the area (136 otherwise, out untouched).
int getText(unsigned char* verb, unsigned varOff, unsigned descOff, unsigned char kind,
            unsigned char cs, DString* out, size_t areaSize = kTextArea, int unicode = 0) {
  // Without a target the field is not looked at, so an error in it does not count either.
  if (!out) return RC_OK;
  unsigned char* p = nullptr;
  unsigned short n = 0;
  int rc = cuGetFieldAt(verb, varOff, descOff, &p, &n);
  if (rc != RC_OK) return rc;
  // Strictly shorter, which leaves room for the closing null: with the default area 8192 bytes
  // pass and 8193 do not.
  if (n >= areaSize) return RC_SESSION_FAILURE;
  // The vector is zeroed and one byte longer than the field, so a text sent without a closing null
  // still ends. Extracting into it first keeps out unchanged when the conversion fails.
  std::vector<char> area(static_cast<size_t>(n) + 1);
  rc = cuExtractVerb(kind, area.data(), p, n, 0, cs, unicode);
  if (rc != RC_OK) return rc;
  *out = area.data();
  return RC_OK;
}

int getText(unsigned char* verb, const char* field, unsigned char kind, unsigned char cs,
            DString* out, size_t areaSize = kTextArea, int unicode = 0) {
  // Takes the start of the variable area from the catalogue. A verb version that starts it
  // elsewhere has to use the form above with its own varOff, as mcByName does.
  unsigned code = cuVerbCode(verb);
  return getText(verb, cuVarOff(code), off(code, field), kind, cs, out, areaSize, unicode);
}

// Bytes of a binary field into dest of cap bytes; a longer field gives 136.
int getBin(unsigned char* verb, const char* field, unsigned char* dest, unsigned cap,
           unsigned* got) {
  unsigned char* p = nullptr;
  unsigned short n = 0;
  int rc = cuGetField(verb, off(cuVerbCode(verb), field), &p, &n);
  if (rc != RC_OK) return rc;
  // A field of exactly cap bytes passes. A longer one is refused before the copy, so dest and *got
  // stay as they were. A shorter one leaves the rest of dest alone, so a caller with a fixed-size
  // record must clear it first.
  if (n > cap) return RC_SESSION_FAILURE;
  if (dest && n) memcpy(dest, p, n);
  if (got) *got = n;
  return RC_OK;
}

// These three read at a catalogue offset without a length check, so isVerb or fixedPartInside has
// to have accepted the verb before.
unsigned u8(const unsigned char* v, const char* f) { return cuGetU8(v, off(cuVerbCode(v), f)); }
unsigned u16(const unsigned char* v, const char* f) { return cuGetU16(v, off(cuVerbCode(v), f)); }
unsigned u32(const unsigned char* v, const char* f) { return cuGetU32(v, off(cuVerbCode(v), f)); }

void getDate(const unsigned char* v, const char* f, nfDate* d) {
  // Copied byte for byte without conversion, so nfDate must keep the size and layout that a date
  // field has on the wire.
  if (d) memcpy(d, v + off(cuVerbCode(v), f), sizeof(nfDate));
}

// Receives the next verb, passing over at most maxCrc CRC verbs in front.
int recvPassingCrc(DccVirtualServerSession* sess, unsigned char** verb, int maxCrc) {
  // With maxCrc 1, one CRC verb is given back and the next verb is returned whatever it is: a
  // second CRC in a row reaches the caller, whose code check then refuses it. On RC_OK the caller
  // has to give *verb back.
  for (int i = 0;; ++i) {
    int rc = sess->sessRecvVerb(verb);
    if (rc != RC_OK) {
      TRACE(TR_VERBINFO, "Rc from sessRecv() = %d\n", rc);
      return rc;
    }
    if (cuVerbCode(*verb) != VB_CRC || i >= maxCrc) return RC_OK;
    sess->returnSessionBuffer(*verb);
  }
}

// The verb a reader works on: the caller's, or one received (then owned).
struct ReplyVerb {
  DccVirtualServerSession* sess;
  unsigned char* verb = nullptr;
  // True only for a buffer received by take. A verb handed in stays the caller's to return, and
  // after a failed receive there is nothing to return.
  bool owned = false;
  explicit ReplyVerb(DccVirtualServerSession* s) : sess(s) {}
  ~ReplyVerb() {
    // Runs on every way out of a reader, so early returns need no clean-up. Pointers got from
    // cuGetField lead into this buffer; what they point to must be copied before the reader ends.
    if (owned && verb) sess->returnSessionBuffer(verb);
  }
  int take(unsigned char* given, int maxCrc) {
    if (given) {
      verb = given;
      return RC_OK;
    }
    int rc = recvPassingCrc(sess, &verb, maxCrc);
    owned = rc == RC_OK;
    return rc;
  }
};

// Turns the result byte of an authentication reply into a return code. A byte without a case, 0
// and 2 included, becomes 137, so an unknown answer is not taken for success.
int authResultRc(unsigned code) {
  switch (code) {
    case 1: return RC_OK;
    case 3: return 52;  // password expired
    case 4: return 61;  // node locked
    default: return 137;
  }
}

// A small verb without content: header only or fixed fields set by fill.
template <typename Fill>
int sendFresh(DccVirtualServerSession* sess, unsigned code, int noBufRc, Fill fill) {
  // noBufRc is a parameter because the senders report a missing buffer with different codes:
  // RC_NO_SEND_BUFFER for Confirm, Ping and the two queries PSQryEnhanced and CSQryPending,
  // RC_SESSION_FAILURE for the others.
  unsigned char* verb = sess->getSessionBuffer();
  if (!verb) return noBufRc;
  CuBuild b;
  begin(b, verb, code);
  fill(b);
  return send(sess, b);
}

// Changes a to z only and does not depend on the locale, so bytes above 127 in a name pass
// unchanged.
void upper(std::string& s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

// Hands a missing DString on as null, which putText treats like an empty text.
const char* str(const DString* s) { return s ? s->getAsString() : nullptr; }

}  // namespace

// ---------------------------------------------------------------- requests

int DccVirtualServerCU::vscuGetIdentifyRequest(DccVirtualServerSession* sess) {
  entry("vscuGetIdentifyRequest");
  // The request is checked but stays in the holder, because vscuSendIdentifyResp builds its answer
  // in that same buffer.
  if (!isVerb(currentVerb(sess), VB_Identify)) return RC_SESSION_FAILURE;
  TRACE(TR_VERBINFO, "vscuGetIdentifyRequest: Received an IdentifyRequest\n");
  return RC_OK;
}

int DccVirtualServerCU::vscuGetPingRequest(DccVirtualServerSession* sess) {
  entry("vscuGetPingRequest");
  if (!isVerb(currentVerb(sess), VB_Ping)) return RC_SESSION_FAILURE;
  TRACE(TR_VERBINFO, "vscuGetPingRequest: Received an PingRequest\n");
  return RC_OK;
}

int DccVirtualServerCU::vscuGetBeginTxnRequest(DccVirtualServerSession* sess) {
  entry("vscuGetBeginTxnRequest");
  unsigned char* verb = currentVerb(sess);
  // The code has to be read before the buffer goes back; after returnSessionBuffer the bytes are
  // no longer this method's to read. A missing verb counts as code 0 and is refused below.
  unsigned code = verb ? cuVerbCode(verb) : 0;
  sess->returnSessionBuffer(verb);
  if (code != VB_BeginTxn) return RC_SESSION_FAILURE;
  TRACE(TR_VERBINFO, "vscuGetBeginTxnRequest: Received an BeginTxnRequest\n");
  return RC_OK;
}

int DccVirtualServerCU::vscuGetObjectDescQryRequest(DccVirtualServerSession* sess, DString* node,
                                                    unsigned* objectSetType) {
  entry("vscuGetObjectDescQryRequest");
  unsigned char* v = currentVerb(sess);
  if (!isVerb(v, VB_ObjectDescQry)) return RC_SESSION_FAILURE;
  traceVerb(v);
  // The text is read before the number is written, so a bad text field leaves objectSetType as the
  // caller had it.
  int rc = getText(v, "node", 11, VS_SERVER_CHAR_SET, node);
  if (rc != RC_OK) return rc;
  if (objectSetType) *objectSetType = u8(v, "objectSetType");
  TRACE(TR_VERBINFO, "vscuGetObjectDescQryRequest: Received an ObjectDescQryRequest\n");
  return RC_OK;
}

int DccVirtualServerCU::vscuGetObjectSetQueryRequest(DccVirtualServerSession* sess, DString* node,
                                                     DString* owner, DString* objectSetName,
                                                     DString* descr, unsigned* objectSetType,
                                                     unsigned* objectSetDataType,
                                                     unsigned* tocReqd) {
  entry("vscuGetObjectSetQueryRequest");
  unsigned char* v = currentVerb(sess);
  if (!isVerb(v, VB_ObjectSetQuery)) return RC_SESSION_FAILURE;
  traceVerb(v);
  // The chain stops at the first bad text and returns its code. Texts read before that one are
  // already stored, so after a failure the outputs can be partly filled; the three numbers are
  // written only when the four texts were good.
  int rc = getText(v, "node", 11, VS_SERVER_CHAR_SET, node);
  if (rc == RC_OK) rc = getText(v, "owner", 11, VS_SERVER_CHAR_SET, owner);
  if (rc == RC_OK) rc = getText(v, "objectSetName", 11, VS_SERVER_CHAR_SET, objectSetName);
  if (rc == RC_OK) rc = getText(v, "descr", 11, VS_SERVER_CHAR_SET, descr);
  if (rc != RC_OK) return rc;
  if (objectSetType) *objectSetType = u8(v, "objectSetType");
  if (objectSetDataType) *objectSetDataType = u8(v, "objectSetDataType");
  if (tocReqd) *tocReqd = u8(v, "tocReqd");
  TRACE(TR_VERBINFO, "vscuGetObjectSetQueryRequest: Received an ObjectSetQueryRequest\n");
  return RC_OK;
}

namespace {
// A name of a query or restore with the wire's wildcard markers turned back.
int getDecoded(unsigned char* v, const char* field, unsigned char kind, DString* out) {
  if (!out) return RC_OK;
  // A local text takes the field first, so a failed read does not touch out.
  DString t;
  int rc = getText(v, field, kind, VS_SERVER_CHAR_SET, &t);
  if (rc != RC_OK) return rc;
  std::string s = t.getAsString();
  // Works in place; for an empty string &s[0] is the closing null. The assignment below takes the
  // text up to its first null, so a decode that shortens it needs no length adjusted here.
  cuDecode(&s[0]);
  *out = s.c_str();
  return RC_OK;
}
}  // namespace

int DccVirtualServerCU::vscuGetObjectSetContentsQueryRequest(
    DccVirtualServerSession* sess, DString* setNode, DString* setOwner, DString* objectSetName,
    DString* node, DString* owner, DString* fsName, DString* hl, DString* ll,
    unsigned* objectSetType, unsigned* objType) {
  entry("vscuGetObjectSetContentsQueryRequest");
  unsigned char* v = currentVerb(sess);
  if (!isVerb(v, VB_ObjectSetContentsQuery)) return RC_SESSION_FAILURE;
  traceVerb(v);
  int rc = getText(v, "setNode", 11, VS_SERVER_CHAR_SET, setNode);
  if (rc == RC_OK) rc = getText(v, "setOwner", 11, VS_SERVER_CHAR_SET, setOwner);
  if (rc == RC_OK) rc = getText(v, "objectSetName", 11, VS_SERVER_CHAR_SET, objectSetName);
  if (rc == RC_OK) rc = getText(v, "node", 11, VS_SERVER_CHAR_SET, node);
  if (rc == RC_OK) rc = getText(v, "owner", 11, VS_SERVER_CHAR_SET, owner);
  // The three object names can be patterns and go through getDecoded, while the node, owner and
  // set names are taken as sent. With plain getText the wire's markers would stay in the pattern.
  if (rc == RC_OK) rc = getDecoded(v, "fsName", 5, fsName);
  if (rc == RC_OK) rc = getDecoded(v, "hl", 1, hl);
  if (rc == RC_OK) rc = getDecoded(v, "ll", 2, ll);
  if (rc != RC_OK) return rc;
  if (objectSetType) *objectSetType = u8(v, "objectSetType");
  if (objType) *objType = u8(v, "objType");
  TRACE(TR_VERBINFO,
        "vscuGetObjectSetContentsQueryRequest: Received an ObjectSetContentsQueryRequest\n");
  return RC_OK;
}

int DccVirtualServerCU::vscuGetObjectSetFsQueryRequest(DccVirtualServerSession* sess,
                                                       DString* node, DString* fsName,
                                                       DString* objSetName, unsigned* volType,
                                                       unsigned* dataType, int* tag) {
  entry("vscuGetObjectSetFsQueryRequest");
  unsigned char* v = currentVerb(sess);
  if (!isVerb(v, VB_FSObjectSetQry)) return RC_SESSION_FAILURE;
  traceVerb(v);
  int rc = getText(v, "node", 11, VS_SERVER_CHAR_SET, node);
  if (rc == RC_OK) rc = getDecoded(v, "fsName", 5, fsName);
  if (rc == RC_OK) rc = getText(v, "objSetName", 11, VS_SERVER_CHAR_SET, objSetName);
  if (rc != RC_OK) return rc;
  if (volType) *volType = u8(v, "volType");
  if (dataType) *dataType = u8(v, "dataType");
  // No tag is read from the verb; the output is set to 0 so that a caller's old value does not
  // survive.
  if (tag) *tag = 0;
  if (TR_UNICODE || TR_VERBINFO) {
    TRACE(1, "FSQuery Node       : %s\n", node ? node->getAsString() : "NULL");
    TRACE(1, "FSQuery ObjSetPath : %s\n", objSetName ? objSetName->getAsString() : "NULL");
    TRACE(1, "FSQuery VolumeType : %u\n", u8(v, "volType"));
    TRACE(1, "FSQuery Fs         : %s\n", fsName ? fsName->getAsString() : "NULL");
    TRACE(1, "FSQuery Tag        : %s\n", "No");
  }
  TRACE(TR_VERBINFO, "vscuGetObjectSetFsQueryRequest: Received an FSQuery Request\n");
  return RC_OK;
}

int DccVirtualServerCU::vscuGetObjectNoQueryRestoreRequest(DccVirtualServerSession* sess,
                                                           ObjectNoQueryRestoreData* d) {
  entry("vscuGetObjectNoQueryRestoreRequest");
  unsigned char* v = currentVerb(sess);
  if (!isVerb(v, VB_ObjectNoQueryRestore)) return RC_SESSION_FAILURE;
  traceVerb(v);
  // A null d is no error: code and length are checked and the request counts as received, with
  // nothing stored.
  if (d) {
    int rc = getText(v, "objectSetName", 11, VS_SERVER_CHAR_SET, &d->objectSetName);
    if (rc == RC_OK) rc = getText(v, "node", 11, VS_SERVER_CHAR_SET, &d->node);
    if (rc == RC_OK) rc = getText(v, "owner", 11, VS_SERVER_CHAR_SET, &d->owner);
    if (rc == RC_OK) rc = getDecoded(v, "fsName", 5, &d->fsName);
    if (rc == RC_OK) rc = getDecoded(v, "hl", 1, &d->hl);
    if (rc == RC_OK) rc = getDecoded(v, "ll", 2, &d->ll);
    if (rc != RC_OK) return rc;
    d->objType = u8(v, "objType");
    // Users of d must test for 255 and not for 5; other types are kept as sent.
    if (d->objType == 5) d->objType = 255;  // any object type
    d->lastRequested = u8(v, "lastRequested");
    d->dataType = u8(v, "dataType");
    d->tag = 0;
  }
  TRACE(TR_VERBINFO, "vscuGetObjectNoQueryRestoreRequest: Received an ObjectNoQueryRestore Request\n");
  return RC_OK;
}

// ----------------------------------------------------------------- answers

namespace {
// The answer is built in place of the request just read.
int beginAnswer(DccVirtualServerSession* sess, CuBuild& b, unsigned code) {
  // begin clears the fixed part of the very verb the request came in. What an answer needs from
  // the request must already be in the caller's own variables, since a pointer into the request
  // would now lead to cleared or overwritten bytes.
  unsigned char* verb = currentVerb(sess);
  if (!verb) return RC_SESSION_FAILURE;
  begin(b, verb, code);
  return RC_OK;
}
}  // namespace

int DccVirtualServerCU::vscuSendIdentifyResp(DccVirtualServerSession* sess) {
  entry("vscuSendIdentifyResp");
  CuBuild b;
  if (beginAnswer(sess, b, VB_IdentifyResp) != RC_OK) return RC_SESSION_FAILURE;
  const unsigned code = VB_IdentifyResp;
  cuPutU8(b, off(code, "version"), VS_IDENTIFY_VERSION);
  cuPutU8(b, off(code, "charSet"), VS_SERVER_CHAR_SET);
  putText(b, off(code, "serverName"), 11, VS_SERVER_CHAR_SET, "Virtual Server");
  putText(b, off(code, "serverType"), 11, VS_SERVER_CHAR_SET, "Virtual Platform");
  cuPutU16(b, off(code, "serverVer"), 1);
  cuPutU16(b, off(code, "serverRel"), 1);
  cuPutU16(b, off(code, "serverLev"), 1);
  cuPutU16(b, off(code, "serverSubLev"), 1);
  // SESS_FUNCMAP_SIZE bytes are taken from the session's map, the same count that
  // vscuGetIdentifyResp copies out at the other end.
  cuPutBytes(b, off(code, "funcMap"), sess->serverCapabilityMap(), SESS_FUNCMAP_SIZE);
  int rc = send(sess, b);
  if (rc == RC_OK) TRACE(TR_VERBINFO, "vscuSendIdentifyResp: Sent an IdentifyResp\n");
  return rc;
}

int DccVirtualServerCU::vscuSendSignOnEnhancedResp(DccVirtualServerSession* sess) {
  entry("vsuSendSignOnEnhancedResp");
  CuBuild b;
  if (beginAnswer(sess, b, VB_SignOnEResp) != RC_OK) return RC_SESSION_FAILURE;
  // Fields not set here, such as resultCode and serverAffinityID, go out as the zeros begin left.
  // vscuGetSignOnEnhancedResp hands that resultCode on as 50.
  cuPutU32(b, off(VB_SignOnEResp, "commTimeout"), VS_COMM_TIMEOUT);
  cuPutU16(b, off(VB_SignOnEResp, "useridAuths"), VS_USERID_AUTHS);
  int rc = send(sess, b);
  if (rc == RC_OK) TRACE(TR_VERBINFO, "vscuSendSignOnEnhancedResp: Sent an SignOnResp\n");
  return rc;
}

int DccVirtualServerCU::vscuSendSignOnResp(DccVirtualServerSession* sess) {
  entry("vsuSendSignOnResp");
  CuBuild b;
  if (beginAnswer(sess, b, VB_SignOnResp) != RC_OK) return RC_SESSION_FAILURE;
  const unsigned code = VB_SignOnResp;
  putText(b, off(code, "platform"), 11, VS_SERVER_CHAR_SET, "null_platform");
  // vscuGetSignOnResp adds kSignOnResultBase, so this 0 arrives as 50.
  cuPutU8(b, off(code, "resultCode"), 0);
  cuPutU8(b, off(code, "regMethod"), 2);
  cuPutU8(b, off(code, "compression"), 3);
  cuPutU8(b, off(code, "encryption"), 3);
  cuPutU8(b, off(code, "archDel"), 1);
  cuPutU8(b, off(code, "backDel"), 2);
  cuPutU8(b, off(code, "disasterBackDel"), 2);
  cuPutU8(b, off(code, "authentication"), 0);
  cuPutU16(b, off(code, "txnGroupLimit"), VS_TXN_GROUP_LIMIT);
  int rc = send(sess, b);
  if (rc == RC_OK) TRACE(TR_VERBINFO, "vscuSendSignOnResp: Sent an SignOnResp\n");
  return rc;
}

int DccVirtualServerCU::vscuSendAuthResult(DccVirtualServerSession* sess) {
  entry("vscuSendAuthResult");
  CuBuild b;
  if (beginAnswer(sess, b, VB_AuthResult) != RC_OK) return RC_SESSION_FAILURE;
  // 1 is the code that authResultRc maps to RC_OK. The cleared 0 would be read as 137, so the byte
  // has to be set.
  cuPutU8(b, off(VB_AuthResult, "resultCode"), 1);
  int rc = send(sess, b);
  if (rc == RC_OK) TRACE(TR_VERBINFO, "vscuSendAuthResult: Sent an AuthResult\n");
  return rc;
}

int DccVirtualServerCU::vscuSendAuthResultEx(DccVirtualServerSession* sess) {
  entry("vscuSendAuthResult");
  CuBuild b;
  if (beginAnswer(sess, b, VB_AuthResultEx) != RC_OK) return RC_SESSION_FAILURE;
  // The node and the user id have a result each and a reader maps them separately; one left at 0
  // would be read as 137 although the other says success.
  cuPutU8(b, off(VB_AuthResultEx, "resultCodeNode"), 1);
  cuPutU8(b, off(VB_AuthResultEx, "resultCodeUserid"), 1);
  int rc = send(sess, b);
  if (rc == RC_OK) TRACE(TR_VERBINFO, "vscuSendAuthResultEx: Sent an AuthResultEx\n");
  return rc;
}

int DccVirtualServerCU::vscuSendPingResp(DccVirtualServerSession* sess) {
  entry("vscuSendPingResp");
  CuBuild b;
  // The answer to a Ping is again a Ping with a cleared fixed part; there is no response code of
  // its own to look for.
  if (beginAnswer(sess, b, VB_Ping) != RC_OK) return RC_SESSION_FAILURE;
  int rc = send(sess, b);
  if (rc == RC_OK) TRACE(TR_VERBINFO, "vscuSendPingResp: Sent an Ping\n");
  return rc;
}

int DccVirtualServerCU::vscuSendEndTxnResp(DccVirtualServerSession* sess, int rc) {
  entry("vscuSendEndTxnResp");
  CuBuild b;
  if (beginAnswer(sess, b, VB_EndTxn) != RC_OK) return RC_SESSION_FAILURE;
  cuPutU8(b, off(VB_EndTxn, "vote"), rc == RC_OK ? 1 : CU_VOTE_ABORT);
  // The field is one byte, so the low eight bits of rc go out: 136 is sent as 136, but 5702 as 70
  // and 256 as 0. The peer must judge by the vote, which depends on the whole rc.
  cuPutU8(b, off(VB_EndTxn, "abortReasonCode"), rc == RC_OK ? 0 : (rc & 0xFF));
  // Kept apart from rc, which is the outcome of the transaction: an abort that was sent well
  // returns RC_OK.
  int src = send(sess, b);
  if (src == RC_OK) TRACE(TR_VERBINFO, "vscuSendEndTxnResp: Sent an EndTxn\n");
  return src;
}

int DccVirtualServerCU::vscuSendObjectDescQryResp(DccVirtualServerSession* sess,
                                                  DString* description, unsigned length) {
  (void)length;
  entry("vscuSendObjectDescQryResp");
  CuBuild b;
  if (beginAnswer(sess, b, VB_ObjectDescQryResp) != RC_OK) return RC_SESSION_FAILURE;
  // The text's own length counts; the length parameter has no effect. A null or empty description
  // still sends the answer, with an empty field.
  putText(b, off(VB_ObjectDescQryResp, "descr"), 11, VS_SERVER_CHAR_SET, str(description));
  int rc = send(sess, b);
  if (rc == RC_OK) TRACE(TR_VERBINFO, "vscuSendObjectDescQryResp: Sent an ObjectDescQryResp\n");
  return rc;
}

int DccVirtualServerCU::vscuSendObjectSetQueryResp(DccVirtualServerSession* sess) {
  entry("vscuSendObjectSetQueryResp");
  // Nothing is built here: the verb standing in the session buffer is sent as it is and its code
  // is not checked. The caller must have put the finished verb there, or the request itself would
  // go back to the client.
  unsigned char* verb = currentVerb(sess);
  if (!verb) return RC_SESSION_FAILURE;
  traceVerb(verb);
  int rc = sess->sessSendVerb(verb);
  if (rc == RC_OK) TRACE(TR_VERBINFO, "vscuSendObjectSetQueryResp: Sent an ObjectSetInsNorm\n");
  return rc;
}

int DccVirtualServerCU::vscuSendObjectSetTOCResp(DccVirtualServerSession* sess, DString* fsName,
                                                 DString* hl, DString* ll, int unicode) {
  entry("vscuSendObjectSetTOCResp");
  CuBuild b;
  if (beginAnswer(sess, b, VB_ObjectSetTOC) != RC_OK) return RC_SESSION_FAILURE;
  const unsigned code = VB_ObjectSetTOC;
  cuPutU8(b, off(code, "version"), 3);
  // One flag covers the three names, and they must agree: vscuGetObjectSetTOC looks for the UCS-2
  // tag in fsName alone and reads hl and ll in the same form.
  putText(b, off(code, "fsName"), 5, VS_SERVER_CHAR_SET, str(fsName), UINT_MAX, unicode);
  putText(b, off(code, "hl"), 1, VS_SERVER_CHAR_SET, str(hl), UINT_MAX, unicode);
  putText(b, off(code, "ll"), 2, VS_SERVER_CHAR_SET, str(ll), UINT_MAX, unicode);
  int rc = send(sess, b);
  if (rc == RC_OK) TRACE(TR_VERBINFO, "vscuSendObjectSetQueryResp: Sent an ObjectSetTOC\n");
  return rc;
}

int DccVirtualServerCU::vscuSendObjectSetFsQueryResp(
    DccVirtualServerSession* sess, DString* fsName, unsigned* fsID, DString* fsType,
    unsigned char* fsInfo, unsigned fsInfoLen, unsigned* dirDelimiter, unsigned* codePage,
    nfDate* backStartDate, nfDate* backCompleteDate, nfDate* incrImageDate,
    unsigned* fsRenameState, int unicode) {
  entry("vscuSendObjectSetFsQueryResp");
  // The client reads fsInfo and fsType into fixed fields of its file-space
  // record: longer ones are refused here rather than cut.
  if (fsInfo && fsInfoLen > VS_FS_INFO_MAX) return RC_SESSION_FAILURE;
  // Both refusals stand before beginAnswer, so the request in the session buffer is still whole
  // when the error returns. A length equal to the limit passes.
  if (fsType && static_cast<unsigned>(fsType->length()) > VS_FS_TYPE_MAX)
    return RC_SESSION_FAILURE;
  CuBuild b;
  if (beginAnswer(sess, b, VB_FSQryRespEnhanced) != RC_OK) return RC_SESSION_FAILURE;
  const unsigned code = VB_FSQryRespEnhanced;
  putText(b, off(code, "fsName"), 5, VS_SERVER_CHAR_SET, str(fsName), UINT_MAX, unicode);
  // Here and below a null pointer leaves the field at the zero set by begin. On the wire that
  // looks the same as a pointer to 0.
  if (fsID) cuPutU32(b, off(code, "fsID"), *fsID);
  putText(b, off(code, "fsType"), 11, VS_SERVER_CHAR_SET, str(fsType));
  if (fsInfo) putBin(b, off(code, "fsInfo"), fsInfo, fsInfoLen);
  if (dirDelimiter) cuPutU8(b, off(code, "dirDelimiter"), *dirDelimiter);
  if (codePage) cuPutU16(b, off(code, "codePage"), *codePage);
  if (backStartDate) cuPutDate(b, off(code, "backStartDate"), *backStartDate);
  if (backCompleteDate) cuPutDate(b, off(code, "backCompleteDate"), *backCompleteDate);
  if (incrImageDate) cuPutDate(b, off(code, "incrImageDate"), *incrImageDate);
  if (fsRenameState) cuPutU8(b, off(code, "fsRenameState"), *fsRenameState);
  int rc = send(sess, b);
  if (rc == RC_OK)
    TRACE(TR_VERBINFO, "vscuSendObjectSetFsQueryResp: Sent an FSQueryRespEnhancedVerb\n");
  return rc;
}

int DccVirtualServerCU::vscuSendEndObjectNoQueryResp(DccVirtualServerSession* sess,
                                                     unsigned reason) {
  entry("vscuSendEndObjectNoQueryResp");
  CuBuild b;
  if (beginAnswer(sess, b, VB_EndObjectNoQueryRestore) != RC_OK) return RC_SESSION_FAILURE;
  // The low byte of reason is sent, so 256 would go out as 0.
  cuPutU8(b, off(VB_EndObjectNoQueryRestore, "abortReasonCode"), reason & 0xFF);
  int rc = send(sess, b);
  if (rc == RC_OK) TRACE(TR_VERBINFO, "vscuSendEndObjectNoQueryResp: Sent an EndTxn\n");
  return rc;
}

// --------------------------------------------------- exchanges in a request

int DccVirtualServerCU::vscuSendConfirmRequest(DccVirtualServerSession* sess) {
  entry("vscuSendConfirmRequest");
  // The question has no fields to set. Its reply has to be fetched with vscuGetConfirmNumResponse
  // before another question goes out, or it would be read as the reply to that one.
  int rc = sendFresh(sess, VB_Confirm, RC_NO_SEND_BUFFER, [](CuBuild&) {});
  if (rc == RC_OK) TRACE(TR_VERBINFO, "vscuSendConfirmRequest: Sent a Confirm Request\n");
  return rc;
}

int DccVirtualServerCU::vscuGetConfirmNumResponse(DccVirtualServerSession* sess, int* goOn) {
  entry("vscuGetConfirmNumResponse");
  ReplyVerb r(sess);
  int rc = r.take(nullptr, 1);
  if (rc != RC_OK) return rc;
  if (!isVerb(r.verb, VB_ConfirmRespNum)) return RC_SESSION_FAILURE;
  traceVerb(r.verb);
  // Only 2 is a refusal; 0, 1 or another value means go on. goOn is written on success alone, so
  // the caller must look at the return code first.
  if (goOn) *goOn = u8(r.verb, "resp") != 2 ? 1 : 0;
  TRACE(TR_VERBINFO, "vscuGetConfirmNumResponse: Received a ConfirmNumResponse\n");
  return RC_OK;
}

int DccVirtualServerCU::vscuSendGetVolumeInfoRequest(DccVirtualServerSession* sess,
                                                     unsigned volumeOrder,
                                                     unsigned volumeNumber) {
  entry("vscuSendGetVolumeInfoRequest");
  int rc = sendFresh(sess, VB_GetVolumeInfo, RC_SESSION_FAILURE, [&](CuBuild& b) {
    cuPutU8(b, off(VB_GetVolumeInfo, "version"), 1);
    // Order and number travel in one-byte fields, which limits both to 0 to 255.
    cuPutU8(b, off(VB_GetVolumeInfo, "volumeOrder"), volumeOrder);
    cuPutU8(b, off(VB_GetVolumeInfo, "volumeNumber"), volumeNumber);
  });
  if (rc == RC_OK)
    TRACE(TR_VERBINFO, "vscuSendGetVolumeInfoRespVerb: Sent a GetVolumeInfo Request\n");
  return rc;
}

int DccVirtualServerCU::vscuGetGetVolumeInfoResp(DccVirtualServerSession* sess,
                                                 unsigned char* devClass,
                                                 unsigned char* devSpecs, DString* volumeName) {
  entry("vscuGetGetVolumeInfoResp");
  ReplyVerb r(sess);
  int rc = r.take(nullptr, 1);
  if (rc != RC_OK) return rc;
  unsigned char* v = r.verb;
  if (!isVerb(v, VB_GetVolumeInfoResp)) return RC_SESSION_FAILURE;
  traceVerb(v);
  // The specifications land in a 16-byte record of the volume reader.
  unsigned char specs[VS_DEV_SPECS_LEN] = {};
  // More than VS_DEV_SPECS_LEN bytes are refused. Fewer are filled up by the zeros above: a
  // 10-byte field gives its 10 bytes and 6 zeros, so the caller gets a full record in either case.
  rc = getBin(v, "recSpecs", specs, VS_DEV_SPECS_LEN, nullptr);
  if (rc != RC_OK) return rc;
  DString name;
  rc = getText(v, "volumeName", 11, VS_SERVER_CHAR_SET, &name);
  if (rc != RC_OK) return rc;
  // The two fields that can fail have been read by now, so a bad reply leaves the outputs
  // untouched. A volumeType of 2 is tape; other values are taken as file.
  if (devClass) *devClass = u8(v, "volumeType") == 2 ? VS_DEV_CLASS_TAPE : VS_DEV_CLASS_FILE;
  if (devSpecs) memcpy(devSpecs, specs, VS_DEV_SPECS_LEN);
  if (volumeName) *volumeName = name;
  // An empty name is the client's way to say that there is no further volume. It is tested after
  // the outputs are written, so with RC_ABORT the caller finds them set too, the name empty.
  if (name.isEmpty()) return RC_ABORT;
  TRACE(TR_VERBINFO, "vscuGetGetVolumeInfoResp: Received a GetVolumeInfoResp\n");
  return RC_OK;
}

// ---------------------------------------------------------- record parsers

namespace {
bool isRecord(const unsigned char* rec, unsigned code) { return isVerb(rec, code); }
uint32_t u32p(const unsigned char* v, const char* f) { return u32(v, f); }
constexpr unsigned kUnicodeCodepage = 0x7000;

// A TOC record's file-space name carries the UCS-2 field tag: 0xFF 0xFE at
// byte 7 and two bytes before the end of the field.
bool tocNameIsUnicode(unsigned char* rec) {
  unsigned char* p = nullptr;
  unsigned short n = 0;
  // Nine bytes are needed before p[7] and p[8] can be read; at exactly nine the two tag positions
  // are the same bytes. A field that cannot be located counts as not unicode here, and
  // vscuGetObjectSetTOC gets the error itself when it reads fsName.
  if (cuGetField(rec, off(VB_ObjectSetTOC, "fsName"), &p, &n) != RC_OK || n < 9) return false;
  return p[7] == 0xFF && p[8] == 0xFE && p[n - 2] == 0xFF && p[n - 1] == 0xFE;
}
}  // namespace

int DccVirtualServerCU::vscuGetObjectSetInsNorm(unsigned char* rec, ObjectSetInsNormData* d) {
  entry("vscuGetObjectSetInsNorm");
  // Unlike the optional outputs of the request readers, d is required by this parser. It is filled
  // as the fields are read, so after a failure its content can be a mixture of old and new.
  if (!isRecord(rec, VB_ObjectSetInsNorm) || !d) return RC_SESSION_FAILURE;
  d->version = u8(rec, "version");
  int rc = getText(rec, "nodeName", 11, VS_SERVER_CHAR_SET, &d->nodeName);
  if (rc == RC_OK) rc = getText(rec, "descr", 11, VS_SERVER_CHAR_SET, &d->descr);
  if (rc != RC_OK) return rc;
  d->protocol = u8(rec, "protocol");
  d->dataType = u8(rec, "dataType");
  return RC_OK;
}

int DccVirtualServerCU::vscuGetObjectInsNorm(unsigned char* rec, ObjectInsNormData* d) {
  entry("vscuGetObjectInsNorm");
  if (!isRecord(rec, VB_ObjectInsNorm) || !d) return RC_SESSION_FAILURE;
  // The fixed fields come first because they steer the rest: version and codepage choose how the
  // names are decoded, and objType decides whether hl and ll are read.
  d->version = u8(rec, "version");
  d->codepage = u16(rec, "codepage");
  d->objType = u8(rec, "objType");
  d->dirDelim = u8(rec, "dirDelim");
  // Both conditions count: version 1 with codepage 0x7000 is read as plain text, version 2 with it
  // as UCS-2.
  d->unicode = d->version >= 2 && d->codepage == kUnicodeCodepage;
  const int uc = d->unicode;
  int rc = getText(rec, "nodeName", 11, VS_SERVER_CHAR_SET, &d->nodeName);
  if (rc == RC_OK) rc = getText(rec, "fsName", 5, VS_SERVER_CHAR_SET, &d->fsName, kTextArea, uc);
  if (rc == RC_OK) rc = getText(rec, "fsType", 11, VS_SERVER_CHAR_SET, &d->fsType);
  // For type 8 hl and ll are not read and keep what they held, so a d used for several records can
  // still carry the names of an earlier object.
  if (rc == RC_OK && d->objType != 8) {
    rc = getText(rec, "hl", 1, VS_SERVER_CHAR_SET, &d->hl, kTextArea, uc);
    if (rc == RC_OK) rc = getText(rec, "ll", 2, VS_SERVER_CHAR_SET, &d->ll, kTextArea, uc);
  }
  // The limit is the one of vscuSendObjectSetFsQueryResp, so an objInfo accepted here is not
  // refused there for its length when it is sent on as fsInfo.
  if (rc == RC_OK) rc = getBin(rec, "objInfo", d->objInfo, VS_FS_INFO_MAX, &d->objInfoLen);
  return rc;
}

int DccVirtualServerCU::vscuGetObjectSetTOC(unsigned char* rec, ObjectSetTOCData* d) {
  entry("vscuGetObjectSetTOC");
  if (!isRecord(rec, VB_ObjectSetTOC) || !d) return RC_SESSION_FAILURE;
  // The form has to be known before the names are read. It applies to fsName, hl and ll; the node,
  // platform, class and group names are read without it.
  d->unicode = tocNameIsUnicode(rec);
  const int uc = d->unicode;
  const unsigned char cs = VS_SERVER_CHAR_SET;
  d->entryType = u8(rec, "entryType");
  int rc = getText(rec, "nodeName", 11, cs, &d->nodeName);
  if (rc == RC_OK) rc = getText(rec, "platform", 9, cs, &d->platform);
  if (rc == RC_OK) rc = getText(rec, "domainName", 9, cs, &d->domainName);
  if (rc == RC_OK) rc = getText(rec, "fsType", 9, cs, &d->fsType);
  if (rc == RC_OK) rc = getText(rec, "fsName", 5, cs, &d->fsName, kTextArea, uc);
  if (rc == RC_OK) rc = getText(rec, "hl", 1, cs, &d->hl, kTextArea, uc);
  if (rc == RC_OK) rc = getText(rec, "ll", 2, cs, &d->ll, kTextArea, uc);
  if (rc == RC_OK) rc = getText(rec, "copyGroupName", 9, cs, &d->copyGroupName);
  if (rc == RC_OK) rc = getText(rec, "mgmtClassName", 9, cs, &d->mgmtClassName);
  if (rc != RC_OK) return rc;
  d->volumeID = u32(rec, "volumeID");
  d->dirDelim = u8(rec, "dirDelim");
  d->objType = u8(rec, "objType");
  getDate(rec, "backStartDate", &d->backStartDate);
  getDate(rec, "backCompleteDate", &d->backCompleteDate);
  // 64-bit values stay split in halves as on the wire. The full value is Hi times 4294967296 plus
  // Lo, so Hi 1 with Lo 5 stands for 4294967301; taking Lo alone goes wrong from 4 GiB on.
  d->occupancyHi = u32p(rec, "occupancyHi");
  d->occupancyLo = u32p(rec, "occupancyLo");
  d->capacityHi = u32p(rec, "capacityHi");
  d->capacityLo = u32p(rec, "capacityLo");
  getDate(rec, "insertDate", &d->insertDate);
  d->objIdHi = u32p(rec, "objIdHi");
  d->objIdLo = u32p(rec, "objIdLo");
  d->seqNoHi = u32p(rec, "seqNoHi");
  d->seqNoLo = u32p(rec, "seqNoLo");
  d->offsetHi = u32p(rec, "offsetHi");
  d->offsetLo = u32p(rec, "offsetLo");
  d->groupType = u8(rec, "groupType");
  d->groupObjIdHi = u32p(rec, "groupObjIdHi");
  d->groupObjIdLo = u32p(rec, "groupObjIdLo");
  d->sizeEstimateHi = u32p(rec, "sizeEstimateHi");
  d->sizeEstimateLo = u32p(rec, "sizeEstimateLo");
  return RC_OK;
}

int DccVirtualServerCU::vscuGetObjectSetTOCIndex(unsigned char* rec, ObjectSetTOCIndexData* d) {
  entry("vscuGetObjectSetTOCIndex");
  if (!isRecord(rec, VB_ObjectSetTOCIndex) || !d) return RC_SESSION_FAILURE;
  d->tocIndexHi = u32p(rec, "tocIndexHi");
  d->tocIndexLo = u32p(rec, "tocIndexLo");
  return RC_OK;
}

int DccVirtualServerCU::vscuGetObjectSetMTOC(unsigned char* rec, ObjectSetMTOCData* d) {
  entry("vscuGetObjectSetMTOC");
  if (!isRecord(rec, VB_ObjectSetMTOC) || !d) return RC_SESSION_FAILURE;
  int rc = getText(rec, "nodeName", 11, VS_SERVER_CHAR_SET, &d->nodeName);
  if (rc != RC_OK) return rc;
  d->dataType = u8(rec, "dataType");
  d->objectSetVolIdx = u32(rec, "objectSetVolIdx");
  d->objSetTocVolIdx = u32(rec, "objSetTocVolIdx");
  return RC_OK;
}

int DccVirtualServerCU::vscuGetObjectSetMTOCIndex(unsigned char* rec,
                                                  ObjectSetMTOCIndexData* d) {
  entry("vscuGetObjectSetMTOCIndex");
  if (!isRecord(rec, VB_ObjectSetMTOCIndex) || !d) return RC_SESSION_FAILURE;
  d->mtocIndexHi = u32p(rec, "mtocIndexHi");
  d->mtocIndexLo = u32p(rec, "mtocIndexLo");
  return RC_OK;
}

int DccVirtualServerCU::vscuGetFramedData(unsigned char* rec, FramedDataData* d) {
  entry("vscuGetFramedData");
  if (!isRecord(rec, VB_FramedData) || !d) return RC_SESSION_FAILURE;
  // Just the object id is taken, in two halves; the rest of the record is left in rec for the
  // caller.
  d->objIdHi = u32p(rec, "objIdHi");
  d->objIdLo = u32p(rec, "objIdLo");
  return RC_OK;
}

int DccVirtualServerCU::vscuGetEndFramedData(unsigned char* rec, EndFramedDataData* d) {
  entry("vscuGetEndFramedData");
  if (!isRecord(rec, VB_EndFramedData) || !d) return RC_SESSION_FAILURE;
  d->objIdHi = u32p(rec, "objIdHi");
  d->objIdLo = u32p(rec, "objIdLo");
  return RC_OK;
}

int DccVirtualServerCU::vscuGetObjectSetVol(unsigned char* rec, ObjectSetVolData* d) {
  (void)d;
  entry("vscuGetObjectSetVol");
  // A check of code and length alone. d is not written, so it holds nothing new after RC_OK.
  if (!isRecord(rec, VB_ObjectSetVol)) return RC_SESSION_FAILURE;
  return RC_OK;
}

// Gives a constant string for traces, never null, so it can go straight into %s. Codes without a
// case, among them the insert verbs handled by vscuReadMCFromVerb, come out as Unknown.
const char* DccVirtualServerCU::GetVerbName(unsigned code) {
  switch (code) {
    case VB_FSObjectSetQry: return "FSObjectSetQry";
    case VB_FramedData: return "FramedData";
    case VB_EndFramedData: return "EndFramedData";
    case VB_ObjectInsNorm: return "ObjectInsNorm";
    case VB_ObjectSetInsNorm: return "ObjectSetInsNorm";
    case VB_ObjectSetTOC: return "ObjectSetTOC";
    case VB_ObjectSetTOCIndex: return "ObjectSetTOCIndex";
    case VB_ObjectSetMTOC: return "ObjectSetMTOC";
    case VB_ObjectSetMTOCIndex: return "ObjectSetMTOCIndex";
    case VB_PSQryEnhanced: return "PSQryEnhanced";
    case VB_QueryConfig: return "QueryConfig";
    case VB_GetClientInfo: return "GetClientInfo";
    default: return "Unknown";
  }
}

// ------------------------------------------------------- proxy: builders

int DccVirtualServerCU::vscuSendIdentify(DccVirtualServerSession* sess) {
  entry("vscuSendIdentify");
  return sendFresh(sess, VB_Identify, RC_SESSION_FAILURE, [](CuBuild&) {});
}

int DccVirtualServerCU::vscuSendPing(DccVirtualServerSession* sess) {
  entry("vscuSendPing");
  return sendFresh(sess, VB_Ping, RC_NO_SEND_BUFFER, [](CuBuild&) {});
}

int DccVirtualServerCU::vscuSendSignOff(DccVirtualServerSession* sess) {
  entry("vscuSendSignOff");
  return sendFresh(sess, VB_SignOff, RC_SESSION_FAILURE, [](CuBuild&) {});
}

int DccVirtualServerCU::vscuSendSignOffEnhanced(DccVirtualServerSession* sess) {
  entry("vscuSendSignOffEnhanced");
  return sendFresh(sess, VB_SignOffEnhanced, RC_SESSION_FAILURE, [](CuBuild& b) {
    cuPutU8(b, off(VB_SignOffEnhanced, "version"), 1);
    cuPutU8(b, off(VB_SignOffEnhanced, "signOffType"), 1);
  });
}

int DccVirtualServerCU::vscuSendQueryConfig(DccVirtualServerSession* sess) {
  entry("vscuSendQueryConfig");
  return sendFresh(sess, VB_QueryConfig, RC_SESSION_FAILURE,
                   [](CuBuild& b) { cuPutU8(b, off(VB_QueryConfig, "version"), 1); });
}

int DccVirtualServerCU::vscuSendGetClientInfo(DccVirtualServerSession* sess) {
  entry("vscuSendGetClientInfo");
  return sendFresh(sess, VB_GetClientInfo, RC_SESSION_FAILURE, [](CuBuild&) {});
}

int DccVirtualServerCU::vscuSendProxyNodeEnd(DccVirtualServerSession* sess) {
  entry("vscuSendProxyNodeEnd");
  if (TR_VERBINFO || TR_PROXY) TRACE(1, "Sending a ProxyNodeEnd verb.\n");
  return sendFresh(sess, VB_ProxyNodeEnd, RC_SESSION_FAILURE,
                   [](CuBuild& b) { cuPutU8(b, off(VB_ProxyNodeEnd, "proxEndVer"), 1); });
}

int DccVirtualServerCU::vscuSendSAIdentifyResponse(DccVirtualServerSession* sess,
                                                   unsigned char* area) {
  entry("vscuSendSAIdentifyResponse");
  if (!area) return RC_SESSION_FAILURE;
  // The kept IdentifyResp must fit the bytes kept of it.
  unsigned len = cuVerbLen(area);
  // The area is what vscuGetIdentifyResp kept. That method cuts a longer reply to
  // VS_SA_IDENTIFY_LEN bytes but leaves the declared length in it, so a cut reply is caught here.
  // So is an area left cleared by a failed read, as it declares length 0.
  if (len < CU_SHORT_HDR_LEN || len > VS_SA_IDENTIFY_LEN) return RC_SESSION_FAILURE;
  unsigned char* verb = sess->getSessionBuffer();
  if (!verb) return RC_SESSION_FAILURE;
  // The full kept size is copied whatever the declared length, so area must be VS_SA_IDENTIFY_LEN
  // bytes long.
  memcpy(verb, area, VS_SA_IDENTIFY_LEN);
  // Byte 2 holds the verb code. Replacing it turns the kept IdentifyResp into a SAIdentifyResp;
  // length, fields and descriptors stay as they were received.
  verb[2] = static_cast<unsigned char>(VB_SAIdentifyResp);
  traceVerb(verb);
  return sess->sessSendVerb(verb);
}

int DccVirtualServerCU::vscuGetStatsResp(DccVirtualServerSession* sess, uint64_t bytesSent,
                                         uint64_t bytesRecv, uint64_t dataBytesSent,
                                         uint64_t dataBytesRecv) {
  entry("vscuGetStatsResp");
  // Sends the four counters and receives nothing. A 64-bit counter goes out as two fields, and
  // cuPutU64 takes the offset of the high half first.
  return sendFresh(sess, VB_GetStatsResp, RC_SESSION_FAILURE, [&](CuBuild& b) {
    const unsigned c = VB_GetStatsResp;
    cuPutU8(b, off(c, "version"), 1);
    cuPutU64(b, off(c, "VsAgntBytesSentHi"), off(c, "VsAgntBytesSentLo"), bytesSent);
    cuPutU64(b, off(c, "VsAgntBytesRecvHi"), off(c, "VsAgntBytesRecvLo"), bytesRecv);
    cuPutU64(b, off(c, "VsAgntDataBytesSentHi"), off(c, "VsAgntDataBytesSentLo"), dataBytesSent);
    cuPutU64(b, off(c, "VsAgntDataBytesRecvHi"), off(c, "VsAgntDataBytesRecvLo"), dataBytesRecv);
  });
}

int DccVirtualServerCU::vscuSendSignOn(DccVirtualServerSession* sess, uint8_t charSet,
                                       uint8_t version, DString* platform, uint8_t sessType,
                                       uint8_t idType, DString* id, DString* owner,
                                       uint8_t matchMethod, DString* language, char anyMatch,
                                       char exactMatch, unsigned char* funcMap) {
  entry("vscuSendSignOn");
  TRACE(TR_VERBINFO, "vscuSendSignOn: id type %s\n", idType == 2 ? "Node" : "Admin");
  return sendFresh(sess, VB_SignOn, RC_SESSION_FAILURE, [&](CuBuild& b) {
    const unsigned c = VB_SignOn;
    // Works on an upper-case copy, so the caller's id is not changed. Platform, owner and language
    // go out in the case given.
    std::string idText = id ? std::string(id->getAsString()) : std::string();
    upper(idText);
    unsigned char any = static_cast<unsigned char>(anyMatch);
    unsigned char exact = static_cast<unsigned char>(exactMatch);
    // For idType 1 the two match characters are converted like the texts; for other types they go
    // out as given.
    if (idType == 1) {
      Cvt2ServerCS(charSet, &any, 1);
      Cvt2ServerCS(charSet, &exact, 1);
    }
    cuPutU8(b, off(c, "version"), version);
    putText(b, off(c, "platform"), 9, charSet, str(platform), kSignOnTextCut);
    cuPutU8(b, off(c, "sessType"), sessType);
    cuPutU8(b, off(c, "idType"), idType);
    putText(b, off(c, "id"), 9, charSet, idText.c_str(), kSignOnTextCut);
    putText(b, off(c, "owner"), 8, charSet, str(owner), kSignOnTextCut);
    cuPutU8(b, off(c, "matchMethod"), matchMethod);
    putText(b, off(c, "language"), 9, charSet, str(language), kSignOnTextCut);
    cuPutU8(b, off(c, "anyMatchChar"), any);
    cuPutU8(b, off(c, "exactMatchChar"), exact);
    // A null map goes out as zeros. Otherwise funcMap must point to SESS_FUNCMAP_SIZE bytes.
    if (funcMap) cuPutBytes(b, off(c, "funcMap"), funcMap, SESS_FUNCMAP_SIZE);
  });
}

int DccVirtualServerCU::vscuSendSignOnEnhanced(DccVirtualServerSession* sess, uint8_t charSet,
                                               uint16_t version, uint16_t release,
                                               uint16_t level, uint16_t subLevel,
                                               DString* osLevel, uint8_t applType,
                                               DString* userId, uint16_t reqUseridAuths,
                                               uint16_t serverAffinityID) {
  entry("vscuSendSignOnEnhanced");
  // The send's code goes back: a failed send is the caller's to see.
  return sendFresh(sess, VB_SignOnEnhanced, RC_SESSION_FAILURE, [&](CuBuild& b) {
    const unsigned c = VB_SignOnEnhanced;
    std::string user = userId ? std::string(userId->getAsString()) : std::string();
    upper(user);
    cuPutU16(b, off(c, "clntVersion"), version);
    cuPutU16(b, off(c, "clntRelease"), release);
    cuPutU16(b, off(c, "clntLevel"), level);
    cuPutU16(b, off(c, "clntSubLevel"), subLevel);
    putText(b, off(c, "clntOSLevel"), 9, charSet, str(osLevel), kSignOnETextCut);
    cuPutU8(b, off(c, "applType"), applType);
    putText(b, off(c, "userid"), 9, charSet, user.c_str(), kSignOnETextCut);
    cuPutU16(b, off(c, "reqUseridAuths"), reqUseridAuths);
    cuPutU16(b, off(c, "serverAffinityID"), serverAffinityID);
  });
}

int DccVirtualServerCU::vscuSendSignOnAuth(DccVirtualServerSession* sess, DFccBuffer* msg) {
  entry("vscuSendSignOnAuth");
  return sendFresh(sess, VB_SignOnAuth, RC_SESSION_FAILURE, [&](CuBuild& b) {
    // A null or empty message still sends the verb, with an empty authMsg. The bytes go out
    // unconverted, since the message is binary and a character conversion would spoil it.
    if (msg) putBin(b, off(VB_SignOnAuth, "authMsg"), msg->data, msg->length);
  });
}

int DccVirtualServerCU::vscuSendSignOnAuthEx(DccVirtualServerSession* sess,
                                             DFccBuffer* authMsgNode,
                                             DFccBuffer* authMsgUserid) {
  entry("vscuSendSignOnAuthEx");
  return sendFresh(sess, VB_SignOnAuthEx, RC_SESSION_FAILURE, [&](CuBuild& b) {
    // The two messages are independent: one may be null and the other is still sent under its own
    // descriptor.
    if (authMsgNode)
      putBin(b, off(VB_SignOnAuthEx, "authMsgNode"), authMsgNode->data, authMsgNode->length);
    if (authMsgUserid)
      putBin(b, off(VB_SignOnAuthEx, "authMsgUserid"), authMsgUserid->data,
             authMsgUserid->length);
  });
}

int DccVirtualServerCU::vscuSendPSQryEnhanced(DccVirtualServerSession* sess, uint8_t charSet,
                                              DString* node, DString* ssName) {
  entry("vscuSendPSQryEnhanced");
  // Upper-cases the caller's own strings, not copies as vscuSendSignOn does. They stay changed
  // after the call, even when no send buffer is to be had.
  if (node) node->toUpper();
  if (ssName) ssName->toUpper();
  return sendFresh(sess, VB_PSQryEnhanced, RC_NO_SEND_BUFFER, [&](CuBuild& b) {
    const unsigned c = VB_PSQryEnhanced;
    cuPutU8(b, off(c, "version"), 1);
    putText(b, off(c, "node"), 9, charSet, str(node), kLongTextCut);
    putText(b, off(c, "ssName"), 9, charSet, str(ssName), kLongTextCut);
  });
}

int DccVirtualServerCU::vscuSendCSQryPending(DccVirtualServerSession* sess, uint8_t charSet,
                                             DString node, unsigned addressType,
                                             DString hlAddress, DString llAddress) {
  entry("vscuSendCSQryPending");
  return sendFresh(sess, VB_CSQryPending, RC_NO_SEND_BUFFER, [&](CuBuild& b) {
    const unsigned c = VB_CSQryPending;
    putText(b, off(c, "nodeName"), 9, charSet, node.getAsString(), kLongTextCut);
    cuPutU32(b, off(c, "addressType"), addressType);
    // Addresses go out for type 1 alone; with another type their descriptors stay empty.
    // vscuGetCSQryPending follows the same rule, so the two must be changed together.
    if (addressType == 1) {
      putText(b, off(c, "hlAddress"), 9, charSet, hlAddress.getAsString(), kLongTextCut);
      putText(b, off(c, "llAddress"), 9, charSet, llAddress.getAsString(), kLongTextCut);
    }
  });
}

int DccVirtualServerCU::vscuSendProxyNodeBegin(DccVirtualServerSession* sess,
                                               DString* targetNode, uint16_t serverAffinityID) {
  entry("vscuSendProxyNodeBegin");
  // Character set and platform come from the session and not from the caller, so they must be set
  // there before this call. A null platform gives an empty field.
  const unsigned char cs = sess->sessGetUint8(VS_SESS_CHAR_SET);
  const char* platform = sess->sessGetString(VS_SESS_PLATFORM);
  std::string target = targetNode ? std::string(targetNode->getAsString()) : std::string();
  // Cut before the trace, which therefore shows the name as it is sent: a name of 120 bytes loses
  // its last 10.
  if (target.size() > kProxyNodeCut) target.resize(kProxyNodeCut);
  upper(target);
  if (TR_VERBINFO || TR_PROXY)
    TRACE(1, "Sending a ProxyNodeBegin verb: targetNode = %s current platform = %s\n",
          target.c_str(), platform ? platform : "");
  return sendFresh(sess, VB_ProxyNodeBegin, RC_SESSION_FAILURE, [&](CuBuild& b) {
    const unsigned c = VB_ProxyNodeBegin;
    cuPutU8(b, off(c, "proxBegVer"), 1);
    putText(b, off(c, "targetNode"), 9, cs, target.c_str());
    putText(b, off(c, "platform"), 9, cs, platform);
    // Asks the catalogue whether the layout has this field at all. 0 means that it has not; offset
    // 0 lies in the header and so cannot be a real field's.
    unsigned affinity = cuFindFieldOff(c, "serverAffinityID");
    if (affinity) cuPutU16(b, affinity, serverAffinityID);
  });
}

// ------------------------------------------------- proxy: readers that receive

int DccVirtualServerCU::vscuGetQueryConfigResp(DccVirtualServerSession* sess, uint8_t charSet,
                                               DString* hlAddress, DString* llAddress,
                                               DString* ssName) {
  entry("vscuGetQueryConfigResp");
  ReplyVerb r(sess);
  // CRC verbs are passed over here without a practical limit, where the other readers pass over
  // one.
  int rc = r.take(nullptr, INT_MAX);
  if (rc != RC_OK) return rc;
  unsigned char* v = r.verb;
  if (!isVerb(v, VB_QueryConfigResp)) return RC_SESSION_FAILURE;
  traceVerb(v);
  // Each text passes through a 72-byte area: a longer one is a bad reply.
  DString hl, ll, ss;
  // A 71-byte text passes and 72 bytes are refused. The locals make the three outputs change
  // together, after the last text has proved good.
  rc = getText(v, "hlAddress", 9, charSet, &hl, VS_QUERY_CONFIG_AREA);
  if (rc == RC_OK) rc = getText(v, "llAddress", 9, charSet, &ll, VS_QUERY_CONFIG_AREA);
  if (rc == RC_OK) rc = getText(v, "ssName", 9, charSet, &ss, VS_QUERY_CONFIG_AREA);
  if (rc != RC_OK) return rc;
  if (hlAddress) *hlAddress = hl;
  if (llAddress) *llAddress = ll;
  if (ssName) *ssName = ss;
  return RC_OK;
}

int DccVirtualServerCU::vscuGetGetClientInfoResp(DccVirtualServerSession* sess,
                                                 unsigned char* verb, uint8_t charSet,
                                                 DString* verifier, lanFreeOptions* options) {
  entry("vscuGetGetClientInfoResp");
  ReplyVerb r(sess);
  // With a verb given nothing is received and the buffer stays the caller's; with null a reply is
  // received and given back when r ends.
  int rc = r.take(verb, 1);
  if (rc != RC_OK) return rc;
  unsigned char* v = r.verb;
  if (!isVerb(v, VB_GetClientInfoResp)) return RC_SESSION_FAILURE;
  traceVerb(v);
  // Stored before the options are checked, so a reply refused for the length of its options has
  // already changed verifier.
  rc = getText(v, "verifier", 9, charSet, verifier, kClientInfoArea);
  if (rc != RC_OK) return rc;
  if (options) {
    // The field is the client's whole record; any other length is not one.
    unsigned char* p = nullptr;
    unsigned short n = 0;
    rc = cuGetField(v, off(VB_GetClientInfoResp, "lanFreeOptionsStruct"), &p, &n);
    if (rc != RC_OK) return rc;
    // Equality and not a maximum, because the bytes are copied over the structure whole. Both ends
    // must use the same lanFreeOptions layout; a member added at one end makes the replies fail
    // here.
    if (n != sizeof(lanFreeOptions)) return RC_SESSION_FAILURE;
    memcpy(options, p, n);
  }
  TRACE(TR_VERBINFO, "vscuGetGetClientInfo: Received a GetClientInfoResp\n");
  return RC_OK;
}

int DccVirtualServerCU::vscuGetIdentifyResp(DccVirtualServerSession* sess, unsigned char* verb,
                                            uint8_t* version, uint8_t* charSet,
                                            nfDate* serverDateTime, DString* serverName,
                                            DString* serverType, uint16_t* ver, uint16_t* rel,
                                            uint16_t* lev, uint16_t* subLev,
                                            unsigned char* funcMap, unsigned char* area) {
  entry("vscuGetIdentifyResp");
  // Callers use the outputs without presetting them: another verb must not
  // leave what a previous reply put there.
  if (version) *version = 0;
  // The clearing stands before take, so the outputs are also defined after a failed receive.
  if (charSet) *charSet = 0;
  if (serverDateTime) memset(serverDateTime, 0, sizeof(nfDate));
  if (serverName) serverName->clear();
  if (serverType) serverType->clear();
  if (ver) *ver = 0;
  if (rel) *rel = 0;
  if (lev) *lev = 0;
  if (subLev) *subLev = 0;
  if (funcMap) memset(funcMap, 0, SESS_FUNCMAP_SIZE);
  if (area) memset(area, 0, VS_SA_IDENTIFY_LEN);
  ReplyVerb r(sess);
  int rc = r.take(verb, 1);
  if (rc != RC_OK) return rc;
  unsigned char* v = r.verb;
  if (!isVerb(v, VB_IdentifyResp)) return RC_SESSION_FAILURE;
  traceVerb(v);
  // The reply names its own character set and the two texts are decoded with it, so the caller
  // passes none in.
  const unsigned char cs = static_cast<unsigned char>(u8(v, "charSet"));
  rc = getText(v, "serverName", 9, cs, serverName);
  if (rc == RC_OK) rc = getText(v, "serverType", 9, cs, serverType);
  if (rc != RC_OK) return rc;
  if (version) *version = static_cast<uint8_t>(u8(v, "version"));
  if (charSet) *charSet = cs;
  getDate(v, "serverDateTime", serverDateTime);
  if (ver) *ver = static_cast<uint16_t>(u16(v, "serverVer"));
  if (rel) *rel = static_cast<uint16_t>(u16(v, "serverRel"));
  if (lev) *lev = static_cast<uint16_t>(u16(v, "serverLev"));
  if (subLev) *subLev = static_cast<uint16_t>(u16(v, "serverSubLev"));
  if (funcMap) memcpy(funcMap, v + off(VB_IdentifyResp, "funcMap"), SESS_FUNCMAP_SIZE);
  // area needs VS_SA_IDENTIFY_LEN bytes. Behind a shorter verb the zeros stay; a longer one is
  // cut, and vscuSendSAIdentifyResponse later refuses it by its declared length.
  if (area) memcpy(area, v, std::min<unsigned>(cuVerbLen(v), VS_SA_IDENTIFY_LEN));
  return RC_OK;
}

int DccVirtualServerCU::vscuGetSignOnResp(DccVirtualServerSession* sess, receiveVerb_t recv,
                                          uint8_t charSet, DString* platform, int* result,
                                          uint8_t* regMethod, uint8_t* compression,
                                          uint8_t* encryption, uint8_t* archDel,
                                          uint8_t* backDel, uint8_t* disasterBackDel,
                                          uint8_t* authentication, uint16_t* txnGroupLimit) {
  entry("vscuGetSignOnResp");
  (void)recv;
  if (platform) platform->clear();
  for (uint8_t* p : {regMethod, compression, encryption, archDel, backDel, disasterBackDel,
                     authentication})
    if (p) *p = 0;
  if (result) *result = 0;
  if (txnGroupLimit) *txnGroupLimit = 0;
  ReplyVerb r(sess);
  // recv has no effect: the reply comes from the session through take.
  int rc = r.take(nullptr, 1);
  if (rc != RC_OK) return rc;
  unsigned char* v = r.verb;
  if (!isVerb(v, VB_SignOnResp)) return RC_SESSION_FAILURE;
  traceVerb(v);
  rc = getText(v, "platform", 9, charSet, platform);
  if (rc != RC_OK) return rc;
  if (result) *result = static_cast<int>(u8(v, "resultCode") + kSignOnResultBase);
  if (regMethod) *regMethod = static_cast<uint8_t>(u8(v, "regMethod"));
  if (compression) *compression = static_cast<uint8_t>(u8(v, "compression"));
  if (encryption) *encryption = static_cast<uint8_t>(u8(v, "encryption"));
  if (archDel) *archDel = static_cast<uint8_t>(u8(v, "archDel"));
  if (backDel) *backDel = static_cast<uint8_t>(u8(v, "backDel"));
  if (disasterBackDel) *disasterBackDel = static_cast<uint8_t>(u8(v, "disasterBackDel"));
  if (authentication) *authentication = static_cast<uint8_t>(u8(v, "authentication"));
  if (txnGroupLimit) *txnGroupLimit = static_cast<uint16_t>(u16(v, "txnGroupLimit"));
  return RC_OK;
}

int DccVirtualServerCU::vscuGetSignOnEnhancedResp(DccVirtualServerSession* sess,
                                                  receiveVerb_t recv, uint8_t charSet,
                                                  int* result, uint8_t* eventVector,
                                                  uint16_t* eventVectorLength,
                                                  unsigned* commTimeout, uint16_t* useridAuths,
                                                  uint16_t* serverAffinityID,
                                                  uint8_t* subfileBackup) {
  entry("vscuGetSignOnEnhancedResp");
  (void)recv;
  (void)charSet;
  if (result) *result = 0;
  if (eventVectorLength) *eventVectorLength = 0;
  if (commTimeout) *commTimeout = 0;
  if (useridAuths) *useridAuths = 0;
  if (serverAffinityID) *serverAffinityID = 0;
  if (subfileBackup) *subfileBackup = 0;
  ReplyVerb r(sess);
  int rc = r.take(nullptr, 1);
  if (rc != RC_OK) return rc;
  unsigned char* v = r.verb;
  if (!isVerb(v, VB_SignOnEResp)) return RC_SESSION_FAILURE;
  traceVerb(v);
  unsigned char* p = nullptr;
  unsigned short n = 0;
  rc = cuGetField(v, off(VB_SignOnEResp, "eventVector"), &p, &n);
  if (rc != RC_OK) return rc;
  if (n && eventVector) memcpy(eventVector, p, n);
  if (n && eventVectorLength) *eventVectorLength = n;
  if (result) *result = static_cast<int>(u8(v, "resultCode") + kSignOnResultBase);
  if (commTimeout) *commTimeout = u32(v, "commTimeout");
  if (useridAuths) *useridAuths = static_cast<uint16_t>(u16(v, "useridAuths"));
  if (serverAffinityID) *serverAffinityID = static_cast<uint16_t>(u16(v, "serverAffinityID"));
  if (subfileBackup) *subfileBackup = static_cast<uint8_t>(u8(v, "subfileBackup"));
  return RC_OK;
}

namespace {
// A binary field into a caller's buffer, which must hold it.
int binIntoBuffer(unsigned char* v, const char* field, DFccBuffer* buf) {
  if (!buf) return RC_OK;
  unsigned got = 0;
  // The buffer's capacity is the limit, and a longer field is refused before the copy, so data and
  // length then keep their old values. On success length is set and not added to: earlier content
  // is replaced, and an empty field gives length 0.
  int rc = getBin(v, field, buf->data, buf->capacity, &got);
  if (rc != RC_OK) return rc;
  buf->length = got;
  return RC_OK;
}

int outOfSequence(DccVirtualServerSession* sess, const char* fmt, unsigned char* v) {
  (void)sess;
  // fmt must hold exactly one %hd for the code. The verb still belongs to the caller's ReplyVerb,
  // so it can be read here.
  TRACE(TR_SESSION, fmt, static_cast<short>(cuVerbCode(v)));
  traceVerb(v);
  return RC_SESSION_FAILURE;
}
}  // namespace

int DccVirtualServerCU::vscuGetSignOnAuth(DccVirtualServerSession* sess, receiveVerb_t recv,
                                          DFccBuffer* msg) {
  entry("vscuGetSignOnAuth");
  (void)recv;
  ReplyVerb r(sess);
  int rc = r.take(nullptr, 1);
  if (rc != RC_OK) return rc;
  // isVerb is also false for a SignOnAuth shorter than its fixed part, so the trace can name the
  // very code that was expected.
  if (!isVerb(r.verb, VB_SignOnAuth))
    return outOfSequence(sess, "vscuGetSignOnAuth: Out of sequence verb received. Verb # %hd: ",
                         r.verb);
  return binIntoBuffer(r.verb, "authMsg", msg);
}

int DccVirtualServerCU::vscuGetSignOnAuthEx(DccVirtualServerSession* sess, receiveVerb_t recv,
                                            DFccBuffer* authMsgNode,
                                            DFccBuffer* authMsgUserid) {
  entry("vscuGetSignOnAuthEx");
  (void)recv;
  ReplyVerb r(sess);
  int rc = r.take(nullptr, 1);
  if (rc != RC_OK) return rc;
  if (!isVerb(r.verb, VB_SignOnAuthEx))
    return outOfSequence(
        sess, "vscuGetSignOnAuthEx: Out of sequence verb received. Verb # %hd: ", r.verb);
  // The node message may already be stored when the user id message fails, so after an error
  // neither buffer should be used.
  rc = binIntoBuffer(r.verb, "authMsgNode", authMsgNode);
  if (rc == RC_OK) rc = binIntoBuffer(r.verb, "authMsgUserid", authMsgUserid);
  return rc;
}

int DccVirtualServerCU::vscuGetAuthResult(DccVirtualServerSession* sess, receiveVerb_t recv,
                                          nfDate* lastAccess, int* result) {
  entry("vscuGetAuthResult");
  (void)recv;
  ReplyVerb r(sess);
  int rc = r.take(nullptr, 1);
  if (rc != RC_OK) return rc;
  if (!isVerb(r.verb, VB_AuthResult)) return RC_SESSION_FAILURE;
  getDate(r.verb, "lastAccess", lastAccess);
  // RC_OK from this method says that the reply was read, not that the sign-on was accepted. That
  // is in *result, for example 52 for an expired password; a caller that checks the return code
  // alone would take a refusal for success.
  if (result) *result = authResultRc(u8(r.verb, "resultCode"));
  return RC_OK;
}

int DccVirtualServerCU::vscuGetAuthResultEx(DccVirtualServerSession* sess, receiveVerb_t recv,
                                            nfDate* lastAccessNode, nfDate* lastAccessUserid,
                                            int* resultNode, int* resultUserid,
                                            DFccBuffer* remoteKey) {
  entry("vscuGetAuthResultEx");
  (void)recv;
  ReplyVerb r(sess);
  int rc = r.take(nullptr, 1);
  if (rc != RC_OK) return rc;
  unsigned char* v = r.verb;
  if (!isVerb(v, VB_AuthResultEx)) return RC_SESSION_FAILURE;
  // The key is the one field that can still fail after isVerb. It is read first, so the dates and
  // results are written only for a good reply.
  rc = binIntoBuffer(v, "remoteClientSessKey", remoteKey);
  if (rc != RC_OK) return rc;
  getDate(v, "lastAccessNode", lastAccessNode);
  getDate(v, "lastAccessUserid", lastAccessUserid);
  // The two are judged apart: wire codes 1 and 3 give RC_OK and 52, so both outputs have to be
  // looked at.
  if (resultNode) *resultNode = authResultRc(u8(v, "resultCodeNode"));
  if (resultUserid) *resultUserid = authResultRc(u8(v, "resultCodeUserid"));
  return RC_OK;
}

// --------------------------------------------- proxy: parsers of a verb given

int DccVirtualServerCU::vscuGetSignOn(DccVirtualServerSession* sess, unsigned char* v,
                                      uint8_t charSet, uint8_t* version, DString* platform,
                                      uint8_t* sessType, uint8_t* idType, DString* id,
                                      DString* owner, uint8_t* matchMethod, DString* language,
                                      char* anyMatch, char* exactMatch, unsigned char* funcMap) {
  entry("vscuGetSignOn");
  (void)sess;
  if (!isVerb(v, VB_SignOn)) return RC_SESSION_FAILURE;
  int rc = getText(v, "platform", 9, charSet, platform);
  if (rc == RC_OK) rc = getText(v, "id", 9, charSet, id);
  if (rc == RC_OK) rc = getText(v, "owner", 8, charSet, owner);
  if (rc == RC_OK) rc = getText(v, "language", 9, charSet, language);
  if (rc != RC_OK) return rc;
  if (version) *version = static_cast<uint8_t>(u8(v, "version"));
  if (sessType) *sessType = static_cast<uint8_t>(u8(v, "sessType"));
  if (idType) *idType = static_cast<uint8_t>(u8(v, "idType"));
  if (matchMethod) *matchMethod = static_cast<uint8_t>(u8(v, "matchMethod"));
  unsigned char any = static_cast<unsigned char>(u8(v, "anyMatchChar"));
  unsigned char exact = static_cast<unsigned char>(u8(v, "exactMatchChar"));
  // Converted on copies for whatever idType the verb has; v itself stays as received.
  Cvt2ClientCS(charSet, &any, 1);
  Cvt2ClientCS(charSet, &exact, 1);
  if (anyMatch) *anyMatch = static_cast<char>(any);
  if (exactMatch) *exactMatch = static_cast<char>(exact);
  if (funcMap) memcpy(funcMap, v + off(VB_SignOn, "funcMap"), SESS_FUNCMAP_SIZE);
  return RC_OK;
}

namespace {
int signOnEnhancedFields(unsigned char* v, unsigned code, uint8_t charSet, uint16_t* version,
                         uint16_t* release, uint16_t* level, uint16_t* subLevel,
                         DString* osLevel, uint8_t* applType, DString* userId,
                         uint16_t* reqUseridAuths, uint16_t* serverAffinityID) {
  // Shared by SignOnEnhanced and SignOnEnhanced2. Offsets are looked up by the verb's own code, so
  // the two layouts may place the fields differently but must use the same field names.
  if (!isVerb(v, code)) return RC_SESSION_FAILURE;
  int rc = getText(v, "clntOSLevel", 9, charSet, osLevel);
  if (rc == RC_OK) rc = getText(v, "userid", 9, charSet, userId);
  if (rc != RC_OK) return rc;
  if (version) *version = static_cast<uint16_t>(u16(v, "clntVersion"));
  if (release) *release = static_cast<uint16_t>(u16(v, "clntRelease"));
  if (level) *level = static_cast<uint16_t>(u16(v, "clntLevel"));
  if (subLevel) *subLevel = static_cast<uint16_t>(u16(v, "clntSubLevel"));
  if (applType) *applType = static_cast<uint8_t>(u8(v, "applType"));
  if (reqUseridAuths) *reqUseridAuths = static_cast<uint16_t>(u16(v, "reqUseridAuths"));
  if (serverAffinityID) *serverAffinityID = static_cast<uint16_t>(u16(v, "serverAffinityID"));
  return RC_OK;
}
}  // namespace

int DccVirtualServerCU::vscuGetSignOnEnhanced(DccVirtualServerSession* sess, unsigned char* v,
                                              uint8_t charSet, uint16_t* version,
                                              uint16_t* release, uint16_t* level,
                                              uint16_t* subLevel, DString* osLevel,
                                              uint8_t* applType, DString* userId,
                                              uint16_t* reqUseridAuths,
                                              uint16_t* serverAffinityID) {
  entry("vscuGetSignOnEnhanced");
  (void)sess;
  return signOnEnhancedFields(v, VB_SignOnEnhanced, charSet, version, release, level, subLevel,
                              osLevel, applType, userId, reqUseridAuths, serverAffinityID);
}

int DccVirtualServerCU::vscuGetSignOnEnhanced2(DccVirtualServerSession* sess, unsigned char* v,
                                               uint8_t charSet, uint16_t* version,
                                               uint16_t* release, uint16_t* level,
                                               uint16_t* subLevel, DString* osLevel,
                                               uint8_t* applType, DString* userId,
                                               uint16_t* reqUseridAuths,
                                               uint16_t* serverAffinityID, DString* tcpipName) {
  entry("vscuGetSignOnEnhanced2");
  (void)sess;
  int rc = signOnEnhancedFields(v, VB_SignOnEnhanced2, charSet, version, release, level,
                                subLevel, osLevel, applType, userId, reqUseridAuths,
                                serverAffinityID);
  if (rc != RC_OK) return rc;
  // Read last, so a bad tcpipName returns an error after the shared outputs have been filled.
  return getText(v, "tcpipName", 11, charSet, tcpipName);
}

int DccVirtualServerCU::vscuGetPSQry(DccVirtualServerSession* sess, uint8_t charSet,
                                     unsigned char* v, DString* node) {
  entry("vscuGetPSQry");
  (void)sess;
  if (!isVerb(v, VB_PSQry)) return RC_SESSION_FAILURE;
  return getText(v, "node", 9, charSet, node);
}

int DccVirtualServerCU::vscuGetPSQryResp(DccVirtualServerSession* sess, unsigned char* v,
                                         DFccBuffer* data) {
  entry("vscuGetPSQryResp");
  (void)sess;
  if (!isVerb(v, VB_PSQryResp)) return RC_SESSION_FAILURE;
  // data must have the capacity for the whole psData: the field is not cut, and a buffer too small
  // gives RC_SESSION_FAILURE.
  return binIntoBuffer(v, "psData", data);
}

int DccVirtualServerCU::vscuGetCSQryPending(DccVirtualServerSession* sess, uint8_t charSet,
                                            unsigned char* v, DString* node,
                                            unsigned* addressType, DString* hlAddress,
                                            DString* llAddress, int* hasAddress) {
  entry("vscuGetCSQryPending");
  (void)sess;
  if (!isVerb(v, VB_CSQryPending)) return RC_SESSION_FAILURE;
  int rc = getText(v, "nodeName", 9, charSet, node);
  if (rc != RC_OK) return rc;
  unsigned type = u32(v, "addressType");
  if (addressType) *addressType = type;
  // For other types hlAddress and llAddress are not written and keep their old text; *hasAddress
  // tells whether they come from this verb.
  if (type == 1) {
    rc = getText(v, "hlAddress", 9, charSet, hlAddress);
    if (rc == RC_OK) rc = getText(v, "llAddress", 9, charSet, llAddress);
    if (rc != RC_OK) return rc;
  }
  if (hasAddress) *hasAddress = type == 1;
  return RC_OK;
}

int DccVirtualServerCU::vscuGetProxyNodeOpResp(DccVirtualServerSession* sess, unsigned char* v,
                                               uint8_t charSet, uint16_t* opRc) {
  entry("vscuGetProxyNodeOpResp");
  // A wrong verb gives RC_PROTOCOL_ERROR here, unlike the parsers above, which return
  // RC_SESSION_FAILURE.
  if (!isVerb(v, VB_ProxyNodeOpResp)) return RC_PROTOCOL_ERROR;
  unsigned rcWire = u16(v, "opRc");
  // A refused operation returns before the session values are set and so leaves the session as it
  // was. Wire code 3 comes back as 5704, both as the return value and in *opRc.
  if (rcWire != 0) {
    int rc = static_cast<int>(rcWire) + kProxyNodeRcBase;
    if (opRc) *opRc = static_cast<uint16_t>(rc);
    return rc;
  }
  if (opRc) *opRc = 0;
  DString name;
  int rc = getText(v, "nodeName", 9, charSet, &name);
  if (rc != RC_OK) return rc;
  // The session is changed only after the name has been read, so a bad text leaves no
  // half-switched session. *opRc is already 0 in that case, and the return value has to decide.
  sess->sessSetBool(VS_SESS_USE_PROXY_NODE, true);
  sess->sessSetString(VS_SESS_PROXY_NODE_NAME, name.getAsString());
  sess->sessSetUint16(VS_SESS_PROXY_OP_VALUE,
                      static_cast<unsigned short>(u16(v, "serverAffinityID")));
  return RC_OK;
}

// ----------------------------------------------- helpers on insert verbs

namespace {
// The class named by a text field, looked up in the policy; 0 for both
// numbers when the policy holds no such class.
void mcByName(unsigned char* v, unsigned varOff, uint8_t charSet, policyObject_t* policy,
              bool archive, unsigned* mc, unsigned* cg) {
  *mc = 0;
  *cg = 0;
  DString name;
  if (getText(v, varOff, off(cuVerbCode(v), "mgmtClassName"), 9, charSet, &name) != RC_OK)
    return;
  // The policy, its lookup function and the class found may be null; both numbers then stay 0, as
  // they do when the name cannot be read.
  S_mclass* m = policy && policy->psqGetMC ? policy->psqGetMC(policy, name.getAsString(),
                                                              psqOtherSet)
                                           : nullptr;
  if (!m) return;
  *mc = m->number;
  // The class number is set even when the class has no copy group of the wanted kind; *cg stays 0
  // then.
  if (archive && m->acg) *cg = m->acg->number;
  if (!archive && m->bcg) *cg = m->bcg->number;
}
}  // namespace

int DccVirtualServerCU::vscuReadMCFromVerb(unsigned char* v, uint8_t charSet,
                                           policyObject_t* policy, unsigned* mc, unsigned* cg,
                                           int* isArchive) {
  entry("vscuReadMCFromVerb");
  unsigned m = 0, c = 0;
  unsigned code = v ? cuVerbCode(v) : 0;
  int archive = -1;  // -1: not written
  // Fixed fields outside a verb's declared length are not read.
  bool sound = v && fixedPartInside(v, CU_SHORT_HDR_LEN);
  // A null or too short verb is switched on as 0 and ends in the default branch with mc and cg 0,
  // while the trace there still shows the code it carried.
  switch (sound ? code : 0) {
    case VB_MigrIns:
      m = u32(v, "mgmtClass");
      archive = 0;
      break;
    case VB_ArchIns:
      m = u32(v, "mgmtClass");
      c = u32(v, "copyGroup");
      archive = 1;
      break;
    case VB_BackIns:
    case VB_BackInsEnhanced:
      m = u32(v, "mgmtClass");
      c = u32(v, "copyGroup");
      archive = 0;
      break;
    case VB_BackInsNorm:
    case VB_BackInsNormEnhanced:
    case VB_MigrInsNorm:
      // These verbs name the class by text, so its numbers come from the policy. archive stays -1:
      // the caller's *isArchive is not written and must be preset.
      mcByName(v, cuVarOff(code), charSet, policy, false, &m, &c);
      // The copy group found with the class is dropped, which matches MigrIns above, where c stays
      // 0 too.
      if (code == VB_MigrInsNorm) c = 0;
      break;
    case VB_ArchInsNorm: {
      // Version 0 has the shorter fixed part; every later version the full one.
      unsigned varOff = u8(v, "version") == 0 ? kArchInsNormV0VarOff : cuVarOff(code);
      // A descriptor's offset counts from the start of the variable area. Reading version 0 with
      // the later start of 83 instead of 70 would find the name 13 bytes too far on.
      mcByName(v, varOff, charSet, policy, true, &m, &c);
      archive = 1;
      break;
    }
    case VB_VsTxnMcSetting:
      m = u32(v, "mgmtClass");
      c = u32(v, "copyGroup");
      // Here the verb itself tells the kind: a non-zero txnType is archive and 0 is not.
      archive = u8(v, "txnType") != 0;
      break;
    default:
      TRACE(TR_VERBINFO, "vscuReadMCFromVerb:Error Do not know verb %d. Set mc=%d cg=%d.\n",
            static_cast<int>(code), 0, 0);
      break;
  }
  if (archive >= 0 || m || c)
    TRACE(TR_VERBINFO, "vscuReadMCFromVerb:%s verb has mc=%d cg=%d.\n", GetVerbName(code),
          static_cast<int>(m), static_cast<int>(c));
  // Written for an unknown verb too, then as 0. The method returns RC_OK in that case as well, so
  // a caller recognises a missing class by mc being 0.
  if (mc) *mc = m;
  if (cg) *cg = c;
  if (isArchive && archive >= 0) *isArchive = archive;
  return RC_OK;
}

int DccVirtualServerCU::vscuReadRestInfoFromVerb(unsigned char* v, uint8_t* processLAN,
                                                 uint8_t* restart, nfDate* timeStamp) {
  entry("vscuReadRestInfoFromVerb");
  unsigned code = v ? cuVerbCode(v) : 0;
  if (v && (code == VB_NoQueryRestore || code == VB_NoQueryRestoreEnh) &&
      fixedPartInside(v, cuVarOff(code))) {
    if (processLAN) *processLAN = static_cast<uint8_t>(u8(v, "processLAN"));
    if (restart) *restart = static_cast<uint8_t>(u8(v, "restart"));
    getDate(v, "timeStamp", timeStamp);
    TRACE(TR_VERBINFO, "vscuReadRestInfoFromVerb:%s verb has processLAN=%d.\n",
          code == VB_NoQueryRestore ? "VB_NoQueryRestore" : "VB_NoQueryRestoreEnh",
          static_cast<int>(u8(v, "processLAN")));
    return RC_OK;
  }
  // For another verb or one too short the caller gets defaults and still RC_OK. restart is not
  // written here, so the caller must preset it.
  if (processLAN) *processLAN = 1;
  if (timeStamp) dateSetMinusInfinite(timeStamp);
  TRACE(TR_VERBINFO, "vscuReadRestInfoFromVerb:Error Do not know verb %d. Set processLAN=%d.\n",
        static_cast<int>(code), 1);
  return RC_OK;
}

int DccVirtualServerCU::vscuInsertRestInfoIntoVerb(unsigned char* v, uint8_t charSet,
                                                   unsigned char* processLAN,
                                                   DString* agentName) {
  entry("vscuInsertRestInfoIntoVerb");
  unsigned code = v ? cuVerbCode(v) : 0;
  // A verb that is no restore, or is shorter than its fixed part, is left unchanged with RC_OK, so
  // the caller can go on with it as it came.
  if (!v || (code != VB_NoQueryRestore && code != VB_NoQueryRestoreEnh) ||
      !fixedPartInside(v, cuVarOff(code))) {
    TRACE(TR_VERBINFO, "vscuInsertRestInfoIntoVerb: Error Do not know verb %d.\n",
          static_cast<int>(code));
    return RC_OK;
  }
  traceVerb(v);
  if (processLAN) v[off(code, "processLAN")] = *processLAN;
  if (agentName) {
    // This changes the caller's own string, which stays upper-case after the call.
    agentName->toUpper();
    CuBuild b;
    b.verb = v;
    b.code = code;
    b.varOff = cuVarOff(code);
    // Goes on from the received verb as if it had just been built; begin would clear it.
    // fixedPartInside has made sure that the difference is not negative: a verb of 120 bytes with
    // an 80-byte fixed part has 40 bytes in use, and the name goes behind them. The buffer must
    // have room past the old end.
    b.varLen = cuVerbLen(v) - b.varOff;
    b.rc = RC_OK;
    // The descriptor is set to the new text, and the bytes of an earlier name stay in the verb
    // unused. An empty agentName leaves the received descriptor as it is.
    int rc = putText(b, off(code, "stAgentName"), 9, charSet, agentName->getAsString(),
                     kLongTextCut);
    if (rc != RC_OK) return rc;
    // The header's length must now take in the added name, or the peer would not count those bytes
    // as part of the verb.
    cuBuildFinish(b);
  }
  traceVerb(v);
  return RC_OK;
}
