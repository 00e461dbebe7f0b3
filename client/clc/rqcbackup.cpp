#include "client/clc/rqcbackup.h"

#include <cstdio>
#include <cstring>

#include "client/clc/clcparse.h"
#include "client/clc/clcsupport.h"
#include "client/clc/dclbstatus.h"
#include "client/clc/rqcmain.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/objects/bagroup.h"
#include "common/ba/objects/vmbackup.h"
#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/status/dccrcmap.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/pbbind.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/pol/inclexcl.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/unx/anchor.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psfsquery.h"
#include "common/unxsvc/psmount.h"
#include "common/ut/clntmisc.h"
#include "common/ut/errlog.h"
#include "common/ut/globalrc.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rqcbackup.cpp";

namespace {

constexpr int kMsgIncrAnnounce = 11153;
constexpr int kMsgIncrByDateAnnounce = 11157;
constexpr int kMsgSelectiveInvoked = 11149;
constexpr int kMsgArchiveInvoked = 11147;
constexpr int kMsgFuncMapRefused = 1448;
constexpr int kMsgNotWholeFs = 1071;
constexpr int kMsgNothingToDo = 1149;
constexpr int kMsgNoBackupCopyGroup = 1263;
constexpr int kMsgNoArchiveCopyGroup = 1264;
constexpr int kMsgFileListNoSubdir = 1891;
constexpr int kMsgNoOperand = 1079;
constexpr int kMsgBadOperand = 1081;
constexpr int kMsgSpecialFs = 1578;
constexpr int kMsgPathMissing = 1076;
constexpr int kMsgAccessDenied = 1087;
constexpr int kMsgFsUnavailable = 1048;
constexpr int kMsgVolumeUnavailable = 14942;
constexpr int kMsgAuditFailed = 1654;
constexpr int kMsgFsNotAccessible = 1134;
constexpr int kMsgFsNotFound = 1072;
constexpr int kMsgFsBusy = 1135;
constexpr int kMsgNotCluster = 1151;
constexpr int kMsgNotClusterNode = 1153;
constexpr int kMsgGroupAnnounce = 1953;  // "GROUP", "FULL" or "DIFFERENTIAL"
constexpr int kMsgGroupNoBase = 1958;    // the group name
constexpr int kMsgGroupDone = 1955;      // the group name
constexpr int kMsgGroupFailed = 1954;    // the group name
constexpr int kMsgBadVirtualMount = 1837;  // the entry
// The system log's severities of the announcement.
constexpr short kLogInfo = 4;
constexpr short kLogWarning = 5;
// Server functions.
constexpr unsigned kFuncRefusesBackups = 31;
constexpr unsigned kFuncGroups = 29;
constexpr int kSubdirYes = 1, kSubdirNo = 2;
constexpr int kRcSpecial = 196;
constexpr int kRcMissingSymlinkTarget = 106;
constexpr int kRcNoClassBound = 184;
constexpr int kRcDownlevelServer = 58;

RvqcGlobalCB_t* cb() { return &rvqcCB; }

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// "/*": the delimiter followed by an asterisk.
bool allInDirectory(const fileSpec_t* fs) {
  return fs->ll != nullptr && fs->ll[0] == fs->dirDelimiter && strcmp(fs->ll + 1, "*") == 0;
}

void raise(int msg) {
  if (gRC != nullptr) gRC->set(msg);
}

// The three commands differ in these.
struct BackupKind {
  const char* name;
  dsBackType_t backType;
  cliFuncState_t funcState;  // the controller kind
  unsigned copyGroupMsg;
};
constexpr BackupKind kIncremental{"INCREMENTAL", BACKTYPE_INCREMENTAL, 1, kMsgNoBackupCopyGroup};
constexpr BackupKind kSelective{"SELECTIVE", BACKTYPE_SELECTIVE, 0, kMsgNoBackupCopyGroup};
// The controller kinds of the group backups (also the policy binding
// operations of their leaders).
constexpr cliFuncState_t kGroupFullKind = 25;
constexpr cliFuncState_t kGroupDiffKind = 26;
constexpr BackupKind kArchive{"ARCHIVE", BACKTYPE_ARCHIVE, 3, kMsgNoArchiveCopyGroup};

// What one run owns; the destructor is the clean-up of every exit.
struct Run {
  DccBackupController* ctl = nullptr;
  DclBStatusOutput* out = nullptr;
  corrCTable_t* local = nullptr;
  corrSTable_t* server = nullptr;
  bool warning = false;
  int announced = 0;
  int savedSubdir = -1;  // SUBDIR as it was before FILELIST switched it off
  int runRc = 0;         // the queuing's or the run's own code (101: the user ended it)
  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    rqcBackCleanup(ctl, out, -1, local, server);
    if (savedSubdir >= 0 && optionsP != nullptr) optionsP->opt.SUBDIR = savedSubdir;
  }

