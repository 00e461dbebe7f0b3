// Object groups inside a transaction: opening a group (its next backup
// object becomes the temporary leader), adding, assigning and removing
// members by object id, and closing it (the leader takes its final name).
#include <cstdio>
#include <cstring>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apisend.h"
#include "api/common/apistruct.h"
#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/filem/corrstable.h"
#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/linklist.h"

static const char trSrcFile[] = "apigroup.cpp";

namespace {

constexpr char kTempLeader[] = "KVR_TEMP_GROUP_LEADER";
constexpr size_t kMaxTag = 1023;
constexpr unsigned kMaxMembers = 256;

int OpenGroup(DSDATA* d, kvrGroupHandlerIn_t* in) {
  TxnInfo* t = d->txn;
  if (t->groupLeaderPending || t->groupLeaderSent) return RC_API_BAD_CALL_SEQUENCE;
  const char* tag = in->uniqueGroupTag;
  if (tag != nullptr && strnlen(tag, kMaxTag + 1) > kMaxTag) return RC_INVALID_PARM;
  t->groupLeaderPending = 1;
  if (tag != nullptr && tag[0] != '\0') snprintf(t->uniqueGroupTag, sizeof t->uniqueGroupTag, "%s", tag);
  return cuGroupHandler(d->session, GROUP_ACTION_BEGIN, in->groupType, nullptr, nullptr);
}

int AddRemoveGroupMembers(DSDATA* d, kvrGroupHandlerIn_t* in) {
  Sess_o* sess = d->session;
  const unsigned n = in->memberObjList.numObjId;
  if (n > sess->sessGetUint16(sess, SESS_TXN_GROUP_LIMIT) || n > kMaxMembers)
    return RC_API_TXN_LIMIT;
  if (n != 0 && in->memberObjList.objId == nullptr) return RC_INVALID_PARM;
  LinkedList_t* list = new_LinkedList(StandardFreeDestructor, 0);
  if (list == nullptr) return RC_NO_MEMORY;
  for (unsigned i = 0; i < n; ++i) {
    auto* id = static_cast<uint64_t*>(rvqCalloc(1, sizeof(uint64_t), trSrcFile, __LINE__));
    if (id == nullptr || list->llInsertAtBottom(list, id) == nullptr) {
      if (id != nullptr) rvqFree(id, trSrcFile, __LINE__);
      delete_LinkedList(list);
      return RC_NO_MEMORY;
    }
    const dsStruct64_t& m = in->memberObjList.objId[i];
    *id = (static_cast<uint64_t>(m.hi) << 32) | m.lo;
  }
  const uint64_t leader = (static_cast<uint64_t>(in->leaderObjId.hi) << 32) | in->leaderObjId.lo;
  const int rc = cuGroupHandler(sess, in->actionType, in->groupType, &leader, list);
  delete_LinkedList(list);
  return rc;
}

// The leader was sent under its temporary name: it takes the caller's
// high-level name again, merged with an object of that name.
int CloseGroup(DSDATA* d, kvrGroupHandlerIn_t* in) {
  kvrObjName* name = in->objName;
  const char* tag = in->uniqueGroupTag != nullptr ? in->uniqueGroupTag : "";
  char sentHl[KVR_MAX_HLNAME + 1];
  if (apiTempLeaderName(sentHl, sizeof sentHl, name->hl, name->dirDelimiter, tag) < 0)
    return RC_INVALID_PARM;
  _CorrSInfo* e = d->fsTable != nullptr ? d->fsTable->ctFindItem(d->fsTable, 0, name->fs) : nullptr;
  if (e == nullptr) return RC_API_FS_NOT_REGISTERED;
  return cuBackRenameEnhanced(d->session, d->fsTable->ctGetFsCsType(d->fsTable, e),
                              d->fsTable->ctGetfsID(d->fsTable, e), name->objType, sentHl, name->ll,
                              name->hl, name->ll, 1, name->dirDelimiter);
}

}  // namespace

int apiTempLeaderName(char* out, size_t size, const char* hl, char delimiter, const char* tag) {
  const int n = snprintf(out, size, "%s%c%c%c%s%s", hl, delimiter, delimiter, delimiter, kTempLeader,
                         tag != nullptr ? tag : "");
  return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

extern "C" {

static int kvrGroupHandlerWork(kvrGroupHandlerIn_t* in) {
  if (in == nullptr) return RC_INVALID_PARM;
  TRACE(TR_API, "kvrGroupHandler ENTRY: kvrHandle=%d actionType is %d LeaderObjId %u %u\n",
        static_cast<int>(in->rvqHandle), in->actionType, in->leaderObjId.hi, in->leaderObjId.lo);
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(in->rvqHandle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_GROUP_HANDLER);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  const uint8_t action = in->actionType;
  if (action == KVR_GROUP_OPEN || action == KVR_GROUP_CLOSE) {
    if (in->objName == nullptr) return RC_INVALID_PARM;
    in->objName->dirDelimiter = d->dirDelimiter;
    rc = checkDirDel(in->objName);
    if (rc != 0) return rc;
    size_t fs = 0, hl = 0, ll = 0;
    rc = apiNameLengths(in->objName, &fs, &hl, &ll);
    if (rc != 0) return rc;
    TRACE(TR_API, "kvrGroupHandler objName is %s %s %s \n", in->objName->fs, in->objName->hl,
          in->objName->ll);
  } else if (in->leaderObjId.hi == 0 && in->leaderObjId.lo == 0) {
    return RC_INVALID_PARM;
  }
  switch (action) {
    case KVR_GROUP_OPEN: rc = OpenGroup(d, in); break;
    case KVR_GROUP_CLOSE: rc = CloseGroup(d, in); break;
    case KVR_GROUP_ADD:
    case KVR_GROUP_ASSIGNTO:
    case KVR_GROUP_REMOVE: rc = AddRemoveGroupMembers(d, in); break;
    default: return RC_INVALID_PARM;
  }
  if (rc != 0) return rc;
  return anFinishStateMachine(a);
}

kvrRC kvrGroupHandler(kvrGroupHandlerIn_t* in, kvrGroupHandlerOut_t* out) {
  (void)out;
  return apiCall("kvrGroupHandler", [&] { return kvrGroupHandlerWork(in); }, apicall::Entry::own);
}

kvrRC rvqGroupHandler(rvqGroupHandlerIn_t* in) {
  return apiCall("rvqGroupHandler", [&]() -> int {
    if (in == nullptr) return RC_INVALID_PARM;
    kvrGroupHandlerIn_t k{};
    k.stVersion = in->stVersion;
    k.rvqHandle = in->rvqHandle;
    k.groupType = in->groupType;
    k.actionType = in->actionType;
    k.memberType = in->memberType;
    k.leaderObjId = in->leaderObjId;
    k.memberObjList = in->memberObjList;
    kvrObjName name;
    if (in->objName != nullptr) {
      int rc = objName2kvrObjName(&name, in->objName);
      if (rc != 0) return rc;
      k.objName = &name;
    }
    char tag[kMaxTag + 2] = "";
    if (in->uniqueGroupTag != nullptr && in->uniqueGroupTag[0] != '\0') {
      snprintf(tag, sizeof tag, "%s", in->uniqueGroupTag);
      k.uniqueGroupTag = tag;
    }
    kvrGroupHandlerOut_t out{};
    out.stVersion = 1;
    return kvrGroupHandler(&k, &out);
  });
}

}  // extern "C"
