// Request preparation: the set-up of a request on the consumer's restore
// object and the build of its object list.
#include "common/ba/restore/restprep.h"

#include <cstring>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/rpgroup.h"
#include "common/com/session.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/unxsvc/fssubsys.h"
#include "common/ut/trace.h"

// Turns a request into the state and object list that restore processing works from.
// rpSetupRestSpec chooses the set-up by function code, and rpPreRestoreProcessing then builds the
// list, reports a name that matched nothing and offers the pick list. Set-up has to come first,
// because the second step rewrites the system-object function code that the first one branches on.
// List building goes through a replaceable table of hooks shared by all restore objects.
static const char trSrcFile[] = __FILE__;

namespace {

// Adapts rpBuildOneFile to the hook's signature, which passes the second attributes untyped and
// has no parameter for the function code.
int buildOneFileDefault(void* rObj, RestoreSpec_t* spec, Attrib* attr, void* attr2,
                        ServerAttrib* srvAttr) {
  return rpBuildOneFile(rObj, spec, attr, static_cast<Attrib*>(attr2), srvAttr, spec->func);
}

// The classic, group and shadow-copy list builders.
constexpr rpPrepHooks_t kDefaultHooks = {
    .buildRestList = rpBuildRestList,
    .buildOneFile = buildOneFileDefault,
    .buildGroupList = rpBuildGroupList,
    .buildVssFileList = rpBuildVssFileList,
    .buildVssXmlFileList = rpBuildVssXmlFileList,
    .mountWait = nullptr,
    .setQuietMode = nullptr,
};

// The table is read and replaced without a lock, so hooks should be exchanged only while no
// request is being prepared.
rpPrepHooks_t gHooks = kDefaultHooks;

RestorePrivObject_t* obj(void* rObj) { return static_cast<RestorePrivObject_t*>(rObj); }

// Pick-list kinds the front end's pick handler shows.
constexpr int PICK_RESTORE = 0;
constexpr int PICK_RETRIEVE = 1;
constexpr int PICK_ARCH_DELETE = 2;
constexpr int PICK_EXPIRE = 4;
constexpr int PICK_GROUP_DELETE = 6;
constexpr int PICK_RETENTION_EVENT = 9;  // + retention event type - 1
constexpr int PICK_BACKUP_DELETE = 12;

// Local snapshot copy of the shadow-copy kind.
constexpr uint8_t LOCAL_COPY_SHADOW = 2;

int pickType(const RestoreSpec_t* spec) {
  switch (spec->func) {
    case FUNC_RESTORE: return PICK_RESTORE;
    case FUNC_RETRIEVE: return PICK_RETRIEVE;
    case FUNC_ARCH_DELETE: return PICK_ARCH_DELETE;
    case FUNC_EXPIRE: return PICK_EXPIRE;
    case FUNC_GROUP_DELETE: return PICK_GROUP_DELETE;
    case FUNC_RETENTION_EVENT:
      // Event types 1, 2 and 3 give kinds 9, 10 and 11, just below PICK_BACKUP_DELETE at 12. Other
      // values are kept out of that range and fall back to the function code.
      if (spec->retentionEventType >= 1 && spec->retentionEventType <= 3)
        return PICK_RETENTION_EVENT + spec->retentionEventType - 1;
      return spec->func;
    case FUNC_BACKUP_DELETE: return PICK_BACKUP_DELETE;
    default: return spec->func;
  }
}

int callStatus(RestorePrivObject_t* ro, int type, int value) {
  // Without a callback the answer is the one that means go on, so a silent object is not stopped.
  if (!ro->callback) return RC_CONTINUE;
  return ro->callback(type, ro->cbDataP, ro->cbUserDataP, value, 0, 0.0, 0);
}

// Reports that the request's file-list entry matched nothing.
void reportNoMatch(RestorePrivObject_t* ro, fileSpec_t* shown) {
  rCallBackData* rec = ro->cbDataP;
  rec->fs = shown->fs;
  rec->hl = shown->hl;
  rec->ll = shown->ll;
  rec->srcFs = shown->fs;
  rec->msgText = shown->fs;
  // The callback's answer is not used: a name without a match does not end the request.
  callStatus(ro, RCB_FAILED, RC_SRV_NO_MATCH);
  // The names belong to the caller's copy, which goes after the report.
  rec->fs = rec->hl = rec->ll = rec->srcFs = rec->msgText = nullptr;
}

void showSnapshotListMessage(RestorePrivObject_t* ro, RestoreSpec_t* spec) {
  char* text = nullptr;
  nlMessage(text, MSG_RP_SNAPSHOT_LIST, spec->snapshotSourceName ? spec->snapshotSourceName : "");
  ro->cbDataP->msgText = text;
  callStatus(ro, RCB_STATUS_MESSAGE, 0);
  // The record must let go of the text before it is freed, or it would keep pointing at released
  // memory.
  ro->cbDataP->msgText = nullptr;
  if (text) rvqFree(text, trSrcFile, __LINE__);
}

// listMode 1 takes the group builder, unless the function is FUNC_LIST_RESTORE, which has two
// builders of its own chosen by object type. Everything else gets the classic list. An unset hook
// counts as success and adds no entries.
int buildList(RestorePrivObject_t* ro, RestoreSpec_t* spec) {
  if (spec->listMode == 1 && spec->func == FUNC_LIST_RESTORE) {
    if (spec->objType == RS_OBJ_VSS_COMPONENT_LIST)
      return gHooks.buildVssXmlFileList ? gHooks.buildVssXmlFileList(ro, spec) : RC_OK;
    if (spec->localCopyMode == LOCAL_COPY_SHADOW) showSnapshotListMessage(ro, spec);
    return gHooks.buildVssFileList ? gHooks.buildVssFileList(ro, spec, spec->vssListP) : RC_OK;
  }
  if (spec->listMode == 1) return gHooks.buildGroupList ? gHooks.buildGroupList(ro, spec) : RC_OK;
  return gHooks.buildRestList ? gHooks.buildRestList(ro, spec) : RC_OK;
}

int offerPickList(RestorePrivObject_t* ro, RestoreSpec_t* spec, fileSpec_t* shown) {
  const int quiet = gHooks.setQuietMode ? gHooks.setQuietMode(ro, 1) : 0;
  int rc = RC_OK;
  if (spec->listMode == 0 || (spec->listMode == 1 && spec->bListPick == 1))
    rc = pkPickHandler(ro, shown->fs, pickType(spec));
  // The former mode is put back before the result is examined, so it is also restored when the
  // pick handler fails.
  if (gHooks.setQuietMode) gHooks.setQuietMode(ro, quiet);
  if (rc != RC_OK) return rc;
  // Reached even when no pick list was shown; a failed session check becomes the result of the
  // preparation.
  return CheckSession(ro->sessP, SESS_CHECK_ONLY);
}

int prepareFilespace(RestorePrivObject_t* ro, RestoreSpec_t* spec) {
  char name[FS_NAME_MAX + 1] = "";
  const int rc = fsPrepareFilespaceForRestore(ro->sessP, spec->fsTableP, spec->fsPrepArg,
                                              spec->srcFileSpec, name);
  if (rc != RC_OK) return rc;
  if (name[0]) {
    // name is a local buffer, so the request needs its own copy. Taken from the request's pool, it
    // lives as long as that pool and is not freed singly. An empty name leaves spec->fsName as it
    // was.
    char* copy = mpStrDup(spec->memPool, name);
    if (!copy) return RC_NO_MEMORY;
    spec->fsName = copy;
  }
  return RC_OK;
}

int setupRestartSpec(RestorePrivObject_t* ro, RestoreSpec_t* spec) {
  // bDirsOnly wins if both flags are set.
  rmSetObjectType(ro, spec->bDirsOnly ? RM_OBJ_DIR : spec->bFilesOnly ? RM_OBJ_FILE : RM_ANY);
  // A missing hook, or any answer but 1, means quiet waiting. The session flag and waitMsgMode are
  // set from the same value so that they agree.
  const bool wait = gHooks.mountWait && gHooks.mountWait(ro) == 1;
  if (ro->sessP) sessSetBool(ro->sessP, SESS_RESTORE_ACTIVE, wait ? 1 : 0);
  ro->waitMsgMode = wait ? RM_WAIT_PROMPT : RM_WAIT_QUIET;
  return RC_OK;
}

}  // namespace

