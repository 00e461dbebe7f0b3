#include "plugin/image/common/imgsnap.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/ut/sharedutil.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/imgutil.h"
#include "plugin/image/common/psimage.h"
#include "shared/diskmap/diskmapper.h"

using namespace imgsnap;

// What the status thread needs; made once per control object.
struct ImgSnapThrdData {
  uint32_t imgHandle;
  lvAttrib* lv;
  piImgSendIn* in;
  piImgCallBack_t cb;
  pthread_t tid;
  int running;
};

namespace {

constexpr int kMsgStep = 1259;
constexpr int kMsgPostCmd = 1200;
constexpr int kRetries = 3;
constexpr unsigned kRetryWaitSeconds = 30;
constexpr int kThreadWaits = 20;
constexpr uint32_t kProviderWlf2 = 6;
constexpr uint32_t kDmEntityObd = 32;

std::atomic<unsigned> msPerSecond{1000};
std::atomic<int> threadWanted{-1};

void waitSeconds(unsigned n) { usleep(useconds_t(n) * msPerSecond.load() * 1000); }

bool wantThread() {
  const int w = threadWanted.load();
  return w < 0 ? psNeedsSnapshotCallbackThread() : w != 0;
}

// Message 1259 with the failing step, into the host's error log.
void stepMessage(SharedUtil* su, const char* text) {
  if (!su) return;
  char msg[1024];
  su->suNlsprintf(msg, kMsgStep, text);
}

void unavailable(SharedUtil* su, const char* step, const char* insert = "piSnapObjP is not init") {
  imgTracef(0, PI_IMG_TR_APPL, "%s: Snapshot Plugin unavailable during snapshot operation.", step);
  stepMessage(su, insert);
}

template <typename F>
F slotOf(const ImgSnapState* s, unsigned n) {
  auto* p = static_cast<Plugin_t*>(s->pluginObj);
  return p ? reinterpret_cast<F>(p->funcs.slot[n]) : nullptr;
}

// Repeats a call the plug-in answered busy, up to three times, 30 seconds
// apart; the raw result.
template <typename Call>
int withRetries(Call call) {
  int raw = call();
  for (int n = 0; raw == SNAP_RC_BUSY && n < kRetries; ++n) {
    waitSeconds(kRetryWaitSeconds);
    raw = call();
  }
  return raw;
}

// The mapped result of a plug-in call; a failure carries message 1259 with
// the call's name. A missing entry point counts as an unknown result.
int mapped(int raw, SharedUtil* su, const char* name) {
  const int rc = imgMapSnapshotRc(raw, su);
  if (rc != 0) stepMessage(su, name);
  return rc;
}

// The host's operation 77 (suCreateSnapshotPluginObj). The host service
// object's table goes on past the operations every plug-in host answers
// (sharedutil.h); the plug-in reaches the later ones by their fixed place in
// the table: the two destructor entries come first, then operation n.
constexpr unsigned kOpCreateSnapshotObj = 77;
void* hostCreateSnapshotObj(SharedUtil* su, int* rc, uint8_t provider) {
  if (!su) return nullptr;
  typedef void* (*op_t)(SharedUtil*, int*, unsigned char);
  void* const* table = *reinterpret_cast<void* const* const*>(su);
  auto op = reinterpret_cast<op_t>(table[kOpCreateSnapshotObj + 1]);
  return op(su, rc, provider);
}

char* dupOrNull(const char* s) { return s && *s ? strdup(s) : nullptr; }

void freeOptions(kvrSnapshotOptions_t* o) {
  free(o->cacheLocation);
  free(o->preSnapshotCmd);
  free(o->postSnapshotCmd);
  o->cacheLocation = o->preSnapshotCmd = o->postSnapshotCmd = nullptr;
}

void resetStatus(CtrlObject* c) {
  if (c->snapStatus) {
    c->snapStatus->one = 1;
    c->snapStatus->status = 0;
    c->snapStatus->snapRc = 0;
  }
}

void newRequest(kvrSnapshotData_t* d, uint32_t failSwitch) {
  memset(d, 0, sizeof *d);
  d->stVersion = 2;
  d->failSwitch = failSwitch;
  d->area.stVersion = 1;
}

// The fixed request of the set initialisation.
void setRequest(char* req) {
  memset(req, 0, SET_REQUEST_LEN);
  snprintf(req, SET_REQUEST_LEN, "%s", IMG_IDENTIFIER);
}

uint64_t u64(const dsStruct64_t& v) { return uint64_t(v.hi) << 32 | v.lo; }

int initSetPass(ImgSnapState* s, SharedUtil* su, uint16_t pass) {
  auto f = slotOf<kvrInitializeSnapshotSet_t>(s, SLOT_INITIALIZE_SET);
  char req[SET_REQUEST_LEN];
  setRequest(req);
  uint8_t result[SET_RESULT_LEN] = {};
  uint32_t handle = s->setHandle;
  const int raw = f ? withRetries([&] { return f(req, result, pass, &handle); }) : -1;
  const int rc = mapped(raw, su, "kvrInitializeSnapshotSet");
  if (rc == 0 && pass == 0) s->setHandle = handle;
  return rc;
}

}  // namespace

