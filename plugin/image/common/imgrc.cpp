/*
 * Translates return codes: into message text for the host, from the disk mapper's and the
 * snapshot's numbering into the image codes, and into the decision whether a failed send may be
 * tried again. The functions keep no state between calls. The mappings feed the retry decision, so
 * changing a mapped code can also change whether an operation is repeated.
 */
#include "plugin/image/common/imgrc.h"

#include <cstdio>
#include <cstring>

#include "common/ut/sharedutil.h"
#include "plugin/image/common/imgtrace.h"

namespace {

struct RcText {
  uint16_t rc;
  const char* text;
};

// Searched from the top, so the first entry with a code wins. Codes are unsigned here: a caller
// holding -1 in 16 bits passes 65535 and gets the general failure text.
constexpr RcText kTexts[] = {
    {0, "Image Utility OK."},
    {65535, "Image Utility failed."},
    {4001, "Plugin table is not valid."},
    {4002, "PiObj info block is not valid."},
    {4003, "PiObj func block is not valid."},
    {4004, "Plugin type was not found in table."},
    {4005, "Plugins are not supported."},
    {4103, "Image Utility internal error."},
    {4104, "Caller's Image Library version is higher than current version."},
    {4105, "Caller Struct version is higher than compiler time struct version."},
    {4106, "Invalid imgHandle."},
    {4107, "Run time API level is lower than compilie time API level."},
    {4120, "piImgGetQueryResp() is called before piImgBeginQuery()."},
    {4121, "piImgEndQuery() is called before piImgBeginQuery()."},
    {4124, "rvqBeginTxn() failed."},
    {4125, "rvqBindMC() failed."},
    {4126, "rvqSendObj() failed."},
    {4127, "rvqEndSendObj() failed."},
    {4128, "prepareSend() failed."},
    {4130, "Image restore successfuly but mount failed."},
    {4135, "OS system call failed within Disk Mapper."},
    {4136, "Disk Mapper failure."},
    {4150, "Caller's callback struct version is high."},
    {4151, "User aborted the operation."},
    {4156, "A deadlock was detected"},
    {4157, "An OS System call failed.  Check previous error messages."},
    {4158, "Spceified device is not local or doesn't exist."},
    {4160, "psInitForSend() failed."},
    {4161, "psGetBuffer()  read system call failed."},
    {4162, "psPutBuffer()  write system call failed."},
    {4164, "psInitForRcv() failed."},
    {4165, "mount() system call failed."},
    {4169, "new or malloc failed.  Not enough space ."},
    {4185, "Source and destination fs type don't match."},
    {4190, "Unable to lock volume."},
    {4191, "Unable to access Snapshot plugin."},
};

}  // namespace

// No length is passed, so the caller's buffer must hold the longest text in the table and its
// terminator. An unknown code still fills the buffer, but the return value tells it apart.
int16_t imgRCMsg(uint16_t rc, char* text) {
  if (!text) return IMG_RC_NULL_TEXT;
  for (const auto& t : kTexts)
    if (t.rc == rc) {
      strcpy(text, t.text);
      return 0;
    }
  strcpy(text, "Invalid return code.");
  return IMG_RC_NO_TEXT;
}

// Several mapper codes share one image code, such as 6203 and 6208 to 6211, which all give 4136,
// so the original cannot be recovered from the result.
int16_t imgMapDMRc(unsigned dmRc) {
  switch (dmRc) {
    case 0: return 0;
    case 6201: case 6207: case 6213: return 4135;
    case 6202: return 4102;
    case 6203: case 6208: case 6209: case 6210: case 6211: return 4136;
    case 6204: case 6206: return 4181;
    case 6205: return 4158;
    case 6212: return 4137;
    case 6214: return 4138;
    case 6215: return 4145;
    default: return IMG_RC_FAILED;
  }
}

int16_t imgMapSnapshotRc(int snapRc, SharedUtil* cu) {
  // Indexed by the snapshot code itself: 1 gives 4169 and 23 gives 4154. Code 9 maps to 0 and so
  // counts as success; -1 marks codes without a counterpart, here 20 and 22.
  static constexpr int16_t kMap[] = {
      0,    4169, 4103, 4193, 4194, 4199, 4195, 4141, 4142, 0,    4180,  // 0..10
      4176, 4103, 4144, 4196, 4197, 4198, 4140, 4152, 4153, -1,   4149,  // 11..21
      -1,   4154, 4111, 4112, 4113, 4114, 4115, 4116, 4117, 4118, 4199,  // 22..32
  };
  int16_t mapped;
  // A plain -1 gets the general snapshot code without the message for unmapped codes.
  if (snapRc == -1) {
    // The range tests stand before the table access, so an unknown code cannot index outside it.
    mapped = 4199;
  } else if (snapRc < -1 || snapRc > 32 || kMap[snapRc] == -1) {
    mapped = 4199;
    if (cu) {
      char text[64], msg[1024];
      snprintf(text, sizeof text, "Unmapped Snapshot; snapRc = %d", snapRc);
      cu->suNlsprintf(msg, 1259, text);
    }
  } else {
    mapped = kMap[snapRc];
  }
  imgTracef(0, PI_IMG_TR_APPL, "imgMapSnapshotRc(): snapRc = %d, mapping to = %d", snapRc, mapped);
  return mapped;
}

// Lists the codes that rule out another attempt; any other code allows one. Even 0 gives true, so
// the answer has meaning only for a failure. Unmapped snapshot codes arrive as 4199 and are not
// retried.
bool retryPossible(int16_t rc) {
  switch (rc) {
    case 1: case 3: case 10: case 11: case 12: case 14: case 16: case 17: case 18:
    case 29: case 38: case 41: case 131: case 150: case 241: case 4103: case 4152:
    case 4161: case 4195: case 4196: case 4197: case 4198: case 4199:
      return false;
    default:
      return true;
  }
}

// Unlisted types give a fixed text, never null, so results can go straight into a format call.
// Names are not unique: 0 and 47 are both RAW, 20 and 28 both FAT.
const char* imgFsTypeToString(unsigned t) {
  switch (t) {
    case 0: return "RAW";
    case 1: return "DSRUXO";
    case 2: return "NFS";
    case 3: return "WLF";
    case 4: return "AFS";
    case 5: return "CDROM";
    case 7: return "DFS";
    case 20: return "FAT";
    case 21: return "HPFS";
    case 26: return "HFS";
    case 27: return "NTFS";
    case 28: return "FAT";
    case 31: return "UFS";
    case 32: return "VXFS";
    case 34: return "EXT2";
    case 35: return "REISER";
    case 36: return "WLFLX";
    case 37: return "EXT3";
    case 38: return "XFSLX";
    case 43: return "UDFS";
    case 44: return "WLF2";
    case 47: return "RAW";
    case 51: return "NT5CSC";
    default: return "UNKNOWN";
  }
}
