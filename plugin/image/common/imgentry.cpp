// The plug-in's exported entry points: identity, start, open, close and
// shut-down.
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "api/common/rvqapi.h"
#include "common/ut/piblocks.h"
#include "common/ut/piimgblk.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/psimage.h"

namespace {

// Repeat calls keep the existing object. A new one is published only after valid(), so other code
// does not meet one without its array or mutex.
bool makeGlobal() {
  if (piImgglobalObjP) return true;
  auto* g = new (std::nothrow) piImgGlobalObj();
  if (!g) return false;
  if (!g->valid()) {
    delete g;
    return false;
  }
  piImgglobalObjP = g;
  return true;
}

void traceRc(unsigned handle, const char* where, int rc) {
  char text[256], line[512];
  imgRCMsg(uint16_t(rc), text);
  snprintf(line, sizeof line, "%s: rc = %d: %s", where, rc, text);
  kvrTrace(handle, line);
}

// Slot 0 holds the plug-in's own object from piImgInit, not a session, so handle 0 is refused.
CtrlObject* ctrlOf(uint32_t handle) {
  if (!piImgglobalObjP || handle == 0) return nullptr;
  return static_cast<CtrlObject*>(piImgglobalObjP->AccessctrlObj()->GetItem(int(handle)));
}

// The host ends only a plug-in it started; one that was only asked who it
// is holds nothing but its global object, which goes with the library.
struct ReleaseUnstarted {
  // Runs when the library's static objects are destroyed. An initialized object is left alone;
  // piTerminate deletes it.
  ~ReleaseUnstarted() {
    if (piImgglobalObjP && !piImgglobalObjP->initialized()) {
      delete piImgglobalObjP;
      piImgglobalObjP = nullptr;
    }
  }
} releaseUnstarted;

constexpr char kBannerStars[] = "******************************************************";
static_assert(sizeof kBannerStars == 55);

}  // namespace

CtrlObject* imgCtrlOf(uint32_t handle) { return ctrlOf(handle); }

// 5 * 100 + 5 * 10 + 4 is 554: a library at 5.5.3 is refused, one at 5.5.4 passes.
int Check_API_Level() {
  kvrApiVersionEx v{};
  v.stVersion = kvrApiVersionExVersion;
  imgQueryApiVersion(&v);
  return imgVerNum(v.version, v.release, v.level) < 554 ? IMG_RC_API_LEVEL : 0;
}

// Ends a session and gives up its slot, in an order that matters: wake the data threads, wait for
// a busy operation to park when terminating, end the session, free the object's members, delete
// the slot. Afterwards the caller must not use its pointer to the object again. A zero session or
// unknown handle returns 0 with nothing done.
int cleanUp(uint32_t sessionHandle, uint32_t imgHandle) {
  CtrlObject* c = ctrlOf(imgHandle);
  if (sessionHandle == 0 || !c) return 0;
  // A data thread asleep in its timed wait can then see imgTerminating without waiting out the
  // 7777 ms.
  imgPostToConThread(c);
  imgPostToProdThread(c);
  sched_yield();
  // While the plug-in terminates, an operation in progress must park its
  // thread first; an idle handle has no thread to wait for.
  bool busy = c->state != IMG_STATE_OWN && c->state != IMG_STATE_OPENED &&
              c->state != IMG_STATE_QUERY_ENDED;
  if (imgTerminating.load() && busy) {
    int round = 0;
    // Five short rounds, each giving up the processor once; the waiting thread is posted in the
    // first so that it can reach its parking point.
    for (; round < 5 && !c->parked.load(); ++round) {
      if (round == 0) imgPostToWaitThread(c);
      sched_yield();
    }
    if (!c->parked.load() && round == 5) {
      char line[160];
      snprintf(line, sizeof line,
               "cleanUp: Can't bring image thread piImgHandle = %u to idle. Leave it  running",
               imgHandle);
      kvrTrace(0, line);
      // Session and object are left in place because the running thread may still use them.
      return IMG_RC_INTERNAL;
    }
  }
  kvrTerminate(sessionHandle);
  FreeCtrlObj(c);
  if (piImgglobalObjP->AccessctrlObj()->DeleteItem(int(imgHandle)) != 0) return IMG_RC_BAD_HANDLE;
  return 0;
}

