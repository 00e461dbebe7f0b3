// The backup operation's worker threads: "B/A Txn Producer" hands each
// backup spec from the controller's spec queue to the walk, which fills a
// transaction queue; "B/A Txn Consumer" takes transactions from one queue and
// sends them on a session. Counters live in the controller (its requests, under
// bacMutex); a producer and a consumer sharing a session take turns through
// the session's sharing lock.
#pragma once

#include <cstdint>

#include "common/ba/pipeline/txnproducer.h"
#include "common/ut/clntmisc.h"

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
// transaction flush: the real ones by default, fakes in tests.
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

// The senders of whole specs another subsystem carries: image, NAS, mail
// server, database and remote-operation monitor work. Each completes the backup specification
// (tlPostProcessTxnSpec) at most once and answers 140 to go on, 0, or a code
// that ends the operation (41 from the image sender is a flush result). The
// built-in ones answer as this platform does: it has none of those
// subsystems, so non-empty work completes with 906 and answers 906 (the
// database item, which the producer already handled, completes with 0); an
// empty transaction completes with 0 and answers 140.
struct txnSpecialSenders_t {
  int (*tlImageSend)(txnConsumerObject_t* ctxn, txnSpec_t* txn);
  int (*tlNasSend)(txnConsumerObject_t* ctxn, txnSpec_t* txn);
  int (*tlMvxSend)(txnConsumerObject_t* ctxn, txnSpec_t* txn);
  int (*tlQd9Send)(txnConsumerObject_t* ctxn, txnSpec_t* txn, DccBackupController* baCP);
  int (*tlMonProcSend)(txnConsumerObject_t* ctxn, txnSpec_t* txn);
};
// Copied; null restores the built-in ones.
void txnSetSpecialSenders(const txnSpecialSenders_t* senders);

// Copied; null restores the built-in ones (the walk's are baobject.h's and
// badispatch.h's; the consumer's are txnconsumer.h's). Also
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
  // Further transactions go to newQ. The controller calls it, under its
  // mutex, when the queue this producer fills lost its last consumer.
  void switchTxnQ(fifoObject* newQ);
  // The display argument of the producer's tasklet: 1 with THREAD tracing,
  // or for database backup or restore (39, 40) and shadow-copy backup (42).
  static int IsDisplayable(cliFuncState_t funcState);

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
  // Hands txn to the sender of its kind of work and settles a failure:
  // the sender's answer, or kNotSpecial for ordinary transactions.
  static constexpr int kNotSpecial = -1000;
  int SendSpecial(txnSpec_t* txn);
};

// The thread entries (backupcontroller.h declares them too).
int callDoPThread2(void* arg);
int callDoCThread2(void* arg);
