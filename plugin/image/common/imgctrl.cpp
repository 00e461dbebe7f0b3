/*
 * Keeps the plug-in's state at two levels: a control object per open handle, held in an array, and
 * a global object that owns the array and the mutex guarding it. AddCtrlObj fills a new object;
 * later changes go through an update copy that piUpdateImgCtrlObj completes and UpdCtrlObj applies
 * under that mutex. FreeCtrlObj empties an object before its slot is deleted. The data threads of
 * a transfer wake each other through condition bundles in the control object, using timed waits.
 */
#include "plugin/image/common/imgctrl.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgsnap.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/psimage.h"

extern "C" {
__attribute__((visibility("default"))) piImgGlobalObj* piImgglobalObjP = nullptr;
}
std::atomic<int> imgTerminating{0};

namespace {

imgApiVersionQuery_t apiVersionQuery = nullptr;

// Returns null on a failed allocation or set-up; the post and wait functions below take a null
// bundle as nothing to do.
imgConditionBundle* newBundle() {
  auto* b = static_cast<imgConditionBundle*>(calloc(1, sizeof(imgConditionBundle)));
  if (b && imgInitCb(b) != 0) {
    free(b);
    b = nullptr;
  }
  return b;
}

void deleteBundle(imgConditionBundle*& b) {
  if (!b) return;
  imgDeleteCb(b);
  free(b);
  b = nullptr;
}

}  // namespace

void imgSetApiVersionQuery(imgApiVersionQuery_t q) { apiVersionQuery = q; }

void imgQueryApiVersion(kvrApiVersionEx* v) {
  if (apiVersionQuery)
    apiVersionQuery(v);
  else
    kvrQueryApiVersionEx(v);
}

void AddCtrlObj(void* item, void* templ, int index) {
  auto* t = static_cast<CtrlObject*>(templ);
  // Builds the object in the array's own slot; the empty parentheses zero the fields not set
  // below.
  auto* c = new (item) CtrlObject();
  c->imgHandle = uint32_t(index);
  c->kvrHandle = t->kvrHandle;
  c->state = t->state;
  c->fh = t->fh;
  c->lv = t->lv;
  c->queryType = t->queryType;
  c->serverFree = t->serverFree;
  c->groupCapable = t->groupCapable;
  c->serverFreeCapable = t->serverFreeCapable;
  c->lanFreeOff = t->lanFreeOff;
  c->timerObjP = new (std::nothrow) DFcgTimer();
  c->devTable = nullptr;
  c->respIndex = -1;
  c->prodDone = 1;
  c->conDone = 1;
  c->snapProvider = IMG_SNAP_NONE;
  c->snapStatus = static_cast<imgSnapStatus*>(calloc(1, sizeof(imgSnapStatus)));
  if (c->snapStatus) c->snapStatus->one = 1;
  c->buf30 = static_cast<uint8_t*>(calloc(1, 30));
  c->bUseCondition = 1;
  c->waitThreadCb = newBundle();
  c->conThreadCb = newBundle();
  c->prodThreadCb = newBundle();
}

// All ones marks kvrHandle, queryType and respIndex as unchanged. state, fh, lv and remoteOpName
// have no such mark and are overwritten, so the copy must hold their final values.
void UpdCtrlObj(void* item, void* copy, int) {
  auto* c = static_cast<CtrlObject*>(item);
  auto* u = static_cast<CtrlObject*>(copy);
  if (u->kvrHandle != 0xffffffffu) c->kvrHandle = u->kvrHandle;
  c->state = u->state;
  c->fh = u->fh;
  c->lv = u->lv;
  if (u->queryType != 0xffffffffu) c->queryType = u->queryType;
  if (uint32_t(u->respIndex) != 0xffffffffu) c->respIndex = u->respIndex;
  memcpy(c->remoteOpName, u->remoteOpName, sizeof c->remoteOpName);
}

dsCompare_t SearchOnHandle(void* item, void* handle) {
  uint32_t a = static_cast<CtrlObject*>(item)->kvrHandle, b = *static_cast<uint32_t*>(handle);
  return a == b ? 0 : a > b ? 1 : 2;
}

// Pointers released here are nulled, so a second call does not free them twice. No data thread may
// still use the object, since its queue and bundles go too.
void FreeCtrlObj(CtrlObject* c) {
  if (!c) return;
  imgFreeSnapState(c);
  delete c->devTable;
  c->devTable = nullptr;
  free(c->workBuf);
  c->workBuf = nullptr;
  deleteBundle(c->waitThreadCb);
  deleteBundle(c->conThreadCb);
  deleteBundle(c->prodThreadCb);
  free(c->snapStatus);
  c->snapStatus = nullptr;
  free(c->snapRecord2);
  c->snapRecord2 = nullptr;
  free(c->buf30);
  c->buf30 = nullptr;
  delete c->timerObjP;
  c->timerObjP = nullptr;
  delete c->queueObjP;
  c->queueObjP = nullptr;
}

