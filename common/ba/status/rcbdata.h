// rCallBackData: the status record of one restore object. The restore engine
// fills the fields a callback type needs and hands the record to the restore
// status callback (DccTaskletStatus::ccRestStatusCallbackInterface), whose
// handlers read it and write back only the backup-set volume request and the
// journal connection. Owned by the restore object; used by its one thread.
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

struct Attrib;
struct Sess_o;
struct Comm_p;
struct fileSpec_t;

constexpr int RCB_VOLUME_NAME_SIZE = 1280;
constexpr int RCB_TEMP_NAME_SIZE = 257;
constexpr int RCB_SAVED_NAME_SIZE = 259;
constexpr int RCB_OP_ID_SIZE = 32;

// The fields of a remote-operation report (type 47).
struct rcbRemoteOp {
  uint32_t opNumber;
  uint8_t* opIdBlock;  // RCB_OP_ID_SIZE bytes, or null
  uint8_t opKind;
  uint8_t opState;
  nfDate opStart;
  uint64_t opBytes;
  char* opText1;
  char* opText2;
  uint8_t opFlag1;
  uint8_t opFlag2;
  uint8_t opFlags;
  uint8_t wakeupFlag;  // the per cent done that a remote-operation progress (type 48) carries
};

struct rCallBackData {
  uint32_t fsID;  // server file-space id of the object
  char* srcFs;    // the name as stored on the server
  char* srcHl;
  char* srcLl;
  char* fs;  // the destination name
  char* hl;
  char* ll;
  Attrib* attrP;
  uint64_t filesProcessed;   // type 18
  uint32_t replaceFile;      // REPLACE value 1 prompt, 2 yes, 3 no, 4 all; read by type 5
  int32_t existsFlag;        // 1: the exists and denied reports answer without asking
  int32_t bOfferVolumeSkip;  // 1: the media prompt may offer 911
  int32_t bPromptMark;
  char* devClassName;  // media wait (type 8)
  char* volName;
  char* encrKey;    // key report (type 84); must be set for that type
  Sess_o* cbSessP;  // for server events and the journal notice
  int32_t bActive;    // 1: the restored notice tells the journal daemon (jnlConnP)
  Comm_p* jnlConnP;  // cleared once a journal notice failed
  uint32_t driveLetter;
  char* reopenName;  // types 20 to 24
  int32_t bHasDest;  // the destination differs from the object's own location
  int32_t bInUse;    // the destination is in use (types 5, 7)
  int32_t bReplaceAtReboot;
  fileSpec_t* destSpecP;  // the local object the exists and denied reports look at
  int32_t bsVolType;
  char bsVolumeName[RCB_VOLUME_NAME_SIZE];  // backup-set volume request (type 30), read and written
                                            // back
  uint32_t bsVolOrder;
  uint32_t bsVolNumber;
  char tempName[RCB_TEMP_NAME_SIZE];  // in-use temporary name; emptied once reported
  char savedName[RCB_SAVED_NAME_SIZE];
  char* msgText;     // error or status text
  int32_t msgExtra;  // the restore phase with types 2 and 3
  rcbRemoteOp remoteOp;
  int32_t auditLogging;  // above 0: audit-log lines are written
  uint64_t lanFreeStats[4];
  uint64_t srvFreeBytes;
};
