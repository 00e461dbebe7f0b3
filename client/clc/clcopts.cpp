// The command-line-only options.
#include "client/clc/clcopts.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/clc/clcmsgs.h"
#include "client/clc/clcparse.h"
#include "client/clc/rvqccb.h"
#include "common/filem/corrstable.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/string/ansutil.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psmount.h"
#include "common/ut/clntmisc.h"
#include "common/ut/nfdate.h"
#include "common/ut/trobject.h"

static const char trSrcFile[] = "clcopts.cpp";

namespace {

constexpr unsigned kNameMax = CLC_NAME_LEN - 1;       // FROMNODE, FROMOWNER, COMPUTERNAME
constexpr unsigned kDbTextMax = CLC_DB_NAME_LEN - 1;  // DATABASE and its kin
constexpr unsigned kVfsMax = CLC_VFS_NAME_LEN - 1;    // VIRTUALFSNAME, SNAPSHOTROOT
constexpr unsigned kFileNameMax = CLC_TEXT_1024 - 1;  // FILENAME

// One keyword of an option value; minAbbrev 0 asks for the whole keyword.
struct ValueWord {
  const char* word;
  int minAbbrev;
  int value;
};

// The value of the first keyword the upper-cased text matches; -1 for none.
template <size_t N>
int keywordValue(const char* text, const ValueWord (&words)[N]) {
  char upper[MAX_QUOTED_TOKEN + 1];
  snprintf(upper, sizeof upper, "%s", text);
  StrUpper7Bit(upper);
  for (const ValueWord& w : words) {
    bool match = w.minAbbrev == 0 ? strcmp(upper, w.word) == 0 : Abbrev(upper, w.word, w.minAbbrev);
    if (match) return w.value;
  }
  return -1;
}

const ValueWord kTraverse[] = {{"NO", 1, 0}, {"YES", 1, 1}};
const ValueWord kFilter[] = {{"INCLUDE", 4, CLC_FILTER_INCLUDE},
                             {"EXCLUDE", 4, CLC_FILTER_EXCLUDE},
                             {"ALL", 1, CLC_FILTER_ALL}};
const ValueWord kPp[] = {{"COMPLETE", 1, CLC_PP_COMPLETE}, {"ALL", 1, CLC_PP_COMPLETE},
                         {"PARTIAL", 1, CLC_PP_PARTIAL},   {"SUBTREE", 1, CLC_PP_PARTIAL},
                         {"NOBASE", 3, CLC_PP_NOBASE},     {"NONE", 3, CLC_PP_FLATTEN},
                         {"FLATTEN", 1, CLC_PP_FLATTEN}};
const ValueWord kModeFull[] = {{"FULL", 4, CLC_MODE_FULL},
                               {"DIFFERENTIAL", 4, CLC_MODE_DIFFERENTIAL}};
const ValueWord kModeIncr[] = {{"INCREMENTAL", 1, CLC_MODE_INCREMENTAL},
                               {"SELECTIVE", 1, CLC_MODE_SELECTIVE}};
const ValueWord kToc[] = {
    {"PREFERRED", 3, CLC_TOC_PREFERRED}, {"YES", 1, CLC_TOC_YES}, {"NO", 1, CLC_TOC_NO}};
const ValueWord kLocation[] = {{"SERVER", 1, CLC_LOCATION_SERVER},
                               {"FILE", 1, CLC_LOCATION_FILE},
                               {"TAPE", 1, CLC_LOCATION_TAPE}};
const ValueWord kClass[] = {{"CLIENT", 1, 0}, {"NAS", 1, 1}};
const ValueWord kAsrMode[] = {{"NO", 1, 0}, {"YES", 1, 1}};
const ValueWord kBackupType[] = {{"FULL", 4, 38},
                                 {"COPY", 4, 43},
                                 {"DIFFERENTIAL", 4, 40},
                                 {"INCREMENTAL", 4, 39},
                                 {"LOG", 3, 42}};
const ValueWord kBackupDest[] = {{"LOCAL", 1, 1}, {"KVR", 1, 2}, {"BOTH", 1, 3}};
const ValueWord kCopyType[] = {{"INCR", 4, 2}, {"NOINCR", 6, 3}, {"ANY", 3, 1}};
const ValueWord kDynamicImage[] = {{"YES", 3, 1}, {"NO", 2, 2}};
const ValueWord kGroupOperation[] = {{"CREATE", 0, 0}};
const ValueWord kGroupState[] = {{"OPEN", 0, 1}, {"CLOSED", 0, 0}};
const ValueWord kDelType[] = {{"ACTIVE", 0, CLC_DELTYPE_ACTIVE},
                              {"INACTIVE", 0, CLC_DELTYPE_INACTIVE},
                              {"ALL", 0, CLC_DELTYPE_ALL}};
const ValueWord kObjType[] = {{"FILE", 0, 0}, {"IMG", 0, 1}, {"IMAGE", 0, 1}};
const ValueWord kNodeType[] = {{"CLIENT", 1, 2}, {"NAS", 1, 1}, {"SERVER", 1, 3}, {"ANY", 1, 0}};
const ValueWord kEventType[] = {{"HOLD", 1, 2}, {"RELEASE", 1, 3}, {"ACTIVATERETENTION", 1, 1}};

int refuse(const char* optionText) {
  nlprintf(CLC_MSG_BAD_OPTION, optionText);
  HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_BAD_OPTION);
  return -1;
}

