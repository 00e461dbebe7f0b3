// Records and shared field helpers of the inter-client verbs: the remote
// agent's identity, the remote backup and restore requests, the mini-status
// entries of diStatsNew, and the header, text and binary field writers and
// readers every packer and unpacker of iccuconn, iccutxn and iccubackrest
// uses. Caller buffers only; no lock.
#pragma once

#include "common/ut/nfdate.h"

// Extended header of every inter-client verb:
//   offset size field
//   0      2    zero
//   2      1    ICCU_HDR_EXTENDED (8)
//   3      1    ICCU_HDR_MAGIC (0xA5)
//   4      4    verb code
//   8      4    total length
// Descriptors (UCS-2 texts and binary fields) are a 16-bit offset into the
// variable area and a 16-bit byte count; texts are UCS-2, big-endian, two
// bytes a character, without a terminator.
constexpr unsigned ICCU_HDR_EXTENDED = 8;
constexpr unsigned ICCU_HDR_MAGIC = 0xA5;
constexpr unsigned ICCU_OFF_CODE = 4;
constexpr unsigned ICCU_OFF_LENGTH = 8;
constexpr unsigned ICCU_OFF_VERB_VERSION = 12;

// Most bytes a received text is converted from.
constexpr unsigned ICCU_TEXT_LIMIT = 8193;

constexpr unsigned ICCU_NAME_SIZE = 65;
constexpr unsigned ICCU_TYPE_SIZE = 33;
constexpr unsigned ICCU_PLATFORM_SIZE = 20;

struct diIdentifyResp_t {
  unsigned short verbVersion;
  unsigned char version;
  nfDate serverDateTime;
  char serverName[ICCU_NAME_SIZE];
  char serverType[ICCU_TYPE_SIZE];
  unsigned short serverVer, serverRel, serverLev, serverSubLev;
  char agentPlatformName[ICCU_PLATFORM_SIZE];
  unsigned agentPathMax, agentNameMax, agentVolNameMax, agentFSNameMax;
  char agentDirDelimiter, agentVolDelimiter, agentNDSDelimiter, agentServerDelimiter;
  int casePreserving, caseInsensitive, useDriveLetters, useFsName;
  unsigned char agentFuncMap[16];
  unsigned char funcMap[16];
  char anyMatchChar, exactMatchChar;
  unsigned short agentCharSet, serverCharSet;
  char owner[ICCU_NAME_SIZE];
  char machineName[ICCU_NAME_SIZE];
  char authNodeName[ICCU_NAME_SIZE];  // not filled by the unpacker
  int authentication;
  unsigned short resultCode;
  char win32ComputerName[ICCU_NAME_SIZE];
  char win32UserName[ICCU_NAME_SIZE];
  int win32LocalSystemAcct, isClusterEnabled, bClusterDisksOnly, isWin2000;
  unsigned char isSupported[4];
  int isDotNET;
  unsigned char proxyState;
  int isLocalBackupset;
  char SAName[ICCU_NAME_SIZE];
  char SAType[ICCU_TYPE_SIZE];
  unsigned short SAVer, SARel, SALev, SASubLev;
  int isLanFreeMode;
  unsigned char agentBuild, agentMod;
};

// The shadow-copy part of a remote backup request.
struct diBackupVss_t {
  const char* request;
  const char* backupXML;
  unsigned vssBackupType;
  unsigned isPartialFileSupport;
  const char* providerId;
  unsigned backupDestination;
  unsigned isBackupPreview;
};

// One remote backup request. Flags are 32-bit members of which the low byte
// travels; text pointers may be null or empty (the field then travels empty).
struct diBackupReq_t {
  unsigned short confirms;
  const char* node;
  const char* fs;
  const char* hl;
  const char* ll;
  unsigned backupType, fullyWildcarded, wildcarded, isSubdirsIncluded, backupVolInfo, dirsOnly,
      filesOnly, journaled, solveSparseTree;
  const char* archDescription;
  unsigned deleteAfterArchive, isEntireFilespace, isRootDir, compression, compressAlways,
      skipNTPermissions, skipNTSecurity, incrSpeed, tapePrompt;
  const char* overrideInclExclList;
  unsigned backHives;
  unsigned backupRegistry;
  unsigned objectType;
  unsigned archSymLink, imageTOC, finished;
  unsigned char dRecover, txnFilesOnly;
  const char* DRImageDestination;
  const char* driveLetter;
  unsigned zelType;
  const char* zelInstanceName;
  unsigned nlsMsgId;
  unsigned bumpSpecsCount;
  unsigned actionType;
  const char* mvxCfgPath;
  const char* optFilePath;
  const char* virtualFS;
  const char* virtualHL;
  unsigned long long parentGroupId;
  unsigned isRemoteNode;
  const char* remoteNodeName;
  const char* remoteNodeHlAddress;
  const char* remoteNodeLlAddress;
  unsigned isUseVSS;
  const diBackupVss_t* vss;  // may be null
  const char* kvrMC;
  const char* localMC;
  unsigned vssBitMap;
};

