// The backup family of inter-client verbs the browser's backups exchange:
// the defaults answered to diBeginBackup, the reader of one diBackup
// request, the reader of one diPreview request and the diResponse that
// answers it. Called in the session thread that owns the browser session.
//
// Every text is big-endian UCS-2 without tag, also where the catalogue types
// the field as text. A received text longer than its destination refuses
// the request (136): a name cut short would back up or write another object.
#pragma once

#include <cstdint>
#include <string>

struct Sess_o;
struct DomainEntryList;

// Destination sizes of the received texts (terminator included).
constexpr unsigned DICU_BK_NODE = 65;
constexpr unsigned DICU_BK_FS = 1025;
constexpr unsigned DICU_BK_HL = 1024;
constexpr unsigned DICU_BK_LL = 257;
constexpr unsigned DICU_BK_DESC = 257;
constexpr unsigned DICU_BK_MC = 31;
constexpr unsigned DICU_BK_PATH = 1280;
constexpr unsigned DICU_BK_LONG = 1024;

// The most bytes one diBeginBackupResp takes.
constexpr unsigned DICU_BEGIN_BACKUP_MAX = 32768;

struct dicuBackupReq_t {
  uint16_t confirms;
  char node[DICU_BK_NODE];
  char fs[DICU_BK_FS];
  char hl[DICU_BK_HL];
  char ll[DICU_BK_LL];
  uint8_t backupType;
  uint8_t fullyWildcarded, wildcarded, isSubdirsIncluded, backupVolInfo, dirsOnly, filesOnly,
      journaled, solveSparseTree;
  char archDescription[DICU_BK_DESC];
  uint8_t deleteAfterArchive, isEntireFilespace, isRootDir;
  uint8_t compression, compressAlways, skipNTPermissions, skipNTSecurity, incrSpeed, tapePrompt;
  char archMC[DICU_BK_MC];  // overrideInclExclList
  uint32_t backHives;
  uint8_t backupRegistry;
  uint32_t objectType;
  uint8_t archSymLink, imageTOC, finished, dRecover, txnFilesOnly;
  char drImageDestination[DICU_BK_LONG];
  char driveLetter[DICU_BK_LL];
  uint32_t zelType;
  char zelInstanceName[DICU_BK_NODE];
  uint32_t nlsMsgId;
  uint8_t bumpSpecsCount;
  uint32_t actionType;
  char mvxCfgPath[DICU_BK_PATH];
  char optFilePath[DICU_BK_PATH];
  // Read only for the image types 3, 10 and 28.
  char virtualFS[DICU_BK_FS];
  char virtualHL[DICU_BK_HL];
  uint64_t parentGroupId;
  uint8_t isRemoteNode;
  char remoteNodeName[DICU_BK_LONG];
  char remoteNodeHlAddress[DICU_BK_LONG];
  char remoteNodeLlAddress[DICU_BK_LONG];
  // The shadow-copy request.
  char vssRequest[DICU_BK_LONG];
  char vssBackupXML[DICU_BK_LONG];
  char vssProviderId[DICU_BK_LONG];
  uint32_t vssBackupType, isPartialFileSupport, isBackupPreview;
  uint8_t backupDestination;
  uint8_t isUseVSS;
  char kvrMC[DICU_BK_MC];
  char localMC[DICU_BK_MC];
  uint32_t vssBitMap;
  uint8_t bIsFSCaseSensitive;
  char macHfsFsName[DICU_BK_LL];
  uint8_t bIsMacHfsFS;
};

// 0, or 136 when a field lies outside the verb, is malformed or is longer
// than its destination (*req is then not to be used).
int dicuGetBackupRequest(Sess_o* browserSess, dicuBackupReq_t* req);

// The backup defaults of the server session's options, the DOMAIN list (each
// entry followed by "\/") and today's date as the archive description. A
// list that would carry the verb past DICU_BEGIN_BACKUP_MAX ends at the last
// whole entry that fits, and the cut is logged. The send's result.
int dicuSendBeginBackupResp(Sess_o* sess, Sess_o* browserSess, void** privateWord);
// The domain text of the answer as it is built: the entries of list that
// fit into room bytes of UCS-2; *cut tells whether entries were left out.
std::string dicuDomainText(DomainEntryList* list, unsigned room, bool* cut);

struct dicuPreviewReq_t {
  char node[DICU_BK_NODE];
  char fs[DICU_BK_FS];
  char hl[DICU_BK_HL];
  char ll[DICU_BK_LL];
  uint8_t backupType;
  uint8_t fullyWildcarded, wildcarded, isSubdirsIncluded, dirsOnly, filesOnly, solveSparseTree,
      isEntireFilespace;
  uint32_t objectType;
  uint8_t finished;
  char driveLetter[DICU_BK_LL];
  uint8_t filter;
  uint8_t isFirst;
  char prevFileName[DICU_BK_FS];
};

// 0, or 136 as dicuGetBackupRequest.
int dicuGetPreviewRequest(Sess_o* browserSess, dicuPreviewReq_t* req);

// diResponse of version 1 with the low 16 bits of rc; the send's result.
int dicuSendResponse(Sess_o* browserSess, int rc);
