// The restore family of inter-client verbs: the restore defaults answered
// to diBeginRestore, the reader of one diRestore request, the per-object
// result diRestoreResp, and the prompts (and their answers) that the
// browser status output exchanges during an operation: file exists,
// backup-set volume, media mount, encryption key and file-space rename.
// Called in the session thread that owns the browser session.
//
// Where these verbs depart from the catalogue:
//   diBeginRestoreResp  variable area at 49, total length 50 + texts
//   diEncryptKey        four zero 32-bit words at 26-41, variable area at
//                       42, total length 43 + texts (one trailing zero byte)
//   every text          big-endian UCS-2 without tag, also where the
//                       catalogue types the field as text
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

struct Sess_o;
struct RestoreSpec_t;
struct ServerAttrib;
class DccRestoreGlobalData;

// Sizes of the fields the reader copies raw: a descriptor longer than its
// field, or one that runs past the verb, refuses the request (136).
constexpr unsigned DICU_OBJINFO_MAX = 1536;
constexpr unsigned DICU_QRYRESP_MAX = 3056;
constexpr unsigned DICU_KEY_VERIFIER_MAX = 79;
// The key buffer of the encryption-key answer, and the most key text a
// deciphered verifier gives.
constexpr unsigned DICU_KEY_BUF = 64;
constexpr unsigned DICU_KEY_TEXT_MAX = 63;
// A destination this long or longer is not taken (128).
constexpr unsigned DICU_DEST_FIELD_LIMIT = 9213;
// destHL of a per-object result is shortened to this many bytes.
constexpr unsigned short DICU_DEST_HL_MAX = 1023;
// The answer of the encryption-key prompt that carries a key.
constexpr unsigned short DICU_RESP_KEY_GIVEN = 140;

// The restore context of one browser restore, made on the first request of
// a list and freed when the exchange ends: the operation's engine objects
// (kept and freed by the agent's restore handlers) and what the reader keeps
// of the latest request besides the engine's own records. Allocated zeroed
// from its own pool; everything of the operation lives in that pool.
class DccRestoreController;
class DdiBStatusOutput;
struct corrSTable_t;
struct diRestCallBackData_t;
struct mvxObject_t;
struct zelObject_t;
struct LinkedList_t;
struct diRestSpecLink_t;
struct PrivDiRestData_t {
  DccRestoreController* controller;
  DdiBStatusOutput* statusOutput;
  int32_t pool;
  RestoreSpec_t* spec;
  uint64_t imageSize;
  char hl[1024];
  char ll[257];
  corrSTable_t* fsTable;
  diRestCallBackData_t* callBackData;
  char fsName[1025];
  unsigned char objInfo[DICU_OBJINFO_MAX];
  uint16_t objInfoLen;
  // Room for a "/" the destination checks append.
  char destination[2305];
  unsigned char baseObjInfo[DICU_OBJINFO_MAX];
  uint16_t baseObjInfoLen;
  mvxObject_t* mvxObject;
  LinkedList_t* mvxItems;
  int32_t fsTableLoadType;  // 0 not loaded, 1 from a local backup set, 2 from the server
  LinkedList_t* vssRequests;
  int32_t stopFlag;
  // Every request made for the operation, so that their names go with it.
  diRestSpecLink_t* specs;
  // The application-server object of the latest application request.
  zelObject_t* zelObject;
  // The mail-server items as the restore engine takes them, beside mvxItems.
  LinkedList_t* mvxEngineItems;
  // A virtual-server session made for this operation alone (the session
  // thread keeps none of its own): freed with the context.
  Sess_o* ownVSSess;
};