// One remote restore request; texts held in place. restoreOrder[2] travels
// as restoreOrder4 and restoreOrder[3] as restoreOrder3 (the same for the
// base order).
struct diRestoreReq_t {
  char node[66];
  unsigned short confirms;
  char fsName[1025];
  char hl[8193];
  char ll[513];
  char destination[9729];
  unsigned restoreType;
  unsigned rvqObjectType;
  unsigned finished;
  unsigned fsID, versIdHi, versIdLo;
  unsigned restoreOrder[5];
  unsigned objState;
  const unsigned char* objInfo;
  unsigned short objInfoLen;
  unsigned fullyWildcarded, wildcarded, procSubDirs, restEntireFileSpace, restoreVolInfo,
      replaceFile, overwrite, restoreIfNewer, dirsOnly, filesOnly, preservePath;
  nfDate pitDate;
  unsigned skipNTPermissions, skipNTSecurity, tapePrompt;
  char descr[256];
  unsigned restHives;
  unsigned regActivate;
  unsigned imageSizeHi, imageSizeLo;
  unsigned imageIncremental, imageDeleteFiles;
  nfDate imageInsertDate;
  char objectSetName[257];
  unsigned bsIsLocal, groupType;
  unsigned groupObjIdHi, groupObjIdLo;
  const unsigned char* baseObjInfo;
  unsigned short baseObjInfoLen;
  unsigned baseRestoreOrder[5];
  unsigned bIsGroupLeader;
  nfDate insDate;
  unsigned tocSetToken, nlsMsgId;
  char groupPathName[1024];
  unsigned zelType;
  char zelInstanceName[260];
  unsigned bIsZelFile, bActivatedb, bApplyLogs;
  unsigned char actionType;
  char mvxCfgPath[1024];
  char optFilePath[1027];
  const unsigned char* qryRespData;
  unsigned short qryRespDataLen;
  unsigned backDelType;
  char virtualFS[1025];
  char virtualHL[8193];
  char requestToken[1026];
  unsigned vssBitMap;
  char vssRMSList[1024];
  unsigned vssRestOpts;
};

// One mini-status entry of diStatsNew, as the backup engine keeps it.
constexpr unsigned ICCU_MINISTAT_MAX = 8;  // entries that fit before the variable area
struct miniStatList {
  unsigned number1;
  unsigned long long number64;
  char text1[1025];
  char text2[1024];
  char text3[257];
  char text4[1024];
  unsigned number2;
  unsigned char flag1;
  unsigned char flag2;
};

// Zeroes buf[0, varOffset), writes the extended header with total length
// varOffset and the verb version.
void iccuInitVerb(unsigned char* buf, unsigned code, unsigned varOffset,
                  unsigned short verbVersion);
// The code of a received verb: the 32-bit code when byte 2 is 8, else byte 2.
unsigned iccuVerbCode(const unsigned char* buf);

// Appends local text as UCS-2 at the verb's current end and points the
// descriptor at descOffset to it, relative to varOffset. A null or empty
// text leaves the descriptor zero unless always is set (then the
// descriptor's offset is set and its length is 0).
void iccuPutText(unsigned char* buf, unsigned descOffset, unsigned varOffset, const char* text,
                 bool always = false);
// Appends raw bytes the same way; len 0 leaves the descriptor zero.
void iccuPutBin(unsigned char* buf, unsigned descOffset, unsigned varOffset,
                const unsigned char* data, unsigned len);

// Copies the UCS-2 text of the descriptor at descOffset (relative to
// varOffset) into out as local text, cut to outSize - 1 bytes on a
// character boundary and terminated. A descriptor reaching past the verb's
// total length is cut at it. A text that cannot be converted yields "".
void iccuGetText(const unsigned char* buf, unsigned descOffset, unsigned varOffset, char* out,
                 unsigned outSize);
// Copies the bytes of a binary descriptor into out (at most outSize) and
// returns how many were copied.
unsigned iccuGetBin(const unsigned char* buf, unsigned descOffset, unsigned varOffset,
                    unsigned char* out, unsigned outSize);
