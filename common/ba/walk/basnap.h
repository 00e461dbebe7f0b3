// Snapshots during a backup: whether a request may read its volume from a
// snapshot and with which provider, the control entries prepared when the
// controller queues a request, and the start of the request's snapshots on
// its producer thread. Pre-processing runs on the queuing thread; the start
// takes the snapshot object's re-entrant lock around the control entries.
#pragma once

#include <cstdint>
#include <vector>

#include "common/ba/walk/baobject.h"
#include "common/ba/walk/snaplist.h"
#include "common/unxsvc/psfsquery.h"

struct Sess_o;
struct MutexDesc;
class clientOptions;
class DccIEOptValFs;

// Providers as the request and the options carry them.
constexpr uint8_t BA_SNAP_NONE = 0;
constexpr uint8_t BA_SNAP_KIPO = 1;
constexpr uint8_t BA_SNAP_VSS = 2;
constexpr uint8_t BA_SNAP_LVM = 3;
constexpr uint8_t BA_SNAP_WLF2 = 4;
const char* baSnapProviderName(uint8_t provider);

// Plug-in provider identifiers.
constexpr uint8_t SNAP_PI_KIPO = 1;
constexpr uint8_t SNAP_PI_VSS = 3;
constexpr uint8_t SNAP_PI_WLF2 = 6;
constexpr uint32_t SNAP_FUNC_SETS = 0x2000;  // the provider takes snapshots as sets
constexpr int SNAP_PI_TYPE = 9;

constexpr int RC_SNAP_STARTED = 664;
constexpr int RC_SNAP_REUSED = 669;
constexpr int RC_SNAP_FAILED = 650;
constexpr int RC_SNAP_FAILED_FATAL = 653;
constexpr int RC_SNAP_POSTCMD_FAILED = 652;
constexpr int RC_SNAP_SET_NOT_REUSABLE = 668;
constexpr int RC_SNAP_NOT_IN_TABLE = 115;

// The states of a control entry; STATE_CANCELLED and above are finished.
constexpr uint8_t SNAP_STATE_NONE = 0, SNAP_STATE_INIT = 1, SNAP_STATE_PRESTARTED = 2,
                  SNAP_STATE_STARTED = 3, SNAP_STATE_POSTSTARTED = 4, SNAP_STATE_CANCELLED = 5;

// One volume of a request's snapVolumes (a LinkedList_t owning the entries).
struct snapVolEntry_t {
  char* volumeName;
  char* snapVolumeName;  // set when the snapshot starts
  char* snapInfo1;
  char* snapInfo2;
  char* snapInfo3;
  uint8_t snapProviderId;
  char* volumeDevice;
  char* volumeExtra;
};
// A zeroed entry naming volume; null when memory is short.
snapVolEntry_t* baNewSnapVolEntry(const char* volume);
void baDeleteSnapVolEntry(void* entry);

struct kvrSnapshotOptions_t {
  uint16_t stVersion;  // 2
  uint32_t cacheSize;
  char* cacheLocation;
  char* preSnapshotCmd;
  char* postSnapshotCmd;
  uint32_t fsIdleWait;
  uint32_t fsIdleWaitMin;
  uint32_t fsIdleMinSet;
  uint32_t fsIdleRetries;
  uint32_t snapshotType;  // 1 for WLF2, else 8
  void* backupRequestor;
  uint32_t useSystemProvider;
};
void baFreeSnapOptions(kvrSnapshotOptions_t* o);

// One volume's snapshot inside the snapshot object, which owns it.
// The wrapper reads and writes snapState, cbThreadActive and snapRc
// atomically: the record's callback thread reads them without the wrapper's
// lock.
struct snapControl {
  uint32_t snapHandle;
  uint32_t numInUse;  // requests using the started snapshot
  uint8_t snapState;  // SNAP_STATE_*
  uint32_t cbThreadActive;  // 1 while the record's callback thread runs
  int snapRc;  // the callback's first failure; in a set, why the volume did not initialise
  uint32_t setInitialised;  // 1 when the set road initialised this volume
  char* virtualVolName;
  kvrSnapVolumeList_t* volList;
  kvrSnapshotOptions_t* snapOptions;
  char* snapInfo1;
  char* snapInfo2;
  char* snapInfo3;
  uint8_t snapProviderId;
  // Callback threads holding the record besides the list; whoever brings it
  // below 0 frees the record (CleanSnapControl).
  int32_t holds;
};

constexpr int SNAP_TEXT_LEN = 2305;
struct kvrSnapshotData_t {
  uint16_t stVersion;  // 2
  uint32_t spare;
  uint32_t startFailed;  // 1 on the post-start step after a failed start
  struct {
    uint16_t stVersion;  // 1
    char virtualVolName[SNAP_TEXT_LEN];
    char snapInfo1[SNAP_TEXT_LEN];
    char snapInfo2[SNAP_TEXT_LEN];
    char snapInfo3[SNAP_TEXT_LEN];
  } volData;
};

// The criteria a snapshot plug-in must meet.
struct snapPICriteria_t {
  uint16_t stVersion;  // 1
  uint32_t stackPos;   // 1 file system, 2 volume manager, 3 hardware
  uint32_t snapProvider;
  uint32_t funcMap;
  uint32_t fsMap;
};

// The snapshot plug-in wrapper, shared by the producers of one controller.
class DccPISnapshot;
class DccTaskStatus;
struct TxnBlock;

