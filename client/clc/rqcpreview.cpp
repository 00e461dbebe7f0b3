/*
 * Takes the command's operands, or the single FILELIST name, one by one and hands a request for
 * each to Preview, which writes through one open preview file. RqcPreview first makes the checks
 * that need no cleanup (session, sub-command, prompt, operands, copy group), then sets up the
 * tables, the memory pool and the mount list that all passes share. In a pass the operand is
 * parsed and shaped, IsPathValid decides whether it can be walked, and only then does Preview run.
 * rqcPrevCleanup undoes the shared set-up on each exit after the tables are requested.
 */
#include "client/clc/rqcpreview.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "client/clc/clcsupport.h"
#include "client/clc/clcutil.h"
#include "client/clc/cmdtables.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcmain.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/status/dccrcmap.h"
#include "common/ba/walk/baobject.h"
#include "common/ba/walk/preview.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/mempool.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psfsquery.h"
#include "common/unxsvc/psmount.h"
#include "common/ut/clntmisc.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rqcpreview.cpp";

namespace {

constexpr int kMsgPreviewAsk = 10009;
constexpr int kMsgPreviewAskMore = 11118;
constexpr int kMsgPreviewWritten = 10010;
constexpr int kMsgStopped = 1074;
constexpr int kMsgNoOperand = 1079;
constexpr int kMsgBadOperand = 1081;
constexpr int kMsgNoBackupCopyGroup = 1263;
constexpr int kMsgPathMissing = 1076;
constexpr int kMsgAccessDenied = 1087;
constexpr int kMsgFsUnavailable = 1048;
constexpr int kRcRawFs = 992;
constexpr int kRcMissingSymlinkTarget = 106;
constexpr int kRcFsUnavailable = 4158;
constexpr int kRcUserStopped = 101;
constexpr int kRcNotAFile = 104;

RvqcGlobalCB_t* cb() { return &rvqcCB; }

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }
bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

void report(int rc, Sess_o* sess, const char* name) {
  ProcessError2(rc, sess, const_cast<char*>(name), nullptr, nullptr, 0,
                const_cast<char*>(trSrcFile), __LINE__);
}

// Names a UNC share ("\\host\share" or "//host/share").
bool isUnc(const char* fs) {
  // The tests run left to right, so for "/" the comparison already fails on the terminator in
  // fs[1] and fs[2] is not read. "//host/share" passes, while "//" alone fails because nothing
  // follows the two slashes.
  return fs != nullptr && (fs[0] == '\\' || fs[0] == '/') && fs[1] == fs[0] && fs[2] != '\0';
}

// Reads the flag from the header of the session's node policy set. A missing policy object or
// header counts as no copy group, and RqcPreview makes this check for an archive preview too.
bool hasBackupCopyGroup(Sess_o* sess) {
  policyObject_t* pol = sessGetPolicy(sess);
  pmPolicyHdr* hdr = pol != nullptr ? pol->psqGetPolHdr(pol, psqNodeSet) : nullptr;
  return hdr != nullptr && hdr->hasBackupCG != 0;
}

}  // namespace

// Fits whatever stage the set-up has reached, with -1 and null marking what does not exist yet.
// rqcSetRunning is reset in every case, even when the tables themselves failed.
void rqcPrevCleanup(int pool, corrCTable_t* clientTable, corrSTable_t* serverTable) {
  if (pool != -1) rvqpDestroy(pool, trSrcFile, __LINE__);
  if (clientTable != nullptr) delete_CorrCTable(clientTable);
  if (serverTable != nullptr) delete_CorrSTable(serverTable);
  rqcSetRunning(nullptr, nullptr);
}

