// The session object: creation and destruction, the registry, sharing and
// the session lock, clone data, the event cache and the typed attributes.
#include "common/com/session.h"

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/com/commtcp.h"
#include "common/com/funcmap.h"
#include "common/com/sesspswdf.h"
#include "common/enc/keyring.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/string/pkfile.h"
#include "common/thrd/instr.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/unicode.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/pspswd.h"
#include "common/unxsvc/pssock.h"
#include "common/ut/clntmisc.h"
#include "common/ut/deventcol.h"
#include "common/ut/dstimer.h"
#include "common/ut/linklist.h"
#include "common/ut/logbound.h"
#include "common/ut/pswdf.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "shared/util/crc32.h"

// Exchanges framed verbs with a peer over a Comm_p endpoint and keeps each session's data in one
// private block. new_SessionObject builds the block, fills the slots of Sess_o and registers the
// session; sharers raise a holder count, and the last delete closes and frees it. Between those,
// the order is sessInit, sessOpen, verbs, sessClose, sessTerminate, and a transition table turns
// an illegal call into sTRANSERR. Endpoint failures in verb traffic close the session. Typed
// getters and setters find their fields through a table expanded from sessattr.def. The registry
// and holder counts are guarded by sessGlobalMutex.
static const char trSrcFile[] = "session.cpp";

// The lower layers name the attributes and lock kinds they ask for.
static_assert(KEY_SESS_SERVER_NAME == SESS_SERVER_NAME && KEY_SESS_HOST_NAME == SESS_OWN_NODE_NAME);
static_assert(CLM_SESS_PROXY_ACTIVE == SESS_ASNODE_ACTIVE);
static_assert(EVC_SESS_GETLOCK == GETLOCK && EVC_SESS_FREELOCK == FREELOCK);

// A policy object and the sessions (and clone records) that hold it; the last
// holder destroys it.
struct sessPolicyRef {
  // Handed to policyCalls.destroy by the holder whose release brings the count to zero.
  policyObject_t* obj;
  // Atomic because holds are dropped without sessGlobalMutex, for example when a clone record is
  // cleared.
  std::atomic<int> holders;
};

// Comes from the session's pool and is zeroed as raw memory, so zero has to be a valid start value
// for a new field and no member may need a constructor. The attribute table records offsets, sizes
// and types of fields named in sessattr.def; changing such a field's type changes how the
// accessors treat it.
struct sessObjPriv {
  int pool;  // everything below that is allocated comes from it
  void* clientUseP;
  MutexDesc* lock;     // nested; sessLock
  int threadsSharing;  // holders of the object; under sessGlobalMutex
  char* nodeName;      // pool copies, null until set
  char* platform;
  char* language;
  char* serverAddress;
  pswdFileInfo* pswdFI;
  unsigned char* buffer;  // SESS_BUFFER_SIZE bytes
  Comm_p* comm;
  char serverName[65];
  char serverType[33];
  char serverPlatform[17];
  char fromNode[65];
  char fromOwner[65];
  char owner[65];
  char asNodeName[65];
  int promptAllowed;
  unsigned char authMethod;
  unsigned char pswdAccess;
  unsigned char authState;
  int authFlag67;
  char userId[65];
  int serverPort;
  unsigned char idType;
  unsigned char sessionType;
  unsigned char openKind;
  unsigned short commMethod;
  unsigned char matchMethod;
  char anyMatchChar;
  char exactMatchChar;
  int pswdNeedsAgent;
  int pswdFromFile;
  char password[SESS_PSWD_FIELD];  // upper-cased
  unsigned char clientFuncMap[SESS_FUNCMAP_SIZE];
  int sslRequest;
  unsigned char identVersion;
  unsigned char serverCharSet;
  nfDate serverDateTime;
  nfDate clientDateTime;  // when the identification that gave serverDateTime was asked for
  unsigned short serverLevel[4];  // version, release, level, sublevel
  unsigned short serverAffinity;
  unsigned char serverFuncMap[SESS_FUNCMAP_SIZE];
  unsigned char srvRegMethod;
  unsigned char srvCompression;
  unsigned char srvSubfile;
  unsigned char srvEncryption;
  unsigned char srvArchDel;
  unsigned char srvBackDel;
  unsigned char srvDisasterBackDel;
  unsigned char srvAuthentication;
  // 0 sends no CRC verbs, 1 puts them before data verbs, 2 before every verb, the last two only if
  // the server's map has kCapCrc. CheckCRC sets it back to 0 when the peer uses a CRC version
  // other than 0.
  unsigned char crcMode;
  unsigned short txnGroupLimit;
  unsigned short maxMountPoints;
  unsigned short userAuthority;
  unsigned char eventVector[SESS_EVENT_VECTOR_SIZE];
  unsigned char srvAutoFsRename;
  unsigned commTimeout;
  nfDate lastAccess;
  // The session's wish for verbs past SESS_MAX_VERB. sessInit copies it to the endpoint; verbLimit
  // then asks both copies, so clearing this one after the init is enough to lower the limit of a
  // direct session.
  int largeBuffers;
  unsigned char authenticated;
  unsigned char encryptType;
  alignas(unsigned) unsigned char sessKey[SESS_KEY_SIZE];  // also read as unsigned[4]
  int aesWithdrawn;
  int state;  // sessStateType
  // Tells sessClose that the connection is gone, so no SignOff is tried on it. It must be set
  // before sessClose is called; sessInit and sessOpen clear it on success.
  unsigned char connBroken;
  unsigned short commFuncVecIndx;  // stored, never read
  // When set, sessRecvVerb reads into the buffer the caller passes in *verbP instead of the
  // session's own, and the in-place receive is not tried.
  int callerRecvBuffer;
  unsigned commCallSec;  // when the current send, receive or flush began
  unsigned commCallUsec;
  // 1 while an endpoint call runs. Read from another thread, so it goes through atomic operations;
  // see CommCallTimer.
  int inCommCall;
  int noCommTimer;
  int reserved37;
  int restoreActive;
  LinkedList_t* eventCache;  // owned verbs, sent and freed in order
  int pswdExpired;
  unsigned reopenTime;
  void* schedContext;
  char schedName[32];
  sessPolicyRef* policy;  // one hold, or null
  clientOptions* options;
  clientOptions* shadowOpts;
  unsigned char reserved51;
  cliType_t clientType;
  char peerAddress[65];
  unsigned peerPort;
  char textBuffer[SESS_TEXT_BUFFER_SIZE];
  int noPswdRetry;
  int workerSession;
  unsigned short lastCall[3];  // stored, never read
  unsigned crcTestCounter;
  int checkingCrc;  // CheckCRC is receiving the verb a CRC verb covers
  void* crcTestTimer;
  // 0 goes straight to the server, 1 and 2 run in process under the two listen names sessOpen
  // chooses from, and 3 connects to peerAddress and peerPort.
  unsigned destination;
  int switchDone;
  int isHsm;
  // While set, buffers come from the endpoint by commGetBuff and have to go back to it. Clear, the
  // session uses its own buffer for sending and receiving.
  int bufferLending;
  // While set, a buffer written successfully belongs to the peer and must not be returned by the
  // sender.
  int buffersInProcess;
  unsigned char bufferPoolCount;
  int poolInShm;
  // The endpoint's buffer that holds the last received verb. The next receive or the close gives
  // it back, and sessResetVerbP makes the session forget it.
  unsigned char* lentBuffer;
  int optsPending;  // the options are still to be displayed
  unsigned char remoteSessKey[SESS_KEY_SIZE];
  void* pluginObj;
  char appNode[65];
  int signOnThruApi;
  int updateVerifier;
  int serverInitiated;
  int serverSession;
  int flag70;
  int reserved90;
  int clearKeyLogged;
  // A non-null value makes sessOpen skip opening a connection. sessInit clears it, so it has to be
  // set between sessInit and sessOpen.
  void* preOpenedConn;
  // While 1, sessGetString answers the node name and the from-node name with asNodeName;
  // SESS_OWN_NODE_NAME still gives the session's own.
  int asNodeActive;
  int asNodeSwitch;
  unsigned short proxyAffinityId;
  char saName[65];
  char saType[33];
  unsigned char saIdentVersion;
  unsigned char saCharSet;
  nfDate saDateTime;
  unsigned short saLevel[4];
  unsigned char saFuncMap[SESS_FUNCMAP_SIZE];
  unsigned char funcMapReason;
  int reconcileFlag;
  char genKeyPassword[SESS_PSWD_FIELD];
};

// Indexed by the state's number, so the order has to follow the values of sessStateType.
const char* const sessStateNames[SESS_STATE_COUNT] = {"sUninit", "sInit", "sOpened", "sSignedOn",
                                                      "sTRANSERR"};

