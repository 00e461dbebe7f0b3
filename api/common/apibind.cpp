// Management-class binding and the name checks the send family shares.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apisend.h"
#include "api/common/apistruct.h"
#include "common/com/session.h"
#include "common/fio/fioattrib.h"
#include "common/fio/pbbind.h"
#include "common/mem/rvqmem.h"
#include "common/pol/policy.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "apibind.cpp";

namespace {

constexpr char kApplNas[] = "KVRNAS";

bool isBackupType(uint32_t t) { return t == stBackup || t == stBackupMountWait; }
bool isArchiveType(uint32_t t) { return t == stArchive || t == stArchiveMountWait; }

void copyField(char* dst, size_t size, const char* src) {
  snprintf(dst, size, "%s", src != nullptr ? src : "");
}

}  // namespace

int apiNameLengths(const kvrObjName* name, size_t* fs, size_t* hl, size_t* ll) {
  // A field without a terminator is at least one byte longer than it can
  // hold, so it is refused as too long instead of being read past its end.
  *fs = strnlen(name->fs, sizeof name->fs);
  if (*fs == sizeof name->fs || *fs > API_MAX_FS) return RC_API_FS_TOO_LONG;
  *hl = strnlen(name->hl, sizeof name->hl);
  if (*hl == sizeof name->hl || *hl > API_MAX_HL) return RC_API_HL_TOO_LONG;
  *ll = strnlen(name->ll, sizeof name->ll);
  if (*ll == sizeof name->ll || *ll > API_MAX_LL) return RC_API_LL_TOO_LONG;
  return 0;
}

int checkDirDel(kvrObjName* name) {
  const char d = name->dirDelimiter;
  if (d == '/' && (name->fs[0] == '\0' || name->fs[0] != d)) return RC_API_BAD_FS_NAME;
  const char h = name->hl[0];
  if (h != '\0' && h != '*' && h != '?' && h != d) return RC_API_BAD_HL_NAME;
  if (name->ll[0] == '\0' || name->ll[0] != d) return RC_API_BAD_LL_NAME;
  return 0;
}

int getFullPath(char* out, size_t outSize, const kvrObjName* name, int keepAsIs) {
  if (out == nullptr || outSize == 0) return RC_INVALID_PARM;
  const char d = name->dirDelimiter;
  size_t fs = 0, hl = 0, ll = 0;
  int rc = apiNameLengths(name, &fs, &hl, &ll);
  if (rc != 0) return rc;
  if (fs + hl + ll + 1 > outSize) return RC_API_BAD_PATH;
  char* p = out;
  memcpy(p, name->fs, fs);
  memcpy(p + fs, name->hl, hl);
  memcpy(p + fs + hl, name->ll, ll);
  size_t n = fs + hl + ll;
  out[n] = '\0';
  if (n == 0 || out[0] != d) return RC_API_BAD_PATH;
  if (n > 1 && out[n - 1] == d) out[--n] = '\0';
  if (keepAsIs) return 0;
  size_t w = 0;
  for (size_t r = 0; r < n; ++r) {
    if (out[r] == d && w > 0 && out[w - 1] == d) continue;
    out[w++] = out[r];
  }
  out[w] = '\0';
  return 0;
}

int IsBindMcDone(S_DSANCHOR* anchor, const kvrObjName* name) {
  const ApiBinding* b = anchor->data->binding;
  if (b == nullptr) return RC_API_NOT_BOUND;
  if (b->name.objType != name->objType || strcmp(b->name.fs, name->fs) != 0 ||
      strcmp(b->name.hl, name->hl) != 0 || strcmp(b->name.ll, name->ll) != 0)
    return RC_API_NOT_BOUND;
  return 0;
}