void imgSetSnapshotTimeScale(unsigned ms) { msPerSecond = ms; }
void imgSetSnapshotThreadWanted(int wanted) { threadWanted = wanted; }

ImgSnapState* imgSnapStateOf(CtrlObject* c) {
  if (!c) return nullptr;
  if (!c->snap) c->snap = static_cast<ImgSnapState*>(calloc(1, sizeof(ImgSnapState)));
  return c->snap;
}

void imgFreeSnapState(CtrlObject* c) {
  if (!c || !c->snap) return;
  CleanSnapVolList(c);
  if (ImgSnapThrdData* t = c->snap->thrd) {
    if (t->running) pthread_join(t->tid, nullptr);
    free(t);
  }
  free(c->snap);
  c->snap = nullptr;
}

int imgCopySnapSettings(CtrlObject* c, const piImgSendIn* in) {
  ImgSnapState* s = imgSnapStateOf(c);
  if (!s || !in) return IMG_RC_NO_MEMORY;
  c->snapProvider = in->provider;
  s->cacheSize = in->cacheSizePct;
  s->preCmdBlocked = in->preCmdBlocked;
  s->postCmdBlocked = in->postCmdBlocked;
  snprintf(s->preCmd, sizeof s->preCmd, "%.*s", int(sizeof in->preCmd), in->preCmd);
  snprintf(s->postCmd, sizeof s->postCmd, "%.*s", int(sizeof in->postCmd), in->postCmd);
  snprintf(s->cacheLocation, sizeof s->cacheLocation, "%.*s", int(sizeof in->cacheLocation),
           in->cacheLocation);
  s->idleRetries = in->idleRetries;
  s->idleWait = in->idleWaitMs;
  s->idleWaitMin = in->idleWaitMinMs;
  s->idleWaitMinSet = in->idleWaitMinGiven;
  s->noObf = in->providerFlag;
  s->snapshotSet = in->vssFlag;
  return 0;
}

int imgCreateSnapshotPlugin(CtrlObject* c, SharedUtil* su) {
  if (!c) return IMG_RC_NO_MEMORY;
  if (c->snapProvider == IMG_SNAP_NONE) return 0;
  ImgSnapState* s = imgSnapStateOf(c);
  if (!s) return IMG_RC_NO_MEMORY;
  int rc = 0;
  s->pluginObj = hostCreateSnapshotObj(su, &rc, uint8_t(c->snapProvider));
  if (!s->pluginObj) {
    char text[128];
    imgRCMsg(uint16_t(rc), text);
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "imgCreateSnapshotPlugin(): %s (rc = %d)", text, rc);
    return rc;
  }
  return 0;
}

int imgCleanSnapshotPlugin(CtrlObject* c, SharedUtil* su) {
  if (!c || !c->snap || !c->snap->pluginObj || c->snapProvider == IMG_SNAP_NONE) return 0;
  ImgSnapState* s = c->snap;
  if (s->started) EndSnapshot(c, su);
  if (s->initialized) TerminateSnapshot(c, su);
  if (s->setInitialized) TerminateSnapshotSet(c, su);
  // The status thread uses the plug-in object until it ends.
  if (s->thrd && s->thrd->running) {
    pthread_join(s->thrd->tid, nullptr);
    s->thrd->running = 0;
  }
  CleanSnapVolList(c);
  if (su) su->suDestroyPluginObj(s->pluginObj);
  s->pluginObj = nullptr;
  return 0;
}

