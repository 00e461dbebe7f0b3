// Object deletion inside a transaction: an archive copy or a backup version
// by object id, or the backup object of a name and copy group. The server's
// verdict comes with the end of the transaction.
#include <cstdio>
#include <cstring>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apisend.h"
#include "api/common/apistruct.h"
#include "common/com/session.h"
#include "common/cu/cuarch.h"
#include "common/cu/cubackup.h"
#include "common/cu/curestor.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

// Sends one delete request to the server and counts it in the handle's transaction. rvqDeleteObj
// turns the classic structure into the newer one and calls kvrDeleteObj, whose worker finds the
// handle, lets the state machine judge the call and picks the server request by delete type.
// Objects addressed by id go straight to the session; a name goes through backupDelete, which
// needs the handle's file-space table.
static const char trSrcFile[] = "apidel.cpp";

namespace {

constexpr unsigned kFuncMapObjectDelArchive = 18;
constexpr uint8_t kRepositoryArchive = 10;
constexpr uint8_t kRepositoryBackup = 11;

const char* delTypeName(uint32_t t) {
  switch (t) {
    case dtArchive: return "dtArchive";
    case dtBackup: return "dtBackup";
    case dtBackupID: return "dtBackupID";
    default: return "INVALID";
  }
}

// hi = 1 and lo = 5 give 4294967301. The cast has to come before the shift, as a 32-bit value
// cannot be shifted by 32.
uint64_t idOf(const kvrDelObjInfo& info) {
  return (static_cast<uint64_t>(info.id.objId.hi) << 32) | info.id.objId.lo;
}

int backupDelete(DSDATA* d, kvrObjName* name, uint32_t copyGroup) {
  if (name == nullptr) return RC_INVALID_PARM;
  // The caller's structure is written to: it gets the handle's delimiter before checkDirDel looks
  // at the name.
  name->dirDelimiter = d->dirDelimiter;
  int rc = checkDirDel(name);
  if (rc != 0) return rc;
  size_t fs = 0, hl = 0, ll = 0;
  rc = apiNameLengths(name, &fs, &hl, &ll);
  if (rc != 0) return rc;
  char root[] = "/";
  // An empty file-space name is looked up as "/", while the file spec below gets the name as
  // given. The entry supplies the ID, so an unregistered file space is refused before the server
  // is asked.
  _CorrSInfo* e = d->fsTable == nullptr
                      ? nullptr
                      : d->fsTable->ctFindItem(d->fsTable, 0, name->fs[0] != '\0' ? name->fs : root);
  if (e == nullptr) return RC_API_FS_NOT_REGISTERED;
  if (copyGroup == 0) return RC_API_NO_COPY_GROUP;
  fileSpec_t* spec = fmNewFileSpec(name->fs, name->hl, name->ll);
  if (spec == nullptr) return RC_NO_MEMORY;
  fmSetfsID(spec, d->fsTable->ctGetfsID(d->fsTable, e));
  fmSetDirDelimiter(spec, d->dirDelimiter);
  rc = cuBackDel(d->session, spec, name->objType, copyGroup);
  // The spec belongs to this function and is released whether or not the request succeeded.
  fmDeleteFileSpec(spec);
  return rc;
}

}  // namespace

extern "C" {

static int kvrDeleteObjWork(uint32_t handle, uint32_t delType, kvrDelObjInfo info) {
  if (delType == dtBackup) {
    const kvrObjName* n = info.name.objNameP;
    size_t fs = 0, hl = 0, ll = 0;
    // The trace comes before the argument checks and has to cope with a null name: the lengths
    // stay 0 and empty texts are printed. Longer parts are cut to 100 characters.
    if (n != nullptr) (void)apiNameLengths(n, &fs, &hl, &ll);
    TRACE(TR_API,
          "rvqDeleteObj ENTRY: rvqHandle=%d, delType: >%s<objectName: >%.*s%.*s%.*s< copyGroup "
          ">%d<\n",
          static_cast<int>(handle), delTypeName(delType), static_cast<int>(fs < 100 ? fs : 100),
          n != nullptr ? n->fs : "", static_cast<int>(hl < 100 ? hl : 100),
          n != nullptr ? n->hl : "", static_cast<int>(ll < 100 ? ll : 100),
          n != nullptr ? n->ll : "", static_cast<int>(info.name.copyGroup));
  } else if (delType == dtArchive || delType == dtBackupID) {
    TRACE(TR_API, "rvqDeleteObj ENTRY: rvqHandle=%d, delType: >%s< objectID:>%lu %lu<\n",
          static_cast<int>(handle), delTypeName(delType),
          static_cast<unsigned long>(info.id.objId.hi),
          static_cast<unsigned long>(info.id.objId.lo));
  } else {
    TRACE(TR_API, "rvqDeleteObj ENTRY: rvqHandle=%d, delType:>%s<\n", static_cast<int>(handle),
          delTypeName(delType));
  }
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_DELETE_OBJ);
  if (rc != 0) return rc;
  if (delType > dtBackupID) return RC_API_BAD_DELTYPE;
  // Read through info.id for the name form as well, so the version must be set there whatever the
  // type.
  if (info.id.stVersion != 1) return RC_API_BAD_VERSION;
  DSDATA* d = a->data;
  Sess_o* sess = d->session;
  if (delType == dtArchive) {
    // The server's capability decides between the general delete by repository and the archive
    // request; both take the same id.
    rc = sess->sessTestFuncMap(sess, kFuncMapObjectDelArchive)
             ? cuObjectDel(sess, kRepositoryArchive, idOf(info))
             : cuArchDel(sess, idOf(info));
  } else if (delType == dtBackupID) {
    rc = cuObjectDel(sess, kRepositoryBackup, idOf(info));
  } else {
    rc = backupDelete(d, info.name.objNameP, info.name.copyGroup);
  }
  if (rc != 0) return rc;
  // Reached after a successful request, so refused ones do not count towards the transaction.
  if (d->txn != nullptr) ++d->txn->objCount;
  return anFinishStateMachine(a);
}

kvrRC kvrDeleteObj(uint32_t handle, uint32_t delType, kvrDelObjInfo delInfo) {
  return apiCall("rvqDeleteObj", [&] { return kvrDeleteObjWork(handle, delType, delInfo); },
                 apicall::Entry::own, instrAPIMisc);
}

kvrRC rvqDeleteObj(uint32_t handle, uint32_t delType, rvqDelObjInfo delInfo) {
  return apiCall("rvqDeleteObj", [&]() -> int {
    if (delType > dtBackupID) return RC_API_BAD_DELTYPE;
    kvrDelObjInfo info{};
    kvrObjName name;
    if (delType == dtBackup) {
      int rc = objName2kvrObjName(&name, delInfo.name.objNameP);
      if (rc != 0) return rc;
      // name lives in this lambda's frame, which is long enough because kvrDeleteObj returns
      // before the frame ends.
      info.name.objNameP = &name;
      info.name.copyGroup = delInfo.name.copyGroup;
    } else {
      info.id.objId = delInfo.id.objId;
    }
    info.id.stVersion = 1;
    return kvrDeleteObj(handle, delType, info);
  }, apicall::Entry::own, instrAPIMisc);
}

}  // extern "C"
