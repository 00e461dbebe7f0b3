// Destination specifications of list entries, missing ancestor directories,
// the restore exclusion check and the depth order of directory nodes.
#include "common/ba/restdest.h"

#include <cstring>
#include <string>

#include "common/ba/restlist.h"
#include "common/ba/restspec.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/pbbind.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/pol/inclexcl.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Null counts as 0; "/a/b" gives 2.
int slashes(const char* s) {
  int n = 0;
  for (; s && *s; ++s) n += *s == '/';
  return n;
}

}  // namespace

// Builds a new specification that the caller owns. Null means a refused name, a failed allocation
// or a volume that could not be set. Volume, drive and name-space details come from the
// destination specification if there is one, otherwise from the source; with neither, they stay as
// fmNewFileSpec left them.
fileSpec_t* getDestFileSpec(RestoreSpec_t* spec, RestEntry_t* e) {
  const fileSpec_t* from = spec->destFileSpec ? spec->destFileSpec : spec->srcFileSpec;
  const char delim = from && from->dirDelimiter ? from->dirDelimiter : '/';
  // Checked before anything is allocated, so a refusal has nothing to release.
  if (!rpNamesArePlain(e->destHl, e->destLl, delim)) {
    TRACE(TR_RESTORE, "getDestFileSpec: refused destination '%s%s%s'\n", e->destFs ? e->destFs : "",
          e->destHl ? e->destHl : "", e->destLl ? e->destLl : "");
    return nullptr;
  }
  fileSpec_t* d = fmNewFileSpec(e->destFs, e->destHl, e->destLl);
  if (!d) return nullptr;
  d->fsID = e->fsID;
  d->tsaType = e->tsaType;
  d->nameSpace = e->nameSpace;
  d->connection = e->connection;
  d->renameToNameSpace = e->attrib.fs;
  if (from) {
    int rc = 0;
    // Without a destination specification, an object from a server file space takes its own file
    // space name as volume, not the volume of the source.
    if (!spec->destFileSpec && e->tsaType == FM_TSA_SERVER_FS)
      rc = fmSetVolume(d, e->fs);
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
  // Taken from the source even when a destination is given, since these fields describe the object
  // and not where it goes.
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

// The old status bits are cleared first, because OR alone would mix two statuses. The other state
// flags are kept.
void setIeStatus(Attrib* attr, uint32_t status) {
  attr->stateFlags = (attr->stateFlags & ~ATTRIB_STATE_BIND_MASK) | (status << PB_STATE_SHIFT);
}

}  // namespace

// The verdict goes into attr, not into the return value: an excluded object also answers 0, and -1
// means only that parameters were missing.
int SetRestInclExclStat(Sess_o* sess, fileSpec_t* spec, const char* hl, const char* ll,
                        Attrib* attr) {
  clientOptions* opts = sess ? sessGetOptions(sess) : nullptr;
  inclExclObj* ie = opts ? static_cast<inclExclObj*>(opts->inclExcl) : nullptr;
  // With no session, options or restore exclusions, everything counts as included. This comes
  // before the parameter check, so null arguments are accepted on this path.
  if (!ie || ie->restoreExclude() == 0) {
    if (attr) setIeStatus(attr, RD_IE_INCLUDED);
    return 0;
  }
  if (!spec || !hl || !ll || !attr) {
    nlprintf(kMsgInternal, trSrcFile, __LINE__, "incorrect parameters.");
    return -1;
  }
  std::string name;
  // With fs "/v", spec->hl "/d", hl "/x" and ll "/f", a server file space tests "/v/d/f", NDS
  // tests "/v/d/x/f" and the other types "/v/x/f". A server file space uses hl only when spec->hl
  // is null or empty.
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
  setIeStatus(attr, mode == IE_MODE_EXCLUDE ? RD_IE_EXCLUDED : RD_IE_INCLUDED);
  return 0;
}

// Comparison for sorting an array of fileSpec_t pointers, so a and b point to pointers. Fewer
// slashes sort first, which puts a directory ahead of what lies below it: "/z" comes before
// "/a/b", although strcmp alone would reverse them.
int nodeCompare(const void* a, const void* b) {
  fileSpec_t* fa = *static_cast<fileSpec_t* const*>(a);
  fileSpec_t* fb = *static_cast<fileSpec_t* const*>(b);
  const char* na = psGetFullName(fa);
  const char* nb = psGetFullName(fb);
  const int sa = slashes(na), sb = slashes(nb);
  if (sa != sb) return sa < sb ? -1 : 1;
  // Equal depth falls back to byte order, with a null name treated as empty.
  return strcmp(na ? na : "", nb ? nb : "");
}