void CleanSnapVolList(CtrlObject* c) {
  if (!c || !c->snap) return;
  kvrSnapVolumeList_t* e = c->snap->volList;
  while (e) {
    kvrSnapVolumeList_t* next = e->next;
    free(e->volName);
    free(e->cacheLocation);
    free(e);
    e = next;
  }
  c->snap->volList = nullptr;
}

int PrepareSnapshotOptions(kvrSnapshotOptions_t* o, CtrlObject* c) {
  if (!o || !c || !c->snap) return IMG_RC_NO_MEMORY;
  const ImgSnapState* s = c->snap;
  memset(o, 0, sizeof *o);
  o->stVersion = 2;
  o->cacheSize = s->cacheSize;
  o->cacheLocation = dupOrNull(s->cacheLocation);
  if (!s->preCmdBlocked) o->preSnapshotCmd = dupOrNull(s->preCmd);
  if (!s->postCmdBlocked) o->postSnapshotCmd = dupOrNull(s->postCmd);
  if ((s->cacheLocation[0] && !o->cacheLocation) ||
      (!s->preCmdBlocked && s->preCmd[0] && !o->preSnapshotCmd) ||
      (!s->postCmdBlocked && s->postCmd[0] && !o->postSnapshotCmd)) {
    freeOptions(o);
    return IMG_RC_NO_MEMORY;
  }
  o->idleWait = s->idleWait;
  o->idleWaitMin = s->idleWaitMin;
  o->idleWaitMinSet = s->idleWaitMinSet;
  o->idleRetries = s->idleRetries;
  o->fixed = 16;
  return 0;
}

int InitializeSnapshot(CtrlObject* c, lvAttrib* lv, SharedUtil* su) {
  if (!c || !lv) return IMG_RC_NO_MEMORY;
  ImgSnapState* s = imgSnapStateOf(c);
  if (!s) return IMG_RC_NO_MEMORY;
  if (!s->pluginObj) {
    unavailable(su, "InitializeSnapshot()", "psSnapObjP is not init");
    return IMG_RC_INTERNAL;
  }
  s->initialized = s->setInitialized = 0;
  s->setHandle = 0;

  char volName[1025] = "";
  int rc = psGetVolNameToSnapshot(lv->fsName, volName, lv);
  if (rc) {
    stepMessage(su, "psGetVolNameToSnapshot");
    return rc;
  }
  CleanSnapVolList(c);
  auto* e = static_cast<kvrSnapVolumeList_t*>(calloc(1, sizeof(kvrSnapVolumeList_t)));
  if (e) e->volName = strdup(volName);
  if (!e || !e->volName) {
    free(e);
    imgTraceLine(c->kvrHandle, "InitializeSnapshot(): no memory for the volume list");
    return IMG_RC_NO_MEMORY;
  }
  if (c->snapProvider != kProviderWlf2) e->volSize = lv->size;
  s->volList = e;

  kvrSnapshotOptions_t opts;
  rc = PrepareSnapshotOptions(&opts, c);
  if (rc) {
    stepMessage(su, "PrepareSnapshotOptions");
    return rc;
  }
  if (opts.cacheLocation && !(e->cacheLocation = strdup(opts.cacheLocation))) {
    freeOptions(&opts);
    return IMG_RC_NO_MEMORY;
  }
  e->cacheSize = {0, opts.cacheSize};

  if (s->snapshotSet) {
    rc = initSetPass(s, su, 0);
    if (rc) {
      freeOptions(&opts);
      return rc;
    }
    s->setInitialized = 1;
  }

  auto init = slotOf<kvrInitializeSnapshot_t>(s, SLOT_INITIALIZE);
  uint32_t handle = 0;
  const int raw =
      init ? withRetries([&] { return init(e, &opts, 0, &handle, s->setHandle); }) : -1;
  rc = imgMapSnapshotRc(raw, su);
  if (rc == 4153) {
    char text[1100];
    snprintf(text, sizeof text, "SNAPSHOTCACHELocation (%s)",
             s->cacheLocation[0] ? s->cacheLocation : "<default>");
    stepMessage(su, text);
  }
  freeOptions(&opts);
  if (rc) {
    stepMessage(su, "kvrInitializeSnapshot");
    return rc;
  }
  s->snapHandle = handle;
  s->initialized = 1;

  if (s->snapshotSet) return initSetPass(s, su, 1);
  return 0;
}

