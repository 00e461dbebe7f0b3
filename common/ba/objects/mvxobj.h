// The mail-server object: the client's handle on one conversation with a
// mail-server plug-in (type 11), which backs up and restores the server's
// databases itself. The host fills each entry's versioned blocks and turns
// the plug-in's progress reports (MvxCallback) into the backup or restore
// status callbacks. An object serves one thread at a time; the callback
// runs on the thread that called the send or receive entry. No lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/time.h>

#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/ut/nfdate.h"
#include "common/ut/piblocks.h"

struct Sess_o;
struct TxnBlock;
struct rCallBackData;

constexpr unsigned MVX_TEXT_LEN = 4860;        // the failure text buffer of an entry
constexpr unsigned MVX_INIT_TEXT_LEN = 23020;  // the init entry's failure text buffer
constexpr unsigned MVX_PATH_LEN = 1280;
constexpr unsigned MVX_NAME_LEN = 256;
constexpr int MVX_MSG_PLUGIN_TEXT = 1608;  // the plug-in's text of a failed entry
constexpr int MVX_MSG_FILE = 1609;         // a message file's contents, to the error log
constexpr int MVX_RESULT_COMMITTED = 1319;  // an object the server already holds
constexpr uint32_t MVX_DIRECTION_BACKUP = 1;
constexpr uint16_t MVX_RECV_RESTORE = 4;  // the receive mode of a restore

// Report kinds of the plug-in's callback.
constexpr uint32_t MVX_CB_PROGRESS = 0, MVX_CB_FINISHED = 1, MVX_CB_TEXT = 2,
                   MVX_CB_OBJ_BEGIN = 3, MVX_CB_STARTING = 4, MVX_CB_OBJ_END = 6;

// Slots of the type-11 entries.
enum mvxSlot_t : unsigned {
  MVX_SLOT_INIT = 0,
  MVX_SLOT_TERMINATE = 1,
  MVX_SLOT_OPEN = 2,
  MVX_SLOT_CLOSE = 3,
  MVX_SLOT_BEGIN_QUERY = 4,
  MVX_SLOT_END_QUERY = 5,
  MVX_SLOT_NEXT_QOBJ = 6,
  MVX_SLOT_SEND = 7,
  MVX_SLOT_RECV = 8,
  MVX_SLOT_TERM = 9,
};

// The names a query asks about: whole entries of MVX_PATH_LEN bytes each,
// capacity of them in names, the first used filled.
struct mvxNameStack_t {
  uint32_t capacity;
  uint32_t used;
  char* names;
};

// The query records the host reads of the plug-in's answers (their other
// bytes are the plug-in's): the server's name and build text, and the two
// texts of a database entry.
constexpr unsigned MVX_SERVER_BUILD_OFF = 257;
constexpr unsigned MVX_SERVER_INFO_LEN = 2 * MVX_SERVER_BUILD_OFF;
constexpr unsigned MVX_DB_TEXT1_OFF = 1288;
constexpr unsigned MVX_DB_TEXT2_OFF = 2568;
constexpr unsigned MVX_DB_INFO_LEN = MVX_DB_TEXT2_OFF + MVX_PATH_LEN;
// Room for each of the other records of a query answer.
constexpr unsigned MVX_RECORD_LEN = 8192;

// The plug-in's result records of a query: its own layouts.
struct mvxApiSessInfo;
struct mvxrvqApiVersion;
struct mvxServerInfo_t;
struct mvxDbInfoEnt_t;
struct mvxQd9Info_t;
typedef int mvxQueryType;

// The blocks the entries take. Every block is zero-filled before the host
// writes it; pointers are the host's, valid for the call.
struct piMvxInitIn_t {
  uint16_t stVersion;  // 1
  uint16_t version, release, level;  // the host's: 5.5.4
  void* mvxObj;    // handed back in every callback
  void* hostUtil;  // the host service object
  char installDir[MVX_PATH_LEN];
  char optionsFile[MVX_PATH_LEN];
  char logDir[MVX_PATH_LEN];
  char errorLogName[MVX_NAME_LEN];
  char traceFile[MVX_PATH_LEN];
  char traceFlags[MVX_NAME_LEN];
  char text[MVX_PATH_LEN];  // the creator's, empty when none
  uint32_t traceMax;
  char** argv;
  char* failText;  // MVX_INIT_TEXT_LEN bytes
};
struct piMvxInitOut_t {
  uint16_t stVersion;
  uint8_t reserved1[6];
  uint32_t context;
  uint8_t reserved2[4];
  char msgFile[2308];  // a message file to log, empty when none
};
static_assert(sizeof(piMvxInitOut_t) == 2324);
static_assert(offsetof(piMvxInitOut_t, context) == 8 && offsetof(piMvxInitOut_t, msgFile) == 16);

