// What the restore engine asks and remembers around removable media: both
// roads' decision when the server needs a volume mounted, the backup-set
// volume question of the in-process server, and the reboot message a
// restored request leaves; also the status record of a classic list entry.
// Called on the thread of the restore object; no lock.
#pragma once

#include <cstdint>

struct RestoreSpec_t;
struct RestoreData_t;
struct RestEntry_t;

// Media-wait answers of the mount prompt; the last one is waitMsgMode.
constexpr int RM_WAIT_SKIP = 910;          // skip this object, ask again next time
constexpr int RM_WAIT_SKIP_VOLUME = 911;   // skip this volume's objects without asking
constexpr int RM_WAIT_SKIP_ALL = 912;      // skip every object that needs a mount
// What the classic media wait answers its caller.
constexpr int RM_MEDIA_RETRY = 907;        // ask for the object again, with mount wait
constexpr int RM_MEDIA_SKIPPED = 144;
// The code a skipped mount is reported failed with.
constexpr int RM_MEDIA_NOT_MOUNTED = 159;
// Reboot messages.
constexpr int RM_REBOOT_MSG_STRONG = 957;

// MediaMountResp answers of the no-query road.
constexpr uint8_t RM_MOUNT_RESP_WAIT = 1;
constexpr uint8_t RM_MOUNT_RESP_ABORT = 2;
constexpr uint8_t RM_MOUNT_RESP_SKIP = 3;
constexpr uint8_t RM_MOUNT_RESP_WAIT_ALL = 4;

// Fills the restore object's status record for a classic list entry before
// it is restored (the no-query road fills it itself).
void SetupCallback(void* rObj, RestoreSpec_t* spec, RestEntry_t* entry);

// Classic road, after an object's transaction ended for a mount (rc): asks
// when the state says so and answers 907 (retry with mount wait), 144
// (skipped, reported failed with 159), 101 (abort) or the callback's answer.
int HandleMediaWaitCallBack(void* rObj, int rc);

// What the no-query verb loop lends its media wait for the object that a
// MediaMount names; a null slot is left out.
struct rmNoQryMediaOps_t {
  // Builds rd->destSpec for the object hl, ll of the request (names null:
  // the object being written); 0 or the code the wait then returns.
  int (*setDestination)(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd, const char* hl,
                        const char* ll);
  // Fills the status record for that object.
  void (*setupCallBack)(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd);
  // 1 when a restarted restore (rd->bRestart) resumes from that object.
  int (*isRestartItem)(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd);
};

// No-query road, for each MediaMount verb (rd->verbP): asks when the state
// says so and answers the server (only while session attribute
// SESS_RESTORE_ACTIVE is set). A skip or abort abandons the object being
// written, leaving its destination as it was. 0, 101, or a code; the
// destination built for the question is freed and rd->destSpec and the
// status record are as they were (cleared when the object was skipped).
int HandleMediaWaitCallBack(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd,
                            const rmNoQryMediaOps_t* ops);

// The backup-set volume question: volumeOrder 1 and 3 stay, any other is 2.
// Asks (code 30) and answers the server with the volume type and name the
// front end filled in. The callback's answer when not 140, else the send's.
int HandleGetVolumeCallBack(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd,
                            uint8_t volumeOrder, uint8_t volumeNumber);

// Records that the request needs a reboot: 957 always, 956 only for the
// object types that come back at boot; 957 is never replaced by 956.
void SetRebootMsg(void* rObj, RestoreSpec_t* spec, int msg);
// Nothing is recorded for a restart.
void SetRestartMsg(void* rObj, RestoreSpec_t* spec);
