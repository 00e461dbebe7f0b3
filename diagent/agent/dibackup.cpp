#include "diagent/agent/dibackup.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/ba/objects/bagroup.h"
#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/status/bstatusoutput.h"
#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psmount.h"
#include "common/ut/errlog.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"
#include "diagent/agent/diapisign.h"
#include "diagent/agent/dibackkinds.h"
#include "diagent/agent/dibstatus.h"
#include "diagent/agent/dimap.h"
#include "diagent/dicu/dicubackup.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "dibackup.cpp";

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr int kRcNoBackupCopyGroup = 3000;
constexpr int kRcNoArchiveCopyGroup = 3001;
// A diKillProcess without a code of its own stops the operation as the user would.
constexpr unsigned kAbortWithoutCode = RC_ABORT;
constexpr unsigned char kOverrideFile = 6, kOverrideDir = 8;
constexpr char kDefaultClass[] = "DEFAULT";
constexpr unsigned kSnapshotProviderNone = 4;

Thread_o* threadManager() {
  return GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
}

clientOptions* optionsOf(Sess_o* s) {
  return s != nullptr && s->sessGetOptions != nullptr ? s->sessGetOptions(s) : nullptr;
}

int checkSession(Sess_o* sess) {
  sessLock(sess, GETLOCK);
  const int rc = CheckSession(sess, SESS_CHECK_ONLY);
  sessLock(sess, FREELOCK);
  return rc;
}

// The engine's operation kind for a browser backup type.
cliFuncState_t operationKind(unsigned type) {
  switch (type) {
    case 0: case 1: case 25: return 1;
    case 2: return 0;
    case 3: case 28: return 14;
    case 4: return 3;
    case 10: return 15;
    case 23: case 24: return 17;
    case 29: return 23;
    case 30: return 24;
    case 31: return 25;
    case 32: return 26;
    case 33: return 27;
    case 34: return 2;
    default: return type >= 38 && type <= 43 ? 42 : 2;
  }
}

// The record behind the private word, else the one in slot 6 (then also in
// the private word); a record of the other kind is not this handler's.
controllerInfo_t* findRecord(void** privateWord, diRecordKind kind) {
  auto* rec = static_cast<controllerInfo_t*>(*privateWord);
  if (rec == nullptr) rec = diCurrentRecord();
  if (rec != nullptr && rec->kind != kind) return nullptr;
  *privateWord = rec;
  return rec;
}

// The archive class a request overrides, put back when the request ends.
class ClassOverride {
 public:
  ClassOverride() = default;
  ClassOverride(const ClassOverride&) = delete;
  ClassOverride& operator=(const ClassOverride&) = delete;
  ~ClassOverride() { restore(); }

  void apply(policyObject_t* pol, const char* name) {
    if (pol == nullptr || name[0] == '\0') return;
    overRideMC* file = pol->psqGetOverRideMC(pol, kOverrideFile);
    overRideMC* dir = pol->psqGetOverRideMC(pol, kOverrideDir);
    if (file == nullptr || dir == nullptr) return;
    if (strcmp(name, kDefaultClass) == 0) {
      // The policy's default class for the rest of the process.
      file->mcP = pol->psqGetMC(pol, nullptr, psqNodeSet);
      return;
    }
    // The policy keeps the pointer: the class set here lives with this
    // object, and the policy's own records come back when it goes.
    pol_ = pol;
    savedFile_ = file;
    savedDir_ = dir;
    set_ = overRideMC{};
    snprintf(set_.name, sizeof set_.name, "%s", name);
    set_.mcP = pol->psqGetMC(pol, name, psqNodeSet);
    pol->psqSetOverRideMC(pol, kOverrideFile, &set_);
    pol->psqSetOverRideMC(pol, kOverrideDir, &set_);
  }
  void restore() {
    if (pol_ == nullptr) return;
    pol_->psqSetOverRideMC(pol_, kOverrideFile, savedFile_);
    pol_->psqSetOverRideMC(pol_, kOverrideDir, savedDir_);
    pol_ = nullptr;
  }

 private:
  policyObject_t* pol_ = nullptr;
  overRideMC* savedFile_ = nullptr;
  overRideMC* savedDir_ = nullptr;
  overRideMC set_{};
};

