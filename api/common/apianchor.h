// The interface library's handles: the process-wide list of anchors, each with
// its per-handle data block, the lent-buffer array of a handle, and the
// call-sequence table every call on a handle is checked against. Called by
// every exported call that takes a handle. The list is guarded by
// anchor_mutex; a lent-buffer array by its own mutex and condition.
#pragma once

#include <pthread.h>

#include <cstdint>

class clientOptions;
struct Sess_o;
struct corrSTable_t;
struct ExtDataVerb;
struct ApiBinding;
struct TxnInfo;
struct SendInfo;
struct getInfo_t;
struct queryInfo_t;

// Eye-catchers of a live anchor and of its data block.
constexpr uint32_t AN_ANCHOR_MAGIC = 0x22222222;
constexpr uint32_t AN_DATA_MAGIC = 0x11111111;

// Longest password, key and names the library takes, without the terminator.
constexpr int API_PASSWORD_MAX = 64;
constexpr int API_APPLTYPE_MAX = 16;
constexpr int API_GENKEY_MAX = 59;

// The call-sequence states. States 1 and 16 are only named as the next
// states of the two terminate events: no handle is ever in them.
enum apiState_t : int16_t {
  AN_ST_ENDED = 1,
  AN_ST_GET_BEGUN = 2,          // restore or retrieve begun
  AN_ST_GET_BEGUN_MC = 3,       // the same, a class bound
  AN_ST_GET_OBJ = 4,            // receiving an object
  AN_ST_GET_OBJ_MC = 5,         // the same, a class bound
  AN_ST_QUERY = 6,              // query in progress
  AN_ST_QUERY_MC = 7,           // the same, a class bound
  AN_ST_SEND_OBJ = 8,           // sending an object
  AN_ST_IDLE = 9,               // signed on, idle
  AN_ST_IDLE_MC = 10,           // idle, a class bound
  AN_ST_TXN = 11,               // in a transaction
  AN_ST_TXN_MC = 12,            // in a transaction, a class bound
  AN_ST_TXN_RETEVENT = 14,      // in a transaction after a retention event
  AN_ST_TXN_MC_RETEVENT = 15,   // the same, a class bound
  AN_ST_ENDED_BUFFERS_OUT = 16,
};

// The event each call of the newer family raises (wire-stable numbers).
enum apiEvent_t : int16_t {
  AN_EV_BEGIN_GET_DATA = 1,
  AN_EV_BEGIN_QUERY = 2,
  AN_EV_BEGIN_TXN = 3,
  AN_EV_BIND_MC = 4,
  AN_EV_CHANGE_PW = 5,
  AN_EV_DELETE_FS = 6,
  AN_EV_DELETE_OBJ = 7,
  AN_EV_END_GET_DATA = 8,
  AN_EV_END_GET_OBJ = 9,
  AN_EV_END_QUERY = 10,
  AN_EV_END_SEND_OBJ = 11,
  AN_EV_END_TXN_COMMIT = 12,
  AN_EV_GET_DATA = 13,
  AN_EV_GET_NEXT_QOBJ = 14,
  AN_EV_GET_OBJ = 15,
  AN_EV_REGISTER_FS = 18,
  AN_EV_SEND_DATA = 19,
  AN_EV_SEND_OBJ = 20,
  AN_EV_TERMINATE = 21,
  AN_EV_UPDATE_FS = 22,
  AN_EV_END_TXN_ABORT = 24,
  AN_EV_UPDATE_OBJ = 25,
  AN_EV_LOG_EVENT = 26,
  AN_EV_QUERY_SESS_OPTIONS = 28,
  AN_EV_SET_ACCESS = 29,
  AN_EV_QUERY_ACCESS = 30,
  AN_EV_DELETE_ACCESS = 31,
  AN_EV_RENAME_OBJ = 32,
  AN_EV_REMOTE_INIT = 33,
  AN_EV_REMOTE_BEGIN = 34,
  AN_EV_REMOTE_REF = 35,
  AN_EV_REMOTE_CANCEL = 36,
  AN_EV_REMOTE_PROGRESS = 37,
  AN_EV_GROUP_HANDLER = 38,
  AN_EV_SEND_IMAGE_OBJ_RTRV = 39,
  AN_EV_RETENTION_EVENT = 40,
  AN_EV_TERMINATE_BUFFERS_OUT = 41,
};

// One row of the call-sequence table: in state, event leads to next.
struct apiSeqRow {
  int16_t state;
  int16_t event;
  int16_t next;
};
// The table, grouped by state, ended by a row whose state is -1.
extern const apiSeqRow sTable[];

