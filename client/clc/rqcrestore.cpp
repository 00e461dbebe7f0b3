/*
 * Carries RESTORE and RETRIEVE from the parsed command line to the exit code, both through
 * restoreOrRetrieve, which a Kind record adapts to the command. It opens the session, sets up a
 * run that holds the controller, its status output and the file space table, and turns each
 * operand or file list entry into a source, an optional destination and a RestoreSpec_t queued on
 * the controller. It then marks everything queued, waits, and derives the result from failures and
 * rejected entries. The options are read from the global command block, so that must be filled in
 * beforehand. The run's destructor cleans up on early returns as well.
 */
#include "client/clc/rqcrestore.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/clc/clcparse.h"
#include "client/clc/clcsupport.h"
#include "client/clc/cmdtables.h"
#include "client/clc/dclbstatus.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcgroup.h"
#include "client/clc/rqcmain.h"
#include "client/clc/rqcrestart.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/string/match.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/ut/clntmisc.h"
#include "common/ut/globalrc.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rqcrestore.cpp";

namespace {

constexpr int kMsgRestoreInvoked = 11151;
constexpr int kMsgRetrieveInvoked = 11152;
constexpr int kMsgFuncMapRefused = 1448;
constexpr int kMsgNoOperand = 1079;
constexpr int kMsgBadSource = 1081;
constexpr int kMsgBadDest = 1082;
constexpr int kMsgNoBackupFs = 1084;
constexpr int kMsgNoArchiveFs = 1083;
constexpr int kMsgOtherNodeNeedsDest = 1906;
constexpr int kMsgPitNeedsNoQuery = 1093;
constexpr int kMsgEmptyFileList = 1092;
constexpr int kMsgDestFsMissing = 1395;
constexpr int kMsgDestFsMissingRc = 1058;
constexpr int kMsgDestLink = 1952;
constexpr int kMsgGroupFailed = 7709;
constexpr int kFuncRefusesQueries = 31;
constexpr unsigned kFuncGroups = 29;
constexpr int kRcDownlevelServer = 58;
constexpr size_t kLeaderNameSize = 1025;  // what RqcRestoreGroupPick fills
constexpr unsigned kFuncNoQueryRestore = 6;
constexpr int kSubdirYes = 1, kFollowYes = 1, kFollowNo = 2;
constexpr int kReplaceYes = 2, kReplaceAll = 4;
constexpr int kListLineMax = 1280;

RvqcGlobalCB_t* cb() { return &rvqcCB; }

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }
bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

bool allInDirectory(const fileSpec_t* fs) {
  return fs->ll != nullptr && fs->ll[0] == fs->dirDelimiter && strcmp(fs->ll + 1, "*") == 0;
}

// The two commands differ in these.
struct Kind {
  func_t func;
  cliFuncState_t funcState;
  rpType_t rpType;
  int invokedMsg;
  int noFsMsg;
};
constexpr Kind kRestore{FUNC_RESTORE, 5, RP_BACKUP, kMsgRestoreInvoked, kMsgNoBackupFs};
constexpr Kind kRetrieve{FUNC_RETRIEVE, 6, RP_ARCHIVE, kMsgRetrieveInvoked, kMsgNoArchiveFs};

void report(int rc, Sess_o* sess, char* what = nullptr) {
  ProcessError2(rc, sess, what, nullptr, nullptr, 0, const_cast<char*>(trSrcFile), __LINE__);
}

}  // namespace

