// Destination specifications of list entries, missing ancestor directories,
// the restore exclusion check and the depth order of directory nodes.
#include "common/ba/restore/restdest.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/cu/cuarch.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/pbbind.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/pol/inclexcl.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Counts only '/', whatever delimiter the specification uses, and takes null as no slashes: "/a/b"
// gives 2.
int slashes(const char* s) {
  int n = 0;
  for (; s && *s; ++s) n += *s == '/';
  return n;
}

}  // namespace

// Names, file-space ID and type come from the entry's place; the volume, drive letter, delimiter
// and file-system flags come from the request's destination, or from its source when it names no
// destination.
fileSpec_t* getDestFileSpec(RestoreSpec_t* spec, RestEntry_t* e, const Attrib* given) {
  const fileSpec_t* from = spec->destFileSpec ? spec->destFileSpec : spec->srcFileSpec;
  const char delim = from && from->dirDelimiter ? from->dirDelimiter : '/';
  // Checked before anything is allocated, so a refusal has nothing to free. The caller gets the
  // same null as for short memory; only the trace tells them apart.
  if (!rpNamesArePlain(e->place->destHl, e->destLl, delim)) {
    TRACE(TR_RESTORE, "getDestFileSpec: refused destination '%s%s%s'\n",
          e->place->destFs ? e->place->destFs : "", e->place->destHl ? e->place->destHl : "",
          e->destLl ? e->destLl : "");
    return nullptr;
  }
  fileSpec_t* d = fmNewFileSpec(e->place->destFs, e->place->destHl, e->destLl);
  if (!d) return nullptr;
  d->fsID = e->place->fsID;
  d->tsaType = e->place->tsaType;
  d->nameSpace = e->place->nameSpace;
  d->connection = e->place->connection;
  // The attributes passed in must be this entry's own, since their file-system code goes straight
  // into the result.
  if (given) {
    d->renameToNameSpace = given->fs;
  } else {
    Attrib attr;
    rlEntryAttrib(e, &attr);
    d->renameToNameSpace = attr.fs;
  }
  if (from) {
    int rc = 0;
    // Without a destination in the request, a server file-system entry goes back to the volume
    // recorded with its own place, not to the one in the source specification.
    if (!spec->destFileSpec && e->place->tsaType == FM_TSA_SERVER_FS)
      rc = fmSetVolume(d, e->place->fs);
    else if (from->volume)
      rc = fmSetVolume(d, from->volume);
    if (rc != 0) {
      fmDeleteFileSpec(d);
      return nullptr;
    }
    d->driveLetter = from->driveLetter;
    d->fsIsLocal = from->fsIsLocal;
    d->fsIsUncName = from->fsIsUncName;
    d->fnIsRoot = from->fnIsRoot;
    d->fsIsVMP = from->fsIsVMP;
    d->serverNameSpace = from->serverNameSpace;
    d->longNameInfo = from->longNameInfo;
    d->nwremoteSrv = from->nwremoteSrv;
    d->dirDelimiter = from->dirDelimiter;
  }
  // Read from the source even when the request has a destination, because these marks describe the
  // object and not the place it goes to.
  if (spec->srcFileSpec) {
    d->isSystemObject = spec->srcFileSpec->isSystemObject;
    d->systemObjectType = spec->srcFileSpec->systemObjectType;
  }
  return d;
}

namespace {

// File-system type code whose objects are tested against the DFS statements.
constexpr uint8_t kFsTypeDfs = 7;
constexpr int kMsgInternal = 9999;  // source file, line and text

// Clears the old status bits before setting the new ones, since OR alone would mix two statuses;
// the other state bits stay. The status is not masked, so it must fit its field.
void setIeStatus(Attrib* attr, uint32_t status) {
  attr->stateFlags = (attr->stateFlags & ~ATTRIB_STATE_BIND_MASK) | (status << PB_STATE_SHIFT);
}

}  // namespace

