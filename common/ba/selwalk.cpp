/*
 * Backs up the objects that a selective specification names, one directory level for each call of
 * PrivSelBack. A level reads its entries into a directory list and a file list, hands them to
 * ProcList, then calls itself for the subdirectories it can enter. spec->fileSpec is shared by all
 * levels, so it is switched before ProcList and each nested call and put back afterwards. The
 * other entry points do no work here.
 */
#include "common/ba/selwalk.h"

#include <cstring>
#include <string>

#include "common/ba/incrwalk.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/mem/mempool.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "selwalk.cpp";

namespace {

constexpr unsigned CAP_TXN_FILES_ONLY = 18;
constexpr int RC_ACL_OTHER_A = 438;
constexpr int RC_ACL_OTHER_B = 439;
constexpr int RC_FS_NOT_READY = 933;
constexpr int RC_REPORTED_NOT_READY = 981;
constexpr int RC_TOO_DEEP = 281;

std::string str(const char* s) { return s != nullptr ? s : ""; }

// One level of the selective walk: the read copy lives in pool B with the
// file entries and goes before the descent; the walk copy and the directory
// list live in pool A while the subdirectories are walked. Every exit puts
// the caller's file specification back.
struct SelLevel {
  backupSpec* spec;
  fileSpec_t* saved;
  int poolA = -1, poolB = -1;
  fileSpec_t* walk = nullptr;  // in pool A
  fileSpec_t* read = nullptr;  // in pool B
  explicit SelLevel(backupSpec* s) : spec(s), saved(s->fileSpec) {}
  ~SelLevel() {
    spec->fileSpec = saved;
    dropB();
    if (poolA >= 0) rvqpDestroy(poolA, __FILE__, __LINE__);
  }
  void dropB() {
    if (poolB >= 0) rvqpDestroy(poolB, __FILE__, __LINE__);
    poolB = -1;
    read = nullptr;
  }
  SelLevel(const SelLevel&) = delete;
  SelLevel& operator=(const SelLevel&) = delete;
};

// A read failure the level reports: true to go on with the entries read.
bool selReadGoesOn(backupPrivObject_t* bo, fileSpec_t* fs, int rc, int* result) {
  *result = 0;
  if (rc == 0 || rc == RC_DIR_MISSING) return true;
  TRACE(TR_INCR, "PrivSelBack(): reading '%s%s' gave %d\n", str(fs->fs).c_str(),
        str(fs->hl).c_str(), rc);
  Attrib a{};
  switch (rc) {
    // A directory that is gone or closed to us ends this level quietly with 0, so the walk goes on
    // with its siblings.
    case RC_NOT_FOUND:
    case RC_ACCESS_DENIED:
      return false;
    // Here the code is also the result, so it travels up through the nested calls and ends the
    // whole walk.
    case RC_FILE_NAME_TOO_LONG:
    case RC_TOO_DEEP:
      fioGetObjectAttrib(fs, &a);
      baReportFailed(bo, fs, nullptr, &a, rc, 1);
      *result = rc;
      return false;
    // Reported, but the result stays 0, so only this directory is lost.
    case RC_BA_CORRUPTED:
    case RC_ACL_OTHER_A:
    case RC_ACL_OTHER_B:
      fioGetObjectAttrib(fs, &a);
      baReportFailed(bo, fs, nullptr, &a, rc, 1);
      return false;
    case RC_FS_NOT_READY:
      fioGetObjectAttrib(fs, &a);
      baReportFailed(bo, fs, nullptr, &a, RC_REPORTED_NOT_READY, 1);
      return false;
    default:
      *result = rc;
      return false;
  }
}

// Skipped directories are only not sent; PrivSelBack still descends into them.
bool dirsSkipped(backupPrivObject_t* bo, const backupSpec* spec) {
  if (spec->filesOnly) return true;
  Sess_o* sess = bo->sess;
  return spec->txnFilesOnly && sess != nullptr && sess->sessTestFuncMap != nullptr &&
         sess->sessTestFuncMap(sess, CAP_TXN_FILES_ONLY);
}

}  // namespace

