/*
 * Turns one backup request into something a driver can walk, or reports why it cannot be walked.
 * Steps hand results on through the backupSpec, so their order matters: the limits are set before
 * names are measured, a rename is settled before the file space is registered, and the server's
 * state is looked up by the fsID found there after registration. Work that involves the server
 * runs under the session's sharing lock, which is given back before the operand's path is opened
 * locally. Failures past the session check and the limits go to the status callback and come back
 * as RC_BA_REPORTED.
 */
#include "common/ba/walk/baprep.h"

#include <cstring>
#include <new>

#include "common/ba/status/txnblock.h"
#include "common/ba/walk/bapipecalls.h"
#include "common/ba/walk/incrwalk.h"
#include "common/ba/walk/namecaps.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/filem/fsstats.h"
#include "common/fio/fioattrib.h"
#include "common/fio/hlopen.h"
#include "common/fio/pbbind.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/pol/ieoptval.h"
#include "common/pol/inclexcl.h"
#include "common/signon/sesscntl.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/fssubsys.h"
#include "common/unxsvc/psstubs.h"

namespace {

constexpr unsigned FUNC_LOGICAL_GROUPING = 15;

constexpr int CB_FS_RENAME_PROMPT = 86;
// Returned when the file space has no entry in the correlation table after its registration.
constexpr int RC_BA_FS_UNKNOWN = 133;

// Backup types that register no file space with the server.
bool registersFs(dsBackType_t t) {
  return t != BACKTYPE_NAS_DIFF && t != BACKTYPE_NAS_FULL && t != BACKTYPE_MONITOR &&
         t != BACKTYPE_MAIL && t != BACKTYPE_DATABASE;
}

// Status code (66 failed, 68 examined) naming the request's file
// specification with rc.
void reportRequest(baStatusCallback_t cb, void* data, int code, fileSpec_t* fs, int rc) {
  if (cb == nullptr) return;
  // Zeroed so that the fields not set here reach the callback as 0. The item lives on the stack,
  // so a callback may not keep its address.
  TxnBlock item{};
  item.itemKind = TXN_ITEM_FILE;
  item.fileSpec = fs;
  item.itemRc = rc;
  cb(code, &item, data);
}

size_t textLen(const char* s) { return s ? strlen(s) : 0; }

// 128 for a path beyond the longest path whose name fits, 119 for a name
// beyond the longest name (whatever the path), else 0.
int checkNameLengths(const backupSpec* spec) {
  const fileSpec_t* fs = spec->fileSpec;
  const size_t hl = textLen(fs->hl);
  // The name is counted without the delimiter it starts with.
  size_t ll = textLen(fs->ll);
  // A name "/a.txt" counts 5 characters, not 6. An empty or null name stays at 0 and its first
  // character is not read.
  if (ll && fs->ll[0] == fs->dirDelimiter) --ll;
  // The limits are inclusive: under the short limit a name of 256 passes and one of 257 fails. The
  // name is tested first, so an operand over both limits fails for its name.
  if (ll > spec->nameLimits[1]) return RC_FILE_NAME_TOO_LONG;
  if (hl > spec->nameLimits[2]) return RC_OPERAND_TOO_LONG;
  return RC_OK;
}

// With a group leader it is the leader's file space that gets registered, not the one of the
// request's own operand.
int registerFs(Sess_o* sess, backupSpec* spec) {
  char name[FS_NAME_MAX + 1] = "";
  if (!spec->hasGroupLeader)
    return fsPrepareFilespace(sess, spec->corrCTable, spec->corrSTable, spec->fileSpec, name,
                              "baPrepareRequest");
  const int rc = fsPrepareFilespace(sess, spec->corrCTable, spec->corrSTable, spec->groupLeader,
                                    name, "baPrepareRequest");
  if (rc == RC_OK) {
    // readFsState searches by the operand's own fsID, so without this copy a grouped request would
    // not look up the leader's file space.
    spec->fileSpec->fsID = spec->groupLeader->fsID;
    spec->fileSpec->fsCsType = spec->groupLeader->fsCsType;
  }
  return rc;
}

// The server's last backup of the file space and, for the incremental and
// the by-date incremental, whether its server copy is whole.
int readFsState(Sess_o* sess, backupSpec* spec) {
  corrSTable_t* t = spec->corrSTable;
  fileSpec_t* fs = spec->fileSpec;
  // A missing table and a missing entry end alike, in RC_BA_FS_UNKNOWN.
  _CorrSInfo* e = t ? t->ctFindItem(t, fs->fsID, nullptr) : nullptr;
  if (e == nullptr) return RC_BA_FS_UNKNOWN;
  spec->lastBackupDate = t->ctGetBackCompleteDate(t, e);
  const dsBackType_t type = spec->backType;
  if (type == BACKTYPE_INCREMENTAL || type == BACKTYPE_INCR_BY_DATE) {
    spec->fsIntegrityRc = t->ctCheckFSIntegrity(sess, t, fs->fs);
    spec->fsIntegral = spec->fsIntegrityRc == 0 ? 1 : 0;
    // A failed check does not fail the request: it goes on with the journal switched off, and the
    // reason stays in fsIntegrityRc.
    if (!spec->fsIntegral) spec->journaled = 0;
  }
  // A request for the entire file space skips this unless it is limited to files or to
  // directories; a by-date incremental skips it in every case.
  if (type != BACKTYPE_INCR_BY_DATE && (fs->fsBasicType == 2 || fs->fsBasicType == 4) &&
      (!spec->isEntireFilespace || spec->filesOnly || spec->dirsOnly)) {
    fmSetLongNameInfo(fs, 3);
    fmSetRenameToNameSpace(fs, fs->nameSpace);
  }
  return RC_OK;
}

// Only a plain incremental takes the INCLUDE.FS values; other types just get the disk cache
// switched off. A setting the statement does not give leaves the specification's value as it was.
void applyIncludeFs(Sess_o* sess, backupSpec* spec) {
  if (spec->backType != BACKTYPE_INCREMENTAL) {
    spec->diskCacheMethod = 0;
    return;
  }
  clientOptions* opts = sess ? sess->sessGetOptions(sess) : nullptr;
  DccIEOptValFs* v = BaHandleFileSpaceInclExcl(opts, spec->fileSpec);
  if (v == nullptr) return;
  if (v->memEffGiven) spec->inventoryMode = v->memEff ? 2 : 1;
  if (v->memEffDiskGiven) spec->diskCacheMethod = v->diskCacheMethod ? 1 : 0;
  if (v->diskCacheLocGiven) {
    // An empty location falls back to the file-space name. A null name becomes "", because %s must
    // not be given a null pointer.
    const char* loc = v->diskCacheLoc[0] ? v->diskCacheLoc : spec->fileSpec->fs;
    snprintf(spec->diskCacheLocation, sizeof spec->diskCacheLocation, "%s", loc ? loc : "");
  }
}

void loadFsStats(backupSpec* spec) {
  // Statistics already attached are kept, so a second call neither leaks nor reloads them.
  if (spec->isFileList || spec->groupFsId != 0 || spec->fsStats != nullptr) return;
  const char* name = spec->fileSpec->fs ? spec->fileSpec->fs : "";
  // Running out of memory here is tolerated: fsStats stays null and the request goes on.
  spec->fsStats = new (std::nothrow) fsStatsObject(name, 0);
  if (spec->fsStats) spec->fsStats->LoadStatsFromIniFile();
}

// The file-space steps: renaming, registration and the server's state.
int prepareFs(Sess_o* sess, backupSpec* spec, baStatusCallback_t cb, void* data) {
  int rc = RC_OK;
  const uint32_t ot = spec->objectType;
  if (ot == BAOBJ_FILE || ot == BAOBJ_DIR || ot == BAOBJ_FILESPACE || ot == BAOBJ_RENAMED_DIR) {
    fmParseUncName(spec->fileSpec, 0);
    rc = baHandleFsRename(sess, spec, cb, data);
  } else if (ot & BAOBJ_SYSOBJ_MASK) {
    // Set before the type is tested below, so a system object is registered as a selective backup
    // and its server state is not read.
    spec->backType = BACKTYPE_SELECTIVE;
    rc = psPrepareObjectForBackup(spec, spec->fileSpec);
  }
  // Types without a file space on the server stop here with success. Object types that matched
  // neither branch above arrive with rc still 0 and are registered as usual.
  if (rc != RC_OK || !registersFs(spec->backType)) return rc;
  if ((rc = registerFs(sess, spec)) != RC_OK) return rc;
  if (spec->backType == BACKTYPE_DATABASE) return RC_OK;
  const dsBackType_t t = spec->backType;
  if (t == BACKTYPE_INCREMENTAL || t == BACKTYPE_INCR_BY_DATE || t == BACKTYPE_APP_CHANGED ||
      t == BACKTYPE_GROUP_DIFF)
    rc = readFsState(sess, spec);
  return rc;
}

// A link on the way to a file-level operand is judged before anything of
// the operand is read or sent: one the backup does not follow is refused
// here, by name with its reason, so that no directory is sent in its place
// and no object below it is tried. Every other failure to reach the operand
// is its walk's to report.
int checkOperandPath(backupSpec* spec) {
  const uint32_t ot = spec->objectType;
  // A remote request names a path on another node, so opening it on this machine would judge the
  // wrong object.
  if (spec->remote ||
      !(ot == BAOBJ_FILE || ot == BAOBJ_DIR || ot == BAOBJ_FILESPACE || ot == BAOBJ_RENAMED_DIR))
    return RC_OK;
  const char* dir = baWalkStartName(spec);
  if (dir == nullptr) return RC_NO_MEMORY;
  // Starts at -1 so that a failed open closes nothing. The directory is opened only to test the
  // way to it, and the descriptor is not kept.
  int fd = -1;
  psRefusedLink_t refused;
  const int rc = psOpenDirByRule(dir, BA_OPERAND_LINKS, &fd, &refused);
  if (fd >= 0) psClose(fd);
  if (rc != RC_SYMLINK) return RC_OK;
  const char* name = fmGetFullName(spec->fileSpec);
  hlReportRefusedLink(&refused, name != nullptr ? name : dir, HL_LINKS_OF_BACKUP);
  return RC_SYMLINK;
}

}  // namespace

