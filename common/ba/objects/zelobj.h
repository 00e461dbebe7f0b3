// The application-server object: one conversation with an application-server
// plug-in (type 10) that locks a node's configuration repository and names
// the directory of files to back up, prepares and ends restores, lists its
// local installations and takes the application server's password. Used by
// the ZEL commands on the command's thread; the plug-in's init entry runs
// under the loader's mutex, the other entries without a lock.
//
// Every entry takes (input block, output block) and answers a 16-bit code.
// Blocks are zero-filled, fields in host byte order, texts NUL-terminated;
// byte positions from the start of the block:
//
// Init in (ZEL_INIT_IN_LEN): stVersion 1 @0; host version, release, level
//   @2, @4, @6; ZELHOME @8, ZELNDHOME @1288, ZELEXPHOME @2568 (1280 each);
//   host service object (a pointer, 8 bytes) @3848. Init out 12 bytes.
// Open in 1288: stVersion 1 @0; trace file name @2 (1286).
//   Out 8: stVersion 1 @0; session handle (u32) @4.
// Close, end restore, next query object, end query in 8: stVersion 1 @0;
//   handle @4. Out 2 (stVersion 1), next object 1636 (stVersion 2).
// Prepare backup and prepare restore in 1044: stVersion 1 @0; server kind
//   @4; node @8 (1024); force unlock @1032; offline @1036; handle @1040.
//   Prepare-backup out 1290: stVersion 2 @0; file-list location @2 (1280);
//   application-server version, release, level (i16) @1282, @1284, @1286;
//   lock reason (i16) @1288. Prepare-restore out 8: stVersion 2 @0; version,
//   release, level @2, @4, @6.
// End backup in 12: stVersion 1 @0; offline @4; handle @8. Out 2.
// Begin query in 12: stVersion 1 @0; handle @4; server kind @8. Out 2.
// Set password in 1552: stVersion 1 @0; handle @4; server kind @8; node @12
//   (256); user @268 (256); password prompt @524 (1028). Out 2.
#pragma once

#include <cstddef>
#include <cstdint>

struct Attrib;
struct Sess_o;
struct Plugin_t;

constexpr int RC_ZEL_NO_PLUGIN = 4004;
constexpr int RC_ZEL_NOT_ROOT = 928;
constexpr int RC_ZEL_SERVER_TOO_OLD = 58;
// Answers of the next-object entry.
constexpr int RC_ZEL_QOBJ_MORE = 5116;
constexpr int RC_ZEL_QOBJ_END = 5115;
constexpr int RC_ZEL_QOBJ_NONE = 5117;

constexpr int ZEL_MSG_OFFLINE_IGNORED = 1554;
constexpr unsigned ZEL_SERVER_FUNC_BIT = 29;   // the server keeps application-server backups
constexpr int ZEL_OFFLINE_LEVEL_MAX = 5201;    // the last plug-in level that works offline

// Server kinds the plug-in is told.
constexpr uint32_t ZEL_KIND_ND = 1;
constexpr uint32_t ZEL_KIND_APP = 2;

// Entry slots of a type-10 plug-in.
enum zelSlot : unsigned {
  ZEL_SLOT_INIT = 0, ZEL_SLOT_TERMINATE = 1, ZEL_SLOT_PREP_SEND = 2, ZEL_SLOT_END_SEND = 3,
  ZEL_SLOT_PREP_REST = 4, ZEL_SLOT_END_REST = 5, ZEL_SLOT_OPEN = 6, ZEL_SLOT_CLOSE = 7,
  ZEL_SLOT_BEGIN_QUERY = 8, ZEL_SLOT_END_QUERY = 9, ZEL_SLOT_NEXT_QOBJ = 10,
  ZEL_SLOT_SET_PASSWORD = 11,
};

// Block sizes and positions (see the table above).
constexpr size_t ZEL_PATH_LEN = 1280;
constexpr size_t ZEL_INIT_IN_LEN = 3856;
constexpr size_t ZEL_INIT_OUT_LEN = 12;
constexpr size_t ZEL_OFF_INIT_HOSTVER = 2, ZEL_OFF_INIT_HOME = 8, ZEL_OFF_INIT_NDHOME = 1288,
                 ZEL_OFF_INIT_EXPHOME = 2568, ZEL_OFF_INIT_SERVICE = 3848;
