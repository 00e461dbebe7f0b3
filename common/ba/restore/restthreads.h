// The restore monitor and consumer threads the restore controller starts. A
// consumer takes requests from the consumer queue, prepares them on its own
// session and processes its list on each done entry; the monitor starts more
// consumers for the paths a no-query restore is offered, forwards end
// requests, and ends idle consumers and then itself. Counters are taken under
// the controller's count lock; everything else belongs to its thread.
#pragma once

#include <cstdint>

#include "common/ba/restore/restcontroller.h"

// The operations a consumer's preparation and processing run. Until the units
// that implement them exist they are seams: a null operation answers 0 (and a
// null newRestoreObj leaves the consumer without a restore object). The
// default table runs the image, NAS and mail-server operations of rpimage.h
// and answers a database restore with RC_NOT_SUPPORTED. A null
// arDel, backExpire, deleteGroup, retentionEvent or backDel runs the delete
// operation of rpdelete.h on the restore object's list.
struct rcRequestOps_t {
  void* (*newRestoreObj)(Sess_o* sess, rpType_t type, void* userData);
  void (*deleteRestoreObj)(void* rObj);
  int (*setupRestSpec)(void* rObj, RestoreSpec_t* spec);
  int (*preRestoreProcessing)(void* rObj, RestoreSpec_t* spec);
  int (*doIt)(void* rObj, RestoreSpec_t* spec);          // classic restore
  // No-query restore and its end signal; null with a restore object runs
  // nqrNoQryRestore and nqrNotifyEndOfNoQryRestore (nqrrequest.h).
  int (*noQryRestore)(void* rObj, RestoreSpec_t* spec);
  int (*notifyEndNoQry)(void* rObj, RestoreSpec_t* spec, int finishRc);
  int (*backupSetRestore)(void* rObj, RestoreSpec_t* spec);
  int (*arDel)(void* rObj, RestoreSpec_t* spec);
  int (*imageRestore)(void* rObj, RestoreSpec_t* spec);
  int (*backExpire)(void* rObj, RestoreSpec_t* spec);
  int (*nasRestore)(void* rObj, RestoreSpec_t* spec);
  int (*deleteGroup)(void* rObj, RestoreSpec_t* spec);
  int (*retentionEvent)(void* rObj, RestoreSpec_t* spec);
  int (*backDel)(void* rObj, RestoreSpec_t* spec);
  int (*mvxRestore)(void* rObj, RestoreSpec_t* spec);
  int (*imageDelete)(void* rObj, RestoreSpec_t* spec);
  int (*qd9Restore)(void* rObj, RestoreSpec_t* spec);
  // The local copy of one request from its snapshot.
  int (*doFileCopy)(void* rObj, RestoreSpec_t* spec);
  // The reboot and restart messages a restored request leaves in its restore
  // object. Null: nothing restored here needs a reboot (no system objects).
  int (*setRebootMsg)(void* rObj, RestoreSpec_t* spec);
  // 1: newRestoreObj makes restore objects (restobj.h), which then get the
  // services the controller shares (attachServices).
  int attachServices;
};
// Replaces the operations (null: all null); returns the previous ones. Set
// before a controller starts its threads. The operations start as
// rcDefaultRequestOps: the classic restore and retrieve on restore objects.
rcRequestOps_t rcSetRequestOps(const rcRequestOps_t* ops);
rcRequestOps_t rcDefaultRequestOps();

// The list type a request's operation belongs to.
REQUEST_LIST_TYPE rcListTypeOf(func_t func);

class DccRestoreMonitor {
 public:
  explicit DccRestoreMonitor(DccRestoreController* rc, int maxSess);
  virtual ~DccRestoreMonitor();
  DccRestoreMonitor(const DccRestoreMonitor&) = delete;
  DccRestoreMonitor& operator=(const DccRestoreMonitor&) = delete;

  static int DoThread(void* arg);
  static void Cleanup(void* monitor);
  int Run(restThreadArg_t* arg);
  int Monitor();
  // One pass after the pause: 1 when the monitor is to end.
  int Pass(int* secondsSinceAdd);
  // 1 when it queued an entry for a consumer.
  int HandleQueue(int* rc, int* secondsSinceAdd);
  int QueueEntry(int* rc, restMonQData_t* entry);

  DccRestoreController* rCP;
  fifoObject* monQueueP;
  fifoObject* conQueueP;
  int32_t numOfRequests;  // sessions in use by the current no-query restore
  int32_t bNeedRequest;
  int32_t finishRc;
  int32_t maxSessions;
  int32_t pendingLan;
  int32_t pendingLanFree;
  int32_t bFirstSubRequest;
  bool bSetFinished;  // the destructor ends the operation (a thread's monitor)
  bool bTookEntry = false;  // the last pass took an entry off the monitor queue
};

class DccRestoreConsumer {
 public:
  explicit DccRestoreConsumer(DccRestoreController* rc);
  virtual ~DccRestoreConsumer();
  DccRestoreConsumer(const DccRestoreConsumer&) = delete;
  DccRestoreConsumer& operator=(const DccRestoreConsumer&) = delete;

  static int DoThread(void* arg);
  static void Cleanup(void* consumer);
  int Run(restThreadArg_t* arg);
  int HandleQueue();
  int SetupSession();
  int SetupRestObj();
  // to (from new_RestoreSpec) becomes a copy of from in its own pool,
  // without what from owns.
  static int CopyRestSpec(RestoreSpec_t* to, RestoreSpec_t* from);
  int ProcessRequest(void* rObj, RestoreSpec_t* spec, int bEndRequest, int finishRc, int count);
  int HandleEndRequest(void* rObj, RestoreSpec_t* spec, int rc, int bEndRequest);
  int SignalEndRequest(void* rObj, RestoreSpec_t* spec, int rc);
  // Prepares and restores the system objects of the listed requests.
  int ProcessSysObjRequest(void* rObj, RestoreSpec_t* spec);
  // The steps of a restore or retrieve request (operations 0, 1, 5, 7, 17).
  int RestoreRequest(void* rObj, RestoreSpec_t* spec, int bEndRequest, int finishRc, int count);
  int LocalCopy(void* rObj);
  // A backup set: the object-set request of every listed request (the last
  // one marked), then the one stream that answers them all. The operation
  // table's own operation when one is installed.
  int BackupSetRestore(void* rObj, RestoreSpec_t* spec);
  // A classic request that selected nothing: reported (unless a file-list
  // entry, reported by its preparation), counted, and 0.
  int NothingMatched(RestoreSpec_t* spec);
  // Archive delete, retention event and backup delete: nothing matched over
  // an empty restore list, else the confirmation (code 0: none) and op.
  int ListedDelete(int (*op)(void*, RestoreSpec_t*), void* rObj, RestoreSpec_t* spec,
                   int confirmCode);
  int AfterRestore(void* rObj, RestoreSpec_t* spec, int rc);
  // Shows a status line (type 88) through the consumer's status callback.
  void ShowStatusText(const char* text);

  DccRestoreController* rCP;
  Sess_o* sessP;
  Sess_o* mainSessP;
  sessCloneData* cloneDataP;
  fifoObject* conQueueP;
  fifoObject* monQueueP;
  DccTaskletStatus* taskletP;
  Comm_p* jnlConnP;
  void* rObjP;
  int32_t bCleanSession;
  int32_t rpType;
  int32_t rlType;
  bool bCounted;
  bool bSessionSetUp;
  // The consumer's request lists by type; they do not own the requests.
  DccRestoreReqList* reqListP;
};