  // Controller, console output and the two tables: 0 or the failing code,
  // reported.
  int setUp(Sess_o* sess, cliFuncState_t kind) {
    ctl = new (std::nothrow) DccBackupController();
    if (ctl == nullptr) return reportNoMemory(sess);
    out = new (std::nothrow) DclBStatusOutput();
    if (out == nullptr) return reportNoMemory(sess);
    rqcSetRunning(ctl, out);
    static int finished;
    finished = 0;
    const int flags = 1 | (optionsP->opt.COLLOCATEBYFILESPEC ? 4 : 0);
    int rc = ctl->bacInit(static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)), &finished, sess,
                          sess, flags, optionsP->opt.RESOURCEUTILIZATION, kind, 0);
    if (rc != 0) return report(rc, sess);
    ctl->bacSetOutputObject(out, 1, IsQuietModeSet(), cb()->schedLogging);
    local = new_CorrCTable();
    server = new_CorrSTable(sessGetString(sess, SESS_NODE_NAME), nullptr, 0, 0, nullptr, 0);
    if (local == nullptr || server == nullptr) return reportNoMemory(sess);
    // Every mounted file system: an operand may name any of them.
    rc = local->ctGetTable(local, PS_MNT_ALL, nullptr, nullptr, nullptr);
    if (rc == 0) rc = server->ctGetTable(sess, server);
    return rc != 0 ? report(rc, sess) : 0;
  }
  static int reportNoMemory(Sess_o* sess) { return report(RC_NO_MEMORY, sess); }
  static int report(int rc, Sess_o* sess) {
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, const_cast<char*>(trSrcFile), __LINE__);
    return rc;
  }

  // FILELIST and SUBDIR=YES: the warning, and no subdirectories this run.
  void fileListNoSubdir() {
    if (!cb()->fileListGiven || optionsP->opt.SUBDIR != kSubdirYes) return;
    nlprintf(kMsgFileListNoSubdir);
    savedSubdir = optionsP->opt.SUBDIR;
    optionsP->opt.SUBDIR = kSubdirNo;
  }

  // After the walk: the wait and what it reports. queued: the code of the
  // queuing (non-zero ends the walk), failed its specification.
  int finish(int queued, fileSpec_t* failed, int finalStats) {
    int rc = queued;
    if (rc == 0) {
      ctl->bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
      rc = ctl->bacWaitTillComplete(finalStats);
    }
    runRc = rc;
    if (rc != 0) {
      fileSpec_t* spec = rc == 3019 || rc == 3021 ? failed : ctl->bacGetErrorFileSpec();
      HandleRequestErrors(rc, spec != nullptr ? spec : failed, nullptr);
      warning = true;
    }
    if (DccStatusBlock* block = statusBlock())
      if (block->objectsFailed != 0) warning = true;
    return warning ? 4 : 0;
  }
  DccStatusBlock* statusBlock() const {
    DccTaskStatus* task = ctl != nullptr ? ctl->bacGetTaskObject() : nullptr;
    return task != nullptr ? task->ccGetStatusBlock() : nullptr;
  }
};

// The backup group of a BACKUP GROUP run: its leader is opened before the
// run's one entry is queued and closed once the controller is done. A group
// that cannot be closed is removed and never reported as backed up.
class GroupBackup {
 public:
  GroupBackup() = default;
  GroupBackup(const GroupBackup&) = delete;
  GroupBackup& operator=(const GroupBackup&) = delete;
  ~GroupBackup() {
    if (leader_ != nullptr) fmDeleteFileSpec(leader_);
  }

  // The tables the operation records its groups in were made.
  bool tablesMade() const { return table_.valid == 1 && prior_.valid == 1; }

