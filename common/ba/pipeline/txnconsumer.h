// The consumer transaction object: one per "B/A Txn Consumer" thread. It binds
// the thread's server session to its tasklet's status callback, sub-file delta
// object, journal connection and confirm timer, and carries each queued
// transaction to the server (tlSend -> PrivFlush). Owned by its thread; no lock.
#pragma once

#include <cstdint>

#include "common/ba/pipeline/txnproducer.h"
#include "common/ba/status/txnblock.h"

struct Sess_o;
struct Comm_p;
struct fileSpec_t;
struct idObject_t;
struct dcObject;
struct dsConfirmSet;
class DccBackupController;

// Status callback codes the flush issues.
constexpr int TXN_CB_START = 64;
constexpr int TXN_CB_COMMITTED = 65;
constexpr int TXN_CB_FAILED = 66;
constexpr int TXN_CB_TIMER = 67;
constexpr int TXN_CB_SENT = 69;
constexpr int TXN_CB_MEDIA_WAIT = 70;
constexpr int TXN_CB_REOPEN1 = 72;
constexpr int TXN_CB_REOPEN2 = 73;
constexpr int TXN_CB_REOPEN3 = 80;
constexpr int TXN_CB_REOPEN4 = 81;
constexpr int TXN_CB_REOPEN5 = 82;
constexpr int TXN_CB_SPEC_STATUS = 83;

// Item state bits (TxnBlock::state).
constexpr int32_t TXN_ST_SEND = 1;     // pending: goes in the next pass
constexpr int32_t TXN_ST_DONE = 2;     // committed or reported
constexpr int32_t TXN_ST_HEAD = 4;     // only as the first item of a pass
constexpr int32_t TXN_ST_ALONE = 8;    // the only item of its pass
constexpr int32_t TXN_ST_FAILED = 16;  // reported failed at the next walk, then done
constexpr int32_t TXN_ST_FATAL = 64;   // an answer only: the flush stops
constexpr int32_t TXN_ST_IN_PASS = 128;  // sent in the current pass
// Answers of findNextState/findAbortState beyond the plain bits.
constexpr int32_t TXN_ST_RESEND_HEAD = TXN_ST_HEAD | TXN_ST_SEND;    // 5
constexpr int32_t TXN_ST_RESEND_ALONE = TXN_ST_ALONE | TXN_ST_SEND;  // 9

// Timer kind of the record issued with code 67 after each pass.
constexpr uint32_t TXN_TIMER_PASS = 17;

// Media-wait modes (answers of the media-wait prompt).
constexpr int TXN_MEDIA_ASK = 908;     // wait, ask again next time
constexpr int TXN_MEDIA_INFORM = 909;  // wait, only inform from now on

// Client votes and the client's abort reason.
constexpr uint8_t TXN_VOTE_COMMIT = 1;
constexpr uint8_t TXN_VOTE_ABORT = 2;
constexpr uint8_t TXN_VOTE_DEFER = 3;
constexpr uint8_t TXN_VOTE_BEGIN_ONLY = 5;
constexpr uint16_t TXN_REASON_ITEM_FAILED = 3;

// Completion modes of txnSpec_t::deferMode.
constexpr uint8_t TXN_DEFER_NONE = 0;
constexpr uint8_t TXN_DEFER_NEXT = 1;      // completed with the following transaction
constexpr uint8_t TXN_DEFER_FETCH = 2;     // only begin and end, to fetch the held vote

// A storage-full abort count above this stops the flush (VERBOSE).
constexpr int32_t TXN_MAX_NOSPACE_ABORTS = 3;

