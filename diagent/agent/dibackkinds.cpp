#include "diagent/agent/dibackkinds.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/opt/optmgr.h"
#include "common/pol/inclexcl.h"
#include "common/unx/psstubs.h"
#include "common/unx/rcodes.h"
#include "common/ut/clntmisc.h"
#include "common/ut/trace.h"
#include "diagent/dicu/dicuback.h"

static const char trSrcFile[] = "dibackkinds.cpp";

namespace {

constexpr int kRcNoDomain = 3003;
constexpr int kRcSignedOff = 3004;
constexpr int kRcNotWholeFs = 163;
constexpr int kRcAllLocalFailed = 124;
constexpr int kMsgNotWholeFs = 1071;
constexpr int kMsgNoSystemState = 5186;
constexpr unsigned kFuncSystemState = 29;
// The failure answer of a kind: no size, type 255, message type 66.
constexpr unsigned char kFailType = 255;
constexpr unsigned short kFailMsgType = 66;
constexpr unsigned kMaskAllSysObj = 0x27fbe0;
constexpr unsigned kMaskSystemState = 0x4000000;
constexpr unsigned kMaskRegistry = 0x20000;
constexpr char kAnyMatch[] = "*";

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

clientOptions* optionsOf(Sess_o* s) {
  return s != nullptr && s->sessGetOptions != nullptr ? s->sessGetOptions(s) : nullptr;
}

// The options of the calling thread (the connection's copy).
clientOptions* threadOptions() {
  clientOptions* o = optGetThreadOptionP();
  return o != nullptr ? o : optionsP;
}

void sendFailure(Sess_o* browserSess, backupSpec* spec, int rc) {
  fileSpec_t* fs = spec->fileSpec;
  char none[] = "";
  dicuSendBackupResp(browserSess, fs != nullptr && fs->fs ? fs->fs : none,
                     fs != nullptr && fs->hl ? fs->hl : none, fs != nullptr && fs->ll ? fs->ll : none,
                     0, kFailType, none, rc, kFailMsgType);
}

int queue(Sess_o* sess, Sess_o* browserSess, backupSpec* spec, DccBackupController* controller) {
  const int rc = controller->bacRequestHandler(sess, spec);
  if (rc != RC_OK) sendFailure(browserSess, spec, rc);
  return rc;
}

bool isUnc(const char* fs) {
  return fs != nullptr && (fs[0] == '\\' || fs[0] == '/') && fs[1] == fs[0] && fs[2] != '\0';
}

// The root or a UNC name without path and name stands for everything in it.
void rootRule(fileSpec_t* fs) {
  if (fs == nullptr || !empty(fs->hl) || !empty(fs->ll)) return;
  const char delim[] = {fs->dirDelimiter, '\0'};
  if ((fs->fs != nullptr && strcmp(fs->fs, delim) == 0) || isUnc(fs->fs)) {
    const char all[] = {fs->dirDelimiter, '*', '\0'};
    fmSetFileName(fs, all);
  }
}

int systemObjectStep(unsigned mask, DccBackupController* controller, backupSpec* spec,
                     Sess_o* sess) {
  const backupSpec saved = *spec;
  const int rc = ProcessSystemObjects(mask, controller, spec, sess);
  *spec = saved;
  return rc;
}

}  // namespace

int StartDomainIterator(domainIterator_t* it, const char* fsName, DomainEntryList* list) {
  if (it == nullptr) return -1;
  it->fsName = fsName;
  it->entry = list;
  if (!empty(fsName)) {
    it->current = fsName;
    return 0;
  }
  if (list == nullptr) return -1;
  it->current = list->name;
  return 0;
}

int GetNextDomain(domainIterator_t* it) {
  if (!empty(it->fsName)) return RC_FINISHED;
  it->entry = it->entry != nullptr ? it->entry->next : nullptr;
  if (it->entry == nullptr) return RC_FINISHED;
  it->current = it->entry->name;
  return 0;
}