// Copies a text of 1 to max characters into field: 0, or -1 after 1107.
template <size_t N>
int takeText(char (&field)[N], const char* value, unsigned max, const char* optionText) {
  static_assert(N > 0);
  size_t n = strlen(value);
  if (n == 0 || n > max || n >= N) return refuse(optionText);
  memcpy(field, value, n + 1);
  return 0;
}

// The flag options and the field each one sets.
int* flagField(RvqcGlobalCB_t* cb, unsigned short id) {
  switch (id) {
    case OPT_DELETEFILES: return &cb->deleteFiles;
    case OPT_DETAIL: return &cb->detail;
    case OPT_DIRSONLY: return &cb->dirsOnly;
    case OPT_FILESONLY: return &cb->filesOnly;
    case OPT_IFNEWER: return &cb->ifNewer;
    case OPT_INACTIVE: return &cb->inactive;
    case OPT_INCRBYDATE: return &cb->incrByDate;
    case OPT_LATEST: return &cb->latest;
    case OPT_NOPROMPT: return &cb->noPrompt;
    case OPT_PICK: return &cb->pick;
    case OPT_VOLINFORMATION: return &cb->volInformation;
    case OPT_NOJOURNAL: return &cb->noJournal;
    case OPT_V2ARCHIVE: return &cb->v2Archive;
    case OPT_IMAGETOFILE: return &cb->imageToFile;
    case OPT_VERIFYIMAGE: return &cb->verifyImage;
    case OPT_SHOWMEMBERS: return &cb->showMembers;
    case OPT_FORCEUNLOCK: return &cb->forceUnlock;
    case OPT_PREVIEW: return &cb->previewOnly;
    case OPT_TRUSTEDINTERFACE: return &cb->trustedInterface;
    case OPT_RESTART: return &cb->restartGiven;
    case OPT_INCREMENTAL: return &cb->incrementalGiven;
    case OPT_REMOVEOPERANDLIMIT: return &cb->removeOperandLimit;
    default: return nullptr;
  }
}

// FROMDATE, TODATE, PITDATE and their times: both parts go into one date.
int takeDateOrTime(RvqcGlobalCB_t* cb, unsigned short id, const char* value,
                   const char* optionText) {
  nfDate* date;
  int* given;
  bool isTime = false;
  switch (id) {
    case OPT_FROMDATE: date = &cb->fromDate, given = &cb->fromDateGiven; break;
    case OPT_FROMTIME: date = &cb->fromDate, given = &cb->fromTimeGiven, isTime = true; break;
    case OPT_TODATE: date = &cb->toDate, given = &cb->toDateGiven; break;
    case OPT_TOTIME: date = &cb->toDate, given = &cb->toTimeGiven, isTime = true; break;
    case OPT_PITDATE: date = &cb->pitDate, given = &cb->pitDateGiven; break;
    default: date = &cb->pitDate, given = &cb->pitTimeGiven, isTime = true; break;
  }
  int rc = isTime ? timeParse(value, date) : dateParse(value, date);
  if (rc != 0) return refuse(optionText);
  *given = 1;
  return 0;
}

