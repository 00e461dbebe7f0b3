// Backup, restore, file-space deletion and table-of-contents loads: each
// has the server start an operation of its own and returns with the
// description of the started process. No data passes through the client.
#include <cstdio>
#include <cstring>

#include "api/common/rvqapi.h"
#include "plugin/nas/common/nasctrl.h"
#include "plugin/nas/common/nasentry.h"
#include "plugin/nas/common/psnas.h"

namespace {

constexpr uint8_t kMoverNas = KVR_REMOTE_NDMP;
constexpr uint8_t kOpFull = 1, kOpDifferential = 2, kOpRestore = 3;

// "piNasSend() FILE(LINE). CALL failed: TEXT" with the library's text.
void sendFail(uint32_t kvrHandle, int line, const char* call, int rc) {
  char text[1024];
  nasApiMsg(kvrHandle, rc, text, sizeof text);
  nasFail("piNasSend() %s(%d): %s() failed. %s", "nasops", line, call, text);
}

void getFail(uint32_t kvrHandle, const char* call, int rc) {
  char text[1024];
  nasApiMsg(kvrHandle, rc, text, sizeof text);
  nasFail("nasget: %s() failed: %s", call, text);
}

// Copies the started process's description into an output block of
// either kind; the fields after the names are the same in both.
template <typename Out>
void copyProcess(const kvrRemoteBeginOut& b, Out* out) {
  out->processId = b.processID;
  out->startTime.year = b.procStartTime.year;
  out->startTime.mon = b.procStartTime.month;
  out->startTime.day = b.procStartTime.day;
  out->startTime.hour = b.procStartTime.hour;
  out->startTime.min = b.procStartTime.minute;
  out->startTime.sec = b.procStartTime.second;
  memcpy(out->handle, b.procToken, sizeof out->handle);
  out->moverType = b.remoteMoverType;
  out->operationType = b.operationType;
  out->totalHi = b.totalBytesInOp.hi;
  out->totalLo = b.totalBytesInOp.lo;
  snprintf(out->nodeName, sizeof out->nodeName, "%s", b.nodeName);
  snprintf(out->adminName, sizeof out->adminName, "%s", b.initiatingAdmin);
  out->status1 = b.status;
  out->status2 = b.abortReasonCode;
  out->status3 = b.valuesToIgnore;
}

int remoteBegin(uint32_t kvrHandle, const char* node, kvrRemoteBeginOut* b) {
  kvrRemoteBeginIn in{};
  in.stVersion = 1;
  snprintf(in.nodeName, sizeof in.nodeName, "%s", node);
  memset(b, 0, sizeof *b);
  b->stVersion = 2;
  return kvrRemoteBegin(kvrHandle, &in, b);
}

template <size_t N>
void bounded(char (&dst)[N], const char* src, size_t srcSize) {
  snprintf(dst, N, "%.*s", int(srcSize - 1), src);
}

}  // namespace

