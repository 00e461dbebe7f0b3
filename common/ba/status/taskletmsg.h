// Tasklet messages: one report from a worker thread (its DccTaskletStatus) to
// the thread that runs the status message loop, which hands it to the output
// object (statusoutput.h). No locks: a message belongs to one thread at a time.
// Ownership: a notice (waitForReply 0) belongs to the task status from
// ccAddToMsgQueue on; a prompt (waitForReply 1) stays its worker's, which
// reads the reply and destroys it; message 57 is never queued.
//
// The console output names some fields apart; the names here hold:
//   subCode -> subID, txnNumber -> retryCount, callbackCode -> sentMark,
//   status: result -> statusArg1, detailCode -> statusArg2, itemCount ->
//   statusArg3, extraFlag -> statusArg4, extraText1 -> statusText1,
//   extraText2 -> statusText2, displayName -> sysObjName, statusText ->
//   statusText3; file error: askNot -> noAsk; wait: volumeText -> volumeName,
//   deviceText -> deviceName; key: keyBuffer -> keyRecord.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/ut/nfdate.h"

class DccTaskletStatus;

// Message ids: what each message reports. The output operation of each id is
// the dispatch table of bstatusoutput.cpp.
constexpr uint16_t TM_BACKUP_START = 1;             // DccTaskletMsg
constexpr uint16_t TM_SENT = 2;                     // DccTaskletMsgSent
constexpr uint16_t TM_STATUS = 3;                   // DccTaskletMsgStatus
constexpr uint16_t TM_COMMITTED = 4;                // not sent by any worker
constexpr uint16_t TM_BACKUP_FAILED = 5;            // DccTaskletMsgFailed
constexpr uint16_t TM_BACKUP_WAIT = 6;              // DccTaskletMsgWait; prompt unless subID 6
constexpr uint16_t TM_BACKUP_REOPEN = 7;            // DccTaskletMsgReopen
constexpr uint16_t TM_BACKUP_KEY = 8;               // DccTaskletMsgKey
constexpr uint16_t TM_FS_RENAME_PROMPT = 9;         // DccTaskletMsgNamePrompt
constexpr uint16_t TM_RESTORE_START = 10;           // DccTaskletMsg
constexpr uint16_t TM_RESTORE_FINISHED = 11;        // DccTaskletMsg
constexpr uint16_t TM_RESTORING = 12;               // not sent
constexpr uint16_t TM_ENC_WRONG_KEY = 13;           // DccTaskletMsgName
constexpr uint16_t TM_RESTORED = 14;                // DccTaskletMsgRestored
constexpr uint16_t TM_RESTORE_FAILED = 15;          // DccTaskletMsgFailed
constexpr uint16_t TM_OBJ_FAILED = 16;              // DccTaskletMsgFailed
constexpr uint16_t TM_MISSING_COMPONENT = 17;       // DccTaskletMsgFailed
constexpr uint16_t TM_FILE_EXISTS = 18;             // DccTaskletMsgFileError; prompt when replaceMode 1
constexpr uint16_t TM_DISK_FULL = 19;               // DccTaskletMsgFailedPrompt (prompt)
constexpr uint16_t TM_ACCESS_DENIED = 20;           // DccTaskletMsgFileError (prompt)
constexpr uint16_t TM_RESTORE_WAIT = 21;            // DccTaskletMsgWait (prompt)
constexpr uint16_t TM_WAKEUP = 22;                  // not sent
constexpr uint16_t TM_DATA_UNAVAILABLE = 23;        // DccTaskletMsgFailed
constexpr uint16_t TM_DATA_SKIPPED = 24;            // DccTaskletMsgFailed
constexpr uint16_t TM_FILE_READONLY = 25;           // DccTaskletMsgFailed
constexpr uint16_t TM_DIR_RESTORED = 26;            // DccTaskletMsgName
constexpr uint16_t TM_SIZE_EXCEEDED = 27;           // DccTaskletMsgFailed
constexpr uint16_t TM_WAITING = 28;                 // DccTaskletMsg
constexpr uint16_t TM_RESTORE_KEY = 29;             // DccTaskletMsgKey (prompt)
constexpr uint16_t TM_WAIT_FOR_FILES = 30;          // DccTaskletMsg
constexpr uint16_t TM_RESTART_NOT_POSSIBLE = 31;    // DccTaskletMsgPrompt (prompt)
constexpr uint16_t TM_BACKUPSET_GET_VOLUME = 32;    // DccTaskletMsgBackupset (prompt)
constexpr uint16_t TM_RESTORE_REOPEN = 33;          // DccTaskletMsgReopen
constexpr uint16_t TM_RESTART_RSM_COMPLETE = 34;    // DccTaskletMsgPrompt (prompt)
constexpr uint16_t TM_RESTART_RSM_FAILED = 35;      // DccTaskletMsgPrompt (prompt)
constexpr uint16_t TM_RESTART_RSM_PROMPT = 36;      // DccTaskletMsgPrompt (prompt)
constexpr uint16_t TM_ARCHIVE_DELETE = 37;          // DccTaskletMsgNamePrompt
constexpr uint16_t TM_DEST_LARGER = 38;             // DccTaskletMsgNamePrompt (prompt)
constexpr uint16_t TM_FBF_REST_WARNING = 39;        // DccTaskletMsgNamePrompt (prompt)
constexpr uint16_t TM_REBOOT_WARNING = 40;          // DccTaskletMsgPrompt (prompt)
constexpr uint16_t TM_FILES_PROCESSED = 41;         // DccTaskletMsgFilesProcessed
constexpr uint16_t TM_NULL_SYMLINK = 42;            // DccTaskletMsgName
constexpr uint16_t TM_BACKUP_EXPIRE = 43;           // DccTaskletMsgNamePrompt
constexpr uint16_t TM_REMOTE_OPERATION = 44;        // DccTaskletMsgRemoteOperation
constexpr uint16_t TM_ARCHIVE_DELETE_CONFIRM = 45;  // DccTaskletMsgPrompt (prompt)
constexpr uint16_t TM_ENC_NOT_AUTHORIZED = 46;      // DccTaskletMsgEncNotAuthorized
constexpr uint16_t TM_ENC_SKIP_CHECKSUM = 47;       // DccTaskletMsgName
constexpr uint16_t TM_LANFREE_STATS = 48;           // DccTaskletMsgLanFreeStats
constexpr uint16_t TM_SRVFREE_STATS = 49;           // DccTaskletMsgSrvFreeStats; no output
constexpr uint16_t TM_DELETE_GROUP = 50;            // DccTaskletMsgNamePrompt
constexpr uint16_t TM_RETENTION_EVENT = 51;         // DccTaskletMsgNamePrompt
constexpr uint16_t TM_BACKUP_DELETE_CONFIRM = 52;   // DccTaskletMsgPrompt (prompt)
constexpr uint16_t TM_BACKUP_DELETE = 53;           // DccTaskletMsgNamePrompt
constexpr uint16_t TM_YES_NO_PROMPT = 56;           // DccTaskletMsgPrompt (prompt)
constexpr uint16_t TM_QUERY_BACKUPSET_VOLUME = 57;  // DccTaskletMsgBackupset, no tasklet, never queued
constexpr uint16_t TM_LAST_ID = 57;

