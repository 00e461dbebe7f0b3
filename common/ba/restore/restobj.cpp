// The restore object: creation, destruction, setters and getters.
#include "common/ba/restore/restobj.h"

#include <cstring>

#include "common/ba/walk/dirtree.h"
#include "common/com/session.h"
#include "common/cu/cucommon.h"
#include "common/dc/cmlzw.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/ut/dfcglist.h"
#include "common/ut/trace.h"

// Builds and tears down the restore state that the restore operations receive as an untyped
// handle, and gives access to its fields. Creation allocates the object with its status record,
// expansion state and data buffer, or returns null after releasing whatever it had already
// obtained. The setters store borrowed pointers, and deletion frees just what the object itself
// owns. Dropping the list's pool is a separate step, so one object can serve several lists in
// turn.
static const char trSrcFile[] = __FILE__;

namespace {

// Session destination value of a session through the in-process virtual server.
constexpr unsigned char SESS_DEST_VIRTUAL_SERVER = 1;

// Casts without a check, and the setters and getters dereference the result at once, so they need
// a live object. delete_RestoreObj and rmDestroyMemPool accept null.
RestorePrivObject_t* obj(void* rObj) { return static_cast<RestorePrivObject_t*>(rObj); }

// Frees everything the object owns; every member may still be null.
void freeRestoreObj(RestorePrivObject_t* ro) {
  if (ro->listP) rvqFree(ro->listP, trSrcFile, __LINE__);
  ro->listP = nullptr;
  // The array in listP is a block of its own, while the entries it points to live in the pool, so
  // both have to be released. This call still reads and writes ro, so it must come before the
  // final rvqFree.
  rmDestroyMemPool(ro);
  if (ro->cbDataP) rvqFree(ro->cbDataP, trSrcFile, __LINE__);
  if (ro->expandP) cmDeleteExpansion(ro->expandP);
  if (ro->dataBufP) rvqFree(ro->dataBufP, trSrcFile, __LINE__);
  if (ro->dirTreeP) dtDestroy(static_cast<treeHandle>(ro->dirTreeP));
  if (ro->recAttribP) rvqFree(ro->recAttribP, trSrcFile, __LINE__);
  rvqFree(ro, trSrcFile, __LINE__);
}

}  // namespace

void* new_RestoreObj(Sess_o* sess, rpType_t type, rmCallback_t callback, void* userData) {
  clientOptions* opts = sess ? sessGetOptions(sess) : nullptr;
  auto* ro = static_cast<RestorePrivObject_t*>(
      rvqCalloc(1, sizeof(RestorePrivObject_t), trSrcFile, __LINE__));
  if (!ro) return nullptr;
  // Zeroed memory would leave 0 here, which rmDestroyMemPool takes for a real pool. The -1 must be
  // in place before the allocations below, because their failure path runs through freeRestoreObj.
  ro->memPool = -1;
  ro->callback = callback;
  ro->cbUserDataP = userData;
  ro->sessP = sess;
  ro->rpType = type;
  ro->activeState = RM_STATE_ACTIVE;

  // Each allocation is tried only if the one before it succeeded. When cbDataP fails, expandP and
  // dataBufP become null too, so the single test of dataBufP covers all three.
  ro->cbDataP = static_cast<rCallBackData*>(rvqCalloc(1, sizeof(rCallBackData), trSrcFile, __LINE__));
  ro->expandP = ro->cbDataP ? cmNewExpansion() : nullptr;
  ro->dataBufSize = sess && sessGetBool(sess, SESS_LARGE_BUFFERS) ? RM_DATABUF_LARGE : RM_DATABUF_SIZE;
  ro->dataBufP = ro->expandP ? static_cast<char*>(rvqMalloc(ro->dataBufSize, trSrcFile, __LINE__))
                             : nullptr;
  if (!ro->dataBufP) {
    TRACE(TR_RESTORE, "new_RestoreObj: Memory Allocation failure\n");
    freeRestoreObj(ro);
    return nullptr;
  }
  // Prompting needs a session and both options; without a session opts is null and the mode is
  // quiet.
  ro->waitMsgMode = opts && opts->opt.TAPEPROMPT && opts->opt.VERBOSE ? RM_WAIT_PROMPT : RM_WAIT_QUIET;
  return ro;
}

void delete_RestoreObj(void* rObj) {
  if (!rObj) return;
  freeRestoreObj(obj(rObj));
}

