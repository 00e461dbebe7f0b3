// Small client services the front ends, engines and the platform's ACL code
// share: the default archive description, a signal handler's installation,
// the CRC-32 of a buffer, the checks that decide whether an object or
// system-object type may be handled here, the system-object types (their
// bits, node types, catalogue names and decoding order), the system writer
// tables, the wildcard test and the test of an encryption-key password's
// characters. Re-entrant; the tables are read-only and no lock is taken.
#pragma once

#include <cstdint>
#include <cwchar>

struct Sess_o;
struct nfDate;

// ---- Archive description and signals ----
// Room for the default archive description, terminator included.
constexpr unsigned CLM_ARCH_DESC_SIZE = 256;
// Catalogue message the default description is formed from (the date its insert).
constexpr int CLM_MSG_ARCH_DESC = 11174;

// The default archive description of today's local date into out (size
// bytes, truncated to fit, always terminated): message 11174 with the date
// text of the DATEFORMAT, or the date text alone when the message cannot be
// formed.
void GenDefaultArchDescription(char* out, unsigned size = CLM_ARCH_DESC_SIZE);
// The same for a given date.
void clmFormatArchDescription(const nfDate* date, char* out, unsigned size = CLM_ARCH_DESC_SIZE);

// Installs handler for sig with an empty mask and SA_NOCLDSTOP (a SIGCHLD
// handler hears of ended children, not of stopped ones); sigaction's result.
// The third argument has no effect.
int install_sig_handler(int sig, void (*handler)(int), int unused);

// The reflected CRC-32 of polynomial 0xEDB88320, one entry per byte value.
extern const uint32_t checksum_table[256];

// Runs the CRC over buf[0, len) from start and stores the result in *out,
// complementing neither before nor after: a caller that wants the common
// check value starts at 0xFFFFFFFF and complements the result itself. The
// result is part of the attributes stored on the server (ACL checksum), so
// the table and the step never change.
void CheckSumBuff(void* buf, unsigned len, unsigned* out, unsigned start);

// Node type of a system-object bit whose bit is not one of the known ones.
constexpr unsigned char CLM_NODE_SYSOBJ_UNKNOWN = 13;
// Catalogue message naming an unknown system object.
constexpr int CLM_MSG_SYSOBJ_UNKNOWN = 13013;

// The node type of a system-object bit (13 for any other value).
unsigned char MapSysObjTypeToNode(unsigned sysObjType);
// The system-object bit of a node type; 0 for a type no bit maps to.
unsigned MapNodeToSysObjType(unsigned char nodeType);

// The catalogue name of a system-object bit into buf of bufSize bytes
// (truncated to fit, always terminated): 1 for a known bit, 0 with the text
// of message 13013 otherwise. The empty text when the catalogue has no text.
int clmGetSystemObjectName(char* buf, unsigned sysObjType, unsigned bufSize);

// Takes the highest-ranked known bit out of mask and returns 1 with it in
// *bit; 0 (mask and *bit 0 for the bit) when no known, decodable bit is left.
// Unknown bits stay in the mask.
int clmDecodeSystemObjectName(unsigned& mask, unsigned& bit);

// 1 when name holds '*', '?' or one of the internal wildcard codes 0x18 and
// 0x19; else 0 (also for a null name).
int clmAnyWildCards(const char* name);

// The characters an encryption-key password may hold.
extern const char validEncryptPwdChars[];
extern const wchar_t validEncryptPwdCharsW[];

// 1 when the text is not empty and holds only those characters; else 0.
int isValidEncryptPwd(const char* pwd);
int isValidEncryptPwd(const wchar_t* pwd);

// ---- Whether an object type may be handled here ----
// The function under way, as the checks below receive it.
using cliFuncState_t = int;
// The function state clmCheckSysObjectType checks with.
constexpr cliFuncState_t CLM_FUNC_SYSOBJ_CHECK = 2;
// The function whose image types are decided by the snapshot check.
constexpr cliFuncState_t CLM_FUNC_SNAPSHOT_IMAGE = 21;

// Session attribute that is 1 during a proxy operation.
constexpr unsigned char CLM_SESS_PROXY_ACTIVE = 74;
// Bits of the server's function map the checks test.
constexpr unsigned CLM_FUNCMAP_V35 = 10;           // image and type 20 support
constexpr unsigned CLM_FUNCMAP_SYSOBJ = 15;        // system objects
constexpr unsigned CLM_FUNCMAP_IMAGE_SNAP = 23;    // snapshot images
constexpr unsigned CLM_FUNCMAP_SYSOBJ_NEWER = 29;  // node types 39 and 41
// The byte of the plug-in support array that answers for images, and its
// value when no plug-in serves them.
constexpr unsigned CLM_PI_SUPPORT_IMAGE = 5;
constexpr unsigned char CLM_PI_SUPPORT_NONE = 0xFF;
constexpr unsigned CLM_PI_SUPPORT_LEN = 32;