namespace {

// The sign-on exchanges new sessions start with, as the sign-on units
// installed them; null until then.
std::atomic<const sessSignOnSlots*> signOnSlotsP{nullptr};
// The acquire pairs with the release store in sessSetSignOnSlots, so a thread that sees the
// pointer also sees the filled table behind it.
const sessSignOnSlots* signOnSlots() { return signOnSlotsP.load(std::memory_order_acquire); }

// Process-wide state; the array, the holder counts and numServerSessions
// change only under sessGlobalMutex.
Sess_o* globalSessionArray[SESS_REGISTRY_SIZE];
int numServerSessions = 0;
int sessionThreshold = 5;
// Null until sessGlobalInit has run; registerSession refuses sessions while it is null.
MutexDesc* sessGlobalMutex = nullptr;
int lowestFree = 0;  // no entry below it is free
MutexDesc* diSessGlobalMutex = nullptr;
// Empty by default: new sessions then start without a policy object, and a released policy has no
// destroy call to go to.
sessPolicyCalls_t policyCalls = {};

// The pool holds the private block and the texts; the session buffer, larger
// than an increment, takes a chunk of its own.
constexpr unsigned kPoolIncrementKB = 4;
constexpr unsigned kMsgTransition = 20051;
constexpr int kPipeNameRc = 4321;
constexpr int kEncryptKeyGenerate = 2;
constexpr unsigned kPasswordAccessGenerate = 1;
constexpr int kEventMsgFirst = 14000;
constexpr int kEventMsgLast = 14999;

// The client capability bits a new session announces; bit 21 (archive
// retention protection) only while ENABLEARCHIVERETENTIONPROTECTION is on.
constexpr unsigned char clientCapabilityTable[] = {0,  1,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13,
                                                   15, 16, 17, 18, 19, 20, 21, 22, 24, 28, 29, 30};
// Present in the table above but taken out again by setInitialValues when the option is off or
// there are no options.
constexpr unsigned kCapArchiveRetention = 21;

// SESS_DESTINATION of a session that runs through the in-process LAN-free proxy.
constexpr unsigned kDestLanFree = 1;
// What a failed capability test writes to the error log: the reason, then the
// levels of server and storage agent.
constexpr unsigned kMsgServerLacks = 1978;
constexpr unsigned kMsgAgentLacks = 1979;
constexpr unsigned kMsgBothLack = 1980;
constexpr unsigned kMsgLevels = 1981;
static_assert(SESS_FUNCMAP_SIZE == FUNCMAP_BYTES);

// No range check: bit must be below 128. Bit 21 is byte 2 with mask 0x04. The one caller passes
// the entries of clientCapabilityTable.
void setMapBit(unsigned char* map, unsigned bit) { map[bit / 8] |= 0x80u >> (bit % 8); }
// Like setMapBit it trusts its bit; sessResetClientFuncMap, which takes a number from outside,
// checks the range first.
void clearMapBit(unsigned char* map, unsigned bit) {
  map[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
}
int testMapBit(const unsigned char* map, unsigned bit) {
  return bit < SESS_FUNCMAP_SIZE * 8 && (map[bit / 8] & (0x80u >> (bit % 8))) != 0;
}

// A programming error of a caller: reported, never fatal.
void badCall(const char* func, const char* what) {
  TRLOG(TR_SESSION, "%s(): assertion failed: %s\n", func, what);
}

// The gate the accessors pass through. A null session or block is reported under the caller's name
// and gives null, which each caller turns into a neutral result such as 0, nullptr or no action.
sessObjPriv* privOf(Sess_o* sess, const char* func) {
  if (sess == nullptr || sess->priv == nullptr) {
    badCall(func, "sessP != NULL");
    return nullptr;
  }
  return sess->priv;
}

// Bounded copy into a fixed text field of size bytes: at most size - 1
// characters are kept, and the field is always terminated.
void copyText(char* field, size_t size, const char* value) {
  // The bound lets value be longer than the field, and strnlen stops reading after size - 1
  // characters, so a text that fills its source without a terminator is cut rather than overrun.
  size_t n = strnlen(value, size - 1);
  memcpy(field, value, n);
  // Clears the whole tail, not just one terminator. In a field of 65 bytes "ABC" is followed by 62
  // zeros, so nothing of a longer earlier name or password stays behind it.
  memset(field + n, 0, size - n);
}

// Changes a to z and no other bytes, whatever the locale, so characters outside ASCII keep their
// values.
void upperAscii(char* s, size_t size) {
  for (size_t i = 0; i < size && s[i] != '\0'; ++i)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
}

// ---- The policy object's holders ----

sessPolicyRef* newPolicyRef(policyObject_t* obj) {
  // The result carries one hold, which belongs to the caller. Null is a normal result that
  // holdPolicy and releasePolicy both accept.
  if (obj == nullptr) return nullptr;
  sessPolicyRef* ref = new (std::nothrow) sessPolicyRef;
  if (ref == nullptr) return nullptr;
  ref->obj = obj;
  ref->holders.store(1);
  return ref;
}

// The caller must know that ref is still alive; raising a count that has already reached zero
// would not stop the deletion.
void holdPolicy(sessPolicyRef* ref) {
  if (ref != nullptr) ref->holders.fetch_add(1);
}

void releasePolicy(sessPolicyRef*& ref) {
  // The caller's pointer is cleared before the count drops, so a second release through the same
  // variable finds null and does nothing.
  sessPolicyRef* r = ref;
  ref = nullptr;
  // fetch_sub returns the value before the subtraction. With two holders the first release sees 2
  // and returns; the second sees 1 and goes on to destroy.
  if (r == nullptr || r->holders.fetch_sub(1) != 1) return;
  if (policyCalls.destroy != nullptr) policyCalls.destroy(r->obj);
  delete r;
}

// ---- The attribute table ----

enum class Store : unsigned char { Char, U8, U16, U32, I32, Date, Ptr, Text, Fixed, Bytes };

// Derives a field's kind from its declared type at compile time. The order of the tests does not
// matter for the scalars, but char* is a Text that points into the pool while char[] is a Fixed
// text held in the block.
template <class T>
constexpr Store storeOf() {
  if constexpr (std::is_same_v<T, char>)
    return Store::Char;
  else if constexpr (std::is_same_v<T, unsigned char>)
    return Store::U8;
  else if constexpr (std::is_same_v<T, unsigned short>)
    return Store::U16;
  else if constexpr (std::is_same_v<T, unsigned>)
    return Store::U32;
  else if constexpr (std::is_same_v<T, int>)
    return Store::I32;
  else if constexpr (std::is_same_v<T, nfDate>)
    return Store::Date;
  else if constexpr (std::is_same_v<T, void*>)
    return Store::Ptr;
  else if constexpr (std::is_same_v<T, char*>)
    return Store::Text;
  else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>)
    return Store::Fixed;
  else {
    // Depends on T, so it fires only for a field type that reached this last branch. A new kind of
    // field needs a Store value, a branch here and handling in the accessors.
    static_assert(std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, unsigned char>,
                  "an attribute field of a kind the accessors do not know");
    return Store::Bytes;
  }
}

// The defaults make an id missing from sessattr.def a row with access 0, which no accessor's mask
// can match.
struct AttrRow {
  unsigned access = 0;  // SA_* bits; 0 for an id that is no attribute
  unsigned offset = 0;  // of the field in sessObjPriv
  Store store = Store::Char;
  unsigned size = 0;  // of the field
};

// A string row's limit is its field's room: the setter cuts longer texts.
#define SESS_ATTR(name, id, access, field, limit)                                            \
  static_assert(storeOf<decltype(sessObjPriv::field)>() != Store::Fixed ||                   \
                    ((access)&SA_STR_SET) == 0 || sizeof(sessObjPriv::field) == (limit) + 1, \
                #name " limit");
#include "common/com/sessattr.def"
#undef SESS_ATTR

// Ids run from 0 to 95. A row in sessattr.def with a higher id would write outside the array
// during constant evaluation and stop the build.
constexpr unsigned kAttrIds = 96;
// Second expansion of sessattr.def: the first one checks the text limits, this one fills rows by
// id. The rows need not be in order in the file, but with a duplicated id the later one would win.
struct AttrTable {
  AttrRow rows[kAttrIds];
  constexpr AttrTable() : rows() {
#define SESS_ATTR(name, id, access, field, limit)                                 \
  rows[id] = AttrRow{access, static_cast<unsigned>(offsetof(sessObjPriv, field)), \
                     storeOf<decltype(sessObjPriv::field)>(),                     \
                     static_cast<unsigned>(sizeof(sessObjPriv::field))};
#include "common/com/sessattr.def"
#undef SESS_ATTR
  }
};
// Built by the compiler, so the table is ready before any static constructor could use an accessor
// and needs no lock.
constexpr AttrTable kAttrs;

// The row of id when the accessor (want) accepts it; else null, reported
// unless quiet.
const AttrRow* rowFor(unsigned char id, unsigned want, const char* func, bool quiet = false) {
  // The id is checked before it indexes the table. Unknown ids and known ids asked for through the
  // wrong accessor end the same way, since an empty row has access 0.
  if (id < kAttrIds && (kAttrs.rows[id].access & want) != 0) return &kAttrs.rows[id];
  if (!quiet) {
    badCall(func, "bFalse");
    TRACE(TR_SESSION, "%s(): attribute id %u not accepted\n", func, id);
  }
  return nullptr;
}

// Nothing here checks T. The caller must pick it by row->store, or by an access bit that
// sessattr.def grants only to fields of that type.
template <class T>
T& fieldAt(sessObjPriv* p, const AttrRow* row) {
  return *reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(p) + row->offset);
}

unsigned readNumber(sessObjPriv* p, const AttrRow* row) {
  switch (row->store) {
    // Goes through unsigned char so that a value such as 0xE9 comes back as 233 and is not
    // sign-extended.
    case Store::Char: return static_cast<unsigned char>(fieldAt<char>(p, row));
    // Atomic since one-byte attributes, the capability reason among them, may be written by
    // another thread. Relaxed is enough, as no other data hangs on the value.
    case Store::U8: return __atomic_load_n(&fieldAt<unsigned char>(p, row), __ATOMIC_RELAXED);
    case Store::U16: return fieldAt<unsigned short>(p, row);
    case Store::U32: return fieldAt<unsigned>(p, row);
    case Store::I32: return static_cast<unsigned>(fieldAt<int>(p, row));
    // Dates, pointers and texts are no numbers; such a row reads as 0, and writeNumber leaves it
    // alone.
    default: return 0;
  }
}

// The casts keep the low bits: 300 written to a one-byte field is stored as 44. Callers that need
// a range check do it before they come here.
void writeNumber(sessObjPriv* p, const AttrRow* row, unsigned value) {
  switch (row->store) {
    case Store::Char: fieldAt<char>(p, row) = static_cast<char>(value); break;
    case Store::U8:
      __atomic_store_n(&fieldAt<unsigned char>(p, row), static_cast<unsigned char>(value),
                       __ATOMIC_RELAXED);
      break;
    case Store::U16: fieldAt<unsigned short>(p, row) = static_cast<unsigned short>(value); break;
    case Store::U32: fieldAt<unsigned>(p, row) = value; break;
    case Store::I32: fieldAt<int>(p, row) = static_cast<int>(value); break;
    default: break;
  }
}

int sessResetVerbP(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessResetVerbP");
  // Forgets the lent buffer without giving it back. The next receive then has nothing to return,
  // so from here on the buffer is the caller's to settle.
  if (p != nullptr) p->lentBuffer = nullptr;
  return 0;
}

int sessRecvVerb(Sess_o* sess, unsigned char** verbP);
int sessRecvBuff(Sess_o* sess, unsigned char** verbP);

// ---- Verb framing ----
//
// Short verb header, 4 bytes:          Extended verb header, 12 bytes:
//   0  2  total length, header in       0  2  0 (not read on receipt)
//   2  1  verb code (never 8)           2  1  8, the mark of the extended form
//   3  1  magic 0xA5                    3  1  magic 0xA5
//                                       4  4  verb code
//                                       8  4  total length, header included
// CRC verb, 21 bytes, always extended (code 0x30000, length 21):
//  12  1  crcVer (0)
//  13  4  crcValue: CRC-32 of the covered verb, header included
//  17  4  vbFollowing: the covered verb's code
constexpr unsigned char kVerbMagic = 0xA5;
constexpr unsigned char kExtendedVerbCode = 8;
constexpr unsigned kShortHeader = 4;
constexpr unsigned kExtendedHeader = 12;
constexpr unsigned kOffExtCode = 4;
constexpr unsigned kOffExtLength = 8;
constexpr unsigned kCrcVerbCode = 0x30000;
constexpr unsigned kCrcVerbLength = 21;
constexpr unsigned kOffCrcVer = 12;
constexpr unsigned kOffCrcValue = 13;
constexpr unsigned kOffVbFollowing = 17;
constexpr unsigned kVerbData = 7;
constexpr unsigned kVerbExtData = 0x100;
constexpr unsigned kVerbRemoteDataRef = 0x21000;
constexpr unsigned char kVerbSignOff = 0x14;
constexpr unsigned kMaxVerb = SESS_MAX_VERB;
constexpr unsigned kMaxLargeVerb = SESS_MAX_LARGE_VERB;
constexpr unsigned kCapCrc = 23;  // server capability: CRC verbs
// Server capability "extended data": verbs up to SESS_MAX_LARGE_VERB.
constexpr unsigned kCapExtendedData = 5;
// SESS_DESTINATION of a session straight to the server.
constexpr unsigned kDestDirect = 0;
constexpr unsigned char kCrcModeData = 1;
constexpr unsigned char kCrcModeAll = 2;

// The session's catalogue messages.
constexpr unsigned kMsgOpenFailed = 9020;
constexpr unsigned kMsgCrcWrongVerb = 1867;
constexpr unsigned kMsgCrcVersion = 1871;
constexpr unsigned kMsgIllegalOpen = 20007;
constexpr unsigned kMsgIllegalRecv = 20023;
constexpr unsigned kMsgRecvHeaderFailed = 20024;
constexpr unsigned kMsgRecvBodyFailed = 20025;
constexpr unsigned kMsgIllegalSend = 20027;
constexpr unsigned kMsgSendFailed = 20028;
constexpr unsigned kMsgIllegalFlush = 20030;
constexpr unsigned kMsgFlushFailed = 20031;
constexpr unsigned kMsgFlushed = 20032;
constexpr unsigned kMsgIllegalClose = 20033;
constexpr unsigned kMsgCloseFailed = 20035;
constexpr unsigned kMsgClosed = 20036;
constexpr unsigned kMsgIllegalTerminate = 20037;
constexpr unsigned kMsgTerminating = 20038;
constexpr unsigned kMsgTerminated = 20040;
constexpr unsigned kMsgIllegalInit = 20052;

// For the extended form this reads bytes 4 to 7, so at least eight bytes must be present;
// verbLength needs all twelve.
unsigned verbCode(const unsigned char* verb) {
  return verb[2] == kExtendedVerbCode ? GetFour(verb + kOffExtCode) : verb[2];
}
// Returns what the header declares, unchecked. The short form has two bytes for it and so ends at
// 65535; the extended form can declare anything up to four bytes hold, hence the limit checks in
// the receivers.
unsigned verbLength(const unsigned char* verb) {
  if (verb[2] == kExtendedVerbCode) return GetFour(verb + kOffExtLength);
  return GetTwo(verb);
}
bool isDataVerb(unsigned code) {
  return code == kVerbData || code == kVerbExtData || code == kVerbRemoteDataRef;
}

// The longest verb the peer may send now. A server sends verbs past
// SESS_MAX_VERB only once the sign-on agreed them: its identification
// offered them and the session kept them on (the sign-on switches them off
// where the server lacks them). Until then, and after a sign-on without
// them, a header that declares more is refused as it comes rather than
// waited for.
unsigned verbLimit(const sessObjPriv* p) {
  // The endpoint's copy was set in sessInit. Without large buffers there, no capability can raise
  // the limit.
  if (!p->comm->largeBuffers) return kMaxVerb;
  // Sessions that do not go straight to the server get the large limit without asking the server's
  // map.
  if (p->destination != kDestDirect) return kMaxLargeVerb;
  fmReason_t reason = FM_REASON_SERVER_LACKS;
  // Asks fmTestServerBit directly with lanFree 0: the agent's map plays no part, and the reason
  // goes to a local, so a receive does not overwrite the funcMapReason a caller may still want to
  // read.
  const bool agreed = p->largeBuffers &&
                      fmTestServerBit(p->serverFuncMap, p->saFuncMap, 0, kCapExtendedData, &reason);
  return agreed ? kMaxLargeVerb : kMaxVerb;
}

// The most a receive waits for the next byte of a verb whose first bytes
// are in (sessSetVerbRestMs).
constexpr int kVerbRestMs = 60000;
std::atomic<int> verbRestMs{kVerbRestMs};

// While it lives, the rest of the verb whose first bytes came must keep
// coming: a peer that declared a length and then sends nothing more for
// verbRestMs ends the receive (TcpRecvStall; other methods have no such
// peer).
class VerbRestBound {
 public:
  // Create it once the first bytes of a verb are in, not before: a session may wait long for a new
  // verb to begin, and that wait is not meant to be bounded.
  explicit VerbRestBound(Comm_p* comm) : comm_(comm) {
    int ms = verbRestMs.load(std::memory_order_relaxed);
    commSetCommOption(comm_, TCP_OPT_RECV_STALL, &ms);
  }
  // Sets the bound to 0 instead of restoring an earlier one, so two of these must not overlap on
  // one endpoint. The CRC path keeps to that: the covered verb is received after the outer scope
  // has ended.
  ~VerbRestBound() {
    int off = 0;
    commSetCommOption(comm_, TCP_OPT_RECV_STALL, &off);
  }
  // A copy's destructor would switch the bound off while the original still counts on it.
  VerbRestBound(const VerbRestBound&) = delete;
  VerbRestBound& operator=(const VerbRestBound&) = delete;

 private:
  Comm_p* comm_;
};

// Whether the read of a verb's rest failed with rc by the bound: nothing
// more came.
bool restDidNotCome(int rc) { return rc == RC_TIMED_OUT; }
}  // namespace

void sessSetVerbRestMs(int ms) {
  // Zero or a negative value brings back the default of 60000 ms. The new value is read when the
  // next bound is set up; one already running keeps its own.
  verbRestMs.store(ms > 0 ? ms : kVerbRestMs, std::memory_order_relaxed);
}

namespace {

// The values are the row numbers of sessTransition, so a new event needs a row at the same
// position.
enum sessEvent : int { evInit, evOpen, evSignOn, evVerb, evClose, evTerminate, evCount };

// The next state by event and current state; sTRANSERR marks an illegal call.
constexpr sessStateType sessTransition[evCount][SESS_STATE_COUNT] = {
    /* init */ {sInit, sTRANSERR, sTRANSERR, sTRANSERR, sInit},
    /* open */ {sTRANSERR, sOpened, sTRANSERR, sTRANSERR, sTRANSERR},
    /* sign-on */ {sTRANSERR, sTRANSERR, sSignedOn, sTRANSERR, sTRANSERR},
    /* verb */ {sTRANSERR, sInit, sOpened, sSignedOn, sTRANSERR},
    /* close */ {sUninit, sInit, sInit, sInit, sTRANSERR},
    /* terminate */ {sUninit, sUninit, sTRANSERR, sTRANSERR, sTRANSERR},
};

sessStateType currentState(const sessObjPriv* p) { return static_cast<sessStateType>(p->state); }

// The state the event leads to, or sTRANSERR after reporting the illegal call
// (once: a session already in sTRANSERR reports nothing new).
sessStateType checkTransition(sessObjPriv* p, sessEvent ev, unsigned msgNum, const char* func) {
  // The next state is returned and not stored. Callers do their work first and call setState when
  // it succeeded, so a failed load in sessInit leaves the session in its old state. An illegal
  // call is the exception: the state is changed right here. A verb sent in sUninit, for example,
  // gives sTRANSERR, which only an init event leaves again.
  const sessStateType from = currentState(p);
  const sessStateType to = sessTransition[ev][from];
  if (to != sTRANSERR) return to;
  if (from != sTRANSERR) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, msgNum, sessStateNames[from]);
    PrintTransition(func, from, sTRANSERR, 1);
    p->state = sTRANSERR;
  }
  return sTRANSERR;
}

// Makes no legality check; the state must come from checkTransition or straight from the table. A
// change is traced, a repeat of the same state is not.
void setState(sessObjPriv* p, sessStateType to, const char* func) {
  const sessStateType from = currentState(p);
  if (TR_SESSION && from != to) PrintTransition(func, from, to, 0);
  p->state = to;
}

void feedback(Sess_o* sess, sessFeedbackState_t state) {
  if (sess->feedbackRtn != nullptr) sess->feedbackRtn(state, sess->feedbackArg);
}

// Marks the endpoint call in progress (SESS_IN_COMM_CALL) with its start
// time, unless the session keeps no comm timer.
class CommCallTimer {
 public:
  // With noCommTimer set the clock is not read and the mark stays 0. The destructor's store of 0
  // is then harmless.
  explicit CommCallTimer(sessObjPriv* p) : p_(p) {
    if (p_->noCommTimer) return;
    long sec = 0;
    long usec = 0;
    psGetTimeOfDay(&sec, &usec);
    stamp(static_cast<unsigned>(sec), static_cast<unsigned>(usec));
  }
  // Stamped with a time the caller read just now.
  CommCallTimer(sessObjPriv* p, const timeval& now) : p_(p) {
    if (p_->noCommTimer) return;
    stamp(static_cast<unsigned>(now.tv_sec), static_cast<unsigned>(now.tv_usec));
  }
  ~CommCallTimer() {
    __atomic_store_n(&p_->inCommCall, 0, __ATOMIC_RELEASE);
  }
  CommCallTimer(const CommCallTimer&) = delete;
  CommCallTimer& operator=(const CommCallTimer&) = delete;

 private:
  // Another thread (the agent's session monitor) reads the mark and its
  // start while the call runs: the start is stored before the mark is set.
  void stamp(unsigned sec, unsigned usec) {
    __atomic_store_n(&p_->commCallSec, sec, __ATOMIC_RELAXED);
    __atomic_store_n(&p_->commCallUsec, usec, __ATOMIC_RELAXED);
    // Pairs with the acquire load in sessGetBool: a thread that sees 1 there and then asks
    // sessGetUint32 for the same id gets the start second of this call, or of a later one.
    __atomic_store_n(&p_->inCommCall, 1, __ATOMIC_RELEASE);
  }
  sessObjPriv* p_;
};

void traceProxy(Sess_o* sess) {
  // Leaves before the names are collected, so an untraced send or receive pays for one test.
  if (!TR_PROXY_DETAIL) return;
  sessObjPriv* p = sess->priv;
  // A name that was never set is null, and null must not reach a %s.
  auto text = [](const char* s) { return s != nullptr ? s : ""; };
  TRACE(TR_PROXY_DETAIL,
        "\nProxy status       :  %s \nAuthorizing Node Name:  %s \nCurrent Node         :  %s "
        "\nFromNode             :  %s \nAsNode               :  %s \n",
        p->asNodeActive ? "YES" : "NO", text(sessGetString(sess, SESS_OWN_NODE_NAME)),
        text(sessGetString(sess, SESS_NODE_NAME)), text(sessGetString(sess, SESS_FROM_NODE)),
        text(sessGetString(sess, SESS_ASNODE_NAME)));
}

// A failed endpoint call: no SignOff may follow on this connection.
int connectionFailed(Sess_o* sess, int rc) {
  // Must precede sessClose, which would otherwise try to send a SignOff over the failed
  // connection. The close's own result is dropped, so the caller gets the error that started it.
  sess->priv->connBroken = 1;
  sess->sessClose(sess);
  return rc;
}

// While it lives, what a session of a connection a listener accepted logs
// is its peer's line (logbound.h); a server session's lines stay as they are.
class PeerLines {
 public:
  explicit PeerLines(const sessObjPriv* p) {
    // An empty optional means that no mark is made, which is the case for a session towards a
    // server.
    if (!p->serverSession) mark_.emplace();
  }

 private:
  std::optional<LogPeerLine> mark_;
};

void logBadHeader(const sessObjPriv* p, const char* func, const char* what,
                  const unsigned char* hdr) {
  // The mark must be in place before the lines below are written. hdr needs four readable bytes;
  // for an extended verb the two length bytes printed are the unused first field, not the real
  // length.
  PeerLines peer(p);
  TRLOG(TR_SESSION, "%s(): %s\n", func, what);
  TRLOG(TR_SESSION, "%s(): length=%04x, verb=%02x,magic=%02x\n", func, GetTwo(hdr), hdr[2], hdr[3]);
}