struct piMvxCtxIn_t {  // close, end query, next query object, end
  uint16_t stVersion;
  uint16_t reserved;
  uint32_t context;
  mvxQueryType queryType;  // the query entries only
};
struct piMvxOpenIn_t {
  uint16_t stVersion;
  uint16_t reserved;
  uint32_t context;
  uint8_t reserved2[1280];
  char* text;
};
struct piMvxResultOut_t {  // close, begin query, end
  uint16_t stVersion;
  uint16_t reserved;
  int32_t result;
};
struct piMvxOpenOut_t {
  uint16_t stVersion;
  uint8_t reserved[18];
};
struct piMvxBeginQueryIn_t {
  uint16_t stVersion;  // 2
  uint16_t reserved;
  uint32_t context;
  mvxQueryType queryType;
  int32_t sel1, sel2;
  void* names;
  uint8_t date[8];
  char* pattern;
  int32_t sel5, sel6, sel4;
  char* text;
};
struct piMvxNextQObjOut_t {
  uint16_t stVersion;  // 2
  uint16_t reserved;
  uint32_t reserved2;
  mvxApiSessInfo* sessInfo;
  mvxrvqApiVersion* apiVersion;
  mvxServerInfo_t* serverInfo;
  mvxDbInfoEnt_t* dbInfo;
  mvxqryRespBackupData* backupData;
  void* reserved3;
  mvxQd9Info_t* qd9Info;
};
struct piMvxSendIn_t {
  uint16_t stVersion;  // 1
  uint16_t reserved;
  uint32_t context;
  int32_t selector;
  char* dbName;
  mvxqryRespBackupData* data;
  int32_t last;
  char* text;
};
struct piMvxRecvIn_t {
  uint16_t stVersion;  // 3
  uint16_t reserved;
  uint32_t context;
  int32_t mode;
  int32_t sel1, sel2, sel3, sel4;
  char* dbName;
  char* name2;  // null when the caller's is empty
  mvxqryRespBackupData* data;
  int32_t last;
  char* text;
  dsDate_t date;
  char* text1;  // the four optional texts: null when the caller's is empty
  char* text2;
  char* text3;
  char* text4;
  int32_t sel5, sel6, sel7;
};
struct piMvxRecvOut_t {
  uint16_t stVersion;
  uint16_t reserved;
  uint32_t received;  // objects received
};

// What the plug-in reports through MvxCallback.
struct piMvxCallBackIn {
  uint16_t stVersion;
  uint16_t reserved;
  uint32_t reserved2;
  uint32_t direction;  // MVX_DIRECTION_BACKUP, anything else a restore
  uint32_t kind;       // MVX_CB_*
  void* mvxObj;        // the object of the init block
  char* name;          // the object's name (a path)
  uint32_t count1;     // position of the object, or objects inspected
  uint32_t count2;     // number of objects, or objects attempted
  uint32_t processedHi, processedLo;
  uint32_t totalHi, totalLo;
  uint32_t sizeHi, sizeLo;
  uint32_t result;
  char* text;  // or null
};
struct piMvxCallBackOut {
  uint16_t stVersion;  // the host writes 1
  uint16_t reserved;
  uint32_t decision;  // 0 go on, 1 abort
};
constexpr uint32_t MVX_DECISION_GO_ON = 0, MVX_DECISION_ABORT = 1;

extern "C" {
typedef int16_t (*MvxCallback_t)(piMvxCallBackIn* in, piMvxCallBackOut* out);
typedef int16_t (*piMvxEntry_t)(void* in, void* out);
typedef int16_t (*piMvxTransfer_t)(void* in, void* out, MvxCallback_t callback);
}

typedef int (*mvxBackCallback_t)(int code, TxnBlock* item, void* data);