  // Names the group in spec and opens it on the server: differential (21),
  // or full (20). A differential group without a base is opened again as a
  // full one, and spec's backup type says so. 0, or the code that ended the
  // command, reported.
  int open(Sess_o* sess, backupSpec* spec, fileSpec_t* member, bool differential,
           cliFuncState_t bindOp) {
    int rc = fmSetVirtualFSName(member, cb()->virtualFsName);
    if (rc == 0) rc = makeLeader(member);
    if (rc != 0) return report(rc, sess);
    TRACE(TR_GROUPS, "%s processing group %s in virtual file system %s\n",
          differential ? "RqcIncrBack" : "RqcSelBack", cb()->groupName, cb()->virtualFsName);
    pbFileBind(sessGetPolicy(sess), fmGetFullName(leader_), &attr_, bindOp, 0);
    if (attr_.mcNum == 0) return report(kRcNoClassBound, sess);
    spec->groupTable = &table_;
    spec->groupTable2 = &prior_;
    spec->groupName = cb()->groupName;
    spec->virtualFsName = cb()->virtualFsName;
    spec->groupSpec = leader_;
    spec->groupMgmtClass = attr_.mcNum;
    spec->groupCopyGroup = attr_.cgNum;
    kind_ = differential ? GROUP_OBJ_DIFF : GROUP_OBJ_BASE;
    rc = baOpenGroup(sess, spec, leader_, &attr_, kind_, nullptr, nullptr);
    if (rc == RC_GROUP_NO_BASE && kind_ == GROUP_OBJ_DIFF) {
      // The temporary leader of the refused open goes; a full group starts.
      GroupRecoveryProcess(sess, spec->groupId);
      spec->groupId = 0;
      spec->backType = BACKTYPE_GROUP_FULL;
      nlfprintf(stderr, kMsgGroupNoBase, cb()->groupName);
      kind_ = GROUP_OBJ_BASE;
      rc = baOpenGroup(sess, spec, leader_, &attr_, kind_, nullptr, nullptr);
    }
    if (rc != 0) return report(rc, sess);
    id_ = spec->groupId;
    return 0;
  }

  // After the run: without a warning the group is closed; a warning or a
  // failed close removes it (with clearSent the run's objects count as
  // failed, none as sent). Then the final statistics. true when the run
  // ends with a warning.
  bool close(Sess_o* sess, Run& run, bool warning, bool clearSent) {
    DccStatusBlock* block = run.statusBlock();
    // No entry reached the open: there is no group to close or remove.
    if (id_ == 0) warning = true;
    int rc = 0;
    if (!warning) {
      attr_.size = block != nullptr ? block->totalBytes : 0;
      rc =
          baCloseGroup(sess, leader_->fsID, cb()->groupName, cb()->virtualFsName, leader_->fsCsType,
                       kind_, attr_.mcNum, attr_.cgNum, &attr_, id_, nullptr, nullptr);
      if (rc != 0) TRACE(TR_GROUPS, "baCloseGroup for %s failed with %d\n", cb()->groupName, rc);
    }
    if (!warning && rc == 0) {
      nlprintf(kMsgGroupDone, cb()->groupName);
      psLogNlsMsg(kMsgGroupDone, kLogInfo, optionsP->opt.EVENTLOGGING, cb()->groupName);
    } else {
      if (id_ != 0) GroupRecoveryProcess(sess, id_);
      if (clearSent && block != nullptr) {
        block->objectsFailed = block->objectsExamined;
        block->objectsCompleted = 0;
        block->totalBytes = 0;
      }
      nlprintf(kMsgGroupFailed, cb()->groupName);
      psLogNlsMsg(kMsgGroupFailed, kLogWarning, optionsP->opt.EVENTLOGGING, cb()->groupName);
      warning = true;
    }
    if (DccTaskStatus* task = run.ctl->bacGetTaskObject()) task->ccFinalStats();
    SwitchProcess(1);
    return warning;
  }

 private:
  // The leader: the member's file system's root directory for its
  // attributes, named "/" + GROUPNAME in the virtual file space.
  int makeLeader(fileSpec_t* member) {
    leader_ = fmFileSpecDup(member);
    if (leader_ == nullptr) return RC_NO_MEMORY;
    int rc = fmSetPathName(leader_, "/");
    if (rc == 0) rc = fmSetFileName(leader_, "");
    if (rc == 0) rc = fmSetVirtualFSName(leader_, "");
    if (rc == 0) rc = fioGetAttrib(leader_, &attr_, 1);
    if (rc != 0) return rc;
    baSetGroupFileSpecName(leader_, cb()->virtualFsName, nullptr, cb()->groupName);
    return fmSetVirtualFSName(leader_, cb()->virtualFsName);
  }
  static int report(int rc, Sess_o* sess) {
    ProcessError2(rc, sess, cb()->groupName, nullptr, nullptr, 0, const_cast<char*>(trSrcFile),
                  __LINE__);
    return rc;
  }

  groupTable_t table_, prior_;
  fileSpec_t* leader_ = nullptr;
  Attrib attr_{};
  uint8_t kind_ = GROUP_OBJ_BASE;  // the kind of the open that succeeded
  uint64_t id_ = 0;
};

// A group takes one entry: its FILELIST file. Operands besides it are a
// second entry: 0, or -1 reported.
int groupHasOneEntry(Sess_o* sess) {
  if (!cb()->groupNameGiven || cb()->operandCount == 0) return 0;
  ProcessError2(RC_INVALID_PARM, sess, cb()->operands[0], nullptr, nullptr, 0,
                const_cast<char*>(trSrcFile), __LINE__);
  return -1;
}