// A verb shorter than the fixed fields the catalogue gives its code would
// have its reader take them from what the buffer held before, an earlier
// verb's vote and reason: it is refused as damaged. Its whole declared length
// was read, so the connection stays framed and the caller decides. A code
// the catalogue does not hold is left to the readers, which refuse it.
bool shorterThanFixedPart(const sessObjPriv* p, const char* func, const unsigned char* verb) {
  const unsigned code = verbCode(verb);
  const unsigned fixed = verbFixedEnd(code);
  const unsigned length = verbLength(verb);
  // A verb exactly as long as its fixed part passes; variable data is optional here.
  if (length >= fixed) return false;
  PeerLines peer(p);
  TRLOG(TR_SESSION, "%s(): Verb %s of %u bytes is shorter than its fixed fields (%u bytes).\n",
        func, trVerbType(code), length, fixed);
  return true;
}

unsigned crcOf(const unsigned char* verb, unsigned length) {
  // Starts from 0 and covers the header as well as the data, so both sides must compute it over
  // the verb exactly as sent. The instrumentation category brackets the calculation alone.
  unsigned value = 0;
  instrObj.beginCategory(instrCRC);
  kvr_crc_32(verb, static_cast<int>(length), &value);
  instrObj.endCategory(instrCRC);
  return value;
}

unsigned char* sessGetBufferP(Sess_o* sess) {
  if (sess == nullptr || sess->priv == nullptr) {
    TRACE(TR_SESSION, "sessGetBufferP(): sessP is NULL, exiting\n");
    return nullptr;
  }
  sessObjPriv* p = sess->priv;
  // Without lending, each call returns the same buffer, so filling it for a send overwrites the
  // verb received last. With lending, each call takes another buffer from the endpoint, and the
  // caller has to hand it on or give it back.
  if (!p->bufferLending) return p->buffer;
  unsigned char* buf = commGetBuff(p->comm);
  if (buf == nullptr) {
    // Set before the close: a SignOff would ask for a buffer again through this very function, and
    // there is none to be had.
    p->connBroken = 1;
    sess->sessClose(sess);
  }
  return buf;
}

void sessRetBuffer(Sess_o* sess, unsigned char* buffer) {
  sessObjPriv* p = privOf(sess, "sessRetBuffer");
  // Does nothing for the session's own buffer, which belongs to the pool; callers can therefore
  // use it without asking whether buffers are lent.
  if (p != nullptr && p->bufferLending && buffer != nullptr) commRetBuff(p->comm, buffer);
}

// Gives a sent lent buffer back: without in-process passing always, with it
// only when the write failed (on success the peer owns it).
void settleSentBuffer(Sess_o* sess, unsigned char* buffer, int writeRc) {
  sessObjPriv* p = sess->priv;
  if (!p->bufferLending) return;
  // On an in-process success the buffer is already the peer's, and returning it would free it
  // under the reader. A failed write left it with the sender.
  if (!p->buffersInProcess || writeRc != 0) sessRetBuffer(sess, buffer);
}

void returnLentBuffer(Sess_o* sess, const char* func) {
  sessObjPriv* p = sess->priv;
  // Depends on bufferLending, so sessClose must call this before it clears that flag, or the
  // buffer would not go back.
  if (!p->bufferLending || p->lentBuffer == nullptr) return;
  unsigned char* lent = p->lentBuffer;
  // Cleared before the buffer is returned, so the same buffer cannot be given back twice.
  p->lentBuffer = nullptr;
  sessRetBuffer(sess, lent);
  TRACE(TR_SESSION, "%s returned BUFFER to fifo %p\n", func, static_cast<void*>(lent));
}

// ---- CRC fault injection (test flag CRC) ----
// Its value: bits 0-15 n, 16-23 the XOR mask (0: 1), 24-27 when, 28-31 what.
enum crcWhen : unsigned { whenEveryData = 0, whenVerbType = 1, whenTime = 2, whenEveryNth = 4 };
enum crcWhat : unsigned { whatCrcValue = 1, whatVbFollowing = 2, whatCrcVer = 4 };

const char* whenName(unsigned when) {
  switch (when) {
    case whenVerbType: return "verb type";
    case whenTime: return "time";
    case whenEveryNth: return "every nth";
    default: return "every data";
  }
}
const char* whatName(unsigned what) {
  switch (what) {
    case whatCrcValue: return "CRC value";
    case whatVbFollowing: return "vbFollow";
    case whatCrcVer: return "CRC Ver";
    default: return "following verb";
  }
}

// Alters an outgoing verb or its CRC verb to make the receiver's check fail on purpose. It does
// nothing unless the test flag is set. crcVerb and verb must both be complete, since it changes
// bytes in place.
void TestlfagCRC(Sess_o* sess, unsigned char* crcVerb, unsigned char* verb) {
  if (!TEST_CRC.set) return;
  sessObjPriv* p = sess->priv;
  const unsigned v = TEST_CRC.value;
  const unsigned n = v & 0xFFFFu;
  unsigned mask = (v >> 16) & 0xFFu;
  if (mask == 0) mask = 1;
  unsigned when = (v >> 24) & 0xFu;
  const unsigned what = (v >> 28) & 0xFu;
  const unsigned code = verbCode(verb);
  // A count together with "every data" becomes "every nth", counting data verbs alone. Value
  // 0x00000005 changes the last byte of each fifth data verb with mask 1; 0x24000005 counts verbs
  // of any code and changes vbFollowing before each fifth. Both count just the verbs that get a
  // CRC verb.
  if (when == whenEveryData && n != 0) {
    when = whenEveryNth;
    if (isDataVerb(code)) ++p->crcTestCounter;
  } else {
    ++p->crcTestCounter;
  }
  bool corrupt = false;
  if (when == whenVerbType) {
    corrupt = code == n;
  } else if (when == whenTime) {
    // The first verb starts the timer and goes out intact. The first one after it has run out is
    // altered, and the timer is dropped, so the verb after that starts a new period.
    if (p->crcTestTimer == nullptr) {
      p->crcTestTimer = dsCreateTimer();
      dsStartTimer(p->crcTestTimer, n);
    } else if (dsHasTimerPopped(p->crcTestTimer)) {
      corrupt = true;
      dsDestroyTimer(p->crcTestTimer);
      p->crcTestTimer = nullptr;
    }
  } else if (when == whenEveryNth) {
    // The test of n guards the modulus against zero. The counter restarts after a hit, so with n =
    // 3 the third, sixth and ninth counted verbs are chosen.
    corrupt = p->crcTestCounter != 0 && n != 0 && p->crcTestCounter % n == 0;
    if (corrupt) p->crcTestCounter = 0;
  } else {
    corrupt = isDataVerb(code);
  }
  if (corrupt) {
    unsigned char* target;
    switch (what) {
      case whatCrcValue: target = crcVerb + kOffCrcValue; break;
      case whatVbFollowing: target = crcVerb + kOffVbFollowing; break;
      case whatCrcVer: target = crcVerb + kOffCrcVer; break;
      // The last byte of the covered verb. Its CRC was computed before, so the receiver finds a
      // mismatch while header and length are still good.
      default: target = verb + verbLength(verb) - 1; break;
    }
    *target = static_cast<unsigned char>(*target ^ mask);
  }
  TRACE(TR_VERBINFO,
        "Corrupted this verb? %s Testflag is when: %s, what: %s, mask: %x, n or time: %d verb "
        "count: %d\n",
        corrupt ? "yes" : "no", whenName(when), whatName(what), mask, static_cast<int>(n),
        static_cast<int>(p->crcTestCounter));
}

// Whether a verb of this code goes behind a CRC verb of its own.
bool wantsCrc(Sess_o* sess, unsigned code) {
  sessObjPriv* p = sess->priv;
  // The mode is tested first, so a session without CRC never asks the map, a test that would store
  // a new funcMapReason.
  if (p->crcMode != kCrcModeAll && !(p->crcMode == kCrcModeData && isDataVerb(code))) return false;
  return sess->sessTestFuncMap != nullptr && sess->sessTestFuncMap(sess, kCapCrc);
}

void fillCrcVerb(unsigned char* crc, unsigned value, unsigned code) {
  // The first two bytes stay 0 in the extended form; the real length, 21, goes into the four-byte
  // field. verbLength reads it there because byte 2 has the extended mark.
  SetTwo(crc, 0);
  crc[2] = kExtendedVerbCode;
  crc[3] = kVerbMagic;
  SetFour(crc + kOffExtCode, kCrcVerbCode);
  SetFour(crc + kOffExtLength, kCrcVerbLength);
  crc[kOffCrcVer] = 0;
  SetFour(crc + kOffCrcValue, value);
  SetFour(crc + kOffVbFollowing, code);
}

void SendCRC(Sess_o* sess, unsigned char* verb) {
  sessObjPriv* p = sess->priv;
  const unsigned code = verbCode(verb);
  if (!wantsCrc(sess, code)) return;
  unsigned char local[kCrcVerbLength];
  unsigned char* crc = local;
  // With lending the endpoint needs one of its own buffers, since an in-process peer may keep what
  // it is given. The array on the stack would be gone by then.
  if (p->bufferLending) {
    crc = sessGetBufferP(sess);
    if (crc == nullptr) return;
  }
  // Computed before TestlfagCRC runs: altering the verb first would yield a CRC that matches the
  // altered bytes.
  const unsigned value = crcOf(verb, verbLength(verb));
  fillCrcVerb(crc, value, code);
  TestlfagCRC(sess, crc, verb);
  // The covered verb's own write reports the connection's state.
  const int rc = commWrite(p->comm, crc, kCrcVerbLength);
  // The local array is no endpoint buffer and must not be handed back as one.
  if (crc != local) settleSentBuffer(sess, crc, rc);
  TRACE(TR_VERBINFO, "Calculated CRC value: %x\n", value);
}

// The covered verb is received with CRC handling off: a CRC verb in its place
// is checked as an ordinary verb, so a peer that sends nothing but CRC verbs
// cannot nest receives without bound.
int receiveCovered(Sess_o* sess, unsigned char** verbP) {
  sessObjPriv* p = sess->priv;
  // Goes through the slot below, so it works for both sessRecvVerb and sessRecvBuff. The flag is
  // cleared on failure too; left set, later CRC verbs would reach the callers unchecked.
  p->checkingCrc = 1;
  const int rc = sess->sessRecvVerb(sess, verbP);
  p->checkingCrc = 0;
  return rc;
}

int CheckCRC(Sess_o* sess, unsigned char** verbP) {
  sessObjPriv* p = sess->priv;
  const unsigned char* crc = *verbP;
  // A CRC verb of an unknown version cannot be checked. The covered verb is passed on as it is,
  // and CRC mode goes off, which also keeps the message from being logged again for the next one.
  if (crc[kOffCrcVer] != 0) {
    if (p->crcMode != 0) {
      p->crcMode = 0;
      PeerLines peer(p);
      trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgCrcVersion,
                     static_cast<int>(crc[kOffCrcVer]));
    }
    return receiveCovered(sess, verbP);
  }
  // Both values are copied out now, as the covered verb is received into the buffer the CRC verb
  // lies in, or that buffer is returned, and crc is not valid afterwards.
  const unsigned crcValue = GetFour(crc + kOffCrcValue);
  const unsigned following = GetFour(crc + kOffVbFollowing);
  const int rc = receiveCovered(sess, verbP);
  if (rc != 0) return rc;
  const unsigned char* verb = *verbP;
  const unsigned code = verbCode(verb);
  // The code is compared before the CRC, so a verb that does not belong to this CRC verb is
  // reported as such and not as damaged data. In both cases the verb was read completely and the
  // connection is not closed here.
  if (code != following) {
    PeerLines peer(p);
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgCrcWrongVerb, trVerbType(code),
                   trVerbType(following));
    return RC_PROTOCOL_ERROR;
  }
  const unsigned mine = crcOf(verb, verbLength(verb));
  if (mine != crcValue) {
    PeerLines peer(p);
    // "Server CRC" is the value that came with the CRC verb, "Client CRC" the one computed here.
    // The whole verb is dumped only while general or session tracing is on.
    TRLOG(TR_SESSION, "Server CRC: %x, Client CRC: %x, Verb type: %s\n", crcValue, mine,
          trVerbType(code));
    if (TR_GENERAL || TR_SESSION)
      trSeamPrintStr(const_cast<unsigned char*>(verb), static_cast<int>(verbLength(verb)), 0);
    return RC_CRC_MISMATCH;
  }
  return 0;
}

// ---- The framing slots ----

int sessInit(Sess_o* sess) {
  if (sess == nullptr || sess->priv == nullptr) {
    TRACE(TR_SESSION, "sessInit(): sessP is NULL, exiting\n");
    return 0;
  }
  TRACE(TR_SESSION, "sessInit(): sessP is %p\n", static_cast<void*>(sess));
  sessObjPriv* p = sess->priv;
  // Legal from sUninit and from sTRANSERR, which makes a new init the way out of the error state.
  // A session already in sInit or open gets RC_SESSION_FAILURE.
  const sessStateType next = checkTransition(p, evInit, kMsgIllegalInit, "sessInit");
  if (next == sTRANSERR) return RC_SESSION_FAILURE;
  clientOptions* opts = p->options;
  p->poolInShm = 0;
  // Both in-process destinations override the configured method. The LAN-free option only decides
  // whether the buffer pool lies in shared memory.
  if (p->destination == 1 || p->destination == 2) {
    p->poolInShm =
        opts != nullptr && opts->opt.LANFREECOMMMETHOD == COMM_SHM && !TEST_SHM_SERVER_CTL.set;
    p->commMethod = COMM_INPROCESS;
  } else if (p->commMethod == COMM_SHM && !TEST_SHM_SERVER_CTL.set) {
    p->poolInShm = 1;
  }
  const char* address = nullptr;
  int port = 0;
  // The address and port come from the session, not from the options; the options just choose
  // between the two TCP methods.
  if (p->destination == 3) {
    address = p->peerAddress;
    port = static_cast<int>(p->peerPort);
    p->commMethod =
        opts != nullptr && opts->opt.COMMMETHOD == COMM_TCPIP6 ? COMM_TCPIP6 : COMM_TCPIP;
  }
  if (setCommInfo(p->comm, opts, p->commMethod, p->sslRequest, address, port, 0, p->poolInShm,
                  nullptr, nullptr, nullptr) != 0)
    TRACE(TR_SESSION, "Error returned from setCommInfo().\n");
  // Handed over after setCommInfo and before the load, so that the endpoint starts with this
  // session's values.
  p->comm->largeBuffers = p->largeBuffers;
  p->comm->broken = p->connBroken;
  const int rc = p->comm->commFunc.commLoad(p->comm, p->commMethod);
  if (rc != 0) {
    TRLOG(TR_SESSION, "sessInit(): commLoad returned %d.\n", rc);
    // The state has not moved, so the caller may try sessInit again from where it was.
    p->connBroken = 1;
    return rc;
  }
  p->connBroken = 0;
  p->preOpenedConn = nullptr;
  p->openKind = 0;
  // Comes last, when the method is loaded; before this, sessOpen is an illegal call.
  setState(p, next, "sessInit");
  return 0;
}

// The source of server-initiated connections, while one is installed.
std::mutex serverConnLock;
sessServerConnection_t serverConn{};

bool serverConnection(sessServerConnection_t* out) {
  // The source is copied under the lock and called without it. Its open call may take long, and
  // sessSetServerConnection must not wait for that.
  std::lock_guard<std::mutex> g(serverConnLock);
  *out = serverConn;
  return out->open != nullptr;
}

// SESS_OPEN_KIND of a session the server opened on the client's request.
constexpr unsigned char kOpenKindServerOther = 2;

