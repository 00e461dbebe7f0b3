// The preference record: every preference the browser's preferences editor
// shows, grouped by panel, with the companions the editor needs (longest text,
// range, and a mask byte saying where a change is written). Filled and read
// by the preference model; handed between the threads of one request only.
#pragma once

#include <cstdint>

#include "common/opt/clientopt.h"
#include "common/opt/optfile.h"

// Mask bytes: the option's source code (OPT_FROM_*) plus one of these.
constexpr uint8_t SOURCE_UPDATE_USER = 32;    // a change goes into the user options file
// The two bits are tested with &, and the source code stays in the bits below 32. A source code of
// 3 with this bit gives 67: 67 & 64 is set and 67 & 32 is not. When both bits are set,
// setOptionString in optwrite.cpp picks the user file.
constexpr uint8_t SOURCE_UPDATE_SYSTEM = 64;  // into the current server's stanza

// Room for 64 characters and the terminating null. The write-back passes OCG_NAME_LEN - 1 as the
// limit for the node names but a literal 64 for the server address, so the two have to change
// together.
constexpr int OCG_NAME_LEN = 65;
// The write-back hands setGuiString a literal 1279 for the trace file, the trace flags and the
// disk cache location. With a smaller value here, those limits would reach past the arrays.
constexpr int OCG_PATH_LEN = 1280;
constexpr int OCG_DIR_LEN = 1024;
constexpr int OCG_COMM_METHODS = 5;

// Keep the values to 0 and 1. The write-back turns 1 into YES and any other number into NO, while
// fields such as enableWrap and traceEnable are tested for being nonzero, so a 2 would mean
// different things in different places.
typedef int32_t ocgBool;

// Used for both the error log and the scheduler log; writeLog in optwrite.cpp handles the two
// alike and is told which option ids belong to the frame.
struct optLogFrame {
  char pathFileName[OCG_PATH_LEN];
  uint32_t pathFileNameSize;
  uint8_t pathFileNameMask;
  // When 0, the retention line carries just the letter N, and neither the days nor the choice to
  // save pruned entries reaches the file.
  ocgBool pruneOldEntries;
  uint16_t retentionDays, retentionDaysMin, retentionDaysMax;
  ocgBool savePrunedEntries;
  // One mask for three fields, because pruneOldEntries, retentionDays and savePrunedEntries share
  // a single option line.
  uint8_t retentionMask;
  // When 0, the size line is removed from the file instead of being written with some neutral
  // value.
  ocgBool enableWrap;
  uint32_t maxLogSize, maxLogSizeMin, maxLogSizeMax;
  uint8_t maxLogSizeMask;
};

struct optGeneralPanel {
  char nodeName[OCG_NAME_LEN];
  uint32_t nodeNameSize;
  uint8_t nodeNameMask;
  char asNodeName[OCG_NAME_LEN];
  uint32_t asNodeNameSize;
  uint8_t asNodeNameMask;
  ocgBool treeViewAfterBackup;
  uint8_t treeViewAfterBackupMask;
  ocgBool skipNTPermissions;
  uint8_t skipNTPermissionsMask;
  ocgBool skipNTSecurityCRC;
  uint8_t skipNTSecurityCRCMask;
  ocgBool promptBefMnt;
  uint8_t promptBefMntMask;
  uint32_t bytesPerTrans, bytesPerTransMin, bytesPerTransMax;
  uint8_t bytesPerTransMask;
  optLogFrame errorLog;
  char serverName[OCG_NAME_LEN];
  uint8_t serverNameMask;
  // A one-time request: 1 makes the write-back see to the SERVERNAME line even if the name did not
  // change, and the write-back sets it back to 0.
  ocgBool serverNameForceToWrite;
  char defaultServerName[OCG_NAME_LEN];
  uint8_t defaultServerNameMask;
  char migrateServerName[OCG_NAME_LEN];
  uint8_t migrateServerNameMask;
  // 0 is no, 1 is yes and 2 is prompt. A larger value is passed over by the write-back, which
  // leaves the file and the record as they are.
  uint8_t autoFsRename;
  uint8_t autoFsRenameMask;
  ocgBool enableLANFree;
  uint8_t enableLANFreeMask;
  int32_t resourceUtilization;
  uint8_t resourceUtilizationMask;
  int32_t clientView;
  uint8_t clientViewMask;
};

