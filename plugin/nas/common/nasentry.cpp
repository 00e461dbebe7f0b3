// Identity, start, sessions, shut-down and the administrator sign-on relay.
#include "plugin/nas/common/nasentry.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "api/common/rvqapi.h"
#include "plugin/nas/common/nasctrl.h"

namespace {

constexpr char kBannerStars[] = "******************************************************";
static_assert(sizeof kBannerStars == 55);

// The configuration file the start named, for the sessions.
char gConfigFile[PI_NAS_PATH_LEN];

bool makeGlobal() {
  if (piNasglobalObjP) return true;
  auto* g = new (std::nothrow) piNasGlobalObj();
  if (!g) return false;
  if (!g->valid()) {
    delete g;
    return false;
  }
  piNasglobalObjP = g;
  return true;
}

// The host ends only a plug-in it started; one that was only asked who it
// is holds nothing but its global object, which goes with the library.
struct ReleaseUnstarted {
  ~ReleaseUnstarted() {
    if (piNasglobalObjP && !piNasglobalObjP->initialized()) {
      delete piNasglobalObjP;
      piNasglobalObjP = nullptr;
    }
  }
} releaseUnstarted;

template <size_t N>
void copyField(char (&dst)[N], const char* src) {
  snprintf(dst, N, "%s", src ? src : "");
}

uint32_t clampLen(uint32_t n, uint32_t max) { return n > max ? max : n; }

}  // namespace

int nasCheckHandle(const char* entry, uint32_t handle, CtrlObject* c) {
  int rc = nasCtrlOf(handle, c);
  if (rc == NAS_RC_BAD_HANDLE)
    nasTracef("%s(): %s  nasHandle = %u.", entry, nasRCMsg(NAS_RC_BAD_HANDLE), handle);
  return rc;
}

int cleanUp(uint32_t kvrHandle, uint32_t nasHandle) {
  if (kvrHandle) rvqTerminate(kvrHandle);
  if (piNasglobalObjP->AccessctrlObj()->DeleteItem(int(nasHandle)) != 0) return NAS_RC_BAD_HANDLE;
  return 0;
}

