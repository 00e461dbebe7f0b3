// Backup-set loading: the answer to the sender's question which volume to
// read (the reading sizes, the volume request to the front end) and
// the table-of-contents load that gets a backup set's token from the server.
// Called by the server file-space table's loads under its lock and the session
// lock; takes no lock of its own. The session and verb calls come through the
// seam below, installed by the verb layer.
#pragma once

#include <cstdint>

struct Sess_o;
struct LinkedList_t;
class DccStatusOutput;

// Volume reading sizes sent with the volume answer; a 0 field lets
// the volume device choose its default. The verb layer sends the record's 16
// bytes as they lie in memory: the volume reader that takes them runs in this
// process and reads them back as this record.
struct pvrSpecs_t {
  uint32_t tapeBlockSize;
  uint32_t diskBlockSize;
  uint32_t tapeBufferCount;
  uint32_t diskBufferCount;
};
static_assert(sizeof(pvrSpecs_t) == 16, "the verb carries exactly 16 bytes of reading sizes");

// Each field is the value of its test flag (PVRBLOCKSIZET, PVRBLOCKSIZED,
// PVRNUMBUFFST, PVRNUMBUFFSD) when that flag is on, else 0.
void bsBuildPvrSpecs(pvrSpecs_t* specs);

// Room of the volume name in the request block, the terminating 0 included.
constexpr unsigned BS_VOLNAME_SIZE = 1280;

// The volume request the front end answers.
struct bsVolumeRequest_t {
  uint32_t tape;                     // 1 on tape, 0 in a file; the front end may change it
  char volumeName[BS_VOLNAME_SIZE];  // preset to the object-set name; the front end's answer
  uint32_t kind;                     // BS_VOLREQ_FIRST or a further volume (2, 3)
  uint32_t last;                     // always 1
};
constexpr uint32_t BS_VOLREQ_FIRST = 1;

// What the sender asks for in its GetVolumeInfo verb, as the object-set
// file-space response reports it.
constexpr int BS_ASK_FIRST_VOLUME = 4200;  // kind 1: answered without asking the user
constexpr int BS_ASK_VOLUME_KIND3 = 4201;  // kind 3
constexpr int BS_ASK_VOLUME_OTHER = 4202;  // any other kind: asked as kind 2

// Volume locations and device classes.
constexpr uint8_t BS_LOCATION_FILE = 1;
constexpr uint8_t BS_LOCATION_TAPE = 2;

// The backup-set query of the table-of-contents load.
struct bsBackupSetQuery_t {
  const char* node;   // session string 38
  const char* owner;  // session string 39
  const char* backupSetNames;
  uint8_t objectSetType;    // always BS_OBJSET_TYPE_TOC
  const char* description;  // always "*"
  const char* objSetName;
  uint8_t location;
  uint8_t dataType;
};
constexpr uint8_t BS_OBJSET_TYPE_TOC = 7;

// One backup set the query returns (allocated from the query's pool).
struct bsBackupSetEntry_t {
  const char* name;
  uint8_t hasToc;  // 1: the backup set has a table of contents
  uint64_t objSetId;
};