struct optCmdLinePanel {
  // Stands for two keywords, VERBOSE when nonzero and QUIET when 0. The write-back removes the
  // lines of the one that no longer applies.
  ocgBool processInfoDisplay;
  uint8_t processInfoDisplayMask;
  ocgBool scrollToEnd;
  uint8_t scrollToEndMask;
  int32_t scrollLines, scrollLinesMin, scrollLinesMax;
  uint8_t scrollLinesMask;
};

struct optWebClientPanel {
  int32_t httpPort, httpPortMin, httpPortMax;
  uint8_t httpPortMask;
  int32_t httpsPort, httpsPortMin, httpsPortMax;
  uint8_t httpsPortMask;
  // Covers cadPort and agentPort together, since both numbers stand in one WEBPORTS line.
  uint8_t webPortsMask;
  int32_t cadPort, cadPortMin, cadPortMax;
  int32_t agentPort, agentPortMin, agentPortMax;
  ocgBool revokeRemoteAccess;
  uint8_t revokeRemoteAccessMask;
  ocgBool cadWebClientMode;
  ocgBool cadScheduleMode;
  // Covers cadWebClientMode and cadScheduleMode, which are two words of one option line.
  uint8_t managedServicesMask;
};

struct optBackupPanel {
  ocgBool compressObjects;
  uint8_t compressObjectsMask;
  ocgBool continueCompression;
  uint8_t continueCompressionMask;
  // Each flag stands for a group word such as ALL-LOCAL or ALL-NFS, written as a domain line of
  // its own beside the named entries of domainList.
  ocgBool domainAllLocal, domainLoopback, domainAutoLoopback, domainAutoNfs, domainNfs;
  osListElement_t* localFileSpaceList;
  osListElement_t* networkFileSpaceList;
  osListElement_t* removableFileSpaceList;
  osListElement_t* rawVolumeList;
  // The write-back compares this list, like imgDomainList, by pointer. An edit has to supply a new
  // list, because a change made inside the old one goes unnoticed. Afterwards the record holds the
  // same pointer, so the list must outlive the request's use of it.
  DomainEntryList* domainList;
  uint8_t domainListMask;
  DomainEntryList* domainRemoveList;
  DomainEntryList* domainNotFoundList;
  DomainEntryList* imgDomainList;
  uint8_t imgDomainListMask;
  ocgBool memoryEfficientIncr;
  uint8_t memoryEfficientIncrMask;
  ocgBool backupRegistry;
  uint8_t backupRegistryMask;
  ocgBool preserveLastAccessDate;
  uint8_t preserveLastAccessDateMask;
  ocgBool resetArchiveAttribute;
  uint8_t resetArchiveAttributeMask;
  ocgBool decryptEfs;
  uint8_t decryptEfsMask;
  int32_t retryFile, retryFileMin, retryFileMax;
  uint8_t retryFileMask;
  // Compared by pointer as well: another pointer is written even when its text is equal, and null
  // leaves the option alone. The record keeps its own copy.
  char* dirMC;
  char** dirMCList;
  uint8_t dirMCMask;
  // The cache path and the cache size are written just while this is 1.
  ocgBool deltaCompress;
  uint8_t deltaCompressMask;
  char cachePath[OCG_DIR_LEN];
  uint8_t cachePathMask;
  int32_t cacheSize, cacheSizeMin, cacheSizeMax;
  uint8_t cacheSizeMask;
  ocgBool backupOnlyAFSMountpoint;
  uint8_t backupOnlyAFSMountpointMask;
  ocgBool backupOnlyDFSMountpoint;
  uint8_t backupOnlyDFSMountpointMask;
  ocgBool backupSymlinkedFiles;
  uint8_t backupSymlinkedFilesMask;
  ocgBool archiveSymlinkedFiles;
  uint8_t archiveSymlinkedFilesMask;
  osListElement_t* virtualMountPointList;
  // This flag, not a comparison of the lists, decides whether the mount point lines are replaced.
  // An edited list with the flag left at 0 is not written.
  ocgBool virtualMountPointListChanged;
  uint8_t virtualMountPointListMask;
  int32_t snapProviderFs;
  uint8_t snapProviderFsMask;
};

