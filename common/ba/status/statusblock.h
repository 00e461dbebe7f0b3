// The statistics of one operation (DccStatusBlock): object counts, byte
// totals, times and rates, the objects that failed and one mini statistics
// record per worker; and StatusBlock, the plain record its figures are copied
// to and from. Owned by the task status, whose mutex serialises every call;
// ccAddDeltaStats also takes the folded tasklet's lock (task status first).
//
// The console output names some members apart; the names here hold:
//   funcState -> funcType, objectsProcessed -> objectsExamined, cacheAdded ->
//   objectsAddedToCache, cacheExamined -> objectsExaminedFromCache,
//   bytesTransferred -> totalBytes, noObjectsShown -> statsShown.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "common/ba/status/tristate.h"
#include "common/fio/fiodir.h"
#include "common/ut/dfcglist.h"
#include "common/ut/nfdate.h"

class DccTaskletStatus;
class DccMiniStat;

constexpr int SB_LAST_ERR_MSG_SIZE = 501;
constexpr int SB_STATUS_MSG_SIZE = 2303;
constexpr int SB_JOURNALED_FS_SIZE = 4864;
// A failed object's name longer than this is cut and ends in "...".
constexpr unsigned SB_FAILED_NAME_MAX = 2302;
// compressRatio of an operation where compression does not apply, until the
// first ccCalcGeneralStats.
constexpr int32_t SB_RATIO_NOT_APPLICABLE = -999;

// One object that failed.
class DccFailedObj {
 public:
  // Copies both texts (a copy that cannot be made stays null).
  DccFailedObj(uint32_t rc, uint32_t msgNum, const char* msgText, const char* objName);
  DccFailedObj(const DccFailedObj&) = delete;
  DccFailedObj& operator=(const DccFailedObj&) = delete;
  ~DccFailedObj();

  uint32_t rc;      // the return code
  uint32_t msgNum;  // catalogue number of its message
  char* objName;    // owned
  char* msgText;    // owned
};

// The figures of a status block as a plain record.
struct StatusBlock {
  uint32_t objectsAssigned;
  uint32_t objectsExamined;
  uint32_t objectsCompleted;
  uint32_t objectsFailed;
  uint32_t objectsDeleted;
  uint8_t elapHour;
  uint8_t elapMin;
  uint8_t elapSec;
  double elapsedUsec;
  double dataXferUsec;
  uint64_t totalBytes;
  char lastErrMsg[SB_LAST_ERR_MSG_SIZE];
  char statusMsg[SB_STATUS_MSG_SIZE];
  uint64_t VsAgntBytesSent;
  uint64_t VsAgntBytesRecv;
  uint64_t VsAgntDataBytesSent;
  uint64_t VsAgntDataBytesRecv;
  uint64_t srvfreeBytes;
  uint64_t objectsAssignedBytes;
  uint32_t objectsExpired;
  uint32_t objectsRebound;
  uint32_t objectsUpdated;
  uint32_t journalObjects;
  uint64_t postCompressBytes;
  uint64_t preCompressBytes;
  uint64_t subfileBaseBytes;
  uint32_t objectsSubfile;
  uint32_t objectsAddedToCache;
  uint32_t objectsExaminedFromCache;
  dsTriState_t addingToCache;
  dsTriState_t examiningFromCache;
  double promptWaitUsec;
  DFcgLinkedList* failedObjs;  // of DccFailedObj*, owned while the record holds one
};

class DccStatusBlock {
 public:
  // Everything zero, both lists empty, the start time taken now. funcState 0
  // and 1 take part in sub-file backup when the platform supports it; for
  // 4, 5, 6, 8, 22, 36 and 41 compressRatio starts at SB_RATIO_NOT_APPLICABLE.
  // statArg: the schedule name, kept when it is a non-empty text.
  DccStatusBlock(cliFuncState_t funcState, const char* statArg);
  DccStatusBlock(const DccStatusBlock&) = delete;
  DccStatusBlock& operator=(const DccStatusBlock&) = delete;
  virtual ~DccStatusBlock();