// The calls of other layers, installed by the verb layer (tests install
// scripted fakes). Codes pass through unchanged.
struct bsLoadCalls_t {
  int (*sessTestFuncMap)(Sess_o* sess, uint8_t function);
  uint8_t (*sessGetUint8)(Sess_o* sess, uint8_t id);
  char* (*sessGetString)(Sess_o* sess, uint8_t id);
  int (*sessFuncMapReasonRCToRC)(Sess_o* sess, uint8_t reason, uint8_t function);
  int (*cuSendGetVolumeInfoResp)(Sess_o* sess, uint8_t deviceClass, char* volumeName, void* specs,
                                 uint16_t specsLength);
  // kind 5 with the list of 8-byte object-set ids, kind 2 with null.
  int (*cuSendLoadToc)(Sess_o* sess, uint8_t kind, LinkedList_t* objSetIds, uint32_t token,
                       int unused);
  int (*cuGetLoadTocResp)(Sess_o* sess, uint32_t* token, uint8_t* state, uint16_t* abortReason,
                          uint8_t* unused, uint16_t* waitSeconds);
  // Appends the matching backup sets (bsBackupSetEntry_t*, from pool) to
  // out; 0, a failure, or the server's end-of-query reason (2, 42).
  int (*hlQryBackupSet)(Sess_o* sess, LinkedList_t* out, int pool, const bsBackupSetQuery_t* query);
  // Builds the backup-set status message (function state 5, message 57) on
  // the request and hands it to the status output, which asks the user and
  // may change the name and the tape flag.
  int (*ccStatusOutput)(DccStatusOutput* out, bsVolumeRequest_t* request);
  // The session's re-entrant lock: BS_SESS_GETLOCK takes, BS_SESS_FREELOCK releases.
  int (*sessLock)(Sess_o* sess, int lockType);
  int (*sessIsUnicodeEnabled)(Sess_o* sess);
  // Begins a transaction with the object-set file-space query.
  int (*cuFSObjSetQry)(Sess_o* sess, char* node, char* fsPattern, char* objSetName,
                       uint8_t* location, int keepCase, uint8_t unicode);
  // Reads the next response into the table's file-space record: 0 for a file
  // space, 121/2/42 at the end, 4219 for a confirmation, BS_ASK_* for a
  // volume question, else a failure.
  int (*cuGetFSObjSetQryResp)(Sess_o* sess, void* fsInfo);
  int (*cuConfirmRespNum)(Sess_o* sess, uint8_t response, uint16_t nextCount);
};
constexpr int BS_SESS_GETLOCK = 1;
constexpr int BS_SESS_FREELOCK = 3;
constexpr int BS_ASK_CONFIRM = 4219;  // the sender asks for a confirmation
// Null removes them; every call then fails with 131.
void bsSetLoadCalls(const bsLoadCalls_t* calls);

// Answers a volume question (ask: BS_ASK_*): the device class (tape for
// location 2 at the first volume, else as the front end answers), the volume
// name and the reading sizes. 131 without status output for a further
// volume; 102 when the request cannot be made; else the send's code.
int bsAnswerVolumeRequest(Sess_o* sess, int ask, const char* objSetName, uint8_t location,
                          DccStatusOutput* out);

// The table-of-contents load of one backup set: the first backup set the
// query returns whose name equals backupSetNames (without regard to case
// unless caseSensitive) is loaded, and its token stored in *token. With
// needToc, a match without a table of contents loads nothing. 0 with *token
// untouched when the names are empty or nothing is loaded; 244 when the
// server aborts the load; otherwise the codes of the calls.
struct bsTocLoad_t {
  const char* backupSetNames;
  const char* objSetName;
  uint8_t location;
  uint8_t dataType;
  int caseSensitive;
  int needToc;
};
int bsLoadToc(Sess_o* sess, const bsTocLoad_t* load, uint32_t* token);

// The object-set load of a server file-space table: the table's lock is held
// by the caller; the session lock is taken here. The table owns the record
// that responses are read into and decides what an added file space becomes.
struct bsObjSetLoad_t {
  const char* node;
  const char* objSetName;  // null or empty: nothing is loaded
  uint8_t location;
  int keepCase;          // 0 sends the object-set name in upper case
  DccStatusOutput* out;  // asked for further volumes; may be null
  void* fsInfo;          // the table's record each file-space response is read into
  void* ctx;
  // Adds the file space in fsInfo (the table tests its type); non-zero fails the load with 102.
  int (*add)(void* ctx, void* fsInfo);
  // Empties the table before the load and after a failure; a failed volume
  // question keeps what was read.
  void (*empty)(void* ctx);
  int refresh;  // 1: the table is refreshed in place, not emptied before the load
};
// 0 at the end of the response stream; otherwise the failure's code.
int bsObjSetLoad(Sess_o* sess, const bsObjSetLoad_t* load);
