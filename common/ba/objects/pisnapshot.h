// DccPISnapshot: the snapshot wrapper, the client's handle on a snapshot
// plug-in (type 9). One control record per volume snapshot on the base's
// item list, driven through states 0-6 one volume at a time or as one
// coordinated set; a "Snapshot CB Thread" watches each started snapshot.
// Made by every backup controller; the backup walk binds it and runs the
// steps, the controller's end stops what is left. The nested lock of the
// base guards the list and the thread count; a record's state, thread-active
// and callback fields are read and written atomically, since its callback
// thread reads them without the lock.
#pragma once

#include <cstdint>
#include <vector>

#include "common/ba/objects/pibase.h"
#include "common/ba/walk/basnap.h"
#include "common/thrd/psthread.h"

// The plug-in's handle on a volume snapshot's error, filled by
// kvrSnapshotGetErrorInfo.
constexpr unsigned SNAP_ERROR_TEXT_LEN = 1024;
struct kvrSnapshotErrorInfo_t {
  uint16_t stVersion;  // 1
  uint16_t reserved;
  int32_t snapRc;  // in the plug-in's numbering
  char text[SNAP_ERROR_TEXT_LEN];
};

// What kvrSnapshotStatusCallback reports (12 bytes).
struct kvrSnapshotStatus_t {
  uint16_t stVersion;  // 1
  uint16_t reserved;
  int32_t snapStatus;  // non-zero: the snapshot is over
  int32_t snapRc;      // in the plug-in's numbering
};
static_assert(sizeof(kvrSnapshotStatus_t) == 12);
static_assert(sizeof(kvrSnapshotData_t) == 9236, "the snapshot data block is 9,236 bytes");
static_assert(offsetof(kvrSnapshotData_t, volData) == 12);

// The init blocks of the wrapper's plug-in object.
struct piSnapInitIn_t {
  uint16_t stVersion;  // 1
  uint16_t reserved;
  void* hostUtil;  // the host service object
  void* initData;  // the caller's, handed on
};
struct piSnapInitOut_t {
  uint16_t stVersion;  // 1
  uint8_t reserved[6];
};

// The type-9 entry points by slot (the loader's name table); each answers a
// 16-bit code in the plug-in's numbering.
extern "C" {
typedef int16_t (*kvrInitializeSnapshot_t)(kvrSnapVolumeList_t* vol, kvrSnapshotOptions_t* opts,
                                           uint16_t pass, uint32_t* handle, uint32_t setHandle);
typedef int16_t (*kvrInitializeSnapshotSet_t)(char* text, void* block, uint16_t phase,
                                              uint32_t* setHandle);
typedef int16_t (*kvrSnapshotStep_t)(uint32_t handle, kvrSnapshotData_t* data);
typedef int16_t (*kvrSnapshotHandle_t)(uint32_t handle);
typedef int16_t (*kvrCancelSnapshot_t)(uint32_t handle, uint32_t snapType);
typedef int16_t (*kvrSnapshotGetErrorInfo_t)(uint32_t handle, kvrSnapshotErrorInfo_t* info);
typedef int16_t (*kvrSnapshotStatusCallback_t)(uint32_t handle, kvrSnapshotStatus_t* status);
}
enum snapSlot_t : unsigned {
  SNAP_SLOT_INIT = 0,
  SNAP_SLOT_TERMINATE = 1,
  SNAP_SLOT_INITIALIZE = 2,
  SNAP_SLOT_INITIALIZE_SET = 3,
  SNAP_SLOT_TERMINATE_SNAPSHOT = 4,
  SNAP_SLOT_START = 5,
  SNAP_SLOT_END = 6,
  SNAP_SLOT_OBF_INFO = 7,
  SNAP_SLOT_STATUS_CALLBACK = 8,
  SNAP_SLOT_POST_START = 9,
  SNAP_SLOT_PRE_START = 10,
  SNAP_SLOT_ERROR_INFO = 11,
  SNAP_SLOT_CANCEL = 12,
};

constexpr uint8_t SNAP_STATE_ENDED = 5;  // ended or cancelled
constexpr uint8_t SNAP_STATE_TERMINATED = 6;
constexpr int SNAP_PI_BUSY = 29;  // the plug-in is busy: the call may be repeated
constexpr int RC_SNAP_SET_EMPTY = 113;
// Kinds of the wrapper's status messages (code 83).
constexpr uint32_t SNAP_STATUS_RETRY = 33;
constexpr uint32_t SNAP_STATUS_SET_START = 34;
constexpr uint32_t SNAP_STATUS_TEXT = 35;

