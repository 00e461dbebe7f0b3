#include "client/clc/rqcdelete.h"

#include <cstring>
#include <string>
#include <vector>

#include "client/clc/clcsupport.h"
#include "client/clc/clcutil.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcrestore.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/clntmisc.h"

static const char trSrcFile[] = "rqcdelete.cpp";

namespace {

constexpr int kMsgStopped = 1074;
constexpr int kMsgNoOperand = 1079;
constexpr int kMsgBadSource = 1081;
constexpr int kMsgArchDelRefused = 1127;
constexpr int kMsgFuncMapRefused = 1448;
constexpr int kMsgBackDelRefused = 1519;
constexpr int kMsgAllNeedsAllObjects = 1598;
constexpr int kMsgExpireVerbose = 1883;
constexpr int kMsgExpireDone = 1884;
constexpr int kMsgExpireFailed = 1885;
constexpr int kMsgExpireConfirm = 1887;
constexpr int kMsgExpireJournaled = 1892;
constexpr unsigned kFuncRetentionProtection = 31;
constexpr unsigned kFuncRetentionEvents = 30;
constexpr uint8_t kNotPermitted = 2;
constexpr int kFailed = 4;
constexpr size_t kListEntryMax = 1280;  // what ReadNextFileEntry fills
constexpr unsigned short kLocalTableKind = 1;

RvqcGlobalCB_t* cb() { return &rvqcCB; }
const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

void report(int rc, Sess_o* sess, char* what = nullptr) {
  ProcessError2(rc, sess, what, nullptr, nullptr, 0, const_cast<char*>(trSrcFile), __LINE__);
}

// What each command gives the controller and its requests.
struct Kind {
  func_t func;
  cliFuncState_t funcState;
  rpType_t rpType;
};
constexpr Kind kDeleteArchive{FUNC_ARCH_DELETE, 4, RP_ARCHIVE};
constexpr Kind kDeleteBackup{FUNC_BACKUP_DELETE, 36, RP_BACKUP};
constexpr Kind kSetEvent{FUNC_RETENTION_EVENT, 35, RP_ARCHIVE};
constexpr Kind kExpire{FUNC_EXPIRE, 16, RP_BACKUP};

// The command's text for message 1448.
const char* commandText() { return orEmpty(cb()->cmdLine); }

// The sources: the first operand, or the list file opened into run.list.
int checkSources(RqcRestRun* run) {
  RvqcGlobalCB_t* c = cb();
  if (!c->fileListGiven) {
    if (c->operandCount > 0) return 0;
    nlprintf(kMsgNoOperand);
    return RQC_REFUSED;
  }
  run->list = fopen(c->fileListName, "r");
  if (run->list == nullptr) {
    nlfprintf(stderr, kMsgBadSource, c->fileListName);
    return RC_NOT_FOUND;
  }
  c->pick = 0;
  return 0;
}

int openSession(Sess_o* sess) {
  if (const int rc = SessionOpen(sess, nullptr, nullptr)) {
    report(rc, sess);
    return RQC_REFUSED;
  }
  return 0;
}

// What the server and the node's rights allow the command.
int commandAllowed(Sess_o* sess, const Kind& kind) {
  if (kind.func == FUNC_ARCH_DELETE && sessGetUint8(sess, SESS_SRV_ARCHDEL) == kNotPermitted) {
    nlprintf(kMsgArchDelRefused);
    return RQC_REFUSED;
  }
  if (kind.func == FUNC_BACKUP_DELETE) {
    if (sess->sessTestFuncMap(sess, kFuncRetentionProtection)) {
      nlprintf(kMsgFuncMapRefused, commandText());
      return RQC_FUNCMAP_REFUSED;
    }
    if (sessGetUint8(sess, SESS_SRV_BACKDEL) == kNotPermitted) {
      nlprintf(kMsgBackDelRefused);
      return RQC_REFUSED;
    }
  }
  if (kind.func == FUNC_RETENTION_EVENT && !sess->sessTestFuncMap(sess, kFuncRetentionEvents)) {
    nlprintf(kMsgFuncMapRefused, commandText());
    return RQC_FUNCMAP_REFUSED;
  }
  return 0;
}

void addFailed(DccRestoreController* ctl, int count) {
  if (DccTaskStatus* task = ctl->getTaskObject())
    if (DccStatusBlock* b = task->ccGetStatusBlock()) b->objectsFailed += count;
}

unsigned long failedObjects(DccRestoreController* ctl) {
  if (DccTaskStatus* task = ctl->getTaskObject())
    if (DccStatusBlock* b = task->ccGetStatusBlock()) return b->objectsFailed;
  return 0;
}

// DELETE ARCHIVE, DELETE BACKUP and SET EVENT.
int deleteOrSignal(Sess_o* sess, const Kind& kind) {
  RvqcGlobalCB_t* c = cb();
  const bool fileList = c->fileListGiven != 0;
  RqcRestRun run;
  // An archive delete looks at its sources before it signs on; the others
  // ask the server first.
  if (kind.func == FUNC_ARCH_DELETE) {
    if (const int rc = checkSources(&run)) return rc;
    if (const int rc = openSession(sess)) return rc;
    if (const int rc = commandAllowed(sess, kind)) return rc;
  } else {
    if (const int rc = openSession(sess)) return rc;
    if (const int rc = commandAllowed(sess, kind)) return rc;
    if (const int rc = checkSources(&run)) return rc;
  }
  if (const int rc = run.init(sess, kind.funcState, kind.rpType)) {
    report(rc, sess);
    return RQC_REFUSED;
  }
  const char* fromNode = sessGetString(sess, SESS_FROM_NODE);
  const char* ownNode = sessGetString(sess, SESS_NODE_NAME);
  int sources = 0, rejected = 0, lineCounter = 0;
  bool failed = false;
  char line[kListEntryMax + 1];
  for (bool first = true;; first = false) {
    char* operand = fileList ? ReadNextFileEntry(run.list, &lineCounter, line)
                             : (first ? c->operands[0] : nullptr);
    if (operand == nullptr) break;
    ++sources;
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    if (spec == nullptr) {
      report(RC_NO_MEMORY, sess);
      return RC_NO_MEMORY;
    }
    std::vector<char> parsed(strlen(operand) + DSP_REST_FS_NAME_SIZE + 1);
    fileSpec_t* src = ProcessSource(operand, c->operandCount, fromNode, ownNode, parsed.data(),
                                    run.table, sess, first, fileList, kind.func);
    if (src == nullptr) {
      delete_RestoreSpec(spec);
      if (!fileList) return RQC_REFUSED;
      ++rejected;
      continue;
    }
    if (fileList) src->isFileListObj = 1;
    TRACE(TR_GENERAL, "Input operand (%s) breaks down to '%s' '%s' '%s'\n", operand,
          orEmpty(src->fs), orEmpty(src->hl), orEmpty(src->ll));
    int rc = spec->initDefaultSpec(spec, sess, src, nullptr, kind.func, 0);
    fmDeleteFileSpec(src);
    if (rc == 0) InitRestSpec(spec, parsed.data());
    if (rc == 0 && kind.func == FUNC_BACKUP_DELETE) {
      spec->deleteVersions = c->delType;
      // Every version of a single object is not what ALL is for: it takes
      // all the objects of a directory or a whole file space.
      if (c->delType == CLC_DELTYPE_ALL && spec->bMatchAll != 1) {
        nlprintf(kMsgAllNeedsAllObjects);
        delete_RestoreSpec(spec);
        return RQC_REFUSED;
      }
    }
    if (rc == 0 && kind.func == FUNC_RETENTION_EVENT && c->eventType >= 1 && c->eventType <= 3)
      spec->retentionEventType = static_cast<uint8_t>(c->eventType);
    if (rc == 0) {
      TRACE(TR_GENERAL, "Request node '%s' owner '%s': '%s' '%s'\n", orEmpty(spec->nodeName),
            orEmpty(spec->ownerName), orEmpty(spec->srcFileSpec->hl),
            orEmpty(spec->srcFileSpec->ll));
      spec->bPromptDelete = c->noPrompt ? 0 : 1;
      rc = run.ctl->addRequest(spec, 0);
    } else {
      delete_RestoreSpec(spec);
    }
    if (rc != 0) {
      HandleRequestErrors(rc, nullptr, nullptr);
      failed = true;
      break;
    }
    if (!fileList) break;
  }
  addFailed(run.ctl, rejected);
  run.ctl->addRequest(nullptr, 1);
  run.ctl->boolRequest(RC_SET_ALL_QUEUED);
  if (const int wrc = run.ctl->waitTillComplete()) {
    HandleRequestErrors(wrc, nullptr, nullptr);
    failed = true;
  }
  if (sources == 0) {
    nlprintf(kMsgBadSource, "");
    failed = true;
  }
  if (failedObjects(run.ctl) != 0) failed = true;
  return failed ? kFailed : 0;
}

}  // namespace