int takeFileName(RvqcGlobalCB_t* cb, const char* value, const char* optionText, int cmdCode) {
  bool preview = cmdCode == CMD_PREVIEW;
  char* field = preview ? cb->previewFile : cb->outputFile;
  if (value[0] == '\0') {
    const char* name = preview ? CLC_PREVIEW_FILE : CLC_INFO_FILE;
    snprintf(field, CLC_TEXT_1024, "%s", name);
    nlprintf(CLC_MSG_DEFAULT_FILE_NAME, name);
    HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_DEFAULT_FILE_NAME);
    return 0;
  }
  // The field holds no more than this; a longer name would be another file.
  if (strlen(value) > kFileNameMax) return refuse(optionText);
  snprintf(field, CLC_TEXT_1024, "%s", value);
  return 0;
}

int takeSnapshotRoot(RvqcGlobalCB_t* cb, const char* value, const char* optionText) {
  cb->snapshotRootGiven = 1;
  size_t n = strlen(value);
  if (n == 0) return refuse(optionText);
  if (value[n - 1] == '/' || value[n - 1] == '\\') {
    nlprintf(CLC_MSG_SNAPROOT_TRAILING_SEP);
    HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_SNAPROOT_TRAILING_SEP);
    return -1;
  }
  if (n > kVfsMax) return refuse(optionText);
  memcpy(cb->virtualFsName, value, n + 1);
  TRACE(TR_SNAPSHOT, "(-SNAPSHOTROOT) option specified with value: %s\n", value);
  return 0;
}

int takeArchMc(const char* value, const char* optionText) {
  if (value[0] == '\0') return refuse(optionText);
  char* copy = StrDup(value);
  if (copy == nullptr) {
    nlprintf(CLC_MSG_ARCHMC_NO_MEMORY);
    HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_ARCHMC_NO_MEMORY);
    return -1;
  }
  StrUpper7Bit(copy);
  if (optionsP->opt.ARCHMC != nullptr) dsFree(optionsP->opt.ARCHMC);
  optionsP->opt.ARCHMC = copy;
  return 0;
}

// Stores a keyword value through set; -1 after 1107 when none matches.
template <size_t N, typename Set>
int takeKeyword(const char* value, const ValueWord (&words)[N], const char* optionText, Set set) {
  int v = keywordValue(value, words);
  if (v < 0) return refuse(optionText);
  set(v);
  return 0;
}

}  // namespace

int HandleOptType(char* value) {
  RvqcGlobalCB_t* cb = &rvqcCB;
  if (value == nullptr || value[0] == '\0') return refuse("<NULL>");
  if (cb->cmdCode == CMD_QUERY && cb->subCmdCode == SUB_NODE)
    return takeKeyword(value, kNodeType, value, [cb](int v) { cb->nodeType = v; });
  if (cb->cmdCode == CMD_SET && cb->subCmdCode == SUB_EVENT)
    return takeKeyword(value, kEventType, value, [cb](int v) { cb->eventType = v; });
  return refuse(value);
}