struct optRestorePanel {
  int32_t replaceRadio;  // 0 prompt, 1 no, 2 yes or all
  uint8_t replaceRadioMask;
  // Has no option line of its own: it turns the word YES into ALL when replaceRadio is 2 and has
  // no effect on the other choices.
  ocgBool replaceReadOnlyFiles;
  uint8_t replaceReadOnlyFilesMask;
  ocgBool doSparseFile;
  uint8_t doSparseFileMask;
};

struct optSchedModeFrame {
  int32_t schedModeRadio;  // 0 polling, 1 prompted
  uint8_t schedModeRadioMask;
  int32_t sessionInit;  // 0 client, 1 server only
  uint8_t sessionInitMask;
  uint16_t queryHours, queryHoursMin, queryHoursMax;
  uint8_t queryHoursMask;
  // An empty address and localhost are not written, so neither replaces an address already in the
  // file.
  char tcpClientAddress[OCG_NAME_LEN];
  uint32_t tcpClientAddressSize;
  uint8_t tcpClientAddressMask;
  int32_t tcpClientPort, tcpClientPortMin, tcpClientPortMax;
  uint8_t tcpClientPortMask;
};

struct optSchedulerPanel {
  optSchedModeFrame schedModeFrame;
  uint16_t retryPeriod, retryPeriodMin, retryPeriodMax;
  uint8_t retryPeriodMask;
  uint16_t maxCmdRetries, maxCmdRetriesMin, maxCmdRetriesMax;
  uint8_t maxCmdRetriesMask;
  char postSchedCmd[OCG_PATH_LEN];
  uint32_t postSchedCmdSize;
  // The command can stand under two keywords, one that waits for it to end and one that does not;
  // postSchedCmdWait chooses between them and each has its mask.
  uint8_t postSchedCmdMask, postNSchedCmdMask;
  ocgBool postSchedCmdWait;
  char preSchedCmd[OCG_PATH_LEN];
  uint32_t preSchedCmdSize;
  uint8_t preSchedCmdMask, preNSchedCmdMask;
  ocgBool preSchedCmdWait;
  uint8_t runAsServiceMask;
  ocgBool runAsService;
  uint8_t schedCmdDisabledMask;
  ocgBool schedCmdDisabled;
  uint8_t schedRestRetrDisabledMask;
  ocgBool schedRestRetrDisabled;
  uint8_t srvPrePostSchedDisabledMask;
  ocgBool srvPrePostSchedDisabled;
  // Belongs to preSchedCmd, while postBlockCmd belongs to postSchedCmd.
  ocgBool blockCmd;
  ocgBool postBlockCmd;
  optLogFrame schedLog;
};

struct optImageSnapshotPanel {
  uint32_t imageGapSize, imageGapSizeMin, imageGapSizeMax;
  uint8_t imageGapSizeMask;
  uint8_t imageGapSizeUnit;  // 2 megabytes, 3 gigabytes, else kilobytes
  uint32_t snapshotFsIdleRetries, snapshotFsIdleRetriesMin, snapshotFsIdleRetriesMax;
  uint8_t snapshotFsIdleRetriesMask;
  uint32_t snapshotFsIdleWait;
  uint32_t snapshotFsIdleWaitMinimum;
  uint32_t snapshotFsIdleWaitMin, snapshotFsIdleWaitMax;
  uint8_t snapshotFsIdleWaitMask;
  // Unit 4 means the value is held in thousandths and written in whole seconds, 5 means it is
  // written as milliseconds, and other codes write the value as seconds unchanged.
  uint8_t snapshotFsIdleWaitUnit, snapshotFsIdleWaitMinimumUnit;
  ocgBool snapshotFsIdleWaitMinimumSet;
  int32_t cacheSize, cacheSizeMin, cacheSizeMax;
  uint8_t cacheSizeMask;
  char cacheLoc[OCG_DIR_LEN];
  uint32_t cacheLocSize;
  uint8_t cacheLocMask;
  char preSnapCmd[OCG_PATH_LEN];
  uint32_t preSnapCmdSize;
  uint8_t preSnapCmdMask;
  char postSnapCmd[OCG_PATH_LEN];
  uint32_t postSnapCmdSize;
  uint8_t postSnapCmdMask;
  ocgBool blockPreSnapCmd, blockPostSnapCmd;
  uint8_t srvPrePostSnapDisabledMask;
  ocgBool srvPrePostSnapDisabled;
  int32_t snapProviderImage;
  uint8_t snapProviderImageMask;
};