// One slot of a lent-buffer array.
struct SESSBUFFBLOCK {
  uint32_t inUse;
  ExtDataVerb* verb;  // the verb buffer whose data area is lent
  char* data;         // the pointer into it that the caller received
  uint32_t size;
};

// The lent buffers of one handle; one zero-filled block with count slots
// behind it. Slot 0 is never handed out: buffer handles are 1 to count - 1.
struct SESSBUFFARRAY {
  uint8_t count;  // buffers + 1
  uint8_t free;   // slots not lent
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  SESSBUFFBLOCK slot[1];
};

// One handle's data; zero-filled at creation.
struct DSDATA {
  uint32_t magic;
  uint16_t state;    // the committed call-sequence state
  uint16_t pending;  // the state the last successful check chose; 0 when none
  char* configFile;  // heap text reported by the session information
  char* password;    // 65-byte heap buffer; wiped before it is freed
  Sess_o* session;
  corrSTable_t* fsTable;
  // Multithread mode: the handle's own options object; single-thread mode:
  // the process-wide one, which the handle does not own.
  clientOptions* options;
  char applType[API_APPLTYPE_MAX + 1];
  char dirDelimiter;
  uint32_t useUnicode;
  uint8_t encryptFlags;  // 0x81 DES-56, 0x82 AES-128, +0x40 generated for the session
  char encryptKeyPassword[API_PASSWORD_MAX + 1];
  char generatedKey[API_GENKEY_MAX + 1];
  uint32_t useKvrBuffers;
  uint8_t numKvrBuffers;
  SESSBUFFARRAY* buffers;
  // Initialised only when the handle lends buffers.
  pthread_mutex_t bufferMutex[2];
  uint32_t tocToken;    // table-of-contents set token, 0 when none
  uint32_t sqlInBackup;
  ApiBinding* binding;  // the object bound last; kept across transactions
  TxnInfo* txn;         // the open transaction, or null
  SendInfo* send;       // the object being sent, or null
  void* accessRules;    // heap rule buffer of the last access-rule query, or null
  // The remote operation a successful definition made, until it begins.
  uint8_t remoteDefined;
  uint8_t remoteMover;
  uint8_t remoteOperation;
  getInfo_t* getInfo;   // the restore or retrieve in progress, or null
  queryInfo_t* query;   // the query state, made by the first query
};

// One handle.
struct S_DSANCHOR {
  uint32_t magic;
  uint32_t handle;
  DSDATA* data;
  S_DSANCHOR* next;
  S_DSANCHOR* previous;
};

void anMutexInit();
void anMutexDestroy();

// Appends a new anchor and data block (state 9). 2041 in single-thread mode
// while a handle exists; 102 without memory (nothing is left behind).
int anCreateAnchor(S_DSANCHOR** out);
// 2014 when no live anchor has the number.
int anFindAnchor(uint32_t handle, S_DSANCHOR** out);
// Frees all the handle owns, unlinks and frees the anchor; 2014 when unknown.
int anDeleteAnchor(uint32_t handle);
// Checks event against the handle's state and records the pending state:
// 0, 109 for a null anchor, 2041 when out of sequence. The state stays.
int anRunStateMachine(S_DSANCHOR* anchor, int16_t event);
// Commits the pending state: 0, 109 for a null anchor, 115 when none waits.
int anFinishStateMachine(S_DSANCHOR* anchor);
// Whether any handle exists.
bool anAnyAnchor();

// The lent-buffer array for n buffers (1 to 127); null with *rc 102 or the
// mutex or condition code.
SESSBUFFARRAY* new_sbArray(char n, long* rc);
void delete_sbArray(SESSBUFFARRAY* a);
// The lowest free slot from 1 up, waiting while none is free; 0 when none.
uint8_t sbCreateBlock(SESSBUFFARRAY* a, ExtDataVerb* verb, char* data, unsigned size);
// 0, or 2045 when the slot's data pointer is not data (the slot stays lent).
int sbRemoveBlock(SESSBUFFARRAY* a, uint8_t handle, char* data);
SESSBUFFBLOCK* sbFindBlock(SESSBUFFARRAY* a, uint8_t handle, char* data);

// The child-signal guard of sessions that use the trusted agent: blocks
// SIGCHLD once per process, saving the disposition and mask, and restores
// them. The sigprocmask result.
int UxoUnblockSigcld();
int UxoResetSigs();