void initUpdateCopy(CtrlObject* copy) {
  memset(static_cast<void*>(copy), 0, sizeof *copy);
  copy->kvrHandle = 0xffffffffu;
  copy->queryType = 0xffffffffu;
  copy->respIndex = -1;
}

int piImgLockMutex() {
  if (!piImgglobalObjP) return IMG_RC_INTERNAL;
  return piImgglobalObjP->LockMutex();
}

void piImgUnlockMutex() {
  if (piImgglobalObjP) piImgglobalObjP->UnLockMutex();
}

// Completes the copy for UpdCtrlObj, which overwrites these fields without a marker test, so the
// caller's copy is changed. state is not filled in: the caller must set it, or the 0 from
// initUpdateCopy is stored.
int piUpdateImgCtrlObj(CtrlObject* copy, CtrlObject* target) {
  if (!copy || !target || !piImgglobalObjP) return IMG_RC_INTERNAL;
  // The stored fields the copy does not set stay as they are.
  copy->fh = target->fh;
  copy->lv = target->lv;
  if (!copy->remoteOpName[0]) memcpy(copy->remoteOpName, target->remoteOpName, sizeof copy->remoteOpName);
  if (piImgLockMutex()) return IMG_RC_INTERNAL;
  if (piImgglobalObjP->AccessctrlObj()->UpdateItem(copy, int(target->imgHandle), UpdCtrlObj) != 0) {
    char text[128];
    imgRCMsg(IMG_RC_BAD_HANDLE, text);
    imgTracef(0, PI_IMG_TR_APPL, "piUpdateImgCtrlObj: %s imgHandle = %u", text, target->imgHandle);
  }
  piImgUnlockMutex();
  return 0;
}

void checkTerminate(CtrlObject* c) {
  if (!imgTerminating.load()) return;
  kvrTrace(0, const_cast<char*>("checkTerminate: Waiting to be killed..."));
  // Tells cleanUp, which polls parked, that this thread has stopped working. The loop below does
  // not end, even when imgTerminating goes back to 0.
  if (c) c->parked = 1;
  for (;;) sleep(2);
}

// The return value tells whether the status could be read; a failed snapshot still returns 0 and
// shows in *carryOn and *rc.
int imgHandleSnapshotStatus(CtrlObject* c, int* carryOn, uint16_t* rc) {
  if (!c || !carryOn || !rc || !c->snapStatus) {
    if (carryOn) *carryOn = 0;
    if (rc) *rc = uint16_t(IMG_RC_INTERNAL);
    return IMG_RC_INTERNAL;
  }
  // The status thread stores the code before the status.
  uint32_t status = __atomic_load_n(&c->snapStatus->status, __ATOMIC_ACQUIRE);
  if (status == 0 || status == 2) {
    *carryOn = 1;
    *rc = 0;
  } else {
    *carryOn = 0;
    const uint32_t snapRc = __atomic_load_n(&c->snapStatus->snapRc, __ATOMIC_ACQUIRE);
    *rc = uint16_t(imgMapSnapshotRc(int(snapRc), nullptr));
  }
  return 0;
}

int OverWriteFirstBlock(ImgFileHandle* fh, char* buffer, unsigned length, int restore) {
  if (!piImgglobalObjP) return IMG_RC_INTERNAL;
  if (!fh || !buffer) return IMG_RC_NO_MEMORY;
  int rc = psSetFilePtr(fh, 0, IMG_SEEK_SET);
  if (rc) return rc;
  if (restore) return psPutBuffer(fh, buffer, length);
  unsigned got = length;
  rc = psGetBuffer(0, "OverWriteFirstBlock", fh, buffer, &got);
  // The zeros are written only after the old block is in buffer, so a failed read leaves the
  // target as it was.
  if (rc != IMG_RC_MORE && rc != IMG_RC_END_OF_DATA) {
    imgTracef(0, PI_IMG_TR_APPL, "OverWriteFirstBlock: psGetBuffer() failed, rc = %d", rc);
    return rc;
  }
  void* zeros = calloc(1, length ? length : 1);
  if (!zeros) return IMG_RC_NO_MEMORY;
  // Reading moved the file position, so it goes back to the start.
  rc = psSetFilePtr(fh, 0, IMG_SEEK_SET);
  if (!rc) rc = psPutBuffer(fh, zeros, length);
  free(zeros);
  return rc;
}