struct txnPrivConsumer_t {
  Sess_o* sess;  // the consumer's own session, not owned
  txnStatusCallback_t statusCallback;  // may be null: counts as answer 140
  void* callbackData;
  txnStatusCallback_t migrationCallback;  // only for transactions of type 6
  txnSpec_t* curSpec;                     // what PrivFlush works on; set by tlSend
  TxnTimerRec timerReport;                // code 67 after each pass; kind TXN_TIMER_PASS
  txnErrReport_t specResult;              // code 71: 0, 0, the transaction's code
  int32_t txnOpen;                        // a server transaction is open on sess
  dcObject* dcObj;                        // owned; null without sub-file backup
  fileSpec_t* groupLeaderSpec;            // the transaction's group leader, or null
  int32_t groupLeaderSet;
  int32_t groupValue;                     // the transaction's txnValue
  int32_t resetArchiveAttr;
  int32_t verbose;                        // 0 with QUIET, 4 with VERBOSE
  int32_t changingRetries;
  idObject_t* idObj;                      // not owned
  Comm_p* journalConn;                    // owned; null without the daemon or after a failed notify
  Comm_p* expireInbound;
  uint32_t incrThreshold;
  dsConfirmSet* confirmSet;               // owned; null when it could not be made
  int32_t noSpaceAborts;                  // storage-full aborts since the last commit
  uint64_t committedBytes;                // of committed counted items
  uint32_t committedCount;
  int32_t noSpaceReason;                  // 11 once an item failed for lack of storage
  uint32_t serverCommTimeout;             // seconds; 0 unless the server has capability 6
  int32_t retryAloneCapable;
  int32_t retryAloneOnMount;              // recomputed before each abort settlement
  int32_t useEnhancedTxn;                 // begin with the enhanced verb
  int32_t deferredTxn;                    // complete transactions one step later
  int32_t mediaWaitMode;                  // TXN_MEDIA_ASK or TXN_MEDIA_INFORM, then the answers
  int32_t mediaWaitPrompted;              // the prompt was shown in this settlement
  int64_t runningMinimum;                 // lowered by the senders; starts at INT32_MAX
};

struct txnConsumerObject_t {
  txnPrivConsumer_t* priv;
};

// Null when memory is short. The connection argument is unused: the object
// opens its own journal connection. The delta object becomes the object's.
txnConsumerObject_t* tlNewConsumerTxn(Sess_o* sess, txnStatusCallback_t cb, void* cbData,
                                      idObject_t* idObj, Comm_p* unusedConn, dcObject* dc);
// Frees the object and what it owns; null is ignored.
void tlDeleteConsumerTxn(txnConsumerObject_t* ctxn);
// Sends txn after settling held (deferred mode only; else null). txn null:
// only the held one is completed. Results go into the transactions' rc and,
// for failures, to the status callback with code 71.
void tlSend(txnConsumerObject_t* ctxn, txnSpec_t* txn, txnSpec_t* held);

// Carries curSpec to the server, reopening a lost session; 0 or 140 when
// settled, 101 on user abort, else the code that stops the backup.
int PrivFlush(txnConsumerObject_t* ctxn);
// One attempt of the flush, all passes included.
int PrivFlush2(txnConsumerObject_t* ctxn);
// Cancels the node's restartable restores whose source holds or lies in the
// backup specification's path: the last cancel's code, -1 when none was cancelled,
// 102 without memory, or the restart list query's code.
int CancelPendingRestart(txnConsumerObject_t* ctxn);
// How a restartable restore's source relates to a backup path: 1 one holds
// the other (the restore must be cancelled), 0 siblings at the same depth,
// -1 unrelated.
int txnRestartOverlaps(const char* backupPath, const char* restorePath);
// Items whose state lacks TXN_ST_DONE.
int DetermineNumToComplete(txnConsumerObject_t* ctxn);
// Sends one item by its kind (131 for a kind without a sender).
int sendIt(txnPrivConsumer_t* priv, TxnBlock* item);
int SetTxnDestination(Sess_o* sess, txnDestInfo_t* dest);
// 1 when an item failed for lack of server storage.
int tlIsErrorNoSpace(txnConsumerObject_t* ctxn);