int SetNameLimits(Sess_o* sess, backupSpec* spec) {
  // A second call reuses the array but works the values out again, since they depend on the
  // session and on the backup type.
  if (spec->nameLimits == nullptr) {
    spec->nameLimits =
        static_cast<uint16_t*>(rvqMalloc(3 * sizeof(uint16_t), __FILE__, __LINE__));
    if (spec->nameLimits == nullptr) return RC_NO_MEMORY;
  }
  // The path limit grows only together with the name limit. Without FUNC_LONG_LL the pair is 256
  // and 1024; with it the name gets 512, and the path gets 8192 only if all the conditions below
  // hold, so an archive ends with 512 and 1024.
  uint16_t name = BA_NAME_MAX_SHORT, path = BA_PATH_MAX_SHORT;
  if (sess->sessTestFuncMap(sess, FUNC_LONG_LL)) {
    name = BA_NAME_MAX_LONG;
    // Archive copies keep the shorter path whatever both sides offer.
    if (sess->sessTestFuncMap(sess, FUNC_LEVEL_55) &&
        sess->sessTestClientFuncMap(sess, CLIENT_FUNC_LONG_NAME) &&
        spec->backType != BACKTYPE_ARCHIVE && !TEST_DISABLE_LONG_NAME.set)
      path = BA_PATH_MAX_LONG;
  }
  spec->nameLimits[0] = 0;
  spec->nameLimits[1] = name;
  spec->nameLimits[2] = path;
  return RC_OK;
}

