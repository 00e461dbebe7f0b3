// What the backup walk asks of the backup pipeline above it: the producer
// transaction object (its set-up, the per-spec block and the item
// operations), the backup controller's counts and request queue, and the
// journal daemon's client; with the plain records the two share. The pipeline
// installs the calls (txnInstallWalkCalls) at start-up and before it makes a
// controller or a producer, so every walk that holds a producer, a controller
// or a journal endpoint finds them. No lock; the table is read lock-free.
#pragma once

#include <cstdint>

#include "common/ba/walk/jnlrecords.h"

struct Attrib;
struct Comm_p;
struct ServerAttrib;
struct Sess_o;
struct TxnBlock;
struct backupSpec;
struct corrSTable_t;
struct fifoObject;
struct fileSpec_t;
struct groupTable_t;
struct idObject_t;
struct txnProducerObject_t;
class DccBackupController;
class DccPISnapshot;
class DccTaskStatus;

// The backup controller's request codes (bacChangeReturnNum, bacTxnQRequest,
// bacBoolRequest, bacNewCPRequest), shared by the walk and every thread of
// the pipeline.
typedef int baCtype_t;
constexpr baCtype_t BAC_GET_ALL_REQUESTS_IN = 0;
constexpr baCtype_t BAC_NUM_PRODUCERS = 2;
constexpr baCtype_t BAC_NUM_OWN_SESS_PRODUCERS = 3;
constexpr baCtype_t BAC_NUM_PRODUCER_SESSIONS = 4;
constexpr baCtype_t BAC_NUM_CONSUMERS = 5;
constexpr baCtype_t BAC_NUM_BA_SPECS = 6;
constexpr baCtype_t BAC_SET_ALL_REQUESTS_IN = 8;
constexpr baCtype_t BAC_JBB_SPEC_COUNT = 9;
constexpr baCtype_t BAC_NEW_PRODUCER = 10;
constexpr baCtype_t BAC_NEW_CONSUMER = 11;
constexpr baCtype_t BAC_GET_CONSUMER_STARTED = 12;
constexpr baCtype_t BAC_SET_CONSUMER_STARTED = 13;
constexpr baCtype_t BAC_GET_PRODUCER_STARTED = 14;
constexpr baCtype_t BAC_SET_PRODUCER_STARTED = 15;
constexpr baCtype_t BAC_GET_MONITOR_RUNNING = 16;
constexpr baCtype_t BAC_SET_MONITOR_RUNNING = 17;
constexpr baCtype_t BAC_CLEAR_PRODUCER_IN_TRANSIT = 18;
constexpr baCtype_t BAC_SET_CONSUMER_IN_ERROR = 19;
constexpr baCtype_t BAC_SET_ABORT_PROCESSING = 20;
constexpr baCtype_t BAC_GET_ABORT_PROCESSING = 21;
constexpr baCtype_t BAC_GET_FINISHED = 22;
constexpr baCtype_t BAC_GET_COLLOCATE = 23;
constexpr baCtype_t BAC_GET_WAIT_ALL_REQUESTS = 24;
constexpr baCtype_t BAC_Q_CONSUMERS = 25;
constexpr baCtype_t BAC_Q_PRODUCERS = 26;
constexpr baCtype_t BAC_Q_CONSUMERS_CREATED = 27;
constexpr baCtype_t BAC_Q_CONSUMERS_DEATHTOKEN = 28;
constexpr baCtype_t BAC_Q_CONSUMER_IN_TRANSIT = 29;
constexpr baCtype_t BAC_Q_FIND_OTHER = 30;
constexpr baCtype_t BAC_Q_ITERATE = 31;
constexpr baCtype_t BAC_Q_REGISTER = 32;
constexpr baCtype_t BAC_Q_DEFERRED = 33;
constexpr baCtype_t BAC_Q_QUIESCED = 34;
constexpr baCtype_t BAC_Q_PROXY = 35;
constexpr baCtype_t BAC_Q_DEFERRED_COUNT = 36;
constexpr baCtype_t BAC_Q_SHARING = 37;
constexpr baCtype_t BAC_Q_PRODUCER_LIST = 38;
constexpr baCtype_t BAC_Q_PENDING_REMOVALS = 39;
constexpr baCtype_t BAC_Q_SELF_REMOVALS = 40;
constexpr baCtype_t BAC_NUM_PRODUCERS_ENDING = 41;

