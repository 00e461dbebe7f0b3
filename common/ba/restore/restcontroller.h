// DccRestoreController: runs one restore-class operation. A front end builds
// it, calls init, queues one RestoreSpec_t per request with addRequest, sets
// all-requests-queued and waits in waitTillComplete. The monitor and consumer
// threads (restthreads.h) change its counters only under numLockP; the flags
// and retCode are atomics. DccRestoreGlobalData holds the replace setting all
// consumers of one operation share, under its own small mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/fio/fiodir.h"
#include "common/thrd/condbundle.h"

struct Comm_p;
struct Sess_o;
struct Thread_o;
struct fifoObject;
struct fileSpec_t;
struct MutexDesc;
struct LinkedList_t;
struct snapVolEntry_t;
struct sessCloneData;
struct corrSTable_t;
struct corrCTable_t;
struct keyRingObject;
struct idObject_t;
struct dcListObj_t;
struct RequestListObj_t;
class DccSystemObjectList;
class DccTaskStatus;
class DccTaskletStatus;
class DccStatusOutput;

// The entry that ends the restore thread taking it, on the consumer and the
// monitor queue. It differs from the backup queues' token, so fifoQinsertB4DT
// (which knows only that one) is never used on the restore queues.
#define REST_DEATH_TOKEN (reinterpret_cast<void*>(static_cast<uintptr_t>(0xDEADBEAFu)))
extern void* const rest_deadb;

// The largest number of requests addRequest lets wait on the consumer queue
// before it pumps status messages.
constexpr int RC_CONQ_THROTTLE = 50;
// attribute 65 when the server gave no mount-point limit
constexpr int RC_NO_MOUNT_LIMIT = 999;
// Bytes of the delta sub-path every restore object of the operation shares.
constexpr unsigned RC_DC_SUBPATH_SIZE = 1024;

// Controller requests of boolRequest, changeReturnNum and newCPRequest.
typedef int rCtype_t;
constexpr rCtype_t RC_NUM_CONSUMERS = 0;  // living consumer threads
constexpr rCtype_t RC_NUM_REQUESTS = 1;   // consumers waiting on the consumer queue
constexpr rCtype_t RC_NEW_CONSUMER = 2;
constexpr rCtype_t RC_SET_CONSUMER_STARTED = 3;
constexpr rCtype_t RC_GET_CONSUMER_STARTED = 4;
constexpr rCtype_t RC_SET_MONITOR_STARTED = 5;
constexpr rCtype_t RC_GET_MONITOR_STARTED = 6;
constexpr rCtype_t RC_SET_FINISHED = 7;
constexpr rCtype_t RC_GET_FINISHED = 8;
constexpr rCtype_t RC_SET_ABORT = 9;
constexpr rCtype_t RC_GET_ABORT = 10;
constexpr rCtype_t RC_SET_ALL_QUEUED = 11;
constexpr rCtype_t RC_GET_ALL_QUEUED = 12;

// One consumer-queue entry; allocated by the sender, freed by the consumer.
struct restConQData_t {
  int32_t rlType;       // REQUEST_LIST_TYPE of spec
  int32_t rpType;       // for the consumer's restore object
  RestoreSpec_t* spec;  // null: a done token
  int32_t bDone;        // 1: process the consumer's current list after this entry
  int32_t SSpec;        // 1: from the monitor; spec belongs to another thread
  int32_t bEndRequest;  // 1: ends a no-query restore
  int32_t finishRc;     // first failing code of that restore's sessions
};

// One monitor-queue entry; allocated by the sender, freed by the monitor.
struct restMonQData_t {
  RestoreSpec_t* spec;
  void* rObjP;
  uint16_t lanFreePath;   // further LAN-free paths the server offers
  uint16_t lanPath;       // further LAN paths
  int32_t retCode;        // the sender's result (end request)
  int32_t bEndRequest;    // 1: a consumer ended its part; 0: a sub-request
  int32_t bVirtServSess;  // 1: the sender reads through the in-process virtual server
  int32_t rpType;         // the sender's restore type; the monitor never reads rObjP, which
                          // its consumer may free as soon as the entry is queued
};

// What a started thread receives; allocated by startThread, freed by the
// thread once it has copied it.
struct restThreadArg_t {
  class DccRestoreController* rCP;
  Thread_o* threadMgr;
  Sess_o* mainSess;
  Sess_o* threadSess;  // the work session for the monitor and the first consumer
  sessCloneData* cloneData;
  fifoObject* conQueue;
  fifoObject* monQueue;
  int* isRestCFinishedP;
  Comm_p* jnlConn;
  int32_t maxSessions;
};