void rmDestroyMemPool(void* rObj) {
  RestorePrivObject_t* ro = obj(rObj);
  if (!ro) return;
  // The name table goes before the pool that holds the names it indexes. The place table lives
  // inside the pool, so its pointer is simply dropped.
  if (ro->nameTableP) hsDestroyTable(ro->nameTableP);
  ro->nameTableP = nullptr;
  ro->placeTableP = nullptr;
  if (ro->memPool != -1) rvqpDestroy(ro->memPool, trSrcFile, __LINE__);
  ro->memPool = -1;
  // The hard-link groups' nodes and the list's entries lived in that pool.
  ro->linkGroupsP = nullptr;
  ro->linkCount = 0;
  // The listP array is kept, but its pointers now lead into released memory; the zero count stops
  // loops bounded by listCount from following them.
  ro->listCount = 0;
}

void rmSetrpType(void* rObj, rpType_t type) { obj(rObj)->rpType = type; }
void rmSetSession(void* rObj, Sess_o* sess) { obj(rObj)->sessP = sess; }
void rmSetCallback(void* rObj, rmCallback_t callback, void* userData) {
  obj(rObj)->callback = callback;
  obj(rObj)->cbUserDataP = userData;
}
void rmSetKeyRingObj(void* rObj, keyRingObject* keyRing) { obj(rObj)->keyRingP = keyRing; }
void rmSetReqListObj(void* rObj, RequestListObj_t* reqList) { obj(rObj)->reqListObjP = reqList; }
void rmSetSystemObj(void* rObj, DccSystemObjectList* sysObjList) { obj(rObj)->sysObjListP = sysObjList; }
void rmSetParentAttr(void* rObj, DFcgLinkedList* list, MutexDesc* lock) {
  obj(rObj)->parentAttrListP = list;
  obj(rObj)->parentAttrLockP = lock;
}
void rmSetDcListObj(void* rObj, dcListObj_t* dcList) { obj(rObj)->dcListP = dcList; }
void rmSetDcSubPath(void* rObj, char* subPath) { obj(rObj)->dcSubPath = subPath; }
void rmSetIdObj(void* rObj, idObject_t* idObj) { obj(rObj)->idObjP = idObj; }
void rmSetMonQueue(void* rObj, fifoObject* monQueue) { obj(rObj)->restMonQueueP = monQueue; }
void rmSetRestGlobalData(void* rObj, DccRestoreGlobalData* globalData) {
  obj(rObj)->restGlobalDataP = globalData;
}
void rmSetRestCont(void* rObj, DccRestoreController* controller) { obj(rObj)->rCP = controller; }
void rmSetActiveState(void* rObj, unsigned char state) { obj(rObj)->activeState = state; }
void rmSetObjectType(void* rObj, unsigned char type) { obj(rObj)->objType = type; }

// From 0, a first 956 is stored, a later 957 replaces it, and a further 956 then changes nothing.
void rmSetRebootMsg(void* rObj, int msg) {
  RestorePrivObject_t* ro = obj(rObj);
  if (ro->rebootMsg == 0 || ro->rebootMsg == RM_REBOOT_MSG_WEAK) ro->rebootMsg = msg;
}
int rmGetRebootMsg(void* rObj) { return obj(rObj)->rebootMsg; }
// Bits accumulate: 0x1 followed by 0x4 leaves 0x5, and no call here clears them.
void rmSetRestartMsg(void* rObj, unsigned bits) { obj(rObj)->restartMsg |= bits; }
unsigned rmGetReStartMsg(void* rObj) { return obj(rObj)->restartMsg; }
int rmGetCommonMsg(void* rObj) { return obj(rObj)->commonMsg; }
unsigned rmGetListSize(void* rObj) { return obj(rObj)->listCount; }

int rmAddParentAttr(void* rObj, void* entry) {
  RestorePrivObject_t* ro = obj(rObj);
  if (!ro->parentAttrListP || !ro->parentAttrLockP) return RC_INVALID_PARM;
  // The insertion is the only step that touches the shared list, so the lock is released before
  // the result is judged.
  if (pkAcquireMutex(ro->parentAttrLockP) != RC_OK) return RC_NO_MEMORY;
  DFcgAbstractListItem* item = ro->parentAttrListP->InsertAtBottom(entry);
  pkReleaseMutex(ro->parentAttrLockP);
  return item ? RC_OK : RC_NO_MEMORY;
}

int rmGetLfStatsFromVS(Sess_o* sess, rCallBackData* rec) {
  if (!sess || sessGetUint8(sess, SESS_DESTINATION) != SESS_DEST_VIRTUAL_SERVER) return RC_OK;
  int rc = cuGetStats(sess);
  if (rc != RC_OK) return rc;
  // The counters are read into locals first, so a failing call leaves rec untouched. On success
  // they are added, not stored: 100 from one session and 50 from the next give 150.
  unsigned long long v[4] = {0, 0, 0, 0};
  rc = cuGetStatsRespVerb(sess, &v[0], &v[1], &v[2], &v[3]);
  if (rc != RC_OK) return rc;
  for (int i = 0; i < 4; ++i) rec->lanFreeStats[i] += v[i];
  return RC_OK;
}