// The node and owner are stored between the two checks, so the policy load of the second
// CheckSession runs with them in place. A null or empty name leaves the session's present value
// alone.
int SessionOpen(Sess_o* sess, const char* node, const char* owner) {
  int rc = CheckSession(sess, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  if (!empty(node)) sessSetString(sess, SESS_FROM_NODE, const_cast<char*>(node));
  if (!empty(owner)) sessSetString(sess, SESS_FROM_OWNER, const_cast<char*>(owner));
  return CheckSession(sess, SESS_LOAD_POLICY);
}

// A controller that has not finished is told that all is queued and is waited for before it is
// freed, which covers early returns taken after some requests went in. The running-restore pointer
// is cleared before the controller is deleted, so that it never refers to a deleted one. The
// output and the table go last because the controller was given both.
RqcRestRun::~RqcRestRun() {
  if (list != nullptr) fclose(list);
  if (ctl != nullptr && ctl->boolRequest(RC_GET_FINISHED) == 0) {
    ctl->boolRequest(RC_SET_ALL_QUEUED);
    ctl->waitTillComplete();
  }
  if (ctl != nullptr) rqcSetRunningRestore(nullptr);
  delete ctl;
  delete out;
  if (table != nullptr) delete_CorrSTable(table);
}

// ctl and out are assigned only once the controller's own init has succeeded; until then the two
// locals are deleted here, so the destructor never waits for a controller that did not start.
// table is a member from the beginning and the destructor frees it on every path. The result is -1
// when an object cannot be created, otherwise the controller's code.
int RqcRestRun::init(Sess_o* sess, int funcState, int rpType, Sess_o* virtualSess) {
  table = new_CorrSTable(sessGetString(sess, SESS_NODE_NAME), nullptr, 0, 0, nullptr, 0);
  auto* c = new (std::nothrow) DccRestoreController();
  auto* o = new (std::nothrow) DclBStatusOutput();
  if (table == nullptr || c == nullptr || o == nullptr) {
    delete c;
    delete o;
    return -1;
  }
  if (virtualSess != nullptr) c->setVSSessP(virtualSess);
  const int rc = c->init(sess, sess, static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)), 1,
                         &finished, static_cast<cliFuncState_t>(funcState),
                         static_cast<rpType_t>(rpType), table);
  if (rc != 0) {
    delete c;
    delete o;
    return rc;
  }
  c->setOutputObject(o, 1, IsQuietModeSet(), cb()->schedLogging);
  ctl = c;
  out = o;
  rqcSetRunningRestore(ctl);
  // REPLACE and the output mode of the whole operation.
  if (DccRestoreGlobalData* g = ctl->getRestGlobalDataObject())
    g->setReplace(static_cast<int>(optionsP->opt.REPLACE));
  return 0;
}

namespace {

// The restore command's run.
struct Run : RqcRestRun {
  int init(Sess_o* sess, const Kind& kind) { return RqcRestRun::init(sess, kind.funcState, kind.rpType); }
};

// A connection the restore lost and reopened is no failure of a restore
// that then completed: the loss's and the reopen's messages count only when
// it did not (every early return).
struct ConnLossHold {
  // Only a hold that this object obtained is settled in the destructor; when holdConnLoss returns
  // anything but 1, gRC is left alone.
  const bool held = gRC != nullptr && gRC->holdConnLoss() == 1;
  bool recovered = false;
  ConnLossHold() = default;
  // A copy would settle the same hold a second time.
  ConnLossHold(const ConnLossHold&) = delete;
  ConnLossHold& operator=(const ConnLossHold&) = delete;
  ~ConnLossHold() {
    if (held && gRC != nullptr) gRC->settleConnLoss(recovered ? 0 : 1);
  }
};

}  // namespace