extern "C" {

NAS_EXPORT int piQueryApp(piQueryAppIn_t*, piQueryAppOut_t* out) {
  if (!out) return NAS_RC_INTERNAL;
  out->stVersion = 3;
  if (!makeGlobal()) return NAS_RC_NO_MEMORY;
  copyField(out->shortName, "PINAS");
  copyField(out->libName, "libPlugNas.so");
  snprintf(out->banner, sizeof out->banner, "%s\n%s%s", kBannerStars, "Quelm Stovarn NAS Utility\n",
           kBannerStars);
  out->version = piNasglobalObjP->GetpiNasLibVer();
  out->funcMap = piNasglobalObjP->GetpiNasFuncMap();
  out->type = PI_TYPE_NAS;
  return 0;
}

NAS_EXPORT int16_t piNasInit(piNasInitIn_t* in, piNasInitOut_t* out) {
  if (!in || !out) return NAS_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return NAS_RC_STRUCT_VERSION;
  if (!makeGlobal()) return NAS_RC_NO_MEMORY;
  int rc = Check_API_Level();
  if (rc) {
    nasFail("piNasInit(): %s", nasRCMsg(rc));
    return int16_t(rc);
  }
  if (piNasglobalObjP->initialized()) return 0;
  // The plug-in counts as started only once every step below has worked, so
  // that a failed start can be tried again.
  rc = piNasglobalObjP->CmppiNasLibVer(in->callerVer);
  if (rc) {
    nasFail("piNasInit(): %s", nasRCMsg(rc));
    return int16_t(rc);
  }
  out->libVer = piNasglobalObjP->GetpiNasLibVer();

  kvrEnvSetUp env{};
  env.stVersion = kvrEnvSetUpVersion;
  memcpy(env.rvqiDir, in->instDir, sizeof env.rvqiDir);
  memcpy(env.rvqiConfig, in->configFile, sizeof env.rvqiConfig);
  memcpy(env.rvqiLog, in->logDir, sizeof env.rvqiLog);
  env.rvqiDir[sizeof env.rvqiDir - 1] = env.rvqiConfig[sizeof env.rvqiConfig - 1] =
      env.rvqiLog[sizeof env.rvqiLog - 1] = '\0';
  memcpy(env.logName, in->logName, sizeof env.logName);
  env.logName[sizeof env.logName - 1] = '\0';
  env.argv = in->argv;
  env.caseSensitive = 1;
  env.acceptPriorSetUp = 1;
  rc = kvrSetUp(1, &env);
  if (rc) {
    nasTracef("nasinit(): rvqSetUP failed.  rc = %d", rc);
    return int16_t(rc);
  }
  copyField(gConfigFile, env.rvqiConfig);

  // Slot 0 holds a placeholder, so that real handles start at 1.
  int slot = nasAddCtrl(0, NAS_STATE_SIGNON, NAS_QRY_ENDED);
  if (slot < 0) {
    nasFail("nasinit(): InsertItem() failed.  %s rc = %d", nasRCMsg(-slot), -slot);
    return int16_t(-slot);
  }
  piNasglobalObjP->Updinitialize(1);
  return 0;
}

NAS_EXPORT int16_t piNasOpen(piNasOpenIn_t* in, piNasHandleBlk_t* out) {
  if (!in || !out) return NAS_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return NAS_RC_STRUCT_VERSION;
  if (!piNasglobalObjP || !piNasglobalObjP->initialized()) return NAS_RC_INTERNAL;
  kvrApiVersionEx apiVer = piNasglobalObjP->GetapiLibVer();
  kvrInitExIn_t initIn{};
  kvrInitExOut_t initOut{};
  initIn.stVersion = kvrInitExInVersion;
  initIn.apiVersion = &apiVer;
  initIn.nodeName = in->nodeName;
  initIn.ownerName = in->ownerName;
  initIn.nodePassword = in->password;
  initIn.userName = in->userName;
  initIn.userPassword = in->userPassword;
  initIn.applType = in->applType;
  initIn.options = nullptr;
  initIn.configFile = gConfigFile;
  initIn.delimiter = '/';
  initIn.useUnicode = 0;
  initIn.crossPlatform = 1;
  initOut.stVersion = kvrInitExOutVersion;
  uint32_t session = 0;
  int rc = kvrInitEx(&session, &initIn, &initOut);
  if (rc) {
    nasFail("piNasOpen(): rvqInitEx() failed.  rc = %d", rc);
    if (session) kvrTerminate(session);
    return int16_t(rc);
  }
  int slot = nasAddCtrl(session, NAS_STATE_READY, NAS_QRY_NONE_YET);
  if (slot < 0) {
    nasFail("nasopen(): InsertItem() failed.  %s rc = %d", nasRCMsg(-slot), -slot);
    kvrTerminate(session);
    return int16_t(-slot);
  }
  out->handle = uint32_t(slot);
  return 0;
}

NAS_EXPORT int16_t piNasClose(piNasHandleBlk_t* in, piNasHandleBlk_t* out) {
  if (!in || !out) return NAS_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return NAS_RC_STRUCT_VERSION;
  CtrlObject c{};
  if (int rc = nasCheckHandle("piNasClose", in->handle, &c)) return int16_t(rc);
  if (piNasglobalObjP->LockMutex()) return NAS_RC_INTERNAL;
  // Looked up again under the lock: a second close of the same handle on
  // another thread finds it gone.
  int rc = NAS_RC_BAD_HANDLE;
  if (auto* now =
          static_cast<CtrlObject*>(piNasglobalObjP->AccessctrlObj()->GetItem(int(in->handle))))
    rc = cleanUp(now->kvrHandle, in->handle);
  piNasglobalObjP->UnLockMutex();
  return int16_t(rc);
}

NAS_EXPORT void piTerminate() {
  if (!piNasglobalObjP) return;
  if (piNasglobalObjP->LockMutex() == 0) {
    DFcgArray* a = piNasglobalObjP->AccessctrlObj();
    const int n = a->count();
    for (int i = 1; i < n; ++i)
      if (auto* c = static_cast<CtrlObject*>(a->GetItem(i))) cleanUp(c->kvrHandle, uint32_t(i));
    piNasglobalObjP->UnLockMutex();
  }
  rvqCleanUp(1);
  delete piNasglobalObjP;
  piNasglobalObjP = nullptr;
}

NAS_EXPORT int16_t piNasSignOnAsAdmin(piNasSignOnAsAdminIn_t* in, piNasSignOnAsAdminOut_t* out) {
  if (!in || !out) return NAS_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return NAS_RC_STRUCT_VERSION;
  if (!piNasglobalObjP || !piNasglobalObjP->initialized()) return NAS_RC_INTERNAL;
  kvrSignOnIn_t s{};
  s.stVersion = kvrSignOnInVersion;
  s.nodeName = in->nodeName;
  s.ownerName = in->ownerName;
  s.userName = in->userName;
  s.applType = in->applType;
  s.configFile = gConfigFile;
  s.options = in->options;
  s.delimiter = '/';
  s.useUnicode = 0;
  s.crossPlatform = 1;
  kvrSignOnOut_t so{};
  so.stVersion = kvrSignOnOutVersion;
  uint32_t session = 0;
  int rc = kvrSignOnAsAdmin(&session, &s, &so);
  out->authority = so.useridAuths;
  if (rc != 0 && rc != 52) {
    nasFail("piNasSignOnAsAdmin(): kvrSignOnAsAdmin() failed. rc = %d", rc);
    if (session) kvrTerminate(session);
    return int16_t(rc);
  }
  int slot = nasAddCtrl(session, NAS_STATE_SIGNON, NAS_QRY_NONE_YET);
  if (slot < 0) {
    nasFail("piNasSignOnAsAdmin(): InsertItem() failed.  %s rc = %d", nasRCMsg(-slot), -slot);
    if (session) kvrTerminate(session);
    return int16_t(-slot);
  }
  out->handle = uint32_t(slot);
  return int16_t(rc);
}

NAS_EXPORT int16_t piNasSignOnAuthEx(piNasAuthExIn_t* in, piNasAuthExOut_t* out) {
  if (!in || !out) return NAS_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return NAS_RC_STRUCT_VERSION;
  CtrlObject c{};
  if (int rc = nasCheckHandle("piNasSignOnAuthEx", in->handle, &c)) return int16_t(rc);
  kvrSignOnAuthExIn_t a{};
  a.stVersion = kvrSignOnAuthExInVersion;
  a.form = in->singleToken;
  a.authDataLen = clampLen(in->token1Len, KVR_AUTH_DATA_MAX);
  memcpy(a.authData, in->token1, a.authDataLen);
  if (in->singleToken == 0) {
    a.authData2Len = clampLen(in->token2Len, KVR_AUTH_DATA_MAX);
    memcpy(a.authData2, in->token2, a.authData2Len);
  }
  kvrSignOnAuthExOut_t ao{};
  ao.stVersion = kvrSignOnAuthExOutVersion;
  int rc = kvrSignOnAuthEx(c.kvrHandle, &a, &ao);
  memset(&a, 0, sizeof a);
  out->stVersion = ao.stVersion;
  out->token1Len = clampLen(ao.answerLen, PI_NAS_TOKEN_LEN);
  memcpy(out->token1, ao.answer, out->token1Len);
  if (in->singleToken == 0) {
    out->token2Len = clampLen(ao.answer2Len, PI_NAS_TOKEN_LEN);
    memcpy(out->token2, ao.answer2, out->token2Len);
  }
  memset(&ao, 0, sizeof ao);
  if (rc) nasFail("piNasSignOnAuthEx(): kvrSignOnAuthEx() failed.  rc = %d", rc);
  return int16_t(rc);
}

NAS_EXPORT int16_t piNasSoAuthResult(piNasAuthExIn_t* in, piNasAuthResultOut_t* out) {
  if (!in || !out) return NAS_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return NAS_RC_STRUCT_VERSION;
  CtrlObject c{};
  if (int rc = nasCheckHandle("piNasSoAuthResult", in->handle, &c)) return int16_t(rc);
  kvrSoAuthResultIn_t a{};
  a.stVersion = kvrSoAuthResultInVersion;
  a.form = in->singleToken;
  a.authDataLen = clampLen(in->token1Len, KVR_AUTH_DATA_MAX);
  memcpy(a.authData, in->token1, a.authDataLen);
  if (in->singleToken == 0) {
    a.authData2Len = clampLen(in->token2Len, KVR_AUTH_DATA_MAX);
    memcpy(a.authData2, in->token2, a.authData2Len);
  }
  kvrSoAuthResultOut_t ao{};
  ao.stVersion = kvrSoAuthResultOutVersion;
  uint32_t session = c.kvrHandle;
  int rc = kvrSoAuthResult(&session, &a, &ao);
  memset(&a, 0, sizeof a);
  out->stVersion = ao.stVersion;
  out->result1 = ao.result1;
  out->result2 = ao.result2;
  memcpy(&out->date1, ao.lastAccess, sizeof out->date1);
  if (in->singleToken == 0) memcpy(&out->date2, ao.lastAccess2, sizeof out->date2);
  if (in->singleToken == 1) return int16_t(rc);
  if (rc == 0) return int16_t(nasUpdCtrl(in->handle, session, NAS_STATE_READY, NAS_QRY_NONE_YET));
  if (rc != 52 && rc != 137 && rc != 61)
    nasFail("piNasSoAuthResult(): kvrSoAuthResult() failed.  rc = %d", rc);
  return int16_t(rc);
}

NAS_EXPORT int16_t piNasBeginVerifierUpdate(piNasBeginVerUpdIn_t* in, piNasVersionBlk_t* out) {
  if (!in || !out) return NAS_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return NAS_RC_STRUCT_VERSION;
  CtrlObject c{};
  if (int rc = nasCheckHandle("piNasBeginVerifierUpdate", in->handle, &c)) return int16_t(rc);
  char admin[PI_NAS_NODE_LEN];
  copyField(admin, in->adminName);
  kvrBeginVerifierUpdateIn_t b{};
  b.stVersion = kvrBeginVerifierUpdateInVersion;
  b.newNode = admin[0] ? admin : nullptr;
  b.signOffOnly = in->authState;
  uint16_t bo = 1;
  int rc = kvrBeginVerifierUpdate(c.kvrHandle, &b, &bo);
  if (rc) nasFail("piNasBeginVerifierUpdate(): kvrBeginVerifierUpdate(() failed.  rc = %d", rc);
  return int16_t(rc);
}

NAS_EXPORT int16_t piNasVerifierUpdate(piNasVerUpdIn_t* in, piNasVersionBlk_t* out) {
  if (!in || !out) return NAS_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return NAS_RC_STRUCT_VERSION;
  CtrlObject c{};
  if (int rc = nasCheckHandle("piNasVerifierUpdate", in->handle, &c)) return int16_t(rc);
  kvrVerifierUpdateIn_t v{};
  v.stVersion = kvrVerifierUpdateInVersion;
  v.oldVerifierLen = clampLen(in->verifier1Len, KVR_AUTH_DATA_MAX);
  memcpy(v.oldVerifier, in->verifier1, v.oldVerifierLen);
  v.newVerifierLen = clampLen(in->verifier2Len, KVR_AUTH_DATA_MAX);
  memcpy(v.newVerifier, in->verifier2, v.newVerifierLen);
  uint16_t vo = 1;
  int rc = kvrVerifierUpdate(c.kvrHandle, &v, &vo);
  memset(&v, 0, sizeof v);
  if (rc) nasFail("piNasVerifierUpdate(): kvrVerifierUpdate() failed.  rc = %d", rc);
  return int16_t(rc);
}

}  // extern "C"