// What becomes of an item: after its own send returned item->itemRc
// (findNextState), and after the server aborted a pass of sentInPass items
// for reason (findAbortState). *code is 0 or the code that stops the flush.
int findNextState(txnPrivConsumer_t* priv, TxnBlock* item, int* code);
int findAbortState(txnPrivConsumer_t* priv, TxnBlock* item, unsigned short reason, int sentInPass,
                   int* code);
// The sub-file cache entry of a file item (dcObj's key), or -1.
int txnDeltaEntry(txnPrivConsumer_t* priv, TxnBlock* item);
int DetermineAbortMetric(txnPrivConsumer_t* priv, TxnBlock* item, unsigned short reason, int* code);
int HandleMediaWaitCallBack(txnPrivConsumer_t* priv, TxnBlock* item);
// The server refused a duplicate: an item with a rename target is resent
// renaming whatever holds the target (TXN_ST_SEND, *code 0); TXN_ST_FATAL
// keeps *code when the target name cannot be formed.
int HandleAbortDuplicateObject(TxnBlock* item, Sess_o* sess, int* code);

// After each flushed transaction; the last one of a backup spec completes it.
// cons and ctl may be null. Always 0.
int tlPostProcessTxnSpec(txnConsumerObject_t* cons, txnSpec_t* spec, int rc,
                         DccBackupController* ctl);
// The end of the request's snapshot: the snapshot callback's result (after
// a shutdown under TEST_DISABLE_OFS_COORD_END); 0 without a snapshot.
int CleanUpSnapshot(txnSpec_t* spec);
// Completes the request's shadow copy; a failure is logged (5250).
int CompleteVssSnapshot(txnSpec_t* spec, Sess_o* sess, DccBackupController* ctl);
// Queues an incremental of every directory whose expiry the journal daemon
// holds for fsName, read over cons's expireInbound pipe (given up here);
// a directory that can no longer be reached is dropped from the daemon.
void TLexpireActiveDirs(txnConsumerObject_t* cons, txnSpec_t* spec, char* fsName,
                        DccBackupController* ctl);
// Drives the request's group leader again (a group-mark backup), unless the
// group was never opened or has no id. Always 0.
int GroupPostProcess(txnConsumerObject_t* cons, txnSpec_t* spec, DccBackupController* ctl);
// Assigns the transaction's group members to their leader in batches.
void GroupAssign(txnConsumerObject_t* cons, txnSpec_t* spec);
// Reports the unfinished items of a failed flush (code 66).
void tlReportFailedObjects(txnConsumerObject_t* cons, txnSpec_t* spec);

// The steps of PrivFlush that reach past the flush: one attempt, the session
// reopen and the clock that bounds the reopens. Tests put fakes in their
// place; null restores the built-in ones (PrivFlush2, ReopenSess, the steady
// clock in seconds, CancelPendingRestart).
struct txnFlushCalls_t {
  int (*flushOnce)(txnConsumerObject_t* ctxn);
  int (*reopen)(Sess_o* sess, int (*feedback)(Sess_o*, unsigned char, void*, char*), void* data);
  int64_t (*nowSeconds)();
  int (*cancelPending)(txnConsumerObject_t* ctxn);
};
void txnSetFlushCalls(const txnFlushCalls_t* calls);

// The restore engine's restart list, which CancelPendingRestart reads: the
// engine lies above the pipeline, so the common start-up installs its calls.
// Without them no list can be read and CancelPendingRestart cancels nothing
// (-1).
struct RestartList_t;
struct RestartEntry_t;
struct txnRestartListCalls_t {
  RestartList_t* (*newList)();
  void (*deleteList)(RestartList_t* list);
  int (*getList)(Sess_o* sess, char* node, char* owner, RestartList_t* list);
  unsigned (*count)(RestartList_t* list);
  RestartEntry_t* (*itemAt)(RestartList_t* list, unsigned index);
};
// Null removes them.
void txnSetRestartListCalls(const txnRestartListCalls_t* calls);