int SetRestInclExclStat(Sess_o* sess, fileSpec_t* spec, const char* hl, const char* ll,
                        Attrib* attr) {
  clientOptions* opts = sess ? sessGetOptions(sess) : nullptr;
  inclExclObj* ie = opts ? static_cast<inclExclObj*>(opts->inclExcl) : nullptr;
  // With no session, options or restore exclusions everything counts as included, and the other
  // arguments may be null. They become mandatory only past this point.
  if (!ie || ie->restoreExclude() == 0) {
    if (attr) setIeStatus(attr, RD_IE_INCLUDED);
    return 0;
  }
  if (!spec || !hl || !ll || !attr) {
    nlprintf(kMsgInternal, trSrcFile, __LINE__, "incorrect parameters.");
    return -1;
  }
  // Builds the full name the statements are matched against. With fs "/data", hl "/a" and ll "/f"
  // the usual result is "/data/a/f". A server file system whose spec->hl is "/x" gives
  // "/data/x/f", as hl is used only when spec->hl is empty; the NDS type joins both, giving
  // "/data/x/a/f".
  std::string name;
  if (spec->tsaType == FM_TSA_SERVER_FS || spec->tsaType == FM_TSA_NDS) {
    name = std::string(spec->fs ? spec->fs : "") + (spec->hl ? spec->hl : "");
    if (!spec->hl || !*spec->hl || spec->tsaType == FM_TSA_NDS) name += hl;
  } else {
    name = std::string(spec->fs ? spec->fs : "") + hl;
  }
  name += ll;
  const ieList_e list = attr->fs == kFsTypeDfs ? ieListDfs : ieListMain;
  const int mode = ie->checkIncludeExclude(list, name.c_str(), FUNC_IE_RESTORE,
                                           spec->bIsFSCaseSensitive ? 1 : 0);
  // Any answer other than exclude counts as included.
  setIeStatus(attr, mode == IE_MODE_EXCLUDE ? RD_IE_EXCLUDED : RD_IE_INCLUDED);
  return 0;
}

// A directory's path has fewer slashes than the paths below it, so parents sort ahead of their
// children: "/b" (1) comes before "/a/c" (2), though strcmp alone would reverse them.
int nodeCompare(const void* a, const void* b) {
  fileSpec_t* fa = *static_cast<fileSpec_t* const*>(a);
  fileSpec_t* fb = *static_cast<fileSpec_t* const*>(b);
  const char* na = psGetFullName(fa);
  const char* nb = psGetFullName(fb);
  const int sa = slashes(na), sb = slashes(nb);
  if (sa != sb) return sa < sb ? -1 : 1;
  return strcmp(na ? na : "", nb ? nb : "");
}

// ---- Missing ancestor directories ----

namespace {

size_t lenOf(const char* s) { return s ? strlen(s) : 0; }

// Whether the destination tree needs directory hl+ll on the way to the
// request's source path: the root only for a root request; with a complete
// path every ancestor; with a partial path only the base directory (the one
// the source path names); with none, none below a destination.
bool ancestorNeeded(RestoreSpec_t* spec, const char* hl, const char* ll) {
  const fileSpec_t* src = spec->srcFileSpec;
  const size_t entryLen = lenOf(hl) + lenOf(ll);
  const size_t srcLen = lenOf(src->hl);
  if (lenOf(hl) < 2 && lenOf(ll) < 2 && srcLen + lenOf(src->ll) >= 2) return false;
  if (spec->preservePath == RL_PRESERVE_NONE) return spec->destFileSpec == nullptr;
  if (srcLen < entryLen || spec->preservePath == RL_PRESERVE_COMPLETE) return true;
  if (spec->destFileSpec == nullptr) return true;
  // The source path "/a/b" has length 4. The entry "/a" + "/b" also has 4 and is the base
  // directory, so it is needed; the next one up, "/a", has 2 and is not.
  return spec->preservePath == RL_PRESERVE_PARTIAL && entryLen == srcLen;
}

using SpecPtr = std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)>;

// Sends the query for exactly the directory work names, inside a
// transaction of its own: 0 or the code of the transaction or query.
int queryDirectory(RestorePrivObject_t* ro, RestoreSpec_t* spec, fileSpec_t* work, int func) {
  Sess_o* sess = ro->sessP;
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  const char* owner = spec->ownerName ? spec->ownerName : "";
  // Archive copies are limited by the request's from and to dates, each open-ended when not given;
  // the second date pair is always unbounded.
  if (func == FUNC_RETRIEVE) {
    nfDate lo, hi;
    dateSetMinusInfinite(&lo);
    dateSetPlusInfinite(&hi);
    return cuArchQry(sess, spec->nodeName, work, RM_OBJ_DIR, 0, 0, owner, 1,
                     spec->bFromDate ? spec->fromDate : lo, spec->bToDate ? spec->toDate : hi, lo,
                     hi, spec->descriptionPattern);
  }
  // For backup copies the minus-infinite date is passed when the request sets no point in time.
  nfDate minus;
  dateSetMinusInfinite(&minus);
  return cuBackQry(sess, spec->nodeName, work, RM_OBJ_DIR, 0, 0, owner, ro->activeState, 1,
                   spec->bPitDate ? &spec->pitDate : &minus, 0);
}