// What the walk, the backup controller and the post-transaction step ask of
// the snapshot wrapper: its making, its lock, its plug-in binding, its
// control entries and the snapshot steps. The snapshot objects install these
// calls at start-up (snapInstallBackupCalls); until then a controller makes
// no wrapper and every request reads its live volume. Each step answers as
// the wrapper's own member does.
struct baSnapshotCalls_t {
  // A wrapper whose plug-in reports go to routine with status; setMode 1
  // takes the operation's snapshots as one set. Null when memory is short.
  DccPISnapshot* (*create)(DccTaskStatus* status, int (*routine)(int, TxnBlock*, void*),
                           int setMode);
  void (*destroy)(DccPISnapshot* snap);
  int (*setMode)(const DccPISnapshot* snap);
  int (*takesSets)(const DccPISnapshot* snap);  // the bound plug-in takes sets
  uint32_t (*setHandle)(const DccPISnapshot* snap);
  // The wrapper's re-entrant lock.
  void (*lock)(DccPISnapshot* snap);
  void (*unlock)(DccPISnapshot* snap);
  int (*prepareCallBack)(DccPISnapshot* snap, Sess_o* sess);
  // Binds the first type-9 plug-in meeting c unless one is bound; 0, 665
  // when none meets it, or the wrapper's code.
  int (*bindProvider)(DccPISnapshot* snap, snapPICriteria_t* c);
  snapControl* (*findByVolume)(DccPISnapshot* snap, const char* name);
  snapControl* (*findByVmp)(DccPISnapshot* snap, const char* name);
  int (*addListItem)(DccPISnapshot* snap, snapControl* c);
  void (*delListItem)(DccPISnapshot* snap, snapControl* c);
  int (*initializeSnapshot)(DccPISnapshot* snap, kvrSnapVolumeList_t* vol,
                            kvrSnapshotOptions_t* opts, uint32_t* handle);
  int (*preStartSnapshot)(DccPISnapshot* snap, uint32_t handle, kvrSnapshotData_t* data);
  int (*startSnapshotSet)(DccPISnapshot* snap, uint32_t setHandle);
  int (*startSnapshot)(DccPISnapshot* snap, uint32_t handle, kvrSnapshotData_t* data);
  int (*postStartSnapshot)(DccPISnapshot* snap, uint32_t handle, kvrSnapshotData_t* data);
  int (*shutdownSnapshot)(DccPISnapshot* snap, uint32_t handle, int forceStop);
  int (*cancelSnapshot)(DccPISnapshot* snap, uint32_t handle);
  int (*getSnapshotCBRc)(DccPISnapshot* snap, uint32_t handle, int* rc);
};
// Kept, not copied; null takes them out again.
void baSetSnapshotCalls(const baSnapshotCalls_t* calls);
// The installed calls, or null.
const baSnapshotCalls_t* baGetSnapshotCalls();

// 1 when the wrapper takes the operation's snapshots as one coordinated set.
int baSnapshotSetMode(const DccPISnapshot* snap);
void baFreeSnapControl(snapControl* c);

// The platform's answers the decision rests on. Installed only by tests
// (null restores the platform's own); on this platform all answer no.
struct baSnapPlatform_t {
  int (*supportsSnapshot)();
  int (*snapshotAvailable)();
  int (*isSuperuser)();
  int (*queryProvider)(SnapFeature feature, SnapProvider requested, SnapProvider* available,
                       char* volume, int* migration);
  // 1 when the request's file space is a local, fixed volume.
  int (*isLocalVolume)(backupSpec* spec);
};
void baSetSnapPlatform(const baSnapPlatform_t* p);

// 1 when the request may read from a snapshot; sets spec->snapshotProvider.
int baAllowSnapshot(backupPrivObject_t* bo, backupSpec* spec, DccPISnapshot* snap, Sess_o* sess,
                    int report);
// 1 when the platform offers exactly the requested provider on the volume.
int BaIsSnapshotFeatureReady(SnapFeature feature, uint8_t requested, uint8_t* available,
                             char* volume, int* platformRc);
// 0, 102, 665 or the wrapper's code; *piProvider the plug-in identifier.
int BaInitSnapshotProvider(DccPISnapshot* snap, backupSpec* spec, uint8_t* piProvider);
int BaPrepareSnapshotVolumeInfo(kvrSnapVolumeList_t* el, const snapVolEntry_t* vol,
                                uint8_t piProvider);
int BaPrepareSnapshotOptions(kvrSnapshotOptions_t* o, clientOptions* opts, uint8_t piProvider);
// Applies what an INCLUDE.FS statement sets to o, option by option; 0, 109
// or 102 (the copies made so far stay for the caller to free).
int BaGetSnapshotIncl(kvrSnapshotOptions_t* o, DccIEOptValFs* ie);
// Adds to the request's snapVolumes, once each, the file space of the list file
// (spec's file specification) and of every name the list holds; an overlong
// line is skipped. 0, 102, or 104 when the list cannot be opened.
int BuildSnapListForFileList(backupSpec* spec);
// Run for every request the controller queues: 0 lets it be queued.
int baHandleSnapshotPreProcess(DccPISnapshot* snap, backupSpec* spec, Sess_o* sess);
// 0 when the request runs on the live volume or its snapshots started.
int BaCheckAndStartSnapshot(backupPrivObject_t* bo, backupSpec* spec, DccPISnapshot* snap,
                            Sess_o* sess, int report, int noCount);
int BaStartSnapshot(backupPrivObject_t* bo, backupSpec* spec, DccPISnapshot* snap, int noCount);
int baHandleSnapshot(backupPrivObject_t* bo, backupSpec* spec, DccPISnapshot* snap,
                     snapVolEntry_t* vol, int noCount);