int IsPathValid(fileSpec_t* spec) {
  fileSpec_t* copy = fmFileSpecDup(spec);
  if (copy == nullptr) return -1;
  if (clmAnyWildCards(orEmpty(copy->ll))) fmSetFileName(copy, "");
  int rc = 0;
  // A directory part without a file name has to exist and be a directory. A full name, or a root
  // with neither part, only has to pass the access check.
  if (empty(copy->ll) && !empty(copy->hl)) {
    Attrib attr{};
    rc = fioGetAttrib(copy, &attr, 1);
    if (rc == 0 && (attr.type & ATTRIB_KIND_MASK) != ATTRIB_KIND_DIR) {
      nlfprintf(stderr, kMsgPathMissing, orEmpty(fmGetFullName(copy)));
      fmDeleteFileSpec(copy);
      return -1;
    }
  } else {
    rc = fioCheckFileAccess(copy, 0);
  }
  // A link that points nowhere is previewed as it is.
  if ((rc == kRcMissingSymlinkTarget || rc == RC_NOT_FOUND) && !empty(copy->ll) &&
      fioIsSymlinkToNowhere(copy))
    rc = 0;
  if (rc == 0) {
    fmDeleteFileSpec(copy);
    return 0;
  }
  // Three codes have a fixed message; the others are mapped by DccRCMap and get the name parts as
  // inserts. The missing-path message uses the copy, so for a wildcard operand it names the
  // directory and not the pattern.
  switch (rc) {
    case kRcMissingSymlinkTarget: nlfprintf(stderr, kMsgAccessDenied); break;
    case RC_NOT_FOUND: nlfprintf(stderr, kMsgPathMissing, orEmpty(fmGetFullName(copy))); break;
    case kRcFsUnavailable: nlfprintf(stderr, kMsgFsUnavailable, orEmpty(spec->fs)); break;
    default:
      nlfprintf(stderr, DccRCMap::ccMap(rc), orEmpty(spec->fs), orEmpty(spec->hl),
                orEmpty(spec->ll));
  }
  fmDeleteFileSpec(copy);
  return -1;
}