// Returns a source that the caller then owns, or null after a message, with whatever was parsed
// already freed. At least one of hl and ll must be set, and hl may hold no wildcard: hl "/a" with
// ll "/b*" passes, hl "/a*" does not. A file list entry may hold no wildcard anywhere.
fileSpec_t* ProcessSource(char* operand, int operandCount, const char* fromNode,
                          const char* ownNode, char* parsedText, corrSTable_t* table, Sess_o* sess,
                          bool first, bool fileList, func_t func) {
  fileSpec_t* src = parseRestOperand(operand, const_cast<char*>(fromNode), parsedText, table, sess,
                                     -1, first ? 1 : 0);
  const bool bad = src == nullptr || (empty(src->hl) && empty(src->ll)) ||
                   clmAnyWildCards(orEmpty(src->hl)) || (fileList && clmAnyWildCards(operand));
  if (bad) {
    nlprintf(kMsgBadSource, operand);
    if (src != nullptr) fmDeleteFileSpec(src);
    return nullptr;
  }
  // Another node's objects are restored or retrieved only to a destination.
  const bool bringsBack = func == FUNC_RESTORE || func == FUNC_RETRIEVE;
  // With a file list the operands hold only the destination, so zero operands means there is none.
  // Otherwise the first operand is the source, and a count of 1 means the same.
  const bool noDest = fileList ? operandCount == 0 : operandCount == 1;
  // Node names are compared without regard to case, so giving one's own node name in other letters
  // does not demand a destination.
  if (bringsBack && !empty(fromNode) && !empty(ownNode) && strcasecmp(fromNode, ownNode) != 0 && noDest) {
    nlprintf(kMsgOtherNodeNeedsDest);
    fmDeleteFileSpec(src);
    return nullptr;
  }
  // An fsID of 0 is taken to mean that no file space was found for the operand; func decides
  // whether the message speaks of archives or backups.
  if (src->fsID == 0) {
    const bool archive =
        func == FUNC_RETRIEVE || func == FUNC_ARCH_DELETE || func == FUNC_RETENTION_EVENT;
    nlprintf(archive ? kMsgNoArchiveFs : kMsgNoBackupFs, operand);
    fmDeleteFileSpec(src);
    return nullptr;
  }
  return src;
}

namespace {

// The destination parsed and checked against the source: null after its
// message.
fileSpec_t* ProcessDestination(fileSpec_t* src, char* operand, bool fileList) {
  // An empty operand is refused without being parsed.
  fileSpec_t* dest = operand[0] != '\0' ? parseDestOperand(src, operand) : nullptr;
  // Shared exit for a bad destination: it prints the message and frees dest, but src stays with
  // the caller.
  auto refuse = [&]() -> fileSpec_t* {
    nlprintf(kMsgBadDest, operand);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    return nullptr;
  };
  if (dest == nullptr) return refuse();
  // A destination with neither hl nor ll is accepted only when its file space is the root, "/".
  if (empty(dest->hl) && empty(dest->ll) && strcmp(orEmpty(dest->fs), "/") != 0) return refuse();
  if (dest->ll != nullptr && strcmp(dest->ll, "/") == 0) {
    if (fmSetFileName(dest, "") != 0) return refuse();
  } else if (!empty(dest->ll) && !allInDirectory(dest) &&
             (clmAnyWildCards(fmGetFullName(src)) || fileList)) {
    // A directory destination ("DIR/") names each object by its own name
    // ("/*"); any other name is one object's, which a pattern cannot fill.
    return refuse();
  }
  Attrib attr{};
  // A destination whose attributes cannot be read is not refused here, so a path that does not
  // exist yet gets through. An existing symbolic link is refused when links are not to be followed
  // or when it leads nowhere.
  if (fioGetAttrib(dest, &attr, 0) == 0 && (attr.type & ATTRIB_SUBTYPE_MASK) == ATTRIB_SUB_SYMLINK &&
      (optionsP->opt.FOLLOWSYMBOLIC == kFollowNo || fioIsSymlinkToNowhere(dest))) {
    nlprintf(kMsgDestLink, operand);
    fmDeleteFileSpec(dest);
    return nullptr;
  }
  return dest;
}

// Sets the time of day only; the date fields stay zero.
nfDate dayTime(uint8_t hour, uint8_t min, uint8_t sec) {
  nfDate d{};
  d.hour = hour;
  d.min = min;
  d.sec = sec;
  return d;
}

}  // namespace