// With GROUPNAME the server must keep groups: 0, or 58 reported.
int groupsServed(Sess_o* sess) {
  if (!cb()->groupNameGiven || sess->sessTestFuncMap(sess, kFuncGroups)) return 0;
  TRACE(TR_GROUPS, "GROUP Downlevel Server\n");
  ProcessError2(kRcDownlevelServer, sess, nullptr, nullptr, nullptr, 0,
                const_cast<char*>(trSrcFile), __LINE__);
  return kRcDownlevelServer;
}

// A session signed on, and a server that takes backups.
int signedOnAndAllowed(Sess_o* sess) {
  if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) {
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, const_cast<char*>(trSrcFile), __LINE__);
    return 1;
  }
  if (sess->sessTestFuncMap(sess, kFuncRefusesBackups)) {
    nlprintf(kMsgFuncMapRefused, clcShownLine(cb()->cmdLine).c_str());
    return 929;
  }
  return 0;
}

// The active policy set's copy group for the kind: 0, or -1 after message.
int copyGroupPresent(Sess_o* sess, const BackupKind& kind) {
  policyObject_t* pol = sessGetPolicy(sess);
  pmPolicyHdr* hdr = pol != nullptr ? pol->psqGetPolHdr(pol, psqNodeSet) : nullptr;
  const bool has = hdr != nullptr &&
                   (kind.backType == BACKTYPE_ARCHIVE ? hdr->hasArchiveCG : hdr->hasBackupCG) != 0;
  if (has) return 0;
  nlfprintf(stderr, static_cast<int>(kind.copyGroupMsg));
  return -1;
}

// The operand's file system in the local table: its case sensitivity, and
// whether the operand names a mount point of its own.
_CorrCInfo* findFs(Run& run, fileSpec_t* fs) {
  _CorrCInfo* item = run.local->ctFindItem(run.local, nullptr, fs->fs, nullptr);
  if (item != nullptr) fmSetFSCaseSensitivity(fs, item);
  return item;
}

bool wholeOperand(const fileSpec_t* fs) { return empty(fs->hl) && empty(fs->ll); }

// The FILELIST file, which must be a file: 0, or 104 reported.
int checkFileList(fileSpec_t* fs, Sess_o* sess) {
  Attrib attr{};
  if (fioGetAttrib(fs, &attr, 1) != 0 || (attr.type & ATTRIB_KIND_MASK) != ATTRIB_KIND_FILE) {
    ProcessError2(RC_NOT_FOUND, sess, cb()->fileListName, nullptr, nullptr, 0,
                  const_cast<char*>(trSrcFile), __LINE__);
    return RC_NOT_FOUND;
  }
  return 0;
}

// The entries walked: the FILELIST file, the operands, or the DOMAIN list.
int startEntries(domainIterator_t* it, bool domainToo) {
  if (cb()->fileListGiven) {
    it->operandCount = 1;
    it->index = 0;
    it->node = nullptr;
    it->entry = cb()->fileListName;
    return 0;
  }
  if (cb()->operandCount == 0 && !domainToo) return -1;
  // A virtual machine's backup walks the machine's own domain.
  if (dsVmEntry_t* vm = domainToo ? vmGetCurrentEntry() : nullptr) {
    TRACE(TR_GENERAL, "RqcIncrBack - Backup VM vm=%s, Start processing VM Domain List.\n",
          vm->vmName);
    return StartDomainIterator(it, 0, vm->domain);
  }
  return StartDomainIterator(it, cb()->operandCount,
                             cb()->operandCount == 0 ? optionsP->domainList : nullptr);
}