// Snapshot providers as clmCheckSnapImageAvailable receives them.
constexpr char CLM_SNAP_PROVIDER_NONE = 0;
// The feature clmCheckSnapImageAvailable asks the provider of.
constexpr int CLM_SNAP_FEATURE_IMAGE = 1;

// The answers of other layers the checks need: the session, the options'
// include/exclude list, the plug-in table and the snapshot facility. The
// start-up installs what its layers provide. A slot left null answers the
// sound way: no server capability, no proxy operation, nothing excluded, no
// plug-in support array, the platform's snapshot support (none here) and no
// snapshot facility.
struct clmSeam_t {
  // 1 when the server's function map has bit.
  int (*sessTestFuncMap)(Sess_o* sess, unsigned bit);
  // The session's boolean attribute id.
  int (*sessGetBool)(Sess_o* sess, unsigned char id);
  // 0 when the include/exclude list excludes the system-object bit.
  int (*checkSysObjExclude)(Sess_o* sess, unsigned sysObjBit);
  // 0 when the include/exclude list excludes the system writer.
  int (*checkSysWriterExclude)(Sess_o* sess, const char* writer);
  // Copies the plug-in table's support array (CLM_PI_SUPPORT_LEN bytes) into
  // array; 1, or 0 when the table has none.
  int (*getSupportArray)(unsigned char* array);
  // Whether the platform supports snapshots (1) or not (0).
  int (*supportsSnapshot)();
  // Whether a snapshot facility is available (1) or not (0).
  int (*snapshotAvailable)();
  // The provider that serves feature, requested one given: 0 and *available,
  // or the facility's error.
  int (*querySnapshotProvider)(int feature, char requested, char* available);
};
// Installs seam (copied); null removes it. Called before other threads run.
void clmSetSeam(const clmSeam_t* seam);

// 0 when objects of nodeType may be handled for function func with sess;
// else RC_TYPE_NOT_SUPPORTED_HERE,
// RC_SERVER_NO_CAPABILITY, RC_NOT_IN_PROXY, RC_SKIP_OBJECT, RC_SNAP_NO_PROVIDER or
// RC_NO_MEMORY (no process information record).
int clmCheckNodeType(unsigned char nodeType, cliFuncState_t func, Sess_o* sess);
// Whether the file layer supports the system-object type of support index.
int clmIsSupported(unsigned char supportIndex);
// clmCheckNodeType of the system-object bit's node type for function 2.
int clmCheckSysObjectType(unsigned sysObjType, Sess_o* sess);
// 0 when provider can snapshot for an image; 906, 927, 4004, 3030, 665 or
// the facility's error.
int clmCheckSnapImageAvailable(Sess_o* sess, char provider);
// 0 when the include/exclude list allows the writer, else 196.
int clmCheckValidSystemWriter(const char* writer, Sess_o* sess);

// ---- System writer tables ----
// Room of a writer name and of a synonym, terminator included: the out
// buffers of the look-ups hold at least this much.
constexpr unsigned CLM_WRITER_NAME_SIZE = 1023;
constexpr unsigned CLM_WRITER_SYNONYM_SIZE = 101;
// The synonym both cluster writers share.
constexpr const char* CLM_CLUSTERDB_SYNONYM = "CLUSTERDB";

// Writer name to synonym in the system-state (system-services) table,
// ignoring case: 1 with the synonym in synOut, else 0.
int clmLookupSystemStateSynonym(char* synOut, const char* writer);
int clmLookupSystemServiceSynonym(char* synOut, const char* writer);
// Synonym to writer name in the system-services table, ignoring case: 1 with
// the name in nameOut, else 0.
int clmLookupSystemServiceWriterName(char* nameOut, const char* synonym);
// Message number to synonym: 1 with the synonym in synOut, else 0.
int clmLookupSystemStateNlsId(char* synOut, unsigned msgNum);
int clmLookupSystemServiceNlsId(char* synOut, unsigned msgNum);
// Synonym (ignoring case) to message number: 1 with it in *msgOut, else 0.
int clmGetSystemStateNlsId(unsigned* msgOut, const char* synonym);
int clmGetSystemServiceNlsId(unsigned* msgOut, const char* synonym);
// A new copy (dsFree) of the synonym of writer in the writers' table
// (ignoring case), or of writer itself when absent; null without memory.
char* clmLookupVssWriterSynonym(const char* writer);
// The name of the writer whose synonym is synonym (ignoring case) into
// nameOut: 1. The cluster writers share theirs: on a cluster node it names
// "Cluster Database", elsewhere "Cluster Service Writer". No match: the
// synonym itself is copied and the result is 0.
int clmLookupVssWriterName(char* nameOut, const char* synonym);