struct optCommPanel {
  ocgBool commMethodAvailable[OCG_COMM_METHODS];
  int32_t commMethodListItemSelected;
  uint8_t commMethodMask;
  uint16_t restartDuration, restartDurationMin, restartDurationMax;
  uint8_t restartDurationMask;
  uint16_t restartInterval, restartIntervalMin, restartIntervalMax;
  uint8_t restartIntervalMask;
  ocgBool useLargeBuffers;
  uint8_t useLargeBuffersMask;
  char namedPipe[256];
  uint32_t namedPipeSize;
  uint8_t namedPipeMask;
  int32_t shmPort, shmPortMin, shmPortMax;
  uint8_t shmPortMask;
  int32_t adminPort, adminPortMin, adminPortMax;
  uint8_t adminPortMask;
  char shmQueue[32];
  uint32_t shmQueueSize;
  uint8_t shmQueueMask;
  ocgBool useDirectory;
  uint8_t useDirectoryMask;
};

struct optTcpipPanel {
  uint32_t bufferSize, bufferSizeMin, bufferSizeMax, bufferSizeClioMax;
  uint8_t bufferSizeMask;
  ocgBool noDelay;
  uint8_t noDelayMask;
  ocgBool useSSL;
  uint8_t useSSLMask;
  int32_t port, portMin, portMax;
  uint8_t portMask;
  char serverAddress[OCG_NAME_LEN];
  uint32_t serverAddressSize;
  uint8_t serverAddressMask;
  int32_t windowSize, windowSizeMin, windowSizeMax;
  uint8_t windowSizeMask;
  int32_t sendDelay;
  uint8_t sendDelayMask;
  int32_t recvDelay;
  uint8_t recvDelayMask;
};

struct optNlsPanel {
  // Three characters and the terminating null; a change of case alone does not count as a change.
  char languageAbbrev[4];
  uint8_t languageAbbrevMask;
  char repository[OCG_DIR_LEN];
  uint32_t repositorySize;
  uint8_t repositoryMask;
  // The three format choices count from 0 here and from 1 in the options file.
  int32_t dateRadio;
  uint8_t dateRadioMask;
  int32_t timeRadio;
  uint8_t timeRadioMask;
  int32_t numberRadio;
  uint8_t numberRadioMask;
};

struct optInclExclPanel {
  // Must stay the same size as inclExclDfs, because one copy routine in the write-back uses the
  // size of this array for both.
  char inclExcl[1279];
  uint8_t inclExclMask;
  char inclExclDfs[1279];
  uint8_t inclExclDfsMask;
  void* inclExclOptValues;
  uint8_t inclExclStmtMask;
  // In the record this list is in processing order, the last statement of the file first, whereas
  // an edited inclExclOutList is in file order. An out list that is the same pointer as the
  // record's in list means nothing changed.
  listElement_t* inclExclInList;
  listElement_t* inclExclOutList;
  osListElement_t* mcList;
  char* defaultMC;
};

struct optDiagnosticPanel {
  uint8_t traceFileNameMask;
  char traceFileName[OCG_PATH_LEN];
  uint32_t traceFileNameSize;
  uint8_t traceFlagsMask;
  char traceFlags[OCG_PATH_LEN];
  uint32_t traceFlagsSize;
  uint8_t traceMaxSizeMask;
  uint32_t traceMaxSize, traceMaxSizeMin, traceMaxSizeMax;
  uint8_t traceSegSizeMask;
  int32_t traceSegSize, traceSegSizeMin, traceSegSizeMax;
  ocgBool traceEnable;
  ocgBool wrapEnable;
  ocgBool spanEnable;
};

