/*
 * Reads the client's options files into one flat record of preferences for an editor, with a mask
 * byte per setting that tells where its value came from and which file may be changed. A request
 * for the data re-reads the files into a private options object, derives the record from it, sets
 * the masks through one offset table and hands out a copy. The copy shares most of its lists and
 * strings with the object's record, so it must not be used after the next request or after the
 * object is gone. Management classes and raw volumes come from the calling thread's server
 * session, when there is one.
 */
#include "client/comgui/optcommon.h"

#include <cstring>
#include <strings.h>
#include <new>
#include <string>

#include "client/comgui/cgappstate.h"
#include "common/ba/objects/piobjects.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/nls/codepage.h"
#include "common/opt/optcallbacks.h"
#include "common/pol/inclexcl.h"
#include "common/pol/policy.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/picommon.h"
#include "common/ut/piblocks.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "optcommon.cpp";

// Pairs the byte offset of a mask in the record with an option id, so that the loops over the
// table can reach masks in any panel without naming the fields.
#define OCC_ROW(mask, id) {offsetof(optCommonGuiData, mask), OPT_##id}

// Ties each mask byte to the option it describes. The relation is not one to one: all include and
// exclude statements share one mask, while REPLACE and LANGUAGE each feed two. Rows are handled in
// order, which matters for a shared mask, since a later row works on the byte an earlier one left.
// The row with id 0 ends the loops and must stay last.
const optOffsetEntry_t optOffsetTable[] = {
    // general
    OCC_ROW(general.nodeNameMask, NODENAME),
    OCC_ROW(general.asNodeNameMask, ASNODENAME),
    OCC_ROW(general.treeViewAfterBackupMask, GUITREEVIEWAFTERBACKUP),
    OCC_ROW(general.promptBefMntMask, TAPEPROMPT),
    OCC_ROW(general.autoFsRenameMask, AUTOFSRENAME),
    OCC_ROW(general.enableLANFreeMask, ENABLELANFREE),
    OCC_ROW(general.skipNTPermissionsMask, SKIPNTPERMISSIONS),
    OCC_ROW(general.skipNTSecurityCRCMask, SKIPNTSECURITYCRC),
    OCC_ROW(general.bytesPerTransMask, TXNBYTELIMIT),
    OCC_ROW(general.errorLog.pathFileNameMask, ERRORLOGNAME),
    OCC_ROW(general.errorLog.retentionMask, ERRORLOGRETENTION),
    OCC_ROW(general.errorLog.maxLogSizeMask, ERRORLOGMAX),
    OCC_ROW(general.resourceUtilizationMask, RESOURCEUTILIZATION),
    OCC_ROW(general.clientViewMask, CLIENTVIEW),
    // cmdLine
    OCC_ROW(cmdLine.processInfoDisplayMask, VERBOSE),
    OCC_ROW(cmdLine.scrollToEndMask, SCROLLPROMPT),
    OCC_ROW(cmdLine.scrollLinesMask, SCROLLLINES),
    // webClient
    OCC_ROW(webClient.httpPortMask, HTTPPORT),
    OCC_ROW(webClient.webPortsMask, WEBPORTS),
    OCC_ROW(webClient.revokeRemoteAccessMask, REVOKEREMOTEACCESS),
    OCC_ROW(webClient.managedServicesMask, MANAGEDSERVICES),
    // auth
    OCC_ROW(auth.passwordAccessMask, PASSWORDACCESS),
    OCC_ROW(auth.passwordMask, PASSWORD),
    OCC_ROW(auth.passwordDirMask, PASSWORDDIR),
    OCC_ROW(auth.usersMask, USERS),
    OCC_ROW(auth.groupsMask, GROUPS),
    OCC_ROW(auth.mailprogMask, MAILPROG),
    OCC_ROW(auth.encryptKeyMask, ENCRYPTKEY),
    OCC_ROW(auth.encryptTypeMask, ENCRYPTIONTYPE),
    // backup
    OCC_ROW(backup.compressObjectsMask, COMPRESSION),
    OCC_ROW(backup.continueCompressionMask, COMPRESSALWAYS),
    OCC_ROW(backup.memoryEfficientIncrMask, MEMORYEFFICIENTBACKUP),
    OCC_ROW(backup.retryFileMask, CHANGINGRETRIES),
    OCC_ROW(backup.dirMCMask, DIRMC),
    OCC_ROW(backup.backupRegistryMask, BACKUPREGISTRY),
    OCC_ROW(backup.preserveLastAccessDateMask, PRESERVELASTACCESSDATE),
    OCC_ROW(backup.resetArchiveAttributeMask, RESETARCHIVEATTRIBUTE),
    OCC_ROW(backup.decryptEfsMask, EFSDECRYPT),
    OCC_ROW(backup.domainListMask, DOMAIN),
    OCC_ROW(backup.imgDomainListMask, DOMAIN_IMAGE),
    OCC_ROW(backup.backupOnlyAFSMountpointMask, AFSBACKUPMNTPNT),
    OCC_ROW(backup.backupOnlyDFSMountpointMask, DFSBACKUPMNTPNT),
    OCC_ROW(backup.archiveSymlinkedFilesMask, ARCHSYMLINKASFILE),
    OCC_ROW(backup.virtualMountPointListMask, VIRTUALMOUNTPOINT),
    OCC_ROW(backup.deltaCompressMask, SUBFILEBACKUP),
    OCC_ROW(backup.cachePathMask, SUBFILECACHEPATH),
    OCC_ROW(backup.cacheSizeMask, SUBFILECACHESIZE),
    OCC_ROW(backup.snapProviderFsMask, SNAPSHOTPROVIDERFS),
    // restore
    OCC_ROW(restore.replaceRadioMask, REPLACE),
    OCC_ROW(restore.replaceReadOnlyFilesMask, REPLACE),
    OCC_ROW(restore.doSparseFileMask, MAKESPARSEFILE),
    // inclExcl: one mask for every statement option
    OCC_ROW(inclExcl.inclExclStmtMask, INCLUDE),
    OCC_ROW(inclExcl.inclExclStmtMask, INCLUDE_ARCHIVE),
    OCC_ROW(inclExcl.inclExclStmtMask, INCLUDE_BACKUP),
    OCC_ROW(inclExcl.inclExclStmtMask, INCLUDE_FILE),
    OCC_ROW(inclExcl.inclExclStmtMask, INCLUDE_IMAGE),
    OCC_ROW(inclExcl.inclExclStmtMask, INCLUDE_FS),
    OCC_ROW(inclExcl.inclExclStmtMask, EXCLUDE),
    OCC_ROW(inclExcl.inclExclStmtMask, EXCLUDE_ARCHIVE),
    OCC_ROW(inclExcl.inclExclStmtMask, EXCLUDE_BACKUP),
    OCC_ROW(inclExcl.inclExclStmtMask, EXCLUDE_DIR),
    OCC_ROW(inclExcl.inclExclStmtMask, EXCLUDE_FILE),
    OCC_ROW(inclExcl.inclExclStmtMask, EXCLUDE_FILE_BACKUP),
    OCC_ROW(inclExcl.inclExclStmtMask, EXCLUDE_FILE_SPACEMGMT),
    OCC_ROW(inclExcl.inclExclStmtMask, EXCLUDE_FS),
    OCC_ROW(inclExcl.inclExclStmtMask, EXCLUDE_IMAGE),
    OCC_ROW(inclExcl.inclExclStmtMask, EXCLUDE_SPACEMGMT),
    OCC_ROW(inclExcl.inclExclStmtMask, INCLUDE_ENCRYPTION),
    OCC_ROW(inclExcl.inclExclStmtMask, EXCLUDE_ENCRYPTION),
    OCC_ROW(inclExcl.inclExclStmtMask, INCLUDE_COMPRESSION),
    OCC_ROW(inclExcl.inclExclStmtMask, EXCLUDE_COMPRESSION),
    OCC_ROW(inclExcl.inclExclStmtMask, INCLUDE_SUBFILE),
    OCC_ROW(inclExcl.inclExclStmtMask, EXCLUDE_SUBFILE),
    OCC_ROW(inclExcl.inclExclStmtMask, INCLUDE_SYSTEMOBJECT),
    OCC_ROW(inclExcl.inclExclStmtMask, INCLUDE_SYSTEMSTATE),
    OCC_ROW(inclExcl.inclExclMask, INCLEXCL),
    OCC_ROW(inclExcl.inclExclDfsMask, DFSINCLEXCL),
    // scheduler
    OCC_ROW(scheduler.schedModeFrame.schedModeRadioMask, SCHEDMODE),
    OCC_ROW(scheduler.schedModeFrame.queryHoursMask, QUERYSCHEDPERIOD),
    OCC_ROW(scheduler.schedModeFrame.tcpClientAddressMask, TCPCLIENTADDRESS),
    OCC_ROW(scheduler.schedModeFrame.tcpClientPortMask, TCPCLIENTPORT),
    OCC_ROW(scheduler.schedModeFrame.sessionInitMask, SESSIONINITIATION),
    OCC_ROW(scheduler.retryPeriodMask, RETRYPERIOD),
    OCC_ROW(scheduler.maxCmdRetriesMask, MAXCMDRETRIES),
    OCC_ROW(scheduler.postSchedCmdMask, POSTSCHEDULECMD),
    OCC_ROW(scheduler.preSchedCmdMask, PRESCHEDULECMD),
    OCC_ROW(scheduler.postNSchedCmdMask, POSTNSCHEDULECMD),
    OCC_ROW(scheduler.preNSchedCmdMask, PRENSCHEDULECMD),
    OCC_ROW(scheduler.schedLog.pathFileNameMask, SCHEDLOGNAME),
    OCC_ROW(scheduler.schedLog.retentionMask, SCHEDLOGRETENTION),
    OCC_ROW(scheduler.schedLog.maxLogSizeMask, SCHEDLOGMAX),
    OCC_ROW(scheduler.runAsServiceMask, RUNASSERVICE),
    OCC_ROW(scheduler.schedCmdDisabledMask, SCHEDCMDDISABLED),
    OCC_ROW(scheduler.schedRestRetrDisabledMask, SCHEDRESTRETRDISABLED),
    OCC_ROW(scheduler.srvPrePostSchedDisabledMask, SRVPREPOSTSCHEDDISABLED),
    // imageSnapshot
    OCC_ROW(imageSnapshot.imageGapSizeMask, IMAGEGAPSIZE),
    OCC_ROW(imageSnapshot.snapProviderImageMask, SNAPSHOTPROVIDERIMAGE),
    OCC_ROW(imageSnapshot.snapshotFsIdleRetriesMask, SNAPSHOTFSIDLERETRIES),
    OCC_ROW(imageSnapshot.snapshotFsIdleWaitMask, SNAPSHOTFSIDLEWAIT),
    OCC_ROW(imageSnapshot.cacheSizeMask, SNAPSHOTCACHESIZE),
    OCC_ROW(imageSnapshot.cacheLocMask, SNAPSHOTCACHELOCATION),
    OCC_ROW(imageSnapshot.preSnapCmdMask, PRESNAPSHOTCMD),
    OCC_ROW(imageSnapshot.postSnapCmdMask, POSTSNAPSHOTCMD),
    OCC_ROW(imageSnapshot.srvPrePostSnapDisabledMask, SRVPREPOSTSNAPDISABLED),
    // comm
    OCC_ROW(comm.commMethodMask, COMMMETHOD),
    OCC_ROW(comm.restartDurationMask, COMMRESTARTDURATION),
    OCC_ROW(comm.restartIntervalMask, COMMRESTARTINTERVAL),
    OCC_ROW(comm.useLargeBuffersMask, LARGECOMMBUFFERS),
    OCC_ROW(comm.namedPipeMask, NAMEDPIPENAME),
    OCC_ROW(comm.shmPortMask, SHMPORT),
    OCC_ROW(comm.adminPortMask, TCPADMINPORT),
    OCC_ROW(comm.shmQueueMask, SHMQUEUENAME),
    OCC_ROW(comm.useDirectoryMask, USEDIRECTORY),
    // tcpip
    OCC_ROW(tcpip.bufferSizeMask, TCPBUFFSIZE),
    OCC_ROW(tcpip.noDelayMask, TCPNODELAY),
    OCC_ROW(tcpip.useSSLMask, SSL),
    OCC_ROW(tcpip.portMask, TCPPORT),
    OCC_ROW(tcpip.serverAddressMask, TCPSERVERADDRESS),
    OCC_ROW(tcpip.windowSizeMask, TCPWINDOWSIZE),
    OCC_ROW(tcpip.sendDelayMask, TCPSENDDELAY),
    OCC_ROW(tcpip.recvDelayMask, TCPRECVDELAY),
    // nls
    OCC_ROW(nls.languageAbbrevMask, LANGUAGE),
    OCC_ROW(nls.repositoryMask, LANGUAGE),
    OCC_ROW(nls.dateRadioMask, DATEFORMAT),
    OCC_ROW(nls.timeRadioMask, TIMEFORMAT),
    OCC_ROW(nls.numberRadioMask, NUMBERFORMAT),
    // diagnostic
    OCC_ROW(diagnostic.traceFileNameMask, TRACEFILE),
    OCC_ROW(diagnostic.traceFlagsMask, TRACEFLAGS),
    OCC_ROW(diagnostic.traceMaxSizeMask, TRACEMAX),
    OCC_ROW(diagnostic.traceSegSizeMask, TRACESEGSIZE),
    // hsm
    OCC_ROW(hsm.checkUsageIntervalMask, CHECKTHRESHOLDS),
    OCC_ROW(hsm.reconcileIntervalMask, RECONCILEINTERVAL),
    OCC_ROW(hsm.maxDaemonsMask, MAXRECALLDAEMONS),
    OCC_ROW(hsm.minDaemonsMask, MINRECALLDAEMONS),
    OCC_ROW(hsm.reconcileProcessesMask, MAXRECONCILEPROC),
    OCC_ROW(hsm.migrationProcessesMask, MAXTHRESHOLDPROC),
    OCC_ROW(hsm.keepFileDurationMask, MIGFILEEXPIRATION),
    OCC_ROW(hsm.optionFormatMask, OPTIONFORMAT),
    OCC_ROW(hsm.displayKernelMessagesMask, KERNELMESSAGES),
    OCC_ROW(hsm.restoreToStubfilesMask, RESTOREMIGSTATE),
    // performanceTuning
    OCC_ROW(performanceTuning.memoryEfficientRadioMask, MEMORYEFFICIENTBACKUP),
    OCC_ROW(performanceTuning.diskCacheLocationMask, DISKCACHELOCATION),
    OCC_ROW(performanceTuning.fileSpaceSelectionRadioMask, INCLUDE_FS),
    OCC_ROW(performanceTuning.fileSpaceSelectedMask, INCLUDE_FS),
    {0, 0},
};
// The closing row is not counted.
const int optOffsetTableRows = static_cast<int>(sizeof optOffsetTable / sizeof optOffsetTable[0]) - 1;