class DccPISnapshotHandleCompare : public DFccAbstractCompare {
 public:
  dsCompare_t ccCompare(void* record, void* key) override;  // key: uint32_t*
};
class DccPISnapshotVolNameCompare : public DFccAbstractCompare {
 public:
  dsCompare_t ccCompare(void* record, void* key) override;  // key: the source volume name
};
class DccPISnapshotVMPVolNameCompare : public DFccAbstractCompare {
 public:
  dsCompare_t ccCompare(void* record, void* key) override;
};

class DccPISnapshot : public DccPIBase {
 public:
  DccPISnapshot();
  ~DccPISnapshot() override;

  int init(uint16_t pluginId, void* initData, uint16_t flags) override;
  int matchPluginCriteria(void* wanted, void* available) override;
  void* copyPluginCriteria(void* criteria) override;
  // Item destructor of the candidate list queryForPIType fills.
  static void cleanUpPluginInfo(void* item);
  static int mapSnapshotRc(int snapRc);

  // The walk's lookups and list changes over the base's list.
  snapControl* findByVolume(const char* name);
  snapControl* findByVmp(const char* name);
  int addListItem(snapControl* c);   // 0, -1 uninitialised, 102 (c stays the caller's)
  void delListItem(snapControl* c);  // removes it; freed once its thread let it go
  size_t numItems();
  using DccPIBase::addListItem;
  using DccPIBase::delListItem;

  // The steps; virtual so that the walk's tests can script them.
  virtual int initializeSnapshot(kvrSnapVolumeList_t* vol, kvrSnapshotOptions_t* opts,
                                 uint32_t* handle);
  virtual int initializeSnapshotSet(void* requestor, uint32_t* setHandle);
  virtual int preStartSnapshot(uint32_t handle, kvrSnapshotData_t* data);
  virtual int startSnapshotSet(uint32_t setHandle);
  virtual int startSnapshot(uint32_t handle, kvrSnapshotData_t* data);
  virtual int postStartSnapshot(uint32_t handle, kvrSnapshotData_t* data);
  virtual int endSnapshot(uint32_t handle);
  virtual int endSnapshotSet(uint32_t setHandle);
  virtual int cancelSnapshot(uint32_t handle);
  virtual int terminateSnapshot(uint32_t handle);
  virtual int terminateSnapshotSet(uint32_t setHandle);
  virtual int StopSnapshot(uint32_t handle, int forceStop);
  virtual int StopSnapshotSet(uint32_t setHandle);
  virtual int shutdownSnapshot(uint32_t handle, int forceStop);
  virtual int getSnapshotErrorInfo(uint32_t handle, kvrSnapshotErrorInfo_t* info);
  // The result the snapshot's callback thread left for handle, into *rc; -1
  // for an unknown handle.
  virtual int getSnapshotCBRc(uint32_t handle, int* rc);
  int getOBFInfo(uint32_t) { return 0; }
  int cbThreadChangeNumReturn(int delta);

  // Set by the backup controller: 1 when the operation's snapshots are one
  // coordinated set (its producers wait for all requests).
  int setMode = 0;
  // Set by the walk after binding: the plug-in takes snapshot sets.
  int snapshotSet = 0;
  uint8_t setState = 0;
  uint32_t setHandle = 0;  // the plug-in's handle of the set
  uint32_t snapshotType = 0;  // of the last initialised volume's options
  uint32_t retryDelay;        // seconds
  uint8_t retryLimit;
  // How long terminateSnapshot waits for a record's callback thread.
  unsigned cbWaitLimitMs = 20000;

 private:
  friend struct SnapCallBackThread;
  void ReleaseResources();
  snapControl* findByHandle(uint32_t handle);
  int startSnapshotCB(uint32_t handle, snapControl* c);
  void postStatus(uint32_t kind, uint32_t value, char* text);
  template <typename Call>
  int withRetries(Call call);
  int initPass(snapControl* c, uint16_t pass, uint32_t* setHandleP);
  void joinEndedThreads(bool all);
  template <typename F>
  F slot(unsigned n) const {
    return pluginObj != nullptr ? reinterpret_cast<F>(pluginObj->funcs.slot[n]) : nullptr;
  }

  int32_t cbThreadCount = 0;
  struct CbThread {
    psThreadId_t tid;
    snapControl* record;  // held by the thread until it ends
  };
  std::vector<CbThread> cbThreads;  // under the lock; joined before anything is freed
};

// The list's item destructor: lets the list's hold on c go; c is freed once
// its callback thread has let it go too.
void CleanSnapControl(void* c);

// Installs the wrapper's calls for the walk, the backup controller and the
// post-transaction step (baSetSnapshotCalls); run once at start-up.
void snapInstallBackupCalls();
