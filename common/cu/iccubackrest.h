// Packers and unpackers of the inter-client backup and restore verbs: the
// remote backup request and its responses and statistics, the begin of a
// remote restore, the restore request and its responses. Called by the
// backup engine's remote-node handling through the client-to-client
// sessions; caller buffers only, no lock. Results: 0; 113 for a missing
// buffer or a verb of another code.
#pragma once

#include "common/cu/iccuval.h"

// The texts of the responses are cut to these member sizes.
constexpr unsigned ICCU_FS_SIZE = 1025;
constexpr unsigned ICCU_HL_SIZE = 8193;
constexpr unsigned ICCU_LL_SIZE = 513;
constexpr unsigned ICCU_MSG_SIZE = 1024;
constexpr unsigned ICCU_TIME_SIZE = 64;

struct diBackupResp_t {
  char fs[ICCU_FS_SIZE];
  char hl[ICCU_HL_SIZE];
  char ll[ICCU_LL_SIZE];
  unsigned long long fileSize;
  unsigned char type;
  unsigned short resultCode;
  unsigned char msgType;
  char reopenTime[ICCU_TIME_SIZE];
};

struct diStatsNew_t {
  unsigned char funcType;
  unsigned objectsExamined, objectsCompleted, objectsFailed, objectsDeleted;
  nfDate elapTime;
  unsigned long long transferRate, aggrTransferRate;
  unsigned aggrRateProgress, networkRateProgress;
  unsigned long long totalBytes;
  char lastErrMsg[ICCU_MSG_SIZE];
  char statusMsg[ICCU_MSG_SIZE];
  unsigned validFlag;
  int completedFlag;
  unsigned numMiniStat;  // entries filled, at most ICCU_MINISTAT_MAX
  unsigned objectsExpired, objectsRebound, objectsUpdated;
  unsigned long long postCompressBytes, preCompressBytes;
  unsigned compressRatio;
  int usingJournal;
  char journaledFs[ICCU_FS_SIZE];  // written only when usingJournal is 1
  int lanfreeEnabled;
  unsigned long long VsAgntBytesSent, VsAgntBytesRecv, VsAgntDataBytesSent, VsAgntDataBytesRecv;
  int srvfreeEnabled;
  unsigned long long srvfreeBytes;
  unsigned char tsType;
};

struct diBeginRestoreResp_t {
  unsigned char replace, tapePrompt, procSubDirs;
  int skipNTPermissions, skipNTSecurity;
  unsigned char replaceForced, tapePromptForced, procSubDirsForced, skipNTPermsForced,
      skipNTSecForced;
  int arDelPermitted;
  char dfltEvtLogRestDest[ICCU_MSG_SIZE];
  int imageIncremental, imageDeleteFiles;
};

struct diRestoreResp_t {
  unsigned fsID;
  char srcHL[ICCU_HL_SIZE];
  char srcLL[ICCU_LL_SIZE];
  char destFS[ICCU_FS_SIZE];
  char destHL[ICCU_HL_SIZE];
  char destLL[ICCU_LL_SIZE];
  unsigned fileSizeHi, fileSizeLo;
  unsigned short type;
  unsigned short resultCode;
  unsigned char msgType;
  char reopenTime[ICCU_TIME_SIZE];
  unsigned short compGroupType;
  char genericString[ICCU_MSG_SIZE];
};

int iccuPackDiBackup(void* buf, const diBackupReq_t* req);
int iccuUnpackDiBackupResp(void* buf, diBackupResp_t* resp);
// Fills stats and up to min(numMiniStat, ICCU_MINISTAT_MAX, listSize)
// entries of list; entries beyond what fits before the variable area are
// not read.
int iccuUnpackDiStatsNew(void* buf, diStatsNew_t* stats, miniStatList* list, unsigned listSize);
int iccuPackDiBeginRestore(void* buf);
int iccuUnpackDiBeginRestoreResp(void* buf, diBeginRestoreResp_t* resp);
int iccuPackDiRestore(void* buf, const diRestoreReq_t* req);
int iccuUnpackDiRestoreResp(void* buf, diRestoreResp_t* resp);