// A file space of the virtual machine being backed up: the specification
// names it as the server stores it and reads it from the volume's mounted
// path. Null with *rc set when the file space has no mounted path or memory
// is short.
fileSpec_t* vmFileSpace(dsVmEntry_t* vm, const char* fsName, int* rc) {
  char access[sizeof(dsVmFSEntry_t::accessPath)] = {};
  *rc = vmGetVmFsAccess(vm, fsName, access);
  if (*rc != 0) return nullptr;
  TRACE(TR_GENERAL, "RqcIncrBack - Backup VM vm=%s, Setting snapshotroot=%s.\n", vm->vmName,
        access);
  fileSpec_t* fs = fmNewFileSpec(fsName, "", "");
  if (fs == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  *rc = fmSetVolNameAlias(fs, access);
  if (*rc == 0) *rc = fmSetSpecUseVolAlias(fs, 1);
  if (*rc != 0) {
    fmDeleteFileSpec(fs);
    return nullptr;
  }
  fs->isSnapshotRoot = 1;
  return fs;
}

// isWildcarded, isFullyWildcarded and the files-only choice of a wildcard.
void setWildcards(backupSpec* spec, fileSpec_t* fs) {
  spec->isWildcarded = clmAnyWildCards(fmGetFullName(fs)) ? 1 : 0;
  spec->isFullyWildcarded = spec->isWildcarded && allInDirectory(fs) ? 1 : 0;
  if (spec->isWildcarded && !spec->isFullyWildcarded && !cb()->dirsOnly) spec->filesOnly = 1;
}

void setSelection(backupSpec* spec) {
  spec->dirsOnly = cb()->dirsOnly;
  spec->filesOnly = cb()->filesOnly;
}

// SELECTIVE and ARCHIVE share their walk; they differ in the kind and in
// what an operand that cannot be parsed does.
int selectiveOrArchive(Sess_o* sess, const BackupKind& kind) {
  const bool archive = kind.backType == BACKTYPE_ARCHIVE;
  if (archive && !IsQuietModeSet()) nlprintf(kMsgArchiveInvoked);
  const bool group = !archive && cb()->groupNameGiven;
  GroupBackup groupRun;
  if (!archive) {
    if (const int rc = signedOnAndAllowed(sess)) return rc;
    if (!group) {
      if (!IsQuietModeSet()) nlprintf(kMsgSelectiveInvoked);
    } else {
      if (const int rc = groupsServed(sess)) return rc;
      if (!groupRun.tablesMade()) return RC_NO_MEMORY;
      if (!IsQuietModeSet()) nlprintf(kMsgGroupAnnounce, "GROUP", "FULL");
    }
  }
  domainIterator_t it{};
  if (startEntries(&it, false) != 0) {
    nlfprintf(stderr, kMsgNoOperand);
    return -1;
  }
  if (archive) {
    if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) {
      ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, const_cast<char*>(trSrcFile), __LINE__);
      return 1;
    }
  }
  Run run;
  run.fileListNoSubdir();
  if (copyGroupPresent(sess, kind) != 0) return -1;
  if (archive && !cb()->descriptionGiven)
    GenDefaultArchDescription(cb()->description, sizeof cb()->description);
  if (const int rc = run.setUp(sess, group ? kGroupFullKind : kind.funcState)) return rc;

  int queued = 0;
  fileSpec_t* failed = nullptr;
  do {
    if (group && groupHasOneEntry(sess) != 0) return -1;
    char* operand = it.entry;
    TRACE(TR_GENERAL, "%s: operand '%s'\n", kind.name, operand);
    int prc = 0;
    fileSpec_t* fs = parseBackOperand(operand, &prc, 0);
    if (fs == nullptr) {
      if (prc == RC_NO_MEMORY || archive) {
        const int code = prc != 0 ? prc : RC_INVALID_PARM;
        ProcessError2(code, sess, operand, nullptr, nullptr, 0, const_cast<char*>(trSrcFile),
                      __LINE__);
        return code;
      }
      nlfprintf(stderr, kMsgBadOperand, operand);
      run.warning = true;
      continue;
    }
    _CorrCInfo* item = findFs(run, fs);
    const bool whole = wholeOperand(fs);
    // A whole operand is its file space alone: it names a file system when
    // one is mounted there.
    const bool namesFs = item != nullptr && whole;
    if (cb()->fileListGiven) {
      if (const int rc = checkFileList(fs, sess)) {
        fmDeleteFileSpec(fs);
        return rc;
      }
    }
    const bool special = fioCheckIsSpecialFS(fs) == kRcSpecial;
    if (whole && !namesFs) {
      nlfprintf(stderr, special ? kMsgSpecialFs : kMsgBadOperand, operand);
      run.warning = true;
      fmDeleteFileSpec(fs);
      continue;
    }
    if (special) {
      nlfprintf(stderr, kMsgSpecialFs, operand);
      run.warning = true;
      fmDeleteFileSpec(fs);
      continue;
    }
    // A whole file system: the objects of its top directory.
    if (whole) {
      const char all[] = {fs->dirDelimiter, '*', '\0'};
      fmSetFileName(fs, all);
    }
    backupSpec spec = baInitDefaultSpec(fs, group ? BACKTYPE_GROUP_FULL : kind.backType);
    spec.isFileList = cb()->fileListGiven ? 1 : 0;
    spec.isSubdirsIncluded = optionsP->opt.SUBDIR == kSubdirYes ? 1 : 0;
    setSelection(&spec);
    setWildcards(&spec, fs);
    if (IsPathValid(fs, spec.isSubdirsIncluded, 0, optionsP->opt.AUDITLOGGING) != 0) {
      run.warning = true;
      fmDeleteFileSpec(fs);
      continue;
    }
    if (archive) {
      spec.description = cb()->description;
      spec.deleteFiles = cb()->deleteFiles;
      spec.v2Archive = cb()->v2Archive;
      spec.txnFilesOnly = 1;
    } else {
      spec.txnFilesOnly =
          spec.isSubdirsIncluded && !spec.isFullyWildcarded ? 1 : static_cast<uint8_t>(spec.filesOnly);
    }
    spec.corrCTable = run.local;
    spec.corrSTable = run.server;
    if (group) {
      if (const int rc = groupRun.open(sess, &spec, fs, false, kGroupFullKind)) {
        fmDeleteFileSpec(fs);
        return rc;
      }
    }
    queued = run.ctl->bacRequestHandler(sess, &spec);
    // The controller owns the file specification from here on.
    if (queued != 0) {
      failed = fs;
      break;
    }
  } while (GetNextDomain(&it) == 0);
  const int result = run.finish(queued, failed, group ? 0 : 1);
  if (!group) return result;
  return groupRun.close(sess, run, result != 0, true) ? 4 : 0;
}

}  // namespace

