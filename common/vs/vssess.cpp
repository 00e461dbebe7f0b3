// DccVirtualServerSession: framing of received and sent verbs, the typed
// attribute store and the capability maps of one virtual-server session.
#include "common/vs/vssess.h"

#include <cstdlib>
#include <cstring>

#include "common/cu/cuverb.h"
#include "common/mem/rvqmem.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pscomm.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"

// Receives and sends whole verbs for one session and stores the session's attributes. sessRecvVerb
// takes a verb from either kind of link and checks its header before relying on the length in it;
// sessSendVerb reads the length from the verb itself. The attribute setters and getters look up
// the member for an id and end in wrongId when the id belongs to another type, so a mistaken id
// stops the program instead of touching the wrong member. The capability maps share one bit order,
// with bit 0 the highest bit of byte 0.
static const char trSrcFile[] = "vssess.cpp";

// Bit 6 stands here three times, which does no harm because setBit only ORs: the 14 entries set 12
// different bits. The highest, 126, falls in byte 15, so the map needs at least 16 bytes.
const unsigned char virtualServerCapabilityTable[14] = {0, 1, 2, 3,  5,   6,  6,
                                                        6, 7, 9, 12, 126, 10, 30};

vsFreePvrSession_t vsFreePvrSession = nullptr;