// Copies the command's options into one request. It reads spec->srcFileSpec, so initDefaultSpec
// must have run with a source first.
void InitRestSpec(RestoreSpec_t* spec, const char* parsedText) {
  (void)parsedText;
  RvqcGlobalCB_t* c = cb();
  spec->procSubDirs = optionsP->opt.SUBDIR == kSubdirYes ? 1 : 0;
  spec->bVolInfo = c->volInformation;
  spec->bPick = c->pick;
  spec->bLatest = c->latest;
  spec->bInactive = c->inactive;
  spec->bFilesOnly = c->filesOnly;
  spec->bDirsOnly = c->dirsOnly;
  spec->restoreIfNewer = c->ifNewer;
  spec->bRestartSpec = c->restartGiven;
  spec->bPitDate = c->pitDateGiven;
  spec->pitDate = c->pitDate;
  spec->bFromDate = c->fromDateGiven;
  spec->fromDate = c->fromDate;
  spec->bToDate = c->toDateGiven;
  spec->toDate = c->toDate;
  // A bound not given still carries its time of day: the start of the day
  // for the lower bound, its end for the upper bound and the point in time.
  if (!c->fromDateGiven) spec->fromDate = dayTime(0, 0, 0);
  if (!c->toDateGiven) spec->toDate = dayTime(23, 59, 59);
  if (!c->pitDateGiven) spec->pitDate = dayTime(23, 59, 59);
  spec->preservePath = c->ppMode;
  if (c->backupSetName[0] != '\0') spec->setObjectSetName(spec, c->backupSetName);
  // Static because the request keeps the pointer and is worked on after this function has
  // returned.
  static char anything[] = "*";
  spec->descriptionPattern = c->descriptionGiven ? c->description : anything;
  fileSpec_t* src = spec->srcFileSpec;
  if (empty(src->hl) && empty(src->ll)) spec->bWholeTree = spec->bMatchAll = spec->bWildcard = 1;
  rmSetWildcardMarks(spec);
}

