// Renames and retention events inside the caller's transaction: a backup
// object gets new high- and low-level names, an archive copy (by its object
// id) a new name; a retention event, hold or release names objects by id.
// The server's verdict comes with the end of the transaction. No lock.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apimaint.h"
#include "api/common/apisend.h"
#include "api/common/apistruct.h"
#include "common/com/session.h"
#include "common/cu/cuarch.h"
#include "common/cu/cubackup.h"
#include "common/filem/corrstable.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/clntmisc.h"
#include "common/mem/rvqmem.h"
#include "common/ut/linklist.h"

static const char trSrcFile[] = "apirename.cpp";

namespace {

constexpr int kTraceName = 100;  // name characters an entry trace shows

int shown(size_t n) { return static_cast<int>(n < kTraceName ? n : kTraceName); }

// A new name must end inside its field.
int newNameLengths(const kvrRenameObjIn_t* in, size_t* hl, size_t* ll) {
  *hl = strnlen(in->newHl, sizeof in->newHl);
  *ll = strnlen(in->newLl, sizeof in->newLl);
  if (*hl == sizeof in->newHl) return RC_API_HL_TOO_LONG;
  if (*ll == sizeof in->newLl) return RC_API_LL_TOO_LONG;
  return 0;
}

void traceRename(const kvrRenameObjIn_t* in) {
  size_t nhl = 0, nll = 0;
  (void)newNameLengths(in, &nhl, &nll);
  if (in->repository == KVR_REPOSITORY_BACKUP) {
    size_t fs = 0, hl = 0, ll = 0;
    const kvrObjName* n = in->objName;
    if (n != nullptr) (void)apiNameLengths(n, &fs, &hl, &ll);
    TRACE(TR_API,
          "rvqRenameObj ENTRY:rvqHandle=%d repository=%d oldName: '%.*s%.*s%.*s'   newName: "
          "'%.*s%.*s'\n",
          static_cast<int>(in->rvqHandle), in->repository, shown(fs), n ? n->fs : "", shown(hl),
          n ? n->hl : "", shown(ll), n ? n->ll : "", shown(nhl), in->newHl, shown(nll),
          in->newLl);
  } else {
    TRACE(TR_API,
          "rvqRenameObj ENTRY:rvqHandle=%d repository=%d objId >%lu %lu<   newName: "
          "'%.*s%.*s'\n",
          static_cast<int>(in->rvqHandle), in->repository,
          static_cast<unsigned long>(in->objId.hi), static_cast<unsigned long>(in->objId.lo),
          shown(nhl), in->newHl, shown(nll), in->newLl);
  }
}

// The wildcard check of a backup rename: none of the four names may match
// more than itself.
bool anyWildcard(const kvrObjName* n, const kvrRenameObjIn_t* in) {
  return clmAnyWildCards(n->ll) || clmAnyWildCards(n->hl) || clmAnyWildCards(in->newLl) ||
         clmAnyWildCards(in->newHl);
}

// What a rename sends, once its names have passed the checks.
struct RenameVerb {
  uint32_t fsID = 0;
  uint8_t csType = 0;
};

// The checks before the verb: the file space, the names' form and, for a
// backup rename, wildcards.
int renameChecks(DSDATA* d, kvrRenameObjIn_t* in, RenameVerb* v) {
  kvrObjName* n = in->objName;
  size_t fs = 0, hl = 0, ll = 0, nhl = 0, nll = 0;
  int rc = apiNameLengths(n, &fs, &hl, &ll);
  if (rc != 0) return rc;
  rc = newNameLengths(in, &nhl, &nll);
  if (rc != 0) return rc;
  _CorrSInfo* e =
      fs == 0 || d->fsTable == nullptr ? nullptr : d->fsTable->ctFindItem(d->fsTable, 0, n->fs);
  if (e == nullptr) return RC_API_FS_NOT_REGISTERED;
  v->fsID = d->fsTable->ctGetfsID(d->fsTable, e);
  v->csType = d->fsTable->ctGetFsCsType(d->fsTable, e);

  kvrObjName work;
  memcpy(&work, n, sizeof work);
  work.dirDelimiter = d->dirDelimiter;
  rc = checkDirDel(&work);
  if (rc != 0 || in->repository != KVR_REPOSITORY_BACKUP) return rc;
  n->dirDelimiter = d->dirDelimiter;
  rc = checkDirDel(n);
  if (rc != 0) return rc;
  return anyWildcard(n, in) ? RC_API_WILDCARD : 0;
}

int renameSend(DSDATA* d, const kvrRenameObjIn_t* in, const RenameVerb& v) {
  const kvrObjName* n = in->objName;
  if (in->repository == KVR_REPOSITORY_BACKUP)
    return cuBackRenameEnhanced(d->session, v.csType, v.fsID, n->objType, n->hl, n->ll,
                                in->newHl, in->newLl, in->merge != 0, d->dirDelimiter);
  const uint64_t id = (static_cast<uint64_t>(in->objId.hi) << 32) | in->objId.lo;
  return cuArchRename(d->session, v.csType, v.fsID, n->objType, id, in->newHl, in->newLl,
                      d->dirDelimiter);
}

int renameWork(kvrRenameObjIn_t* in) {
  if (in == nullptr) return RC_INVALID_PARM;
  traceRename(in);
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(in->rvqHandle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_RENAME_OBJ);
  if (rc != 0) return rc;
  if (in->objName == nullptr) return RC_API_NO_OBJ_NAME;
  RenameVerb v;
  rc = renameChecks(a->data, in, &v);
  if (rc != 0) return rc;
  rc = renameSend(a->data, in, v);
  // Sent or not, the verb counts: the transaction stays the caller's to end.
  (void)anFinishStateMachine(a);
  return rc;
}

const char* eventWord(uint32_t t) {
  switch (t) {
    case KVR_EVENT_ACTIVATE_RETENTION: return "EVENT";
    case KVR_EVENT_HOLD: return "HOLD";
    case KVR_EVENT_RELEASE: return "RELEASE";
    default: return "UNKNOWN";
  }
}

int retentionWork(kvrRetentionEventIn_t* in) {
  if (in == nullptr) return RC_INVALID_PARM;
  TRACE(TR_API, "kvrRetentionEvent ENTRY: kvrHandle=%d eventType is >%s< numObj >%d<\n",
        static_cast<int>(in->rvqHandle), eventWord(in->eventType),
        static_cast<int>(in->objList.numObjId));
  if (in->eventType > KVR_EVENT_RELEASE) return RC_INVALID_PARM;
  const uint8_t signal = static_cast<uint8_t>(in->eventType + 1);
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(in->rvqHandle, &a);
  if (rc != 0) return rc;
  Sess_o* sess = a->data->session;
  const unsigned most = sess != nullptr ? sess->sessGetUint16(sess, SESS_TXN_GROUP_LIMIT) : 0;
  if (in->objList.numObjId > most) return RC_API_TXN_OBJ_LIMIT;
  rc = anRunStateMachine(a, AN_EV_RETENTION_EVENT);
  if (rc != 0) return rc;
  if (in->objList.numObjId > 0 && in->objList.objId == nullptr) return RC_INVALID_PARM;

  std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)> ids(
      new_LinkedList(StandardFreeDestructor, 0), delete_LinkedList);
  if (!ids) return RC_NO_MEMORY;
  for (uint32_t i = 0; i < in->objList.numObjId; ++i) {
    const dsStruct64_t& id = in->objList.objId[i];
    TRACE(TR_API_DETAIL, "rvqRetentionEvent objNum >%d< ID >%lu-%lu< >%X-%X<\n",
          static_cast<int>(i + 1), static_cast<unsigned long>(id.hi),
          static_cast<unsigned long>(id.lo), id.hi, id.lo);
    uint64_t* copy = static_cast<uint64_t*>(dsMalloc(sizeof(uint64_t)));
    if (copy == nullptr) return RC_NO_MEMORY;
    *copy = (static_cast<uint64_t>(id.hi) << 32) | id.lo;
    if (ids->llInsertAtBottom(ids.get(), copy) == nullptr) {
      dsFree(copy);
      return RC_NO_MEMORY;
    }
  }
  rc = cuSignalObj(sess, signal, ids.get());
  ids.reset();
  // Sent or not, the event moves the transaction on: it can only be ended.
  (void)anFinishStateMachine(a);
  return rc;
}

}  // namespace

