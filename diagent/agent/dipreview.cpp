/*
 * Serves one preview request from the browser: the handler checks the session, reads the request,
 * settles the output file and runs Preview over the requested file specification. A preview may
 * span several requests, so its record, with the controller and both filespace tables, is kept in
 * a thread slot until a request marked finished or a failure releases it. The output file is
 * opened anew by each request, and the file specification is rebuilt each time. Once the file is
 * open, an early exit has to close it, directly or through prevCleanup, before the browser gets
 * its answer.
 */
#include "diagent/agent/dipreview.h"

#include <fcntl.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/walk/baobject.h"
#include "common/ba/walk/preview.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psfsquery.h"
#include "common/unxsvc/psmount.h"
#include "common/ut/errlog.h"
#include "common/ut/trace.h"
#include "diagent/agent/agentstart.h"
#include "diagent/agent/diapisign.h"
#include "diagent/agent/dibackup.h"
#include "diagent/agent/dimap.h"
#include "diagent/dicu/dicubackup.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "dipreview.cpp";

namespace {

constexpr unsigned char kVoteAbort = 2;
constexpr int kRcNoBackupClass = 184;
constexpr int kRcNoArchiveClass = 186;
constexpr int kMsgPreviewWritten = 10010;
// 1024 characters plus the terminator; diPreviewFileName refuses a longer path rather than cutting
// it.
constexpr size_t kNameSize = 1025;  // the longest preview file name and its terminator

Thread_o* threadManager() {
  return GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
}

clientOptions* optionsOf(Sess_o* s) {
  return s != nullptr && s->sessGetOptions != nullptr ? s->sessGetOptions(s) : nullptr;
}

// Needs a doubled separator and at least one character after it: "//srv" passes, "//" and "/" do
// not. The tests run left to right, so a short string is never read past its terminator.
bool isUnc(const char* fs) {
  return fs != nullptr && (fs[0] == '\\' || fs[0] == '/') && fs[1] == fs[0] && fs[2] != '\0';
}

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// Ends a preview. The thread slot is emptied before the record is freed, so no later lookup there
// finds a dead pointer. The stream is taken by reference and set to null, which is how diPreview
// knows afterwards that both file and record are gone. With a null record it returns early and
// leaves the stream open.
void prevCleanup(backupSpec* spec, controllerInfo_t* rec, FILE*& file) {
  if (Thread_o* thrd = threadManager()) thrd->setTSD(thrd, nullptr, DI_KEY_BACKUP_REC);
  if (spec != nullptr && spec->fileSpec != nullptr) {
    fmDeleteFileSpec(spec->fileSpec);
    spec->fileSpec = nullptr;
  }
  if (rec == nullptr) return;
  // The record must not hold the stream once it is closed, since diFreeRecord runs after the
  // fclose.
  if (rec->previewFile == file) rec->previewFile = nullptr;
  if (file != nullptr) fclose(file);
  file = nullptr;
  diFreeRecord(rec);
}

int endRequest(Sess_o* browserSess, int rc) {
  dicuSendEndTxnResp(browserSess, kVoteAbort, rc);
  return rc;
}

// The walk's operation kind by preview type.
cliFuncState_t operationKind(unsigned type) {
  // Any type other than selective and archive gives 2, including types diPreview refuses later:
  // the record is built before the type is checked.
  return type == BACKTYPE_SELECTIVE ? 0 : type == BACKTYPE_ARCHIVE ? 3 : 2;
}

// A new preview's record, stored in slot 6: null with *rc 102.
controllerInfo_t* newPreviewRecord(Sess_o* sess, unsigned type, int* rc) {
  // *rc is written only on failure, so the caller must pass it in as RC_OK. A failure after the
  // first allocation returns the partly built record together with the code, and the caller has to
  // release it with prevCleanup.
  auto* rec = new (std::nothrow) controllerInfo_t{};
  if (rec == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  rec->kind = DI_REC_PREVIEW;
  rec->controller = new (std::nothrow) DccBackupController();
  if (rec->controller == nullptr) {
    *rc = RC_NO_MEMORY;
    return rec;
  }
  if (Thread_o* thrd = threadManager()) thrd->setTSD(thrd, rec, DI_KEY_BACKUP_REC);
  clientOptions* o = optionsOf(sess);
  // Bit 1 is always set and 4 is added for collocation, so the result is 1 or 5. Without session
  // options there is no collocation, and the resource utilization passed below is 2.
  const int flags = 1 | (o != nullptr && o->opt.COLLOCATEBYFILESPEC ? 4 : 0);
  rec->controller->bacInit(threadManager(), &rec->operationDone, sess, sess, flags,
                           o != nullptr ? o->opt.RESOURCEUTILIZATION : 2, operationKind(type), 0);
  const char* node = sessGetString(sess, SESS_NODE_NAME);
  rec->serverFsTable = new_CorrSTable(const_cast<char*>(node != nullptr ? node : ""), nullptr, 0, 0,
                                      nullptr, 0);
  rec->localFsTable = new_CorrCTable();
  if (rec->serverFsTable == nullptr || rec->localFsTable == nullptr) {
    *rc = RC_NO_MEMORY;
    return rec;
  }
  if (rec->localFsTable->ctGetTable(rec->localFsTable, PS_MNT_LOCAL, nullptr, nullptr, nullptr) != 0)
    *rc = RC_NO_MEMORY;
  return rec;
}

// The policy is loaded under the session lock only when the session has none yet, then fetched
// again. If it is still missing, or has no header for the node's set, the answer is the same as
// for a missing copy group: 186 for archive, 184 for every other type.
int copyGroupCheck(Sess_o* sess, unsigned type) {
  policyObject_t* pol = sessGetPolicy(sess);
  if (pol == nullptr) {
    sessLock(sess, GETLOCK);
    CheckSession(sess, SESS_LOAD_POLICY);
    sessLock(sess, FREELOCK);
    pol = sessGetPolicy(sess);
  }
  pmPolicyHdr* hdr = pol != nullptr ? pol->psqGetPolHdr(pol, psqNodeSet) : nullptr;
  if (type == BACKTYPE_ARCHIVE)
    return hdr != nullptr && hdr->hasArchiveCG != 0 ? 0 : kRcNoArchiveClass;
  return hdr != nullptr && hdr->hasBackupCG != 0 ? 0 : kRcNoBackupClass;
}

// The machine's mount points in the form the file specification reads.
std::vector<fioMountEntry_t> mountEntries(int pool) {
  std::vector<fioMountEntry_t> mounts;
  void* list = nullptr;
  fsGetMountEntries(&list, pool);
  for (auto* m = static_cast<fsMountListEntry*>(list); m != nullptr; m = m->next) {
    fioMountEntry_t e{};
    e.name = m->fsName;
    e.dev = m->devId;
    e.ino = m->mntInode;
    e.byIdentity = 1;
    e.isVirtual = m->isVirtualMountPoint ? 1 : 0;
    mounts.push_back(e);
  }
  // The links are set only after the last push_back, because a growing vector moves its elements
  // and would leave earlier pointers dangling. With three entries, 0 points to 1 and 1 to 2, while
  // the last keeps the null from its initialisation. Writing i + 1 < size also keeps an empty
  // vector from wrapping below zero.
  for (size_t i = 0; i + 1 < mounts.size(); ++i) mounts[i].next = &mounts[i + 1];
  return mounts;
}

// The preview file of a later request: appended to, only while it is the
// agent's own regular file.
FILE* openForAppend(const char* name) {
  return psOpenOwnStream(name, O_WRONLY | O_APPEND | O_CREAT, "a", 0600);
}

}  // namespace

// Outside the library the result always lies directly in the log directory: "a.txt" with
// "/var/log" gives "/var/log/a.txt", and a name with a slash, "." or ".." is refused, as is a
// missing directory. The library takes a path with a slash as it stands, and a bare name without a
// log directory stays relative. An empty name becomes the default one. On refusal out holds an
// empty string, so outSize must be at least 1.
int diPreviewFileName(const char* requested, const char* logDir, bool library, char* out,
                      size_t outSize) {
  out[0] = '\0';
  std::string name = requested != nullptr ? requested : "";
  const bool hasSlash = name.find('/') != std::string::npos;
  if (!library && (hasSlash || name == ".." || name == "." || empty(logDir)))
    return RC_SYSTEM_RESOURCE;
  if (name.empty()) name = PREVIEW_DEFAULT_FILE;
  std::string full;
  if (hasSlash)
    full = name;
  else if (!empty(logDir))
    full = std::string(logDir) + "/" + name;
  else
    full = name;
  if (full.size() + 1 > outSize || full.size() + 1 > kNameSize) return RC_SYSTEM_RESOURCE;
  memcpy(out, full.c_str(), full.size() + 1);
  return 0;
}

int agentPreview(Sess_o* sess, Sess_o*, backupSpec* spec, DccBackupController*, FILE* file) {
  fileSpec_t* fs = spec->fileSpec;
  const char delim[] = {fs->dirDelimiter, '\0'};
  if (empty(fs->hl) && empty(fs->ll) &&
      ((fs->fs != nullptr && strcmp(fs->fs, delim) == 0) || isUnc(fs->fs))) {
    const char all[] = {fs->dirDelimiter, '*', '\0'};
    fmSetFileName(fs, all);
  }
  // Both are forced on here, overriding the subdirectory flag diPreview copied from the request.
  spec->traverse = 1;
  spec->isSubdirsIncluded = 1;
  TRACE(TR_INCLEXCL,
        "agentPreview: fs '%s' hl '%s' ll '%s' traverse %d filter %u filesOnly %d dirsOnly %d "
        "objectType %u wildcarded %d/%d subdirs %d entire %d\n",
        fs->fs ? fs->fs : "", fs->hl ? fs->hl : "", fs->ll ? fs->ll : "", spec->traverse,
        spec->filter, spec->filesOnly, spec->dirsOnly, spec->objectType, spec->isWildcarded,
        spec->isFullyWildcarded, spec->isSubdirsIncluded, spec->isEntireFilespace);
  return Preview(sess, spec, file);
}

// A failed session check returns its code before the request is read. Later refusals send the
// browser an abort vote with the code; some of them return 0 to the caller instead of that code.
int diPreview(Sess_o* sess, Sess_o* browserSess, void** privateWord) {
  sessLock(sess, GETLOCK);
  int rc = CheckSession(sess, SESS_CHECK_ONLY);
  sessLock(sess, FREELOCK);
  if (rc != RC_OK) return rc;

  FILE* file = nullptr;
  backupSpec spec{};
  dicuPreviewReq_t q;
  rc = dicuGetPreviewRequest(browserSess, &q);
  if (rc != RC_OK) return endRequest(browserSess, rc);

  clientOptions* o = optionsOf(sess);
  char name[kNameSize];
  rc = diPreviewFileName(q.prevFileName, o != nullptr ? o->ctl.logDir : nullptr, isLibrary != 0,
                         name, sizeof name);
  if (rc != RC_OK) {
    TRACE(TR_GENERAL, "diPreview: preview file name '%s' refused\n", q.prevFileName);
    return endRequest(browserSess, rc);
  }
  // The first request opens the file through previewFileOpen; later ones append, so the output of
  // a whole preview collects in one file.
  if (q.isFirst) {
    rc = previewFileOpen(name, &file);
    if (rc != RC_OK) return endRequest(browserSess, rc);
  } else {
    file = openForAppend(name);
    if (file == nullptr) {
      nlprintf(MSG_PREVIEW_OPEN_FAILED, name);
      return endRequest(browserSess, RC_SYSTEM_RESOURCE);
    }
  }

  // A backup between its requests keeps its record: the preview is refused.
  auto* rec = static_cast<controllerInfo_t*>(*privateWord);
  // A new record is stored in the thread slot and not in *privateWord, so a following request
  // depends on this second lookup.
  if (rec == nullptr) rec = diCurrentRecord();
  if (rec != nullptr && rec->kind != DI_REC_PREVIEW) {
    fclose(file);
    return endRequest(browserSess, RC_PROTOCOL_ERROR), 0;
  }
  *privateWord = rec;
  if (rec == nullptr) {
    rec = newPreviewRecord(sess, q.backupType, &rc);
    if (rec == nullptr) {
      fclose(file);
      return endRequest(browserSess, RC_NO_MEMORY);
    }
    if (rc != RC_OK) {
      prevCleanup(&spec, rec, file);
      *privateWord = nullptr;
      return endRequest(browserSess, RC_NO_MEMORY);
    }
  } else if (rec->localFsTable == nullptr || rec->serverFsTable == nullptr) {
    prevCleanup(&spec, rec, file);
    *privateWord = nullptr;
    return endRequest(browserSess, RC_NO_MEMORY);
  }
  const int pool = rvqpCreate(5, trSrcFile, __LINE__);
  if (pool == -1) {
    prevCleanup(&spec, rec, file);
    *privateWord = nullptr;
    return endRequest(browserSess, RC_NO_MEMORY);
  }
  // The pool now belongs to the record, which gains one per request; from here on no exit releases
  // it separately.
  rec->pools.push_back(pool);
  rec->previewFile = file;
  rec->serverSess = sess;
  if (q.fs[0] != '\0' && o != nullptr) o->opt.BACKUPREGISTRY = 0;

  rc = copyGroupCheck(sess, q.backupType);
  if (rc != RC_OK) {
    prevCleanup(&spec, rec, file);
    *privateWord = nullptr;
    dicuSendEndTxnResp(browserSess, kVoteAbort, rc);
    return 0;
  }

  fileSpec_t* fs = fmNewFileSpec(q.fs, q.hl, q.ll);
  if (fs == nullptr) {
    prevCleanup(&spec, rec, file);
    *privateWord = nullptr;
    return endRequest(browserSess, RC_NO_MEMORY);
  }
  fs->driveLetter = q.driveLetter[0];
  // This replaces the whole structure, so the request's values have to be assigned after it.
  spec = baInitDefaultSpec(fs, q.backupType);
  spec.isFullyWildcarded = q.fullyWildcarded;
  spec.isWildcarded = q.wildcarded;
  spec.isSubdirsIncluded = q.isSubdirsIncluded;
  spec.dirsOnly = q.dirsOnly;
  spec.filesOnly = q.filesOnly;
  spec.sparseTree = q.solveSparseTree;
  spec.isEntireFilespace = q.isEntireFilespace;
  spec.objectType = q.objectType;
  spec.filter = q.filter;
  spec.previewFileName = name;
  spec.corrSTable = rec->serverFsTable;
  spec.corrCTable = rec->localFsTable;
  spec.corrCEntry = nullptr;
  // The file specification points into this local vector during the walk; the pointer is taken
  // back right after it, before the specification is deleted or the vector goes.
  std::vector<fioMountEntry_t> mounts = mountEntries(pool);
  fmSetMountEntry(fs, mounts.empty() ? nullptr : mounts.data());
  if (_CorrCInfo* item = rec->localFsTable->ctFindItem(rec->localFsTable, nullptr, fs->fs, nullptr))
    fmSetFSCaseSensitivity(fs, item);

  if (q.backupType != BACKTYPE_SELECTIVE && q.backupType != BACKTYPE_ARCHIVE)
    rc = RC_PREVIEW_BAD_TYPE;
  else
    rc = agentPreview(sess, browserSess, &spec, rec->controller, file);
  fmSetMountEntry(fs, nullptr);

  if (rc == RC_OK && q.finished == 1) {
    nlprintf(kMsgPreviewWritten, name);
    prevCleanup(&spec, rec, file);
    *privateWord = nullptr;
    browserSess->sessFlushVerb(browserSess);
  } else if (rc == RC_OK) {
    // More requests will follow: only this request's file specification goes, while the record and
    // its tables stay for the next one.
    fmDeleteFileSpec(spec.fileSpec);
    spec.fileSpec = nullptr;
  } else {
    // A failure ends the whole preview, not just this request; the code itself is kept for the
    // response below.
    prevCleanup(&spec, rec, file);
    *privateWord = nullptr;
    char* text = nullptr;
    nlLogsprintfNoInserts(text, diMap(rc));
    if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
  }
  if (browserSess->sessSetSignOnThruApi != nullptr) browserSess->sessSetSignOnThruApi(browserSess, 0);
  // A preview never uses the NAS object of an interface sign-on: it goes
  // with the request.
  if (browserSess->sessSetPluginObjP != nullptr) diDropNasObject(browserSess);
  // The file is closed at the end of every request; the next one appends.
  if (file != nullptr) {
    // A non-null stream also means that the record is still alive: prevCleanup frees the record
    // and clears file together, so rec is not touched after it was freed.
    rec->previewFile = nullptr;
    fclose(file);
    file = nullptr;
  }
  dicuSendResponse(browserSess, rc);
  return 0;
}

namespace {
// The comma expression registers the handler during static initialisation and yields true, so the
// constant exists only for that side effect.
const bool installed = (diSetHandler(dhPreview, diPreview), true);
}  // namespace