namespace {

// A group's destination names a directory: it ends in the delimiter.
bool namesDirectory(const fileSpec_t* dest, const char* operand) {
  // The operand's own text is tested, since parsing gives a directory destination another form.
  // "/grp/" passes and "/grp" does not; a closing backslash counts only for a destination whose
  // tsaType is 0.
  const size_t n = strlen(operand);
  if (n == 0) return false;
  return operand[n - 1] == '/' || (dest != nullptr && dest->tsaType == 0 && operand[n - 1] == '\\');
}

// Returns 0 when everything succeeded, 4 when the run had failures or the file list was empty, and
// otherwise -1 or the code of the step that stopped the command.
int restoreOrRetrieve(Sess_o* sess, const Kind& kind) {
  RvqcGlobalCB_t* c = cb();
  const bool restore = kind.func == FUNC_RESTORE;
  const bool group = restore && c->subCmdCode == SUB_GROUP;
  const bool fileList = c->fileListGiven != 0;
  if (!IsQuietModeSet()) nlprintf(kind.invokedMsg);
  // A restart takes its object from the server's list and a file list brings its own sources, so
  // only the plain form needs an operand.
  auto operandsGiven = [&]() -> int {
    if (!fileList && c->operandCount == 0 && !c->restartGiven) {
      nlprintf(kMsgNoOperand);
      return -1;
    }
    return 0;
  };
  // Declared ahead of the steps that can fail, so that its destructor closes the list and shuts
  // the controller down on each return below.
  Run run;
  auto openList = [&]() -> int {
    if (!fileList) return 0;
    run.list = fopen(c->fileListName, "r");
    if (run.list == nullptr) {
      nlfprintf(stderr, kMsgBadSource, c->fileListName);
      return RC_NOT_FOUND;
    }
    // A file list switches the pick off for the whole command; groupPick and the no-query choice
    // further down read the changed value.
    c->pick = 0;
    return 0;
  };
  // Retrieve checks its operands and opens the list before the session is opened. Restore does so
  // after the function map tests, so a server that cannot serve the command is reported ahead of a
  // missing operand.
  if (!restore) {
    if (const int rc = operandsGiven()) return rc;
    if (const int rc = openList()) return rc;
  }
  if (const int rc = SessionOpen(sess, c->fromNode, c->fromOwner)) {
    report(rc, sess);
    return -1;
  }
  if (restore) {
    if (sess->sessTestFuncMap(sess, kFuncRefusesQueries)) {
      nlprintf(kMsgFuncMapRefused, clcShownLine(c->cmdLine).c_str());
      return RQC_FUNCMAP_REFUSED;
    }
    // Groups need a server with event-based policy.
    if (group && !sess->sessTestFuncMap(sess, kFuncGroups)) {
      TRACE(TR_GROUPS, "GROUP Downlevel Server\n");
      report(kRcDownlevelServer, sess);
      return kRcDownlevelServer;
    }
    if (const int rc = operandsGiven()) return rc;
    if (const int rc = openList()) return rc;
  }
  if (const int rc = run.init(sess, kind)) {
    report(rc, sess);
    return -1;
  }
  ConnLossHold connLoss;
  // The chosen entry supplies source and destination, so a restart bypasses the operand loop
  // altogether.
  if (c->restartGiven) {
    const int rc = HandleRestartRestore(sess, run.ctl, run.table);
    // Recovered only when the restart completed with nothing failed.
    DccTaskStatus* task = run.ctl->getTaskObject();
    // HandleRestartRestore returns 0 once the request was queued and waited for, which says
    // nothing about the objects; the controller's code and the failure counter are needed as well.
    DccStatusBlock* b = task != nullptr ? task->ccGetStatusBlock() : nullptr;
    connLoss.recovered =
        rc == 0 && run.ctl->getRetCode() == 0 && (b == nullptr || b->objectsFailed == 0);
    return rc;
  }

  const bool noQueryServer = sess->sessTestFuncMap(sess, kFuncNoQueryRestore) != 0;
  const char* fromNode = sessGetString(sess, SESS_FROM_NODE);
  const char* ownNode = sessGetString(sess, SESS_NODE_NAME);
  // With a file list the destination is operand 0; otherwise operand 0 is the source and operand 1
  // the destination. Null sends the objects back to where they came from.
  char* destOperand = fileList ? (c->operandCount > 0 ? c->operands[0] : nullptr)
                               : (c->operandCount > 1 ? c->operands[1] : nullptr);
  // sources counts the entries read, including the refused ones. A list whose entries are all
  // refused therefore does not count as empty, and ends with 4 through rejected.
  int sources = 0, rejected = 0, lineCounter = 0;
  char line[kListLineMax + 1];
  bool failed = false;
  // The group the user picks among the leaders the first source matches.
  const bool groupPick = group && c->pick;
  uint64_t pickedGroup = 0;
  char leaderName[kLeaderNameSize] = "";
  // Without a file list the body runs once, on operand 0. With one, a refused source is counted
  // and skipped, while other failures end the loop or the command.
  for (bool first = true;; first = false) {
    char* operand = fileList ? ReadNextFileEntry(run.list, &lineCounter, line)
                             : (first ? c->operands[0] : nullptr);
    if (operand == nullptr) break;
    if (first && groupPick) {
      if (const int rc = RqcRestoreGroupPick(sess, operand, &pickedGroup, leaderName, nullptr)) {
        report(rc, sess);
        return rc;
      }
    }
    ++sources;
    std::vector<char> parsed(strlen(operand) + DSP_REST_FS_NAME_SIZE + 1);
    fileSpec_t* src = ProcessSource(operand, c->operandCount, fromNode, ownNode, parsed.data(),
                                    run.table, sess, first, fileList, kind.func);
    if (src == nullptr) {
      if (!fileList) return -1;
      ++rejected;
      continue;
    }
    // The picked leader's name replaces the pattern the user typed, so the wildcard test below
    // sees the name of one group.
    if (groupPick && fmSetFileName(src, leaderName) != 0) {
      fmDeleteFileSpec(src);
      report(RC_NO_MEMORY, sess);
      return RC_NO_MEMORY;
    }
    // A group is named by its leader alone.
    if (group && clmAnyWildCards(fmGetFullName(src))) {
      nlprintf(kMsgBadSource, orEmpty(fmGetFullName(src)));
      fmDeleteFileSpec(src);
      return -1;
    }
    if (group && fmSetVolume(src, "") != 0) {
      fmDeleteFileSpec(src);
      report(RC_NO_MEMORY, sess);
      return RC_NO_MEMORY;
    }
    fileSpec_t* dest = nullptr;
    if (destOperand != nullptr) {
      // The destination is parsed anew for each source because each request gets its own. A
      // refusal here ends the command even with a file list, unlike a refused source.
      dest = ProcessDestination(src, destOperand, fileList);
      if (dest == nullptr) {
        fmDeleteFileSpec(src);
        return -1;
      }
      if (group && !namesDirectory(dest, destOperand)) {
        nlprintf(kMsgBadDest, destOperand);
        fmDeleteFileSpec(src);
        fmDeleteFileSpec(dest);
        return -1;
      }
    } else if (!group && run.ctl->checkDestinationFS(
                   src, restore ? optionsP->opt.FOLLOWSYMBOLIC == kFollowYes : 0) != 0) {
      // With no destination the source's own file system must be present. A list entry is merely
      // counted as rejected, whereas a single operand also sets the global return code and ends
      // the command.
      nlprintf(kMsgDestFsMissing, orEmpty(src->fs));
      fmDeleteFileSpec(src);
      if (!fileList) {
        if (gRC != nullptr) gRC->set(kMsgDestFsMissingRc);
        return -1;
      }
      ++rejected;
      continue;
    }
    if (fileList) src->isFileListObj = 1;
    TRACE(TR_GENERAL, "Input operand (%s) breaks down to '%s' '%s' '%s'\n", operand,
          orEmpty(src->fs), orEmpty(src->hl), orEmpty(src->ll));
    // A point in time needs the server's no-query function; retrieve is not subject to this test.
    if (restore && c->pitDateGiven && !noQueryServer) {
      nlprintf(kMsgPitNeedsNoQuery);
      fmDeleteFileSpec(src);
      if (dest != nullptr) fmDeleteFileSpec(dest);
      return -1;
    }
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    if (spec == nullptr) {
      report(RC_NO_MEMORY, sess);
      return RC_NO_MEMORY;
    }
    int rc = spec->initDefaultSpec(spec, sess, src, dest, kind.func, 0);
    if (rc == 0) {
      InitRestSpec(spec, parsed.data());
      spec->bSingleFile = 0;
      if (restore) spec->fsTableP = run.table;
      if (restore && noQueryServer) {
        // This has to follow InitRestSpec, because bMatchAll gets its value there.
        RqcRoadChoice road{};
        road.matchAll = spec->bMatchAll != 0;
        road.inactive = c->inactive;
        road.latest = c->latest;
        road.pick = c->pick;
        road.fromDate = c->fromDateGiven;
        road.toDate = c->toDateGiven;
        road.fileList = fileList;
        road.volInformation = c->volInformation;
        road.disableNqr = optionsP->opt.DISABLENQR != 0;
        road.ndsSource = src->tsaType == FM_TSA_NDS;
        if (rqcNoQueryRoad(road)) spec->noQryRestore = 1;
      }
      if (spec->bMatchAll && !group) rc = rmShapeAllObjects(spec);
      // The group's members come from its list; the picked leader needs
      // no query of its own.
      if (rc == 0 && group) {
        // These lines override the choice made above: a group always goes through its list with
        // noQryRestore at 0, so they must stay after the road test. pickedGroup is still 0 when
        // the user was not asked to pick.
        spec->listMode = 1;
        spec->noQryRestore = 0;
        spec->fsTableP = run.table;
        spec->groupLeaderId = pickedGroup;
      }
    }
    if (rc == 0) {
      TRACE(TR_GENERAL, "Request node '%s' owner '%s' fsID %u: '%s' '%s' '%s'\n",
            orEmpty(spec->nodeName), orEmpty(spec->ownerName), src->fsID, orEmpty(src->fs),
            orEmpty(src->hl), orEmpty(src->ll));
      rc = run.ctl->addRequest(spec, 0);
    }
    if (rc != 0) {
      // A request that cannot be set up or queued stops the reading of further entries, but
      // control goes on to the wait below, so requests queued earlier still run to their end and
      // the result is 4.
      HandleRequestErrors(rc, src, nullptr);
      failed = true;
      break;
    }
    if (!fileList) break;
  }
  if (fileList && sources == 0) {
    nlprintf(kMsgEmptyFileList);
    return 4;
  }
  // Refused entries never reached the controller, so they are added to its failure counter here.
  // Of three entries with one refused, the other two can be restored and the command still returns
  // 4.
  if (DccTaskStatus* task = run.ctl->getTaskObject())
    if (DccStatusBlock* b = task->ccGetStatusBlock()) b->objectsFailed += rejected;
  // The loop queues its requests with 0 as the second argument, and this null request with 1
  // follows the last of them. HandleRestartRestore, which has a single request, passes the 1 along
  // with it.
  run.ctl->addRequest(nullptr, 1);
  run.ctl->boolRequest(RC_SET_ALL_QUEUED);
  const int wrc = run.ctl->waitTillComplete();
  if (wrc != 0) {
    HandleRequestErrors(wrc, nullptr, nullptr);
    failed = true;
  }
  // The counter is read after the wait, when it is final, so that failed objects change the result
  // even if waitTillComplete returned 0.
  if (DccTaskStatus* task = run.ctl->getTaskObject())
    if (DccStatusBlock* b = task->ccGetStatusBlock(); b != nullptr && b->objectsFailed != 0)
      failed = true;
  if (rejected != 0) failed = true;
  if (failed && group) nlprintf(kMsgGroupFailed);
  // Set only after every source of failure has been weighed; connLoss settles the held messages by
  // this value when the function returns.
  connLoss.recovered = !failed;
  return failed ? 4 : 0;
}

}  // namespace

