// The backup operation's worker threads: "B/A Txn Producer" hands each
// backup spec from the controller's spec queue to the walk, which fills a
// transaction queue; "B/A Txn Consumer" takes transactions from one queue and
// sends them on a session. Counters live in the controller (its requests, under
// bacMutex); a producer and a consumer sharing a session take turns through
// the session's sharing lock.
#pragma once

#include <cstdint>

#include "common/ba/txnproducer.h"

struct Sess_o;
struct Comm_p;
struct fifoObject;
struct idObject_t;
struct dcObject;
struct backupSpec;
struct backupPrivObject_t;
struct txnConsumerObject_t;
class DccBackupController;
class DccTaskletStatus;
class DccPISnapshot;

// The calls the threads make into the walk and into the consumer's
// transaction flush. Tests put fakes in their place; the walk and the flush
// fill them with the real ones.
struct txnPipelineCalls_t {
  // The walk: makes the producer's backup object on its session and queue.
  backupPrivObject_t* (*baNewBackupObj)(Sess_o* sess, txnStatusCallback_t cb, void* cbData,
                                         Comm_p* journal, Comm_p* respPipe);
  void (*baSetTxnQ)(backupPrivObject_t* obj, fifoObject* txnQ, idObject_t* idObj,
                    DccPISnapshot* snap);
  void (*baDeleteBackupObj)(backupPrivObject_t* obj);
  int (*baRequestHandler)(backupPrivObject_t* obj, backupSpec* spec);
  // The consumer's transaction object and flush.
  txnConsumerObject_t* (*tlNewConsumerTxn)(Sess_o* sess, txnStatusCallback_t cb, void* cbData,
                                           idObject_t* idObj, Comm_p* journal, dcObject* dc);
  void (*tlDeleteConsumerTxn)(txnConsumerObject_t* ctxn);
  // Sends txn (null: only the held one) after held; sets each one's rc.
  // The built-in post-processing releases the transaction: one fewer
  // pending for its spec, the backup spec's block once its final one is done, and
  // the pool.
  void (*tlSend)(txnConsumerObject_t* ctxn, txnSpec_t* txn, txnSpec_t* held);
  void (*tlPostProcessTxnSpec)(txnConsumerObject_t* ctxn, txnSpec_t* txn, int rc,
                               DccBackupController* baCP);
  void (*tlReportFailedObjects)(txnConsumerObject_t* ctxn, txnSpec_t* txn);
  int (*tlIsErrorNoSpace)(txnConsumerObject_t* ctxn);
};

// Copied; null restores the built-in ones (the walk's refuse work with 102;
// the consumer's are txnconsumer.h's). Also
// routes the transactions the controller drains to tlPostProcessTxnSpec
// (null: back to the controller's own handling).
void txnSetPipelineCalls(const txnPipelineCalls_t* calls);
const txnPipelineCalls_t* txnGetPipelineCalls();

class DccTxnProducer {
 public:
  DccTxnProducer() = default;
  virtual ~DccTxnProducer();
  DccTxnProducer(const DccTxnProducer&) = delete;
  DccTxnProducer& operator=(const DccTxnProducer&) = delete;

  int Run(void* arg);
  int HandleQueue();

  DccBackupController* baCP = nullptr;
  Sess_o* sessP = nullptr;  // one sharer reference, dropped at the end
  fifoObject* baSpecQ = nullptr;
  DccTaskletStatus* tasklet = nullptr;
  idObject_t* idObj = nullptr;
  fifoObject* txnQ = nullptr;
  backupPrivObject_t* backupObj = nullptr;  // owned
  Comm_p* jnlSessPipe = nullptr;
  Comm_p* jnlRespPipe = nullptr;  // owned
  DccPISnapshot* snapObjP = nullptr;
  backupSpec* curSpec = nullptr;  // or the death token
};

class DccTxnConsumer {
 public:
  DccTxnConsumer() = default;
  virtual ~DccTxnConsumer();
  DccTxnConsumer(const DccTxnConsumer&) = delete;
  DccTxnConsumer& operator=(const DccTxnConsumer&) = delete;

  int Run(void* arg);
  int HandleQueue();
  int HandleRcPrivFlush(txnSpec_t* txn);
  int HandleQueueEnd(int rc);

  DccBackupController* baCP = nullptr;
  Sess_o* sessP = nullptr;  // null once forwarding to another queue
  fifoObject* txnQ = nullptr;
  fifoObject* otherQ = nullptr;
  DccTaskletStatus* tasklet = nullptr;
  txnConsumerObject_t* consumerTxn = nullptr;  // owned
  txnSpec_t* curTxn = nullptr;  // a transaction, null, or the death token
  txnSpec_t* heldTxn = nullptr;
  idObject_t* idObj = nullptr;
  Comm_p* journalP = nullptr;
  dcObject* dcObj = nullptr;
  DccPISnapshot* snapObjP = nullptr;

 private:
  bool holdsLock = false;  // this thread holds sessP's sharing lock
  void freeLock();
};

// The thread entries (backupcontroller.h declares them too).
int callDoPThread2(void* arg);
int callDoCThread2(void* arg);
