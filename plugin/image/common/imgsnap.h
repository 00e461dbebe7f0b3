// The snapshot steps of an image backup: the image plug-in asks the host for
// a snapshot plug-in object (type 9) of the requested provider and drives its
// entry points one step at a time, with an optional thread that follows the
// snapshot's status, and reads the original-block file's description once the
// snapshot has ended.
#pragma once

#include <cstdint>

#include "common/ut/piblocks.h"
#include "common/ut/piimgblk.h"

class SharedUtil;
class DiskMapper;
struct CtrlObject;
struct lvAttrib;
struct DmUsedBlkList;
struct DmExtentMapList;
struct DmVolInfo;

namespace imgsnap {

// One volume handed to the snapshot plug-in.
struct kvrSnapVolumeList_t {
  kvrSnapVolumeList_t* next;
  char* volName;
  dsStruct64_t volSize;  // 0 for provider 6
  char* cacheLocation;   // null for the provider's default
  dsStruct64_t cacheSize;
  uint32_t reserved[9];
};

struct kvrSnapshotOptions_t {
  uint16_t stVersion;  // 2
  uint32_t cacheSize;
  char* cacheLocation;  // null when empty
  char* preSnapshotCmd;   // null when blocked or empty
  char* postSnapshotCmd;  // null when blocked or empty
  uint32_t idleWait;
  uint32_t idleWaitMin;
  uint32_t idleWaitMinSet;
  uint32_t idleRetries;
  uint32_t fixed;  // 16
};

constexpr int SNAP_NAME_LEN = 2305;
// The request and response block of the start steps.
struct kvrSnapshotData_t {
  uint16_t stVersion;  // 2
  int32_t result;
  uint32_t failSwitch;  // the post step: 1 when the steps after the start failed
  struct {
    uint16_t stVersion;  // 1
    char snapVolName[SNAP_NAME_LEN];
    char info[3][SNAP_NAME_LEN];
  } area;
};
static_assert(sizeof(kvrSnapshotData_t::area) == 9222);

// What kvrSnapshotStatusCallback reports.
struct kvrSnapshotStatus_t {
  uint32_t one;
  uint32_t status;  // 0 running, 2 done, else an error
  uint32_t snapRc;
};
static_assert(sizeof(kvrSnapshotStatus_t) == 12);

constexpr int OBF_HDR_LEN = 30;
constexpr uint8_t OBF_MAGIC = 237;
constexpr uint8_t OBF_VERSION = 1;
constexpr int OBF_NAME_LEN = 1025;
// What kvrOBFGetInfo reports once the snapshot has ended.
struct kvrOBFInfo_t {
  uint16_t stVersion;  // 1
  uint8_t extListHdr[OBF_HDR_LEN];
  char obdName[OBF_NAME_LEN];
  char obiName[OBF_NAME_LEN];
};

// The snapshot plug-in's entry points, by slot of the plug-in object.
extern "C" {
typedef int16_t (*kvrInitializeSnapshot_t)(kvrSnapVolumeList_t* vol, kvrSnapshotOptions_t* opts,
                                           uint16_t pass, uint32_t* handle, uint32_t setHandle);
typedef int16_t (*kvrInitializeSnapshotSet_t)(char* request, void* result, uint16_t pass,
                                              uint32_t* setHandle);
typedef int16_t (*kvrSnapshotStep_t)(uint32_t handle, kvrSnapshotData_t* data);
typedef int16_t (*kvrSnapshotHandle_t)(uint32_t handle);
typedef int16_t (*kvrOBFGetInfo_t)(uint32_t handle, kvrOBFInfo_t* info);
typedef int16_t (*kvrSnapshotStatusCallback_t)(uint32_t handle, kvrSnapshotStatus_t* status);
}
enum : unsigned {
  SLOT_INITIALIZE = 2,
  SLOT_INITIALIZE_SET = 3,
  SLOT_TERMINATE = 4,
  SLOT_START = 5,
  SLOT_END = 6,
  SLOT_OBF_INFO = 7,
  SLOT_STATUS_CALLBACK = 8,
  SLOT_POST_START = 9,
  SLOT_PRE_START = 10,
};
constexpr int SNAP_RC_BUSY = 29;  // the plug-in is busy: the call may be repeated
constexpr int SET_REQUEST_LEN = 2305;
constexpr int SET_RESULT_LEN = 48;

}  // namespace imgsnap