int baPrepareRequest(Sess_o* sess, backupSpec* spec, fifoObject* queue, baStatusCallback_t cb,
                     void* data) {
  baPipe().sessLock(queue, sess);
  int rc = CheckSession(sess, SESS_CHECK_ONLY);
  if (rc == RC_OK) rc = SetNameLimits(sess, spec);
  // These failures are returned as they are, with no callback, so the caller still has to report
  // them.
  if (rc != RC_OK) {
    sess->sessLock(sess, FREELOCK);
    return rc;
  }
  rc = checkNameLengths(spec);
  if (rc == RC_OK) {
    SetLogicalFileGroupingFlag(sess->sessTestFuncMap(sess, FUNC_LOGICAL_GROUPING));
    rc = prepareFs(sess, spec, cb, data);
    // Comes after prepareFs because that may change the backup type this step tests. It and the
    // statistics run even when prepareFs failed, and neither touches rc.
    applyIncludeFs(sess, spec);
    loadFsStats(spec);
  }
  sess->sessLock(sess, FREELOCK);
  if (rc == RC_OK) rc = checkOperandPath(spec);
  if (rc == RC_OK) return RC_OK;
  // The operand behind a refused link was looked at, and fails.
  if (rc == RC_SYMLINK) reportRequest(cb, data, BA_CB_PROCESSED, spec->fileSpec, 0);
  // The real reason travels in the item; the caller sees only RC_BA_REPORTED and so does not
  // report the failure twice.
  reportRequest(cb, data, BA_CB_FAILED, spec->fileSpec, rc);
  return RC_BA_REPORTED;
}