extern "C" {

// Creates the global object but does not mark it initialized, so a host may ask for the identity
// without starting the plug-in.
IMG_EXPORT int piQueryApp(piQueryAppIn_t*, piQueryAppOut_t* out) {
  if (!out) return IMG_RC_INTERNAL;
  out->stVersion = 3;
  if (!makeGlobal()) return IMG_RC_NO_MEMORY;
  snprintf(out->shortName, sizeof out->shortName, "%s", "PIIMAGE");
  snprintf(out->libName, sizeof out->libName, "%s", "libPlugImage.so");
  snprintf(out->banner, sizeof out->banner, "%s\n%s%s", kBannerStars,
           "Quelm Stovarn Image Utility\n", kBannerStars);
  out->version = piImgglobalObjP->GetpiImgLibVer();
  out->funcMap = piImgglobalObjP->GetpiImgFuncMap();
  out->type = PI_TYPE_IMAGE;
  return 0;
}

// Checks versions, sets up the library and inserts the plug-in's own object, in that order. The
// initialized flag goes up only after the insertion, so a return before it lets a later call run
// the steps again; once it is up, a further call stops after the level check with 0.
IMG_EXPORT int16_t piImgInit(piImgInitIn_t* in, piImgInitOut_t* out) {
  if (!in || !out) return IMG_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return IMG_RC_STRUCT_VERSION;
  if (!makeGlobal()) return IMG_RC_NO_MEMORY;
  int rc = Check_API_Level();
  if (rc) {
    traceRc(0, "piImgInit", rc);
    return int16_t(rc);
  }
  if (piImgglobalObjP->initialized()) return 0;
  // The plug-in counts as started only once every step below has worked, so
  // that a failed start can be tried again.
  rc = piImgglobalObjP->CmppiImgLibVer(in->callerVer);
  if (rc) {
    traceRc(0, "piImgInit", rc);
    return int16_t(rc);
  }
  piImgglobalObjP->SetClientUtilP(in->hostUtil);
  piImgglobalObjP->SetImgTrace(&in->traceFlags);
  out->libVer = piImgglobalObjP->GetpiImgLibVer();
  imgTraceOnFlags();

  kvrEnvSetUp env{};
  env.stVersion = kvrEnvSetUpVersion;
  // Copies whole fixed-size fields, so each source must be at least as large as its target; the
  // last byte is then set to zero in case the source fills the field.
  memcpy(env.rvqiDir, in->instDir, sizeof env.rvqiDir);
  memcpy(env.rvqiConfig, in->configFile, sizeof env.rvqiConfig);
  memcpy(env.rvqiLog, in->logDir, sizeof env.rvqiLog);
  env.rvqiDir[sizeof env.rvqiDir - 1] = env.rvqiConfig[sizeof env.rvqiConfig - 1] =
      env.rvqiLog[sizeof env.rvqiLog - 1] = '\0';
  env.argv = in->argv;
  memcpy(env.logName, in->logName, sizeof env.logName);
  env.logName[sizeof env.logName - 1] = '\0';
  env.acceptPriorSetUp = 1;
  rc = kvrSetUp(1, &env);
  if (rc) {
    char line[128];
    snprintf(line, sizeof line, "piImgInit(): kvrSetUp() failed. rc = %d", rc);
    kvrTrace(0, line);
    return int16_t(rc);
  }

  CtrlObject templ;
  initUpdateCopy(&templ);
  templ.kvrHandle = 0;
  templ.state = IMG_STATE_OWN;
  templ.queryType = PI_IMG_QUERY_NONE;
  if (piImgLockMutex()) return IMG_RC_INTERNAL;
  // This is the first insertion into the array, so the object gets slot 0, which ctrlOf refuses
  // and piTerminate frees last.
  int16_t slot = piImgglobalObjP->AccessctrlObj()->InsertItem(&templ, int(sizeof(CtrlObject)), AddCtrlObj);
  piImgUnlockMutex();
  if (slot < 0) return IMG_RC_NO_MEMORY;
  piImgglobalObjP->Updinitialize(true);
  return int16_t(psEnvSetUp());
}

IMG_EXPORT int16_t piImgOpen(piImgOpenIn_t* in, piImgOpenOut_t* out) {
  if (!in || !out) return IMG_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return IMG_RC_STRUCT_VERSION;
  if (!piImgglobalObjP || !piImgglobalObjP->initialized()) return IMG_RC_INTERNAL;
  uint32_t session = 0;
  kvrInitExIn_t initIn{};
  kvrInitExOut_t initOut{};
  initIn.stVersion = kvrInitExInVersion;
  initIn.apiVersion = piImgglobalObjP->apiVerP();
  initIn.nodeName = in->nodeName;
  initIn.ownerName = in->ownerName;
  initIn.nodePassword = in->password;
  initIn.userName = in->userName;
  initIn.userPassword = in->userPassword;
  initIn.applType = in->applType;
  initIn.options = in->options;
  initIn.configFile = const_cast<char*>("");
  initOut.stVersion = kvrInitExOutVersion;
  int rc = kvrInitEx(&session, &initIn, &initOut);
  if (rc) {
    char line[128];
    snprintf(line, sizeof line, "piImgOpen(): rvqInitEx() failed.  rc = %d", rc);
    kvrTrace(0, line);
    // A session handle may be set although the call failed; it is ended here, as no control object
    // will own it.
    if (session) kvrTerminate(session);
    return int16_t(rc);
  }
  CtrlObject templ;
  initUpdateCopy(&templ);
  templ.kvrHandle = session;
  templ.state = IMG_STATE_OPENED;
  templ.queryType = PI_IMG_QUERY_OPENED;
  templ.serverFree = in->serverFree;
  templ.groupCapable = in->groupCapable;
  templ.serverFreeCapable = in->serverFreeCapable;
  templ.lanFreeOff = in->lanFreeOff;
  if (piImgLockMutex()) return IMG_RC_INTERNAL;
  int16_t slot = piImgglobalObjP->AccessctrlObj()->InsertItem(&templ, int(sizeof(CtrlObject)), AddCtrlObj);
  piImgUnlockMutex();
  if (slot < 0) return IMG_RC_NO_MEMORY;
  out->imgHandle = uint32_t(slot);
  return 0;
}

IMG_EXPORT int16_t piImgClose(piImgHandleIn_t* in, piImgHandleOut_t* out) {
  if (!in || !out) return IMG_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return IMG_RC_STRUCT_VERSION;
  CtrlObject* c = ctrlOf(in->imgHandle);
  if (!c) return IMG_RC_BAD_HANDLE;
  if (piImgLockMutex()) return IMG_RC_INTERNAL;
  // The lock is held over the whole clean-up, so an insertion or update that takes it cannot run
  // while the slot goes away.
  int rc = cleanUp(c->kvrHandle, in->imgHandle);
  piImgUnlockMutex();
  return int16_t(rc);
}

IMG_EXPORT void piTerminate() {
  // Set first, so that data threads woken by cleanUp find it and stop or park.
  imgTerminating = 1;
  bool complete = true;
  if (piImgglobalObjP) {
    DFcgArray* a = piImgglobalObjP->AccessctrlObj();
    int n = a->count();
    for (int i = 1; i < n; ++i) {
      auto* c = static_cast<CtrlObject*>(a->GetItem(i));
      if (!c) continue;
      // A server-driven transfer is cancelled on the server before its
      // session ends; a volume an operation prepared is put back first.
      if (c->state == IMG_STATE_SF_SEND || c->state == IMG_STATE_SF_RESTORE) piImgRemoteOpCancel(c);
      if (c->state == IMG_STATE_SEND || c->state == IMG_STATE_SF_SEND)
        psPrepTerminateForSend(c, piImgglobalObjP->GetClientUtilP());
      else if (c->state == IMG_STATE_RESTORE || c->state == IMG_STATE_SF_RESTORE)
        psPrepTerminateForRecv(c);
      if (cleanUp(c->kvrHandle, uint32_t(i)) != 0) complete = false;
    }
    // The global object stays when a thread could not be parked, since that thread may still reach
    // the array.
    if (complete) {
      // cleanUp returns early for session 0, so the plug-in's own object is freed by hand, after
      // those of the sessions.
      if (auto* own = static_cast<CtrlObject*>(a->GetItem(0))) {
        FreeCtrlObj(own);
        a->DeleteItem(0);
      }
      kvrCleanUp(1);
      delete piImgglobalObjP;
      piImgglobalObjP = nullptr;
      psEnvCleanUp();
    }
  }
  // Cleared so that threads of a later start do not stop at once; threads already held in
  // checkTerminate stay there.
  imgTerminating = 0;
}

}  // extern "C"