int ProcessCLOnlyOpts(unsigned short optionId, char* value, char* optionText, int cmdCode,
                      int subCmdCode) {
  RvqcGlobalCB_t* cb = &rvqcCB;
  const char* text = optionText != nullptr ? optionText : "";
  if (value == nullptr) value = const_cast<char*>("");

  if (int* flag = flagField(cb, optionId)) {
    *flag = 1;
    return 0;
  }
  switch (optionId) {
    case OPT_ZZZLASTENTRY:
      TRACE(TR_CONFIG,
            "The %s option cannot be overridden; its setting is forced by the administrator\n",
            text);
      return 0;
    case OPT_TRACE: trStartTracing(); return 0;
    case OPT_NOTRACE: trStopTracing(); return 0;
    case OPT_ALL: cb->traceStatusKind = 'g'; return 0;
    case OPT_OFF: cb->traceStatusKind = 'f'; return 0;
    case OPT_ON: cb->traceStatusKind = 'e'; return 0;
    case OPT_BASIC: cb->traceStatusKind = 'h'; return 0;
    case OPT_IMAGETYPE:
    case OPT_DRECOVER:
    case OPT_SIZE:
    case OPT_FILELEVELTYPE: return 0;
    case OPT_CONSOLE:
      snprintf(cb->outputFile, sizeof cb->outputFile, "%s", CLC_CONSOLE_OUTPUT);
      return 0;
    case OPT_FILENAME: return takeFileName(cb, value, text, cmdCode);
    case OPT_TRAVERSE:
      return takeKeyword(value, kTraverse, text, [cb](int v) { cb->traverse = v; });
    case OPT_FILTER:
      return takeKeyword(value, kFilter, text,
                         [cb](int v) { cb->previewFilter = static_cast<unsigned char>(v); });
    case OPT_PRESERVEPATH:
      return takeKeyword(value, kPp, text,
                         [cb](int v) { cb->ppMode = static_cast<unsigned short>(v); });
    case OPT_MODE: {
      bool fullKinds = subCmdCode == SUB_NAS || subCmdCode == SUB_ZEL || subCmdCode == SUB_GROUP;
      auto set = [cb](int v) { cb->modeValue = v; };
      return fullKinds ? takeKeyword(value, kModeFull, text, set)
                       : takeKeyword(value, kModeIncr, text, set);
    }
    case OPT_TOC:
      cb->tocGiven = 1;
      return takeKeyword(value, kToc, text, [cb](int v) {
        cb->tocChoice = static_cast<unsigned char>(v);
        cb->tocChoiceSet = 1;
      });
    case OPT_LOCATION:
      return takeKeyword(value, kLocation, text, [cb](int v) { cb->location = v; });
    case OPT_CLASS: return takeKeyword(value, kClass, text, [cb](int v) { cb->fsClass = v; });
    case OPT_ASRMODE:
      return takeKeyword(value, kAsrMode, text, [](int v) {
        optionsP->opt.ASRMODE = v;
        if (v == 1) optionsP->opt.RUNASSERVICE = 0;
      });
    case OPT_BACKUPTYPE:
      return takeKeyword(value, kBackupType, text, [cb](int v) { cb->backupType = v; });
    case OPT_BACKUPDESTINATION:
      return takeKeyword(value, kBackupDest, text,
                         [cb](int v) { cb->backupDestination = static_cast<unsigned char>(v); });
    case OPT_COPYTYPE:
      return takeKeyword(value, kCopyType, text,
                         [cb](int v) { cb->copyType = static_cast<unsigned char>(v); });
    case OPT_DYNAMICIMAGE:
      return takeKeyword(value, kDynamicImage, text, [cb](int v) {
        cb->dynamicImage = static_cast<unsigned char>(v);
        cb->dynamicImageGiven = 1;
      });
    case OPT_GROUPOPERATION:
      return takeKeyword(value, kGroupOperation, text, [cb](int v) { cb->groupOperation = v; });
    case OPT_GROUPSTATE:
      return takeKeyword(value, kGroupState, text, [cb](int v) { cb->groupState = v; });
    case OPT_DELTYPE: return takeKeyword(value, kDelType, text, [cb](int v) { cb->delType = v; });
    case OPT_OBJTYPE: return takeKeyword(value, kObjType, text, [cb](int v) { cb->objType = v; });
    case OPT_TYPE: return HandleOptType(value);
    case OPT_DESCRIPTION:
      snprintf(cb->description, CLC_DESCRIPTION_MAX + 1, "%s", value);
      if (value[0] == '\0' && cmdCode == CMD_ARCHIVE) {
        nlprintf(CLC_MSG_EMPTY_DESCRIPTION);
        HandleConsistentRC(trSrcFile, __LINE__, CLC_MSG_EMPTY_DESCRIPTION);
        return 0;
      }
      cb->descriptionGiven = 1;
      return 0;
    case OPT_FROMDATE:
    case OPT_FROMTIME:
    case OPT_TODATE:
    case OPT_TOTIME:
    case OPT_PITDATE:
    case OPT_PITTIME: return takeDateOrTime(cb, optionId, value, text);
    case OPT_FROMNODE:
      if (takeText(cb->fromNode, value, kNameMax, text) != 0) return -1;
      cb->fromNodeGiven = 1;
      return 0;
    case OPT_FROMOWNER: return takeText(cb->fromOwner, value, kNameMax, text);
    case OPT_COMPUTERNAME: return takeText(optionsP->opt.COMPUTERNAME, value, kNameMax, text);
    case OPT_DATABASE:
      if (takeText(cb->database, value, kDbTextMax, text) != 0) return -1;
      cb->databaseGiven = 1;
      return 0;
    case OPT_DBHOSTNAME: return takeText(cb->dbHostName, value, kDbTextMax, text);
    case OPT_DBPARTITIONNAME: return takeText(cb->dbPartitionName, value, kDbTextMax, text);
    case OPT_WRITERNAME: return takeText(cb->writerName, value, kDbTextMax, text);
    case OPT_COMPONENTNAME: return takeText(cb->componentName, value, kDbTextMax, text);
    case OPT_RMSLIST: return takeText(cb->rmsList, value, kDbTextMax, text);
    case OPT_VIRTUALFSNAME:
      if (value[0] != '/') return refuse(text);
      if (takeText(cb->virtualFsName, value, kVfsMax, text) != 0) return -1;
      cb->virtualFsNameGiven = 1;
      return 0;
    case OPT_SNAPSHOTROOT: return takeSnapshotRoot(cb, value, text);
    case OPT_FILELIST:
      cb->fileListGiven = 1;
      return takeText(cb->fileListName, value, MAX_QUOTED_TOKEN, text);
    case OPT_GROUPNAME:
      if (strchr(value, '/') != nullptr) return refuse(text);
      if (takeText(cb->groupName, value, MAX_QUOTED_TOKEN, text) != 0) return -1;
      cb->groupNameGiven = 1;
      TRACE(TR_EXTRC, "Setting group name %s\n", value);
      return 0;
    case OPT_MONITOR: {
      int v = utilParseToggle(value, 1, 0);
      if (v < 0) return refuse(text);
      cb->monitorValue = v;
      return 0;
    }
    case OPT_BACKUPSETNAMES:
      if (!(cmdCode == CMD_QUERY && subCmdCode == SUB_BACKUPSET) && clmAnyWildCards(value))
        return refuse(text);
      snprintf(cb->backupSetName, sizeof cb->backupSetName, "%s", value);
      if (cb->fsTable != nullptr) cb->fsTable->ctSetBackupSetNames(cb->fsTable, cb->backupSetName);
      return 0;
    case OPT_ARCHMC: return takeArchMc(value, text);
    default: return refuse(text);
  }
}