// The snapshot settings and state a control object carries.
struct ImgSnapThrdData;
struct ImgSnapState {
  void* pluginObj;  // Plugin_t*; null when no snapshot is in use
  uint32_t setHandle, snapHandle;
  int started, initialized, setInitialized;
  imgsnap::kvrSnapVolumeList_t* volList;
  ImgSnapThrdData* thrd;
  // Settings copied from the send input.
  uint32_t cacheSize;
  uint32_t preCmdBlocked, postCmdBlocked;
  char preCmd[PI_IMG_PATH_LEN];
  char postCmd[PI_IMG_PATH_LEN];
  char cacheLocation[1028];
  uint32_t idleRetries, idleWait, idleWaitMin, idleWaitMinSet;
  uint32_t noObf, snapshotSet;
  // The original-block file, once the snapshot has ended.
  uint8_t extListHdr[imgsnap::OBF_HDR_LEN];
  char obdName[imgsnap::OBF_NAME_LEN];
  char obiName[imgsnap::OBF_NAME_LEN];
  dsStruct64_t obdSize, obiSize;
  DmVolInfo* obdVolInfo;
  // The image's total size estimate: the volume data, the extent lists and
  // the original-block data.
  dsStruct64_t totalSize;
};

// The snapshot state of the object, made on first use; null for a null
// object or when memory is short.
ImgSnapState* imgSnapStateOf(CtrlObject* c);
void imgFreeSnapState(CtrlObject* c);
// Copies the snapshot settings of the send input into the object.
int imgCopySnapSettings(CtrlObject* c, const piImgSendIn* in);

int imgCreateSnapshotPlugin(CtrlObject* c, SharedUtil* su);
int imgCleanSnapshotPlugin(CtrlObject* c, SharedUtil* su);
int PrepareSnapshotOptions(imgsnap::kvrSnapshotOptions_t* opts, CtrlObject* c);
int InitializeSnapshot(CtrlObject* c, lvAttrib* lv, SharedUtil* su);
int PreStartSnapshot(CtrlObject* c, lvAttrib* lv, piImgSendIn* in, SharedUtil* su,
                     piImgCallBack_t cb);
int StartSnapshot(CtrlObject* c, lvAttrib* lv, piImgSendIn* in, SharedUtil* su,
                  piImgCallBack_t cb);
int PostStartSnapshot(CtrlObject* c, lvAttrib* lv, piImgSendIn* in, SharedUtil* su,
                      piImgCallBack_t cb, int failed);
int EndSnapshot(CtrlObject* c, SharedUtil* su);
int TerminateSnapshot(CtrlObject* c, SharedUtil* su);
int TerminateSnapshotSet(CtrlObject* c, SharedUtil* su);
int StartCallbackThread(CtrlObject* c, SharedUtil* su, lvAttrib* lv, piImgSendIn* in,
                        piImgCallBack_t cb);
void* SnapshotStatusCallback(void* thrdData);
int GetSnapshotOBFInfo(CtrlObject* c, SharedUtil* su);
int GetSnapshotOBFFileSize(const char* name, dsStruct64_t* size);
int GetOBDExtMap(CtrlObject* c, SharedUtil* su, DiskMapper* dm, unsigned* count,
                 DmExtentMapList** list);
int DisplayUsedBlockLists(CtrlObject* c, lvAttrib* lv, DmUsedBlkList* before, SharedUtil* su);
void CleanSnapVolList(CtrlObject* c);

// Test seams: how many milliseconds one second of the steps' waits lasts
// (1000), and whether the volume layer wants a status thread.
void imgSetSnapshotTimeScale(unsigned msPerSecond);
void imgSetSnapshotThreadWanted(int wanted);  // -1: ask the volume layer
