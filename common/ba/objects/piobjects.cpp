#include "common/ba/objects/piobjects.h"

#include <cstring>

#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/errlog.h"

static const char trSrcFile[] = __FILE__;

namespace {

template <typename Obj, typename Slot, typename... Args>
int callSlot(Obj* obj, Slot slot, Args... args) {
  if (obj == nullptr) return RC_NOT_SUPPORTED;
  return slot != nullptr ? slot(obj, args...) : RC_NOT_SUPPORTED;
}

// The restore callback, its user data and the status record the plug-in
// reports through.
template <typename Obj>
int setRCallback(Obj* obj, rmCallback_t callback, void* userData, rCallBackData* rec) {
  if (obj == nullptr) return RC_NOT_SUPPORTED;
  obj->callback = callback;
  obj->cbUserData = userData;
  obj->cbDataP = rec;
  return 0;
}

}  // namespace

int mvxSetRCallback(mvxObject_t* mvx, rmCallback_t callback, void* userData, rCallBackData* rec) {
  return setRCallback(mvx, callback, userData, rec);
}
int mvxRecv(mvxObject_t* mvx, int32_t recvKind, const char* itemName, void* itemData,
            mvxqryRespBackupData* item, uint32_t msgBufSize, char* msgBuf, int32_t setting1,
            int32_t setting2, int32_t setting3, int32_t subDirs, const nfDate* pitDate,
            const int32_t* itemFields, int bLast) {
  return callSlot(mvx, mvx != nullptr && mvx->ops ? mvx->ops->recv : nullptr, recvKind, itemName,
                  itemData, item, msgBufSize, msgBuf, setting1, setting2, setting3, subDirs,
                  pitDate, itemFields, bLast);
}