namespace {

// The mount point of the local file system that holds path ("" when the
// longest mount point that prefixes it is not local).
std::string localFileSystemOf(const std::vector<psMntent>& mounts, const char* path,
                              std::string* holder) {
  const psMntent* best = nullptr;
  size_t bestLen = 0;
  for (const psMntent& m : mounts) {
    size_t n = strlen(m.mountPoint);
    bool prefix = strncmp(path, m.mountPoint, n) == 0 &&
                  (path[n] == '\0' || path[n] == '/' || (n > 0 && m.mountPoint[n - 1] == '/'));
    if (prefix && n >= bestLen) best = &m, bestLen = n;
  }
  *holder = best != nullptr ? best->mountPoint : path;
  if (best == nullptr || DetermineMntType(best, 0) != static_cast<int>(PS_MNT_LOCAL)) return "";
  return best->mountPoint;
}

}  // namespace

int RqcValidateSnapshotroot(char* operand, char* snapshotRoot, char* fsName) {
  if (operand == nullptr || snapshotRoot == nullptr || fsName == nullptr || operand[0] == '\0' ||
      snapshotRoot[0] == '\0')
    return RC_INVALID_PARM;
  privFsQuery_t query;
  query.filter = PS_MNT_ALL;
  GetMountList(&query);
  for (const char* path :
       {static_cast<const char*>(operand), static_cast<const char*>(snapshotRoot)}) {
    std::string holder;
    if (localFileSystemOf(query.entries, path, &holder).empty()) {
      snprintf(fsName, CLC_VFS_NAME_LEN, "%s", holder.c_str());
      return RC_NO_MOUNT_POINT;
    }
  }
  return 0;
}