void TraceDomainList(const char* fsName, DomainEntryList* list) {
  domainIterator_t it{};
  if (StartDomainIterator(&it, fsName, list) != 0) return;
  TRACE(TR_GENERAL, "The domain list:\n");
  do TRACE(TR_GENERAL, "  %s\n", it.current != nullptr ? it.current : "");
  while (GetNextDomain(&it) == 0);
}

int ProcessSystemObjects(unsigned mask, DccBackupController* controller, backupSpec* spec,
                         Sess_o* sess) {
  int first = 0;
  for (unsigned bit = 0; bit < 32; ++bit) {
    const unsigned type = 1u << bit;
    if ((mask & type) == 0 || clmCheckSysObjectType(type, sess) != 0) continue;
    spec->fileSpec = fmNewFileSpec("", "", "");
    int rc = spec->fileSpec == nullptr ? RC_NO_MEMORY : baInitSysObjSpec(spec, type);
    if (rc == RC_OK) rc = controller->bacRequestHandler(sess, spec);
    if (rc != RC_OK && first == 0) first = rc;
  }
  return first;
}

int BackIncr(Sess_o* sess, Sess_o* browserSess, backupSpec* spec, DccBackupController* controller) {
  clientOptions* o = optionsOf(sess);
  if (o == nullptr) return kRcNoDomain;
  const bool single = spec->fileSpec != nullptr && !empty(spec->fileSpec->fs);
  fileSpec_t* request = spec->fileSpec;
  if (!single) {
    const optControl_t& c = o->ctl;
    if (c.grpImplicitLocal || c.grpAllLocal) {
      if (o->optGetLocalFS(0) != 0) return kRcAllLocalFailed;
    }
  }
  o->optDomainRemoveEntries(o->excludedDomains, &o->domainList);
  domainIterator_t it{};
  if (StartDomainIterator(&it, single ? request->fs : nullptr, o->domainList) != 0)
    return kRcNoDomain;
  if (TR_GENERAL) TraceDomainList(single ? request->fs : nullptr, o->domainList);
  // In domain mode the request names nothing: each entry brings its own.
  if (!single && request != nullptr) {
    fmDeleteFileSpec(request);
    spec->fileSpec = nullptr;
  }
  const backupSpec templ = *spec;
  bool requestQueued = false;  // the request's own specification went to the controller
  int rc = 0;
  do {
    if (!sess->sessIsSignedOn(sess)) return kRcSignedOff;
    const char* name = it.current != nullptr ? it.current : "";
    rc = 0;
    *spec = templ;
    if (strcmp(name, "SYSTEMOBJECT") == 0) {
      if (!psIsSysObjValidDomain()) continue;
      rc = systemObjectStep(kMaskAllSysObj, controller, spec, sess);
    } else if (strcasecmp(name, "SYSTEMSTATE") == 0) {
      if (!psIsSysStateValidDomain() || !sess->sessTestFuncMap(sess, kFuncSystemState)) {
        trNlsLogPrintf(trSrcFile, __LINE__, TR_GENERAL, kMsgNoSystemState);
        continue;
      }
      rc = systemObjectStep(kMaskSystemState, controller, spec, sess);
    } else if (strcmp(name, "REGISTRY") == 0) {
      rc = systemObjectStep(kMaskRegistry, controller, spec, sess);
    } else if (single) {
      spec->fileSpec = request;
      spec->sparseTree = spec->filesOnly;
      rc = controller->bacRequestHandler(sess, spec);
      if (rc != RC_OK) {
        sendFailure(browserSess, spec, rc);
        continue;
      }
      requestQueued = true;
    } else {
      int prc = 0;
      fileSpec_t* fs = parseBackOperand(const_cast<char*>(name), &prc, 0);
      if (fs == nullptr || empty(fs->fs)) {
        if (fs != nullptr) fmDeleteFileSpec(fs);
        if (prc == RC_NO_MEMORY) return RC_NO_MEMORY;
        rc = prc;
        continue;
      }
      const bool whole = empty(fs->hl) && empty(fs->ll);
      auto* ie = static_cast<inclExclObj*>(o->inclExcl);
      if (whole && ie != nullptr && ie->CheckFsExclude(fs->fs, 1) == 0) {
        fmDeleteFileSpec(fs);
        continue;
      }
      if (!whole) {
        nlprintf(kMsgNotWholeFs, name);
        fmDeleteFileSpec(fs);
        rc = kRcNotWholeFs;
        continue;
      }
      spec->fileSpec = fs;
      spec->isSubdirsIncluded = spec->isEntireFilespace = 1;
      spec->isFullyWildcarded = spec->isWildcarded = 1;
      spec->sparseTree = spec->filesOnly;
      rc = controller->bacRequestHandler(sess, spec);
    }
    if (rc != 0) {
      sendFailure(browserSess, spec, rc);
      // A refused entry of the list is freed here; the request's own is
      // freed with the request.
      if (!single && spec->fileSpec != nullptr) fmDeleteFileSpec(spec->fileSpec);
    }
  } while (GetNextDomain(&it) == 0);
  // What the controller took is its own.
  spec->fileSpec = single && !requestQueued ? request : nullptr;
  return rc;
}

