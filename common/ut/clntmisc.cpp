/*
 * Keeps the facts about system-object types, image types and system writers in constant tables and
 * answers questions from them by linear search. clmCheckNodeType is the centre: it settles type
 * and function first, then the proxy rule, then the include/exclude list, and the first refusal
 * gives the return code. What the session, plug-ins and snapshot facility know comes through the
 * function pointers in seam, which clmSetSeam must fill before other threads run, since the checks
 * read it without a lock. The writer look-ups share one row type and a few search helpers, and the
 * CRC, password and description functions stand apart from the rest.
 */
#include "common/ut/clntmisc.h"

#include <cstdlib>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/string/dstringutils.h"
#include "common/thrd/pssignal.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/fssubsys.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/nfdate.h"

static const char trSrcFile[] = "clntmisc.cpp";

namespace {

constexpr uint32_t kCrcPoly = 0xEDB88320u;

struct CrcTable {
  // Entry n is the remainder after the eight bits of n are shifted out, lowest bit first. For n =
  // 0x80 the first seven steps only shift, leaving 1; the eighth shifts that out and applies the
  // polynomial, so v[128] is 0xEDB88320.
  uint32_t v[256];
  constexpr CrcTable() : v() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t r = n;
      for (int i = 0; i < 8; ++i) r = (r & 1u) ? (r >> 1) ^ kCrcPoly : r >> 1;
      v[n] = r;
    }
  }
};
// Being constexpr, the table is computed during compilation, so checksum_table below is filled
// from constants and can be used even by initialisers that run before main.
constexpr CrcTable kCrc;

// One row per system-object bit. rank orders clmDecodeSystemObjectName (1 is
// taken first); 0: the bit is never decoded.
struct SysObjRow {
  // A single bit, matched by equality in rowOfBit and by AND in clmDecodeSystemObjectName.
  unsigned bit;
  unsigned char node;
  int msg;
  int rank;
};
// Bits, node types and non-zero ranks are each unique, which the searches rely on. Message numbers
// are not: 13008 and 13004 each serve two rows, so a message does not identify a bit.
constexpr SysObjRow kSysObj[] = {
    {0x20, 17, 13008, 8},    {0x40, 10, 13004, 2},      {0x80, 15, 13009, 10},
    {0x100, 11, 13010, 11},  {0x200, 14, 13006, 5},     {0x800, 41, 13043, 0},
    {0x1000, 29, 13005, 4},  {0x2000, 28, 13007, 7},    {0x4000, 30, 13012, 6},
    {0x8000, 31, 13011, 12}, {0x10000, 33, 13003, 1},   {0x20000, 34, 13008, 9},
    {0x40000, 35, 13004, 3}, {0x200000, 36, 13014, 13},
};

// Compares the whole value, so a mask with several bits finds nothing: 0x60 matches neither the
// 0x20 nor the 0x40 row.
const SysObjRow* rowOfBit(unsigned bit) {
  for (const SysObjRow& r : kSysObj)
    if (r.bit == bit) return &r;
  return nullptr;
}

}  // namespace

const uint32_t checksum_table[256] = {
#define ROW8(i)                                                                         \
  kCrc.v[i], kCrc.v[i + 1], kCrc.v[i + 2], kCrc.v[i + 3], kCrc.v[i + 4], kCrc.v[i + 5], \
      kCrc.v[i + 6], kCrc.v[i + 7]
#define ROW64(i)                                                                              \
  ROW8(i), ROW8(i + 8), ROW8(i + 16), ROW8(i + 24), ROW8(i + 32), ROW8(i + 40), ROW8(i + 48), \
      ROW8(i + 56)
    ROW64(0), ROW64(64), ROW64(128), ROW64(192)
#undef ROW64
#undef ROW8
};

// A long text can be summed in pieces by passing each result as the next start; a length of 0
// gives start back. buf must be readable for len bytes, while out may be null.
void CheckSumBuff(void* buf, unsigned len, unsigned* out, unsigned start) {
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  uint32_t v = start;
  // The low byte of the running value, combined with the next input byte, picks the entry, and the
  // other 24 bits move down. From start 0, the single byte 0x80 picks entry 128 and yields
  // 0xEDB88320.
  for (unsigned i = 0; i < len; ++i) v = checksum_table[(v ^ p[i]) & 0xFFu] ^ (v >> 8);
  if (out) *out = v;
}