int PrivSelBack(backupPrivObject_t* bo, backupSpec* spec) {
  const baWalkOps* ops = baGetWalkOps();
  SelLevel lv(spec);
  fileSpec_t* saved = lv.saved;
  lv.poolA = rvqpCreate(0, __FILE__, __LINE__);
  lv.poolB = rvqpCreate(0, __FILE__, __LINE__);
  if (lv.poolA < 0 || lv.poolB < 0) return RC_NO_MEMORY;
  lv.walk = fmMPCopyFileSpec(lv.poolA, saved);
  lv.read = fmMPCopyFileSpec(lv.poolB, saved);
  if (lv.walk == nullptr || lv.read == nullptr) return RC_NO_MEMORY;
  const std::string savedPath = str(saved->hl);
  const std::string savedName = str(saved->ll);

  S_DirEntNode* dirs = nullptr;
  S_DirEntNode* files = nullptr;
  int rc;
  // A plain name with subdirectories needs two reads: files under the given name, then directories
  // with the name emptied. A missing directory in the first read does not prevent the second,
  // whose code replaces it.
  if (spec->isSubdirsIncluded && !spec->isWildcarded) {
    rc = ops->readDir(bo, spec, lv.poolA, lv.poolB, lv.read, nullptr, &files, 0);
    if (rc == 0 || rc == RC_DIR_MISSING) {
      fmSetFileName(lv.read, "");
      rc = ops->readDir(bo, spec, lv.poolA, lv.poolB, lv.read, &dirs, nullptr, 1);
    }
  } else {
    if (spec->isWildcarded) fmSetFileName(lv.read, "");
    rc = ops->readDir(bo, spec, lv.poolA, lv.poolB, lv.read, &dirs, &files,
                      spec->isWildcarded);
  }
  // The reads may have run with an emptied name; the original is needed again for the error report
  // and for the file list.
  fmSetPathName(lv.read, savedPath.c_str());
  fmSetFileName(lv.read, savedName.c_str());
  int result = 0;
  if (!selReadGoesOn(bo, lv.read, rc, &result)) return result;

  const dsBackType_t type = spec->backType;
  rc = 0;
  if (!dirsSkipped(bo, spec)) {
    spec->fileSpec = lv.walk;
    rc = ProcList(bo, spec, 1, dirs, nullptr, type);
    if (rc != 0) return rc;
  }
  if (!spec->dirsOnly) {
    spec->fileSpec = lv.read;
    rc = ProcList(bo, spec, 2, files, nullptr, type);
    if (rc != 0) return rc;
  }
  spec->fileSpec = saved;
  // The file entries go before the descent, so a deep tree keeps only pool A for each level; files
  // and lv.read must not be used after this.
  lv.dropB();
  if (!spec->isSubdirsIncluded) return 0;

  const unsigned pathLimit = spec->nameLimits != nullptr ? spec->nameLimits[2] : BA_MAX_PATH;
  for (S_DirEntNode* d = dirs; d != nullptr; d = d->next) {
    if (d->unreadable) continue;
    // Nothing is put between the parts, so the entry's name has to bring its own delimiter:
    // "/home" and "/u" give "/home/u".
    const std::string below = savedPath + d->name;
    // With a limit of 1000, a path of 1000 bytes is walked and one of 1001 is reported and passed
    // over.
    if (below.size() > pathLimit) {
      const std::string text = "PrivSelBack(): The destination object '" + str(saved->fs) +
                               savedPath + d->name + "' exceeds maximum path length " +
                               std::to_string(pathLimit) + ". Skipping directory ...\n";
      TRACE(TR_INCR, "%s", text.c_str());
      ops->logError(text.c_str());
      fmSetPathName(lv.walk, below.c_str());
      fmSetFileName(lv.walk, "");
      baReportFailed(bo, lv.walk, nullptr, &d->attrib, RC_FILE_NAME_TOO_LONG, 1);
      continue;
    }
    fmSetPathName(lv.walk, below.c_str());
    // The original name or pattern applies again in each subdirectory.
    fmSetFileName(lv.walk, savedName.c_str());
    spec->fileSpec = lv.walk;
    rc = PrivSelBack(bo, spec);
    spec->fileSpec = saved;
    if (rc != 0) return rc;
  }
  return 0;
}

// The file layer of this platform reads no non-file objects.
int PrivFullBack(backupPrivObject_t*, backupSpec*) { return RC_NOT_SUPPORTED; }

int ProcRoot(backupPrivObject_t*, backupSpec*, fileSpec_t*, nfDate*, dsBackType_t, char*) {
  return RC_NOT_SUPPORTED;
}

int ProcBase(backupPrivObject_t*, backupSpec*, nfDate*, dsTriState_t*) { return RC_NOT_SUPPORTED; }

// Directory-services file specifications do not occur on this platform.
int ProcNDSSchema(backupPrivObject_t*, fileSpec_t* fs, nfDate*, dsBackType_t, char*) {
  (void)fs;
  // Gives 0 where its neighbours refuse, so a caller carries on as if the step were done.
  return 0;
}
