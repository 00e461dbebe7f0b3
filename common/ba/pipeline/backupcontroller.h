// DccBackupController: runs one backup or archive operation. A front end
// builds it, calls bacInit, queues one backupSpec per file space through
// bacRequestHandler, sets all-requests-in and waits in bacWaitTillComplete.
// Producer, consumer and monitor threads change its counters only through the
// request operations, under bacMutex. Lock order: bacMutex, then a queue's
// queueCb mutex; the flags and bacRc are atomics read and written lock-free.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/ba/walk/bapipecalls.h"
#include "common/fio/fiodir.h"
#include "common/thrd/condbundle.h"

struct Comm_p;
struct Sess_o;
struct Thread_o;
struct fifoObject;
struct fileSpec_t;
struct LinkedList_t;
struct MutexDesc;
struct idObject_t;
struct sessCloneData;
struct backupSpec;
class DccTaskStatus;
class DccStatusOutput;
class DccPISnapshot;
class DccTxnProducer;

// The entry that ends the thread taking it, on the backup spec queue and on every
// transaction queue.
#define BAC_DEATH_TOKEN (reinterpret_cast<void*>(static_cast<uintptr_t>(0xdeadbeefu)))

constexpr int BAC_MAX_TXNQS = 50;        // transaction queues per operation
constexpr int BAC_PRODUCER_SLOTS = 7;    // producerList slots of a queue entry
constexpr int BAC_DEFERRED_SLOTS = 7;    // parked queues
constexpr int BAC_SINGLE_SESS_WAIT = 60; // waitSecs of a single-session operation

// bacInitFlag bits.
constexpr unsigned BAC_INIT_OWN_CONSUMER_SESS = 1;  // consumers may sign on themselves
constexpr unsigned BAC_INIT_NO_MORE_PRODUCERS = 2;
constexpr unsigned BAC_INIT_COLLOCATE = 4;
constexpr unsigned BAC_INIT_WAIT_ALL_REQUESTS = 8;  // producers hold specs until all are in

// The request codes of bacChangeReturnNum, bacTxnQRequest, bacBoolRequest
// and bacNewCPRequest (baCtype_t) are the walk's (bapipecalls.h).

// Per file space, the journal-based specs outstanding.
struct jbbSpec {
  char* fsName;  // owned
  int32_t count;
};

// One transaction queue and its counters; every field under bacMutex.
struct txnQEntry {
  fifoObject* txnQ;  // null: free slot
  DccTxnProducer* producerList[BAC_PRODUCER_SLOTS];  // only [0] of slot 0 is used
  // Posted when a consumer forwarding into this queue leaves; its mutex is
  // null once the queue was quiesced (deleted).
  conditionBundle queueCb;
  int32_t numConsumersCreated;
  int32_t numConsumersDeathtoken;
  int32_t consumerInTransit;  // started, not yet in their queue loop
  int32_t numQConsumers;
  int32_t numQProducers;
  int32_t quiesced;
  int32_t proxyFlag;     // nonzero: never chosen as another queue's target
  int32_t queueSharing;  // consumers of other queues forwarding into this one
  int32_t deferredCount;
  int32_t pendingRemovals;  // monitor death tokens not yet taken
  int32_t selfRemovals;     // never above pendingRemovals
};

// What a started thread receives; allocated by bacStartThread (rvqMalloc),
// freed by the thread once it has copied it.
struct bacThreadArg {
  class DccBackupController* baCP;
  Thread_o* threadMgr;
  Sess_o* sess;
  Sess_o* frontSess;  // the controller's sessP
  Sess_o* shareSess;
  sessCloneData* cloneData;
  fifoObject* txnQ;
  fifoObject* baSpecQ;
  int* isBaCFinishedP;
  int32_t waitSecs;
  unsigned bacInitFlag;
  idObject_t* idObj;
  Comm_p* journalP;
  DccPISnapshot* snapObjP;
};

// One row of the RESOURCEUTILIZATION table.
struct bacResourceRow {
  int32_t sessThreshold;
  int32_t producers;
  int32_t waitSecs;
};
// The row for a RESOURCEUTILIZATION value as bacInit applies it: without
// function-map entry 10 a value above 2 counts as 0; above 10 the threshold
// is the value, producers value / 2, 10 seconds.
bacResourceRow bacResourceUtilRow(int resourceUtil, bool funcMap10);

// Thread entries the controller starts; the producer and consumer ones live
// with their threads, the monitor's with the monitor.
int callDoPThread2(void* arg);
int callDoCThread2(void* arg);
int callDoMThread2(void* arg);

// Hands a transaction the controller drains to post-processing (no consumer
// object) with the given code. Unless a hook is set (a test's pipeline), that
// is the pipeline's own tlPostProcessTxnSpec: the transaction counts as done
// for its backup specification, the last one frees what they share, and its
// pool is released. Null restores that default.
typedef void (*bacPostProcessFn)(void* txn, int rc, class DccBackupController* baCP);
void bacSetPostProcess(bacPostProcessFn fn);
void bacPostProcessDrained(void* txn, int rc, class DccBackupController* baCP);

// Frees a copy taken from the backup request queue with what it owns: its file
// specification (unless null), its list, its four buffers and its file-space
// statistics.
void bacFreeSpec(backupSpec* spec);

// The producer and consumer entries bacInit and bacNewCPRequest start:
// callDoPThread2 and callDoCThread2 unless a test put stand-ins in their
// place (null restores them).
void bacSetThreadEntries(int (*producer)(void*), int (*consumer)(void*));

class DccBackupController {
 public:
  DccBackupController();
  virtual ~DccBackupController();
  DccBackupController(const DccBackupController&) = delete;
  DccBackupController& operator=(const DccBackupController&) = delete;