struct optAuthPanel {
  uint8_t passwordAccessMask;
  int32_t passwordAccess;  // 0 prompt, 1 generate
  uint8_t passwordMask;
  char password[256];
  uint32_t passwordSize;
  uint8_t passwordDirMask;
  char passwordDir[OCG_DIR_LEN];
  uint32_t passwordDirSize;
  // Names separated by blanks; the write-back gives each name its own option line. The record owns
  // a heap copy, released with dsFree when it is replaced.
  char* unixUserListString;
  uint8_t usersMask;
  char* unixGroupListString;
  uint8_t groupsMask;
  char mailprog[129];
  uint32_t mailprogSize;
  uint8_t mailprogMask;
  uint8_t encryptKeyMask;
  int32_t encryptKey;  // 0 prompt, 1 save, 2 generate
  uint8_t encryptTypeMask;
  int32_t encryptType;  // 0 DES56, 1 AES128
};

struct optHsmPanel {
  int32_t checkUsageInterval, checkUsageIntervalMin, checkUsageIntervalMax;
  uint8_t checkUsageIntervalMask;
  int32_t reconcileInterval, reconcileIntervalMin, reconcileIntervalMax;
  uint8_t reconcileIntervalMask;
  int32_t maxDaemons, maxDaemonsMin, maxDaemonsMax;
  uint8_t maxDaemonsMask;
  int32_t minDaemons, minDaemonsMin, minDaemonsMax;
  uint8_t minDaemonsMask;
  int32_t reconcileProcesses, reconcileProcessesMin, reconcileProcessesMax;
  uint8_t reconcileProcessesMask;
  int32_t migrationProcesses, migrationProcessesMin, migrationProcessesMax;
  uint8_t migrationProcessesMask;
  int32_t keepFileDuration, keepFileDurationMin, keepFileDurationMax;
  uint8_t keepFileDurationMask;
  int32_t optionFormat;  // 1 standard, 0 short
  uint8_t optionFormatMask;
  int32_t displayKernelMessages;
  uint8_t displayKernelMessagesMask;
  int32_t restoreToStubfiles;
  uint8_t restoreToStubfilesMask;
};

struct optPerformanceTuningPanel {
  int32_t memoryEfficientRadio;  // 0 no, 1 yes, 2 the disk-cache method
  uint8_t memoryEfficientRadioMask;
  uint8_t diskCacheLocationMask;
  char diskCacheLocation[OCG_PATH_LEN];
  uint32_t diskCacheLocationSize;
  // The memory-efficient method is written to the stanza just when this is 0.
  int32_t fileSpaceSelectionRadio;
  uint8_t fileSpaceSelectionRadioMask;
  uint8_t fileSpaceSelectedMask;
  char fileSpaceSelected[OCG_PATH_LEN];
  uint32_t fileSpaceSelectedSize;
  // As with the include/exclude lists, an out list equal by pointer to the record's in list means
  // unchanged.
  listElement_t* memEfficientInList;
  listElement_t* memEfficientOutList;
};

struct optCommonGuiData {
  int32_t bitMasksSet;
  // Names the stanza that lines with the system bit go to, so it has to be set before the record
  // is handed to the write-back.
  char currentServer[OCG_NAME_LEN];
  optGeneralPanel general;
  optCmdLinePanel cmdLine;
  optWebClientPanel webClient;
  optBackupPanel backup;
  optRestorePanel restore;
  optSchedulerPanel scheduler;
  optImageSnapshotPanel imageSnapshot;
  optCommPanel comm;
  optTcpipPanel tcpip;
  optNlsPanel nls;
  optInclExclPanel inclExcl;
  optDiagnosticPanel diagnostic;
  optAuthPanel auth;
  optHsmPanel hsm;
  optPerformanceTuningPanel performanceTuning;
};