#undef OCC_ROW

namespace {

// The offset counts bytes from the start of the record and must come from the table, since nothing
// here checks it against the record's size.
uint8_t* maskAt(optCommonGuiData* record, size_t offset) {
  return reinterpret_cast<uint8_t*>(record) + offset;
}

// Copies at most size - 1 bytes and terminates.
void copyText(char* dst, size_t size, const char* src) {
  // A null source gives an empty text. The size must be at least 1, because size - 1 would wrap
  // round for 0. With size 4, "abcdef" becomes "abc" and its terminator.
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

// Fills the frame shared by the error log and the schedule log. The mask bytes are left alone;
// getBitMasks sets them later from the table.
void fillLog(optLogFrame& log, const char* name, uint16_t retention, char disposition,
             uint32_t maxBytes) {
  copyText(log.pathFileName, sizeof log.pathFileName, name);
  log.pathFileNameSize = OCG_PATH_LEN;
  // 10000 keeps every entry.
  log.pruneOldEntries = retention != 10000;
  // When nothing is pruned the days are shown as 0 rather than 10000, which would lie outside the
  // 0 to 9999 the editor is given. A retention of 30 gives pruning on and 30 days.
  log.retentionDays = log.pruneOldEntries ? retention : 0;
  log.retentionDaysMin = 0;
  log.retentionDaysMax = 9999;
  log.savePrunedEntries = disposition == 'S';
  log.enableWrap = maxBytes != 0;
  // The option is in bytes and the editor works in whole megabytes, rounded down: 10485760 becomes
  // 10. A limit of 0 bytes also switches wrapping off.
  log.maxLogSize = maxBytes / 1048576;
  log.maxLogSizeMin = 0;
  log.maxLogSizeMax = 2047;
}

// Turns the 1-based option value into a 0-based button. For a value outside 1 to 5 the date format
// in force is looked up instead, so the order of the table must match the option's numbering. An
// option of 3 gives button 2, and so does 0 while the format is "%Y-%m-%d". An unknown format
// falls back to button 0.
int dateRadio(unsigned fmt) {
  if (fmt >= 1 && fmt <= 5) return static_cast<int>(fmt) - 1;
  static const char* const kFormats[] = {"%m/%d/%Y", "%d-%m-%Y", "%Y-%m-%d", "%d.%m.%Y",
                                         "%Y.%m.%d"};
  for (int i = 0; i < 5; ++i)
    if (strcmp(date_fmt_str, kFormats[i]) == 0) return i;
  return 0;
}

// Works as dateRadio does, with four formats: option 4 gives button 3, and so does 0 while the
// time format in force is "%I:%M:%S%p".
int timeRadio(unsigned fmt) {
  if (fmt >= 1 && fmt <= 4) return static_cast<int>(fmt) - 1;
  static const char* const kFormats[] = {"%H:%M:%S", "%H,%M,%S", "%H.%M.%S", "%I:%M:%S%p"};
  for (int i = 0; i < 4; ++i)
    if (strcmp(time_fmt_str, kFormats[i]) == 0) return i;
  return 0;
}

// Here the pair of separators in force decides when the option names none. Both must match: '.'
// for thousands with ',' for decimals gives button 4, while a blank for thousands gives 2 or 3
// depending on the decimal sign.
int numberRadio(unsigned fmt) {
  if (fmt >= 1 && fmt <= 6) return static_cast<int>(fmt) - 1;
  static const char kSeps[][2] = {{',', '.'}, {',', ','}, {' ', ','},
                                  {' ', '.'}, {'.', ','}, {'\'', ','}};
  for (int i = 0; i < 6; ++i)
    if (thousand_sep == kSeps[i][0] && decimal_sep == kSeps[i][1]) return i;
  return 0;
}

// Owned copies of a text list as an editor line list.
osListElement_t* textListCopy(const optTextList_t* src) {
  // Head and tail both start null, and the append call updates them, so that the source's order is
  // kept without walking the list each time. Entries without a text are passed over.
  osListElement_t* head = nullptr;
  osListElement_t* tail = nullptr;
  for (const optTextList_t* t = src; t; t = t->next)
    if (t->text) ofcAppendCopy(&head, &tail, t->text);
  return head;
}

// The statements the options files hold, in file order, as two new lists:
// the memory-efficient ones and the rest.
void statementLists(clientOptions* opts, listElement_t** rest, listElement_t** memEfficient) {
  *rest = *memEfficient = nullptr;
  // Without an include-exclude object both lists stay null, which the rest of this code treats as
  // empty lists.
  inclExclObj* ie = static_cast<inclExclObj*>(opts->inclExcl);
  if (!ie) return;
  listElement_t* restTail = nullptr;
  listElement_t* memTail = nullptr;
  for (const std::string& s : ie->statementTexts()) {
    // Each statement goes to exactly one of the two lists, and its order within that list is the
    // order of the files. The editor shows the two on different panels.
    if (ofcIsMemEfficientStatement(s.c_str()))
      ofcAppendCopy(memEfficient, &memTail, s.c_str());
    else
      ofcAppendCopy(rest, &restTail, s.c_str());
  }
}

// The result goes to a %s in the trace, so an id without a keyword gives "?" instead of a null
// pointer.
const char* keywordOf(clientOptions* opts, unsigned short id) {
  const char* kw = optSTGetKeyWord(opts->optGetShTabP(), id);
  return kw ? kw : "?";
}

}  // namespace

// ---------------------------------------------------------------------------

optionCommonClass::optionCommonClass(int mode, clientOptions* current, int keepCurrent)
    : systemMode(mode) {
  // Only three things are taken over from the current options: the client type, the options file
  // name and, when it was given before the files were read, the server name. Without current
  // options a plain backup client with empty names is assumed.
  cliType_t type = ctCLBackup;
  char userName[OPT_PATH_LEN] = "";
  char server[OPT_SERVER_NAME_MAX + 1] = "";
  bool preServer = false;
  if (current) {
    current->optGetClientType(&type);
    copyText(userName, sizeof userName, current->ctl.optFileName);
    if (current->ctl.preServerName) {
      copyText(server, sizeof server, current->opt.SERVERNAME);
      preServer = true;
    }
  }
  // This pointer is borrowed: the destructor deletes the private options below but leaves this one
  // alone.
  reloadOptions = keepCurrent ? current : nullptr;
  // A separate options object is built so that re-reading the files for the editor does not
  // disturb the options the program is running with.
  options = new (std::nothrow) clientOptions(type, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  // An object that was allocated but not fully built is given up here, so the other methods need
  // to test just the pointer. getClientOptions then answers null.
  if (options && (!options->constructed || !options->shTab || !options->sourceFlags)) {
    delete options;
    options = nullptr;
  }
  if (!options) return;
  options->optSetClientType(type);
  userFile = new (std::nothrow) optionUserFileClass(options, userName);
  // Mode 1 works with a user file and a system file. In every other mode a single options file is
  // used and no system file object is made.
  if (systemMode == 1) systemFile = new (std::nothrow) optionSystemFileClass(options);
  // The server name has to be in place, and marked as given beforehand, before getClientOptions
  // processes a file.
  if (preServer) {
    copyText(options->opt.SERVERNAME, sizeof options->opt.SERVERNAME, server);
    options->optSetPreparsedServerName();
  }
}

// The file objects were built on the options object, so they are deleted before it.
optionCommonClass::~optionCommonClass() {
  freeRecordMembers();
  delete userFile;
  delete systemFile;
  delete options;
}

// Releases what the record owns. The domain lists and the include-exclude object are also
// reachable from the record but belong to the options object, so they are left out here; freeing
// them would free them twice. A new owned member in the record needs a line here.
void optionCommonClass::freeRecordMembers() {
  if (record.backup.dirMC) dsFree(record.backup.dirMC);
  if (record.auth.unixUserListString) dsFree(record.auth.unixUserListString);
  if (record.auth.unixGroupListString) dsFree(record.auth.unixGroupListString);
  if (record.inclExcl.defaultMC) dsFree(record.inclExcl.defaultMC);
  listElementListDelete(record.backup.virtualMountPointList);
  listElementListDelete(record.backup.rawVolumeList);
  listElementListDelete(record.inclExcl.mcList);
  listElementListDelete(&record.inclExcl.inclExclInList);
  listElementListDelete(&record.performanceTuning.memEfficientInList);
  // Clearing the record removes the freed pointers, so a second call, such as the destructor's
  // after a read that failed, frees nothing again.
  memset(&record, 0, sizeof record);
}

// Reads the options afresh on each call, environment first and files after. The result is the
// object's own options, which the caller must not delete, or null when any stage fails.
clientOptions* optionCommonClass::getClientOptions(optError* error) {
  if (!options || !userFile || !error) return nullptr;
  userFile->unGetFile();
  if (systemFile) systemFile->unGetFile();
  options->optEnvVarInit();
  // The name given at construction (the -optfile name), else empty: the
  // options object then chooses the file as at start-up.
  char userName[OPT_PATH_LEN];
  copyText(userName, sizeof userName, userFile->getUserFileName());
  int rc;
  // With one file a single pass is enough. In mode 1 the user file is processed first and the
  // system file only if that went well, so the error handed back belongs to the stage that failed.
  if (systemMode != 1) {
    rc = options->optProcessOptions(optStoreSingleFile, userName, OPT_FROM_EDITOR, error);
  } else {
    rc = options->optProcessOptions(optStoreUserFile, userName, OPT_FROM_EDITOR, error);
    if (rc == 0) {
      // The same error object serves both passes, so what the first one left in it is cleared
      // before the second.
      error->optErrorReset(error);
      char empty[1] = "";
      rc = options->optProcessOptions(optStoreSysFile, empty, OPT_FROM_EDITOR, error);
    }
  }
  return rc == 0 ? options : nullptr;
}

// Takes away the given update bits from every mask in the table and leaves the other bits, so the
// editor can still show where a value came from. The keyword is traced when a bit really goes: for
// the mask shared by the statement options this is the first row, INCLUDE, and later rows find the
// bit already cleared.
void optionCommonClass::clearUpdateBits(optCommonGuiData* copy, uint8_t bits, const char* why) {
  for (const optOffsetEntry_t* row = optOffsetTable; row->id != 0; ++row) {
    uint8_t* m = maskAt(copy, row->offset);
    if (*m & bits) TRACE(TR_CONFIG, "%s: %s\n", keywordOf(options, row->id), why);
    *m = static_cast<uint8_t>(*m & ~bits);
  }
}

// Gives the editor a fresh copy of the preferences, to be released with freeCommonGuiDataCopy, or
// null when the options cannot be read or memory runs out. Files that can be read but not written
// still give a copy, with the update bits taken away.
optCommonGuiData* optionCommonClass::getCommonGuiData(optError* error) {
  if (!error || !userFile || (systemMode == 1 && !systemFile)) return nullptr;
  clientOptions* opts = getClientOptions(error);
  if (!opts) return nullptr;
  // The copy is allocated before the old record is released, so a shortage of memory here leaves
  // the old record standing.
  optCommonGuiData* copy = static_cast<optCommonGuiData*>(dsCalloc(1, sizeof(optCommonGuiData)));
  if (!copy) return nullptr;
  // deriveGuiData begins by zeroing the record, which would lose the old lists and strings, so
  // they are released first.
  freeRecordMembers();
  if (!deriveGuiData(opts, &record)) {
    dsFree(copy);
    return nullptr;
  }
  // This copies pointers, not what they point to: apart from the virtual mount points duplicated
  // next, the lists and strings in the copy are still those of the record or of the options
  // object.
  memcpy(copy, &record, sizeof record);
  copy->backup.virtualMountPointList =
      listElementListDuplicate(static_cast<osListElement_t*>(nullptr), record.backup.virtualMountPointList);

  // Opening with "r+" tests for both read and write access without creating or truncating the
  // file. The handle serves no other purpose and is closed again below.
  FILE* user = userFile->openFile("r+");
  if (systemMode != 1) {
    // In single-file mode this one file holds everything, so without access to it both kinds of
    // update are taken away.
    if (!user)
      clearUpdateBits(copy, SOURCE_UPDATE_USER | SOURCE_UPDATE_SYSTEM,
                      "Disabled - no user opt file access");
    else
      fclose(user);
    return copy;
  }
  FILE* sys = systemFile->openFile("r+");
  if (!sys) {
    // A system file that cannot be written is not fatal. The caller gets the copy as well as this
    // code, so a non-null result does not mean that error->rc is 0.
    error->rc = OCC_RC_NO_SYS_FILE_ACCESS;
    clearUpdateBits(copy, SOURCE_UPDATE_SYSTEM, "Disabled - no sys opt file access");
  } else {
    fclose(sys);
  }
  // The two files are judged separately: with a locked user file, options bound for the system
  // file keep their update bit, and the other way round.
  if (!user)
    clearUpdateBits(copy, SOURCE_UPDATE_USER, "Disabled - no user opt file access");
  else
    fclose(user);
  return copy;
}

// Frees just the one list that was duplicated for the copy, then the copy. The other lists and
// strings remain the record's; freeing them here would leave the record with dangling pointers.
void optionCommonClass::freeCommonGuiDataCopy(optCommonGuiData* copy) {
  if (!copy) return;
  listElementListDelete(copy->backup.virtualMountPointList);
  dsFree(copy);
}

// Translates the options into the editor's units, button numbers and limits. The record is
// overwritten without freeing anything, so its owned members must have been released before.
// Fields not set below stay zero, and the limits are handed on for the editor: no value is clamped
// to them here.
int optionCommonClass::deriveGuiData(clientOptions* o, optCommonGuiData* r) {
  if (!o || !r) return 0;
  memset(r, 0, sizeof *r);
  const optValues_t& v = o->opt;
  const optControl_t& c = o->ctl;
  copyText(r->currentServer, sizeof r->currentServer, v.SERVERNAME);

  optGeneralPanel& g = r->general;
  copyText(g.nodeName, sizeof g.nodeName, v.NODENAME);
  g.nodeNameSize = OCG_NAME_LEN;
  copyText(g.asNodeName, sizeof g.asNodeName, v.ASNODENAME);
  g.asNodeNameSize = OCG_NAME_LEN;
  g.treeViewAfterBackup = v.GUITREEVIEWAFTERBACKUP != 0;
  g.skipNTPermissions = v.SKIPNTPERMISSIONS != 0;
  g.skipNTSecurityCRC = v.SKIPNTSECURITYCRC != 0;
  g.promptBefMnt = v.TAPEPROMPT != 0;
  // The option is in bytes and the editor shows kilobytes: 26214400 becomes 25600. The two limits
  // that follow are in kilobytes too.
  g.bytesPerTrans = v.TXNBYTELIMIT / 1024;
  g.bytesPerTransMin = 300;
  g.bytesPerTransMax = 2097152;
  fillLog(g.errorLog, v.ERRORLOGNAME, v.ERRORLOGRETENTION, c.errLogDisposition, v.ERRORLOGMAX);
  copyText(g.serverName, sizeof g.serverName, v.SERVERNAME);
  copyText(g.defaultServerName, sizeof g.defaultServerName, v.DEFAULTSERVER);
  copyText(g.migrateServerName, sizeof g.migrateServerName, v.MIGRATESERVER);
  g.autoFsRename = static_cast<uint8_t>(v.AUTOFSRENAME);
  g.enableLANFree = v.ENABLELANFREE != 0;
  g.resourceUtilization = v.RESOURCEUTILIZATION;
  g.clientView = static_cast<int32_t>(v.CLIENTVIEW);

  optCmdLinePanel& cl = r->cmdLine;
  cl.processInfoDisplay = v.VERBOSE != 0;
  cl.scrollToEnd = v.SCROLLPROMPT != 0;
  cl.scrollLines = v.SCROLLLINES;
  cl.scrollLinesMin = 1;
  cl.scrollLinesMax = 80;

  optWebClientPanel& w = r->webClient;
  w.httpPort = v.HTTPPORT;
  w.httpPortMin = 1000;
  w.httpPortMax = 32767;
  const optWebPorts_t ports = optWebPorts(v);
  w.cadPort = ports.cad;
  w.agentPort = ports.agent;
  w.cadPortMin = w.agentPortMin = 1000;
  w.cadPortMax = w.agentPortMax = 32767;
  // The field is the reverse of the option's lowest bit: an option value of 1 gives 0, and a value
  // of 2 gives 1.
  w.revokeRemoteAccess = (v.REVOKEREMOTEACCESS & 1) == 0;
  // The option is a set of bits, 1 for the scheduler and 2 for the web client, so a value of 3
  // switches both modes on.
  w.cadWebClientMode = (v.MANAGEDSERVICES & 2) != 0;
  w.cadScheduleMode = (v.MANAGEDSERVICES & 1) != 0;

  optBackupPanel& b = r->backup;
  b.compressObjects = v.COMPRESSION != 0;
  b.continueCompression = v.COMPRESSALWAYS != 0;
  // All local file systems count as chosen either through the domain keyword or through the
  // separate group flag. The other domain flags depend on their keyword bit alone.
  b.domainAllLocal = (c.domainKeywords & OPT_DOM_ALL_LOCAL) || c.grpAllLocal;
  b.domainLoopback = (c.domainKeywords & OPT_DOM_ALL_LOFS) != 0;
  b.domainAutoLoopback = (c.domainKeywords & OPT_DOM_ALL_AUTO_LOFS) != 0;
  b.domainAutoNfs = (c.domainKeywords & OPT_DOM_ALL_AUTO_NFS) != 0;
  b.domainNfs = (c.domainKeywords & OPT_DOM_ALL_NFS) != 0;
  // These three lists are borrowed from the options object, not copied. They may not be freed
  // through the record and hold only as long as the options object keeps them.
  b.domainList = o->domainList;
  b.domainRemoveList = o->excludedDomains;
  b.imgDomainList = o->imgDomains;
  b.memoryEfficientIncr = v.MEMORYEFFICIENTBACKUP != 0;
  b.backupRegistry = v.BACKUPREGISTRY != 0;
  b.preserveLastAccessDate = v.PRESERVELASTACCESSDATE != 0;
  b.resetArchiveAttribute = v.RESETARCHIVEATTRIBUTE != 0;
  b.decryptEfs = v.EFSDECRYPT != 0;
  b.retryFile = v.CHANGINGRETRIES;
  b.retryFileMin = 0;
  b.retryFileMax = 4;
  getDirMCList(&b.dirMCList);
  // The record gets its own string, released by freeRecordMembers; a null here means that no class
  // is set.
  b.dirMC = v.DIRMC ? StrDup(v.DIRMC) : nullptr;
  b.deltaCompress = v.SUBFILEBACKUP != 0;
  copyText(b.cachePath, sizeof b.cachePath, v.SUBFILECACHEPATH);
  // Bytes become whole megabytes, rounded down: 10485760 becomes 10.
  b.cacheSize = static_cast<int32_t>(v.SUBFILECACHESIZE / 1048576);
  b.cacheSizeMin = 1;
  b.cacheSizeMax = 1024;
  b.backupOnlyAFSMountpoint = v.AFSBACKUPMNTPNT != 0;
  b.backupOnlyDFSMountpoint = v.DFSBACKUPMNTPNT != 0;
  b.archiveSymlinkedFiles = v.ARCHSYMLINKASFILE != 0;
  b.virtualMountPointList = textListCopy(o->vmpNames);
  b.snapProviderFs = v.SNAPSHOTPROVIDERFS != 0 ? 1 : 0;
  // The list comes from a query on this machine, not from the options. It is null when there is no
  // session or no image plug-in, and also when the query fails, so null does not prove that there
  // are no raw volumes.
  b.rawVolumeList = getRawVolumeList();

  optRestorePanel& rs = r->restore;
  // REPLACE: 1 prompt, 2 yes, 3 no, 4 all.
  switch (v.REPLACE) {
    case 2:
    case 4: rs.replaceRadio = 2; break;
    case 3: rs.replaceRadio = 1; break;
    default: rs.replaceRadio = 0; break;
  }
  rs.replaceReadOnlyFiles = v.REPLACE == 4;
  rs.doSparseFile = v.MAKESPARSEFILE != 0;

  optSchedulerPanel& s = r->scheduler;
  optSchedModeFrame& f = s.schedModeFrame;
  f.schedModeRadio = v.SCHEDMODE == 2 ? 1 : 0;     // 1 polling, 2 prompted
  f.sessionInit = v.SESSIONINITIATION == 2 ? 1 : 0;  // 1 client, 2 server only
  f.queryHours = static_cast<uint16_t>(v.QUERYSCHEDPERIOD);
  f.queryHoursMin = 1;
  f.queryHoursMax = 9999;
  // An empty address is shown as "localhost"; the option itself is not changed.
  copyText(f.tcpClientAddress, sizeof f.tcpClientAddress,
           v.TCPCLIENTADDRESS[0] ? v.TCPCLIENTADDRESS : "localhost");
  f.tcpClientAddressSize = OCG_NAME_LEN;
  f.tcpClientPort = v.TCPCLIENTPORT;
  f.tcpClientPortMin = 1000;
  f.tcpClientPortMax = 32767;
  s.retryPeriod = static_cast<uint16_t>(v.RETRYPERIOD);
  s.retryPeriodMin = 1;
  s.retryPeriodMax = 9999;
  s.maxCmdRetries = static_cast<uint16_t>(v.MAXCMDRETRIES);
  s.maxCmdRetriesMin = 0;
  s.maxCmdRetriesMax = 9999;
  // The command has a form that is waited for and one that is not, each with its own option. The
  // editor has one text field, so this flag picks which option fills it and tells the editor which
  // form it is looking at. The command run before the schedule is handled the same way below.
  s.postSchedCmdWait = c.postCmdWhich == 1;
  copyText(s.postSchedCmd, sizeof s.postSchedCmd,
           s.postSchedCmdWait ? v.POSTSCHEDULECMD : v.POSTNSCHEDULECMD);
  s.postSchedCmdSize = OCG_PATH_LEN;
  s.preSchedCmdWait = c.preCmdWhich == 1;
  copyText(s.preSchedCmd, sizeof s.preSchedCmd,
           s.preSchedCmdWait ? v.PRESCHEDULECMD : v.PRENSCHEDULECMD);
  s.preSchedCmdSize = OCG_PATH_LEN;
  s.runAsService = v.RUNASSERVICE != 0;
  s.schedCmdDisabled = v.SCHEDCMDDISABLED != 0;
  s.schedRestRetrDisabled = v.SCHEDRESTRETRDISABLED != 0;
  s.srvPrePostSchedDisabled = v.SRVPREPOSTSCHEDDISABLED != 0;
  s.blockCmd = c.emptyPreCmd != 0;
  s.postBlockCmd = c.emptyPostCmd != 0;
  fillLog(s.schedLog, v.SCHEDLOGNAME, v.SCHEDLOGRETENTION, c.schedLogDisposition, v.SCHEDLOGMAX);

  optImageSnapshotPanel& im = r->imageSnapshot;
  // The size is passed on as it stands, with its unit in a field of its own taken from the control
  // data. The idle wait and its minimum below follow the same pattern.
  im.imageGapSize = v.IMAGEGAPSIZE;
  im.imageGapSizeMin = 0;
  im.imageGapSizeMax = 4294967295u;
  im.imageGapSizeUnit = c.imageGapUnit;
  im.snapshotFsIdleRetries = v.SNAPSHOTFSIDLERETRIES;
  im.snapshotFsIdleRetriesMin = 0;
  im.snapshotFsIdleRetriesMax = 99;
  im.snapshotFsIdleWait = v.SNAPSHOTFSIDLEWAIT;
  im.snapshotFsIdleWaitMinimum = c.idleWaitMinMs;
  im.snapshotFsIdleWaitMin = 0;
  im.snapshotFsIdleWaitMax = 999;
  im.snapshotFsIdleWaitUnit = c.idleWaitUnit;
  im.snapshotFsIdleWaitMinimumUnit = c.idleWaitMinUnit;
  im.snapshotFsIdleWaitMinimumSet = c.idleWaitMinGiven != 0;
  im.cacheSize = v.SNAPSHOTCACHESIZE;
  im.cacheSizeMin = 1;
  im.cacheSizeMax = 100;
  copyText(im.cacheLoc, sizeof im.cacheLoc, v.SNAPSHOTCACHELOCATION);
  im.cacheLocSize = OCG_DIR_LEN;
  copyText(im.preSnapCmd, sizeof im.preSnapCmd, v.PRESNAPSHOTCMD);
  im.preSnapCmdSize = OCG_PATH_LEN;
  copyText(im.postSnapCmd, sizeof im.postSnapCmd, v.POSTSNAPSHOTCMD);
  im.postSnapCmdSize = OCG_PATH_LEN;
  im.blockPreSnapCmd = c.emptyPreSnapFromServer != 0;
  im.blockPostSnapCmd = c.emptyPostSnapFromServer != 0;
  im.srvPrePostSnapDisabled = v.SRVPREPOSTSNAPDISABLED != 0;
  im.snapProviderImage = static_cast<int32_t>(v.SNAPSHOTPROVIDERIMAGE);

  optCommPanel& cm = r->comm;
  // A method is offered when its platform bits and those of the running client have at least one
  // in common.
  for (int i = 0; i < OCG_COMM_METHODS; ++i)
    cm.commMethodAvailable[i] = (optCommMethodTable[i].platforms & o->platformSet) != 0;
  // The editor needs the row in the method table, not the method's own number. If no row matches,
  // the selection stays at row 0 from the clearing at the top.
  for (int i = 0; i < OCG_COMM_METHODS; ++i)
    if (optCommMethodTable[i].method == v.COMMMETHOD) cm.commMethodListItemSelected = i;
  cm.restartDuration = static_cast<uint16_t>(v.COMMRESTARTDURATION);
  cm.restartDurationMin = 0;
  cm.restartDurationMax = 9999;
  cm.restartInterval = static_cast<uint16_t>(v.COMMRESTARTINTERVAL);
  cm.restartIntervalMin = 0;
  cm.restartIntervalMax = 65535;
  cm.useLargeBuffers = v.LARGECOMMBUFFERS != 0;
  copyText(cm.namedPipe, sizeof cm.namedPipe, v.NAMEDPIPENAME);
  cm.namedPipeSize = 255;
  cm.shmPort = v.SHMPORT;
  cm.shmPortMin = 1000;
  cm.shmPortMax = 32767;
  cm.adminPort = v.TCPADMINPORT;
  cm.adminPortMin = 1;
  cm.adminPortMax = 32767;
  copyText(cm.shmQueue, sizeof cm.shmQueue, v.SHMQUEUENAME);
  cm.shmQueueSize = 31;
  cm.useDirectory = v.USEDIRECTORY != 0;

  optTcpipPanel& t = r->tcpip;
  // Bytes are rounded up to kilobytes, so that a size just short of a full one shows as that size:
  // 32767 gives (32767 + 1023) / 1024 = 32. An exact 31744 stays 31, and 0 stays 0. The window
  // size below is rounded in the same way.
  t.bufferSize = (v.TCPBUFFSIZE + 1023) / 1024;
  t.bufferSizeMin = 1;
  t.bufferSizeMax = t.bufferSizeClioMax = 512;
  t.noDelay = v.TCPNODELAY != 0;
  t.useSSL = v.SSL != 0;
  t.port = v.TCPPORT;
  t.portMin = 1;
  t.portMax = 32767;
  copyText(t.serverAddress, 64, v.TCPSERVERADDRESS);
  t.serverAddressSize = 64;
  t.windowSize = (v.TCPWINDOWSIZE + 1023) / 1024;
  t.windowSizeMin = 0;
  t.windowSizeMax = 1024;
  t.sendDelay = v.TCPSENDDELAY;
  t.recvDelay = v.TCPRECVDELAY;

  optNlsPanel& n = r->nls;
  char abbrev[OPT_LANG_ABBREV_LEN];
  // The conversion call gets a local buffer to work on rather than the options' own text, and the
  // record is filled from that buffer after the call.
  copyText(abbrev, sizeof abbrev, c.langAbbrev);
  optLangAbbrev2Radio(abbrev, 1);
  copyText(n.languageAbbrev, sizeof n.languageAbbrev, abbrev);
  copyText(n.repository, sizeof n.repository, v.LANGUAGE);
  n.repositorySize = 1023;
  n.dateRadio = dateRadio(v.DATEFORMAT);
  n.timeRadio = timeRadio(v.TIMEFORMAT);
  n.numberRadio = numberRadio(v.NUMBERFORMAT);

  optInclExclPanel& ie = r->inclExcl;
  listElement_t* memEfficientStatements = nullptr;
  // One pass over the statements fills two panels. The ordinary ones go straight to the
  // include-exclude panel; the memory-efficient ones wait in the local pointer until the
  // performance panel takes them over further down. A return added in between would leak them.
  statementLists(o, &ie.inclExclInList, &memEfficientStatements);
  // This is the options object's own include-exclude object, borrowed like the domain lists.
  ie.inclExclOptValues = o->inclExcl;
  // The return code is not needed here: without a session or a policy the class list and the
  // default class are simply null in the zeroed record.
  getMCInfo(&ie.mcList, &ie.defaultMC);

  optDiagnosticPanel& d = r->diagnostic;
  copyText(d.traceFileName, sizeof d.traceFileName, v.TRACEFILE);
  d.traceFileNameSize = 1279;
  copyText(d.traceFlags, sizeof d.traceFlags, v.TRACEFLAGS);
  d.traceFlagsSize = 1279;
  d.traceMaxSize = v.TRACEMAX;
  d.traceMaxSizeMin = 0;
  d.traceMaxSizeMax = 4294967295u;
  d.traceSegSize = static_cast<int32_t>(v.TRACESEGSIZE);
  d.traceSegSizeMin = 0;
  d.traceSegSizeMax = 1000;
  // Tracing counts as enabled only when there is both a file to write to and at least one flag;
  // either one alone gives 0.
  d.traceEnable = d.traceFileName[0] && d.traceFlags[0];
  d.wrapEnable = v.TRACEMAX != 0;
  d.spanEnable = v.TRACESEGSIZE != 0;

  optAuthPanel& a = r->auth;
  a.passwordAccess = static_cast<int32_t>(v.PASSWORDACCESS);
  // At most 64 characters and a terminator are copied, in step with the size given to the editor
  // on the next line.
  copyText(a.password, 65, v.PASSWORD);
  a.passwordSize = 64;
  copyText(a.passwordDir, sizeof a.passwordDir, v.PASSWORDDIR);
  a.passwordDirSize = 1023;
  a.unixUserListString = v.USERS ? StrDup(v.USERS) : nullptr;
  a.unixGroupListString = v.GROUPS ? StrDup(v.GROUPS) : nullptr;
  copyText(a.mailprog, sizeof a.mailprog, v.MAILPROG);
  a.mailprogSize = 128;
  a.encryptKey = static_cast<int32_t>(v.ENCRYPTKEY);
  a.encryptType = static_cast<int32_t>(v.ENCRYPTIONTYPE);

  optHsmPanel& h = r->hsm;
  // Stores a value with its lower and upper limit. The value is not forced into the limits: 0 with
  // limits 1 and 9999 is stored as 0.
  auto range = [](int32_t& value, int32_t& mn, int32_t& mx, int32_t val, int32_t lo, int32_t hi) {
    value = val;
    mn = lo;
    mx = hi;
  };
  range(h.checkUsageInterval, h.checkUsageIntervalMin, h.checkUsageIntervalMax, v.CHECKTHRESHOLDS, 1, 9999);
  range(h.reconcileInterval, h.reconcileIntervalMin, h.reconcileIntervalMax, v.RECONCILEINTERVAL, 0, 9999);
  range(h.maxDaemons, h.maxDaemonsMin, h.maxDaemonsMax, v.MAXRECALLDAEMONS, 2, 99);
  range(h.minDaemons, h.minDaemonsMin, h.minDaemonsMax, v.MINRECALLDAEMONS, 1, 99);
  range(h.reconcileProcesses, h.reconcileProcessesMin, h.reconcileProcessesMax, v.MAXRECONCILEPROC, 1, 99);
  range(h.migrationProcesses, h.migrationProcessesMin, h.migrationProcessesMax, v.MAXTHRESHOLDPROC, 1, 99);
  range(h.keepFileDuration, h.keepFileDurationMin, h.keepFileDurationMax, v.MIGFILEEXPIRATION, 0, 9999);
  h.optionFormat = v.OPTIONFORMAT == 1 ? 0 : 1;  // the option: 1 short, 0 standard
  h.displayKernelMessages = v.KERNELMESSAGES != 0;
  h.restoreToStubfiles = v.RESTOREMIGSTATE != 0;

  optPerformanceTuningPanel& p = r->performanceTuning;
  // The disk cache method wins over the plain setting: the button is 2 when it is in use, whatever
  // MEMORYEFFICIENTBACKUP holds, and otherwise 1 for on or 0 for off.
  p.memoryEfficientRadio = c.memEffDiskCache ? 2 : (v.MEMORYEFFICIENTBACKUP != 0 ? 1 : 0);
  copyText(p.diskCacheLocation, sizeof p.diskCacheLocation, v.DISKCACHELOCATION);
  p.diskCacheLocationSize = 1279;
  p.fileSpaceSelectedSize = 1023;
  p.memEfficientInList = memEfficientStatements;

  // The masks come after the values and before the trace, so that the trace shows both as the
  // editor will get them.
  r->bitMasksSet = getBitMasks(r);
  if (TR_CONFIG) {
    TRACE(TR_CONFIG, "deriveGuiData(): the preferences as read:\n");
    printCommonGuiData(r);
  }
  return 1;
}

// Gives each mask the origin of its option's value and the file an update would go to. An option
// with neither update bit is one the editor cannot change. The record's masks must start at zero,
// as deriveGuiData leaves them, because a mask is assigned only when the option has a source
// entry.
int optionCommonClass::getBitMasks(optCommonGuiData* r) {
  if (!r || !options) return 0;
  for (const optOffsetEntry_t* row = optOffsetTable; row->id != 0; ++row) {
    uint8_t* m = maskAt(r, row->offset);
    unsigned char source = 0;
    // The low five bits hold the origin. The assignment replaces the whole byte, so it has to come
    // before the update bits are added below.
    if (options->optGetSourceEntry(row->id, &source)) *m = source & 0x1F;
    const optionEntry* entry = options->optGetOptEntry(row->id);
    // An id that the option table does not know counts as allowed in the user file.
    bool userAllowed = !entry || (entry->validSources & OPT_SRC_USERFILE);
    // One update bit is added per row. With a single file it is the user bit for every option; in
    // mode 1 an option that may not stand in the user file gets the system bit instead.
    if (systemMode != 1 || userAllowed)
      *m = static_cast<uint8_t>(*m | SOURCE_UPDATE_USER);
    else
      *m = static_cast<uint8_t>(*m | SOURCE_UPDATE_SYSTEM);
    // The flag starts at 0, so the option counts as not forced unless the call says otherwise.
    int forced = 0;
    options->optIsOptServerForced(row->id, &forced);
    // An option meant for all platforms passes at once. Any other must share at least one platform
    // bit with this client, and an unknown id is not held back.
    bool notHere = entry && entry->platforms != OPT_PLATFORM_ALL &&
                   (entry->platforms & options->platformSet) == 0;
    // A value forced by the server, or an option of another platform, loses both update bits but
    // keeps its origin, so the editor can show it without offering a change.
    if (notHere || forced)
      *m = static_cast<uint8_t>(*m & ~(SOURCE_UPDATE_USER | SOURCE_UPDATE_SYSTEM));
  }
  return 1;
}

// Lists the names of the file systems of the wanted kinds, which may be combined. Null means that
// none matched or that something failed; the caller cannot tell which. The caller frees the list.
osListElement_t* optionCommonClass::getFileSpaceList(uint16_t kinds) {
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  if (!spec) return nullptr;
  FileSystemQuery_t* q = new_FileSpaceList(kinds);
  osListElement_t* head = nullptr;
  osListElement_t* tail = nullptr;
  bool ok = true;
  if (q) {
    fioStatFSInfo info;
    while (ok && fsGetNextFileSpace(q, &info, spec) == RC_OK) {
      // Local is what is neither remote nor removable. The other two kinds do not exclude each
      // other, so a volume that is both is taken when either is asked for, but is listed once.
      bool local = !info.isRemote && !info.isRemovable;
      bool want = ((kinds & OCC_FS_LOCAL) && local) || ((kinds & OCC_FS_NETWORK) && info.isRemote) ||
                  ((kinds & OCC_FS_REMOVABLE) && info.isRemovable);
      // A name that cannot be appended ends the loop. The partial list is then thrown away below,
      // so a caller does not take it for the full one.
      if (want) ok = ofcAppendCopy(&head, &tail, info.fsName);
    }
    delete_FileSpaceList(q);
  }
  fmDeleteFileSpec(spec);
  if (!ok) {
    listElementListDelete(head);
    return nullptr;
  }
  return head;
}

// The first parameter has no name and is not used: it is there to select this overload, which
// returns the other list type. The names are duplicated into that type and the first list is
// freed, so the caller owns just the result.
listElement_t* optionCommonClass::getFileSpaceList(listElement_t*, uint16_t kinds) {
  osListElement_t* list = getFileSpaceList(kinds);
  listElement_t* copy = listElementListDuplicate(static_cast<listElement_t*>(nullptr), list);
  listElementListDelete(list);
  return copy;
}

// Asks the image plug-in for this machine's raw volumes. Open, query and close are nested so that
// each stage is undone only if it was reached, and rc keeps the last open or query result for the
// trace.
osListElement_t* optionCommonClass::getRawVolumeList() {
  DcgAppState* state = gSoup.getState();
  Sess_o* sess = state ? state->cgGetCurrentSession() : nullptr;
  if (!sess || !IsPluginAvailable(PI_TYPE_IMAGE)) return nullptr;
  int rc = 0;
  imageObject_t* img = new_ImageObject(sess, &rc, 0, 0, 0);
  if (!img) {
    TRACE(TR_CONFIG, "getRawVolumeList(): no image object, rc %d\n", rc);
    return nullptr;
  }
  img->queryType = PI_IMG_QUERY_LOCAL;
  osListElement_t* head = nullptr;
  osListElement_t* tail = nullptr;
  bool ok = (rc = imgOpen(img)) == RC_OK;
  if (ok) {
    ok = (rc = imgBeginQuery(img)) == RC_OK;
    if (ok) {
      piImgGetQueryRespOut resp;
      // RC_IMG_QUERY_MORE means that a volume was delivered. If it cannot be appended, ok stops
      // the loop before rc changes, so a failure traced with this code points to the append and
      // not to the query.
      while (ok && (rc = imgGetNextResp(img, &resp)) == RC_IMG_QUERY_MORE) {
        // The name is terminated by force before it is used as a string, in case it fills the
        // whole field.
        resp.fsName[sizeof resp.fsName - 1] = '\0';
        ok = ofcAppendCopy(&head, &tail, resp.fsName);
      }
      // A query that ends on anything but its end mark was cut short: the
      // volumes read so far are not the machine's list.
      if (ok && rc != RC_IMG_QUERY_END) ok = false;
      // The query is ended after a failure too, since it was begun successfully.
      imgEndQuery(img);
    }
    imgClose(img);
  }
  delete_ImageObject(img);
  piResetAPI();
  // Failure and an empty result both return null; only the trace tells them apart.
  if (!ok) {
    TRLOG(TR_CONFIG, "getRawVolumeList(): the local volume query failed, rc %d\n", rc);
    listElementListDelete(head);
    return nullptr;
  }
  return head;
}

// Returns new entries for the domains that occur in none of the given lists, in their original
// order; the caller owns them. Letter case is ignored: with domains /home and /data, and one list
// holding /HOME, the result is /data alone. With a count of 0 every named domain is returned.
DomainEntryList* optionCommonClass::getDomainNotFoundList(DomainEntryList* domains,
                                                          osListElement_t** lists, int count) {
  if (!domains || !lists) {
    TRACE(TR_CONFIG, "getDomainNotFoundList(): no domain or no file-system list\n");
    return nullptr;
  }
  DomainEntryList* result = nullptr;
  DomainEntryList* tail = nullptr;
  for (DomainEntryList* d = domains; d; d = d->next) {
    if (!d->name) continue;
    bool found = false;
    // Every list given is searched: an empty one among them ends nothing.
    for (int i = 0; i < count && !found; ++i)
      for (osListElement_t* e = lists[i]; e && !found; e = e->next)
        found = e->text && strcasecmp(e->text, d->name) == 0;
    if (found) continue;
    DomainEntryList* n = static_cast<DomainEntryList*>(dsCalloc(1, sizeof(DomainEntryList)));
    if (!n) continue;
    // The name is set before the entry is linked, so the result holds no entry without a name. The
    // other fields stay zero from the allocation.
    n->name = StrDup(d->name);
    if (!n->name) {
      dsFree(n);
      continue;
    }
    if (tail)
      tail->next = n;
    else
      result = n;
    tail = n;
  }
  return result;
}

// Copies the management class names, and the default one, from the policy of the current session's
// node. It answers -1 without a session or policy, 0 when done and RC_NO_MEMORY when a copy fails.
// The list is set to null at the start, but the default is written only when the policy names one,
// so the caller must preset it.
int optionCommonClass::getMCInfo(osListElement_t** list, char** defaultMC) {
  if (list) *list = nullptr;
  DcgAppState* state = gSoup.getState();
  Sess_o* sess = state ? state->cgGetCurrentSession() : nullptr;
  if (!sess || !sess->sessGetPolicy) return -1;
  policyObject_t* pol = sess->sessGetPolicy(sess);
  if (!pol) return -1;
  pmPolicyHdr* hdr = pol->psqGetPolHdr ? pol->psqGetPolHdr(pol, psqNodeSet) : nullptr;
  if (hdr && hdr->defaultMCName && defaultMC) {
    *defaultMC = StrDup(hdr->defaultMCName);
    if (!*defaultMC) return RC_NO_MEMORY;
  }
  const char** names = pol->psqGetMCList ? pol->psqGetMCList(pol, psqNodeSet) : nullptr;
  // A policy without a class list is no error; the default class may already have been set.
  if (!names) return 0;
  osListElement_t* head = nullptr;
  osListElement_t* tail = nullptr;
  int rc = 0;
  // The array of names ends with a null pointer. Each name is copied, so the new list does not
  // depend on the policy.
  for (const char** n = names; *n; ++n)
    if (!ofcAppendCopy(&head, &tail, *n)) {
      rc = RC_NO_MEMORY;
      break;
    }
  // The array itself is released here, but not the names it points to.
  dsFree(names);
  // After a failed append the classes copied so far are still handed over, together with
  // RC_NO_MEMORY, so the caller has to free the list in that case too. Without a place to put it,
  // the list is freed here.
  if (list) *list = head;
  else listElementListDelete(head);
  return rc;
}

int optionCommonClass::getDirMCList(char*** list) {
  if (list) *list = nullptr;
  return 0;
}

int optionCommonClass::compareStmtList(const osListElement_t* a, const osListElement_t* b) {
  return !a && !b ? 1 : 0;
}

int optionCommonClass::compareStmtList(const listElement_t* a, const listElement_t* b) {
  return !a && !b ? 1 : 0;
}

void optionCommonClass::deleteStmtList(osListElement_t* list) { listElementListDelete(list); }

void optionCommonClass::printLogFrame(const char* name, const optLogFrame* f) {
  if (!TR_CONFIG || !f) return;
  TRACE(TR_CONFIG,
        "  %s: '%s' (size %u, mask %u) prune %d days %u [%u-%u] save %d mask %u wrap %d max %u "
        "[%u-%u] mask %u\n",
        name, f->pathFileName, f->pathFileNameSize, f->pathFileNameMask, f->pruneOldEntries,
        f->retentionDays, f->retentionDaysMin, f->retentionDaysMax, f->savePrunedEntries,
        f->retentionMask, f->enableWrap, f->maxLogSize, f->maxLogSizeMin, f->maxLogSizeMax,
        f->maxLogSizeMask);
}

// Writes the record to the trace, panel by panel. Masks stand in round brackets and limits in
// square ones; where two numbers share a round bracket, the first is the field's size. The
// arguments follow the format by position, so a field added to one must be added at the same place
// in the other.
void optionCommonClass::printCommonGuiData(const optCommonGuiData* r) {
  if (!TR_CONFIG || !r) return;
  // Three helpers are needed because the lists have three element types. Each prints nothing for a
  // null list and an empty text for an element without one.
  auto list = [](const char* name, const osListElement_t* l) {
    for (; l; l = l->next) TRACE(TR_CONFIG, "    %s: '%s'\n", name, l->text ? l->text : "");
  };
  auto plain = [](const char* name, const listElement_t* l) {
    for (; l; l = l->next) TRACE(TR_CONFIG, "    %s: '%s'\n", name, l->text ? l->text : "");
  };
  auto domains = [](const char* name, const DomainEntryList* d) {
    for (; d; d = d->next) TRACE(TR_CONFIG, "    %s: '%s'\n", name, d->name ? d->name : "");
  };
  TRACE(TR_CONFIG, "Preferences for server '%s' (masks set %d)\n", r->currentServer, r->bitMasksSet);

  const optGeneralPanel& g = r->general;
  TRACE(TR_CONFIG, "General: nodeName '%s' (%u, %u) asNodeName '%s' (%u, %u)\n", g.nodeName,
        g.nodeNameSize, g.nodeNameMask, g.asNodeName, g.asNodeNameSize, g.asNodeNameMask);
  TRACE(TR_CONFIG,
        "  treeView %d (%u) skipNTPermissions %d (%u) skipNTSecurityCRC %d (%u) promptBefMnt %d "
        "(%u) bytesPerTrans %u [%u-%u] (%u)\n",
        g.treeViewAfterBackup, g.treeViewAfterBackupMask, g.skipNTPermissions,
        g.skipNTPermissionsMask, g.skipNTSecurityCRC, g.skipNTSecurityCRCMask, g.promptBefMnt,
        g.promptBefMntMask, g.bytesPerTrans, g.bytesPerTransMin, g.bytesPerTransMax,
        g.bytesPerTransMask);
  printLogFrame("errorLog", &g.errorLog);
  // The masks of the three server names have no row in the offset table, so for a freshly derived
  // record they print as 0.
  TRACE(TR_CONFIG,
        "  serverName '%s' (%u) force %d defaultServer '%s' (%u) migrateServer '%s' (%u) "
        "autoFsRename %u (%u) LANFree %d (%u) resourceUtilization %d (%u) clientView %d (%u)\n",
        g.serverName, g.serverNameMask, g.serverNameForceToWrite, g.defaultServerName,
        g.defaultServerNameMask, g.migrateServerName, g.migrateServerNameMask, g.autoFsRename,
        g.autoFsRenameMask, g.enableLANFree, g.enableLANFreeMask, g.resourceUtilization,
        g.resourceUtilizationMask, g.clientView, g.clientViewMask);

  const optCmdLinePanel& cl = r->cmdLine;
  TRACE(TR_CONFIG, "CmdLine: verbose %d (%u) scrollToEnd %d (%u) scrollLines %d [%d-%d] (%u)\n",
        cl.processInfoDisplay, cl.processInfoDisplayMask, cl.scrollToEnd, cl.scrollToEndMask,
        cl.scrollLines, cl.scrollLinesMin, cl.scrollLinesMax, cl.scrollLinesMask);

  const optWebClientPanel& w = r->webClient;
  TRACE(TR_CONFIG,
        "WebClient: httpPort %d [%d-%d] (%u) httpsPort %d [%d-%d] (%u) cadPort %d [%d-%d] "
        "agentPort %d [%d-%d] (%u) revoke %d (%u) webClientMode %d scheduleMode %d (%u)\n",
        w.httpPort, w.httpPortMin, w.httpPortMax, w.httpPortMask, w.httpsPort, w.httpsPortMin,
        w.httpsPortMax, w.httpsPortMask, w.cadPort, w.cadPortMin, w.cadPortMax, w.agentPort,
        w.agentPortMin, w.agentPortMax, w.webPortsMask, w.revokeRemoteAccess,
        w.revokeRemoteAccessMask, w.cadWebClientMode, w.cadScheduleMode, w.managedServicesMask);

  const optBackupPanel& b = r->backup;
  TRACE(TR_CONFIG,
        "Backup: compress %d (%u) compressAlways %d (%u) domain all-local %d lofs %d auto-lofs %d "
        "auto-nfs %d nfs %d (%u, image %u)\n",
        b.compressObjects, b.compressObjectsMask, b.continueCompression,
        b.continueCompressionMask, b.domainAllLocal, b.domainLoopback, b.domainAutoLoopback,
        b.domainAutoNfs, b.domainNfs, b.domainListMask, b.imgDomainListMask);
  // deriveGuiData does not fill the lists of local, network and removable file systems, nor the
  // one of domains not found, so a freshly derived record prints no lines for them.
  list("local", b.localFileSpaceList);
  list("network", b.networkFileSpaceList);
  list("removable", b.removableFileSpaceList);
  list("raw volume", b.rawVolumeList);
  domains("domain", b.domainList);
  domains("domain removed", b.domainRemoveList);
  domains("domain not found", b.domainNotFoundList);
  domains("image domain", b.imgDomainList);
  TRACE(TR_CONFIG,
        "  memoryEfficient %d (%u) registry %d (%u) lastAccess %d (%u) resetArchive %d (%u) "
        "decryptEfs %d (%u) retries %d [%d-%d] (%u) dirMC '%s' (%u)\n",
        b.memoryEfficientIncr, b.memoryEfficientIncrMask, b.backupRegistry, b.backupRegistryMask,
        b.preserveLastAccessDate, b.preserveLastAccessDateMask, b.resetArchiveAttribute,
        b.resetArchiveAttributeMask, b.decryptEfs, b.decryptEfsMask, b.retryFile, b.retryFileMin,
        b.retryFileMax, b.retryFileMask, b.dirMC ? b.dirMC : "", b.dirMCMask);
  TRACE(TR_CONFIG,
        "  subfile %d (%u) cachePath '%s' (%u) cacheSize %d [%d-%d] (%u) afsMnt %d (%u) dfsMnt %d "
        "(%u) backupSymlinks %d (%u) archiveSymlinks %d (%u) vmp changed %d (%u) snapProvider %d "
        "(%u)\n",
        b.deltaCompress, b.deltaCompressMask, b.cachePath, b.cachePathMask, b.cacheSize,
        b.cacheSizeMin, b.cacheSizeMax, b.cacheSizeMask, b.backupOnlyAFSMountpoint,
        b.backupOnlyAFSMountpointMask, b.backupOnlyDFSMountpoint, b.backupOnlyDFSMountpointMask,
        b.backupSymlinkedFiles, b.backupSymlinkedFilesMask, b.archiveSymlinkedFiles,
        b.archiveSymlinkedFilesMask, b.virtualMountPointListChanged, b.virtualMountPointListMask,
        b.snapProviderFs, b.snapProviderFsMask);
  list("virtual mount point", b.virtualMountPointList);

  const optRestorePanel& rs = r->restore;
  TRACE(TR_CONFIG, "Restore: replace %d (%u) readOnly %d (%u) sparse %d (%u)\n", rs.replaceRadio,
        rs.replaceRadioMask, rs.replaceReadOnlyFiles, rs.replaceReadOnlyFilesMask,
        rs.doSparseFile, rs.doSparseFileMask);

  const optSchedulerPanel& s = r->scheduler;
  const optSchedModeFrame& f = s.schedModeFrame;
  TRACE(TR_CONFIG,
        "Scheduler: mode %d (%u) sessionInit %d (%u) queryHours %u [%u-%u] (%u) clientAddress "
        "'%s' (%u, %u) clientPort %d [%d-%d] (%u)\n",
        f.schedModeRadio, f.schedModeRadioMask, f.sessionInit, f.sessionInitMask, f.queryHours,
        f.queryHoursMin, f.queryHoursMax, f.queryHoursMask, f.tcpClientAddress,
        f.tcpClientAddressSize, f.tcpClientAddressMask, f.tcpClientPort, f.tcpClientPortMin,
        f.tcpClientPortMax, f.tcpClientPortMask);
  // Each command shows two masks, first that of the option that is waited for and then that of the
  // other; the wait flag tells which of the two supplied the text.
  TRACE(TR_CONFIG,
        "  retryPeriod %u [%u-%u] (%u) maxCmdRetries %u [%u-%u] (%u) post '%s' (%u, %u/%u) wait %d "
        "pre '%s' (%u, %u/%u) wait %d\n",
        s.retryPeriod, s.retryPeriodMin, s.retryPeriodMax, s.retryPeriodMask, s.maxCmdRetries,
        s.maxCmdRetriesMin, s.maxCmdRetriesMax, s.maxCmdRetriesMask, s.postSchedCmd,
        s.postSchedCmdSize, s.postSchedCmdMask, s.postNSchedCmdMask, s.postSchedCmdWait,
        s.preSchedCmd, s.preSchedCmdSize, s.preSchedCmdMask, s.preNSchedCmdMask,
        s.preSchedCmdWait);
  TRACE(TR_CONFIG,
        "  runAsService %d (%u) schedCmdDisabled %d (%u) restRetrDisabled %d (%u) "
        "prePostDisabled %d (%u) blockCmd %d postBlockCmd %d\n",
        s.runAsService, s.runAsServiceMask, s.schedCmdDisabled, s.schedCmdDisabledMask,
        s.schedRestRetrDisabled, s.schedRestRetrDisabledMask, s.srvPrePostSchedDisabled,
        s.srvPrePostSchedDisabledMask, s.blockCmd, s.postBlockCmd);
  printLogFrame("schedLog", &s.schedLog);

  const optImageSnapshotPanel& im = r->imageSnapshot;
  TRACE(TR_CONFIG,
        "ImageSnapshot: gap %u [%u-%u] (%u) unit %u idleRetries %u [%u-%u] (%u) idleWait %u unit "
        "%u minimum %u unit %u set %d [%u-%u] (%u)\n",
        im.imageGapSize, im.imageGapSizeMin, im.imageGapSizeMax, im.imageGapSizeMask,
        im.imageGapSizeUnit, im.snapshotFsIdleRetries, im.snapshotFsIdleRetriesMin,
        im.snapshotFsIdleRetriesMax, im.snapshotFsIdleRetriesMask, im.snapshotFsIdleWait,
        im.snapshotFsIdleWaitUnit, im.snapshotFsIdleWaitMinimum, im.snapshotFsIdleWaitMinimumUnit,
        im.snapshotFsIdleWaitMinimumSet, im.snapshotFsIdleWaitMin, im.snapshotFsIdleWaitMax,
        im.snapshotFsIdleWaitMask);
  TRACE(TR_CONFIG,
        "  cacheSize %d [%d-%d] (%u) cacheLoc '%s' (%u, %u) preSnap '%s' (%u, %u) postSnap '%s' "
        "(%u, %u) blocked %d/%d prePostDisabled %d (%u) provider %d (%u)\n",
        im.cacheSize, im.cacheSizeMin, im.cacheSizeMax, im.cacheSizeMask, im.cacheLoc,
        im.cacheLocSize, im.cacheLocMask, im.preSnapCmd, im.preSnapCmdSize, im.preSnapCmdMask,
        im.postSnapCmd, im.postSnapCmdSize, im.postSnapCmdMask, im.blockPreSnapCmd,
        im.blockPostSnapCmd, im.srvPrePostSnapDisabled, im.srvPrePostSnapDisabledMask,
        im.snapProviderImage, im.snapProviderImageMask);

  const optCommPanel& cm = r->comm;
  // The availability flags are written out one by one, so this line has to change along with the
  // number of methods.
  TRACE(TR_CONFIG,
        "Comm: available %d %d %d %d %d selected %d (%u) restartDuration %u [%u-%u] (%u) "
        "restartInterval %u [%u-%u] (%u) largeBuffers %d (%u)\n",
        cm.commMethodAvailable[0], cm.commMethodAvailable[1], cm.commMethodAvailable[2],
        cm.commMethodAvailable[3], cm.commMethodAvailable[4], cm.commMethodListItemSelected,
        cm.commMethodMask, cm.restartDuration, cm.restartDurationMin, cm.restartDurationMax,
        cm.restartDurationMask, cm.restartInterval, cm.restartIntervalMin, cm.restartIntervalMax,
        cm.restartIntervalMask, cm.useLargeBuffers, cm.useLargeBuffersMask);
  TRACE(TR_CONFIG,
        "  namedPipe '%s' (%u, %u) shmPort %d [%d-%d] (%u) adminPort %d [%d-%d] (%u) shmQueue '%s' "
        "(%u, %u) useDirectory %d (%u)\n",
        cm.namedPipe, cm.namedPipeSize, cm.namedPipeMask, cm.shmPort, cm.shmPortMin, cm.shmPortMax,
        cm.shmPortMask, cm.adminPort, cm.adminPortMin, cm.adminPortMax, cm.adminPortMask,
        cm.shmQueue, cm.shmQueueSize, cm.shmQueueMask, cm.useDirectory, cm.useDirectoryMask);

  const optTcpipPanel& t = r->tcpip;
  TRACE(TR_CONFIG,
        "Tcpip: buffer %u [%u-%u, %u] (%u) noDelay %d (%u) ssl %d (%u) port %d [%d-%d] (%u) "
        "serverAddress '%s' (%u, %u) window %d [%d-%d] (%u) sendDelay %d (%u) recvDelay %d (%u)\n",
        t.bufferSize, t.bufferSizeMin, t.bufferSizeMax, t.bufferSizeClioMax, t.bufferSizeMask,
        t.noDelay, t.noDelayMask, t.useSSL, t.useSSLMask, t.port, t.portMin, t.portMax, t.portMask,
        t.serverAddress, t.serverAddressSize, t.serverAddressMask, t.windowSize, t.windowSizeMin,
        t.windowSizeMax, t.windowSizeMask, t.sendDelay, t.sendDelayMask, t.recvDelay,
        t.recvDelayMask);

  const optNlsPanel& n = r->nls;
  TRACE(TR_CONFIG,
        "Nls: language '%s' (%u) repository '%s' (%u, %u) date %d (%u) time %d (%u) number %d "
        "(%u)\n",
        n.languageAbbrev, n.languageAbbrevMask, n.repository, n.repositorySize, n.repositoryMask,
        n.dateRadio, n.dateRadioMask, n.timeRadio, n.timeRadioMask, n.numberRadio,
        n.numberRadioMask);

  const optInclExclPanel& ie = r->inclExcl;
  TRACE(TR_CONFIG, "InclExcl: inclExcl '%s' (%u) dfs '%s' (%u) statements (%u) defaultMC '%s'\n",
        ie.inclExcl, ie.inclExclMask, ie.inclExclDfs, ie.inclExclDfsMask, ie.inclExclStmtMask,
        ie.defaultMC ? ie.defaultMC : "");
  plain("statement", ie.inclExclInList);
  // The outgoing statement list, like the one at the end of the performance panel, is not set by
  // deriveGuiData, so it prints nothing for a record that has just been read.
  plain("statement out", ie.inclExclOutList);
  list("class", ie.mcList);

  const optDiagnosticPanel& d = r->diagnostic;
  TRACE(TR_CONFIG,
        "Diagnostic: traceFile '%s' (%u, %u) traceFlags '%s' (%u, %u) max %u [%u-%u] (%u) "
        "segSize %d [%d-%d] (%u) enable %d wrap %d span %d\n",
        d.traceFileName, d.traceFileNameSize, d.traceFileNameMask, d.traceFlags, d.traceFlagsSize,
        d.traceFlagsMask, d.traceMaxSize, d.traceMaxSizeMin, d.traceMaxSizeMax,
        d.traceMaxSizeMask, d.traceSegSize, d.traceSegSizeMin, d.traceSegSizeMax,
        d.traceSegSizeMask, d.traceEnable, d.wrapEnable, d.spanEnable);

  const optAuthPanel& a = r->auth;
  // The password's value never reaches a trace.
  TRACE(TR_CONFIG,
        "Auth: passwordAccess %d (%u) password %s (%u, %u) passwordDir '%s' (%u, %u) users '%s' "
        "(%u) groups '%s' (%u) mailprog '%s' (%u, %u) encryptKey %d (%u) encryptType %d (%u)\n",
        a.passwordAccess, a.passwordAccessMask, a.password[0] ? "(set)" : "(none)", a.passwordSize,
        a.passwordMask, a.passwordDir, a.passwordDirSize, a.passwordDirMask,
        a.unixUserListString ? a.unixUserListString : "", a.usersMask,
        a.unixGroupListString ? a.unixGroupListString : "", a.groupsMask, a.mailprog,
        a.mailprogSize, a.mailprogMask, a.encryptKey, a.encryptKeyMask, a.encryptType,
        a.encryptTypeMask);

  const optHsmPanel& h = r->hsm;
  TRACE(TR_CONFIG,
        "Hsm: checkUsage %d [%d-%d] (%u) reconcile %d [%d-%d] (%u) maxDaemons %d [%d-%d] (%u) "
        "minDaemons %d [%d-%d] (%u) reconcileProcs %d [%d-%d] (%u) migrationProcs %d [%d-%d] (%u) "
        "keepFile %d [%d-%d] (%u) optionFormat %d (%u) kernelMessages %d (%u) stubs %d (%u)\n",
        h.checkUsageInterval, h.checkUsageIntervalMin, h.checkUsageIntervalMax,
        h.checkUsageIntervalMask, h.reconcileInterval, h.reconcileIntervalMin,
        h.reconcileIntervalMax, h.reconcileIntervalMask, h.maxDaemons, h.maxDaemonsMin,
        h.maxDaemonsMax, h.maxDaemonsMask, h.minDaemons, h.minDaemonsMin, h.minDaemonsMax,
        h.minDaemonsMask, h.reconcileProcesses, h.reconcileProcessesMin, h.reconcileProcessesMax,
        h.reconcileProcessesMask, h.migrationProcesses, h.migrationProcessesMin,
        h.migrationProcessesMax, h.migrationProcessesMask, h.keepFileDuration,
        h.keepFileDurationMin, h.keepFileDurationMax, h.keepFileDurationMask, h.optionFormat,
        h.optionFormatMask, h.displayKernelMessages, h.displayKernelMessagesMask,
        h.restoreToStubfiles, h.restoreToStubfilesMask);

  const optPerformanceTuningPanel& p = r->performanceTuning;
  TRACE(TR_CONFIG,
        "PerformanceTuning: memoryEfficient %d (%u) diskCache '%s' (%u, %u) selection %d (%u) "
        "selected '%s' (%u, %u)\n",
        p.memoryEfficientRadio, p.memoryEfficientRadioMask, p.diskCacheLocation,
        p.diskCacheLocationSize, p.diskCacheLocationMask, p.fileSpaceSelectionRadio,
        p.fileSpaceSelectionRadioMask, p.fileSpaceSelected, p.fileSpaceSelectedSize,
        p.fileSpaceSelectedMask);
  plain("memory-efficient statement", p.memEfficientInList);
  plain("memory-efficient statement out", p.memEfficientOutList);
}