int StartDomainIterator(domainIterator_t* it, int operandCount, DomainEntryList* list) {
  if (it == nullptr) {
    TRACE(TR_DOMAIN, "StartDomainIterator: no iterator\n");
    return -1;
  }
  it->operandCount = operandCount;
  it->index = 0;
  it->node = list;
  if (operandCount == 0) {
    if (list == nullptr) {
      TRACE(TR_DOMAIN, "StartDomainIterator: no operands and no domain list\n");
      return -1;
    }
    it->entry = list->name;
  } else {
    it->entry = cb()->operands[0];
  }
  TRACE(TR_DOMAIN, "StartDomainIterator: count %d, entry %s\n", operandCount,
        it->entry != nullptr ? it->entry : "NULL");
  return 0;
}

int GetNextDomain(domainIterator_t* it) {
  if (cb()->fileListGiven) return RQC_ITER_END;
  if (it->operandCount > 0) {
    if (++it->index >= it->operandCount) return RQC_ITER_END;
    it->entry = cb()->operands[it->index];
  } else {
    it->node = it->node != nullptr ? it->node->next : nullptr;
    if (it->node == nullptr) return RQC_ITER_END;
    it->entry = it->node->name;
  }
  TRACE(TR_DOMAIN, "GetNextDomain: entry %s\n", it->entry);
  return 0;
}

void TraceDomainList(int operandCount, DomainEntryList* list) {
  if (operandCount != 0) return;
  TRACE(TR_GENERAL, "The domain list:\n");
  for (DomainEntryList* d = list; d != nullptr; d = d->next)
    TRACE(TR_GENERAL, "  %s\n", orEmpty(d->name));
}

int IsQuietModeSet() { return optionsP != nullptr && optionsP->opt.VERBOSE == 0 ? 1 : 0; }

int IsPathValid(fileSpec_t* spec, int dirsOnly, int platformCheck, int auditLevel) {
  // The platform knows volumes that are no directory: a raw device.
  if (platformCheck && psIsPathValid(spec) == 0) return 0;
  fileSpec_t* copy = fmFileSpecDup(spec);
  if (copy == nullptr) return -1;
  int rc = 0;
  if (dirsOnly || clmAnyWildCards(orEmpty(copy->ll))) fmSetFileName(copy, "");
  if (empty(copy->ll)) {
    Attrib attr{};
    rc = fioGetAttrib(copy, &attr, 1);
    if (rc == 0 && (attr.type & ATTRIB_KIND_MASK) != ATTRIB_KIND_DIR) rc = RC_NOT_FOUND;
  } else {
    rc = fioCheckFileAccess(copy, 0);
    if ((rc == RC_NOT_FOUND || rc == kRcMissingSymlinkTarget) && fioIsSymlinkToNowhere(copy))
      rc = 0;
  }
  if (rc == 0) {
    fmDeleteFileSpec(copy);
    return 0;
  }
  if (auditLevel >= 1)
    psLogNlsMsg(kMsgAuditFailed, 0, 0, orEmpty(spec->fs), orEmpty(spec->hl), orEmpty(spec->ll));
  switch (rc) {
    case kRcMissingSymlinkTarget: nlfprintf(stderr, kMsgAccessDenied); break;
    case 4158: nlfprintf(stderr, kMsgFsUnavailable, orEmpty(spec->fs)); break;
    // The name that was looked at: the directory alone when the name part
    // was a pattern.
    case RC_NOT_FOUND: nlfprintf(stderr, kMsgPathMissing, orEmpty(fmGetFullName(copy))); break;
    case 935: nlfprintf(stderr, kMsgVolumeUnavailable, orEmpty(spec->volume)); break;
    default:
      nlfprintf(stderr, DccRCMap::ccMap(rc), orEmpty(spec->fs), orEmpty(spec->hl),
                orEmpty(spec->ll));
  }
  fmDeleteFileSpec(copy);
  return -1;
}