// A text the queued specifications point to, kept with the operation.
char* keep(controllerInfo_t* rec, const char* text) {
  char* copy = strdup(text);
  if (copy != nullptr) rec->texts.push_back(copy);
  return copy;
}

fileSpec_t* requestFileSpec(const dicuBackupReq_t& q) {
  fileSpec_t* fs = fmNewFileSpec("", "", "");
  if (fs == nullptr) return nullptr;
  int rc = fmSetFileSpace(fs, q.fs);
  if (rc == 0) rc = fmSetPathName(fs, q.hl);
  if (rc == 0) rc = fmSetFileName(fs, q.ll);
  if (rc == 0 && q.virtualFS[0] != '\0') rc = fmSetVirtualFSName(fs, q.virtualFS);
  if (rc == 0 && q.virtualHL[0] != '\0') rc = fmSetVirtualHLName(fs, q.virtualHL);
  if (rc != 0) {
    fmDeleteFileSpec(fs);
    return nullptr;
  }
  fs->parentGroupObjId = q.parentGroupId;
  fs->driveLetter = q.driveLetter[0];
  fs->bIsMacHfsFS = q.bIsMacHfsFS;
  fmSetFSCaseSensitivity(fs, static_cast<int>(q.bIsFSCaseSensitive));
  return fs;
}

// The request's flags onto the default specification of its type.
void takeFlags(backupSpec* spec, const dicuBackupReq_t& q) {
  spec->isFullyWildcarded = q.fullyWildcarded;
  spec->isWildcarded = q.wildcarded;
  spec->isSubdirsIncluded = q.isSubdirsIncluded;
  spec->dirsOnly = q.dirsOnly;
  spec->filesOnly = q.filesOnly;
  spec->journaled = q.journaled;
  spec->sparseTree = q.solveSparseTree;
  spec->deleteFiles = q.deleteAfterArchive;
  spec->isEntireFilespace = q.isEntireFilespace;
  spec->processRoot = q.isRootDir;
  spec->inventoryMode = q.incrSpeed;
  spec->objectType = q.objectType;
  spec->txnFilesOnly = q.txnFilesOnly;
  spec->compressAlways = q.compressAlways;
  spec->compression = q.compression;
  spec->vss = q.isUseVSS;
  snprintf(spec->localMC, sizeof spec->localMC, "%s", q.localMC);
  snprintf(spec->kvrMC, sizeof spec->kvrMC, "%s", q.kvrMC);
}

// Option overrides of the request in the server session's options; the
// request may switch compression on, never off.
void overrideOptions(Sess_o* sess, const dicuBackupReq_t& q) {
  clientOptions* o = optionsOf(sess);
  if (o == nullptr) return;
  o->opt.COMPRESSION = o->opt.COMPRESSION | q.compression;
  o->opt.COMPRESSALWAYS = q.compressAlways;
  o->opt.SKIPNTPERMISSIONS = q.skipNTPermissions;
  o->opt.SKIPNTSECURITYCRC = q.skipNTSecurity;
  o->opt.TAPEPROMPT = q.tapePrompt;
  o->opt.ARCHSYMLINKASFILE = q.archSymLink;
  if (clientOptions* t = optGetThreadOptionP(); t != nullptr && t != o)
    t->opt.ARCHSYMLINKASFILE = q.archSymLink;
  if (q.fs[0] != '\0') o->opt.BACKUPREGISTRY = 0;
}

// The copy group the type needs: 0, or the code that refuses the request.
int copyGroupCheck(Sess_o* sess, unsigned type) {
  policyObject_t* pol = sessGetPolicy(sess);
  if (pol == nullptr) {
    // A session signed on without its policy: load it now.
    sessLock(sess, GETLOCK);
    CheckSession(sess, SESS_LOAD_POLICY);
    sessLock(sess, FREELOCK);
    pol = sessGetPolicy(sess);
  }
  pmPolicyHdr* hdr = pol != nullptr ? pol->psqGetPolHdr(pol, psqNodeSet) : nullptr;
  if (type == BACKTYPE_ARCHIVE)
    return hdr != nullptr && hdr->hasArchiveCG != 0 ? 0 : kRcNoArchiveCopyGroup;
  return hdr != nullptr && hdr->hasBackupCG != 0 ? 0 : kRcNoBackupCopyGroup;
}

