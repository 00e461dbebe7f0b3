#include "diagent/agent/diapprest.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/ba/objects/mvxobj.h"
#include "common/ba/objects/zelobj.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/filem/corrstable.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"
#include "diagent/dicu/dicurest.h"

static const char trSrcFile[] = "diapprest.cpp";

namespace {

constexpr uint8_t kKindMvxFull = 27;
constexpr uint32_t kActionMvxFull = 1;
constexpr uint32_t kActionRestoreTo = 7, kActionRecoverTo = 10;
constexpr int kMvxMsgLen = 2302;

bool empty(const char* s) { return s == nullptr || *s == '\0'; }

// text into to when it fits whole: a shortened database or path name would
// name another one.
template <size_t N>
bool fits(char (&to)[N], const char* text) {
  const size_t n = strlen(text);
  if (n >= N) return false;
  memcpy(to, text, n + 1);
  return true;
}

char* dupOrNull(const char* s) {
  if (empty(s)) return nullptr;
  const size_t n = strlen(s) + 1;
  auto* d = static_cast<char*>(dsMalloc(n));
  if (d != nullptr) memcpy(d, s, n);
  return d;
}

void freeMvxItem(void* p) {
  auto* item = static_cast<mvxRestoreItem_t*>(p);
  if (item == nullptr) return;
  dsFree(item->destination);
  dsFree(item);
}

void freeVssRequest(void* p) {
  auto* r = static_cast<diVssRequest_t*>(p);
  if (r == nullptr) return;
  dsFree(r->requestToken);
  dsFree(r->vssRMSList);
  dsFree(r->vssRestOpts);
  if (r->destination != nullptr) fmDeleteFileSpec(r->destination);
  dsFree(r);
}

}  // namespace

void diZelDrop(PrivDiRestData_t* ctx) {
  zelObject_t* obj = ctx != nullptr ? ctx->zelObject : nullptr;
  if (obj == nullptr) return;
  ctx->zelObject = nullptr;
  if (const int rc = zelClose(obj); rc != RC_OK)
    TRACE(TR_ZEL, "diZelDrop(): the close failed: %d\n", rc);
  delete_ZelObject(obj);
}

int diZelBeginRestore(Sess_o* server, PrivDiRestData_t* ctx, const dicuRestoreReq_t& req) {
  // Each request prepares an object of its own; only the latest one's
  // restore is ended after the operation.
  diZelDrop(ctx);
  int rc = RC_OK;
  zelObject_t* obj = new_ZelObject(server, &rc, 1);
  if (obj == nullptr) return rc != RC_OK ? rc : RC_NO_MEMORY;
  obj->sess = server;
  obj->appKind = req.zelType == 1 ? 1 : 0;
  // An instance name that does not fit would name another instance.
  if (!fits(obj->node, req.zelInstanceName)) {
    delete_ZelObject(obj);
    return RC_SESSION_FAILURE;
  }
  if ((rc = zelOpen(obj)) != RC_OK) {
    delete_ZelObject(obj);
    return rc;
  }
  if ((rc = zelPrepRest(obj)) != RC_OK) {
    if (const int closed = zelClose(obj); closed != RC_OK)
      TRACE(TR_ZEL, "diZelBeginRestore(): the close failed: %d\n", closed);
    delete_ZelObject(obj);
    return rc;
  }
  ctx->zelObject = obj;
  return RC_OK;
}