// subID 6 on a media-mount message: a notice that asks nothing.
constexpr uint16_t TM_SUB_WAIT_NOTICE = 6;
// subID 7 on a remote-operation message from the restore side.
constexpr uint16_t TM_SUB_REMOTE_RESTORE = 7;

// sentMark values of DccTaskletMsgSent.
constexpr uint16_t TM_SENT_MARK_SENT = 69;
constexpr uint16_t TM_SENT_MARK_ASSIGNED = 96;

// replaceMode values of DccTaskletMsgFileError.
constexpr uint8_t TM_REPLACE_ASK = 1;
constexpr uint8_t TM_REPLACE_ALL = 2;
constexpr uint8_t TM_REPLACE_SKIP = 3;
constexpr uint8_t TM_REPLACE_ALL_NEWER = 4;

// opFlags bits of DccTaskletMsgRemoteOperation.
constexpr uint8_t TM_OP_SHOW_PROGRESS_BYTES = 0x02;
constexpr uint8_t TM_OP_HIDE_BYTES = 0x04;

// Copies source into *outStringP, which must still be null (a text is set at
// most once). Null source: the field stays null, 0. Else 0, or 102 when no
// memory is left (the field stays null). The copy is freed with dsFree.
int ccSetString(const char* source, char** outStringP);