// A new operation's record, controller, status output and tables: the
// record, or null with *rc (102, or the local table's load failure). A
// record that could not be stored leaves slot 6 empty.
controllerInfo_t* newBackupRecord(Sess_o* sess, Sess_o* browserSess, unsigned type, int* rc);

constexpr unsigned kNasDifferential = 23, kNasFull = 24;
bool isNasImage(unsigned type) { return type == kNasDifferential || type == kNasFull; }

int dispatch(Sess_o* sess, Sess_o* browserSess, backupSpec* spec, controllerInfo_t* rec,
             unsigned type, int finished) {
  DccBackupController* ctl = rec->controller;
  switch (type) {
    case 0: case 1: case 30: case 32: return BackIncr(sess, browserSess, spec, ctl);
    case 2: case 4: case 29: case 31: return BackSelArch(sess, browserSess, spec, ctl);
    case 3: case 10: case 28: return BackImage(sess, browserSess, spec, ctl);
    case kNasDifferential: case kNasFull: return BackNas(sess, browserSess, spec, ctl);
    case 34: return BackMorvex(sess, browserSess, spec, ctl, finished, rec->mvxDatabases);
    default: return BackOther(sess, browserSess, spec, ctl);
  }
}

// Ends a request that failed: the operation goes, the browser hears the code.
int failRequest(Sess_o* browserSess, void** privateWord, backupSpec* spec, controllerInfo_t* rec,
                int rc, bool logIt) {
  backCleanup(spec, rec);
  *privateWord = nullptr;
  if (logIt) {
    char* text = nullptr;
    if (nlLogsprintfNoInserts(text, diMap(rc)) >= 0 && text != nullptr)
      rvqFree(text, trSrcFile, __LINE__);
  }
  dicuSendEndTxnResp(browserSess, kVoteAbort, rc);
  return 0;
}

// diKillProcess between two requests of an operation.
int diBackupAbort(Sess_o*, Sess_o* browserSess, void** privateWord) {
  auto* rec = static_cast<controllerInfo_t*>(*privateWord);
  if (rec == nullptr || rec->kind != DI_REC_BACKUP) return 0;
  const int code = static_cast<int>(rec->abortCode != 0 ? rec->abortCode : kAbortWithoutCode);
  TRACE(TR_GENERAL, "diBackup: the browser ended the operation with %d\n", code);
  // The browser hears at once; ending the controller's threads may take a while.
  dicuSendEndTxnResp(browserSess, kVoteAbort, code);
  browserSess->sessFlushVerb(browserSess);
  if (rec->controller != nullptr) rec->controller->bacAbortProcessing();
  backCleanup(nullptr, rec);
  *privateWord = nullptr;
  return code;
}

controllerInfo_t* newBackupRecord(Sess_o* sess, Sess_o* browserSess, unsigned type, int* rc) {
  auto* rec = new (std::nothrow) controllerInfo_t{};
  if (rec == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  rec->kind = DI_REC_BACKUP;
  rec->abortHandler = diBackupAbort;
  rec->controller = new (std::nothrow) DccBackupController();
  rec->statusOutput = new (std::nothrow) DdiBStatusOutput(sess, browserSess);
  rec->groupRequests = new_LinkedList(nullptr, 0);
  if (rec->controller == nullptr || rec->statusOutput == nullptr) {
    *rc = RC_NO_MEMORY;
    return rec;
  }
  if (Thread_o* thrd = threadManager()) thrd->setTSD(thrd, rec, DI_KEY_BACKUP_REC);
  clientOptions* o = optionsOf(sess);
  if (type == BACKTYPE_IMAGE && o != nullptr && o->opt.SNAPSHOTPROVIDERIMAGE == kSnapshotProviderNone)
    o->opt.SNAPSHOTPROVIDERIMAGE = 0;
  const int flags = 1 | (o != nullptr && o->opt.COLLOCATEBYFILESPEC ? 4 : 0);
  rec->controller->bacInit(threadManager(), &rec->operationDone, sess, sess, flags,
                           o != nullptr ? o->opt.RESOURCEUTILIZATION : 2, operationKind(type), 0);
  rec->controller->bacSetOutputObject(rec->statusOutput, 0, 0, 0);
  const char* node = sessGetString(sess, SESS_NODE_NAME);
  rec->serverFsTable = new_CorrSTable(const_cast<char*>(node != nullptr ? node : ""), nullptr, 0, 0,
                                      nullptr, 0);
  rec->localFsTable = new_CorrCTable();
  if (rec->serverFsTable == nullptr || rec->localFsTable == nullptr) {
    *rc = RC_NO_MEMORY;
    return rec;
  }
  *rc = rec->localFsTable->ctGetTable(rec->localFsTable, PS_MNT_LOCAL, nullptr, nullptr, nullptr);
  return rec;
}

}  // namespace