int RqcPreview(Sess_o* session) {
  RvqcGlobalCB_t* c = cb();
  if (const int rc = CheckSession(session, SESS_LOAD_POLICY)) {
    report(rc, session, nullptr);
    return 1;
  }
  dsBackType_t backupType;
  if (c->subCmdCode == SUB_ARCHIVE) {
    backupType = BACKTYPE_ARCHIVE;
  } else if (c->subCmdCode == SUB_BACKUP) {
    backupType = BACKTYPE_SELECTIVE;
  } else {
    printf("Unknown function for preview function.  Please refer to manual.\n");
    return -1;
  }
  if (!IsQuietModeSet()) {
    nlprintf(kMsgPreviewAsk);
    nlprintf(kMsgPreviewAskMore);
    if (!PromptYN()) {
      nlprintf(kMsgStopped);
      return kRcUserStopped;
    }
  }
  // Zeroed at the start because with FILELIST the iterator is not started, yet GetNextDomain is
  // still called on it at the end of a pass.
  domainIterator_t it{};
  if (!c->fileListGiven && StartDomainIterator(&it, c->operandCount, nullptr) != 0) {
    nlfprintf(stderr, kMsgNoOperand);
    return -1;
  }
  if (!hasBackupCopyGroup(session)) {
    nlfprintf(stderr, kMsgNoBackupCopyGroup);
    return -1;
  }
  corrCTable_t* clientTable = new_CorrCTable();
  corrSTable_t* serverTable =
      new_CorrSTable(sessGetString(session, SESS_NODE_NAME), nullptr, 0, 0, nullptr, 0);
  if (clientTable == nullptr || serverTable == nullptr) {
    rqcPrevCleanup(-1, clientTable, serverTable);
    report(RC_NO_MEMORY, session, nullptr);
    return RC_NO_MEMORY;
  }
  const int pool = rvqpCreate(4, trSrcFile, __LINE__);
  if (pool == -1) {
    rqcPrevCleanup(-1, clientTable, serverTable);
    report(RC_NO_MEMORY, session, nullptr);
    return RC_NO_MEMORY;
  }
  void* mountList = nullptr;
  fsGetMountEntries(&mountList, pool);
  // The file specification reads mount points in the attribute layer's form:
  // each mounted file system by the identity of its mount point.
  std::vector<fioMountEntry_t> mounts;
  for (auto* m = static_cast<fsMountListEntry*>(mountList); m != nullptr; m = m->next) {
    fioMountEntry_t e{};
    e.name = m->fsName;
    e.dev = m->devId;
    e.ino = m->mntInode;
    e.byIdentity = 1;
    e.isVirtual = m->isVirtualMountPoint ? 1 : 0;
    mounts.push_back(e);
  }
  // Linked only after the last push_back: a growing vector moves its elements, and pointers taken
  // earlier would dangle. Writing the bound as i + 1 < size keeps an empty vector from
  // underflowing, and the last entry keeps its null next.
  for (size_t i = 0; i + 1 < mounts.size(); ++i) mounts[i].next = &mounts[i + 1];
  if (const int rc = clientTable->ctGetTable(clientTable, PS_MNT_ALL, nullptr, nullptr, nullptr)) {
    rqcPrevCleanup(pool, clientTable, serverTable);
    report(rc, session, nullptr);
    return rc;
  }
  const bool console = strcasecmp(c->outputFile, "<CONSOLE>") == 0;
  if (console) PrepareOutput();
  FILE* file = nullptr;
  if (const int rc = previewFileOpen(c->previewFile, &file)) {
    rqcPrevCleanup(pool, clientTable, serverTable);
    return rc;
  }

  // rc holds the code that ended the walk. anyFailed also remembers rejections the loop went past,
  // such as a failed IsPathValid, which leave rc at 0. Either one turns the result into 4.
  int rc = 0;
  bool anyFailed = false;
  for (;;) {
    char* name = c->fileListGiven ? c->fileListName : it.entry;
    TRACE(TR_GENERAL, "RqcPreview: operand '%s'\n", orEmpty(name));
    int prc = 0;
    fileSpec_t* spec = parseBackOperand(name, &prc, 0);
    if (spec == nullptr) {
      // A parse failure without a code of its own becomes RC_INVALID_PARM. Unlike the rejections
      // further down it ends the walk, so later operands are not looked at.
      rc = prc != 0 ? prc : RC_INVALID_PARM;
      report(rc, session, name);
      if (rc == RC_NO_MEMORY) {
        previewFileClose(&file);
        rqcPrevCleanup(pool, clientTable, serverTable);
        return RC_NO_MEMORY;
      }
      anyFailed = true;
      break;
    }
    _CorrCInfo* entry = clientTable->ctFindItem(clientTable, nullptr, spec->fs, nullptr);
    fmSetFSCaseSensitivity(spec, entry);
    const bool fsOnly = empty(spec->hl) && empty(spec->ll);
    if (c->fileListGiven) {
      Attrib attr{};
      if (fioGetAttrib(spec, &attr, 1) != 0 || (attr.type & ATTRIB_KIND_MASK) != ATTRIB_KIND_FILE) {
        fmDeleteFileSpec(spec);
        previewFileClose(&file);
        rqcPrevCleanup(pool, clientTable, serverTable);
        report(kRcNotAFile, session, name);
        return kRcNotAFile;
      }
    }
    const char delim[] = {spec->dirDelimiter, '\0'};
    const bool rootOrUnc = isUnc(spec->fs) || strcmp(orEmpty(spec->fs), delim) == 0;
    if (entry != nullptr) {
      const char* type = clientTable->ctGetFilespaceType(clientTable, entry);
      if (type != nullptr && strcmp(type, "RAW") == 0) {
        report(kRcRawFs, session, name);
        fmDeleteFileSpec(spec);
        if (GetNextDomain(&it) != 0) break;
        continue;
      }
    }
    bool next = true;
    if (!rootOrUnc && fsOnly) {
      nlfprintf(stderr, kMsgBadOperand, name);
      anyFailed = true;
      fmDeleteFileSpec(spec);
    } else {
      if (c->fileListGiven) spec->isFileListObj = 1;
      if (c->snapshotRootGiven) {
        fmSetVolNameAlias(spec, c->virtualFsName);
        fmSetSpecUseVolAlias(spec, 1);
        spec->isSnapshotRoot = 1;
      }
      // The root alone previews everything below it.
      if (rootOrUnc && fsOnly) {
        const char all[] = {spec->dirDelimiter, '*', '\0'};
        fmSetFileName(spec, all);
      }
      fmSetMountEntry(spec, mounts.empty() ? nullptr : mounts.data());
      backupSpec request = baInitDefaultSpec(spec, backupType);
      request.previewFileName = c->previewFile;
      request.filter = c->previewFilter;
      request.consoleOutput = console ? 1 : 0;
      request.isWildcarded = clmAnyWildCards(fmGetFullName(spec)) ? 1 : 0;
      const char allInDir[] = {spec->dirDelimiter, '*', '\0'};
      request.isFullyWildcarded =
          request.isWildcarded && strcmp(orEmpty(spec->ll), allInDir) == 0 ? 1 : 0;
      request.dirsOnly = c->dirsOnly;
      request.filesOnly = c->filesOnly;
      if (request.isWildcarded && !request.isFullyWildcarded && !c->dirsOnly) request.filesOnly = 1;
      request.traverse = c->traverse;
      // A path that fails here has had its message already and only marks the run as failed. A
      // nonzero code from Preview ends the loop instead, leaving out the remaining operands.
      if (IsPathValid(spec) != 0) {
        anyFailed = true;
      } else {
        rc = Preview(session, &request, file);
        if (rc != 0) next = false;
      }
      fmDeleteFileSpec(spec);
    }
    if (!next || GetNextDomain(&it) != 0) break;
  }
  previewFileClose(&file);
  nlprintf(kMsgPreviewWritten, c->previewFile);
  rqcPrevCleanup(pool, clientTable, serverTable);
  return rc != 0 || anyFailed ? 4 : 0;
}