int sessOpen(Sess_o* sess) {
  if (sess == nullptr || sess->priv == nullptr) {
    TRACE(TR_SESSION, "sessOpen(): sessP is NULL, exiting\n");
    return 0;
  }
  sessObjPriv* p = sess->priv;
  if (checkTransition(p, evOpen, kMsgIllegalOpen, "sessOpen") == sTRANSERR)
    return RC_SESSION_FAILURE;
  // A pointer left from an earlier connection would otherwise be returned to the new endpoint by
  // the next receive.
  p->lentBuffer = nullptr;
  // The test flag fills in a pool only where none is configured; a configured count wins.
  if (p->bufferPoolCount == 0 && TEST_FORCEBUFFPOOL.set)
    p->bufferPoolCount = static_cast<unsigned char>(TEST_FORCEBUFFPOOL.value);
  // A buffer pool implies lending. Without one, in-process passing is switched off here and
  // switched on again below for destinations 1 and 2.
  if (p->bufferPoolCount != 0)
    p->bufferLending = 1;
  else
    p->buffersInProcess = 0;
  const char* listenName = nullptr;
  const char* address = nullptr;
  int port = 0;
  // The two in-process destinations differ in the name they connect to. Both lend buffers and pass
  // them over without a copy, with or without a pool count.
  if (p->destination == 1 || p->destination == 2) {
    listenName = p->destination == 1 ? "VS_LANFreeMode" : "VS_ObjectSetMode";
    p->buffersInProcess = 1;
    p->bufferLending = 1;
  } else if (p->destination == 3) {
    address = p->peerAddress;
    port = static_cast<int>(p->peerPort);
  } else if (p->options != nullptr && p->options->opt.SSL &&
             (p->commMethod == COMM_TCPIP || p->commMethod == COMM_TCPIP6)) {
    p->sslRequest = 1;
  }
  // Second call for this connection, now with the pool count, the listen name and the addresses of
  // lentBuffer and buffersInProcess, through which the endpoint can reach these two fields.
  if (setCommInfo(p->comm, p->options, p->commMethod, p->sslRequest, address, port,
                  p->bufferPoolCount, p->poolInShm, &p->lentBuffer, &p->buffersInProcess,
                  listenName) != 0)
    TRACE(TR_SESSION, "Error returned from setCommInfo().\n");
  sessServerConnection_t source{};
  // Three ways to a connection: one opened beforehand needs nothing more, an installed source is
  // asked for one, and otherwise the endpoint opens its own. A failure of the last two is logged
  // and closes the session, which is still in sInit, so no SignOff is sent.
  if (p->preOpenedConn == nullptr && serverConnection(&source)) {
    TRACE(TR_SESSION, "sessOpen(): requesting a server-initiated connection\n");
    const int rc = source.open(source.ctx, sess, p->comm);
    if (rc != 0) {
      TRACE(TR_SESSION, "sessOpen(): getConnection() failed with rc(%d)\n", rc);
      trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgOpenFailed, rc);
      sess->sessClose(sess);
      return rc;
    }
    p->openKind = kOpenKindServerOther;
    // The server chose the connection, so the address stored for it is read back from the endpoint
    // instead of taken from the configuration.
    char peer[SESS_NAME_FIELD] = "";
    sess->sessGetCommAddrString(sess, peer);
    sess->sessSetString(sess, SESS_SERVER_ADDRESS, peer);
  } else if (p->preOpenedConn == nullptr) {
    TRACE(TR_SESSION, "sessOpen(): calling the communication specific open routine\n");
    const int rc = p->comm->commFunc.commOpen(p->comm);
    if (rc != 0) {
      trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgOpenFailed, rc);
      sess->sessClose(sess);
      return rc;
    }
    // Asked again after the open. In-process verbs arrive as whole buffers, so the receive slot
    // changes to sessRecvBuff; sessClose puts sessRecvVerb back.
    if (p->buffersInProcess) {
      sess->sessRecvVerb = sessRecvBuff;
      p->bufferLending = 1;
    }
  }
  setState(p, sOpened, "sessOpen");
  // The table gives sSignedOn for a sign-on from sOpened, so a successful open passes through
  // sOpened and ends in sSignedOn.
  setState(p, sessTransition[evSignOn][sOpened], "sessOpen");
  p->connBroken = 0;
  return 0;
}

// A data verb the connection's stream thread holds in one piece: *verbP at it
// where it lies, without the copy into the session's buffer, and there it
// stays until the session's next receive (a data verb's readers only read
// it, and none keeps it past the next receive: that reuses the buffer as
// well). 1 when so received; 0 when nothing was taken, for the buffer's
// receive to go on as ever, also to meet what went wrong; -1, with the
// header copied to *verbP, when the rest of a verb begun did not come in
// time (VerbRestBound).
int recvDataInPlace(sessObjPriv* p, unsigned char** verbP) {
  unsigned char* at = nullptr;
  CommCallTimer timing(p);
  // The header is looked at without being consumed, as the 0 here and in the next read marks.
  // Returning 0 therefore leaves the stream as it was, and sessRecvVerb can read the same bytes
  // again, including a header with a bad magic byte.
  if (commReadInPlace(p->comm, kShortHeader, 0, &at) != 1 || at[3] != kVerbMagic) return 0;
  // Begins when the first four bytes are there, so the wait for a new verb is not covered by it.
  VerbRestBound rest(p->comm);
  unsigned header = kShortHeader;
  if (at[2] == kExtendedVerbCode) {
    header = kExtendedHeader;
    // Keeps the place of the four bytes that did arrive, for the log line if the rest of the
    // extended header fails to come.
    const unsigned char* shortHeader = at;
    const int rc = commReadInPlace(p->comm, kExtendedHeader, 0, &at);
    if (rc < 0) memcpy(*verbP, shortHeader, kShortHeader);
    if (rc != 1) return rc;
  }
  const unsigned code = verbCode(at);
  const unsigned length = verbLength(at);
  // Reference data verbs and CRC verbs take the ordinary path, since CheckCRC is reached from
  // there. A bad length goes there as well, where it is logged and ends the connection.
  if ((code != kVerbData && code != kVerbExtData) || length > verbLimit(p) || length < header)
    return 0;
  const unsigned char* headerAt = at;
  // The 1 takes the verb from the stream. After success the bytes count as received, so the caller
  // must not read them a second time.
  const int rc = commReadInPlace(p->comm, length, 1, &at);
  if (rc < 0) memcpy(*verbP, headerAt, header);
  if (rc != 1) return rc;
  *verbP = at;
  return 1;
}

// A verb whose declared length did not come: the connection is given up.
int restNotReceived(Sess_o* sess, const unsigned char* hdr) {
  // hdr has to hold the header bytes that arrived. The caller gets RC_SESSION_FAILURE instead of
  // the timeout code.
  logBadHeader(sess->priv, "sessRecvVerb", "The rest of the verb was not received in time.", hdr);
  return connectionFailed(sess, RC_SESSION_FAILURE);
}

int sessRecvVerb(Sess_o* sess, unsigned char** verbP) {
  if (sess == nullptr || sess->priv == nullptr) {
    TRACE(TR_SESSION, "sessRecvVerb(): sessP is NULL, exiting\n");
    return 0;
  }
  sessObjPriv* p = sess->priv;
  // Ends the life of the verb received before. A caller that still needs its contents must copy
  // them or have called sessResetVerbP.
  returnLentBuffer(sess, "sessRecvVerb");
  unsigned char* buf;
  if (!p->callerRecvBuffer) {
    buf = sessGetBufferP(sess);
    if (buf == nullptr) return RC_SESSION_FAILURE;
    *verbP = buf;
    // Noted at once, so the buffer goes back with the next receive or the close even if this one
    // fails.
    if (p->bufferLending) p->lentBuffer = buf;
  } else {
    buf = *verbP;
  }
  if (checkTransition(p, evVerb, kMsgIllegalRecv, "sessRecvVerb") == sTRANSERR)
    return RC_SESSION_FAILURE;
  traceProxy(sess);
  feedback(sess, sessReceiving);
  // A caller's own buffer must really be filled, and lent buffers have their own rules, so only
  // the plain case may point into the stream.
  if (!p->callerRecvBuffer && !p->bufferLending) {
    const int inPlace = recvDataInPlace(p, verbP);
    if (inPlace == 1) {
      feedback(sess, SESS_FEEDBACK_DONE);
      return 0;
    }
    // buf is still where *verbP points, so it holds the header bytes that recvDataInPlace copied
    // for the log.
    if (inPlace < 0) return restNotReceived(sess, buf);
  }
  int rc;
  {
    // The scope is kept to the read itself, so a monitor does not count parsing or logging as time
    // spent in the endpoint.
    CommCallTimer timing(p);
    rc = p->comm->commFunc.commRead(p->comm, buf, kShortHeader);
  }
  if (rc != 0) {
    if (TR_VERBINFO) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgRecvHeaderFailed, rc);
    return connectionFailed(sess, rc);
  }
  // Tested before the length is used. Without the magic byte the stream is out of step, and as no
  // later verb boundary can be found, the connection is given up.
  if (buf[3] != kVerbMagic) {
    logBadHeader(p, "sessRecvVerb", "Invalid verb received.", buf);
    return connectionFailed(sess, RC_SESSION_FAILURE);
  }
  {
    VerbRestBound rest(p->comm);
    unsigned header = kShortHeader;
    if (buf[2] == kExtendedVerbCode) {
      header = kExtendedHeader;
      {
        CommCallTimer timing(p);
        rc = p->comm->commFunc.commRead(p->comm, buf + kShortHeader,
                                        kExtendedHeader - kShortHeader);
      }
      if (rc != 0) {
        {
          PeerLines peer(p);
          trNlsLogPrintf(trSrcFile, __LINE__, TR_VERBINFO, kMsgRecvHeaderFailed, rc);
        }
        if (restDidNotCome(rc)) return restNotReceived(sess, buf);
        return connectionFailed(sess, rc);
      }
    }
    const unsigned length = verbLength(buf);
    // Decides before the body is read. A length above the limit could run past the buffer; one
    // below the header size, such as 2 in a short header, would wrap the unsigned subtraction
    // below to a huge count.
    if (length > verbLimit(p) || length < header) {
      logBadHeader(p, "sessRecvVerb", "Verb exceeds allowed length.", buf);
      return connectionFailed(sess, RC_SESSION_FAILURE);
    }
    // A verb of header length only, such as a SignOff of 4 bytes, has nothing more to read; rc is
    // then still 0 from the header.
    if (length > header) {
      CommCallTimer timing(p);
      rc = p->comm->commFunc.commRead(p->comm, buf + header, length - header);
    }
    if (rc != 0) {
      if (TR_VERBINFO) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgRecvBodyFailed, rc);
      if (restDidNotCome(rc)) return restNotReceived(sess, buf);
      return connectionFailed(sess, rc);
    }
  }
  feedback(sess, SESS_FEEDBACK_DONE);
  if (shorterThanFixedPart(p, "sessRecvVerb", buf)) return RC_SESSION_FAILURE;
  // With checkingCrc set, this verb stands where a covered one was expected, and it is returned
  // like any other verb for CheckCRC to compare.
  if (verbCode(buf) == kCrcVerbCode && !p->checkingCrc) return CheckCRC(sess, verbP);
  return 0;
}

int sessRecvBuff(Sess_o* sess, unsigned char** verbP) {
  if (sess == nullptr || sess->priv == nullptr) {
    TRACE(TR_SESSION, "sessRecvBuff(): sessP is NULL, exiting\n");
    return 0;
  }
  sessObjPriv* p = sess->priv;
  // The verb from the previous call is given up here, as in sessRecvVerb.
  returnLentBuffer(sess, "sessRecvBuff");
  if (checkTransition(p, evVerb, kMsgIllegalRecv, "sessRecvBuff") == sTRANSERR)
    return RC_SESSION_FAILURE;
  traceProxy(sess);
  feedback(sess, sessReceiving);
  int rc;
  {
    CommCallTimer timing(p);
    // The endpoint supplies the buffer itself and sets *verbP to it; nothing is copied and the
    // session's own buffer is not used.
    rc = p->comm->commFunc.commRecvBuff(p->comm, verbP);
  }
  if (rc != 0) return connectionFailed(sess, rc);
  if (*verbP == nullptr || (*verbP)[3] != kVerbMagic) {
    // Stands in for the header when no buffer came, because logBadHeader reads four bytes.
    static const unsigned char kNone[kShortHeader] = {};
    logBadHeader(p, "sessRecvBuff", "Invalid verb received.", *verbP != nullptr ? *verbP : kNone);
    return connectionFailed(sess, RC_SESSION_FAILURE);
  }
  feedback(sess, SESS_FEEDBACK_DONE);
  if (shorterThanFixedPart(p, "sessRecvBuff", *verbP)) return RC_SESSION_FAILURE;
  if (verbCode(*verbP) == kCrcVerbCode && !p->checkingCrc) return CheckCRC(sess, verbP);
  return 0;
}

int sessSendVerb(Sess_o* sess, unsigned char* verb) {
  if (sess == nullptr || sess->priv == nullptr) {
    TRACE(TR_SESSION, "sessSendVerb(): sessP is NULL, exiting\n");
    return 0;
  }
  sessObjPriv* p = sess->priv;
  if (checkTransition(p, evVerb, kMsgIllegalSend, "sessSendVerb") == sTRANSERR)
    return RC_SESSION_FAILURE;
  traceProxy(sess);
  feedback(sess, sessSending);
  int rc;
  {
    CommCallTimer timing(p);
    // The CRC verb has to go out directly before the verb it covers; the receiver takes the next
    // verb as the covered one.
    SendCRC(sess, verb);
    rc = p->comm->commFunc.commWrite(p->comm, verb, verbLength(verb));
  }
  // Comes before the error check: connectionFailed closes the session, which clears bufferLending,
  // and the buffer would then no longer be returned.
  settleSentBuffer(sess, verb, rc);
  if (rc != 0) {
    {
      PeerLines peer(p);
      trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgSendFailed, rc);
    }
    return connectionFailed(sess, rc);
  }
  feedback(sess, SESS_FEEDBACK_DONE);
  return 0;
}

int sessFlushVerb(Sess_o* sess) {
  if (sess == nullptr || sess->priv == nullptr) {
    TRACE(TR_SESSION, "sessFlushVerb(): sessP is NULL, exiting\n");
    return 0;
  }
  sessObjPriv* p = sess->priv;
  if (checkTransition(p, evVerb, kMsgIllegalFlush, "sessFlushVerb") == sTRANSERR)
    return RC_SESSION_FAILURE;
  feedback(sess, sessSending);
  int rc;
  {
    CommCallTimer timing(p);
    // Asks the endpoint to push out what earlier writes left behind. No data goes along, hence the
    // null pointer and length 0.
    rc = p->comm->commFunc.commFlush(p->comm, nullptr, 0);
  }
  if (rc != 0) {
    if (TR_VERBINFO) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgFlushFailed, rc);
    return connectionFailed(sess, rc);
  }
  if (TR_VERBINFO) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgFlushed);
  feedback(sess, SESS_FEEDBACK_DONE);
  return 0;
}

// A server session that still has its connection says SignOff before the
// endpoint closes.
int sendSignOff(Sess_o* sess) {
  sessObjPriv* p = sess->priv;
  unsigned char* buf = sessGetBufferP(sess);
  if (buf == nullptr) return RC_SESSION_FAILURE;
  SetTwo(buf, kShortHeader);
  buf[2] = kVerbSignOff;
  buf[3] = kVerbMagic;
  // Tells the endpoint that this write belongs to a close; sessClose sets it back to 0 at its end.
  p->comm->closing = 1;
  // Both results are left aside. A failed send or flush closes the session by itself, and
  // sessClose sees that from the state.
  if (sess->sessSendVerb(sess, buf) == 0) sess->sessFlushVerb(sess);
  return 0;
}

int sessClose(Sess_o* sess) {
  if (sess == nullptr || sess->priv == nullptr) {
    TRACE(TR_SESSION, "sessClose(): sessP is NULL, exiting\n");
    return 0;
  }
  sessObjPriv* p = sess->priv;
  // From sTRANSERR the close is illegal and returns a failure; from sUninit and sInit it succeeds
  // without touching the connection.
  const sessStateType next = checkTransition(p, evClose, kMsgIllegalClose, "sessClose");
  if (next == sTRANSERR) return RC_SESSION_FAILURE;
  feedback(sess, SESS_FEEDBACK_DONE);
  const sessStateType from = currentState(p);
  if (from == sOpened || from == sSignedOn) {
    // Only the side that logged on to a server says SignOff, and only over a connection that still
    // works.
    if (p->serverSession && !p->connBroken) {
      // Closed (state sInit) already when the SignOff's send or flush failed.
      if (sendSignOff(sess) != 0) return RC_SESSION_FAILURE;
    }
    // A failed SignOff comes back into this function through connectionFailed, with connBroken
    // set, and that inner call closes the endpoint. The test keeps the outer call from closing it
    // again.
    if (currentState(p) != sInit && currentState(p) != sUninit) {
      // The state changes before commClose, so a further sessClose meanwhile finds sInit and does
      // not reach the endpoint.
      setState(p, next, "sessClose");
      p->comm->broken = p->connBroken;
      const int rc = p->comm->commFunc.commClose(p->comm);
      if (rc != 0) {
        trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgCloseFailed, rc);
        p->connBroken = 1;
        return rc;
      }
    }
  } else {
    setState(p, next, "sessClose");
  }
  // Must run while bufferLending is still set, as returnLentBuffer does nothing without it.
  returnLentBuffer(sess, "sessClose");
  // sessOpen may have installed sessRecvBuff for an in-process connection; the next connection can
  // be of another kind.
  sess->sessRecvVerb = sessRecvVerb;
  p->buffersInProcess = 0;
  p->bufferLending = 0;
  p->comm->closing = 0;
  if (TR_SESSION) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgClosed);
  return 0;
}