extern "C" {

kvrRC kvrRenameObj(kvrRenameObjIn_t* in, kvrRenameObjOut_t* out) {
  (void)out;
  return apiCall("rvqRenameObj", [&] { return renameWork(in); }, apicall::Entry::own);
}

kvrRC rvqRenameObj(rvqRenameObjIn_t* in) {
  return apiCall("rvqRenameObj", [&]() -> int {
    if (in == nullptr) return RC_INVALID_PARM;
    std::unique_ptr<kvrRenameObjIn_t> k(new (std::nothrow) kvrRenameObjIn_t());
    if (!k) return RC_NO_MEMORY;
    kvrObjName name;
    k->stVersion = 1;
    k->rvqHandle = in->rvqHandle;
    k->repository = in->repository;
    // Bounded copies: a name that fills its field is refused by the newer call.
    memcpy(k->newHl, in->newHl, sizeof k->newHl);
    memcpy(k->newLl, in->newLl, sizeof k->newLl);
    k->merge = in->merge;
    k->objId = in->objId;
    int rc = objName2kvrObjName(&name, in->objName);
    if (rc != 0) return rc;
    k->objName = &name;
    kvrRenameObjOut_t out{};
    out.stVersion = 1;
    return kvrRenameObj(k.get(), &out);
  }, apicall::Entry::own);
}

kvrRC kvrRetentionEvent(kvrRetentionEventIn_t* in, kvrRetentionEventOut_t* out) {
  (void)out;
  return apiCall("rvqRetentionEvent", [&] { return retentionWork(in); }, apicall::Entry::own);
}

kvrRC rvqRetentionEvent(kvrRetentionEventIn_t* in) {
  if (in == nullptr) return kvrRetentionEvent(nullptr, nullptr);
  kvrRetentionEventIn_t copy = *in;
  kvrRetentionEventOut_t out{};
  out.stVersion = 1;
  return kvrRetentionEvent(&copy, &out);
}

}  // extern "C"