controllerInfo_t* diCurrentRecord() {
  Thread_o* thrd = threadManager();
  return thrd != nullptr ? static_cast<controllerInfo_t*>(thrd->returnTSD(thrd, DI_KEY_BACKUP_REC))
                         : nullptr;
}

void diFreeRecord(controllerInfo_t* rec) {
  if (rec == nullptr) return;
  if (rec->groupRequests != nullptr) {
    if (rec->serverSess != nullptr) {
      if (rec->groupsClosed)
        DoCloseGroup(rec->serverSess, rec->groupRequests);
      else
        DoRemoveGroup(rec->serverSess, rec->groupRequests);
    }
    delete_LinkedList(rec->groupRequests);
  }
  if (rec->controller != nullptr && rec->kind == DI_REC_BACKUP &&
      rec->controller->bacBoolRequest(BAC_GET_FINISHED) == 0) {
    // An operation left between its requests: its workers may be inside a
    // backup whose status messages only the message loop takes. They are
    // told to stop and their messages drained without a word to the
    // browser, which has had its answer or is gone.
    DccBStatusOutput silent;
    rec->controller->bacAbortProcessing();
    rec->controller->bacSetOutputObject(&silent, 0, 0, 0);
    rec->controller->bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
    rec->controller->bacWaitTillComplete(0);
    delete rec->controller;
    rec->controller = nullptr;
  }
  // The controller first: its threads still read the tables, pools and
  // the objects of an application-server or mail-server backup.
  delete rec->controller;
  delete rec->statusOutput;
  diZelDropGroup(rec->serverSess, rec->zelGroup);
  diMvxRelease(rec->mvxObject, rec->mvxDatabases);
  if (rec->localFsTable != nullptr) delete_CorrCTable(rec->localFsTable);
  if (rec->serverFsTable != nullptr) delete_CorrSTable(rec->serverFsTable);
  for (int pool : rec->pools)
    if (pool != 0 && pool != -1) rvqpDestroy(pool, trSrcFile, __LINE__);
  for (char* t : rec->texts) free(t);
  if (rec->previewFile != nullptr) fclose(rec->previewFile);
  delete rec;
}

void backCleanup(backupSpec* spec, controllerInfo_t* rec) {
  if (Thread_o* thrd = threadManager()) thrd->setTSD(thrd, nullptr, DI_KEY_BACKUP_REC);
  if (spec != nullptr && spec->fileSpec != nullptr) {
    fmDeleteFileSpec(spec->fileSpec);
    spec->fileSpec = nullptr;
  }
  diFreeRecord(rec);
}

void diCleanUpBackupRecord(void* record) {
  auto* rec = static_cast<controllerInfo_t*>(record);
  if (rec == nullptr) return;
  TRACE(TR_GENERAL, "Ending the %s the browser left\n",
        rec->kind == DI_REC_BACKUP ? "backup" : "preview");
  backCleanup(nullptr, rec);
}

void FinalMessage(int rc, fileSpec_t* fs) {
  if (rc == 0) return;
  const char* name = fs != nullptr && fs->fs != nullptr ? fs->fs : "";
  char drive[2] = {fs != nullptr ? fs->driveLetter : '\0', '\0'};
  char* text = nullptr;
  switch (rc) {
    case 11: nlLogsprintf(text, 5012); break;
    case 124: nlLogsprintf(text, 1071, name); break;
    case 170: case 3008: nlLogsprintf(text, 1135, name, name); break;
    case 601: nlLogsprintf(text, 1072, name); break;
    case 934: nlLogsprintf(text, diMap(934), name); break;
    case 3018: nlLogsprintf(text, 1151, drive); break;
    case 3019: nlLogsprintf(text, 1151, name); break;
    case 3020: nlLogsprintf(text, 1153, drive); break;
    case 3021: nlLogsprintf(text, 1153, name); break;
    default: nlLogsprintfNoInserts(text, diMap(rc)); break;
  }
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
}