class DccTaskletMsg {
 public:
  DccTaskletMsg(DccTaskletStatus* tasklet, uint16_t msgID);
  DccTaskletMsg(const DccTaskletMsg&) = delete;
  DccTaskletMsg& operator=(const DccTaskletMsg&) = delete;
  virtual ~DccTaskletMsg();

  DccTaskletStatus* taskletP;  // the sender; null only for message 57
  uint16_t msgID;
  uint16_t subID;       // TM_SUB_...; the reopen phase 1-5 on reopen messages
  uint16_t statusCode;  // status code of a status message
  int32_t msgRc;        // return code reported with the object; 0 for success
  int32_t waitForReply;  // 1 while the worker waits for the answer
  double replyTime;      // microseconds the output spent on it (think time)
};

class DccTaskletMsgName : public DccTaskletMsg {
 public:
  DccTaskletMsgName(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgName() override;
  // Copies of the texts into fsName, hlName, llName (a null one leaves its
  // field as it is): 102 when they could not be copied, else 0. The first
  // call copies them into one block the message owns.
  int ccSetFullName(const char* fs, const char* hl, const char* ll);

  char* fsName;  // owned texts
  char* hlName;
  char* llName;

 private:
  std::unique_ptr<char[]> nameBlock_;  // the names' one block, when ccSetFullName made it
  size_t nameBlockLen_ = 0;
};

class DccTaskletMsgStatus : public DccTaskletMsgName {
 public:
  DccTaskletMsgStatus(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgStatus() override;

  int32_t statusArg1;
  int32_t statusArg2;
  int32_t statusArg3;
  int32_t statusArg4;
  char* statusText1;  // owned texts
  char* statusText2;
  char* sysObjName;
  char* statusText3;
};

class DccTaskletMsgSent : public DccTaskletMsgName {
 public:
  DccTaskletMsgSent(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgSent() override;

  uint16_t retryCount;   // the tasklet's retry ordinal of the object, 0 first
  int32_t objKind;       // kind of transaction item
  uint16_t objFlags;     // the item's object-type bits
  uint64_t objSize;
  int32_t objTypeFlag4;  // 1 when the low three type bits are 4
  int32_t objTypeFlag2;  // 1 when they are 2
  uint16_t sentMark;     // TM_SENT_MARK_SENT (start) or TM_SENT_MARK_ASSIGNED
};

class DccTaskletMsgKey : public DccTaskletMsgName {
 public:
  DccTaskletMsgKey(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgKey() override;

  void* keyRecord;  // not owned: the output fills it with the key entered
  int32_t reply;
  char* keyFsName;  // not owned: valid while the worker waits
  char* keyHlName;
  char* keyLlName;
};

class DccTaskletMsgEncNotAuthorized : public DccTaskletMsgName {
 public:
  DccTaskletMsgEncNotAuthorized(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgEncNotAuthorized() override;

  char* srcFsName;  // not owned: the restore record's, valid while the worker waits
  char* srcHlName;
  char* srcLlName;
};

class DccTaskletMsgNamePrompt : public DccTaskletMsgName {
 public:
  DccTaskletMsgNamePrompt(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgNamePrompt() override;

  uint64_t objSize;
  int32_t reply;
};

class DccTaskletMsgWait : public DccTaskletMsgName {
 public:
  DccTaskletMsgWait(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgWait() override;

  char* volumeName;  // owned; null on the backup side
  char* deviceName;  // owned; null on the backup side
  int32_t mountArg1;
  int32_t mountArg2;
  int32_t reply;
};

class DccTaskletMsgFileError : public DccTaskletMsgName {
 public:
  DccTaskletMsgFileError(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgFileError() override;

  nfDate srvDate;    // modification date of the stored object
  nfDate localDate;  // of the local file; minus infinite when unknown
  uint64_t srvSize;
  uint64_t localSize;
  uint8_t replaceMode;    // TM_REPLACE_...
  int32_t variant;        // 1: the two-choice form of the access-denied prompt
  int32_t noAsk;          // 1: the output answers without asking
  uint16_t objTypeBits;   // of the stored object; low three bits choose the text
  char* localName;        // owned
  int32_t reply;
};

class DccTaskletMsgRestored : public DccTaskletMsgName {
 public:
  DccTaskletMsgRestored(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgRestored() override;
  // As ccSetFullName, into the source names.
  int ccSetSrcFullName(const char* fs, const char* hl, const char* ll);

  char* srcFsName;  // owned; the names of DccTaskletMsgName are the destination
  char* srcHlName;
  char* srcLlName;
  char* extraText;  // owned
  uint64_t objSize;
  uint8_t objType;
  int32_t restArg1;
  int32_t restArg2;

 private:
  std::unique_ptr<char[]> srcBlock_;  // the source names' one block
  size_t srcBlockLen_ = 0;
};

class DccTaskletMsgFailed : public DccTaskletMsgName {
 public:
  DccTaskletMsgFailed(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgFailed() override;

  int32_t failArg;
  char* failName;  // owned
  char* failText;  // owned
  int32_t failArg2;
  uint16_t failCode;
};

class DccTaskletMsgFailedPrompt : public DccTaskletMsgFailed {
 public:
  DccTaskletMsgFailedPrompt(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgFailedPrompt() override;

  int32_t reply;
  int32_t notCounted;  // set to 1 by an output that does not count the object as failed
};

// The volume request an output fills for a backup-set volume prompt.
constexpr int TM_VOLUME_NAME_SIZE = 1280;
struct tmVolRequest {
  uint32_t kind;
  char volumeName[TM_VOLUME_NAME_SIZE];
  uint32_t value1;
  uint32_t value2;
};

class DccTaskletMsgBackupset : public DccTaskletMsg {
 public:
  // volRequest stays null when it cannot be allocated: the sender treats
  // the message as out of memory (102).
  DccTaskletMsgBackupset(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgBackupset() override;

  tmVolRequest* volRequest;  // owned, zeroed at construction
};

class DccTaskletMsgReopen : public DccTaskletMsg {
 public:
  DccTaskletMsgReopen(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgReopen() override;

  char* reopenText;  // owned
};

class DccTaskletMsgPrompt : public DccTaskletMsg {
 public:
  DccTaskletMsgPrompt(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgPrompt() override;

  int32_t reply;
};

class DccTaskletMsgFilesProcessed : public DccTaskletMsg {
 public:
  DccTaskletMsgFilesProcessed(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgFilesProcessed() override;

  uint64_t filesProcessed;
};

constexpr int TM_OP_ID_BLOCK_SIZE = 32;

class DccTaskletMsgRemoteOperation : public DccTaskletMsg {
 public:
  DccTaskletMsgRemoteOperation(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgRemoteOperation() override;

  uint32_t opNumber;
  nfDate opStart;  // minus infinite at construction
  uint8_t* opIdBlock;  // owned copy of TM_OP_ID_BLOCK_SIZE bytes, or null
  uint8_t opKind;   // 3 is printed differently
  uint8_t opState;  // 1-4 and 9 printed by name
  char* srcFsName;  // owned texts
  char* srcHlName;
  char* srcLlName;
  char* dstFsName;
  char* dstHlName;
  char* dstLlName;
  uint64_t opBytes;
  char* opText1;  // owned texts
  char* opText2;
  uint8_t opFlag1;
  uint8_t opFlag2;
  uint8_t opFlags;  // TM_OP_...
  // Copies TM_OP_ID_BLOCK_SIZE bytes into opIdBlock (which must be null):
  // 0, or 102 when no memory is left.
  int ccSetIdBlock(const uint8_t* block);
};

class DccTaskletMsgLanFreeStats : public DccTaskletMsg {
 public:
  DccTaskletMsgLanFreeStats(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgLanFreeStats() override;

  uint64_t bytesSent;  // through the storage agent
  uint64_t bytesRecv;
  uint64_t dataBytesSent;
  uint64_t dataBytesRecv;
};

class DccTaskletMsgSrvFreeStats : public DccTaskletMsg {
 public:
  DccTaskletMsgSrvFreeStats(DccTaskletStatus* tasklet, uint16_t msgID);
  ~DccTaskletMsgSrvFreeStats() override;

  uint64_t srvfreeBytes;  // bytes moved server-free
};