namespace {

constexpr unsigned kShortHdr = 4;
constexpr unsigned kLongHdr = 12;

// An id outside an operation's type is a programming error.
[[noreturn]] void wrongId(const char* op, int id) {
  TRLOG(TR_SESSION, "%s: attribute id %d is not of this type.\n", op, id);
  std::abort();
}

// Bits count from the high end of each byte: bit 10 goes to byte 1 with mask 0x80 >> 2 = 0x20. The
// range is not checked, so the caller keeps bit below eight times the map's size.
void setBit(unsigned char* map, unsigned bit) {
  map[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
}

void logLengthLine(const unsigned char* hdr) {
  TRLOG(TR_SESSION, "sessRecvVerb(): length=%04x, verb=%02x,magic=%02x\n", GetTwo(hdr), hdr[2],
        hdr[3]);
}

}  // namespace

// vsFuncMap starts zeroed by its member initialiser, so after the loop it holds the table's bits
// and no others. A null connection is accepted here and means no large buffers.
DccVirtualServerSession::DccVirtualServerSession(Comm_p* c, unsigned size) : DFccSession(c, size) {
  for (unsigned char bit : virtualServerCapabilityTable) setBit(vsFuncMap, bit);
  largeBuffers = c != nullptr && c->largeBuffers != 0;
}

DccVirtualServerSession::~DccVirtualServerSession() {
  // The characters are overwritten first because clear() by itself only drops the length and
  // leaves them in the string's storage.
  std::fill(verifier.begin(), verifier.end(), '\0');
  verifier.clear();
  sessCleanFilterList();
  // After a session run by smExecuteSession the pointer is already null, since the manager deletes
  // the reader itself. This covers a session that goes while it still holds one.
  if (pvrSession != nullptr && vsFreePvrSession != nullptr) vsFreePvrSession(pvrSession);
  pvrSession = nullptr;
}

std::string* DccVirtualServerSession::stringSlot(vsSessSetType_t id) {
  switch (id) {
    case VS_SESS_NODE_NAME: return &nodeName;
    case VS_SESS_OWNER: return &owner;
    case VS_SESS_USER_ID: return &userId;
    case VS_SESS_VERIFIER: return &verifier;
    case VS_SESS_PLATFORM: return &platform;
    case VS_SESS_LANGUAGE: return &language;
    case VS_SESS_PROXY_NODE_NAME: return &proxyNodeName;
    default: return nullptr;
  }
}

// A null value is stored as an empty string. The old verifier is overwritten before the
// assignment, since a shorter new value could leave its tail in the storage. Storing the proxy
// node name also turns proxyNodeSet on, even for an empty name.
void DccVirtualServerSession::sessSetString(vsSessSetType_t id, const char* value) {
  std::string* slot = stringSlot(id);
  if (slot == nullptr) wrongId("sessSetString", id);
  if (id == VS_SESS_VERIFIER) std::fill(slot->begin(), slot->end(), '\0');
  slot->assign(value != nullptr ? value : "");
  if (id == VS_SESS_PROXY_NODE_NAME) proxyNodeSet = true;
}

// While useProxyNode is on, the node name is read from proxyNodeName and nodeName keeps its own
// value, so switching the flag off brings it back. The returned pointer holds only until that
// string is next set.
const char* DccVirtualServerSession::sessGetString(vsSessSetType_t id) {
  if (id == VS_SESS_NODE_NAME && useProxyNode) return proxyNodeName.c_str();
  std::string* slot = stringSlot(id);
  if (slot == nullptr) wrongId("sessGetString", id);
  return slot->c_str();
}

// The old pointer is overwritten, not freed. That lets a caller store the new head of the same
// filter list, but whoever replaces a different object has to free the old one first.
void DccVirtualServerSession::sessSetPointer(vsSessSetType_t id, void* value) {
  if (id == VS_SESS_FILTER_LIST)
    filterList = static_cast<filterItem_t*>(value);
  else if (id == VS_SESS_PVR_SESSION)
    pvrSession = static_cast<DccPvrSession*>(value);
  else
    wrongId("sessSetPointer", id);
}

void* DccVirtualServerSession::sessGetPointer(vsSessSetType_t id) {
  if (id == VS_SESS_FILTER_LIST) return filterList;
  if (id == VS_SESS_PVR_SESSION) return pvrSession;
  wrongId("sessGetPointer", id);
}

namespace {
// Gives the setter and the getter one mapping from id to member. The five references have the same
// type, so arguments in the wrong order would still compile; both calls must keep this order.
unsigned char* uint8Slot(vsSessSetType_t id, unsigned char& sessionType, unsigned char& idType,
                         unsigned char& matchMethod, unsigned char& charSet,
                         unsigned char& applType) {
  switch (id) {
    case VS_SESS_SESSION_TYPE: return &sessionType;
    case VS_SESS_ID_TYPE: return &idType;
    case VS_SESS_MATCH_METHOD: return &matchMethod;
    case VS_SESS_CHAR_SET: return &charSet;
    case VS_SESS_APPL_TYPE: return &applType;
    default: return nullptr;
  }
}
}  // namespace

void DccVirtualServerSession::sessSetUint8(vsSessSetType_t id, unsigned char value) {
  unsigned char* slot = uint8Slot(id, sessionType, idType, matchMethod, charSet, applType);
  if (slot == nullptr) wrongId("sessSetUint8", id);
  *slot = value;
}

unsigned char DccVirtualServerSession::sessGetUint8(vsSessSetType_t id) {
  unsigned char* slot = uint8Slot(id, sessionType, idType, matchMethod, charSet, applType);
  if (slot == nullptr) wrongId("sessGetUint8", id);
  return *slot;
}

void DccVirtualServerSession::sessSetUint16(vsSessSetType_t id, unsigned short value) {
  if (id == VS_SESS_REQ_USERID_AUTHS)
    reqUseridAuths = value;
  else if (id == VS_SESS_PROXY_OP_VALUE)
    proxyOpValue = value;
  else
    wrongId("sessSetUint16", id);
}

unsigned short DccVirtualServerSession::sessGetUint16(vsSessSetType_t id) {
  if (id == VS_SESS_REQ_USERID_AUTHS) return reqUseridAuths;
  if (id == VS_SESS_PROXY_OP_VALUE) return proxyOpValue;
  wrongId("sessGetUint16", id);
}

void DccVirtualServerSession::sessSetChar(vsSessSetType_t id, char value) {
  if (id == VS_SESS_ANYMATCH_CHAR)
    anyMatchChar = value;
  else if (id == VS_SESS_EXACTMATCH_CHAR)
    exactMatchChar = value;
  else
    wrongId("sessSetChar", id);
}

char DccVirtualServerSession::sessGetChar(vsSessSetType_t id) {
  if (id == VS_SESS_ANYMATCH_CHAR) return anyMatchChar;
  if (id == VS_SESS_EXACTMATCH_CHAR) return exactMatchChar;
  wrongId("sessGetChar", id);
}

void DccVirtualServerSession::sessSetBool(vsSessSetType_t id, bool value) {
  if (id == VS_SESS_LARGE_BUFFERS)
    largeBuffers = value;
  else if (id == VS_SESS_PROXY_NODE_SET)
    proxyNodeSet = value;
  else if (id == VS_SESS_USE_PROXY_NODE)
    useProxyNode = value;
  else
    wrongId("sessSetBool", id);
}

bool DccVirtualServerSession::sessGetBool(vsSessSetType_t id) {
  if (id == VS_SESS_LARGE_BUFFERS) return largeBuffers;
  if (id == VS_SESS_PROXY_NODE_SET) return proxyNodeSet;
  if (id == VS_SESS_USE_PROXY_NODE) return useProxyNode;
  wrongId("sessGetBool", id);
}

// The slot comes from sessGetFuncMap, which stops the program on a wrong id. A null map clears the
// slot; otherwise the caller must supply all SESS_FUNCMAP_SIZE bytes.
void DccVirtualServerSession::sessSetFuncMap(vsSessSetType_t id, const unsigned char* map) {
  unsigned char* slot = sessGetFuncMap(id);
  if (map == nullptr)
    memset(slot, 0, SESS_FUNCMAP_SIZE);
  else
    memcpy(slot, map, SESS_FUNCMAP_SIZE);
}

unsigned char* DccVirtualServerSession::sessGetFuncMap(vsSessSetType_t id) {
  if (id == VS_SESS_CLIENT_FUNCMAP) return clientFuncMap;
  if (id == VS_SESS_SERVER_FUNCMAP) return serverFuncMap;
  wrongId("sessGetFuncMap", id);
}

// Unlike sessGetFuncMap this answers 0 for a foreign id instead of stopping. Bit 12, for example,
// is looked up in byte 1 with mask 0x08.
int DccVirtualServerSession::sessTestFuncMap(vsSessSetType_t id, unsigned bit) {
  const unsigned char* map = id == VS_SESS_CLIENT_FUNCMAP   ? clientFuncMap
                             : id == VS_SESS_SERVER_FUNCMAP ? serverFuncMap
                                                            : nullptr;
  if (map == nullptr || bit >= SESS_FUNCMAP_SIZE * 8) return 0;
  return (map[bit / 8] & (0x80u >> (bit % 8))) != 0 ? 1 : 0;
}

// next is read before its item is freed, and the member itself moves along the list. It ends null,
// so a second call finds nothing to do.
void DccVirtualServerSession::sessCleanFilterList() {
  while (filterList != nullptr) {
    filterItem_t* next = filterList->next;
    rvqFree(filterList->rawForm, trSrcFile, __LINE__);
    rvqFree(filterList, trSrcFile, __LINE__);
    filterList = next;
  }
}

int DccVirtualServerSession::sessRecvVerb(unsigned char** verb) {
  int rc;
  if (inProcLink) {
    rc = sessGetData(verb);
  } else {
    // The buffer of an earlier verb nobody gave back goes back first.
    if (unsigned char* held = recvBufferNow()) returnSessionBuffer(held);
    *verb = getSessionBuffer();
    // The buffer is noted before the read, so that after a failed receive the next call can still
    // find it and give it back. With no buffer at all rc stays 0 and the null check below turns
    // that into a failure.
    setRecvBuffer(*verb);
    rc = *verb != nullptr ? sessRecv(*verb, kShortHdr) : 0;
  }
  if (rc != 0) return rc;
  unsigned char* hdr = *verb;
  if (hdr == nullptr) {
    TRLOG(TR_SESSVERB, "sessRecvVerb(): verbHdrP is null!\n");
    return RC_SESSION_FAILURE;
  }
  TRACE(TR_SESSION, "sessRecvVerb(): length=%04x, verb=%02x, magic=%02x\n", GetTwo(hdr), hdr[2],
        hdr[3]);
  // Checked before anything else in the header is used: without the magic byte the length and the
  // code mean nothing.
  if (hdr[3] != CU_VERB_MAGIC) {
    TRLOG(TR_SESSVERB, "sessRecvVerb(): Invalid verb received.\n");
    logLengthLine(hdr);
    return RC_SESSION_FAILURE;
  }
  // The in-process link has delivered the verb whole, so nothing is left to read and the length
  // checks below do not apply to it.
  if (inProcLink) return 0;
  const bool extended = hdr[2] == CU_EXTENDED_CODE_BYTE;
  const unsigned hdrLen = extended ? kLongHdr : kShortHdr;
  // The first read brought 4 bytes; an extended header has 12, so 8 more must arrive before
  // cuVerbLen can work out the total.
  if (extended) {
    rc = sessRecv(hdr + kShortHdr, kLongHdr - kShortHdr);
    if (rc != 0) return rc;
  }
  const unsigned total = cuVerbLen(hdr);
  const unsigned limit = largeBuffers ? VS_VERB_LIMIT_LARGE : VS_VERB_LIMIT;
  // The limit itself is allowed: without large buffers a verb of 32768 bytes passes and one of
  // 32769 is refused.
  if (total > limit) {
    TRLOG(TR_SESSVERB, "sessRecvVerb(): Verb exceeds allowed length.\n");
    logLengthLine(hdr);
    return RC_SESSION_FAILURE;
  }
  // A declared length inside the header would make the rest's length wrap.
  if (total < hdrLen) {
    TRLOG(TR_SESSVERB, "sessRecvVerb(): Verb length is below its header.\n");
    logLengthLine(hdr);
    return RC_SESSION_FAILURE;
  }
  rc = sessRecv(hdr + hdrLen, total - hdrLen);
  if (rc != 0) return rc;
  // A server's or storage agent's verb cut inside its fixed fields would be
  // read from what the buffer held before. The client's own verbs, over the
  // in-process link, are not held to this: some travel in shorter forms.
  const unsigned fixed = verbFixedEnd(cuVerbCode(hdr));
  if (total < fixed) {
    TRLOG(TR_SESSVERB,
          "sessRecvVerb(): Verb %s of %u bytes is shorter than its fixed fields (%u bytes).\n",
          trVerbType(cuVerbCode(hdr)), total, fixed);
    return RC_SESSION_FAILURE;
  }
  return 0;
}

// The length is taken from the verb's header, so the header must be complete before the call.
int DccVirtualServerSession::sessSendVerb(unsigned char* verb) {
  if (verb == nullptr) return RC_SESSION_FAILURE;
  return sessSend(verb, cuVerbLen(verb));
}