int HandleRequestErrors(int rc, fileSpec_t* spec, backupSpec* bspec) {
  (void)bspec;
  char* fsName = spec != nullptr ? spec->fs : nullptr;
  const char* name = orEmpty(fsName);
  switch (rc) {
    case 124: nlfprintf(stderr, kMsgFsNotAccessible, name); break;
    case kRcSpecial: break;
    case 601: nlfprintf(stderr, kMsgFsNotFound, name); break;
    case 3008: nlfprintf(stderr, kMsgFsBusy, name, name); break;
    case 3018: case 3019: nlfprintf(stderr, kMsgNotCluster, name); break;
    case 3020: case 3021: nlfprintf(stderr, kMsgNotClusterNode, name); break;
    default:
      ProcessError2(rc, nullptr, fsName, nullptr, nullptr, 0, const_cast<char*>(trSrcFile),
                    __LINE__);
  }
  return 0;
}

void rqcBackCleanup(DccBackupController* ctl, DclBStatusOutput* out, int pool, corrCTable_t* local,
                    corrSTable_t* server) {
  (void)pool;
  if (ctl != nullptr && ctl->bacBoolRequest(BAC_GET_FINISHED) == 0) {
    ctl->bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
    ctl->bacWaitTillComplete(1);
  }
  if (local != nullptr) delete_CorrCTable(local);
  if (server != nullptr) delete_CorrSTable(server);
  if (ctl != nullptr || out != nullptr) rqcSetRunning(nullptr, nullptr);
  delete ctl;
  delete out;
}