// The creation block the walk fills; tlInitFuncSpecInfo clears it and sets
// backType 2. The values after fileSpec are copied into funcSpecInfo_t.
struct txnFuncSpec_t {
  txnProducerObject_t* producer;
  fileSpec_t* fileSpec;
  int32_t backType;
  uint32_t specValue;
  int32_t incrFlag;
  int32_t type1Flag;
  int32_t imageFlag;
  int32_t recoverType;
  int32_t journalQuery;
  int32_t journalAllowed;
  int32_t jnlNamesWord;
  int32_t nasOpType;
  uint8_t imgKind;
  int32_t imgValue;
  DccPISnapshot* snapObjP;
  void* vssObj;
  uint8_t specByte;
  uintptr_t specWords1[5];
  uint8_t specBlock[33];
  uint8_t specFlag;
  int32_t groupOpened;
  uint32_t mcNums[4];
  uint32_t groupFsId;
  uintptr_t specWords2[2];
  uint64_t groupId;
  fileSpec_t* groupLeaderFs;
  uintptr_t specWords3[5];
  const char* specName;  // copied (32 characters at most); null or "" leaves it empty
  int32_t fsUpdateTimes;
  int32_t specWord4;
  corrSTable_t* fsTable;  // borrowed: the server's file spaces of the node, or null
  int32_t fsTableValue;
  // borrowed: in a group backup, the subgroups of the group's previous
  // version (what a differential builds on), or null
  groupTable_t* priorTable;
};

// Every slot is set by the pipeline; each answers as the pipeline's own
// function named beside it.
struct baPipelineCalls_t {
  // The producer transaction object of one producer thread (tlNewProducerTxn,
  // tlInitialzeEx, tlDeleteProducerTxn) and its session's reopen feedback
  // (tlHandleReopenCallBackProd, handed the producer).
  txnProducerObject_t* (*newProducer)(Sess_o* sess, int (*cb)(int, TxnBlock*, void*),
                                      int sparseTree, void* cbData);
  void (*initLimits)(txnProducerObject_t* p, unsigned byteLimit, unsigned short groupLimit,
                     int verboseValue);
  void (*deleteProducer)(txnProducerObject_t* p);
  int (*reopenFeedback)(Sess_o* sess, unsigned char phase, txnProducerObject_t* p, char* text);

  // The producer's settings and what it holds (tlGetTxnQ, tlGetSnapObjP,
  // tlGetIdObject, tlSetCompressStates, tlSetTxnType, tlSetTxnFilesOnly,
  // tlSetSparseTree, tlSetPluginObjP).
  fifoObject* (*txnQ)(txnProducerObject_t* p);
  DccPISnapshot* (*snapObj)(txnProducerObject_t* p);
  idObject_t* (*idObject)(txnProducerObject_t* p);
  void (*setCompressStates)(txnProducerObject_t* p, unsigned char compress, int compressAlways);
  void (*setTxnType)(txnProducerObject_t* p, uint8_t type);
  void (*setTxnFilesOnly)(txnProducerObject_t* p, uint8_t filesOnly);
  void (*setSparseTree)(txnProducerObject_t* p, int sparseTree);
  void (*setPluginObj)(txnProducerObject_t* p, void* plugin);
  // Takes the session's lock for the producer, counting the wait against its
  // queue (tlProducerSessLock; q may be null).
  int (*sessLock)(fifoObject* q, Sess_o* sess);

  // The per-spec block (tlInitFuncSpecInfo, tlCreateFuncSpecInfo,
  // tlSetFuncSpecRC, tlGetFuncSpecRC, tlSetFuncSpecfsUpdateTimes,
  // AddFailCount, tlSetProdFinished).
  void (*initFuncSpec)(txnFuncSpec_t* block);
  int (*createFuncSpec)(txnFuncSpec_t* block);
  void (*setFuncSpecRc)(txnProducerObject_t* p, int rc);
  int (*funcSpecRc)(txnProducerObject_t* p);
  void (*setFsUpdateTimes)(txnProducerObject_t* p, int update);
  void (*addFailCount)(txnProducerObject_t* p);
  int (*setProdFinished)(txnProducerObject_t* p, int finished);