// Settles whether the server's file space is renamed before this backup uses it. Returning 0 means
// the request may go on, renamed or not.
int baHandleFsRename(Sess_o* sess, backupSpec* spec, baStatusCallback_t cb, void* data) {
  fsRenameState_t decision = FSRS_UNKNOWN;
  int rc = fsGetFsRenameState(sess, &decision);
  if (rc != RC_OK) return rc;
  if (decision == FSRS_NO_DECISION || decision == FSRS_NO_RENAME_NOW) return RC_OK;
  uint32_t id = 0;
  int found = 0;
  fsRenameState_t fsState = FSRS_UNKNOWN;
  rc = fsGetFsRenameId(sess, spec->fileSpec, &id, spec->corrSTable, &found, &fsState);
  if (rc != RC_OK || !found) return rc;
  // A file space marked FSRS_MB_CHECK is always a candidate. One marked FSRS_MB_NO_RENAME is taken
  // up again only under FSRS_RENAME_ALL_SRV, so a prompt setting does not ask about it.
  if (!(fsState == FSRS_MB_CHECK ||
        (fsState == FSRS_MB_NO_RENAME && decision == FSRS_RENAME_ALL_SRV)))
    return RC_OK;
  if (decision == FSRS_PROMPT) {
    TxnBlock item{};
    item.itemKind = TXN_ITEM_FILE;
    item.fileSpec = spec->fileSpec;
    // With no callback there is nobody to ask, and the answer is taken as RC_ABORT.
    decision = fsSwitchRcToFsrs(cb ? cb(CB_FS_RENAME_PROMPT, &item, data) : RC_ABORT);
  }
  if (decision == FSRS_STOP) return RC_ABORT;
  return fsUpdFilespace(sess, spec->fileSpec, id, spec->corrSTable, decision);
}

int BindGroupPolicy(backupSpec* spec, Sess_o* sess) {
  policyObject_t* pol = sess->sessGetPolicy(sess);
  if (spec->hasGroupLeader) {
    // The leader's attributes are read first because the binding below is handed them.
    const int rc = fioGetObjectAttrib(spec->groupLeader, spec->groupLeaderAttrib);
    if (rc != RC_OK) return rc;
    pbFileBind(pol, fmGetFullName(spec->groupLeader), spec->groupLeaderAttrib, 0,
               spec->fileSpec->objectType);
  } else if (spec->groupBackup && spec->fileSpec->isSystemObject && spec->groupLeaderAttrib) {
    // No attributes are read in this case: the binding uses the groupLeaderAttrib the caller
    // supplied, which is why it is tested for null above.
    pbFileBind(pol, fmGetFullName(spec->fileSpec), spec->groupLeaderAttrib, 0,
               spec->fileSpec->objectType);
  }
  return RC_OK;
}

// For file space "/home" and delimiter '/' the key is "/home/IE_FS/IE_FS", 17 characters, so out
// needs at least 18 bytes. An unset delimiter counts as '/'.
size_t baIncludeFsKey(fileSpec_t* fs, char* out, size_t outSize) {
  const char* vol = fs->fs ? fs->fs : "";
  const char d = fs->dirDelimiter ? fs->dirDelimiter : '/';
  const int n = snprintf(out, outSize, "%s%cIE_FS%cIE_FS", vol, d, d);
  // snprintf returns the length it wanted to write, so a value of outSize or more means the key
  // was cut. A cut key could match the wrong statement, so out is emptied instead.
  if (n < 0 || static_cast<size_t>(n) >= outSize) {
    if (outSize) out[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n);
}

DccIEOptValFs* BaHandleFileSpaceInclExcl(clientOptions* opts, fileSpec_t* fs) {
  if (opts == nullptr || opts->inclExcl == nullptr || fs == nullptr) return nullptr;
  // The two suffixes take 12 characters and the terminator one, so a name of FS_NAME_MAX
  // characters still fits.
  char key[FS_NAME_MAX + 16];
  if (baIncludeFsKey(fs, key, sizeof key) == 0) return nullptr;
  auto* ie = static_cast<inclExclObj*>(opts->inclExcl);
  int found = 0;
  DccIEOptVal* v = ie->checkIncludeExcludeForOptValues(ieListMain, key, FUNC_IE_FS,
                                                       fs->bIsFSCaseSensitive, &found);
  // A match whose value is of another class gives null, the same as no match.
  return found ? dynamic_cast<DccIEOptValFs*>(v) : nullptr;
}