struct mvxObject_t;

// What a mail-server object does besides its plug-in: a recv slot, when
// set, answers the restore engine in place of the plug-in (for the restore
// engine's tests).
struct mvxObjectOps_t {
  int (*recv)(mvxObject_t* mvx, int32_t recvKind, const char* itemName, void* itemData,
              mvxqryRespBackupData* item, uint32_t msgBufSize, char* msgBuf, int32_t setting1,
              int32_t setting2, int32_t setting3, int32_t subDirs, const nfDate* pitDate,
              const int32_t* itemFields, int bLast);
};

struct mvxObject_t {
  const mvxObjectOps_t* ops;  // null: the plug-in
  rmCallback_t callback;      // the restore status callback
  void* cbUserData;           // the callbacks' data (the tasklet)
  rCallBackData* cbDataP;     // the restore's record of the database being received
  void* pluginData;
  Plugin_t* pluginObj;
  uint32_t context;  // the plug-in's, from its init entry
  Sess_o* sess;
  int32_t open;
  mvxBackCallback_t backCallback;
  TxnBlock* txnItem;  // the backup pipeline's, for the database being sent
  TxnBlock* backItem;  // whose file specification gets each object's name
  uint64_t lastBytes;  // bytes processed as last reported
  // The clock at the start of the send or receive, then at each progress
  // report: a report's transfer time is the time since the one before.
  timeval lastReport;
  // The first failing code of a send through the backup consumer, 0 while
  // none failed: the consumer's own report of it reaches no status count.
  int32_t sendRc;
};

// The object for sess over the first mail-server plug-in, or null with *rc:
// 102, 4004 without a plug-in, the loader's or the init entry's code.
mvxObject_t* new_MvxObject(Sess_o* sess, char* text, int* rc);
void delete_MvxObject(mvxObject_t* mvx);
int mvxOpen(mvxObject_t* mvx, int textLen, char* text);
// The entry's code, or its close result when the entry succeeded.
int mvxClose(mvxObject_t* mvx);
int mvxBeginQuery(mvxObject_t* mvx, mvxQueryType type, int sel1, int sel2, int textLen, char* text,
                  void* names, char* pattern, const uint8_t* date, int sel4, int sel5, int sel6);
int mvxGetNextQObj(mvxObject_t* mvx, mvxQueryType type, mvxApiSessInfo* a, mvxrvqApiVersion* b,
                   mvxServerInfo_t* c, mvxDbInfoEnt_t* d, mvxqryRespBackupData* e,
                   mvxQd9Info_t* f);
int mvxEndQuery(mvxObject_t* mvx, mvxQueryType type);
int mvxSend(mvxObject_t* mvx, int selector, char* dbName, mvxqryRespBackupData* data, int textLen,
            char* text, int last);
// One database received; in mode 4 a failure answers with the restore
// callback's answer to its code 88.
int mvxRecv(mvxObject_t* mvx, int mode, char* dbName, char* name2, mvxqryRespBackupData* data,
            int textLen, char* text, int sel1, int sel2, int sel3, int sel4, nfDate date, int sel5,
            char* text1, char* text2, char* text3, char* text4, int sel6, int sel7, int last);
// The restore engine's form: its stub's answer when the object has one, else
// the receive above with the request's settings.
int mvxRecv(mvxObject_t* mvx, int32_t recvKind, const char* itemName, void* itemData,
            mvxqryRespBackupData* item, uint32_t msgBufSize, char* msgBuf, int32_t setting1,
            int32_t setting2, int32_t setting3, int32_t subDirs, const nfDate* pitDate,
            const int32_t* itemFields, int bLast);
int mvxSetCallback(mvxObject_t* mvx, mvxBackCallback_t callback);
int mvxSetCBData(mvxObject_t* mvx, void* data);
int mvxSetRCallback(mvxObject_t* mvx, rmCallback_t callback, void* userData, rCallBackData* rec);
int16_t MvxCallback(piMvxCallBackIn* in, piMvxCallBackOut* out);
// The message file's contents into the error log as message 1609.
void logMsgFile(char* path);
// Puts the mail-server object's send into the backup consumer's subsystem
// calls (the database names of a mail-server request go out through it).
void mvxInstallPipelineCalls();