int PreStartSnapshot(CtrlObject* c, lvAttrib*, piImgSendIn*, SharedUtil* su, piImgCallBack_t) {
  if (!c) return IMG_RC_NO_MEMORY;
  ImgSnapState* s = c->snap;
  if (!s || !s->pluginObj) {
    unavailable(su, "PreStartSnapshot()");
    return IMG_RC_INTERNAL;
  }
  auto f = slotOf<kvrSnapshotStep_t>(s, SLOT_PRE_START);
  kvrSnapshotData_t req;
  newRequest(&req, 0);
  const int raw = f ? f(s->snapHandle, &req) : -1;
  const int rc = imgMapSnapshotRc(raw, su);
  if (rc == 4193) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL,
              "StartSnapshot(): PreSnapshotCmd failed with rc = %d; Stopping operation ",
              req.result);
    return rc;
  }
  if (rc) stepMessage(su, "kvrPreStartSnapshot");
  return rc;
}

int StartSnapshot(CtrlObject* c, lvAttrib* lv, piImgSendIn* in, SharedUtil* su,
                  piImgCallBack_t cb) {
  if (!c) return IMG_RC_NO_MEMORY;
  ImgSnapState* s = c->snap;
  if (!s || !s->pluginObj) {
    unavailable(su, "StartSnapshot()");
    return IMG_RC_INTERNAL;
  }
  s->started = 0;
  auto start = slotOf<kvrSnapshotStep_t>(s, SLOT_START);
  kvrSnapshotData_t req;
  if (s->snapshotSet) {
    newRequest(&req, 0);
    const int raw = start ? withRetries([&] { return start(s->setHandle, &req); }) : -1;
    if (int rc = mapped(raw, su, "kvrStartSnapshot")) return rc;
  }
  if (wantThread() && StartCallbackThread(c, su, lv, in, cb) != 0) {
    imgTraceLine(c->kvrHandle, "StartSnapshot(): the status thread did not start");
    stepMessage(su, "Unable to start CallbackThread");
    return IMG_RC_SNAP_UNMAPPED;
  }
  newRequest(&req, 0);
  const int raw = start ? withRetries([&] { return start(s->snapHandle, &req); }) : -1;
  if (int rc = mapped(raw, su, "kvrStartSnapshot")) return rc;
  s->started = 1;
  const bool noObf = !psNeedToSendObf() || s->noObf == 1;
  req.area.snapVolName[SNAP_NAME_LEN - 1] = 0;
  if (noObf && lv && req.area.snapVolName[0]) {
    snprintf(lv->devName, sizeof lv->devName, "%.*s", int(sizeof lv->devName - 1), req.area.snapVolName);
    lv->readSnapshot = 1;
  }
  return 0;
}

int PostStartSnapshot(CtrlObject* c, lvAttrib*, piImgSendIn* in, SharedUtil* su,
                      piImgCallBack_t cb, int failed) {
  if (!c) return IMG_RC_NO_MEMORY;
  ImgSnapState* s = c->snap;
  if (!s || !s->pluginObj) {
    unavailable(su, "PostStartSnapshot()");
    return IMG_RC_INTERNAL;
  }
  auto f = slotOf<kvrSnapshotStep_t>(s, SLOT_POST_START);
  kvrSnapshotData_t req;
  newRequest(&req, failed ? 1 : 0);
  const int raw = f ? f(s->snapHandle, &req) : -1;
  const int rc = imgMapSnapshotRc(raw, su);
  if (rc == 4194) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL,
              "PostStartSnapshot(): PostSnapshotCmd finished with rc = %d; Continuing... ",
              req.result);
    char text[1024] = "";
    if (su) su->suNlsprintf(text, kMsgPostCmd, "");
    piImgUIMessage(cb, c->imgHandle, piImgCBType_t(PI_IMG_CBKIND_SEND), in ? in->imgObj : nullptr,
                   text, 0, kMsgPostCmd);
    return 0;
  }
  if (rc) stepMessage(su, "kvrPostStartSnapshot");
  return rc;
}