extern "C" {

NAS_EXPORT int16_t piNasSend(piNasSendIn_t* in, piNasSendOut_t* out, piNasCallback_t) {
  nasTrace(0, "piNasSend() Entry.");
  if (!in || !out) return NAS_RC_INTERNAL;
  memset(out, 0, sizeof *out);
  out->stVersion = 1;
  if (in->stVersion > 1) return NAS_RC_STRUCT_VERSION;
  CtrlObject c{};
  if (int rc = nasCheckHandle("piNasSend", in->handle, &c)) return int16_t(rc);
  const uint32_t h = c.kvrHandle;

  char fs[PI_NAS_NAME_LEN], hl[PI_NAS_NAME_LEN], ll[PI_NAS_LL_LEN], fsType[PI_NAS_APPL_LEN],
      owner[65], node[PI_NAS_NODE_LEN];
  bounded(fs, in->fsName, sizeof in->fsName);
  bounded(hl, in->hlName, sizeof in->hlName);
  bounded(ll, in->llName, sizeof in->llName);
  bounded(fsType, in->fsType, sizeof in->fsType);
  bounded(owner, in->description, sizeof in->description);
  bounded(node, in->nodeName, sizeof in->nodeName);
  kvrObjName name{};
  fillObjName(fs, hl, ll, in->operation, &name);

  kvrBindMCOut_t mc{};
  mc.stVersion = kvrBindMCOutVersion;
  int rc = kvrBindMC(h, &name, in->zero, &mc);
  if (rc == 185) return int16_t(rc);
  if (rc) {
    sendFail(h, __LINE__, "kvrBindMC", rc);
    return int16_t(rc);
  }

  kvrRegFSData reg{};
  reg.stVersion = 1;
  reg.fsName = fs;
  reg.fsType = fsType;
  reg.occupancy = {in->occupancyHi, in->occupancyLo};
  reg.capacity = {in->capacityHi, in->capacityLo};
  psSetFsInfo(reg.fsInfo, &reg.fsInfoLen, 0, "", '/');
  rc = kvrRegisterFS(h, &reg);
  if (rc == 2062) {
    // The file space is known: it takes the new occupancy and capacity.
    kvrFSUpd upd{};
    upd.stVersion = 1;
    upd.fsType = fsType;
    upd.occupancy = reg.occupancy;
    upd.capacity = reg.capacity;
    rc = kvrUpdateFS(h, fs, &upd, KVR_FSUPD_OCCUPANCY | KVR_FSUPD_CAPACITY);
    if (rc) {
      sendFail(h, __LINE__, "kvrUpdateFS", rc);
      return int16_t(rc);
    }
  } else if (rc) {
    sendFail(h, __LINE__, "kvrRegisterFS", rc);
    return int16_t(rc);
  }

  const uint8_t op = in->operation == PI_NAS_OP_FULL ? kOpFull : kOpDifferential;
  kvrRemoteInitIn def{};
  def.stVersion = 3;
  def.remoteMoverType = kMoverNas;
  def.operation = op;
  def.mountWait = 1;
  snprintf(def.destinationPool, sizeof def.destinationPool, "%s", mc.backupDestination);
  snprintf(def.nodeName, sizeof def.nodeName, "%s", node);
  snprintf(def.fsName, sizeof def.fsName, "%s", fs);
  def.tocMode = in->toc;
  def.tocModeFixed = in->tocGiven;
  kvrRemoteInitOut defOut{};
  defOut.stVersion = 1;
  rc = kvrRemoteInit(h, &def, &defOut);
  if (rc) {
    sendFail(h, __LINE__, "kvrRemoteInit", rc);
    return int16_t(rc);
  }
  if (defOut.resultCode) {
    sendFail(h, __LINE__, "kvrRemoteInit", defOut.resultCode);
    return int16_t(defOut.resultCode);
  }

  kvrObjAttr attr{};
  attr.stVersion = kvrObjAttrVersion;
  snprintf(attr.owner, sizeof attr.owner, "%s", owner);
  attr.sizeEstimate = reg.occupancy;
  attr.objCompressed = 0;
  attr.objInfoLen = 0;
  attr.mcnameP = mc.mcName;
  rc = kvrBeginTxn(h);
  if (rc) {
    sendFail(h, __LINE__, "kvrBeginTxn", rc);
    return int16_t(rc);
  }
  // Past the begin every failure ends the transaction, so the session is
  // not left inside one.
  const char* failed = nullptr;
  rc = kvrSendObj(h, stBackup, nullptr, &name, &attr, nullptr);
  if (rc) failed = "kvrSendObj";
  if (!rc) {
    kvrRemoteRefIn ref{};
    ref.stVersion = 1;
    ref.remoteMoverType = kMoverNas;
    ref.operation = op;
    ref.ref.dest.unused = 1;
    rc = kvrRemoteRef(h, &ref);
    if (rc) failed = "kvrRemoteRef";
  }
  if (!rc) {
    rc = kvrEndSendObj(h);
    if (rc) failed = "kvrEndSendObj";
  }
  if (failed) {
    sendFail(h, __LINE__, failed, rc);
    uint16_t reason = 0;
    kvrEndTxn(h, KVR_VOTE_ABORT, &reason);
    return int16_t(rc);
  }
  uint16_t reason = 0;
  rc = kvrEndTxn(h, KVR_VOTE_COMMIT, &reason);
  if (rc || reason) {
    sendFail(h, __LINE__, "kvrEndTxn", reason ? reason : rc);
    return int16_t(reason ? reason : rc);
  }

  kvrRemoteBeginOut b;
  rc = remoteBegin(h, node, &b);
  if (rc) {
    sendFail(h, __LINE__, "kvrRemoteBegin", rc);
    return int16_t(rc);
  }
  copyProcess(b, out);
  snprintf(out->fsName, sizeof out->fsName, "%s", b.sourceFsName);
  snprintf(out->hlName, sizeof out->hlName, "%s", b.sourceHL);
  snprintf(out->llName, sizeof out->llName, "%.*s", int(sizeof b.sourceLL - 1), b.sourceLL);
  return 0;
}

NAS_EXPORT int16_t piNasGet(piNasGetIn_t* in, piNasGetOut_t* out, piNasCallback_t) {
  if (!in || !out) return NAS_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return NAS_RC_STRUCT_VERSION;
  CtrlObject c{};
  if (int rc = nasCheckHandle("piNasGet", in->handle, &c)) return int16_t(rc);
  const uint32_t h = c.kvrHandle;
  char node[PI_NAS_NODE_LEN], dest[PI_NAS_NAME_LEN];
  bounded(node, in->nodeName, sizeof in->nodeName);
  bounded(dest, in->destFsName, sizeof in->destFsName);

  kvrRemoteInitIn def{};
  def.stVersion = 3;
  def.remoteMoverType = kMoverNas;
  def.operation = kOpRestore;
  def.mountWait = 1;
  snprintf(def.nodeName, sizeof def.nodeName, "%s", node);
  kvrRemoteInitOut defOut{};
  defOut.stVersion = 1;
  int rc = kvrRemoteInit(h, &def, &defOut);
  if (rc) {
    getFail(h, "kvrRemoteInit", rc);
    return int16_t(rc);
  }
  if (defOut.resultCode) {
    getFail(h, "kvrRemoteInit", defOut.resultCode);
    return int16_t(defOut.resultCode);
  }
  kvrRemoteRefIn ref{};
  ref.stVersion = 1;
  ref.remoteMoverType = kMoverNas;
  ref.operation = kOpRestore;
  ref.ref.dest.unused = 1;
  snprintf(ref.ref.dest.fsName, sizeof ref.ref.dest.fsName, "%s", dest);

  if (!in->chain) {
    dsStruct64_t id{in->objIdHi, in->objIdLo};
    rvqGetList list{};
    list.stVersion = 2;
    list.numObjId = 1;
    list.objId = &id;
    rc = kvrBeginGetData(h, 1, gtBackup, &list);
    if (rc) {
      getFail(h, "kvrBeginGetData", rc);
      return int16_t(rc);
    }
    rc = kvrRemoteRef(h, &ref);
    if (rc) {
      getFail(h, "kvrRemoteRef", rc);
      kvrEndGetData(h);
      return int16_t(rc);
    }
    rc = kvrEndGetData(h);
    if (rc) {
      getFail(h, "kvrEndGetData", rc);
      return int16_t(rc);
    }
  } else {
    rc = kvrBeginTxn(h);
    if (rc) {
      getFail(h, "kvrBeginTxn", rc);
      return int16_t(rc);
    }
    const char* failed = nullptr;
    for (const piNasChainEntry_t* e = in->chain; e && !failed; e = e->next) {
      kvrSendImageObjRtrvIn r{};
      r.stVersion = 1;
      r.fsID = e->fsId;
      r.objType = uint8_t(e->objType);
      bounded(r.hl, e->hlName, sizeof e->hlName);
      bounded(r.ll, e->llName, sizeof e->llName);
      r.objId = {e->objIdHi, e->objIdLo};
      r.objState = uint8_t(e->objState);
      r.tocSetToken = e->tocSetToken;
      rc = kvrSendImageObjRtrv(h, &r);
      if (rc) failed = "kvrSendImageObjRtrv";
    }
    if (!failed) {
      rc = kvrRemoteRef(h, &ref);
      if (rc) failed = "kvrRemoteRef";
    }
    uint16_t reason = 0;
    if (failed) {
      getFail(h, failed, rc);
      kvrEndTxn(h, KVR_VOTE_ABORT, &reason);
      return int16_t(rc);
    }
    rc = kvrEndTxn(h, KVR_VOTE_COMMIT, &reason);
    if (rc || reason) {
      // A refusal of the server's comes back as the abort's reason.
      getFail(h, "kvrEndTxn", reason ? reason : rc);
      return int16_t(reason ? reason : rc);
    }
  }

  kvrRemoteBeginOut b;
  rc = remoteBegin(h, node, &b);
  if (rc) {
    getFail(h, "kvrRemoteBegin", rc);
    return int16_t(rc);
  }
  copyProcess(b, out);
  snprintf(out->srcFsName, sizeof out->srcFsName, "%s", b.sourceFsName);
  snprintf(out->srcHlName, sizeof out->srcHlName, "%s", b.sourceHL);
  snprintf(out->srcLlName, sizeof out->srcLlName, "%.*s", int(sizeof b.sourceLL - 1), b.sourceLL);
  snprintf(out->destFsName, sizeof out->destFsName, "%s", b.destFsName);
  snprintf(out->destHlName, sizeof out->destHlName, "%s", b.destHL);
  snprintf(out->destLlName, sizeof out->destLlName, "%s", b.destLL);
  return 0;
}

NAS_EXPORT int16_t piNasDelete(piNasDeleteIn_t* in, piNasVersionBlk_t* out) {
  nasTrace(0, "piNasDelete() Entry:");
  if (!in || !out) return NAS_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) {
    nasTracef("piNasDelete(%d): %s", __LINE__, nasRCMsg(NAS_RC_STRUCT_VERSION));
    return NAS_RC_STRUCT_VERSION;
  }
  CtrlObject c{};
  if (int rc = nasCheckHandle("piNasDelete", in->handle, &c)) return int16_t(rc);
  int rc = 0;
  if (in->deleteType == 0) {
    char fs[PI_NAS_NAME_LEN];
    bounded(fs, in->fsName, sizeof in->fsName);
    rc = kvrDeleteFS(c.kvrHandle, fs, in->repository);
  }
  nasTracef("piNasDelete():  Exit.  rc = %d", rc);
  return int16_t(rc);
}