int diBeginBackup(Sess_o* sess, Sess_o* browserSess, void** privateWord) {
  const int rc = checkSession(sess);
  if (rc != RC_OK) return rc;
  return dicuSendBeginBackupResp(sess, browserSess, privateWord);
}

int diBackup(Sess_o* sess, Sess_o* browserSess, void** privateWord) {
  backupSpec spec{};
  int rc = checkSession(sess);
  if (rc != RC_OK) {
    controllerInfo_t* open = findRecord(privateWord, DI_REC_BACKUP);
    backCleanup(&spec, open);
    *privateWord = nullptr;
    dicuSendEndTxnResp(browserSess, kVoteAbort, rc);
    return rc;
  }
  auto* q = new (std::nothrow) dicuBackupReq_t;
  if (q == nullptr) return RC_NO_MEMORY;
  std::unique_ptr<dicuBackupReq_t> own(q);
  rc = dicuGetBackupRequest(browserSess, q);
  if (rc != RC_OK) return failRequest(browserSess, privateWord, &spec,
                                      findRecord(privateWord, DI_REC_BACKUP), rc, false);
  fileSpec_t* fs = requestFileSpec(*q);
  if (fs == nullptr) return failRequest(browserSess, privateWord, &spec,
                                        findRecord(privateWord, DI_REC_BACKUP), RC_NO_MEMORY, false);
  spec = baInitDefaultSpec(fs, q->backupType);
  takeFlags(&spec, *q);
  spec.pluginObject = nullptr;
  baInitSysObjSpec(&spec, q->objectType);

  // A preview record in slot 6 belongs to a preview the browser gave up.
  if (controllerInfo_t* other = diCurrentRecord(); other != nullptr && other->kind != DI_REC_BACKUP) {
    backCleanup(nullptr, other);
    *privateWord = nullptr;
  }
  controllerInfo_t* rec = findRecord(privateWord, DI_REC_BACKUP);
  if (rec == nullptr) {
    rec = newBackupRecord(sess, browserSess, q->backupType, &rc);
    if (rec == nullptr) {
      fmDeleteFileSpec(spec.fileSpec);
      return RC_NO_MEMORY;
    }
    *privateWord = rec;
    if (rc != RC_OK) return failRequest(browserSess, privateWord, &spec, rec, rc, rc == RC_NO_MEMORY);
  } else if (rec->localFsTable == nullptr || rec->serverFsTable == nullptr) {
    return failRequest(browserSess, privateWord, &spec, rec, RC_NO_MEMORY, false);
  }
  const int pool = rvqpCreate(5, trSrcFile, __LINE__);
  if (pool == -1) return failRequest(browserSess, privateWord, &spec, rec, RC_NO_MEMORY, false);
  rec->pools.push_back(pool);
  rec->serverSess = sess;
  rec->statusOutput->initBStatusOutput(q->confirms);

  overrideOptions(sess, *q);
  ClassOverride classOverride;
  if (q->backupType == BACKTYPE_ARCHIVE) classOverride.apply(sessGetPolicy(sess), q->archMC);
  if (q->archDescription[0] != '\0') spec.description = keep(rec, q->archDescription);

  rc = copyGroupCheck(sess, q->backupType);
  if (rc != RC_OK) return failRequest(browserSess, privateWord, &spec, rec, rc, false);

  spec.corrSTable = rec->serverFsTable;
  spec.corrCTable = rec->localFsTable;
  spec.corrCEntry = nullptr;
  if (_CorrCInfo* item = rec->localFsTable->ctFindItem(rec->localFsTable, nullptr, spec.fileSpec->fs,
                                                       nullptr))
    fmSetFSCaseSensitivity(spec.fileSpec, item);
  if (q->isUseVSS) {
    TRACE(TR_GENERAL, "diBackup: shadow-copy request '%s' provider '%s'\n", q->vssRequest,
          q->vssProviderId);
    rec->controller->vssSnapshot = nullptr;
  }
  spec.controller = rec->controller;
  // Every request that got this far leaves the browser session without a
  // plug-in object and its interface mark. A NAS image request the engine
  // took carries the session's NAS object with it: the engine closes and
  // frees it once the image is sent. Any other request leaves it unused,
  // and it goes here.
  bool nasHandedOn = false;
  auto finish = [browserSess, &nasHandedOn](int result) {
    if (browserSess->sessSetSignOnThruApi != nullptr) browserSess->sessSetSignOnThruApi(browserSess, 0);
    if (browserSess->sessSetPluginObjP != nullptr) {
      if (nasHandedOn)
        browserSess->sessSetPluginObjP(browserSess, nullptr);
      else
        diDropNasObject(browserSess);
    }
    return result;
  };
  // The type's own preparation: the application-server group, the
  // operation's mail-server object.
  if (q->backupType == BACKTYPE_APP_FULL || q->backupType == BACKTYPE_APP_CHANGED) {
    // One group per operation: a second group request would leave the first open.
    rc = rec->zelGroup != nullptr ? RC_NOT_SUPPORTED
                                  : diZelOpenGroup(sess, *q, &spec, rec->localFsTable,
                                                   rec->serverFsTable, &rec->zelGroup);
    if (rc != RC_OK) return finish(failRequest(browserSess, privateWord, &spec, rec, rc, true));
  } else if (q->backupType == BACKTYPE_MAIL) {
    if (rec->mvxObject == nullptr) {
      rc = diMvxPrepare(sess, q->mvxCfgPath, &rec->mvxObject, &rec->mvxDatabases);
      if (rc != RC_OK) return finish(failRequest(browserSess, privateWord, &spec, rec, rc, true));
    }
    spec.pluginObject = rec->mvxObject;
    spec.objectType = q->actionType;
    spec.sparseTree = spec.filesOnly;
  }
  if (q->isRemoteNode) {
    spec.remote = 1;
    snprintf(spec.remoteNodeName, sizeof spec.remoteNodeName, "%s", q->remoteNodeName);
    snprintf(spec.remoteNodeHlAddress, sizeof spec.remoteNodeHlAddress, "%s", q->remoteNodeHlAddress);
    snprintf(spec.remoteNodeLlAddress, sizeof spec.remoteNodeLlAddress, "%s", q->remoteNodeLlAddress);
    spec.remoteFinished = q->finished;
  }
  TRACE(TR_GENERAL, "diBackup: type %u fs '%s' hl '%s' ll '%s' finished %u\n", q->backupType,
        q->fs, q->hl, q->ll, q->finished);

  rc = dispatch(sess, browserSess, &spec, rec, q->backupType, q->finished);
  nasHandedOn = isNasImage(q->backupType) && rc == RC_OK && spec.pluginObject != nullptr;

  int result = 0;
  if (q->finished == 1 && rc == RC_OK) {
    rec->controller->bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
    // A group's final statistics come after its close, which may change them.
    rc = rec->controller->bacWaitTillComplete(rec->zelGroup != nullptr ? 0 : 1);
    if (diZelGroup* group = rec->zelGroup) {
      rec->zelGroup = nullptr;
      int abortVote = 0;
      rc = diZelCloseGroup(sess, group, rec->controller, rc, &abortVote);
      if (abortVote) {
        classOverride.restore();
        return finish(failRequest(browserSess, privateWord, &spec, rec, rc, false));
      }
    }
    if (rc == RC_OK)
      rec->groupsClosed = 1;
    else
      FinalMessage(rc, rec->controller->bacGetErrorFileSpec());
    classOverride.restore();
    backCleanup(&spec, rec);
    *privateWord = nullptr;
    dicuSendEndTxnResp(browserSess, kVoteCommit, rc);
    browserSess->sessFlushVerb(browserSess);
  } else if (rc == RC_OK) {
    if (spec.fileSpec != nullptr) fmDeleteFileSpec(spec.fileSpec);
    dicuSendEndTxnResp(browserSess, kVoteCommit, 0);
  } else {
    classOverride.restore();
    result = failRequest(browserSess, privateWord, &spec, rec, rc, true);
  }
  return finish(result);
}

namespace {
const bool installed = (diSetHandler(dhBeginBackup, diBeginBackup),
                        diSetHandler(dhBackup, diBackup), true);
}  // namespace