int BackSelArch(Sess_o* sess, Sess_o* browserSess, backupSpec* spec,
                DccBackupController* controller) {
  rootRule(spec->fileSpec);
  const int rc = queue(sess, browserSess, spec, controller);
  // A queued file specification is the controller's; a refused one stays the request's.
  if (rc == RC_OK) spec->fileSpec = nullptr;
  return rc;
}

int BackOther(Sess_o* sess, Sess_o* browserSess, backupSpec* spec, DccBackupController* controller) {
  const int rc = queue(sess, browserSess, spec, controller);
  if (rc == RC_OK) spec->fileSpec = nullptr;
  return rc;
}

int BackNas(Sess_o* sess, Sess_o* browserSess, backupSpec* spec, DccBackupController* controller) {
  spec->pluginObject =
      browserSess->sessGetPluginObjP != nullptr ? browserSess->sessGetPluginObjP(browserSess)
                                                : nullptr;
  return BackOther(sess, browserSess, spec, controller);
}

int BackImage(Sess_o* sess, Sess_o* browserSess, backupSpec* spec,
              DccBackupController* controller) {
  fileSpec_t* request = spec->fileSpec;
  const bool named = request != nullptr && !empty(request->fs);
  clientOptions* o = threadOptions();
  domainIterator_t it{};
  if (StartDomainIterator(&it, named ? request->fs : nullptr,
                          o != nullptr ? o->imgDomains : nullptr) != 0)
    return kRcNoDomain;
  int rc = 0;
  do {
    if (!sess->sessIsSignedOn(sess)) {
      rc = kRcSignedOff;
      break;
    }
    fileSpec_t* fs = fmNewFileSpec(it.current, "", "");
    if (fs == nullptr) {
      rc = RC_NO_MEMORY;
      break;
    }
    if (request != nullptr) {
      if (!empty(request->virtualFSName)) fmSetVirtualFSName(fs, request->virtualFSName);
      if (!empty(request->virtualHLName)) fmSetVirtualHLName(fs, request->virtualHLName);
      if (request->parentGroupObjId != 0) fs->parentGroupObjId = request->parentGroupObjId;
    }
    const char all[] = {fs->dirDelimiter, '\0'};
    std::string name = std::string(all) + kAnyMatch;
    fmSetFileName(fs, name.c_str());
    spec->imageMode = 2;
    spec->imageParam = named && spec->backType != BACKTYPE_INCR_BY_IMAGE_DATE ? 1 : 0;
    spec->fileSpec = fs;
    rc = queue(sess, browserSess, spec, controller);
  } while (GetNextDomain(&it) == 0);
  spec->fileSpec = request;
  return rc;
}