  // Under the tasklet's lock: adds its counts since the last fold and clears
  // them; the two cache tri-states are replaced, not added.
  virtual void ccAddDeltaStats(DccTaskletStatus* tasklet);
  // Derives the elapsed time, the ratios and the rate gauges.
  virtual void ccCalcGeneralStats();

  // A new record at the end of the mini statistics, or null.
  DccMiniStat* ccAddMiniStat();
  // Deletes the record (found by identity) with its list entry.
  void ccDeleteMiniStat(DccMiniStat* ms);
  // Records a failed object (rc 153, 159 and 185 are not recorded); the
  // message msgNum is formatted with the file space, hl and ll. Out of
  // memory records nothing.
  void ccAddFailure(cliFuncState_t funcState, uint32_t rc, uint32_t msgNum, char* fs, char* hl,
                    char* ll);
  // Copies the figures into out and appends a copy of each failed object to
  // out's failed list (made when out has none).
  void ccGetStat(StatusBlock* out);
  // Overwrites the figures with in's; appends copies of in's failed objects
  // and destroys in's list (in has none afterwards).
  void ccSetStat(StatusBlock* in);

  static void MiniStatDestructor(void* data);
  static void FailedObjDestructor(void* data);

  // The list of mini statistics records and of failed objects, in order.
  DFcgLinkedList* miniStats() { return &miniStatList; }
  DFcgLinkedList* failedObjects() { return &failedList; }

  cliFuncState_t funcType;
  char* scheduleName;  // owned, or null
  uint32_t objectsAssigned;
  uint32_t objectsExamined;
  uint32_t objectsCompleted;
  uint32_t objectsFailed;
  uint32_t objectsDeleted;
  nfDate elapTime;  // only hour, minute and second are used
  double elapsedUsec;  // minus the time spent at prompts
  double dataXferUsec;
  double transferRate;      // copied in
  double aggrTransferRate;  // copied in
  uint32_t aggrRateProgress;     // gauge 0-100
  uint32_t networkRateProgress;  // gauge 0-100
  uint64_t totalBytes;
  char lastErrMsg[SB_LAST_ERR_MSG_SIZE];  // copied in
  char statusMsg[SB_STATUS_MSG_SIZE];     // copied in
  uint32_t validFlag;                     // copied in
  uint32_t lanfreeEnabled;
  uint64_t VsAgntBytesSent;
  uint64_t VsAgntBytesRecv;
  uint64_t VsAgntDataBytesSent;
  uint64_t VsAgntDataBytesRecv;
  uint32_t srvfreeEnabled;
  uint64_t srvfreeBytes;
  uint64_t objectsAssignedBytes;
  uint32_t objectsExpired;
  uint32_t objectsRebound;
  uint32_t objectsUpdated;
  uint32_t journalObjects;
  uint64_t postCompressBytes;
  uint64_t preCompressBytes;
  int32_t compressRatio;
  uint32_t subfileSupported;
  uint64_t subfileBaseBytes;
  uint32_t objectsSubfile;
  int32_t subfileRatio;
  uint32_t statsShown;
  uint32_t usingJournal;                    // copied in
  char journaledFs[SB_JOURNALED_FS_SIZE];  // copied in
  uint32_t objectsAddedToCache;
  uint32_t objectsExaminedFromCache;
  dsTriState_t addingToCache;
  dsTriState_t examiningFromCache;
  double promptWaitUsec;
  uint8_t lastMsgID;  // low byte of the id of the last message processed

 private:
  DFcgLinkedList miniStatList;  // of DccMiniStat*, owned
  DFcgLinkedList failedList;    // of DccFailedObj*, owned, in order of failure
  timeval startTime;
  timeval currentTime;
};