int diZelGroupSetUp(RestoreSpec_t* spec, PrivDiRestData_t* ctx, const dicuRestoreReq_t& req,
                    Sess_o* server, Attrib* attr, unsigned long long leaderId) {
  zelObject_t* obj = ctx->zelObject;
  if (obj == nullptr) return RC_INVALID_PARM;
  int rc = NetToAttrib(attr, ctx->objInfo, ctx->objInfoLen);
  if (rc != RC_OK) return rc;
  uint32_t pluginWord = 0, appWord = 0;
  zelGetAppWords(attr, &pluginWord, &appWord);
  int marker = 0, version = 0, release = 0, level = 0;
  zelDecodeAppWords(pluginWord, appWord, &marker, &version, &release, &level);
  TRACE(TR_ZEL, "diZelGroupSetUp(): backed up %d.%d.%d (format %d), installed %d.%d.%d\n", version,
        release, level, marker, obj->appVersion, obj->appRelease, obj->appLevel);
  const bool noneInstalled = obj->appVersion == 0 && obj->appRelease == 0 && obj->appLevel == 0;
  if (noneInstalled || marker != 1)
    nlprintf(DI_MSG_APP_VERSION_UNKNOWN);
  else if (version != obj->appVersion || release != obj->appRelease || level != obj->appLevel)
    return DI_RC_APP_VERSION_DIFFERS;

  spec->fsName = mpStrDup(spec->memPool, ctx->fsName);
  spec->listMode = 1;
  if (ctx->fsTable->ctGetTable != nullptr &&
      (rc = ctx->fsTable->ctGetTable(server, ctx->fsTable)) != RC_OK)
    return rc;
  spec->fsTableP = ctx->fsTable;
  fileSpec_t* src = fmNewFileSpec("", "", "");
  fileSpec_t* dest = fmNewFileSpec("", "", "");
  if (src == nullptr || dest == nullptr || spec->fsName == nullptr) {
    if (src != nullptr) fmDeleteFileSpec(src);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    return RC_NO_MEMORY;
  }
  fmSetVolume(src, "");
  src->fsID = req.fsID;
  spec->srcFileSpec = src;
  spec->destFileSpec = dest;
  spec->bPick = 1;
  spec->groupLeaderId = leaderId;
  spec->preservePath = RL_PRESERVE_COMPLETE;
  if (!empty(req.groupPathName)) {
    spec->groupPath = mpStrDup(spec->memPool, req.groupPathName);
    if (spec->groupPath == nullptr) return RC_NO_MEMORY;
  }
  return RC_OK;
}

int diZelEndRestore(PrivDiRestData_t* ctx, int opRc, bool endRestore) {
  zelObject_t* obj = ctx != nullptr ? ctx->zelObject : nullptr;
  if (obj == nullptr) return opRc;
  ctx->zelObject = nullptr;
  int rc = RC_OK;
  if (opRc == RC_OK && endRestore && (rc = zelEndRest(obj)) != RC_OK) {
    if (const int closed = zelClose(obj); closed != RC_OK)
      TRACE(TR_ZEL, "diZelEndRestore(): the close failed: %d\n", closed);
    delete_ZelObject(obj);
    return rc;
  }
  rc = zelClose(obj);
  delete_ZelObject(obj);
  return rc != RC_OK ? rc : opRc;
}

