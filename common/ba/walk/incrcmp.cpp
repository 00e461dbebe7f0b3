// The comparisons of the incremental by date and of selective backups and
// archives: they look at the local object only and always advance the local
// list. Also the pattern match every comparison uses.
#include <cctype>
#include <cstring>
#include <string>

#include "common/ba/status/txnblock.h"
#include "common/ba/walk/incrwalk.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/pol/policy.h"
#include "common/string/match.h"
#include "common/unx/rcodes.h"

namespace {

// The code a local object's first error bit is reported with; 0 for none.
int errorBitCode(uint16_t type) {
  // The order decides when several bits are set: a name that is too long together with a failed
  // ACL gives RC_FILE_NAME_TOO_LONG.
  if (type & ATTRIB_TYPE_NAME_TOO_LONG) return RC_FILE_NAME_TOO_LONG;
  if (type & ATTRIB_TYPE_NAME_INVALID) return RC_FS_NO_NAME;
  if (type & ATTRIB_TYPE_ACL_FAILED) return RC_ACL_READ_FAILED;
  if (type & ATTRIB_TYPE_ACL_FAILED_FS41) return RC_ACL_READ_FAILED_FS41;
  return 0;
}

// Null when no class is bound or the class has no backup copy group; ComparePartIncr then passes
// the object over without a report.
S_bcopygroup* copyGroup(const Attrib* a) {
  return a->boundClass != nullptr ? a->boundClass->bcg : nullptr;
}

}  // namespace

// Lends fs the given name for the length of the callback and hands back the callback's answer.
// With name null, fs goes out as it is.
int baReportFailed(backupPrivObject_t* bo, fileSpec_t* fs, const char* name, Attrib* attr, int rc,
                   int count) {
  // Done before the callback test, so a failure is counted even when nobody listens.
  if (count) baGetWalkOps()->addFailCount(bo);
  if (bo->callback == nullptr) return RC_CONTINUE;
  TxnBlock item{};
  item.itemKind = TXN_ITEM_FILE;
  item.fileSpec = fs;
  if (attr != nullptr) item.attr = *attr;
  item.itemRc = rc;
  const bool rename = name != nullptr && fs != nullptr;
  // The old name must be copied before fmSetFileName replaces it. With fs->ll "/a" and name "/b"
  // the callback sees "/b", and afterwards fs holds "/a" again; a null fs->ll comes back as an
  // empty name.
  std::string keep = rename && fs->ll != nullptr ? fs->ll : "";
  if (rename) fmSetFileName(fs, name);
  int answer = bo->callback(BA_CB_FAILED, &item, bo->callbackData);
  if (rename) fmSetFileName(fs, keep.c_str());
  return answer;
}

int baReportProcessed(backupPrivObject_t* bo, fileSpec_t* fs, Attrib* attr) {
  if (bo->callback == nullptr) return RC_CONTINUE;
  TxnBlock item{};
  item.itemKind = TXN_ITEM_FILE;
  item.fileSpec = fs;
  if (attr != nullptr) item.attr = *attr;
  return bo->callback(BA_CB_PROCESSED, &item, bo->callbackData);
}

// Announces the object as processed and then as failed, both with zeroed attributes. The answers
// of the two callbacks are dropped, so they cannot stop the caller from here.
void baReportOperandFailed(backupPrivObject_t* bo, fileSpec_t* fs, int rc) {
  Attrib a{};
  baReportProcessed(bo, fs, &a);
  baReportFailed(bo, fs, nullptr, &a, rc, 1);
}

// Without case sensitivity only a copy of the name is folded, "Docs" to "DOCS"; the pattern is
// passed on as it stands and so has to arrive in upper case. A null pattern or name matches
// nothing.
int IsMatch(backupPrivObject_t* bo, const char* name, int caseSensitive) {
  if (bo->pattern == nullptr || name == nullptr) return 0;
  std::string n(name);
  if (caseSensitive == 0)
    for (char& c : n) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return Match(n.c_str(), static_cast<unsigned>(n.size()), bo->pattern,
               static_cast<unsigned>(strlen(bo->pattern)), 0x18, 0x19, 0);
}