int sessTerminate(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessTerminate");
  if (p == nullptr) return 0;
  // Legal from sUninit and sInit alone, so an open session needs sessClose first. Calling this on
  // an open session puts it into sTRANSERR.
  const sessStateType next = checkTransition(p, evTerminate, kMsgIllegalTerminate, "sessTerminate");
  if (next == sTRANSERR) return RC_SESSION_FAILURE;
  if (TR_SESSION) {
    trSeamNlsPrintf(trSrcFile, __LINE__, kMsgTerminating);
    trSeamNlsPrintf(trSrcFile, __LINE__, kMsgTerminated);
  }
  // Releases the endpoint's buffers; the private block and the Comm_p stay until releaseObject
  // destroys the pool.
  deallocateBufferPool(p->comm);
  setState(p, next, "sessTerminate");
  p->reopenTime = 0;
  return 0;
}

void sessCopyFuncMap(Sess_o* sess, unsigned char* map) {
  sessObjPriv* p = privOf(sess, "sessCopyFuncMap");
  // map must have SESS_FUNCMAP_SIZE readable bytes. The whole map is replaced, so bits of an
  // earlier sign-on do not survive.
  if (p != nullptr && map != nullptr) memcpy(p->serverFuncMap, map, SESS_FUNCMAP_SIZE);
}
void sessCopySAFuncMap(Sess_o* sess, unsigned char* map) {
  sessObjPriv* p = privOf(sess, "sessCopySAFuncMap");
  if (p != nullptr && map != nullptr) memcpy(p->saFuncMap, map, SESS_FUNCMAP_SIZE);
}
int sessTestFuncMap(Sess_o* sess, unsigned bit) {
  sessObjPriv* p = privOf(sess, "sessTestFuncMap");
  if (p == nullptr) return 0;
  fmReason_t reason = FM_REASON_SERVER_LACKS;
  // The agent's map counts for destination 1 only; destination 2 also runs in process but is
  // judged by the server's map.
  const int ok =
      fmTestServerBit(p->serverFuncMap, p->saFuncMap, p->destination == kDestLanFree, bit, &reason);
  // The producer and consumer threads of one backup test the maps of one
  // session at the same time; the reason is one byte, kept without a lock.
  __atomic_store_n(&p->funcMapReason, static_cast<unsigned char>(reason), __ATOMIC_RELAXED);
  return ok;
}

int sessFuncMapReasonRCToRC(Sess_o* sess, unsigned char reason, unsigned bit) {
  // Both arrays are indexed by the reason's number and must keep the order of fmReason_t. The
  // assertion below checks their length, not their order.
  static constexpr int kRc[] = {RC_FUNCMAP_SERVER_HAS, RC_FUNCMAP_BOTH_HAVE,
                                RC_FUNCMAP_SERVER_LACKS, RC_FUNCMAP_AGENT_LACKS,
                                RC_FUNCMAP_BOTH_LACK};
  static constexpr unsigned kMsg[] = {0, 0, kMsgServerLacks, kMsgAgentLacks, kMsgBothLack};
  static_assert(FM_REASON_BOTH_LACK + 1 == std::size(kRc) && std::size(kRc) == std::size(kMsg));
  // A number past FM_REASON_BOTH_LACK gives 0 and logs nothing.
  if (reason >= std::size(kRc)) return 0;
  // The two reasons that grant the capability have message 0 and skip the logging.
  if (kMsg[reason] != 0) {
    // The levels are copied so that a null session can still be reported, with zeros for both
    // sides.
    unsigned short srv[4] = {}, sa[4] = {};
    if (sess != nullptr && sess->priv != nullptr) {
      memcpy(srv, sess->priv->serverLevel, sizeof srv);
      memcpy(sa, sess->priv->saLevel, sizeof sa);
    }
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsg[reason]);
    trLogPrintf(trSrcFile, __LINE__, TR_SESSION, "FUNCTION : %s\n", fmServerBitName(bit));
    // The levels are information: the log gets the text, the return code stays.
    char* levels = nullptr;
    // The text is allocated by nlMessage and freed below. If none comes back, the levels are left
    // out and the return code is unaffected.
    nlMessage(levels, kMsgLevels, srv[0], srv[1], srv[2], srv[3], sa[0], sa[1], sa[2], sa[3]);
    if (levels != nullptr) {
      trLogPrintf(trSrcFile, __LINE__, TR_SESSION, "%s", levels);
      rvqFree(levels, trSrcFile, __LINE__);
    }
  }
  return kRc[reason];
}

void sessShowSess(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessShowSess");
  if (p == nullptr) return;
  // Walks the 128 bits in order and prints those set. A bit without a name appears as "<unknown>",
  // so a capability added by a newer peer still shows up.
  auto list = [](const unsigned char* map, const char* (*name)(unsigned)) {
    for (unsigned bit = 0; bit < FUNCMAP_BITS; ++bit)
      if (fmTestBit(map, bit)) pkPrintf(0, "   %2.2d - %s\n", static_cast<int>(bit), name(bit));
  };
  pkPrintf(0, "Current Server Connection Supports:\n");
  list(p->serverFuncMap, fmServerBitName);
  if (p->destination == kDestLanFree) {
    pkPrintf(0, "\nCurrent Storage Agent Connection Supports:\n");
    list(p->saFuncMap, fmServerBitName);
  }
  pkPrintf(0, "\nClient Supports:\n");
  list(p->clientFuncMap, fmClientBitName);
  pkPrintf(0, "\n");
}
int sessTestSAFuncMap(Sess_o* sess, unsigned bit) {
  sessObjPriv* p = privOf(sess, "sessTestSAFuncMap");
  return p != nullptr && testMapBit(p->saFuncMap, bit);
}
int sessTestClientFuncMap(Sess_o* sess, unsigned bit) {
  sessObjPriv* p = privOf(sess, "sessTestClientFuncMap");
  return p != nullptr && testMapBit(p->clientFuncMap, bit);
}
void sessResetClientFuncMap(Sess_o* sess, unsigned bit) {
  sessObjPriv* p = privOf(sess, "sessResetClientFuncMap");
  // Withdraws a capability the client would announce. The range check is needed because
  // clearMapBit has none; a number of 128 or more is ignored.
  if (p != nullptr && bit < SESS_FUNCMAP_SIZE * 8) clearMapBit(p->clientFuncMap, bit);
}

// The peer's address as its connection gives it (at most 64 characters).
void sessGetCommAddrString(Sess_o* sess, char* out) {
  if (out == nullptr) return;
  // Done before the session is looked at, so each way out leaves a valid, possibly empty, string.
  out[0] = '\0';
  sessObjPriv* p = privOf(sess, "sessGetCommAddrString");
  if (p == nullptr || p->comm == nullptr) return;
  char text[SESS_NAME_FIELD] = "";
  // The whole field is copied, so out needs room for SESS_NAME_FIELD bytes however short the
  // address is. Reading into a local first keeps out empty when the endpoint has no address.
  if (commGetValue(p->comm, COMM_ADDR_STRING, text) != 0) memcpy(out, text, sizeof text);
}
void sessGetSSLInfo(Sess_o*, char* out) {
  if (out != nullptr) out[0] = '\0';
}

// ---- Plain accessors ----

unsigned* sessGetSessKey(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessGetSessKey");
  // Points at the live key, read as words; the alignas on the field makes that cast valid in
  // alignment. A later key change shows through the pointer.
  return p != nullptr ? reinterpret_cast<unsigned*>(p->sessKey) : nullptr;
}
unsigned char* sessGetSessKeyNew(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessGetSessKeyNew");
  return p != nullptr ? p->sessKey : nullptr;
}
void sessSetSessKey(Sess_o* sess, unsigned* key) {
  sessObjPriv* p = privOf(sess, "sessSetSessKey");
  // Replaces the first eight bytes and leaves the rest as it is; sessSetSessKeyNew replaces all
  // SESS_KEY_SIZE bytes.
  if (p != nullptr && key != nullptr) memcpy(p->sessKey, key, 8);
}
void sessSetSessKeyNew(Sess_o* sess, unsigned char* key) {
  sessObjPriv* p = privOf(sess, "sessSetSessKeyNew");
  if (p != nullptr && key != nullptr) memcpy(p->sessKey, key, SESS_KEY_SIZE);
}
unsigned char* sessGetRemoteSessKey(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessGetRemoteSessKey");
  return p != nullptr ? p->remoteSessKey : nullptr;
}
void sessSetRemoteSessKey(Sess_o* sess, unsigned char* key) {
  sessObjPriv* p = privOf(sess, "sessSetRemoteSessKey");
  if (p != nullptr && key != nullptr) memcpy(p->remoteSessKey, key, SESS_KEY_SIZE);
}
int sessGetServerPort(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessGetServerPort");
  return p != nullptr ? p->serverPort : 0;
}
void* sessGetClientUseP(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessGetClientUseP");
  return p != nullptr ? p->clientUseP : nullptr;
}
void sessSetClientUseP(Sess_o* sess, void* v) {
  sessObjPriv* p = privOf(sess, "sessSetClientUseP");
  if (p != nullptr) p->clientUseP = v;
}
Comm_p* sessGetCommt(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessGetCommt");
  return p != nullptr ? p->comm : nullptr;
}

