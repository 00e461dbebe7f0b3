// The producer transaction object: collects the objects the backup walk
// reports on a producer thread into transactions (txnSpec_t) and puts each
// closed one on the producer's transaction queue for a consumer. The object
// belongs to its producer thread; funcSpecInfo_t's specMutex guards the
// per-spec counters that producer and consumers share.
#pragma once

#include <cstdint>

#include "common/ba/pipeline/encneeds.h"
#include "common/ba/pipeline/sparsetree.h"
#include "common/ba/status/txnblock.h"
#include "common/ba/walk/bapipecalls.h"
#include "common/fio/fioattrib.h"
#include "common/signon/sesscntl.h"

struct Sess_o;
struct fifoObject;
struct fileSpec_t;
struct LinkedList_t;
struct MutexDesc;
struct corrSTable_t;
struct groupTable_t;
struct idObject_t;
struct BackMigrLinkedList;
class DccPISnapshot;
class DccBackupController;

typedef int (*txnStatusCallback_t)(int code, TxnBlock* item, void* data);

// Codes of the backup status callback the producer sends.
constexpr int TXN_CB_PRODUCER_FAILED = 71;  // errReport carries the code

constexpr uint32_t FUNCSPEC_EYECATCHER = 0x43068e0fu;
constexpr unsigned TXN_TIMER_SECS = 59;     // a longer queue insert pings the server
constexpr unsigned TXN_NO_COMPRESS_SIZE = 1024;  // objects this small are never compressed
constexpr int TXN_ITEM_MIGRATE = 21;        // travels alone in its transaction

// Where the transaction's objects are stored; the consumer announces it.
struct txnDestInfo_t {
  uint32_t mcNum;
  uint32_t cgNum;
  int32_t cgKind;  // 0 backup, 1 archive
  int32_t isSet;   // 1 = recorded
};

// What the transactions of one backup spec share. Made zero-filled by
// tlCreateFuncSpecInfo; owned by the backup spec's transactions once the producer
// finished the backup spec (the last post-processed one frees it).
struct funcSpecInfo_t {
  uint32_t eyeCatcher;  // FUNCSPEC_EYECATCHER
  int32_t specRc;  // specMutex
  fileSpec_t* fileSpec;  // owned duplicate
  int32_t backType;      // 34 mail server, 35 database
  uint32_t specValue;
  int32_t incrFlag;
  int32_t type1Flag;  // set: never image work
  int32_t imageFlag;  // image work when type1Flag is 0
  int32_t recoverType;
  int32_t journalQuery;
  int32_t journalAllowed;
  int32_t jnlNotified;
  int32_t jnlNamesWord;  // with jnlNotified: server and node names in the final status
  int32_t finalFlag;     // specMutex; 1 = the backup spec's final, empty transaction is queued
  int32_t pendingTxns;   // specMutex; queued and not yet post-processed
  int32_t failCount;     // specMutex
  int32_t prodFinished;
  int32_t nasOpType;  // nonzero: NAS work
  uint8_t imgKind;
  int32_t imgValue;
  DccPISnapshot* snapObjP;
  void* vssObj;
  uint8_t specByte;
  uintptr_t specWords1[5];  // [1]: the system-object file specification
  MutexDesc* specMutex;
  uint8_t specBlock[33];
  uint8_t specFlag;
  int32_t groupOpened;
  uint32_t mcNums[4];
  uint32_t groupFsId;
  uintptr_t specWords2[2];
  uint64_t groupId;
  fileSpec_t* groupLeaderFs;
  uintptr_t specWords3[5];
  char specName[32];
  int32_t fsUpdateTimes;
  int32_t specWord4;
  corrSTable_t* fsTable;  // borrowed: the server's file spaces of the node, or null
  int32_t fsTableValue;
  // borrowed: in a group backup, the subgroups of the group's previous
  // version (what a differential builds on), or null
  groupTable_t* priorTable;
};

struct txnProducerObject_t;

// The creation block the walk fills is txnFuncSpec_t (bapipecalls.h).