// Returns the former table by value, so a caller can install its own hooks and later hand the old
// ones back. Null restores the defaults.
rpPrepHooks_t rpSetPrepHooks(const rpPrepHooks_t* hooks) {
  const rpPrepHooks_t previous = gHooks;
  gHooks = hooks ? *hooks : kDefaultHooks;
  return previous;
}

int DefaultSetupRestSpec(void*, RestoreSpec_t*) { return RC_OK; }
int ImageSetupRestSpec(void*, RestoreSpec_t*) { return RC_OK; }
int MvxSetupRestSpec(void*, RestoreSpec_t*) { return RC_OK; }

int BackupSetSetupRestSpec(void*, RestoreSpec_t* spec) {
  spec->objClass = 7;
  return RC_OK;
}

int SystemObjectsSetupRestSpec(void*, RestoreSpec_t* spec) {
  fsubSetCaseSensitiveAware(0);
  // The two flags are cleared only if rmApplySysObjKind returns nonzero; otherwise the request
  // keeps its own settings.
  if (rmApplySysObjKind(spec, spec->objType, 1)) {
    spec->bWholeTree = 0;
    spec->bVolInfo = 0;
  }
  return RC_OK;
}

int rpSetupRestSpec(void* rObj, RestoreSpec_t* spec) {
  RestorePrivObject_t* ro = obj(rObj);
  // A restart request ends here: it skips the function switch, the file space preparation and
  // rmInitFinalSpec.
  if (spec->bRestartSpec == 1) return setupRestartSpec(ro, spec);
  // Widens the query from the active versions, which new_RestoreObj sets, to versions in any
  // state.
  if (spec->bPitDate == 1) rmSetActiveState(ro, RM_ANY);

  int rc = RC_OK;
  switch (spec->func) {
    case FUNC_EXPIRE:
    case FUNC_GROUP_DELETE:
    case FUNC_RESTORE_OWNLIST:
      rc = DefaultSetupRestSpec(ro, spec);
      break;
    case FUNC_RESTORE:
    case FUNC_RETRIEVE:
    case FUNC_ARCH_DELETE:
    case FUNC_RETENTION_EVENT:
    case FUNC_BACKUP_DELETE:
    case FUNC_LIST_RESTORE:
      rc = DefaultSetupRestSpec(ro, spec);
      if (rc == RC_OK) rc = prepareFilespace(ro, spec);
      break;
    case FUNC_SYSTEM_OBJECT:
      rc = SystemObjectsSetupRestSpec(ro, spec);
      if (rc == RC_OK) rc = prepareFilespace(ro, spec);
      break;
    case FUNC_IMAGE_RESTORE:
    case FUNC_IMAGE_NOPROC:
    case FUNC_IMAGE_DELETE:
      rc = ImageSetupRestSpec(ro, spec);
      break;
    case FUNC_BACKUPSET:
      rc = BackupSetSetupRestSpec(ro, spec);
      break;
    // No set-up of their own, but unlike the two functions below they still go through
    // rmInitFinalSpec.
    case FUNC_NAS_RESTORE:
    case FUNC_NAS_RESTORE2:
      break;
    case FUNC_MAILSERVER:
    case FUNC_DATABASE:
      return RC_OK;
    default:
      TRACE(TR_RESTORE, "rpSetupRestSpec: unknown operation %d\n", static_cast<int>(spec->func));
      return RC_UNKNOWN_REQUEST;
  }
  if (rc != RC_OK) return rc;
  return rmInitFinalSpec(ro, spec);
}