unsigned char MapSysObjTypeToNode(unsigned sysObjType) {
  const SysObjRow* r = rowOfBit(sysObjType);
  return r ? r->node : CLM_NODE_SYSOBJ_UNKNOWN;
}

// Not a full inverse of MapSysObjTypeToNode: bit 0x800 gives node 41, but node 41 gives 0 because
// its rank is 0. Node 13, used for unknown bits, has no row and gives 0 as well.
unsigned MapNodeToSysObjType(unsigned char nodeType) {
  // Node type 41 has a bit for the name but maps back to none.
  for (const SysObjRow& r : kSysObj)
    if (r.node == nodeType && r.rank != 0) return r.bit;
  return 0;
}

// The return value tells whether the bit is known, not whether a text was found. A null buffer or
// size 0 gives 0 even for a known bit.
int clmGetSystemObjectName(char* buf, unsigned sysObjType, unsigned bufSize) {
  if (!buf || bufSize == 0) return 0;
  const SysObjRow* r = rowOfBit(sysObjType);
  char* text = nullptr;
  nlMessage(text, r ? r->msg : CLM_MSG_SYSOBJ_UNKNOWN);
  // strncat appends, so the buffer has to be emptied first. It writes its terminator beyond the
  // count, hence bufSize - 1; with a size of 1 only the terminator is stored.
  buf[0] = '\0';
  if (text) {
    strncat(buf, text, bufSize - 1);
    dsFree(text);
  }
  return r ? 1 : 0;
}

// Meant to be called repeatedly until it returns 0. A mask of 0x10040 gives 0x10000 (rank 1), then
// 0x40 (rank 2), then 0. Loop on the result and not on the mask: bit 0x800 and unknown bits are
// never cleared, so the mask may not reach 0.
int clmDecodeSystemObjectName(unsigned& mask, unsigned& bit) {
  const SysObjRow* best = nullptr;
  for (const SysObjRow& r : kSysObj)
    if ((mask & r.bit) && r.rank != 0 && (!best || r.rank < best->rank)) best = &r;
  if (!best) {
    bit = 0;
    return 0;
  }
  bit = best->bit;
  mask &= ~best->bit;
  return 1;
}

int clmAnyWildCards(const char* name) {
  if (!name) return 0;
  return StrpBrk(name, "*?\x18\x19") ? 1 : 0;
}