// Builds a getter and setter pair for an int field. The # turns the function's name into the text
// privOf reports, so a wrong call is logged under the name the caller used.
#define SESS_INT_ACCESSORS(getName, setName, field) \
  int getName(Sess_o* sess) {                       \
    sessObjPriv* p = privOf(sess, #getName);        \
    return p != nullptr ? p->field : 0;             \
  }                                                 \
  void setName(Sess_o* sess, int v) {               \
    sessObjPriv* p = privOf(sess, #setName);        \
    if (p != nullptr) p->field = v;                 \
  }
SESS_INT_ACCESSORS(sessGetIsHsm, sessSetIsHsm, isHsm)
SESS_INT_ACCESSORS(sessGetSignOnThruApi, sessSetSignOnThruApi, signOnThruApi)
SESS_INT_ACCESSORS(sessGetUpdateVerifier, sessSetUpdateVerifier, updateVerifier)
SESS_INT_ACCESSORS(sessGetReconcileFlag, sessSetReconcileFlag, reconcileFlag)
#undef SESS_INT_ACCESSORS

void* sessGetPluginObjP(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessGetPluginObjP");
  return p != nullptr ? p->pluginObj : nullptr;
}
void sessSetPluginObjP(Sess_o* sess, void* v) {
  sessObjPriv* p = privOf(sess, "sessSetPluginObjP");
  if (p != nullptr) p->pluginObj = v;
}

void sessSetOpenState(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessSetOpenState");
  // Writes the state directly, past the transition table and its trace, so the caller has to know
  // that the connection is really open.
  if (p != nullptr) p->state = sOpened;
}

void sessSetCommFuncVecIndx(Sess_o* sess, unsigned short index) {
  sessObjPriv* p = privOf(sess, "sessSetCommFuncVecIndx");
  if (p != nullptr) p->commFuncVecIndx = index;
}

void getLevel(const unsigned short* level, unsigned short* ver, unsigned short* rel,
              unsigned short* lev, unsigned short* sub) {
  // A null pointer means that the caller does not want that part of the level.
  if (ver != nullptr) *ver = level[0];
  if (rel != nullptr) *rel = level[1];
  if (lev != nullptr) *lev = level[2];
  if (sub != nullptr) *sub = level[3];
}
void sessGetServerLevel(Sess_o* sess, unsigned short* ver, unsigned short* rel, unsigned short* lev,
                        unsigned short* sub) {
  sessObjPriv* p = privOf(sess, "sessGetServerLevel");
  if (p != nullptr) getLevel(p->serverLevel, ver, rel, lev, sub);
}
void sessSetServerLevel(Sess_o* sess, unsigned short ver, unsigned short rel, unsigned short lev,
                        unsigned short sub) {
  sessObjPriv* p = privOf(sess, "sessSetServerLevel");
  if (p == nullptr) return;
  p->serverLevel[0] = ver, p->serverLevel[1] = rel, p->serverLevel[2] = lev,
  p->serverLevel[3] = sub;
}
void sessGetSALevel(Sess_o* sess, unsigned short* ver, unsigned short* rel, unsigned short* lev,
                    unsigned short* sub) {
  sessObjPriv* p = privOf(sess, "sessGetSALevel");
  if (p != nullptr) getLevel(p->saLevel, ver, rel, lev, sub);
}
void sessSetSALevel(Sess_o* sess, unsigned short ver, unsigned short rel, unsigned short lev,
                    unsigned short sub) {
  sessObjPriv* p = privOf(sess, "sessSetSALevel");
  if (p == nullptr) return;
  p->saLevel[0] = ver, p->saLevel[1] = rel, p->saLevel[2] = lev, p->saLevel[3] = sub;
}

void sessSetEventVector(Sess_o* sess, unsigned char* vector, unsigned short len) {
  sessObjPriv* p = privOf(sess, "sessSetEventVector");
  if (p == nullptr) return;
  // Cleared first, so a vector of the wrong size leaves the session with no event enabled instead
  // of the previous selection.
  memset(p->eventVector, 0, sizeof p->eventVector);
  if (len == SESS_EVENT_VECTOR_SIZE && vector != nullptr)
    memcpy(p->eventVector, vector, SESS_EVENT_VECTOR_SIZE);
  else
    TRACE(TR_SESSION,
          "Unable to set event vector, vector size %d does not agree with passed size %d\n",
          static_cast<int>(SESS_EVENT_VECTOR_SIZE), len);
}

int sessTestEventVector(Sess_o* sess, int msgNum) {
  sessObjPriv* p = privOf(sess, "sessTestEventVector");
  // Numbers outside 14000 to 14999 are never enabled; the check also keeps the offset below from
  // going negative.
  if (p == nullptr || msgNum < kEventMsgFirst || msgNum > kEventMsgLast) return 0;
  const unsigned offset = static_cast<unsigned>(msgNum - kEventMsgFirst);
  // Same top-bit-first order as the capability maps. Message 14010 has offset 10, which is byte 1
  // with mask 0x20.
  return (p->eventVector[offset / 8] & (0x80u >> (offset % 8))) != 0;
}

char* sessGetPasswordAddr(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessGetPasswordAddr");
  // Gives the field itself, not a copy; the contents change with sessSetPassword and vanish with
  // sessClearPassword.
  return p != nullptr ? p->password : nullptr;
}
void sessSetPassword(Sess_o* sess, char* pswd) {
  sessObjPriv* p = privOf(sess, "sessSetPassword");
  if (p == nullptr || pswd == nullptr) return;
  // Cut to SESS_PSWD_FIELD - 1 characters and zero-filled, then upper-cased in the field, so the
  // caller's text stays unchanged.
  copyText(p->password, sizeof p->password, pswd);
  upperAscii(p->password, sizeof p->password);
}
void sessClearPassword(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessClearPassword");
  if (p == nullptr) return;
  memset(p->password, 0, sizeof p->password);
  // The mark describes the password just cleared, so it has to go with it.
  p->pswdFromFile = 0;
}
void sessClearEncryptKey(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessClearEncryptKey");
  if (p != nullptr) memset(p->genKeyPassword, 0, sizeof p->genKeyPassword);
}
void sessClearUserId(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessClearUserId");
  if (p != nullptr) memset(p->userId, 0, sizeof p->userId);
}

// A process that may use the password file itself reads the stored password
// through slot 10, and asks through slot 11 when none is usable; one that may
// not has the trusted agent encipher, decipher and generate with it. A record
// that cannot be built leaves the session as it was.
void sessNewpswdFI(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessNewpswdFI");
  if (p == nullptr) return;
  // Held until the function returns, so that building the record and choosing the way to read
  // passwords are not interleaved with other users of the password file.
  pkMutexNestedGuard hold(pswdFGetMutex());
  pswdFileInfo* fi = psSetUpPswdFI(sess, p->pool);
  if (fi == nullptr) {
    TRACE(TR_SESSION, "sessNewpswdFI(): no stored-password record can be built\n");
    return;
  }
  // Decides between the two ways. With the agent needed, initTrustedAgent may set up the session,
  // provided sign-on slots are installed; otherwise the slots are wired here.
  p->pswdNeedsAgent = pswdFIgetneedTA(fi);
  if (p->pswdNeedsAgent) {
    if (const sessSignOnSlots* so = signOnSlots()) so->initTrustedAgent(sess);
  } else {
    // GetPassword2 keeps the asking routine that sessPtrsInit put there, and GetPassword then
    // changes to the file reader. sessPtrsInit must therefore have run before, or there would be
    // no routine to fall back on.
    pswdFISetGetVer(fi, sess->GetPassword2);
    sess->GetPassword = pswdFGetPassword;
  }
  p->pswdFI = fi;
}
void sessSetpswdFIp(Sess_o* sess, pswdFileInfo* fi) {
  sessObjPriv* p = privOf(sess, "sessSetpswdFIp");
  if (p != nullptr) p->pswdFI = fi;
}

void sessSetFeedBackRtn(Sess_o* sess, sessFeedbackRtn_t rtn, void* arg) {
  if (privOf(sess, "sessSetFeedBackRtn") == nullptr) return;
  sess->feedbackRtn = rtn;
  sess->feedbackArg = arg;
}

void sessTcpShutDown(Sess_o* sess) {
  // Returns without a report when there is nothing to shut down, unlike the accessors built on
  // privOf.
  if (sess == nullptr || sess->priv == nullptr || sess->priv->comm == nullptr) return;
  psTcpShutDown(sess->priv->comm);
}

void sessFillSCBstartUp(Sess_o* sess, char* serverAddress, int port, char* nodeName,
                        unsigned short method, int largeBuffers, char* language, char*) {
  sessObjPriv* p = privOf(sess, "sessFillSCBstartUp");
  if (p == nullptr) return;
  // Methods 1 and 6 take the address given; method 3 uses the name of this computer, as its peer
  // is local.
  if (method == 1 || method == 6) {
    sessSetString(sess, SESS_SERVER_ADDRESS, serverAddress);
  } else if (method == 3) {
    char host[PS_HOST_NAME_LEN + 1] = {};
    psGetComputerName(host);
    sessSetString(sess, SESS_SERVER_ADDRESS, host);
  } else if (method == 2) {
    TRACE(TR_SESSION, "sessFillSCBstartUp(): psParsePipeName() failed with rc %d\n", kPipeNameRc);
  }
  p->serverPort = port;
  // Sets the from-node name along with the node name, as sessSetString couples the two. A null
  // name leaves both as they were.
  sessSetString(sess, SESS_NODE_NAME, nodeName);
  // A session whose method is already 5 keeps it, whatever the caller passes.
  if (p->commMethod != 5) p->commMethod = method;
  p->largeBuffers = largeBuffers;
  sessSetString(sess, SESS_LANGUAGE, language);
}

void sessFillSCBadmin(Sess_o* sess, char anyMatch, char exactMatch, unsigned char matchMethod) {
  sessObjPriv* p = privOf(sess, "sessFillSCBadmin");
  if (p == nullptr) return;
  p->anyMatchChar = anyMatch;
  p->exactMatchChar = exactMatch;
  p->matchMethod = matchMethod;
}

void sessFillSCBsignon(Sess_o* sess, unsigned char regMethod, unsigned char compression,
                       unsigned char encryption, unsigned char archDel, unsigned char backDel,
                       unsigned char disasterBackDel, unsigned char authentication,
                       unsigned short txnGroupLimit) {
  sessObjPriv* p = privOf(sess, "sessFillSCBsignon");
  if (p == nullptr) return;
  p->srvRegMethod = regMethod;
  p->srvCompression = compression;
  p->srvEncryption = encryption;
  p->srvArchDel = archDel;
  p->srvBackDel = backDel;
  p->srvDisasterBackDel = disasterBackDel;
  p->srvAuthentication = authentication;
  p->txnGroupLimit = txnGroupLimit;
}

void sessFillSCBsignonE(Sess_o* sess, unsigned commTimeout, unsigned char subfileBackup) {
  sessObjPriv* p = privOf(sess, "sessFillSCBsignonE");
  if (p == nullptr) return;
  p->commTimeout = commTimeout;
  p->srvSubfile = subfileBackup;
}

void sessFillSCBlastCall(Sess_o* sess, unsigned short a, unsigned short b, unsigned short c) {
  sessObjPriv* p = privOf(sess, "sessFillSCBlastCall");
  if (p == nullptr) return;
  p->lastCall[0] = a, p->lastCall[1] = b, p->lastCall[2] = c;
}

void sessFillSCBproxyResp(Sess_o* sess, unsigned char compression, unsigned char encryption,
                          unsigned char archDel, unsigned char backDel,
                          unsigned char disasterBackDel, unsigned short txnGroupLimit,
                          unsigned char subfileBackup, unsigned char autoFsRename,
                          unsigned short maxNumMP, unsigned char protocol) {
  sessObjPriv* p = privOf(sess, "sessFillSCBproxyResp");
  if (p == nullptr) return;
  p->srvCompression = compression;
  p->srvEncryption = encryption;
  p->srvArchDel = archDel;
  p->srvBackDel = backDel;
  p->srvDisasterBackDel = disasterBackDel;
  p->txnGroupLimit = txnGroupLimit;
  p->srvSubfile = subfileBackup;
  p->srvAutoFsRename = autoFsRename;
  p->maxMountPoints = maxNumMP;
  // Becomes the CRC mode: 1 asks for CRC verbs before data verbs and 2 before all, from the next
  // send on.
  p->crcMode = protocol;
}

int stateIs(Sess_o* sess, sessStateType s, const char* func) {
  sessObjPriv* p = privOf(sess, func);
  // A missing session is in no state, so all five questions answer 0 for it, the one for sUninit
  // included.
  return p != nullptr && p->state == s;
}
int sessIsUninit(Sess_o* sess) { return stateIs(sess, sUninit, "sessIsUninit"); }
int sessIsInit(Sess_o* sess) { return stateIs(sess, sInit, "sessIsInit"); }
int sessIsOpened(Sess_o* sess) { return stateIs(sess, sOpened, "sessIsOpened"); }
int sessIsSignedOn(Sess_o* sess) { return stateIs(sess, sSignedOn, "sessIsSignedOn"); }
int sessIsTransErr(Sess_o* sess) { return stateIs(sess, sTRANSERR, "sessIsTransErr"); }

clientOptions* sessGetShadowOpts(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessGetShadowOpts");
  return p != nullptr ? p->shadowOpts : nullptr;
}
void sessSetShadowOpts(Sess_o* sess, clientOptions* opts) {
  sessObjPriv* p = privOf(sess, "sessSetShadowOpts");
  if (p != nullptr) p->shadowOpts = opts;
}
cliType_t sessGetClientType(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessGetClientType");
  // Without a session the answer is ctCLBackup, which a caller cannot tell from a real one.
  return p != nullptr ? p->clientType : ctCLBackup;
}
void sessSetClientType(Sess_o* sess, cliType_t type) {
  sessObjPriv* p = privOf(sess, "sessSetClientType");
  if (p != nullptr) p->clientType = type;
}

void sessDisplayOpt(Sess_o* sess, clientOptions* opts) {
  sessObjPriv* p = privOf(sess, "sessDisplayOpt");
  // Displays once per session: the first call uses up the mark, even when opts is null, and worker
  // sessions are left out.
  if (p == nullptr || !p->optsPending || p->workerSession) return;
  p->optsPending = 0;
  if (opts != nullptr) opts->optDisplay();
}

int sessIsUnicodeEnabled(Sess_o*) { return 0; }

// The session that holds policy, searched under sessGlobalMutex; its hold.
sessPolicyRef* findPolicyHolder(policyObject_t* policy) {
  // The caller must hold sessGlobalMutex, which keeps registered sessions from leaving the array
  // during the search. It returns the holder's reference without adding a hold.
  for (Sess_o* s : globalSessionArray)
    if (s != nullptr && s->priv->policy != nullptr && s->priv->policy->obj == policy)
      return s->priv->policy;
  return nullptr;
}

// Makes policy the session's own: a policy another live session holds is
// shared with it, any other becomes owned by this session alone.
void adoptPolicy(sessObjPriv* p, policyObject_t* policy) {
  // Setting the same policy again must change nothing: a release first could drop the last hold
  // and destroy the object about to be kept.
  if (p->policy != nullptr && p->policy->obj == policy) return;
  sessPolicyRef* ref = nullptr;
  if (policy != nullptr) {
    // Search and hold happen under one lock, so the session found cannot leave the registry
    // between the two.
    pkMutexGuard hold(sessGlobalMutex);
    ref = findPolicyHolder(policy);
    holdPolicy(ref);
  }
  // No registered session has this policy, so a count of its own starts with one hold. A null
  // policy yields null and leaves the session without one.
  if (ref == nullptr) ref = newPolicyRef(policy);
  // Done outside the global lock, since the last release calls the destroy routine, which should
  // not run under it.
  releasePolicy(p->policy);
  p->policy = ref;
}

void sessSetPolicy(Sess_o* sess, policyObject_t* policy) {
  sessObjPriv* p = privOf(sess, "sessSetPolicy");
  if (p != nullptr) adoptPolicy(p, policy);
}

// ---- Creation steps ----

void setInitialValues(sessObjPriv* p, clientOptions* opts) {
  p->sessionType = 4;
  p->idType = 2;
  p->srvAutoFsRename = 2;
  p->pswdAccess = 1;
  p->authMethod = 1;
  p->state = sUninit;
  p->optsPending = 1;
  // The LAN-free option sends the session through the in-process proxy; a caller may still change
  // the destination before sessInit.
  p->destination = (opts != nullptr && opts->opt.ENABLELANFREE) ? 1 : 0;
  // The bits are added to a map that new_SessionObject has zeroed, so capabilities absent from the
  // table stay off.
  for (unsigned char bit : clientCapabilityTable) setMapBit(p->clientFuncMap, bit);
  if (opts == nullptr || !opts->opt.ENABLEARCHIVERETENTIONPROTECTION)
    clearMapBit(p->clientFuncMap, kCapArchiveRetention);
}

void generateKeyPassword(sessObjPriv* p, clientOptions* opts) {
  // Makes a key password only when the options ask for a generated one and the platform can
  // encrypt. Otherwise genKeyPassword stays empty, which the clone functions read as "none".
  if (opts == nullptr || opts->opt.ENCRYPTKEY != kEncryptKeyGenerate || !psEncryptionSupported())
    return;
  char work[PSWD_GEN_LENGTH + 2] = {};
  if (pswdFGeneratePswd(work) == 0) {
    // The generated text is cut to the length the session uses before it is stored.
    work[SESS_GEN_KEY_PASSWORD_LEN] = '\0';
    copyText(p->genKeyPassword, sizeof p->genKeyPassword, work);
  }
  memset(work, 0, sizeof work);
}

// Puts sess into the first free entry; 0, or -1 when the registry is full
// or cannot be locked.
int registerSession(Sess_o* sess, int serverSession) {
  pkMutexGuard hold(sessGlobalMutex);
  // Reached with a null mutex when sessGlobalInit has not run; the registry is then left
  // untouched.
  if (sessGlobalMutex == nullptr) return -1;
  // The scan can start at lowestFree, as the entries below are taken. With 0 to 4 taken and 2
  // freed, the next session gets 2 and lowestFree becomes 3; the one after passes over 3 and 4 to
  // 5.
  for (int i = lowestFree; i < SESS_REGISTRY_SIZE; ++i) {
    if (globalSessionArray[i] != nullptr) continue;
    globalSessionArray[i] = sess;
    lowestFree = i + 1;
    if (serverSession) ++numServerSessions;
    return 0;
  }
  // Makes further attempts fail without a scan until delete_SessionObject frees an entry and
  // lowers the mark.
  lowestFree = SESS_REGISTRY_SIZE;
  return -1;
}

void releaseObject(Sess_o* sess) {
  sessObjPriv* p = sess->priv;
  // Also used for a session that is only partly built, so each member is tested before it is
  // released. The session must no longer be in the registry.
  if (p != nullptr) {
    // The policy reference, shadow options, event cache, mutex and timer are not freed with the
    // pool, and p lies in the pool, so they have to go first.
    releasePolicy(p->policy);
    if (p->shadowOpts != nullptr) ouDeleteShadowOpts(p->shadowOpts);
    if (p->eventCache != nullptr) delete_LinkedList(p->eventCache);
    if (p->lock != nullptr) pkDestroyMutex(p->lock);
    if (p->crcTestTimer != nullptr) dsDestroyTimer(p->crcTestTimer);
    memset(p->password, 0, sizeof p->password);
    memset(p->genKeyPassword, 0, sizeof p->genKeyPassword);
    // Frees the private block, the session buffer, the texts and the endpoint object in one step;
    // p is not valid after it.
    rvqpDestroy(p->pool, trSrcFile, __LINE__);
  }
  rvqFree(sess, trSrcFile, __LINE__);
}

}  // namespace

// Tells a caller that collects bytes whether to stop waiting: 1 for a complete verb and also for
// one that can never be good, which the receive then refuses. A short header declaring 10 bytes
// gives 0 for n = 7 and 1 for n = 10.
int sessWholeFirstVerb(const unsigned char* bytes, unsigned n) {
  if (n < kShortHeader) return 0;
  if (bytes[3] != kVerbMagic) return 1;
  const unsigned header = bytes[2] == kExtendedVerbCode ? kExtendedHeader : kShortHeader;
  if (n < header) return 0;
  const unsigned length = verbLength(bytes);
  // Uses the small limit, since no sign-on can have agreed larger verbs before the first one.
  if (length > kMaxVerb || length < header) return 1;
  return n >= length ? 1 : 0;
}

// ---- Creation and destruction ----

Sess_o* new_SessionObject(clientOptions* options, int serverSession) {
  const int pool = rvqpCreate(kPoolIncrementKB, trSrcFile, __LINE__);
  if (pool < 0) return nullptr;
  Sess_o* sess = static_cast<Sess_o*>(rvqMalloc(sizeof(Sess_o), trSrcFile, __LINE__));
  sessObjPriv* p = static_cast<sessObjPriv*>(mpAlloc(pool, sizeof(sessObjPriv)));
  // If just one allocation succeeded it must be undone: sess is freed by itself, while p goes with
  // the pool.
  if (sess == nullptr || p == nullptr) {
    if (sess != nullptr) rvqFree(sess, trSrcFile, __LINE__);
    rvqpDestroy(pool, trSrcFile, __LINE__);
    return nullptr;
  }
  memset(p, 0, sizeof *p);
  // sessPtrsInit preserves the priv it finds in the object, so the real pointer is assigned after
  // it.
  sessPtrsInit(sess);
  sess->priv = p;
  p->pool = pool;
  p->serverSession = serverSession;

  p->lock = pkCreateMutex();
  // The creator is the first holder; its delete_SessionObject balances this count.
  p->threadsSharing = 1;
  p->eventCache = new_LinkedList(StandardFreeDestructor, 0);
  p->options = options;
  if (options != nullptr) options->optGetClientType(&p->clientType);
  if (policyCalls.create != nullptr) p->policy = newPolicyRef(policyCalls.create(options));
  setInitialValues(p, options);
  // Goes through the setter, which also decides asNodeSwitch. No node name is set yet, so a
  // non-empty option value is taken as a proxy name.
  if (options != nullptr) sessSetString(sess, SESS_ASNODE_NAME, options->opt.ASNODENAME);
  sessSetString(sess, SESS_PLATFORM, const_cast<char*>(SESS_PLATFORM_NAME));
  generateKeyPassword(p, options);
  p->buffer = static_cast<unsigned char*>(mpAlloc(pool, SESS_BUFFER_SIZE));
  p->comm = commNewCommMethod(pool);

  // The results of the steps above are checked together, and releaseObject copes with the missing
  // ones. A missing policy is no error, so it is not in the list.
  if (p->lock == nullptr || p->eventCache == nullptr || p->buffer == nullptr ||
      p->platform == nullptr || p->comm == nullptr) {
    releaseObject(sess);
    return nullptr;
  }
  // Needs the slots and options set above. A record that cannot be built does not stop the
  // creation.
  if (options != nullptr && options->opt.PASSWORDACCESS == kPasswordAccessGenerate)
    sess->sessNewpswdFI(sess);
  // Registered last, so other threads cannot find or share a half-built session; a failure here
  // can still free it without the registry.
  if (registerSession(sess, serverSession) != 0) {
    TRACE(TR_SESSION, "new_SessionObject(): no free entry in the session registry\n");
    releaseObject(sess);
    return nullptr;
  }
  return sess;
}

void delete_SessionObject(Sess_o*& sess) {
  if (sess == nullptr) return;
  Sess_o* s = sess;
  bool known = false;
  bool last = false;
  int holders = 0;
  {
    pkMutexGuard hold(sessGlobalMutex);
    for (int i = 0; i < SESS_REGISTRY_SIZE; ++i) {
      // Compares pointers before anything is read through s, so a session already deleted is
      // recognised as unknown without touching its memory.
      if (globalSessionArray[i] != s) continue;
      known = true;
      holders = --s->priv->threadsSharing;
      // Other holders remain: the session stays registered and open, and the caller's pointer is
      // not cleared.
      if (holders > 0) break;
      last = true;
      globalSessionArray[i] = nullptr;
      // Keeps the promise that no entry below the mark is free, which registerSession's scan rests
      // on.
      if (i < lowestFree) lowestFree = i;
      if (s->priv->serverSession) --numServerSessions;
      break;
    }
  }
  if (!known) {
    TRLOG(TR_SESSION, "Attempt to delete unknown session object %p.\n", static_cast<void*>(s));
    return;
  }
  TRACE(TR_SESSION, "delete_SessionObject(): threadsSharing--, = %d\n", holders);
  if (!last) return;
  // Outside the global lock, since the close may send a SignOff and wait for the network. It goes
  // before sessTerminate, which is illegal for an open session. The entry is already gone, so
  // nobody can start sharing the session now.
  s->sessClose(s);
  s->sessTerminate(s);
  pkReleaseMutexNested(s->priv->lock);
  pkReleaseMutexNested(s->priv->lock);
  releaseObject(s);
  sess = nullptr;
}

void sessPtrsInit(Sess_o* sess) {
  static const Sess_o kSlots = {
      .sessInit = sessInit,
      .sessOpen = sessOpen,
      .sessRecvVerb = sessRecvVerb,
      .sessResetVerbP = sessResetVerbP,
      .sessSendVerb = sessSendVerb,
      .sessFlushVerb = sessFlushVerb,
      .sessClose = sessClose,
      .sessTerminate = sessTerminate,
      .sessCacheEvent = sessCacheEvent,
      .sessFlushEvent = sessFlushEvent,
      .GetPassword = nullptr,
      .GetPassword2 = nullptr,
      .NegotiateSession = nullptr,
      .sessPswdEncrypt = nullptr,
      .sessPswdDecrypt = nullptr,
      .PasswordExpiredGenerate = nullptr,
      .sessReopenHandler = nullptr,
      .sessLock = sessLock,
      .sessGetChar = sessGetChar,
      .sessGetString = sessGetString,
      .sessGetCharP = sessGetCharP,
      .sessGetBool = sessGetBool,
      .sessGetUint8 = sessGetUint8,
      .sessGetUint16 = sessGetUint16,
      .sessGetUint32 = sessGetUint32,
      .sessGetDate = sessGetDate,
      .sessGetVoid = sessGetVoid,
      .sessGetSessKey = sessGetSessKey,
      .sessGetSessKeyNew = sessGetSessKeyNew,
      .sessGetServerPort = sessGetServerPort,
      .sessGetBufferP = sessGetBufferP,
      .sessRetBuffer = sessRetBuffer,
      .sessGetClientUseP = sessGetClientUseP,
      .sessGetCommt = sessGetCommt,
      .sessGetCommAddrString = sessGetCommAddrString,
      .sessGetIsHsm = sessGetIsHsm,
      .sessGetSignOnThruApi = sessGetSignOnThruApi,
      .sessGetUpdateVerifier = sessGetUpdateVerifier,
      .sessGetSSLInfo = sessGetSSLInfo,
      .sessRequestToShare = sessRequestToShare,
      .sessExtractCloneData = sessExtractCloneData,
      .sessCopyCloneData = sessCopyCloneData,
      .sessSetOpenState = sessSetOpenState,
      .sessSetClientUseP = sessSetClientUseP,
      .sessSetString = sessSetString,
      .sessSetBool = sessSetBool,
      .sessSetUint8 = sessSetUint8,
      .sessSetUint16 = sessSetUint16,
      .sessSetUint32 = sessSetUint32,
      .sessSetDate = sessSetDate,
      .sessSetVoid = sessSetVoid,
      .sessSetCommFuncVecIndx = sessSetCommFuncVecIndx,
      .sessSetSessKey = sessSetSessKey,
      .sessSetSessKeyNew = sessSetSessKeyNew,
      .sessGetServerLevel = sessGetServerLevel,
      .sessSetServerLevel = sessSetServerLevel,
      .sessGetSALevel = sessGetSALevel,
      .sessSetSALevel = sessSetSALevel,
      .sessSetEventVector = sessSetEventVector,
      .sessSetIsHsm = sessSetIsHsm,
      .sessSetSignOnThruApi = sessSetSignOnThruApi,
      .sessSetUpdateVerifier = sessSetUpdateVerifier,
      .sessTestEventVector = sessTestEventVector,
      .sessCopyFuncMap = sessCopyFuncMap,
      .sessCopySAFuncMap = sessCopySAFuncMap,
      .sessTestFuncMap = sessTestFuncMap,
      .sessTestSAFuncMap = sessTestSAFuncMap,
      .sessFuncMapReasonRCToRC = sessFuncMapReasonRCToRC,
      .sessTestClientFuncMap = sessTestClientFuncMap,
      .sessResetClientFuncMap = sessResetClientFuncMap,
      .sessGetPasswordAddr = sessGetPasswordAddr,
      .sessSetPassword = sessSetPassword,
      .sessClearPassword = sessClearPassword,
      .sessNewpswdFI = sessNewpswdFI,
      .sessGetpswdFIp = sessGetpswdFIp,
      .sessSetpswdFIp = sessSetpswdFIp,
      .sessSetFeedBackRtn = sessSetFeedBackRtn,
      .feedbackRtn = nullptr,
      .feedbackArg = nullptr,
      .sessTcpShutDown = sessTcpShutDown,
      .sessClearUserId = sessClearUserId,
      .sessClearEncryptKey = sessClearEncryptKey,
      .sessFillSCBstartUp = sessFillSCBstartUp,
      .sessFillSCBadmin = sessFillSCBadmin,
      .sessFillSCBsignon = sessFillSCBsignon,
      .sessFillSCBsignonE = sessFillSCBsignonE,
      .sessFillSCBlastCall = sessFillSCBlastCall,
      .sessFillSCBproxyResp = sessFillSCBproxyResp,
      .sessIsOpened = sessIsOpened,
      .sessIsInit = sessIsInit,
      .sessIsSignedOn = sessIsSignedOn,
      .sessIsUninit = sessIsUninit,
      .sessIsTransErr = sessIsTransErr,
      .sessGetPolicy = sessGetPolicy,
      .sessSetPolicy = sessSetPolicy,
      .sessGetOptions = sessGetOptions,
      .sessGetShadowOpts = sessGetShadowOpts,
      .sessSetShadowOpts = sessSetShadowOpts,
      .sessShowSess = sessShowSess,
      .sessDisplayOpt = sessDisplayOpt,
      .sessGetClientType = sessGetClientType,
      .sessSetClientType = sessSetClientType,
      .sessIsUnicodeEnabled = sessIsUnicodeEnabled,
      .slot103 = nullptr,
      .sessGetRemoteSessKey = sessGetRemoteSessKey,
      .sessSetRemoteSessKey = sessSetRemoteSessKey,
      .sessGetPluginObjP = sessGetPluginObjP,
      .sessSetPluginObjP = sessSetPluginObjP,
      .sessSetReconcileFlag = sessSetReconcileFlag,
      .sessGetReconcileFlag = sessGetReconcileFlag,
      .priv = nullptr,
  };
  if (sess == nullptr) return;
  // The table copied below has priv null, so the pointer is saved around the copy. Everything else
  // is reset, including the feedback routine and a changed receive slot.
  sessObjPriv* keep = sess->priv;
  *sess = kSlots;
  sess->priv = keep;
  if (const sessSignOnSlots* so = signOnSlots()) {
    sess->GetPassword = so->GetPassword;
    // Both password slots start with the same routine. sessNewpswdFI may later replace GetPassword
    // with the file reader, while this one still asks.
    sess->GetPassword2 = so->GetPassword;
    sess->NegotiateSession = so->NegotiateSession;
    sess->sessPswdEncrypt = so->sessPswdEncrypt;
    sess->sessPswdDecrypt = so->sessPswdDecrypt;
    sess->PasswordExpiredGenerate = so->PasswordExpiredGenerate;
  }
}

void sessSetSignOnSlots(const sessSignOnSlots* slots) {
  // Affects sessions whose slots are filled afterwards; existing ones keep theirs. The table is
  // used by address, so it must outlive its use here.
  signOnSlotsP.store(slots, std::memory_order_release);
}

// ---- Process-wide state ----

void sessGlobalInit() {
  // Must run before the first session is created. A second call keeps the mutex but forgets
  // registered sessions, which delete_SessionObject would then call unknown.
  memset(globalSessionArray, 0, sizeof globalSessionArray);
  numServerSessions = 0;
  lowestFree = 0;
  if (sessGlobalMutex == nullptr) sessGlobalMutex = pkCreateMutex();
}
void sessGlobalDestroy() {
  // No session calls may be in progress. Afterwards, new sessions cannot be registered and sharing
  // returns -1.
  pkDestroyMutex(sessGlobalMutex);
  sessGlobalMutex = nullptr;
}
void diSessGlobalInit() {
  if (diSessGlobalMutex == nullptr) diSessGlobalMutex = pkCreateMutex();
}
void diSessGlobalDestroy() {
  pkDestroyMutex(diSessGlobalMutex);
  diSessGlobalMutex = nullptr;
}
MutexDesc* diSessGetGlobalMutex() { return diSessGlobalMutex; }
int getnumServerSessions() { return numServerSessions; }
int getsessionThreshold() { return sessionThreshold; }
void setsessionThreshold(int threshold) { sessionThreshold = threshold; }

void sessSetPolicyCalls(const sessPolicyCalls_t* calls) {
  // Takes a copy, so the caller's structure need not live on. Null puts the empty table back.
  policyCalls = calls != nullptr ? *calls : sessPolicyCalls_t{};
}

void PrintTransition(const char* function, sessStateType from, sessStateType to, int log) {
  auto name = [](sessStateType s) {
    // The state is checked before it indexes the names, so a damaged value can still be printed.
    return s >= 0 && s < SESS_STATE_COUNT ? sessStateNames[s] : "<unknown>";
  };
  if (log)
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgTransition, function, name(from), name(to));
  else if (TR_SESSION)
    trSeamNlsPrintf(trSrcFile, __LINE__, kMsgTransition, function, name(from), name(to));
}