bool rqcNoQueryRoad(const RqcRoadChoice& c) {
  // A single exclusion is enough to refuse: matchAll alone gives true, matchAll together with
  // latest or a from date gives false.
  return c.matchAll && !c.inactive && !c.latest && !c.pick && !c.fromDate && !c.toDate &&
         !c.fileList && !c.volInformation && !c.disableNqr && !c.ndsSource;
}

// Puts the next usable entry in out, which must have room for 1281 bytes, and returns it; null
// means the end of the file or a null file. Blank lines and lines whose first character after
// blanks is an asterisk are skipped.
char* ReadNextFileEntry(FILE* f, int* lineCounter, char* out) {
  char line[kListLineMax + 2];
  while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
    // Skipped lines are counted too.
    ++*lineCounter;
    size_t n = strlen(line);
    // One line end of either form is taken off: "a\r\n" loses the newline here and the carriage
    // return in the next step.
    if (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '*') continue;
    char* cursor = line;
    char token[MAX_QUOTED_TOKEN + 1];
    if (GetQuotedToken(&cursor, token) != 0 || token[0] == '\0') continue;
    // The entry is cut to 1280 characters if it is longer, and out is always terminated.
    snprintf(out, kListLineMax + 1, "%s", token);
    return out;
  }
  return nullptr;
}

int RqcRestore(Sess_o* sess) { return restoreOrRetrieve(sess, kRestore); }

int RqcRetrieve(Sess_o* sess) { return restoreOrRetrieve(sess, kRetrieve); }