int EndSnapshot(CtrlObject* c, SharedUtil* su) {
  if (!c) return IMG_RC_NO_MEMORY;
  ImgSnapState* s = c->snap;
  if (!s || !s->pluginObj) {
    unavailable(su, "EndSnapshot()");
    return IMG_RC_INTERNAL;
  }
  auto f = slotOf<kvrSnapshotHandle_t>(s, SLOT_END);
  const int raw = f ? f(s->snapHandle) : -1;
  s->started = 0;
  return mapped(raw, su, "kvrEndSnapshot");
}

int TerminateSnapshot(CtrlObject* c, SharedUtil* su) {
  if (!c) return IMG_RC_INTERNAL;
  ImgSnapState* s = c->snap;
  if (!s || !s->pluginObj) {
    unavailable(su, "TerminateSnapshot()");
    return IMG_RC_INTERNAL;
  }
  auto f = slotOf<kvrSnapshotHandle_t>(s, SLOT_TERMINATE);
  const int raw = f ? f(s->snapHandle) : -1;
  s->initialized = 0;
  if (int rc = mapped(raw, su, "kvrTerminateSnapshot")) return rc;
  if (s->thrd && s->thrd->running) {
    for (int n = 0; n < kThreadWaits && __atomic_load_n(&c->snapStatus->status, __ATOMIC_ACQUIRE) == 0;
         ++n) {
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL,
                "TerminateSnapshot(): waiting for snapshot callback thread waitedFor == %d.", n);
      waitSeconds(1);
    }
    const int rc = imgMapSnapshotRc(int(__atomic_load_n(&c->snapStatus->snapRc, __ATOMIC_ACQUIRE)), su);
    if (rc) return rc;
  }
  resetStatus(c);
  return 0;
}

int TerminateSnapshotSet(CtrlObject* c, SharedUtil* su) {
  if (!c) return IMG_RC_INTERNAL;
  ImgSnapState* s = c->snap;
  if (!s || !s->pluginObj) {
    unavailable(su, "TerminateSnapshotSet()");
    return IMG_RC_INTERNAL;
  }
  if (s->snapshotSet) {
    auto f = slotOf<kvrSnapshotHandle_t>(s, SLOT_TERMINATE);
    const int raw = f ? f(s->setHandle) : -1;
    if (int rc = mapped(raw, su, "kvrTerminateSnapshot")) return rc;
  }
  s->setInitialized = 0;
  resetStatus(c);
  return 0;
}

int StartCallbackThread(CtrlObject* c, SharedUtil*, lvAttrib* lv, piImgSendIn* in,
                        piImgCallBack_t cb) {
  ImgSnapState* s = imgSnapStateOf(c);
  if (!s) return IMG_RC_NO_MEMORY;
  if (!s->thrd) s->thrd = static_cast<ImgSnapThrdData*>(calloc(1, sizeof(ImgSnapThrdData)));
  if (!s->thrd) {
    imgTraceLine(c->kvrHandle,
                 "StartCallbackThread(): Not enough memory to allocate ImgSnapshotCallbackThrdData.");
    return IMG_RC_NO_MEMORY;
  }
  ImgSnapThrdData* t = s->thrd;
  if (t->running) {
    pthread_join(t->tid, nullptr);
    t->running = 0;
  }
  t->imgHandle = c->imgHandle;
  t->lv = lv;
  t->in = in;
  t->cb = cb;
  const int rc = psImgThreadCreate(&t->tid, 0, SnapshotStatusCallback, t);
  if (rc) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "StartCallbackThread(): Unable to start thread;  rc = %d",
              rc);
    return IMG_RC_OS_CALL;
  }
  t->running = 1;
  sched_yield();
  return 0;
}