int ComparePartIncr(backupPrivObject_t* bo, backupSpec* spec, char* localName, Attrib* localAttr,
                    char* /*serverName*/, Attrib* /*serverAttr*/, int caseSensitive, int /*which*/,
                    nfDate* since, dsTriState_t* advance) {
  *advance = dsTriSecond;
  if (localAttr == nullptr) return 0;
  fileSpec_t* fs = spec->fileSpec;
  if (int code = errorBitCode(localAttr->type)) {
    baReportFailed(bo, fs, nullptr, localAttr, code, 1);
    return 0;
  }
  S_bcopygroup* cg = copyGroup(localAttr);
  if (cg == nullptr) return 0;
  if (!spec->isEntireFilespace && !IsMatch(bo, localName, caseSensitive)) return 0;
  int rc = 0;
  // Absolute mode sends the object whatever its modification date.
  if (cg->copyMode == BA_COPYMODE_ABSOLUTE) {
    rc = BackupObjToServer(bo, fs, nullptr, localAttr);
  } else {
    nfDate modified{};
    fioAttrToNfdate(localAttr, &modified, FIO_DATE_MTIME, 0);
    // The comparison is strict: with since at 10:00, an object modified at 10:00 stays and one at
    // 10:01 is sent. A null since sends everything that got this far.
    if (since == nullptr || dateCmp(&modified, since) > 0)
      rc = BackupObjToServer(bo, fs, nullptr, localAttr);
  }
  // A redundant object that was skipped is a normal outcome and must not reach the walk as a
  // failure.
  return rc == RC_SKIP_REDUNDANT ? 0 : rc;
}

namespace {

// Only an ordinary directory becomes BA_ITEM_DIR; one with another subtype falls through to the
// subtype tests, so a directory marked as a symbolic link is sent as a link.
int selectiveKind(const Attrib* a) {
  uint16_t sub = a->type & ATTRIB_SUBTYPE_MASK;
  if ((a->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR && sub == ATTRIB_SUB_ORDINARY)
    return BA_ITEM_DIR;
  if (sub == ATTRIB_SUB_SYMLINK) return BA_ITEM_LINK;
  if (sub == BA_SUB_OTHER_KIND) return BA_ITEM_OTHER_KIND;
  return BA_ITEM_FILE;
}

// Here the directory test ignores the subtype, unlike selectiveKind, and withDelete makes no
// difference to a directory.
int archiveKind(const Attrib* a, int withDelete) {
  uint16_t sub = a->type & ATTRIB_SUBTYPE_MASK;
  if ((a->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) return BA_ITEM_ARCH_DIR;
  if (sub == ATTRIB_SUB_SYMLINK) return withDelete ? BA_ITEM_ARCH_LINK_DEL : BA_ITEM_ARCH_LINK;
  return withDelete ? BA_ITEM_ARCH_FILE_DEL : BA_ITEM_ARCH_FILE;
}

// All conditions must hold: a subtype that can be sent, a known kind, attributes that were read,
// and no error bit.
bool sendable(const Attrib* a) {
  uint16_t sub = a->type & ATTRIB_SUBTYPE_MASK;
  return (sub == ATTRIB_SUB_ORDINARY || sub == ATTRIB_SUB_SYMLINK || sub == BA_SUB_OTHER_KIND) &&
         (a->type & ATTRIB_KIND_MASK) != ATTRIB_KIND_OTHER && !(a->type & ATTRIB_TYPE_UNREAD) &&
         !(a->type & BA_KIND_ERROR_BITS);
}

}  // namespace

int CompareSel(backupPrivObject_t* bo, backupSpec* spec, char* localName, Attrib* localAttr,
               char* /*serverName*/, Attrib* /*serverAttr*/, int caseSensitive, int /*which*/,
               nfDate* /*since*/, dsTriState_t* advance) {
  *advance = dsTriSecond;
  // An object outside the request's pattern is not part of this backup,
  // whatever could or could not be read of it.
  if (IsMatch(bo, localName, caseSensitive) != 1) return 0;
  if (localAttr == nullptr) return 0;
  fileSpec_t* fs = spec->fileSpec;
  if (sendable(localAttr)) {
    // Set before the attempt, so it stays 1 even if sending fails or the backup type has no case
    // below.
    spec->processed = 1;
    int rc = 0;
    switch (spec->backType) {
      case BACKTYPE_SELECTIVE:
      case BACKTYPE_APP_FULL:
      case BACKTYPE_GROUP_FULL:
      case BACKTYPE_GROUP_MARK:
        rc = baGetWalkOps()->backObj(bo, selectiveKind(localAttr), fs, localAttr);
        break;
      case BACKTYPE_ARCHIVE: {
        const baWalkOps* ops = baGetWalkOps();
        // The hook is optional; without it archived files keep their plain item kinds.
        const int withDelete = ops->deleteFiles != nullptr ? ops->deleteFiles(bo, spec) : 0;
        rc = baGetWalkOps()->archFile(bo, archiveKind(localAttr, withDelete), fs, localAttr,
                                      spec->description);
        break;
      }
      default:
        break;
    }
    return rc == RC_SKIP_REDUNDANT ? 0 : rc;
  }
  // Reported with count 0, so the failure count does not rise. An error bit on the same object is
  // reported separately below and does count.
  if ((localAttr->type & ATTRIB_SUBTYPE_MASK) == BA_SUB_UNSENDABLE)
    baReportFailed(bo, fs, nullptr, localAttr, RC_LINK_LOOP, 0);
  if (int code = errorBitCode(localAttr->type)) baReportFailed(bo, fs, nullptr, localAttr, code, 1);
  return 0;
}