int rpPreRestoreProcessing(void* rObj, RestoreSpec_t* spec) {
  RestorePrivObject_t* ro = obj(rObj);
  switch (spec->func) {
    case FUNC_SYSTEM_OBJECT:
      // From here on a system-object request is an ordinary restore, so pickType gives
      // PICK_RESTORE for it.
      spec->func = FUNC_RESTORE;
      break;
    case FUNC_RETRIEVE:
    case FUNC_RETENTION_EVENT:
    case FUNC_ARCH_DELETE:
      // The archive type also affects ordering: rpOrderRestList runs its name pass on archive
      // lists even when neither bInactive nor bLatest is set.
      rmSetrpType(ro, RP_ARCHIVE);
      break;
    case FUNC_RESTORE:
    case FUNC_RESTORE_OWNLIST:
    case FUNC_EXPIRE:
    case FUNC_GROUP_DELETE:
    case FUNC_BACKUP_DELETE:
    case FUNC_LIST_RESTORE:
      break;
    default:
      TRACE(TR_RESTORE, "rpPreRestoreProcessing: operation %d is not prepared\n",
            static_cast<int>(spec->func));
      return RC_UNKNOWN_REQUEST;
  }
  if (spec->objTypeSel) rmSetObjectType(ro, RM_OBJ_SELECTED_PREP);

  fileSpec_t* src = spec->srcFileSpec;
  if (!src) return RC_INVALID_PARM;
  // The order of these tests matters. Directory-service trees clear both flags and go on to the
  // list build, and noQryRestore is tested before bSingleFile, so it wins when both are set.
  if (src->tsaType == FM_TSA_NDS) {
    // Directory-service trees are always restored from a classic list.
    spec->noQryRestore = 0;
    spec->bSingleFile = 0;
  } else if (spec->noQryRestore) {
    return RC_OK;  // the objects arrive while the request is processed
  } else if (spec->bSingleFile) {
    return gHooks.buildOneFile ? gHooks.buildOneFile(ro, spec, spec->singleAttrP, spec->singleAttr2P,
                                                     spec->singleSrvAttrP)
                               : RC_OK;
  }

  // The report shows the name as given, before a case-blind file space's upper-casing.
  fileSpec_t* shown = fmFileSpecDup(src);
  if (!shown) return RC_NO_MEMORY;
  // The parts are changed in place in the request itself, so the list builders see the upper-case
  // names. The full names derived from the old parts are marked invalid with them.
  if (!src->bIsFSCaseSensitive) {
    if (src->fs) psStrUpper(src->fs);
    if (src->hl) psStrUpper(src->hl);
    if (src->ll) psStrUpper(src->ll);
    src->fullNameValid = src->fullPathValid = src->ntwFullNameValid = 0;
  }

  int rc = buildList(ro, spec);
  // Both a no-match code and a successful build with zero entries count as nothing found. Either
  // way the result is RC_OK and no pick list is offered; only a file-list entry is reported.
  if (rc == RC_SRV_NO_MATCH || (rc == RC_OK && spec->numListEntries == 0)) {
    if (src->isFileListObj) reportNoMatch(ro, shown);
    rc = RC_OK;
  } else if (rc == RC_OK && spec->bPick) {
    rc = offerPickList(ro, spec, shown);
  }
  // Every path after the copy was made leads here, since shown belongs to this function; a return
  // added in between would have to free it too.
  fmDeleteFileSpec(shown);
  return rc;
}