namespace {
void storeStatus(imgSnapStatus* r, uint32_t one, uint32_t status, uint32_t snapRc) {
  __atomic_store_n(&r->one, one, __ATOMIC_RELEASE);
  __atomic_store_n(&r->snapRc, snapRc, __ATOMIC_RELEASE);
  __atomic_store_n(&r->status, status, __ATOMIC_RELEASE);
}
}  // namespace

void* SnapshotStatusCallback(void* arg) {
  auto* t = static_cast<ImgSnapThrdData*>(arg);
  CtrlObject* c = imgCtrlOf(t->imgHandle);
  SharedUtil* su = piImgglobalObjP ? piImgglobalObjP->GetClientUtilP() : nullptr;
  if (!c || !c->snapStatus) return nullptr;
  ImgSnapState* s = c->snap;
  if (!s || !s->pluginObj) {
    stepMessage(su, "piSnapObjP is not init");
    storeStatus(c->snapStatus, 1, 1, 5);
    return nullptr;
  }
  auto f = slotOf<kvrSnapshotStatusCallback_t>(s, SLOT_STATUS_CALLBACK);
  const char* vol = t->lv ? t->lv->fsName : "";
  for (unsigned long n = 1;; ++n) {
    kvrSnapshotStatus_t st{1, 0, 0};
    imgTracef(c->kvrHandle, PI_IMG_TR_THREAD,
              "SnapshotStatusCallback(): calling kvrSnapshotStatusCallback(%s); timesCalled = %lu.",
              vol, n);
    const int raw = f ? f(s->snapHandle, &st) : -1;
    // The message goes out before the record changes: whoever waits on the
    // record finds the thread's report complete.
    if (raw != 0) {
      stepMessage(su, "kvrSnapshotStatusCallback");
      storeStatus(c->snapStatus, 1, 1, uint32_t(raw));
      return nullptr;
    }
    if (imgMapSnapshotRc(int(st.snapRc), su) != 0) {
      char text[128];
      snprintf(text, sizeof text, "SnapshotCallback: snapStatus = %d, snapRc = %d", int(st.status),
               int(st.snapRc));
      stepMessage(su, text);
      storeStatus(c->snapStatus, st.one, st.status, st.snapRc);
      return nullptr;
    }
    storeStatus(c->snapStatus, st.one, st.status, st.snapRc);
    if (st.status != 0) return nullptr;
  }
}

int GetSnapshotOBFInfo(CtrlObject* c, SharedUtil* su) {
  if (!c || !c->buf30) return IMG_RC_NO_MEMORY;
  ImgSnapState* s = c->snap;
  if (!s || !s->pluginObj) {
    unavailable(su, "GetSnapshotOBFInfo()");
    return IMG_RC_INTERNAL;
  }
  auto f = slotOf<kvrOBFGetInfo_t>(s, SLOT_OBF_INFO);
  kvrOBFInfo_t info{};
  info.stVersion = 1;
  const int raw = f ? f(s->snapHandle, &info) : -1;
  if (int rc = mapped(raw, su, "kvrOBFGetInfo")) return rc;
  memcpy(s->extListHdr, info.extListHdr, OBF_HDR_LEN);
  memcpy(c->buf30, info.extListHdr, OBF_HDR_LEN);
  const uint8_t* h = s->extListHdr;
  if (h[0] != OBF_MAGIC || h[1] != OBF_VERSION) {
    imgTraceLine(c->kvrHandle, "GetSnapshotOBFInfo(): Version/Magic mismatch");
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL,
              "GetSnapshotOBFInfo(): Curr Version (%d) /i OBI Version (%d)", OBF_VERSION, h[1]);
    stepMessage(su, "obfExtListHdr mismatch");
    return IMG_RC_INTERNAL;
  }
  const uint32_t count = uint32_t(h[6]) << 24 | uint32_t(h[7]) << 16 | uint32_t(h[8]) << 8 | h[9];
  if (count == 0) {
    imgTraceLine(c->kvrHandle, "GetSnapshotOBFInfo(): No extents generated; OBF object not needed.");
    return 4139;
  }
  snprintf(s->obdName, sizeof s->obdName, "%.*s", OBF_NAME_LEN - 1, info.obdName);
  snprintf(s->obiName, sizeof s->obiName, "%.*s", OBF_NAME_LEN - 1, info.obiName);
  if (int rc = GetSnapshotOBFFileSize(s->obdName, &s->obdSize)) {
    stepMessage(su, "GetSnapshotOBFFileSize(OBD)");
    return rc;
  }
  if (int rc = GetSnapshotOBFFileSize(s->obiName, &s->obiSize)) {
    stepMessage(su, "GetSnapshotOBFFileSize(OBI)");
    return rc;
  }
  return 0;
}