int CheckMcOverride(S_DSANCHOR* anchor, uint32_t sendType, kvrObjAttr* attr) {
  if (attr->stVersion < 2 || attr->mcnameP == nullptr || attr->mcnameP[0] == '\0') return 0;
  const size_t n = strnlen(attr->mcnameP, API_MAX_MC + 1);
  if (n > API_MAX_MC) return RC_API_BAD_MC_NAME;
  char upper[API_MAX_MC + 1];
  for (size_t i = 0; i <= n; ++i)
    upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(attr->mcnameP[i])));
  Sess_o* sess = anchor->data->session;
  policyObject_t* pol = sess->sessGetPolicy(sess);
  S_mclass* mc = pol != nullptr ? pol->psqGetMC(pol, upper, psqNodeSet) : nullptr;
  if (mc == nullptr) {
    TRACE(TR_API, "Mgmt class (%s) not found\n", upper);
    return RC_API_BAD_MC_NAME;
  }
  ApiBinding* b = anchor->data->binding;
  if (isBackupType(sendType)) {
    if (mc->bcg == nullptr || mc->bcg->name == nullptr) return RC_API_BACKUP_NO_CG;
    b->cgNum = mc->bcg->number;
    copyField(b->destination, sizeof b->destination, mc->bcg->destination);
  } else if (isArchiveType(sendType)) {
    if (mc->acg == nullptr || mc->acg->name == nullptr) return RC_API_ARCHIVE_NO_CG;
    b->cgNum = mc->acg->number;
    copyField(b->destination, sizeof b->destination, mc->acg->destination);
  } else {
    return RC_API_BAD_SENDTYPE;
  }
  b->haveCopyGroup = true;
  b->mcNum = mc->number;
  copyField(b->mcName, sizeof b->mcName, mc->name);
  return 0;
}