// The narrow and the wide list must hold the same characters, or the two overloads of
// isValidEncryptPwd would disagree about the same password.
const char validEncryptPwdChars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-+&";
const wchar_t validEncryptPwdCharsW[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-+&";

int isValidEncryptPwd(const char* pwd) {
  // strspn counts the leading run of permitted characters, which equals the full length only when
  // no other character occurs. For "ab c" the run is 2 and the length 4, so the answer is 0.
  return pwd && *pwd && strspn(pwd, validEncryptPwdChars) == strlen(pwd) ? 1 : 0;
}

int isValidEncryptPwd(const wchar_t* pwd) {
  return pwd && *pwd && wcsspn(pwd, validEncryptPwdCharsW) == wcslen(pwd) ? 1 : 0;
}

// ---- Archive description and signals ----

namespace {

// Truncating copy that always terminates. A null src gives the empty text; a null out or a size of
// 0 writes nothing.
void copyTo(char* out, const char* src, unsigned size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (src) strncat(out, src, size - 1);
}

}  // namespace

void clmFormatArchDescription(const nfDate* date, char* out, unsigned size) {
  char dateText[DATE_TEXT_SIZE] = "";
  dateFmt(date, dateText, nullptr);
  char* text = nullptr;
  nlsprintf(text, CLM_MSG_ARCH_DESC, dateText);
  // An empty message counts like a missing one and falls back to the date. The copy must come
  // before the dsFree below, as text is the source.
  copyTo(out, text && *text ? text : dateText, size);
  if (text) dsFree(text);
}

void GenDefaultArchDescription(char* out, unsigned size) {
  nfDate today;
  dateLocal(&today);
  clmFormatArchDescription(&today, out, size);
}

int install_sig_handler(int sig, void (*handler)(int), int) {
  return pkInstallSignalHandlerNoCldStop(sig, handler);
}

// ---- Whether an object type may be handled here ----

namespace {

// Starts with every slot null, so the checks give defined answers even before clmSetSeam is
// called.
clmSeam_t seam{};

// Without the slot each capability counts as absent, so a check that needs one refuses instead of
// passing.
int testFuncMap(Sess_o* sess, unsigned bit) {
  return seam.sessTestFuncMap && seam.sessTestFuncMap(sess, bit) ? 1 : 0;
}

// A set of functions (all below 64) as a mask.
constexpr uint64_t fn(cliFuncState_t f) { return uint64_t{1} << f; }
// The range test must come before the shift, since shifting by a negative count or by 64 and more
// is undefined. A function outside 0 to 63 is in no set: function 70 therefore passes the lists of
// refused functions but fails kImageFuncs, which lists the permitted ones.
bool inSet(cliFuncState_t func, uint64_t set) { return func >= 0 && func < 64 && (set & fn(func)); }

// The functions the system-object types refuse.
constexpr uint64_t kSysObjRefused = fn(3) | fn(13) | fn(30) | fn(31) | fn(32);
// The number in this name and the next differs in meaning: here it is the added function 36, used
// for several node types, while kSysObjRefused41 belongs to node type 41. That set also leaves out
// function 31.
constexpr uint64_t kSysObjRefused36 = kSysObjRefused | fn(36);
constexpr uint64_t kSysObjRefused41 = fn(3) | fn(13) | fn(30) | fn(32) | fn(36);
// The functions the image types may be handled for.
constexpr uint64_t kImageFuncs = fn(0) | fn(1) | fn(2) | fn(5) | fn(14) | fn(15) | fn(17) | fn(22) |
                                 fn(23) | fn(24) | fn(25) | fn(26) | fn(27) | fn(36) | fn(41);
// For node types 12, 19 and 21. Unlike the system-object sets it does not refuse function 3, and
// it adds function 41.
constexpr uint64_t kGroupRefused = fn(13) | fn(30) | fn(31) | fn(32) | fn(36) | fn(41);
constexpr uint64_t kType20Refused = fn(13) | fn(30) | fn(32);

// One row per system-object node type. An index the file layer does not
// support or a refused function is not handled here; a missing capability
// bit is the server's lack.
struct SysObjCheck {
  unsigned char node;
  // The index clmIsSupported takes, a numbering of its own: node 10 has index 3 and node 17 has
  // index 2.
  unsigned char supportIndex;
  uint64_t refused;
  bool refusedOnCluster;
  int capabilityBit;  // function-map bit the server must have; -1 none
};
// Node 13 has a row of its own, so an unknown system-object bit, which maps to 13, goes through
// the same tests as a known one instead of falling to the final refusal in checkTypeAndFunction.
constexpr SysObjCheck kSysObjChecks[] = {
    {10, 3, kSysObjRefused, false, -1},
    {11, 4, kSysObjRefused, false, CLM_FUNCMAP_SYSOBJ},
    {13, 0, kSysObjRefused36, true, -1},
    {14, 1, kSysObjRefused, false, CLM_FUNCMAP_SYSOBJ},
    {15, 5, kSysObjRefused, false, CLM_FUNCMAP_SYSOBJ},
    {17, 2, kSysObjRefused, false, -1},
    {28, 9, kSysObjRefused, false, CLM_FUNCMAP_SYSOBJ},
    {29, 8, kSysObjRefused, false, CLM_FUNCMAP_SYSOBJ},
    {30, 10, kSysObjRefused36, false, CLM_FUNCMAP_SYSOBJ},
    {31, 11, kSysObjRefused36, false, CLM_FUNCMAP_SYSOBJ},
    {33, 12, kSysObjRefused, false, CLM_FUNCMAP_SYSOBJ},
    {34, 13, kSysObjRefused, false, CLM_FUNCMAP_SYSOBJ},
    {35, 14, kSysObjRefused, false, CLM_FUNCMAP_SYSOBJ},
    {36, 15, kSysObjRefused36, false, CLM_FUNCMAP_SYSOBJ},
    {39, 17, kSysObjRefused36, true, CLM_FUNCMAP_SYSOBJ_NEWER},
    {41, 18, kSysObjRefused41, true, CLM_FUNCMAP_SYSOBJ_NEWER},
};

// Local reasons are tested before the server's, so a type that fails both reports
// RC_TYPE_NOT_SUPPORTED_HERE. For node 39 and function 36 the refused set decides, and neither the
// cluster state nor function-map bit 29 is asked.
int checkSysObj(const SysObjCheck& c, cliFuncState_t func, Sess_o* sess) {
  if (!clmIsSupported(c.supportIndex)) return RC_TYPE_NOT_SUPPORTED_HERE;
  if (inSet(func, c.refused)) return RC_TYPE_NOT_SUPPORTED_HERE;
  if (c.refusedOnCluster && fsubIsClusterEnabled() == 1) return RC_TYPE_NOT_SUPPORTED_HERE;
  // The sign test keeps -1 from being cast to a huge bit number.
  if (c.capabilityBit >= 0 && !testFuncMap(sess, static_cast<unsigned>(c.capabilityBit)))
    return RC_SERVER_NO_CAPABILITY;
  return 0;
}

// The process information record's first platform word set: the server's
// snapshot-image capability decides for images, else its version 3.5 bit.
constexpr int kImageBitWord = 0;

int checkImage(unsigned char node, cliFuncState_t func, Sess_o* sess) {
  // Function 21 is not in kImageFuncs, so this branch has to stand before the set test. Any
  // snapshot code other than the two passed on is folded into RC_TYPE_NOT_SUPPORTED_HERE.
  if (func == CLM_FUNC_SNAPSHOT_IMAGE) {
    int rc = clmCheckSnapImageAvailable(sess, CLM_SNAP_PROVIDER_NONE);
    if (rc == 0 || rc == RC_SNAP_NO_PROVIDER) return rc;
    return RC_TYPE_NOT_SUPPORTED_HERE;
  }
  if (!inSet(func, kImageFuncs)) return RC_TYPE_NOT_SUPPORTED_HERE;
  if (!psSupportsImage() || psEffectiveUid() != 0) return RC_TYPE_NOT_SUPPORTED_HERE;
  unsigned char support[CLM_PI_SUPPORT_LEN] = {};
  if (!seam.getSupportArray || !seam.getSupportArray(support)) return RC_TYPE_NOT_SUPPORTED_HERE;
  const unsigned char imageSupport = support[CLM_PI_SUPPORT_IMAGE];
  if (imageSupport == CLM_PI_SUPPORT_NONE) return RC_TYPE_NOT_SUPPORTED_HERE;
  // The support byte has three cases: 0xFF was refused above, 0 needs nothing of the server, and
  // any other value needs a function-map bit. That is bit 23 when the host word is set and bit 10
  // otherwise. The information record is not tested for null here because clmCheckNodeType has
  // done so.
  if (imageSupport != 0) {
    const unsigned bit =
        dsGetSystemInfo()->hostWords[kImageBitWord] ? CLM_FUNCMAP_IMAGE_SNAP : CLM_FUNCMAP_V35;
    if (!testFuncMap(sess, bit)) return RC_TYPE_NOT_SUPPORTED_HERE;
  }
  // Raw image support matters for node 9 alone; nodes 16, 22 and 23 pass without it.
  if (node == 9 && !psRawImgSupported()) return RC_TYPE_NOT_SUPPORTED_HERE;
  return 0;
}

// Whether the type and function may be handled, before the proxy and
// include/exclude rules.
int checkTypeAndFunction(unsigned char node, cliFuncState_t func, Sess_o* sess) {
  // These types are accepted for every function, without asking the server or the file layer.
  if ((node >= 1 && node <= 8) || node == 18) return 0;
  if (node == 9 || node == 16 || node == 22 || node == 23) return checkImage(node, func, sess);
  for (const SysObjCheck& c : kSysObjChecks)
    if (c.node == node) return checkSysObj(c, func, sess);
  if (node == 12 || node == 19 || node == 21)
    return inSet(func, kGroupRefused) ? RC_TYPE_NOT_SUPPORTED_HERE : 0;
  if (node == 20) {
    if (inSet(func, kType20Refused)) return RC_TYPE_NOT_SUPPORTED_HERE;
    // Here a missing server bit is reported as an unsupported type, not as RC_SERVER_NO_CAPABILITY
    // as for system objects.
    return testFuncMap(sess, CLM_FUNCMAP_V35) ? 0 : RC_TYPE_NOT_SUPPORTED_HERE;
  }
  // A node type in none of the groups, such as 0, 24 or 40, is refused, so a new type has to be
  // added above before it can be handled.
  return RC_TYPE_NOT_SUPPORTED_HERE;
}

bool inRange(unsigned char node, unsigned char lo, unsigned char hi) {
  return node >= lo && node <= hi;
}

// The system objects a proxy operation may not handle.
bool refusedInProxy(unsigned char node) {
  return node == 10 || node == 11 || node == 13 || node == 14 || node == 15 || node == 17 ||
         inRange(node, 28, 31) || inRange(node, 33, 36) || node == 39 || node == 41;
}

// The system objects the include/exclude list may exclude by their bit.
bool excludable(unsigned char node) {
  // Each type listed has a row with a non-zero rank in kSysObj, so the exclude check is always
  // given a real bit. Keep that true when adding a type.
  return node == 11 || node == 14 || node == 15 || inRange(node, 28, 31) || inRange(node, 33, 36);
}

const char* snapProviderName(char provider) {
  switch (provider) {
    case 0: return "NONE";
    case 1: return "KIPO";
    case 2: return "VSS";
    case 3: return "LINUX LVM";
    case 4: return "WLF2";
    default: return "Unknown";
  }
}

}  // namespace

void clmSetSeam(const clmSeam_t* s) { seam = s ? *s : clmSeam_t{}; }

int clmIsSupported(unsigned char supportIndex) { return IsSupportedSystemObjType(supportIndex); }

int clmCheckNodeType(unsigned char nodeType, cliFuncState_t func, Sess_o* sess) {
  if (!dsGetSystemInfo()) return RC_NO_MEMORY;
  // This runs first, so an unsupported type keeps its own code during a proxy operation too.
  int rc = checkTypeAndFunction(nodeType, func, sess);
  if (rc != 0) return rc;
  if (seam.sessGetBool && seam.sessGetBool(sess, CLM_SESS_PROXY_ACTIVE) == 1) {
    if (refusedInProxy(nodeType)) {
      TRACE(TR_PROXY, "clmCheckNodeType: Proxy on. Cannot backup system object type: %d\n",
            nodeType);
      return RC_NOT_IN_PROXY;
    }
    // A proxy operation ends here; the include/exclude list is not consulted for it.
    return 0;
  }
  if (excludable(nodeType) && seam.checkSysObjExclude &&
      seam.checkSysObjExclude(sess, MapNodeToSysObjType(nodeType)) == 0)
    return RC_SKIP_OBJECT;
  return 0;
}

int clmCheckSysObjectType(unsigned sysObjType, Sess_o* sess) {
  // No refused set holds function 2, so the function itself never causes the refusal. Bit 0x10000,
  // for example, becomes node 33 and depends on support index 12, server bit 15, and the proxy and
  // exclude rules.
  return clmCheckNodeType(MapSysObjTypeToNode(sysObjType), CLM_FUNC_SYSOBJ_CHECK, sess);
}

// Each test has its own code and the first failure wins, so the order decides what the caller
// learns: platform, superuser, facility, server, then provider. The facility is queried only after
// the rest has passed.
int clmCheckSnapImageAvailable(Sess_o* sess, char provider) {
  if (!(seam.supportsSnapshot ? seam.supportsSnapshot() : psSupportsSnapshot()))
    return RC_NOT_SUPPORTED;
  if (psEffectiveUid() != 0) return RC_SNAP_NOT_SUPERUSER;
  if (!seam.snapshotAvailable || !seam.snapshotAvailable()) return RC_SNAP_NO_FACILITY;
  if (!testFuncMap(sess, CLM_FUNCMAP_IMAGE_SNAP)) return RC_SERVER_NO_CAPABILITY;
  if (!seam.querySnapshotProvider) return RC_NOT_SUPPORTED;
  // Preset so that a query which succeeds without storing a provider is treated as having found
  // none.
  char available = CLM_SNAP_PROVIDER_NONE;
  int rc = seam.querySnapshotProvider(CLM_SNAP_FEATURE_IMAGE, provider, &available);
  if (rc != 0) return rc;
  if (available == CLM_SNAP_PROVIDER_NONE) return RC_SNAP_NO_PROVIDER;
  // Only the very provider asked for will do. If 3 is requested and 4 is reported, the request is
  // traced and refused.
  if (available == provider) return 0;
  TRACE(TR_SNAPSHOT, "clmCheckSnapImageAvailable: snapProviderRequested %s not available.\n",
        snapProviderName(provider));
  return RC_SNAP_NO_PROVIDER;
}

int clmCheckValidSystemWriter(const char* writer, Sess_o* sess) {
  if (!seam.checkSysWriterExclude) return 0;
  return seam.checkSysWriterExclude(sess, writer) != 0 ? 0 : RC_SKIP_OBJECT;
}

// ---- System writer tables ----

namespace {

// One writer: its name, its short synonym and the message naming it (0 in
// the writers' table). The tables end with an entry whose name is empty.
struct WriterRow {
  const char* name;
  const char* synonym;
  unsigned msg;
};

// The searches stop at the empty name, so that row must stay last. Two rows share CLUSTERDB, and a
// search by synonym finds only the first, which is why clmLookupVssWriterName handles that synonym
// separately.
constexpr WriterRow vssWritersTable[] = {
    {"System Writer", "SYSFILES", 0},
    {"Registry Writer", "REGISTRY", 0},
    {"FRS Writer", "SYSVOL", 0},
    {"Certificate Authority", "CERTSERV", 0},
    {"COM+ REGDB Writer", "COMPDB", 0},
    {"NTDS", "NTDS", 0},
    {"Bootable", "BOOTABLE", 0},
    {"DHCP Jet Writer", "DHCP", 0},
    {"Event Log Writer", "EVENTLOG", 0},
    {"Removable Storage Manager", "RSM", 0},
    {"Remote Storage", "RSS", 0},
    {"TermServLicensing", "TLS", 0},
    {"WMI Writer", "WMI", 0},
    {"IIS Metabase Writer", "IIS", 0},
    {"Cluster Service Writer", "CLUSTERDB", 0},
    {"Cluster Database", "CLUSTERDB", 0},
    {"WINS Jet Writer", "WINSDB", 0},
    {"BITS Writer", "BITS", 0},
    {"FSRM Writer", "FSRM", 0},
    {"DFS Replication service writer", "DFSR", 0},
    {"", "", 0},
};

constexpr WriterRow vssSystemStateTable[] = {
    {"System Writer", "SYSFILES", 24951},   {"Registry Writer", "REGISTRY", 15061},
    {"FRS Writer", "SYSVOL", 15092},        {"Certificate Authority", "CERTSERV", 15099},
    {"COM+ REGDB Writer", "COMPDB", 13011}, {"NTDS", "NTDS", 15066},
    {"ASR Writer", "ASR", 13043},           {"", "", 0},
};

constexpr WriterRow vssSystemServicesTable[] = {
    {"DHCP Jet Writer", "DHCP", 13046},
    {"Event Log Writer", "EVENTLOG", 15062},
    {"Removable Storage Manager", "RSM", 13009},
    {"Remote Storage", "RSS", 13047},
    {"TermServLicensing", "TLS", 13048},
    {"WMI Writer", "WMI", 13014},
    {"IIS Metabase Writer", "IIS", 13049},
    {"Cluster Service Writer", "CLUSTERDB", 15068},
    {"WINS Jet Writer", "WINSDB", 13050},
    {"BITS Writer", "BITS", 13045},
    {"", "", 0},
};

const char* const kClusterDbOnCluster = "Cluster Database";
const char* const kClusterDbElsewhere = "Cluster Service Writer";

// A null on either side never matches, so look-ups given a null name or synonym end as not found.
bool same(const char* a, const char* b) { return a && b && StriCmp(a, b) == 0; }

const WriterRow* byName(const WriterRow* table, const char* name) {
  for (const WriterRow* r = table; r->name[0]; ++r)
    if (same(r->name, name)) return r;
  return nullptr;
}

const WriterRow* bySynonym(const WriterRow* table, const char* synonym) {
  for (const WriterRow* r = table; r->name[0]; ++r)
    if (same(r->synonym, synonym)) return r;
  return nullptr;
}

// Stops at the first message number 0, so it suits only the two tables whose real rows all have
// one. Looking for 0 finds nothing.
const WriterRow* byMsg(const WriterRow* table, unsigned msg) {
  for (const WriterRow* r = table; r->msg != 0; ++r)
    if (r->msg == msg) return r;
  return nullptr;
}

// The copy is bounded by the fixed synonym size, not by the caller's buffer, so synOut needs that
// much room. When nothing matches it is left untouched.
int synonymOf(const WriterRow* r, char* synOut) {
  if (!r) return 0;
  copyTo(synOut, r->synonym, CLM_WRITER_SYNONYM_SIZE);
  return 1;
}

int msgOf(const WriterRow* r, unsigned* msgOut) {
  if (!r) return 0;
  if (msgOut) *msgOut = r->msg;
  return 1;
}

}  // namespace

int clmLookupSystemStateSynonym(char* synOut, const char* writer) {
  return synonymOf(byName(vssSystemStateTable, writer), synOut);
}

int clmLookupSystemServiceSynonym(char* synOut, const char* writer) {
  return synonymOf(byName(vssSystemServicesTable, writer), synOut);
}

int clmLookupSystemServiceWriterName(char* nameOut, const char* synonym) {
  const WriterRow* r = bySynonym(vssSystemServicesTable, synonym);
  // Without a match nameOut keeps its old content, whereas clmLookupVssWriterName overwrites it
  // with the synonym.
  if (!r) return 0;
  copyTo(nameOut, r->name, CLM_WRITER_NAME_SIZE);
  return 1;
}

int clmLookupSystemStateNlsId(char* synOut, unsigned msgNum) {
  return synonymOf(byMsg(vssSystemStateTable, msgNum), synOut);
}

int clmLookupSystemServiceNlsId(char* synOut, unsigned msgNum) {
  return synonymOf(byMsg(vssSystemServicesTable, msgNum), synOut);
}

int clmGetSystemStateNlsId(unsigned* msgOut, const char* synonym) {
  return msgOf(bySynonym(vssSystemStateTable, synonym), msgOut);
}

int clmGetSystemServiceNlsId(unsigned* msgOut, const char* synonym) {
  return msgOf(bySynonym(vssSystemServicesTable, synonym), msgOut);
}

char* clmLookupVssWriterSynonym(const char* writer) {
  if (!writer) return nullptr;
  const WriterRow* r = byName(vssWritersTable, writer);
  // Known or not, the caller gets a copy of its own to free, never a pointer into the table.
  return StrDup(r ? r->synonym : writer);
}

int clmLookupVssWriterName(char* nameOut, const char* synonym) {
  if (same(synonym, CLM_CLUSTERDB_SYNONYM)) {
    copyTo(nameOut, fsubIsClusterEnabled() == 1 ? kClusterDbOnCluster : kClusterDbElsewhere,
           CLM_WRITER_NAME_SIZE);
    return 1;
  }
  const WriterRow* r = bySynonym(vssWritersTable, synonym);
  // With a null synonym there is no match and copyTo stores the empty text.
  copyTo(nameOut, r ? r->name : synonym, CLM_WRITER_NAME_SIZE);
  return r ? 1 : 0;
}