  // Transactions (tlInit, tlInitGroup, tlEnd, tlAbort, tlRemoveDirEntries).
  int (*init)(txnProducerObject_t* p, int txnValue);
  int (*initGroup)(txnProducerObject_t* p, int groupLeaderSet, fileSpec_t* leaderSpec,
                   Attrib* leaderAttrib, int sysObjGroup, unsigned char* scanTypes, int txnValue);
  int (*end)(txnProducerObject_t* p);
  void (*abort)(txnProducerObject_t* p);
  int (*removeDirEntries)(txnProducerObject_t* p);

  // The item operations, one per object the walk acts on (tlBackObj,
  // tlBackRebind, tlArchFile, tlInsertObjId, tlBackImage, tlMonitorProcess,
  // tlBackMvx, tlBackQd9).
  int (*backObj)(txnProducerObject_t* p, int kind, fileSpec_t* spec, Attrib* attrib);
  int (*backRebind)(txnProducerObject_t* p, fileSpec_t* spec, Attrib* attrib, unsigned newMcNum);
  int (*archFile)(txnProducerObject_t* p, int kind, fileSpec_t* spec, Attrib* attrib,
                  ServerAttrib* srvAttrib, char* description);
  int (*insertObjId)(txnProducerObject_t* p, uint64_t objId, uint64_t groupId);
  int (*backImage)(txnProducerObject_t* p, int kind);
  int (*monitorProcess)(txnProducerObject_t* p);
  int (*backMvx)(txnProducerObject_t* p, int kind);
  int (*backQd9)(txnProducerObject_t* p, int kind);
  // Marks a directory the walk sends itself as known to the producer's
  // sparse tree (tlAddToSparseTree); 0 or 102.
  int (*addToSparseTree)(txnProducerObject_t* p, fileSpec_t* dir, Attrib* attrib);

  // The backup controller (DccBackupController::bacChangeReturnNum,
  // bacRequestHandler, bacGetTaskObject).
  int (*changeReturnNum)(DccBackupController* c, baCtype_t which, int change, char* fsName);
  int (*requestHandler)(DccBackupController* c, Sess_o* sess, backupSpec* spec);
  DccTaskStatus* (*taskObject)(DccBackupController* c);

  // The journal daemon's client (jnlNotify, jnlQuery,
  // JnlStartQueryResponseThread, jnlEndQueryResponseThread, jnlNextQueryResp,
  // jnlClose of a response pipe).
  int (*jnlNotify)(Comm_p* sess, const char* server, const char* node, const char* object,
                   long objectTime, unsigned short objectType, jnlFlag flag, int async);
  int (*jnlQuery)(Comm_p* sess, Comm_p** resp, const char* server, const char* node, fileSpec_t* fs,
                  int subdirs);
  int (*jnlStartReader)(Comm_p* sess, Comm_p* resp, fifoObject* queue,
                        jnlQueryRespThreadArgs* args);
  int (*jnlEndReader)(jnlQueryRespThreadArgs* args);
  fileSpec_t* (*jnlNextResp)(Comm_p* sess, Comm_p* resp, long* objectTime,
                             unsigned short* objectType, unsigned* hitCount, jnlFlag* action,
                             char*** parts, fifoObject* queue);
  int (*jnlCloseResp)(Comm_p* sess, Comm_p* resp);
};

// Kept, not copied; null takes them out again.
void baSetPipelineCalls(const baPipelineCalls_t* calls);
// The installed calls, or null before the pipeline installed them.
const baPipelineCalls_t* baGetPipelineCalls();
// The installed calls, for a caller that holds what only the pipeline makes
// (a producer, a controller, a journal endpoint), so they are installed.
inline const baPipelineCalls_t& baPipe() { return *baGetPipelineCalls(); }