extern "C" {

static kvrRC kvrBindMCWork(uint32_t handle, kvrObjName* name, kvrSendType sendType,
                           kvrBindMCOut_t* out) {
  if (name != nullptr) {
    size_t fs = 0, hl = 0, ll = 0;
    (void)apiNameLengths(name, &fs, &hl, &ll);
    TRACE(TR_API,
          "rvqBindMC ENTRY: kvrHandle=%d, sendType: >%x< objectType=>%d<, objectName: "
          ">%.*s%.*s%.*s<\n",
          static_cast<int>(handle), static_cast<unsigned>(sendType), name->objType,
          static_cast<int>(fs < 100 ? fs : 100), name->fs, static_cast<int>(hl < 100 ? hl : 100),
          name->hl, static_cast<int>(ll < 100 ? ll : 100), name->ll);
  }
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return static_cast<kvrRC>(rc);
  DSDATA* d = a->data;
  Sess_o* sess = d->session;
  policyObject_t* pol = sess->sessGetPolicy(sess);
  rc = anRunStateMachine(a, AN_EV_BIND_MC);
  if (rc != 0) return static_cast<kvrRC>(rc);
  if (out == nullptr || name == nullptr) return RC_INVALID_PARM;
  if (out->stVersion != kvrBindMCOutVersion) return RC_API_BAD_VERSION;
  name->dirDelimiter = d->dirDelimiter;
  rc = checkDirDel(name);
  if (rc != 0) return static_cast<kvrRC>(rc);
  size_t fsLen = 0, hlLen = 0, llLen = 0;
  rc = apiNameLengths(name, &fsLen, &hlLen, &llLen);
  if (rc != 0) return static_cast<kvrRC>(rc);

  // The path the include/exclude statements see.
  static thread_local char path[API_MAX_FS + API_MAX_HL + API_MAX_LL + 2 * KVR_MAX_NAME];
  if (strcmp(d->applType, kApplNas) == 0) {
    snprintf(path, sizeof path, "%s%s", sess->sessGetString(sess, SESS_NODE_NAME), name->fs);
  } else {
    const uint8_t t = name->objType;
    const int keep = t == KVR_OBJ_IMAGE || (t >= 15 && t <= 18);
    rc = getFullPath(path, sizeof path, name, keep);
    if (rc != 0) return static_cast<kvrRC>(rc);
    if (d->dirDelimiter != '/')
      for (char* p = path; *p != '\0'; ++p)
        if (*p == d->dirDelimiter) *p = '/';
  }

  cliFuncState_t state;
  if (isBackupType(sendType)) state = PB_OP_BACKUP;
  else if (isArchiveType(sendType)) state = PB_OP_ARCHIVE;
  else return RC_API_BAD_BIND_SENDTYPE;

  Attrib attr{};
  bool bound = true;
  switch (name->objType) {
    case KVR_OBJ_FILE: pbFileBind(pol, path, &attr, state, PB_OBJ_FILE); break;
    case KVR_OBJ_DIRECTORY: pbDirBind(pol, &attr, state); break;
    case KVR_OBJ_IMAGE:
    case 15:
    case 16:
    case 17:
    case 18: pbFileBind(pol, path, &attr, PB_OP_IMAGE_14, PB_OBJ_FILE); break;
    case KVR_OBJ_IMAGE_BASE:
    case KVR_OBJ_IMAGE_DELTA: pbFileBind(pol, path, &attr, PB_OP_NAS, PB_OBJ_FILE); break;
    default: bound = false; break;
  }
  // Other object types bind nothing: the state and the record stay.
  if (!bound) return 0;
  if (isBackupType(sendType) && pbGetState(&attr) == PB_STATE_EXCLUDED) {
    TRACE(TR_API, "rvqBindMC: object is excluded.\n");
    return RC_API_EXCLUDED;
  }
  if (d->binding == nullptr) {
    d->binding =
        static_cast<ApiBinding*>(rvqCalloc(1, sizeof(ApiBinding), trSrcFile, __LINE__));
    if (d->binding == nullptr) {
      TRACE(TR_API, "The Object name is null\n");
      return RC_NO_MEMORY;
    }
  }
  ApiBinding* b = d->binding;
  b->name = kvrObjName{};
  memcpy(b->name.fs, name->fs, fsLen);
  memcpy(b->name.hl, name->hl, hlLen);
  memcpy(b->name.ll, name->ll, llLen);
  b->name.objType = name->objType;
  b->name.dirDelimiter = name->dirDelimiter;
  const S_mclass* mc = attr.boundClass;
  if (mc != nullptr) {
    b->mcNum = mc->number;
    copyField(b->mcName, sizeof b->mcName, mc->name);
    TRACE(TR_API, "The managment class is >%s< \n", b->mcName);
  }
  const char* dest = nullptr;
  uint32_t cg = 0;
  bool haveGroup = false;
  if (mc != nullptr && isArchiveType(sendType) && mc->acg != nullptr) {
    haveGroup = true, cg = mc->acg->number, dest = mc->acg->destination;
  } else if (mc != nullptr && isBackupType(sendType) && mc->bcg != nullptr) {
    haveGroup = true, cg = mc->bcg->number, dest = mc->bcg->destination;
  }
  b->haveCopyGroup = haveGroup;
  b->cgNum = cg;
  copyField(b->destination, sizeof b->destination, haveGroup ? dest : "");
  if (!haveGroup) {
    TRACE(TR_API, "An appropriate copy group was NOT found for this management class\n");
    return isArchiveType(sendType) ? RC_API_ARCHIVE_NO_CG : RC_API_BACKUP_NO_CG;
  }

  copyField(out->mcName, sizeof out->mcName, b->mcName);
  out->backupGroupExists = mc->bcg != nullptr;
  copyField(out->backupDestination, sizeof out->backupDestination,
            mc->bcg != nullptr && mc->bcg->name != nullptr ? mc->bcg->destination : "");
  out->archiveGroupExists = mc->acg != nullptr;
  copyField(out->archiveDestination, sizeof out->archiveDestination,
            mc->acg != nullptr && mc->acg->name != nullptr ? mc->acg->destination : "");

  rc = anFinishStateMachine(a);
  if (rc != 0) {
    TRACE(TR_API, "Got a bad RC running the state machine, rc is %d", rc);
    return static_cast<kvrRC>(rc);
  }
  TRACE(TR_API, "rvqBindMC: ended successfully.mcName = %s\n", out->mcName);
  return 0;
}

kvrRC kvrBindMC(uint32_t handle, kvrObjName* name, kvrSendType sendType, kvrBindMCOut_t* out) {
  return apiCall(
      "rvqBindMC", [&] { return kvrBindMCWork(handle, name, sendType, out); },
      apicall::Entry::own);
}

kvrRC rvqBindMC(uint32_t handle, S_rvqObjName* name, kvrSendType sendType, kvrBindMCOut_t* out) {
  return apiCall("rvqBindMC", [&]() -> int {
    kvrObjName n;
    int rc = objName2kvrObjName(&n, name);
    if (rc != 0) return rc;
    if (out == nullptr) return RC_INVALID_PARM;
    kvrBindMCOut_t o{};
    o.stVersion = kvrBindMCOutVersion;
    rc = kvrBindMC(handle, &n, sendType, &o);
    memcpy(out->mcName, o.mcName, sizeof o.mcName);
    out->backupGroupExists = o.backupGroupExists;
    out->archiveGroupExists = o.archiveGroupExists;
    memcpy(out->backupDestination, o.backupDestination, sizeof o.backupDestination);
    memcpy(out->archiveDestination, o.archiveDestination, sizeof o.archiveDestination);
    return rc;
  });
}

}  // extern "C"