// The two counters the no-query restore keeps for its recovery after a lost
// session: consumer sessions and consumers failed since. Changed only under a
// controller's count lock; every new controller starts them at 0.
struct nqrSessionLoss_t {
  int32_t numSessions;
  int32_t numFailed;
};
extern nqrSessionLoss_t nqrSessionLoss;

// The sessions an operation may use: with function-map bit 23 the smaller of
// RESOURCEUTILIZATION and the node's mount-point limit (0: none given), 0
// becoming 1; without it 1.
int rcMaxSessions(bool funcMap23, int resourceUtil, int mountPoints);

// Thread entries init and newCPRequest start (restthreads.cpp).
int callStartRestoreMonitor(void* arg);
int callStartRestoreConsumer(void* arg);

// The REPLACE value and the media-mount mode shared by every consumer of one
// operation: the one owner of the replace setting. init fills it from the
// options (REPLACE, which a command line's -replace= has set); a restartable
// restore, an image or a reconcile may change it, and an answer for all
// objects (904, 905) changes replaceFile and replaceMode together for every
// consumer's later objects.
class DccRestoreGlobalData {
 public:
  DccRestoreGlobalData();
  virtual ~DccRestoreGlobalData();
  DccRestoreGlobalData(const DccRestoreGlobalData&) = delete;
  DccRestoreGlobalData& operator=(const DccRestoreGlobalData&) = delete;

  // RR_REPLACE_* (restreplace.h); replaceMode follows: RR_MODE_CHECKED for
  // YES, RR_MODE_AT_ONCE for ALL, else RR_MODE_ASK.
  void setReplace(int replaceFile);
  void getReplace(int* replaceFile, int* replaceMode);
  int getMountWait() { return mountWait.load(); }
  void setMountWait(int v) { mountWait.store(v); }

 private:
  MutexDesc* lock_;  // guards the replace pair
  int32_t replaceFile_;
  int32_t replaceMode_;
  std::atomic<int32_t> mountWait;
};

class DccRestoreController {
 public:
  DccRestoreController();
  virtual ~DccRestoreController();
  DccRestoreController(const DccRestoreController&) = delete;
  DccRestoreController& operator=(const DccRestoreController&) = delete;

  virtual void setOutputObject(DccStatusOutput* out, int a, int b, int c);
  virtual void setQuietMode(int quiet);
  virtual int getQuietMode();

  int init(Sess_o* sess, Sess_o* workSess, Thread_o* threadMgr, int bThreaded, int* finishedFlag,
           cliFuncState_t funcState, rpType_t rpType, corrSTable_t* fsTable);
  // Releases everything and runs init again with the finished flag it holds;
  // only once the operation ended (no thread of it runs).
  int reInit(Sess_o* sess, Sess_o* workSess, Thread_o* threadMgr, int bThreaded,
             cliFuncState_t funcState, rpType_t rpType, corrSTable_t* fsTable);
  int addRequest(RestoreSpec_t* spec, int bDone);
  int queueSpec(RestoreSpec_t* spec, int bDone);
  int queueDoneToken();
  int queueDeathToken(void* token);
  int waitTillComplete();

  int boolRequest(rCtype_t which);
  int changeReturnNum(rCtype_t which, int delta);
  void getNumLock();
  void freeNumLock();
  // 2 starts a "Res/Ret Consumer" and returns 1; anything else returns 0.
  virtual int newCPRequest(rCtype_t which);
  virtual int startThread(int (*start)(void*), const char* name, Sess_o* threadSess,
                          unsigned stackSize);

  int getRetCode() { return retCode.load(); }
  void setRetCode(int rc);
  void setRetCode(int rc, fileSpec_t* fs);
  void forceRetCode(int rc);
  fileSpec_t* getErrorFileSpec();
  void abortProcessing();
  void resetAbortProcessing();

  // A classic request that selected nothing is reported and the operation
  // goes on; the operation ends with 2 only when no request matched anything.
  void noteRequestMatched(bool matched);

  DccTaskStatus* getTaskObject() { return taskStatus; }
  DccRestoreGlobalData* getRestGlobalDataObject() { return restGlobalDataP; }
  fifoObject* getMonQueue() { return monQueueP; }
  fifoObject* getConQueue() { return conQueueP; }
  Comm_p* getJournalP() { return jnlConnP; }
  Sess_o* getVSSessP() { return vsSessP; }
  void setVSSessP(Sess_o* s) { vsSessP = s; }
  int getRebootMsg() { return rebootMsg.load(); }
  void setRebootMsg(int m) { rebootMsg.store(m); }
  unsigned getRestartMsg() { return restartMsg.load(); }
  void setRestartMsg(unsigned m) { restartMsg.store(m); }
  int getMaxSessions() { return maxSessions.load(); }
  void* getRestObj() { return restObjP; }
  rpType_t getRpType() { return rpType; }
  uint8_t getSnapState() { return snapState.load(); }
  void setSnapState(uint8_t s) { snapState.store(s); }