int imgPostToWaitThread(CtrlObject* c) {
  if (!c) return IMG_RC_NO_MEMORY;
  if (c->bUseCondition == 1 && c->waitThreadCb) return imgPostCb(c->waitThreadCb), 0;
  imgTraceLine(0, "imgPostToWaitThread: not posting", PI_IMG_TR_THREAD);
  return 0;
}

namespace {

int postBundle(CtrlObject* c, imgConditionBundle* b, const char* who) {
  if (!c || !piImgglobalObjP) return IMG_RC_NO_MEMORY;
  if (!b) return 0;
  imgTracef(c->kvrHandle, PI_IMG_TR_THREAD, "%s: posting", who);
  return imgPostCb(b);
}

int waitBundle(imgConditionBundle* b, std::atomic<int32_t>& waiting) {
  if (!b) return 0;
  int rc = imgAcquireMutex(b->desc);
  if (rc) return rc;
  // The consumer reads prodWaiting to decide whether to post the producer, so the flag is up only
  // around the wait.
  waiting = 1;
  rc = imgTimedWaitCb(b, IMG_THREAD_WAIT_MS);
  waiting = 0;
  imgReleaseMutex(b->desc);
  // A timeout after 7777 ms counts as success, so a missed post costs a pause and not a failure;
  // callers must test their condition again.
  return rc == IMG_RC_TIMEOUT ? 0 : rc;
}

}  // namespace

int imgPostToConThread(CtrlObject* c) {
  return postBundle(c, c ? c->conThreadCb : nullptr, "imgPostToConThread");
}
int imgPostToProdThread(CtrlObject* c) {
  return postBundle(c, c ? c->prodThreadCb : nullptr, "imgPostToProdThread");
}
int imgProdThreadWait(CtrlObject* c) {
  return c ? waitBundle(c->prodThreadCb, c->prodWaiting) : IMG_RC_NO_MEMORY;
}
int imgConThreadWait(CtrlObject* c) {
  return c ? waitBundle(c->conThreadCb, c->conWaiting) : IMG_RC_NO_MEMORY;
}

// Failed allocations do not throw here; valid() reports them, so it must be checked before the
// object is used.
piImgGlobalObj::piImgGlobalObj()
    : funcMap_(1),
      msgFile_{},
      libVer_(IMG_LIB_VERSION),
      apiVer_{},
      mutex_(new (std::nothrow) MutexObj()),
      initialized_(false),
      trace_{},
      array_(new (std::nothrow) DFcgArray()),
      cu_(nullptr),
      owner_(true) {
  apiVer_.stVersion = kvrApiVersionExVersion;
  imgQueryApiVersion(&apiVer_);
}

// Shares the array and mutex without owning them, so a copy must not outlive the original. The
// other members are copied, and later changes to the original's do not reach it.
piImgGlobalObj::piImgGlobalObj(const piImgGlobalObj& o)
    : funcMap_(o.funcMap_),
      libVer_(o.libVer_),
      apiVer_(o.apiVer_),
      mutex_(o.mutex_),
      initialized_(o.initialized_),
      trace_(o.trace_),
      array_(o.array_),
      cu_(o.cu_),
      owner_(false) {
  memcpy(msgFile_, o.msgFile_, sizeof msgFile_);
}

piImgGlobalObj::~piImgGlobalObj() {
  if (!owner_) return;
  delete array_;
  delete mutex_;
}

void piImgGlobalObj::UpdpiImgMsgFile(const char* name) {
  snprintf(msgFile_, sizeof msgFile_, "%s", name ? name : "");
}

int piImgGlobalObj::CmppiImgLibVer(piVersion_t c) const {
  return imgVerNum(c.version, c.release, c.level) > imgVerNum(libVer_.version, libVer_.release, libVer_.level)
             ? IMG_RC_CALLER_NEWER
             : 0;
}

int piImgGlobalObj::LockMutex() {
  if (!mutex_ || mutex_->psMutexLock() != 0) {
    char text[128];
    imgRCMsg(IMG_RC_DEADLOCK, text);
    kvrTrace(0, text);
    return IMG_RC_INTERNAL;
  }
  return 0;
}

void piImgGlobalObj::UnLockMutex() {
  if (mutex_) mutex_->psMutexUnlock();
}

void piImgGlobalObj::SetImgTrace(const piImgTraceFlags_t* f) {
  if (f) trace_ = *f;
}