// Walks from the parent of the request's path up to its file space's top,
// deepest first, adding each directory the destination needs and lacks.
int addMissingAncestors(void* rObj, RestoreSpec_t* spec, int func) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  if (spec->bFilesOnly == 1 || spec->srcFileSpec == nullptr) return 0;
  // The loop shortens this path step by step, so it works on a copy and leaves the request's
  // specification intact.
  SpecPtr work(fmFileSpecDup(spec->srcFileSpec), fmDeleteFileSpec);
  SpecPtr dest(spec->destFileSpec ? fmFileSpecDup(spec->destFileSpec) : nullptr,
               fmDeleteFileSpec);
  if (!work || (spec->destFileSpec && !dest)) return RC_NO_MEMORY;
  SpecPtr out(fmNewFileSpec("", "", ""), fmDeleteFileSpec);
  if (!out) return RC_NO_MEMORY;
  char destPath[RL_MAX_DEST_LEN + 1] = {};
  unsigned destEnd = 0, destLen = 0;
  if (dest) {
    const size_t n = lenOf(dest->hl);
    // Must precede the copy into the fixed buffer. A path of exactly RL_MAX_DEST_LEN still fits,
    // its terminator taking the extra byte.
    if (n > RL_MAX_DEST_LEN) return RC_OPERAND_TOO_LONG;
    memcpy(destPath, dest->hl ? dest->hl : "", n);
    destEnd = static_cast<unsigned>(n);
    // destEnd counts the path alone and destLen adds the file space: "/home" with "/new" gives 4
    // and 9.
    destLen = static_cast<unsigned>(lenOf(dest->fs) + n);
  }
  const char* reqHl = spec->srcFileSpec->hl ? spec->srcFileSpec->hl : "";
  const char delim = work->dirDelimiter ? work->dirDelimiter : '/';
  const char* lastDelim = strrchr(reqHl, delim);
  // Taken once from the request's own path, as work's path shrinks each round: "/a/b" gives 2, a
  // path without a delimiter 0.
  const unsigned cut = lastDelim ? static_cast<unsigned>(lastDelim - reqHl) : 0;
  int rc = 0;
  // Each round moves one directory from the path into the name, so the
  // number of rounds is bounded by the path's delimiters.
  while (work->hl && work->hl[0]) {
    const size_t before = lenOf(work->hl);
    if (fmMoveHLtoLL(work.get()) != 0) return RC_NO_MEMORY;
    if (lenOf(work->hl) >= before) break;  // a path without a delimiter has no parent
    // Cuts the buffer back to the destination's own path, so nothing appended in an earlier round
    // carries over.
    destPath[destEnd] = '\0';
    if (MakePreservePath(spec, work->hl, work->ll, work.get(), dest.get(), out.get(), cut,
                         destEnd, destLen, dest ? destPath : nullptr, 0, nullptr) != 0)
      break;
    // Stopping is enough: the walk only goes upward, and once one ancestor is not needed, no
    // shorter one is.
    if (!ancestorNeeded(spec, work->hl, work->ll)) break;
    // A directory already present is not queried, but the walk goes on to its parents.
    if (fioCheckFileAccess(out.get(), 0) != 0) {
      TRACE(TR_RESTORE, "Querying missing parent directory '%s%s'\n", work->hl ? work->hl : "",
            work->ll ? work->ll : "");
      rc = queryDirectory(ro, spec, work.get(), func);
      if (rc == 0)
        rc = GetFiles2RestoreRetrieve(ro, spec, work.get(), dest.get(), nullptr, func, nullptr,
                                      nullptr);
      // The reader's normal end becomes 0 so the next ancestor gets its turn; any other code ends
      // the walk at once.
      if (rc == RC_FINISHED) rc = 0;
      if (rc != 0) return rc;
    }
  }
  return rc;
}

}  // namespace

int GetTopLevelDir2Restore(void* rObj, RestoreSpec_t* spec) {
  return addMissingAncestors(rObj, spec, FUNC_RESTORE);
}

int rpQueryDirectory(void* rObj, RestoreSpec_t* spec, fileSpec_t* dir, int func) {
  return queryDirectory(static_cast<RestorePrivObject_t*>(rObj), spec, dir, func);
}

// Without path preservation a retrieve adds no ancestors at all, whereas a restore to the original
// location still does.
int GetTopLevelDir2Retrieve(void* rObj, RestoreSpec_t* spec) {
  if (spec->preservePath == RL_PRESERVE_NONE) return 0;
  return addMissingAncestors(rObj, spec, FUNC_RETRIEVE);
}