namespace {
// Gives the key ring access to options, password record and texts of a session through function
// pointers, so that lower layer needs no call into this one by name.
const keySessSeam_t kKeySeam = {
    .getOptions = sessGetOptions,
    .getPswdFileInfo = sessGetpswdFIp,
    .getString = [](Sess_o* sess, unsigned char id) -> const char* {
      return sessGetString(sess, id);
    },
    .pswdEncrypt = nullptr,
};
}  // namespace

void sessInstallSeams() { keySetSessSeam(&kKeySeam); }
void sessRemoveSeams() { keySetSessSeam(nullptr); }

// ---- Sharing, lock, clone data ----

int sessRequestToShare(Sess_o* sess) {
  TRACE(TR_SESSION, "Attempting to share session %p\n", static_cast<void*>(sess));
  int rc = -1;
  // The holder count may change only under the global mutex; if it cannot be had, the request
  // fails with -1.
  if (sess != nullptr && sessGlobalMutex != nullptr && pkAcquireMutex(sessGlobalMutex) == 0) {
    for (Sess_o* s : globalSessionArray) {
      // As in the delete, the pointer is only compared until it is found, so a deleted session
      // gives -1 instead of an access to freed memory.
      if (s != sess) continue;
      // The new holder owes one delete_SessionObject; until then the session stays alive even if
      // its creator deletes it.
      ++s->priv->threadsSharing;
      TRACE(TR_SESSION, "sessRequestToShare(): threadsSharing++, = %d\n", s->priv->threadsSharing);
      rc = 0;
      break;
    }
    pkReleaseMutex(sessGlobalMutex);
  }
  TRACE(TR_SESSION, "sessRequestToShare: returning with rc %d\n", rc);
  return rc;
}

int sessLock(Sess_o* sess, sessLockType_t type) {
  sessObjPriv* p = privOf(sess, "sessLock");
  if (p == nullptr) return -1;
  // Indexed by the lock type, so the order has to follow TRYLOCK to FREELOCK.
  static const char* const kNames[] = {"TRYLOCK", "GETLOCK", "HAVELOCK", "FREELOCK"};
  TRACE(TR_SESSION, "Sess (%p) %s lock action by thread (%x):\n", static_cast<void*>(sess),
        type >= TRYLOCK && type <= FREELOCK ? kNames[type] : "ERROR",
        static_cast<unsigned>(psThreadSelf()));
  // The lock is nested: a thread that took it twice has to free it twice. Results come straight
  // from the mutex calls, and an unknown type gives -1.
  switch (type) {
    case TRYLOCK: return pkTryMutexNested(p->lock);
    case GETLOCK: return pkAcquireMutexNested(p->lock);
    case HAVELOCK: return pkDoIhaveMutex(p->lock);
    case FREELOCK: return pkReleaseMutexNested(p->lock);
  }
  return -1;
}

// Copies what a worker session needs into a record the caller owns. The record is independent of
// the session, including a policy hold of its own, so the parent may end before the worker takes
// the data.
sessCloneData* sessExtractCloneData(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessExtractCloneData");
  if (p == nullptr) return nullptr;
  sessCloneData* c =
      static_cast<sessCloneData*>(rvqMalloc(sizeof(sessCloneData), trSrcFile, __LINE__));
  if (c == nullptr) return nullptr;
  memset(c, 0, sizeof *c);
  c->promptAllowed = p->promptAllowed;
  c->pswdAccess = p->pswdAccess;
  c->authState = p->authState;
  c->authFlag67 = p->authFlag67;
  c->serverAffinity = p->serverAffinity;
  c->destination = p->destination;
  c->policyRef = p->policy;
  // Dropped again by sessClearCloneDataPwd; a record freed without that call would keep the policy
  // object alive.
  holdPolicy(c->policyRef);
  c->policy = p->policy != nullptr ? p->policy->obj : nullptr;
  memcpy(c->userId, p->userId, sizeof c->userId);
  memcpy(c->password, p->password, sizeof c->password);
  memcpy(c->appNode, p->appNode, sizeof c->appNode);
  memcpy(c->asNodeName, p->asNodeName, sizeof c->asNodeName);
  c->asNodeActive = p->asNodeActive;
  c->proxyAffinityId = p->proxyAffinityId;
  // An empty key password needs no copy, as the record was zeroed.
  if (p->genKeyPassword[0] != '\0')
    memcpy(c->genKeyPassword, p->genKeyPassword, sizeof c->genKeyPassword);
  return c;
}

void sessCopyCloneData(Sess_o* sess, sessCloneData* c) {
  sessObjPriv* p = privOf(sess, "sessCopyCloneData");
  if (p == nullptr || c == nullptr) return;
  p->promptAllowed = c->promptAllowed;
  p->pswdAccess = c->pswdAccess;
  p->authState = c->authState;
  p->authFlag67 = c->authFlag67;
  p->serverAffinity = c->serverAffinity;
  p->destination = c->destination;
  // The worker shares the parent's policy object: whichever of them ends
  // last destroys it.
  if (c->policyRef != nullptr && c->policyRef->obj == c->policy) {
    // Nothing to do when the session already shares this reference. Otherwise the new hold is
    // taken before the old one is released.
    if (p->policy != c->policyRef) {
      holdPolicy(c->policyRef);
      releasePolicy(p->policy);
      p->policy = c->policyRef;
    }
  } else {
    // Taken when the record's policy no longer matches its reference, because it was changed after
    // the extraction; the object is then looked up among the live sessions.
    adoptPolicy(p, c->policy);
  }
  char text[SESS_NAME_FIELD];
  // The setters expect a writable, terminated string, so each text is brought into a local first,
  // cut to the local's size.
  copyText(text, sizeof text, c->userId);
  sessSetString(sess, SESS_USER_ID, text);
  copyText(text, sizeof text, c->appNode);
  sessSetString(sess, SESS_APP_NODE, text);
  copyText(text, sizeof text, c->asNodeName);
  sessSetString(sess, SESS_ASNODE_NAME, text);
  copyText(text, sizeof text, c->password);
  sessSetPassword(sess, text);
  memset(text, 0, sizeof text);
  // Overrides what setting SESS_ASNODE_NAME just left. A parent that names a proxy node without
  // being active there gives the setter's 1, and this line turns it into 0.
  p->asNodeSwitch = c->asNodeActive == 1 ? 1 : 0;
  p->proxyAffinityId = c->proxyAffinityId;
  // An empty value in the record leaves the key password the worker may have generated for itself.
  if (c->genKeyPassword[0] != '\0')
    copyText(p->genKeyPassword, sizeof p->genKeyPassword, c->genKeyPassword);
}