  // Keeps the first nonzero code and its file specification (1, owned from
  // then on); later calls return 0 and the caller keeps spec.
  virtual int bacSetRc(int rc, fileSpec_t* spec);
  virtual int bacGetRc();
  // Never null once memory allows: an empty specification without a failure.
  virtual fileSpec_t* bacGetErrorFileSpec();
  virtual int bacChangeReturnNum(baCtype_t which, int change, char* fsName);
  // numBaSpecs to 0 under bacMutex: a failed transaction ends the count.
  void bacClearNumBaSpecs();
  virtual int bacTxnQRequest(fifoObject** q, baCtype_t which, int value, DccTxnProducer* producer,
                             fifoObject* newQ);
  virtual int bacBoolRequest(baCtype_t which);
  // Waits up to ms for the last request to be in (BAC_SET_ALL_REQUESTS_IN,
  // or the controller's end): 1 once all are in, 0 when the time ran out.
  virtual int bacWaitAllRequestsIn(int ms);
  // 1 when a producer (10) or a consumer for q (11) was started, else 0.
  virtual int bacNewCPRequest(baCtype_t which, fifoObject* q);
  virtual int bacStartThread(int (*entry)(void*), char* name, Sess_o* sess, Sess_o* shareSess,
                             fifoObject* q, unsigned stackSize);
  virtual void bacSetOutputObject(DccStatusOutput* out, int a, int b, int c);

  int bacInit(Thread_o* threadMgr, int* finishedFlag, Sess_o* sess, Sess_o* sharedSess,
              int initFlag, int resourceUtil, cliFuncState_t funcState, int countAllSpecs);
  int bacRequestHandler(Sess_o* sess, backupSpec* spec);
  int bacWaitTillComplete(int printFinalStats);
  void bacAbortProcessing();
  int BacHandleSnapshotPreProcess(backupSpec* spec);
  int bacAcquireVssInProgressMutex();
  void bacReleaseVssInProgressMutex();
  int bacWaitVssInProgressCondition();
  int bacPostVssInProgressCondition();

  DccTaskStatus* bacGetTaskObject() { return taskStatus; }
  DccPISnapshot* bacGetSnapObject() { return snapObjP; }
  Comm_p* getJournalP() { return journalP; }
  void setVssAuditDirectory(char* dir);

  // The monitor's view: it waits on bacDoneCb, which every thread object's
  // destructor posts (bacPostDone).
  conditionBundle* bacGetDoneCb() { return &bacDoneCb; }
  void bacPostDone();
  // A thread object's last touch of the controller: changes the count and
  // posts bacDoneCb in one step under its lock, so that the monitor never
  // takes the post and then reads the count as it was (and sleeps a whole
  // tick); the destructor takes the same lock before it lets the controller go.
  void bacChangeNumAndPostDone(baCtype_t which, int change);
  int32_t bacGetWaitSecs() const { return waitSecs; }
  int32_t bacGetSessThreshold() const { return sessThreshold; }
  int32_t bacGetMaxProducerThreads() const { return maxProducerThreads; }
  int32_t bacGetNumProducerSessions() const { return numProducerSessions; }
  unsigned bacGetInitFlag() const { return bacInitFlag; }
  fifoObject* bacGetSpecQ() { return baSpecQ; }
  Thread_o* bacGetThreadMgr() { return threadMgr; }
  int* bacGetFinishedP() { return isBaCFinishedP; }

  static int jbbSpecDeleteEntry(jbbSpec* entry);
  static void Cleanup(void* controller);

 private:
  void markAllRequestsIn();
  void quiesceQueue(fifoObject* q);
  txnQEntry* findEntry(fifoObject* q);
  void drainQueues();

 public:
  int32_t numTxnQs;
  int32_t numTxnQsUsed;
  conditionBundle bacDoneCb;
  Comm_p* journalP;
  DccTaskStatus* taskStatus;
  std::atomic<int32_t> bacRc;
  fileSpec_t* errFileSpec;
  Sess_o* sharedSessP;
  Sess_o* sessP;
  MutexDesc* bacMutex;
  int32_t numProducers;
  int32_t maxProducerThreads;
  int32_t numOwnSessProducers;
  int32_t numProducerSessions;
  int32_t numConsumers;
  int32_t waitSecs;
  int32_t numBaSpecs;
  int32_t numProducersEnding;
  LinkedList_t* jbbSpecList;
  unsigned bacInitFlag;
  int* isBaCFinishedP;
  Thread_o* threadMgr;
  txnQEntry txnQTable[BAC_MAX_TXNQS];
  fifoObject* deferredTxnQ[BAC_DEFERRED_SLOTS];
  fifoObject* baSpecQ;
  sessCloneData* cloneData;
  std::atomic<int32_t> allRequestsIn;
  // Set under allInLock, so that a producer waiting for it is woken.
  std::mutex allInLock;
  std::condition_variable allInCv;
  std::atomic<int32_t> consumerStarted;
  std::atomic<int32_t> producerStarted;
  std::atomic<int32_t> monitorRunning;
  std::atomic<int32_t> consumerInError;
  std::atomic<int32_t> producerInTransit;
  std::atomic<int32_t> abortProcessing;
  int32_t countAllSpecs;
  idObject_t* idObj;
  DccPISnapshot* snapObjP;
  conditionBundle* vssInProgressCb;
  void* vssSnapshot;
  cliFuncState_t funcState;
  char* vssAuditDir;
  // The session threshold bacInit set: how many server sessions the
  // operation's threads may hold at once.
  int32_t sessThreshold;
  // Before bacInit isBaCFinishedP points here; it always reads 0.
  int ownFinished;
};