  // The statistics' operation kind from a request operation; 0.
  int updateType(unsigned char func);
  // Whether dest's file space is available here (the local file-system table).
  int checkDestinationFS(fileSpec_t* dest, int flag);
  // Gives a restore object the services every object of the operation shares.
  void attachServices(void* rObj);
  RequestListObj_t* getReqListObj() { return reqListObjP; }
  keyRingObject* getKeyRing() { return keyRingP; }
  idObject_t* getIdObj() { return idObjP; }
  dcListObj_t* getDcList() { return dcListP; }
  corrCTable_t* getCorrCTable() { return corrCTableP; }
  DFcgLinkedList* getParentAttrList() { return parentAttrListP; }
  MutexDesc* getParentAttrLock() { return parentAttrLockP; }

  // Wakes the monitor before its pass is due: a consumer became idle or ended.
  void wakeMonitor();
  // A counted consumer's last act on the controller: uncounts it and wakes
  // the monitor under the count lock, so the monitor cannot see the count
  // drop, end and let the controller go before the wake is done.
  void consumerEnded();
  // The monitor's pause between passes; true when it was woken.
  bool waitMonitorPass(int ms);
  // The monitor's last act: sets the finished flag and wakes the destructor.
  void monitorFinished();

  static void Cleanup(void* controller);

  // Keeps a consumer's copy of a monitor sub-request until the controller
  // goes: the copy's end request may still wait on the monitor queue, or go
  // to another consumer for the end signal, after its consumer ended. 0 or
  // 102. Under numLockP.
  int keepSubRequest(RestoreSpec_t* copy);

  // The volumes whose local snapshots the operation restores from. The list
  // holds the requests' entries without owning them; an entry whose volume
  // name is listed already, in any letter case, is not added (0). 109 for
  // null, 102 when memory is short. Under volumeListLockP.
  int addVolumeListEntry(snapVolEntry_t* entry);
  unsigned getVolumeListCount();

 private:
  void dropVolumeList();
  void ReleaseResources();
  int maxSessionsFor(Sess_o* sess);
  int initServices(Sess_o* sess);

  Thread_o* threadMgrP;
  Sess_o* mainSessP;
  Sess_o* workSessP;
  Sess_o* vsSessP;
  sessCloneData* cloneDataP;
  rpType_t rpType;
  fifoObject* conQueueP;
  fifoObject* monQueueP;
  DccTaskStatus* taskStatus;
  std::atomic<int32_t> retCode;
  std::atomic<int32_t> rebootMsg;
  std::atomic<uint32_t> restartMsg;
  fileSpec_t* errorFileSpecP;  // under numLockP
  std::vector<RestoreSpec_t*> subRequestCopies;  // under numLockP; freed with the controller
  std::atomic<int32_t> bAbort;
  std::atomic<int32_t> bAllRequestsQueued;
  // The summary is written by the first wait that sees the end; the front
  // end may wait again. Only the waiting thread reads or sets it.
  bool finalStatsShown = false;
  std::atomic<int32_t> bMonitorStarted;
  std::atomic<int32_t> bConsumerStarted;
  // Set once init began the monitor thread: from then on only the monitor's
  // end (monitorFinished) may let the controller go.
  std::atomic<int32_t> bMonitorBegun;
  int* isRestCFinishedP;  // the caller's flag; before init it points at ownFinished
  MutexDesc* numLockP;
  int32_t numOfConsumers;  // under numLockP
  int32_t numOfRequests;   // under numLockP
  std::atomic<int32_t> numMatched;
  std::atomic<int32_t> numUnmatched;
  Comm_p* jnlConnP;
  DccRestoreGlobalData* restGlobalDataP;
  std::atomic<int32_t> maxSessions;
  std::atomic<uint8_t> snapState;
  Sess_o* sessP;
  DFcgLinkedList* parentAttrListP;
  MutexDesc* parentAttrLockP;
  // Shared with every restore object of the operation; made by init.
  RequestListObj_t* reqListObjP;
  keyRingObject* keyRingP;
  idObject_t* idObjP;
  dcListObj_t* dcListP;
  corrCTable_t* corrCTableP;         // loaded in full by init
  DccSystemObjectList* sysObjListP;  // none: this platform has no system objects
  char dcSubPath[RC_DC_SUBPATH_SIZE];
  LinkedList_t* volumeListP = nullptr;  // under volumeListLockP; made on first use
  MutexDesc* volumeListLockP = nullptr;
  void* restObjP;              // non-threaded mode
  DccTaskletStatus* taskletP;  // non-threaded mode
  conditionBundle monWakeCb;   // posted to end the monitor's pause early
  conditionBundle doneCb;      // posted by monitorFinished, under which the flag is set
  int ownFinished;
};