// One transaction on a transaction queue. It, its items and their copies
// live in the pool mpId, which its post-processing destroys.
struct txnSpec_t {
  LinkedList_t* txnList;  // TxnBlock*
  uint16_t txnListCount;
  LinkedList_t* objIdList;
  uint64_t objIdGroup;
  int32_t mpId;
  uint64_t txnBytes;
  int16_t txnType;  // 6 migration, 12 remote-operation monitor
  int32_t compressAlways;
  int32_t rc;  // consumer: the transaction's result
  int32_t sysObjGroup;
  uint8_t scanTypes[4];
  int32_t groupLeaderSet;
  int32_t txnValue;
  fileSpec_t* leaderSpec;
  Attrib* leaderAttrib;
  uint16_t groupLimit;
  // Consumer fields.
  uint8_t skipFlush;
  uint8_t enhancedEnd;
  uint8_t deferMode;
  uint8_t vote;
  uint16_t voteReason;
  uint8_t voteResult;  // 1 when queued; 4: the consumer holds it for the next one
  uint16_t reasonResult;
  uint8_t deferVote;
  uint16_t deferReason;
  int32_t num_to_complete;
  int32_t lastIndex;
  int32_t nextState;
  int32_t sentInTxn;
  uint64_t bytesInTxn;
  txnDestInfo_t txnDest;
  funcSpecInfo_t* funcSpec;
  uint8_t txnFilesOnly;
  void* pluginObj;
};

constexpr uint8_t TXN_VOTE_HOLD = 4;

// The error record of status code 71.
struct txnErrReport_t {
  int32_t word0;
  int32_t word1;
  int32_t rc;
};

struct txnSparseTreeRec;

struct txnPrivProducer_t {
  Sess_o* sess;
  txnStatusCallback_t statusCallback;
  void* callbackData;
  txnStatusCallback_t migrCallback;  // kept only while txnType is 6
  uint16_t txnType;                  // 1 at creation; 6 migration
  LinkedList_t* txnList;             // items of the open transaction
  uint16_t txnListCount;
  LinkedList_t* objIdList;
  uint64_t objIdGroup;
  uint64_t lastGroupId;
  uint16_t renameCount;
  uint64_t txnBytes;
  int32_t mpId;  // pool of the open transaction; -1 none
  char* lastDest;
  char* migrFsName;
  int32_t sysObjGroup;
  uint8_t scanTypes[4];
  int32_t txnValue;
  int32_t groupLeaderSet;  // set: the transaction is never split by size or count
  fileSpec_t* leaderSpec;
  Attrib* leaderAttrib;
  void* txnTimer;
  idObject_t* idObj;
  fifoObject* txnQ;
  txnErrReport_t errReport;
  BackMigrLinkedList* bmLL;
  uint32_t byteLimit;
  uint16_t groupLimit;
  int32_t verboseValue;
  uint8_t compressState;  // 2 compress, 0 not
  int32_t compressAlways;
  txnSpec_t* curTxnSpec;  // built and not yet queued
  funcSpecInfo_t* funcSpec;
  uint8_t txnFilesOnly;
  // Missing parents: the tree's flags and records, and what it asks of the
  // walk (getAttrib, bind, serverSupports, query; the rest are the
  // producer's own and set by tlNewProducerTxn).
  spTreeState_t sparse;
  spTreeOps_t sparseOps;
  // Filled from the options by tlNewProducerTxn; the walk may put its
  // include/exclude check and function-map test in place.
  encNeedsCtx_t encEnv;
  void* pluginObj;
  DccPISnapshot* snapObjP;
  txnDestInfo_t txnDest;
};

struct txnProducerObject_t {
  txnPrivProducer_t* priv;
};

txnProducerObject_t* tlNewProducerTxn(Sess_o* sess, txnStatusCallback_t cb, int sparseTree,
                                      void* cbData);
void tlDeleteProducerTxn(txnProducerObject_t* prod);
// byteLimit in bytes, as the options hold TXNBYTELIMIT.
void tlInitialzeEx(txnProducerObject_t* prod, unsigned byteLimit, unsigned short groupLimit,
                   int verboseValue);
int tlInit(txnProducerObject_t* prod, int txnValue);
int tlInitGroup(txnProducerObject_t* prod, int groupLeaderSet, fileSpec_t* leaderSpec,
                Attrib* leaderAttrib, int sysObjGroup, unsigned char* scanTypes, int txnValue);