int RqcIncrBack(Sess_o* sess) {
  const bool group = cb()->groupNameGiven != 0;
  GroupBackup groupRun;
  if (group && !groupRun.tablesMade()) return RC_NO_MEMORY;
  if (const int rc = signedOnAndAllowed(sess)) return rc;
  if (const int rc = groupsServed(sess)) return rc;
  const dsBackType_t backType = group              ? BACKTYPE_GROUP_DIFF
                                : cb()->incrByDate ? BACKTYPE_INCR_BY_DATE
                                                   : BACKTYPE_INCREMENTAL;
  const uint8_t queryMode = optionsP->opt.MEMORYEFFICIENTBACKUP ? 2 : 1;
  if (copyGroupPresent(sess, kIncremental) != 0) return -1;
  dsVmEntry_t* vm = vmGetCurrentEntry();
  const bool domainWalk = cb()->operandCount == 0 && !cb()->fileListGiven;
  const optControl_t& ctl = optionsP->ctl;
  const bool allKeyword = ctl.grpImplicitLocal || ctl.grpAllLocal || ctl.grpAllLofs ||
                          ctl.grpAllNfs || ctl.grpAllAutoNfs || ctl.grpAllAutoLofs;
  if (domainWalk && allKeyword) {
    TRACE(TR_GENERAL, "Getting ALL-LOCAL domain.\n");
    if (optionsP->optGetLocalFS(0) != 0) return -1;
  }
  TRACE(TR_GENERAL, "Removing domain entries.\n");
  optionsP->optDomainRemoveEntries(optionsP->excludedDomains, &optionsP->domainList);
  optionsP->optDomainTrace();

  Run run;
  run.fileListNoSubdir();
  domainIterator_t it{};
  if (startEntries(&it, true) != 0) {
    nlfprintf(stderr, kMsgNothingToDo);
    return 1;
  }
  TraceDomainList(cb()->operandCount, vm != nullptr ? vm->domain : optionsP->domainList);
  if (const int rc = run.setUp(sess, group ? kGroupDiffKind : kIncremental.funcState)) return rc;
  if (vm != nullptr)
    TRACE(TR_GENERAL, "RqcIncrBack - Backup VM vm=%s, Restart processing VM Domain List.\n",
          vm->vmName);

  int queued = 0;
  fileSpec_t* failed = nullptr;
  do {
    if (!sess->sessIsSignedOn(sess)) return 1;
    char* entry = it.entry;
    if (vm == nullptr && fioCheckIfVmp(entry) != 0) {
      nlfprintf(stderr, kMsgBadVirtualMount, entry);
      run.warning = true;
      continue;
    }
    int prc = 0;
    fileSpec_t* fs =
        vm != nullptr ? vmFileSpace(vm, entry, &prc) : parseBackOperand(entry, &prc, 0);
    if (fs == nullptr && vm != nullptr) return Run::report(prc, sess);
    if (fs == nullptr || empty(fs->fs)) {
      if (fs != nullptr) fmDeleteFileSpec(fs);
      if (prc == RC_NO_MEMORY) return Run::reportNoMemory(sess);
      if (!(domainWalk && optionsP->optFSNotAllLocal(entry) == 0)) run.warning = true;
      if (prc != 0) {
        queued = prc;
        break;
      }
      continue;
    }
    // A machine's volume is no file system of this host: its file system is
    // found when the walk prepares it.
    if (vm == nullptr) findFs(run, fs);
    const bool whole = !cb()->fileListGiven && wholeOperand(fs);
    auto* ie = static_cast<inclExclObj*>(optionsP->inclExcl);
    if (whole && ie != nullptr && ie->CheckFsExclude(vm != nullptr ? entry : fs->fs, 1) == 0) {
      fmDeleteFileSpec(fs);
      continue;
    }
    if (domainWalk && !cb()->groupNameGiven && !wholeOperand(fs)) {
      nlfprintf(stderr, kMsgNotWholeFs, entry);
      run.warning = true;
      fmDeleteFileSpec(fs);
      continue;
    }
    if (fioCheckIsSpecialFS(fs) == kRcSpecial) {
      nlfprintf(stderr, kMsgSpecialFs, entry);
      run.warning = true;
      fmDeleteFileSpec(fs);
      continue;
    }
    if (cb()->fileListGiven) {
      if (const int rc = checkFileList(fs, sess)) {
        fmDeleteFileSpec(fs);
        return rc;
      }
    }
    ++run.announced;
    fputs("\n", stdout);
    if (group) {
      nlprintf(kMsgGroupAnnounce, "GROUP", "DIFFERENTIAL");
    } else {
      const int announce = cb()->incrByDate ? kMsgIncrByDateAnnounce : kMsgIncrAnnounce;
      nlprintf(announce, entry);
      psLogNlsMsg(announce, kLogInfo, optionsP->opt.EVENTLOGGING, entry);
    }
    if (group && groupHasOneEntry(sess) != 0) {
      fmDeleteFileSpec(fs);
      return -1;
    }

    backupSpec spec = baInitDefaultSpec(fs, backType);
    if (cb()->noJournal) spec.journaled = 0;
    spec.isFileList = cb()->fileListGiven ? 1 : 0;
    setSelection(&spec);
    spec.inventoryMode = queryMode;
    setWildcards(&spec, fs);
    if (whole) {
      spec.isSubdirsIncluded = spec.isEntireFilespace = 1;
      spec.isFullyWildcarded = spec.isWildcarded = 1;
    } else {
      spec.isSubdirsIncluded = optionsP->opt.SUBDIR == kSubdirYes ? 1 : 0;
      spec.isEntireFilespace = 0;
      spec.inventoryMode = 2;
    }
    spec.txnFilesOnly = static_cast<uint8_t>(spec.filesOnly);
    if (IsPathValid(fs, cb()->dirsOnly, 0, optionsP->opt.AUDITLOGGING) != 0) {
      run.warning = true;
      fmDeleteFileSpec(fs);
      continue;
    }
    spec.corrCTable = run.local;
    spec.corrSTable = run.server;
    if (group) {
      if (const int rc = groupRun.open(sess, &spec, fs, true, kGroupDiffKind)) {
        fmDeleteFileSpec(fs);
        return rc;
      }
    }
    queued = run.ctl->bacRequestHandler(sess, &spec);
    // The controller owns the file specification from here on.
    if (queued != 0) {
      failed = fs;
      break;
    }
  } while (GetNextDomain(&it) == 0);

  if (run.announced == 0) nlfprintf(stderr, kMsgNothingToDo);
  const int result = run.finish(queued, failed, group ? 0 : 1);
  if (vm != nullptr) {
    TRACE(TR_GENERAL,
          "RqcIncrBack: Save off in VMEntry the internal rc in VM.vmFinalRCInternal=%ld\n",
          static_cast<long>(run.runRc));
    vm->internalFinalRc = run.runRc;
  }
  if (!group) return result;
  return groupRun.close(sess, run, result != 0, false) ? 4 : 0;
}

int RqcSelBack(Sess_o* sess) { return selectiveOrArchive(sess, kSelective); }

int RqcArchive(Sess_o* sess) { return selectiveOrArchive(sess, kArchive); }