int RqcDeleteArchive(Sess_o* sess) { return deleteOrSignal(sess, kDeleteArchive); }
int RqcDeleteBackup(Sess_o* sess) { return deleteOrSignal(sess, kDeleteBackup); }
int RqcSetRetentionEvent(Sess_o* sess) { return deleteOrSignal(sess, kSetEvent); }

int RqcBackExpire(Sess_o* sess) {
  RvqcGlobalCB_t* c = cb();
  const clientOptions* opts = sess->sessGetOptions(sess);
  const bool fileList = c->fileListGiven != 0;
  if (const int rc = openSession(sess)) return rc;
  if (sess->sessTestFuncMap(sess, kFuncRetentionProtection)) {
    nlprintf(kMsgFuncMapRefused, commandText());
    return RQC_FUNCMAP_REFUSED;
  }
  if (opts != nullptr && opts->opt.VERBOSE) nlprintf(kMsgExpireVerbose);
  if (!fileList && c->operandCount == 0) {
    nlprintf(kMsgNoOperand);
    return RQC_REFUSED;
  }
  RqcRestRun run;
  if (const int rc = run.init(sess, kExpire.funcState, kExpire.rpType)) {
    report(rc, sess);
    return rc;
  }
  if (fileList) {
    run.list = fopen(c->fileListName, "r");
    if (run.list == nullptr) {
      nlprintf(kMsgBadSource, c->fileListName);
      return RC_NOT_FOUND;
    }
  }
  // The local file systems: a journaled one keeps its own record of what is
  // active, which an expiry from here would contradict.
  struct LocalTable {
    corrCTable_t* t = new_CorrCTable();
    ~LocalTable() { delete_CorrCTable(t); }
  } local;
  if (local.t == nullptr) return RC_NO_MEMORY;
  const char* fromNode = sessGetString(sess, SESS_FROM_NODE);
  if (const int rc = local.t->ctGetTable(local.t, kLocalTableKind,
                                         sessGetString(sess, SESS_SERVER_NAME), fromNode,
                                         run.ctl->getJournalP()))
    return rc;
  if (!c->noPrompt) {
    nlprintf(kMsgExpireConfirm);
    if (!PromptYN()) {
      nlprintf(kMsgStopped);
      return 0;
    }
  }
  int sources = 0, failures = 0, lineCounter = 0, rc = 0;
  bool outOfMemory = false;
  char line[kListEntryMax + 1];
  for (bool first = true;; first = false) {
    char* operand = fileList ? ReadNextFileEntry(run.list, &lineCounter, line)
                             : (first ? c->operands[0] : nullptr);
    if (operand == nullptr) break;
    ++sources;
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    if (spec == nullptr) {
      rc = RC_NO_MEMORY;
      outOfMemory = true;
      break;
    }
    std::vector<char> parsed(strlen(operand) + DSP_REST_FS_NAME_SIZE + 1);
    fileSpec_t* src = nullptr;
    if (!(fileList && clmAnyWildCards(operand)))
      src = parseRestOperand(operand, const_cast<char*>(fromNode), parsed.data(), run.table, sess,
                             -1, first ? 1 : 0);
    if (src == nullptr || src->fsID == 0) {
      nlprintf(kMsgBadSource, operand);
      if (src != nullptr) fmDeleteFileSpec(src);
      delete_RestoreSpec(spec);
      ++failures;
      continue;
    }
    _CorrCInfo* item = local.t->ctFindItem(local.t, nullptr, src->fs, nullptr);
    if (item != nullptr && local.t->ctIsJournaled(local.t, item)) {
      nlprintf(kMsgExpireJournaled, orEmpty(src->fs));
      fmDeleteFileSpec(src);
      delete_RestoreSpec(spec);
      ++failures;
      continue;
    }
    TRACE(TR_GENERAL, "Input operand (%s) breaks down to '%s' '%s' '%s'\n", operand,
          orEmpty(src->fs), orEmpty(src->hl), orEmpty(src->ll));
    rc = spec->initDefaultSpec(spec, sess, src, nullptr, FUNC_EXPIRE, 0);
    fmDeleteFileSpec(src);
    if (rc != 0) {
      delete_RestoreSpec(spec);
      outOfMemory = true;
      break;
    }
    InitRestSpec(spec, parsed.data());
    if (fileList) {
      spec->srcFileSpec->isFileListObj = 1;
      spec->bPick = 0;
    }
    spec->bPromptDelete = c->noPrompt ? 0 : 1;
    rc = run.ctl->addRequest(spec, 1);
    if (rc != 0) report(rc, sess, operand);
  }
  if (!outOfMemory && rc == 0) {
    run.ctl->boolRequest(RC_SET_ALL_QUEUED);
    rc = run.ctl->waitTillComplete();
  }
  if (rc != 0) HandleRequestErrors(rc, nullptr, nullptr);
  failures += static_cast<int>(failedObjects(run.ctl));
  if (sources == 0) {
    nlprintf(kMsgBadSource, "");
    ++failures;
  }
  const char* named = fileList ? c->fileListName : c->operands[0];
  if (failures == 0 && rc == 0)
    nlprintf(kMsgExpireDone, named);
  else
    nlprintf(kMsgExpireFailed, named, failures != 0 ? failures : 1);
  return failures != 0 || rc != 0 ? kFailed : 0;
}