// The values of a diRestore request that the reader hands back to the
// handler; texts in the local code set, cut to their buffers.
struct dicuRestoreReq_t {
  uint16_t confirms;
  uint8_t restoreType;
  uint8_t finished;
  uint32_t fsID;
  uint8_t overwrite;
  uint8_t bsIsLocal;
  uint8_t bIsGroupLeader;
  uint32_t tocSetToken;
  char groupPathName[1024];
  uint32_t zelType;
  char zelInstanceName[66];
  uint8_t bIsZelFile;
  uint8_t bActivatedb;
  uint8_t bApplyLogs;
  uint32_t actionType;
  char mvxCfgPath[1281];
  unsigned char qryRespData[DICU_QRYRESP_MAX];
  uint16_t qryRespDataLen;
  uint32_t backDelType;
  char virtualFS[1024];
  char virtualHL[257];
  uint8_t eventType;
  char requestToken[257];
  char vssRMSList[1024];
  char vssRestOpts[1024];
  uint8_t bLockGroup;
  uint8_t bIsolateGroup;
  uint8_t bInplace;
  char altQd9DbName[258];
  char altQd9DbPath[2048];
  char altQd9dbLogPath[2048];
  char altQd9dbContPath[258];
};

// The defaults of a browser restore from the connection's options (REPLACE,
// TAPEPROMPT, SUBDIR, SKIPNTPERMISSIONS, SKIPNTSECURITYCRC, DISABLENQR and
// whether the server forces each) and the server session's archive-delete
// permission. dataP is not used. The send's result.
int dicuSendBeginRestoreResp(Sess_o* serverSess, Sess_o* browserSess, void** dataP);

// Reads the diRestore verb in the browser session's buffer into the
// request, the controller's global data (either may be null: nothing of
// theirs is written), the context, the object's server attributes and the
// values handed back. The connection's options TAPEPROMPT,
// SKIPNTPERMISSIONS and SKIPNTSECURITYCRC take the request's values. 0;
// 113 for a verbVersion other than 1 (nothing decoded); 136 for a field
// outside the verb, a raw field longer than its buffer or a text that
// cannot be converted (nothing further decoded); 128 for a destination of
// 9213 bytes or more, after every other field.
int dicuGetRestoreRequest(DccRestoreGlobalData* global, RestoreSpec_t* spec, Sess_o* browserSess,
                          PrivDiRestData_t* ctx, ServerAttrib* attr, dicuRestoreReq_t* out);

// One object's result; reopenTime and genericString may be null. destHL
// over 1023 bytes is shortened in place. The send's result, then (after a
// successful send) the flush's.
int dicuSendRestoreResp(Sess_o* browserSess, unsigned msgType, unsigned fsID, char* srcHL,
                        char* srcLL, char* destFS, char* destHL, char* destLL,
                        unsigned long long fileSize, char* reopenTime, unsigned resultCode,
                        unsigned type, unsigned compGroupType, char* genericString);

int dicuSendFileExist(Sess_o* browserSess, char* serverPath, char* destFS, char* destHL,
                      char* destLL, nfDate srcDate, unsigned long long srcSize, nfDate destDate,
                      unsigned long long destSize, unsigned char replaceFile, int accessDenied,
                      int fileInUse);

// The backup-set volume prompt and its answer: volumeName takes at most
// 1023 bytes and its terminator. The answer: 0, 113 for another version,
// 136 for another verb or a damaged field, 101 for a failed receive below
// 0, else the receive's code.
int dicuGetVolumeInfoReq(Sess_o* browserSess, unsigned char volumeOrder,
                         unsigned char volumeNumber);
int dicuGetVolumeInfoResp(Sess_o* browserSess, unsigned char* volumeType, char* volumeName,
                          int* resp);

int dicuSendMediaMount(Sess_o* browserSess, char* devClassName, char* volumeName, char* srcFS,
                       char* srcHL, char* srcLL, char* destFS, char* destHL, char* destLL,
                       int skipTapeVolumeSupported);

// The encryption-key prompt and its answer. key is DICU_KEY_BUF bytes; it
// is written only when the answer is 140 and its key could be read (and
// deciphered with the browser session's key when the browser sent it
// enciphered). Every copy of the key this function made is wiped before it
// returns. 0 with *resp; 113, 136, 101 or the receive's code; a cipher
// failure's code (key untouched).
int dicuSendEncKey(Sess_o* browserSess, char* fs, char* hl, char* ll);
int dicuGetEncKeyResp(Sess_o* browserSess, char* key, unsigned short* resp);

int dicuSendAutoFsRename(Sess_o* browserSess, char* fsName);