int diMvxSetUp(RestoreSpec_t* spec, PrivDiRestData_t* ctx, const dicuRestoreReq_t& req,
               Sess_o* server, int replaceMode) {
  int rc = RC_OK;
  if (ctx->mvxObject == nullptr) {
    std::vector<char> cfg(req.mvxCfgPath, req.mvxCfgPath + strlen(req.mvxCfgPath) + 1);
    ctx->mvxObject = new_MvxObject(server, cfg.data(), &rc);
    if (ctx->mvxObject == nullptr) return rc != RC_OK ? rc : RC_NO_MEMORY;
    std::vector<char> msg(kMvxMsgLen + 1, '\0');
    rc = mvxOpen(ctx->mvxObject, kMvxMsgLen, msg.data());
    msg[kMvxMsgLen] = '\0';
    if (msg[0] != '\0') TRACE(TR_GENERAL, "diMvxSetUp(): the plug-in says: %s\n", msg.data());
    // A failed open leaves the object to the context's clean-up.
    if (rc != RC_OK) return rc;
  }
  if (ctx->mvxItems == nullptr && (ctx->mvxItems = new_LinkedList(freeMvxItem, 0)) == nullptr)
    return RC_NO_MEMORY;
  if (ctx->mvxEngineItems == nullptr &&
      (ctx->mvxEngineItems = new_LinkedList(StandardFreeDestructor, 0)) == nullptr)
    return RC_NO_MEMORY;

  const uint32_t action = req.restoreType == kKindMvxFull ? kActionMvxFull : req.actionType;
  spec->appObjectP = ctx->mvxObject;
  spec->appItemListP = ctx->mvxEngineItems;
  spec->mailRecvKind = static_cast<int32_t>(action);
  spec->mailSetting1 = req.bActivatedb;
  spec->mailSetting2 = req.bApplyLogs;
  spec->mailSetting3 = replaceMode != RR_REPLACE_NO ? 1 : 0;

  auto* item = static_cast<mvxRestoreItem_t*>(dsMalloc(sizeof(mvxRestoreItem_t)));
  if (item == nullptr) return RC_NO_MEMORY;
  memset(item, 0, sizeof *item);
  const std::string name =
      empty(ctx->hl) ? std::string(ctx->ll) : std::string(ctx->hl) + "/" + ctx->ll;
  std::string destination = ctx->destination;
  const bool hasDest = !destination.empty();
  if (hasDest && (action == kActionRestoreTo || action == kActionRecoverTo))
    destination += spec->preservePath == RL_PRESERVE_COMPLETE ? "/==" : "/=";
  // The texts of the item are narrower than the request's: one that does
  // not fit is refused, never cut.
  const bool ok =
      fits(item->name, name.c_str()) && fits(item->altDbName, req.altQd9DbName) &&
      fits(item->altDbPath, req.altQd9DbPath) && fits(item->altLogPath, req.altQd9dbLogPath) &&
      fits(item->altContPath, req.altQd9dbContPath) && destination.size() < sizeof ctx->destination;
  if (!ok) {
    freeMvxItem(item);
    return RC_SESSION_FAILURE;
  }
  std::vector<char> operand(name.begin(), name.end());
  operand.push_back('\0');
  fileSpec_t* src = parseMvxOperand(operand.data());
  fileSpec_t* dest = nullptr;
  if (src != nullptr && hasDest) {
    std::vector<char> d(ctx->destination, ctx->destination + strlen(ctx->destination) + 1);
    dest = parseMvxOperand(d.data());
  }
  if (src == nullptr || (hasDest && dest == nullptr)) {
    if (src != nullptr) fmDeleteFileSpec(src);
    freeMvxItem(item);
    return RC_NO_MEMORY;
  }
  if (spec->srcFileSpec != nullptr) fmDeleteFileSpec(spec->srcFileSpec);
  if (spec->destFileSpec != nullptr) fmDeleteFileSpec(spec->destFileSpec);
  spec->srcFileSpec = src;
  spec->destFileSpec = dest;
  // Every item keeps its own destination: the context's text is the next
  // request's as soon as that one is read.
  if (hasDest) {
    snprintf(ctx->destination, sizeof ctx->destination, "%s", destination.c_str());
    if ((item->destination = dupOrNull(destination.c_str())) == nullptr) {
      freeMvxItem(item);
      return RC_NO_MEMORY;
    }
  }
  memcpy(item->qryRespData, req.qryRespData, sizeof item->qryRespData);
  item->inPlace = req.bInplace;
  item->lockGroup = req.bLockGroup;
  item->isolateGroup = req.bIsolateGroup;
  auto* rec = static_cast<mvxqryRespBackupData*>(dsMalloc(sizeof(mvxqryRespBackupData)));
  if (rec == nullptr) {
    freeMvxItem(item);
    return RC_NO_MEMORY;
  }
  rec->name = item->name;
  rec->data = item->destination;
  rec->itemFields[0] = item->inPlace;
  rec->itemFields[1] = item->lockGroup;
  rec->itemFields[2] = item->isolateGroup;
  rec->itemFields[3] = 0;
  if (ctx->mvxItems->llInsertAtBottom(ctx->mvxItems, item) == nullptr) {
    freeMvxItem(item);
    dsFree(rec);
    return RC_NO_MEMORY;
  }
  if (ctx->mvxEngineItems->llInsertAtBottom(ctx->mvxEngineItems, rec) == nullptr) {
    dsFree(rec);
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

void diMvxFree(PrivDiRestData_t* ctx) {
  if (ctx == nullptr) return;
  if (ctx->mvxObject != nullptr) {
    if (const int rc = mvxClose(ctx->mvxObject); rc != RC_OK)
      TRACE(TR_GENERAL, "diMvxFree(): the close failed: %d\n", rc);
  }
  if (ctx->mvxEngineItems != nullptr) delete_LinkedList(ctx->mvxEngineItems);
  ctx->mvxEngineItems = nullptr;
  if (ctx->mvxItems != nullptr) delete_LinkedList(ctx->mvxItems);
  ctx->mvxItems = nullptr;
  if (ctx->mvxObject != nullptr) delete_MvxObject(ctx->mvxObject);
  ctx->mvxObject = nullptr;
}

int diVssSetUp(RestoreSpec_t* spec, PrivDiRestData_t* ctx, const dicuRestoreReq_t& req,
               Sess_o* server) {
  if (ctx->vssRequests == nullptr &&
      (ctx->vssRequests = new_LinkedList(freeVssRequest, 0)) == nullptr)
    return RC_NO_MEMORY;
  fileSpec_t* dest = nullptr;
  if (!empty(ctx->destination)) {
    char none[1] = "";
    std::vector<char> fsOut(DSP_REST_FS_NAME_SIZE, '\0');
    fileSpec_t* scratch =
        parseRestOperand(none, spec->nodeName, fsOut.data(), ctx->fsTable, server, -1, 0);
    if (scratch == nullptr) return RC_NO_MEMORY;
    std::vector<char> d(ctx->destination, ctx->destination + strlen(ctx->destination) + 1);
    dest = parseDestOperand(scratch, d.data());
    fmDeleteFileSpec(scratch);
    if (dest == nullptr) return RC_NO_MEMORY;
    if (dest->ll != nullptr && strcmp(dest->ll, "/") == 0) fmSetFileName(dest, "");
  }
  int rc = RC_OK;
  if (ctx->fsTable->ctGetTable != nullptr &&
      (rc = ctx->fsTable->ctGetTable(server, ctx->fsTable)) != RC_OK) {
    if (dest != nullptr) fmDeleteFileSpec(dest);
    return rc;
  }
  auto* r = static_cast<diVssRequest_t*>(dsMalloc(sizeof(diVssRequest_t)));
  if (r == nullptr) {
    if (dest != nullptr) fmDeleteFileSpec(dest);
    return RC_NO_MEMORY;
  }
  memset(r, 0, sizeof *r);
  r->spec = spec;
  r->destination = dest;
  r->requestToken = dupOrNull(req.requestToken);
  r->vssRMSList = dupOrNull(req.vssRMSList);
  r->vssRestOpts = dupOrNull(req.vssRestOpts);
  const bool made = (empty(req.requestToken) || r->requestToken != nullptr) &&
                    (empty(req.vssRMSList) || r->vssRMSList != nullptr) &&
                    (empty(req.vssRestOpts) || r->vssRestOpts != nullptr);
  if (!made || ctx->vssRequests->llInsertAtBottom(ctx->vssRequests, r) == nullptr) {
    freeVssRequest(r);
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

int diVssRun(PrivDiRestData_t* ctx, DccRestoreController* ctl) {
  int rc = RC_OK;
  LinkedList_t* list = ctx->vssRequests;
  for (llNode_t* n = list != nullptr ? list->head : nullptr; n != nullptr && rc == RC_OK;
       n = n->next)
    rc = ctl->addRequest(static_cast<diVssRequest_t*>(n->data)->spec, 0);
  if (rc == RC_OK) {
    ctl->addRequest(nullptr, 1);
    ctl->boolRequest(RC_SET_ALL_QUEUED);
    rc = ctl->waitTillComplete();
  }
  diVssFree(ctx);
  return rc;
}

void diVssFree(PrivDiRestData_t* ctx) {
  if (ctx == nullptr || ctx->vssRequests == nullptr) return;
  delete_LinkedList(ctx->vssRequests);
  ctx->vssRequests = nullptr;
}