int tlRegMigrCB(txnProducerObject_t* prod, txnStatusCallback_t cb);
void tlSetCompressStates(txnProducerObject_t* prod, unsigned char compress, int compressAlways);
void tlSetTxnType(txnProducerObject_t* prod, uint8_t type);
void tlSetTxnFilesOnly(txnProducerObject_t* prod, uint8_t filesOnly);
void tlSetSparseTree(txnProducerObject_t* prod, int sparseTree);
// The walk's part of the sparse tree: getAttrib, bind, serverSupports and
// query of ops replace the producer's (they get the producer as ctx); the
// other slots stay the producer's.
void tlSetSparseTreeOps(txnProducerObject_t* prod, const spTreeOps_t* ops);
idObject_t* tlGetIdObject(txnProducerObject_t* prod);
int tlSetIdObject(txnProducerObject_t* prod, idObject_t* idObj);
Sess_o* tlGetSessP(txnProducerObject_t* prod);
BackMigrLinkedList** tlGetbmLL(txnProducerObject_t* prod);
funcSpecInfo_t* tlGetInfoP(txnProducerObject_t* prod);
int tlSetTxnQ(txnProducerObject_t* prod, fifoObject* q);
fifoObject* tlGetTxnQ(txnProducerObject_t* prod);
void tlSetCallback(txnProducerObject_t* prod, txnStatusCallback_t cb, void* cbData);
int tlSetSnapObjP(txnProducerObject_t* prod, DccPISnapshot* snap);
DccPISnapshot* tlGetSnapObjP(txnProducerObject_t* prod);
void tlSetPluginObjP(txnProducerObject_t* prod, void* plugin);
void* tlGetPluginObjP(txnProducerObject_t* prod);
uint16_t getTxnGroupLimit(txnProducerObject_t* prod);

// Per-spec information.
void tlInitFuncSpecInfo(txnFuncSpec_t* block);
int tlCreateFuncSpecInfo(txnFuncSpec_t* block);
int tlResetFuncSpecVssObj(txnProducerObject_t* prod, void* vssObj);
void tlSetFuncSpecfsUpdateTimes(txnProducerObject_t* prod, int update);
void tlSetFuncSpecRC(txnProducerObject_t* prod, int rc);
int tlGetFuncSpecRC(txnProducerObject_t* prod);
void tlSetGroupOpened(txnProducerObject_t* prod, uint64_t groupId);
void tlSetGroupFSID(txnProducerObject_t* prod, unsigned fsId);
void AddFailCount(txnProducerObject_t* prod);
// Frees a block no transaction owns (mutex, file specification, block).
void tlFreeFuncSpecInfo(funcSpecInfo_t* info);

// Queues the backup spec's final, empty transaction carrying funcSpecInfo_t, which
// belongs to the transactions from then on.
int tlSetProdFinished(txnProducerObject_t* prod, int finished);
void tlDestroyMP(txnProducerObject_t* prod);
int tlProducerSessLock(fifoObject* q, Sess_o* sess);

// Used by the item operations.
int InitializeTxnItem(txnPrivProducer_t* priv, unsigned index, int kind, fileSpec_t* fileSpec,
                      Attrib* attrib, void* srvAttrib, int itemValue, uint64_t objId,
                      uint32_t newMcNum, const char* description, uint64_t size,
                      TxnBlock** item);
int QueueTransaction(txnProducerObject_t* prod, int finalFlag);
// 1 when the open transaction has room for size more bytes / one more item.
int CheckTxnListSize(txnPrivProducer_t* priv, uint64_t size);
int CheckTxnListCount(txnPrivProducer_t* priv, int longNameInfo);
int UpdateLastDest(txnPrivProducer_t* priv, uint64_t size, const char* dest);
// Records the first sized object's class and copy group as the transaction's
// destination, on a LAN-free session only: backup kinds 1, 2, 4, 30 with the
// backup copy group, archive kinds 6, 25, 29, 31, 32 with the archive one.
void UpdateTxnDestInfo(txnPrivProducer_t* priv, const Attrib* attrib, uint64_t size, int kind);
// The reopen feedback of the producer's session: phases 1-5 become status
// codes 72, 73, 80, 81, 82 (others pass unchanged); the record handed to the
// status callback carries the text. 140 without a callback.
int tlHandleReopenCallBackProd(Sess_o* sess, unsigned char phase, void* priv, char* text);
// What QueueTransaction uses to keep the session alive after an insert that
// waited longer than TXN_TIMER_SECS; tests replace it. Null restores the real
// timer, ping and reopen.
struct txnKeepAliveCalls_t {
  int (*timerPopped)(void* timer);
  int (*ping)(Sess_o* sess);
  int (*reopen)(Sess_o* sess, sessReopenFeedback_t feedback, void* data);
};
void tlSetKeepAliveCalls(const txnKeepAliveCalls_t* calls);
// Reports code 71 with rc to the status callback and returns rc.
int tlReportProducerError(txnPrivProducer_t* priv, int rc);

// Releases a settled transaction: its spec has one fewer pending, the backup spec's
// block is freed once its final transaction is settled, and the pool goes.
void tlReleaseTxnSpec(txnSpec_t* txn);
