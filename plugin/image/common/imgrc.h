// The image plug-in's return codes, their texts and the maps from the codes
// of the disk mapper and of snapshot plug-ins into them.
#pragma once

#include <cstdint>

class SharedUtil;

constexpr int16_t IMG_RC_OK = 0;
constexpr int16_t IMG_RC_FAILED = -1;  // 65535 as 16 bits
constexpr int16_t IMG_RC_NO_TEXT = 4100;
constexpr int16_t IMG_RC_NULL_TEXT = 4101;
constexpr int16_t IMG_RC_NO_TABLE = 4102;
constexpr int16_t IMG_RC_INTERNAL = 4103;
constexpr int16_t IMG_RC_CALLER_NEWER = 4104;
constexpr int16_t IMG_RC_STRUCT_VERSION = 4105;
constexpr int16_t IMG_RC_BAD_HANDLE = 4106;
constexpr int16_t IMG_RC_API_LEVEL = 4107;
constexpr int16_t IMG_RC_NO_DSK = 4109;
constexpr int16_t IMG_RC_NO_VTOC = 4119;
constexpr int16_t IMG_RC_RESP_BEFORE_BEGIN = 4120;
constexpr int16_t IMG_RC_END_BEFORE_BEGIN = 4121;
constexpr int16_t IMG_RC_NO_MORE = 4122;
constexpr int16_t IMG_RC_MORE = 4123;
constexpr int16_t IMG_RC_END_OF_DATA = 4129;
constexpr int16_t IMG_RC_DM_SYSCALL = 4135;
constexpr int16_t IMG_RC_DM_FAILURE = 4136;
constexpr int16_t IMG_RC_TIMEOUT = 4155;
constexpr int16_t IMG_RC_DEADLOCK = 4156;
constexpr int16_t IMG_RC_OS_CALL = 4157;
constexpr int16_t IMG_RC_NOT_LOCAL = 4158;
constexpr int16_t IMG_RC_READ = 4161;
constexpr int16_t IMG_RC_WRITE = 4162;
constexpr int16_t IMG_RC_OPEN_IO = 4163;
constexpr int16_t IMG_RC_MOUNT = 4165;
constexpr int16_t IMG_RC_UNMOUNT = 4166;
constexpr int16_t IMG_RC_NULL_DEVICE = 4167;
constexpr int16_t IMG_RC_IO = 4168;
constexpr int16_t IMG_RC_NO_MEMORY = 4169;
constexpr int16_t IMG_RC_AGAIN = 4170;
constexpr int16_t IMG_RC_ACCESS = 4171;
constexpr int16_t IMG_RC_FULL = 4175;
constexpr int16_t IMG_RC_PATH_LONG = 4179;
constexpr int16_t IMG_RC_NO_DEVICE = 4181;
constexpr int16_t IMG_RC_SPACE_MANAGED = 4188;
constexpr int16_t IMG_RC_SNAP_UNMAPPED = 4199;

// Copies the code's text into text: 0; 4100 for a code without text (the
// text is then "Invalid return code."); 4101 for a null buffer.
int16_t imgRCMsg(uint16_t rc, char* text);
int16_t imgMapDMRc(unsigned dmRc);
// An unmapped code is logged as message 1259 through cu when one is given.
int16_t imgMapSnapshotRc(int snapRc, SharedUtil* cu);
// False for the codes after which a server-free transfer must not fall back
// to a LAN-based one.
bool retryPossible(int16_t rc);
const char* imgFsTypeToString(unsigned fsType);