constexpr size_t ZEL_OPEN_IN_LEN = 1288, ZEL_OFF_OPEN_TRACE = 2, ZEL_OPEN_TRACE_LEN = 1286;
constexpr size_t ZEL_OPEN_OUT_LEN = 8, ZEL_OFF_OPEN_HANDLE = 4;
constexpr size_t ZEL_HANDLE_IN_LEN = 8, ZEL_OFF_HANDLE = 4;
constexpr size_t ZEL_SHORT_OUT_LEN = 2;
constexpr size_t ZEL_PREP_IN_LEN = 1044, ZEL_OFF_PREP_KIND = 4, ZEL_OFF_PREP_NODE = 8,
                 ZEL_PREP_NODE_LEN = 1024, ZEL_OFF_PREP_FORCE = 1032, ZEL_OFF_PREP_OFFLINE = 1036,
                 ZEL_OFF_PREP_HANDLE = 1040;
constexpr size_t ZEL_PREP_SEND_OUT_LEN = 1290, ZEL_OFF_PSO_LOCATION = 2, ZEL_OFF_PSO_VERSION = 1282,
                 ZEL_OFF_PSO_LOCK = 1288;
constexpr size_t ZEL_PREP_REST_OUT_LEN = 8, ZEL_OFF_PRO_VERSION = 2;
constexpr size_t ZEL_END_SEND_IN_LEN = 12, ZEL_OFF_ES_OFFLINE = 4, ZEL_OFF_ES_HANDLE = 8;
constexpr size_t ZEL_BEGIN_QUERY_IN_LEN = 12, ZEL_OFF_BQ_KIND = 8;
constexpr size_t ZEL_QOBJ_OUT_LEN = 1636;
constexpr size_t ZEL_SETPW_IN_LEN = 1552, ZEL_OFF_SP_KIND = 8, ZEL_OFF_SP_NODE = 12,
                 ZEL_SP_NAME_LEN = 256, ZEL_OFF_SP_USER = 268, ZEL_OFF_SP_PROMPT = 524,
                 ZEL_SP_PROMPT_LEN = 1028;

struct zelObject_t {
  Sess_o* sess;
  Plugin_t* plugin;
  uint32_t handle;  // the plug-in's session handle from the open entry
  int forceUnlock;
  int offline;
  char user[65];
  char node[65];
  int appKind;  // 1: the command's server kind is APP
  char fileListLocation[ZEL_PATH_LEN];
  int16_t appVersion, appRelease, appLevel;  // from the prepare entries
  int16_t piVersion, piRelease, piLevel;     // from the plug-in's information block
  int16_t lockReason;  // nonzero: the repository was not locked for the backup
  char passwordPrompt[1026];
};

// The host service object handed to the plug-in's init entry.
void zelSetHostService(void* service);

// The object for the session's node, or null with *rc: 4004 (no plug-in),
// 928 (not the superuser), 58 (checkServer and a server without
// application-server backups), 102, or the loader's or init entry's code.
zelObject_t* new_ZelObject(Sess_o* sess, int* rc, int checkServer);
void delete_ZelObject(zelObject_t* obj);

// version * 1000 + release * 100 + level of the plug-in.
int zelPluginLevel(const zelObject_t* obj);
uint32_t zelServerKind(const zelObject_t* obj);

int zelOpen(zelObject_t* obj);
int zelClose(zelObject_t* obj);
int zelPrepSend(zelObject_t* obj);
int zelEndSend(zelObject_t* obj);
int zelGenerateFilelist(zelObject_t* obj);
int zelPrepRest(zelObject_t* obj);
int zelEndRest(zelObject_t* obj);
int zelSetPassword(zelObject_t* obj);
// The local listing's query: begin for a server kind, next object into out
// (ZEL_QOBJ_OUT_LEN bytes), end.
int zelBeginQuery(zelObject_t* obj, uint32_t serverKind);
int zelGetNextQObj(zelObject_t* obj, unsigned char* out);
int zelEndQuery(zelObject_t* obj);

// The two application words a backup's group leader carries, so that a
// restore can compare versions: plug-in word P = 1000 + 100 * version + 10 *
// release + level; application-server word A = 1000 * version + 100 *
// release + 10 * level, plus 1 for a backup made offline. They travel in the
// first eight carried bytes of the leader's dependent attributes, big-endian.
uint32_t zelPluginWord(const zelObject_t* obj);
uint32_t zelAppServerWord(const zelObject_t* obj);
void zelSetAppWords(Attrib* attr, uint32_t pluginWord, uint32_t appWord);
void zelGetAppWords(const Attrib* attr, uint32_t* pluginWord, uint32_t* appWord);
// A restore's reading of the words: the marker (1 when the leader carries
// application-server words) and the backed-up version, release and level.
void zelDecodeAppWords(uint32_t pluginWord, uint32_t appWord, int* marker, int* version,
                       int* release, int* level);