void sessClearCloneDataPwd(sessCloneData* c) {
  if (c == nullptr) return;
  // Clears the secrets and drops the policy hold, but does not free the record. A second call is
  // harmless, since releasePolicy has nulled the reference.
  memset(c->password, 0, sizeof c->password);
  memset(c->genKeyPassword, 0, sizeof c->genKeyPassword);
  releasePolicy(c->policyRef);
  c->policy = nullptr;
}

// ---- Event cache ----

int sessCacheEvent(Sess_o* sess, unsigned char* verb) {
  sessObjPriv* p = privOf(sess, "sessCacheEvent");
  if (p == nullptr || verb == nullptr) return 0;
  // The cache takes over the verb, which must come from the allocator rvqFree belongs to. Once
  // past the null check the caller must not use or free it, even when RC_NO_MEMORY comes back.
  if (p->eventCache->llInsertAtBottom(p->eventCache, verb) == nullptr) {
    // Not cached: the cache owns the verb all the same.
    rvqFree(verb, trSrcFile, __LINE__);
    return RC_NO_MEMORY;
  }
  return 0;
}

int sessFlushEvent(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessFlushEvent");
  if (p == nullptr) return 0;
  LinkedList_t* cache = p->eventCache;
  // Works from the top, so events go out in the order they were cached.
  while (cache->head != nullptr) {
    // Asked for anew for each verb: with lending, the previous buffer went to the endpoint with
    // the send.
    unsigned char* buf = sess->sessGetBufferP(sess);
    if (buf == nullptr) return 0;  // the rest stays cached
    const unsigned char* verb = static_cast<const unsigned char*>(cache->head->data);
    const unsigned len = verbLength(verb);
    const unsigned header = verb[2] == kExtendedVerbCode ? kExtendedHeader : kShortHeader;
    // The length is checked against the buffer before the copy; a verb with a bad header could
    // overrun it and is dropped instead.
    if (verb[3] == kVerbMagic && len >= header && len <= SESS_BUFFER_SIZE) {
      memcpy(buf, verb, len);
      sess->sessSendVerb(sess, buf);
    } else {
      TRACE(TR_SESSION, "sessFlushEvent(): cached verb with a bad header dropped\n");
    }
    cache->llDeleteItem(cache, cache->head);  // frees the verb
  }
  return 0;
}

// ---- Typed attributes ----

char sessGetChar(Sess_o* sess, unsigned char id) {
  sessObjPriv* p = privOf(sess, "sessGetChar");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_CHAR_GET, "sessGetChar") : nullptr;
  return row != nullptr ? fieldAt<char>(p, row) : '\0';
}

char* sessGetCharP(Sess_o* sess, unsigned char id) {
  sessObjPriv* p = privOf(sess, "sessGetCharP");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_CHARP_GET, "sessGetCharP") : nullptr;
  // Gives the address inside the block, so the caller can read or change a single-character field
  // without the setter.
  return row != nullptr ? &fieldAt<char>(p, row) : nullptr;
}

char* sessGetString(Sess_o* sess, unsigned char id) {
  sessObjPriv* p = privOf(sess, "sessGetString");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_STR_GET, "sessGetString") : nullptr;
  if (row == nullptr) return nullptr;
  // With an active proxy both names answer with the target node. The stored names are not changed,
  // so they show again once the proxy is off.
  if ((id == SESS_NODE_NAME || id == SESS_FROM_NODE) && p->asNodeActive == 1) return p->asNodeName;
  // A Text field holds a pointer, possibly null; a Fixed field is itself the text, so its address
  // is returned and is never null.
  if (row->store == Store::Text) return fieldAt<char*>(p, row);
  return &fieldAt<char>(p, row);
}

int sessGetBool(Sess_o* sess, unsigned char id) {
  sessObjPriv* p = privOf(sess, "sessGetBool");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_BOOL_GET, "sessGetBool") : nullptr;
  if (row == nullptr) return 0;
  // The acquire makes the start second stored before the mark visible to this thread; the plain
  // read in readNumber would not promise that.
  if (id == SESS_IN_COMM_CALL) return __atomic_load_n(&p->inCommCall, __ATOMIC_ACQUIRE);
  return static_cast<int>(readNumber(p, row));
}

unsigned char sessGetUint8(Sess_o* sess, unsigned char id) {
  sessObjPriv* p = privOf(sess, "sessGetUint8");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_U8_GET, "sessGetUint8") : nullptr;
  if (row == nullptr) return 0;
  // The test flag overrides the value from the sign-on without changing the stored one.
  if (id == SESS_SRV_SUBFILE && TEST_DELTACOMPRESS.set) return 2;
  return static_cast<unsigned char>(readNumber(p, row));
}

unsigned short sessGetUint16(Sess_o* sess, unsigned char id) {
  sessObjPriv* p = privOf(sess, "sessGetUint16");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_U16_GET, "sessGetUint16") : nullptr;
  return row != nullptr ? static_cast<unsigned short>(readNumber(p, row)) : 0;
}

unsigned sessGetUint32(Sess_o* sess, unsigned char id) {
  sessObjPriv* p = privOf(sess, "sessGetUint32");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_U32_GET, "sessGetUint32") : nullptr;
  if (row == nullptr) return 0;
  // The same id answers two questions: as a bool whether a call is running, and here the second at
  // which it began, which is kept after the call ends.
  if (id == SESS_IN_COMM_CALL) return __atomic_load_n(&p->commCallSec, __ATOMIC_RELAXED);
  return readNumber(p, row);
}

nfDate sessGetDate(Sess_o* sess, unsigned char id) {
  nfDate none = {};
  sessObjPriv* p = privOf(sess, "sessGetDate");
  // Quiet: an id that is no date gives a zero date without a report. sessGetVoid treats its ids
  // the same way.
  const AttrRow* row = p != nullptr ? rowFor(id, SA_DATE_GET, "sessGetDate", true) : nullptr;
  return row != nullptr ? fieldAt<nfDate>(p, row) : none;
}

void* sessGetVoid(Sess_o* sess, unsigned char id) {
  sessObjPriv* p = privOf(sess, "sessGetVoid");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_VOID_GET, "sessGetVoid", true) : nullptr;
  return row != nullptr ? fieldAt<void*>(p, row) : nullptr;
}

void sessSetString(Sess_o* sess, unsigned char id, char* value) {
  sessObjPriv* p = privOf(sess, "sessSetString");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_STR_SET, "sessSetString") : nullptr;
  if (row == nullptr) return;
  if (id == SESS_ASNODE_NAME) {
    // Acting for the own node is no proxy operation: the name stays clear.
    if (value == nullptr || value[0] == '\0' ||
        (p->nodeName != nullptr && strcmp(value, p->nodeName) == 0)) {
      memset(p->asNodeName, 0, sizeof p->asNodeName);
      // Taking the name away needs a switch only if a proxy is active now; otherwise there is
      // nothing to switch back from.
      p->asNodeSwitch = p->asNodeActive == 1;
    } else {
      copyText(p->asNodeName, sizeof p->asNodeName, value);
      p->asNodeSwitch = 1;
    }
    return;
  }
  // Null leaves the other attributes as they are, while for the proxy name above it means "clear".
  if (value == nullptr) return;
  // Calls itself once with the from-node id, which is not coupled to anything further, so the
  // recursion ends there. SESS_OWNER does the same with the from-owner.
  if (id == SESS_NODE_NAME) sessSetString(sess, SESS_FROM_NODE, value);
  if (id == SESS_OWNER) sessSetString(sess, SESS_FROM_OWNER, value);
  if (row->store == Store::Text) {
    // The old copy is not freed but stays in the pool until the session ends, so pointers handed
    // out earlier remain readable. A failed copy keeps the old text.
    char* copy = mpStrDup(p->pool, value);
    if (copy != nullptr) fieldAt<char*>(p, row) = copy;
  } else {
    // row->size is the field's size with its terminator, so a 65-byte name field keeps 64
    // characters.
    copyText(&fieldAt<char>(p, row), row->size, value);
  }
}

void sessSetBool(Sess_o* sess, unsigned char id, int value) {
  sessObjPriv* p = privOf(sess, "sessSetBool");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_BOOL_SET, "sessSetBool") : nullptr;
  // Stores the value as given, not reduced to 0 or 1; for a one-byte field only the low eight bits
  // stay.
  if (row != nullptr) writeNumber(p, row, static_cast<unsigned>(value));
}

void sessSetUint8(Sess_o* sess, unsigned char id, unsigned char value) {
  sessObjPriv* p = privOf(sess, "sessSetUint8");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_U8_SET, "sessSetUint8") : nullptr;
  if (row != nullptr) writeNumber(p, row, value);
}

void sessSetUint16(Sess_o* sess, unsigned char id, unsigned short value) {
  sessObjPriv* p = privOf(sess, "sessSetUint16");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_U16_SET, "sessSetUint16") : nullptr;
  if (row != nullptr) writeNumber(p, row, value);
}

void sessSetUint32(Sess_o* sess, unsigned char id, unsigned value) {
  sessObjPriv* p = privOf(sess, "sessSetUint32");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_U32_SET, "sessSetUint32") : nullptr;
  if (row != nullptr) writeNumber(p, row, value);
}

void sessSetDate(Sess_o* sess, unsigned char id, nfDate value) {
  sessObjPriv* p = privOf(sess, "sessSetDate");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_DATE_SET, "sessSetDate") : nullptr;
  if (row != nullptr) fieldAt<nfDate>(p, row) = value;
}

void sessSetVoid(Sess_o* sess, unsigned char id, void* value) {
  sessObjPriv* p = privOf(sess, "sessSetVoid");
  const AttrRow* row = p != nullptr ? rowFor(id, SA_VOID_SET, "sessSetVoid") : nullptr;
  if (row != nullptr) fieldAt<void*>(p, row) = value;
}

clientOptions* sessGetOptions(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessGetOptions");
  return p != nullptr ? p->options : nullptr;
}

pswdFileInfo* sessGetpswdFIp(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessGetpswdFIp");
  return p != nullptr ? p->pswdFI : nullptr;
}

policyObject_t* sessGetPolicy(Sess_o* sess) {
  sessObjPriv* p = privOf(sess, "sessGetPolicy");
  // Null stands for a missing session as well as for one without a policy. The result carries no
  // hold, so it is good only while the session keeps that policy.
  return p != nullptr && p->policy != nullptr ? p->policy->obj : nullptr;
}

void sessSetServerConnection(const sessServerConnection_t* source) {
  std::lock_guard<std::mutex> g(serverConnLock);
  // Copied under the lock. An open that has already fetched its copy goes on with the old source,
  // so the caller must keep that one usable for such opens.
  serverConn = source != nullptr ? *source : sessServerConnection_t{};
}

int sessSendVerbRun(Sess_o* sess, const SessVerbPiece* verbs, unsigned count, double* usecEach) {
  if (sess == nullptr || sess->priv == nullptr) {
    TRACE(TR_SESSION, "sessSendVerbRun(): sessP is NULL, exiting\n");
    return 0;
  }
  sessObjPriv* p = sess->priv;
  // The whole run is checked before anything goes out, so a bad piece cannot leave half a run
  // sent. A head of 12 bytes with a body of 1000 must declare 1012.
  for (unsigned i = 0; i < count; ++i) {
    const SessVerbPiece& v = verbs[i];
    const unsigned header =
        v.headLen > 2 && v.head[2] == kExtendedVerbCode ? kExtendedHeader : kShortHeader;
    if (v.headLen < header || verbLength(v.head) != v.headLen + v.bodyLen) return RC_INVALID_PARM;
  }
  // A method that takes each verb in a buffer of its own, lent buffers, the
  // CRC test flag, which alters the verb itself, and a send slot put in
  // place of the session's own go verb by verb, through the slot.
  if (!commWritesParts(p->comm) || p->bufferLending || TEST_CRC.set ||
      sess->sessSendVerb != sessSendVerb) {
    for (unsigned i = 0; i < count; ++i) {
      unsigned char* buf = sessGetBufferP(sess);
      if (buf == nullptr) return RC_NO_SEND_BUFFER;
      // Head and body are joined in one buffer because the slot takes a verb in one piece.
      memcpy(buf, verbs[i].head, verbs[i].headLen);
      if (verbs[i].bodyLen > 0) memcpy(buf + verbs[i].headLen, verbs[i].body, verbs[i].bodyLen);
      timeval before;
      GetTod(&before);
      const int rc = sess->sessSendVerb(sess, buf);
      // usecEach may be null, and then no clock is read. Here the time of each verb is measured,
      // while the joined send below has to divide one.
      if (usecEach) {
        timeval after;
        GetTod(&after);
        usecEach[i] = SubTod(&after, &before);
      }
      if (rc != 0) return rc;
    }
    return 0;
  }
  // Checked once for the whole run, under the name the single send uses, as both are the same
  // event.
  if (checkTransition(p, evVerb, kMsgIllegalSend, "sessSendVerb") == sTRANSERR)
    return RC_SESSION_FAILURE;
  traceProxy(sess);
  feedback(sess, sessSending);
  // The pieces and CRC verbs of a run are laid out in buffers the thread
  // keeps from one run to the next.
  thread_local std::vector<iovec> parts;
  thread_local std::vector<unsigned char> crcs;
  // clear keeps the memory, so a thread that sends runs of similar size soon allocates no more.
  parts.clear();
  crcs.clear();
  for (unsigned i = 0; i < count; ++i) {
    const SessVerbPiece& v = verbs[i];
    const unsigned code = verbCode(v.head);
    if (wantsCrc(sess, code)) {
      unsigned value = 0;
      instrObj.beginCategory(instrCRC);
      // The second call continues from the value of the first, so head and body together give the
      // same CRC as one joined verb.
      kvr_crc_32(v.head, static_cast<int>(v.headLen), &value);
      if (v.bodyLen > 0) kvr_crc_32(v.body, static_cast<int>(v.bodyLen), &value);
      instrObj.endCategory(instrCRC);
      crcs.resize(crcs.size() + kCrcVerbLength);
      fillCrcVerb(crcs.data() + crcs.size() - kCrcVerbLength, value, code);
      TRACE(TR_VERBINFO, "Calculated CRC value: %x\n", value);
      parts.push_back({nullptr, kCrcVerbLength});  // placed below: crcs may still move
    }
    parts.push_back({const_cast<unsigned char*>(v.head), v.headLen});
    if (v.bodyLen > 0) parts.push_back({const_cast<unsigned char*>(v.body), v.bodyLen});
  }
  size_t nextCrc = 0;
  // A null base marks a CRC verb's place; heads cannot be null, as they were read above. The
  // places are filled in order, each 21 bytes after the last, now that crcs has stopped growing.
  for (iovec& part : parts)
    if (part.iov_base == nullptr) {
      part.iov_base = crcs.data() + nextCrc;
      nextCrc += kCrcVerbLength;
    }
  int rc;
  {
    // One reading of the clock stamps the send's start and starts the
    // run's time.
    timeval before;
    GetTod(&before);
    CommCallTimer timing(p, before);
    // The pieces go out in one call, and head, body and CRC verbs are not copied together by this
    // function.
    rc = commWriteParts(p->comm, parts.data(), static_cast<int>(parts.size()));
    if (usecEach) {
      // One send took them all: each verb's share goes by its bytes.
      timeval after;
      GetTod(&after);
      const double usec = SubTod(&after, &before);
      double bytes = 0;
      for (unsigned i = 0; i < count; ++i) bytes += verbs[i].headLen + verbs[i].bodyLen;
      for (unsigned i = 0; i < count; ++i)
        usecEach[i] = bytes > 0 ? usec * (verbs[i].headLen + verbs[i].bodyLen) / bytes : 0;
    }
  }
  if (rc != 0) {
    {
      PeerLines peer(p);
      trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgSendFailed, rc);
    }
    return connectionFailed(sess, rc);
  }
  feedback(sess, SESS_FEEDBACK_DONE);
  return 0;
}