int GetSnapshotOBFFileSize(const char* name, dsStruct64_t* size) {
  if (!name || !size) return IMG_RC_NO_MEMORY;
  if (!*name) return IMG_RC_AGAIN;
  ImgFileHandle fh{};
  fh.flags = IMG_OPEN_READ;
  if (int rc = psOpen(name, &fh, 0, 0)) return rc;
  // The provider reports no sizes here.
  *size = {0, 0};
  psClose(&fh);
  return 0;
}

int GetOBDExtMap(CtrlObject* c, SharedUtil* su, DiskMapper* dm, unsigned* count,
                 DmExtentMapList** list) {
  if (!c || !c->snap || !dm || !count || !list) return IMG_RC_NO_MEMORY;
  ImgSnapState* s = c->snap;
  *count = 0;
  *list = nullptr;
  if (!s->obdName[0]) {
    imgTraceLine(c->kvrHandle, "GetOBDExtMap(): empty OBD name.");
    return IMG_RC_AGAIN;
  }
  if (u64(s->obdSize) == 0) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "GetOBDExtMap(): Zero length OBD file(%s).", s->obdName);
    return IMG_RC_AGAIN;
  }
  dm->dmSetSUObjRef(su);
  dm->dmSetEntityType(kDmEntityObd);
  int rc = dm->dmSetEntityName(s->obdName, 0);
  if (rc == 0) {
    rc = dm->dmGetVolConfig(&s->obdVolInfo, 0);
    if (rc == DM_RC_NOT_SUPPORTED) rc = 0;
  }
  if (rc == 0) rc = dm->dmGetBlockMap(1, list);
  if (rc != 0) {
    DiskMapper::freeExtentMapList(su, *list);
    *list = nullptr;
    return imgMapDMRc(unsigned(rc));
  }
  for (DmExtentMapList* m = *list; m; m = m->next) ++*count;
  return 0;
}

int DisplayUsedBlockLists(CtrlObject* c, lvAttrib* lv, DmUsedBlkList* before, SharedUtil*) {
  if (!c || !lv || !before) return IMG_RC_INTERNAL;
  DmUsedBlkList* actual = lv->usedBlocks;
  unsigned nBefore = 0, nActual = 0;
  for (DmUsedBlkList* u = before; u; u = u->next) ++nBefore;
  for (DmUsedBlkList* u = actual; u; u = u->next) ++nActual;
  bool differ = nBefore != nActual;
  for (DmUsedBlkList *a = before, *b = actual; !differ && a && b; a = a->next, b = b->next)
    differ = a->start != b->start || a->length != b->length;
  if (differ)
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "DisplayUsedBlockLists(): Diff in used block lists for %s",
              lv->fsName);
  imgTracef(c->kvrHandle, PI_IMG_TR_DETAIL, "%s gap %u: %u before, %u actual", lv->fsName,
            c->gapSize, nBefore, nActual);
  auto show = [&](const char* heading, DmUsedBlkList* list) {
    imgTraceLine(c->kvrHandle, "==============================", PI_IMG_TR_DETAIL);
    imgTraceLine(c->kvrHandle, heading, PI_IMG_TR_DETAIL);
    for (DmUsedBlkList* u = list; u; u = u->next)
      imgTracef(c->kvrHandle, PI_IMG_TR_DETAIL, "<%lu><%lu>:<%lu><%lu>",
                (unsigned long)(u->start >> 32), (unsigned long)(u->start & 0xffffffffu),
                (unsigned long)(u->length >> 32), (unsigned long)(u->length & 0xffffffffu));
    imgTraceLine(c->kvrHandle, "==============================", PI_IMG_TR_DETAIL);
  };
  show("Before Start Snapshot", before);
  show("Actual Used for BKUP", actual);
  return 0;
}