NAS_EXPORT int16_t piNasLoadToc(piNasLoadTocIn_t* in, piNasLoadTocOut_t* out) {
  nasTrace(0, "piNasLoadToc() Entry:");
  if (!in || !out) return NAS_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return NAS_RC_STRUCT_VERSION;
  CtrlObject c{};
  if (int rc = nasCheckHandle("piNasLoadToc", in->handle, &c)) return int16_t(rc);
  kvrLoadTocIn t{};
  t.stVersion = 2;
  t.action = in->action;
  t.idList = in->list;
  t.tocSetToken = in->tocSetToken;
  t.mergeActive = 0;
  kvrLoadTocOut to{};
  to.stVersion = 1;
  int rc = kvrLoadToc(c.kvrHandle, &t, &to);
  if (rc) {
    char text[1024];
    nasApiMsg(c.kvrHandle, rc, text, sizeof text);
    nasFail("piNasLoadToc(): kvrLoadToc()failed. %s", text);
    return int16_t(rc);
  }
  out->tocSetToken = to.tocSetToken;
  out->status = to.status;
  out->abortReasonCode = to.abortReasonCode;
  out->percentComplete = to.percentComplete;
  out->statusQryDelay = to.statusQryDelay;
  nasTracef("piNasLoadToc():  Exit.  rc = %d", 0);
  return 0;
}

}  // extern "C"
