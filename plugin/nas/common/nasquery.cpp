// Queries: file spaces, NAS images, the file systems a NAS node reports,
// option values and tables of contents, one response per call.
#include <cstdio>
#include <cstring>

#include "api/common/rvqapi.h"
#include "common/unx/rcodes.h"
#include "plugin/nas/common/nasctrl.h"
#include "plugin/nas/common/nasentry.h"
#include "plugin/nas/common/psnas.h"

namespace {

constexpr uint32_t kMoreData = 2200;

rvqDate toRvqDate(const dsDate_t& d) {
  rvqDate r{};
  r.year = d.year;
  r.month = d.mon;
  r.day = d.day;
  r.hour = d.hour;
  r.minute = d.min;
  r.second = d.sec;
  return r;
}

dsDate_t toDsDate(const rvqDate& r) {
  dsDate_t d{};
  d.year = r.year;
  d.mon = r.month;
  d.day = r.day;
  d.hour = r.hour;
  d.min = r.minute;
  d.sec = r.second;
  return d;
}

// The library's query type of a NAS query type.
uint32_t libraryType(uint32_t t) {
  switch (t) {
    case 1: return qtKvrBackup;
    case 2: return qtKvrFilespace;
    case 3: return qtKvrFilespace;
    case 7: return qtKvrRemoteFS;
    case 8: return qtKvrOption;
    case 9: return qtKvrTocBackup;
    default: return t;
  }
}

const char* beginFailText(uint32_t t) {
  switch (t) {
    case 2: return "piNasBeginQuery(): kvrBeginquery(qtKvrFilespace) failed. rc = %d";
    case 8: return "piNasBeginQuery(): kvrBeginquery(qtKvrOption) failed. rc = %d";
    case 9: return "piNasBeginQuery(): kvrBeginquery(qtKvrTocBackup) failed. rc = %d";
    case 7: return "piNasBeginQuery(): kvrBeginquery() failed.  rc  = %d";
    default: return "piNasBeginQuery(): rvqBeginquery() failed. rc  = %d";
  }
}

// One response of any kind the plug-in reads.
union Response {
  kvrQryRespBackupData backup;
  kvrQryRespFSData fs;
  kvrQryRespRemoteFSData remoteFs;
  kvrQryRespOptionData option;
};

void fillBackup(const kvrQryRespBackupData& b, piNasGetQueryRespOut* out) {
  parseObjName(out->fsName, out->hlName, out->llName, &out->imageType, b.objName);
  out->objState = b.objState;
  out->copyGroup = b.copyGroup;
  snprintf(out->mcName, sizeof out->mcName, "%s", b.mcName);
  out->objIdHi = b.objId.hi;
  out->objIdLo = b.objId.lo;
  out->backupDate = toDsDate(b.insDate);
  out->expDate = toDsDate(b.expDate);
  out->objInfoLen = b.objInfoLen <= PI_NAS_OBJINFO_LEN ? b.objInfoLen : PI_NAS_OBJINFO_LEN;
  memcpy(out->objInfo, b.objInfo, out->objInfoLen);
  out->sizeEstHi = b.sizeEstimate.hi;
  out->sizeEstLo = b.sizeEstimate.lo;
  out->groupIdHi = b.groupObjId.hi;
  out->groupIdLo = b.groupObjId.lo;
  out->baseObjInfoLen =
      b.baseObjInfoLen <= PI_NAS_OBJINFO_LEN ? b.baseObjInfoLen : PI_NAS_OBJINFO_LEN;
  memcpy(out->baseObjInfo, b.baseObjInfo, out->baseObjInfoLen);
  out->tocStatus = b.tocStatus;
}

void fillFs(const kvrQryRespFSData& f, piNasGetQueryRespOut* out) {
  snprintf(out->fsName, sizeof out->fsName, "%s", f.fsName);
  // An application's file-space type comes back without its "API:" prefix.
  const char* type = strstr(f.fsType, "API:");
  snprintf(out->fsType, sizeof out->fsType, "%s", type ? type + 4 : f.fsType);
  out->occupancyHi = f.occupancy.hi;
  out->occupancyLo = f.occupancy.lo;
  out->capacityHi = f.capacity.hi;
  out->capacityLo = f.capacity.lo;
  out->lastFullDate = toDsDate(f.backCompleteDate);
  out->fsDate = toDsDate(f.backStartDate);
  out->fsFlag = f.isUnicode;
  out->fsNumber = f.fsID;
}

}  // namespace

extern "C" {

NAS_EXPORT int16_t piNasBeginQuery(piNasBeginQueryIn_t* in, piNasVersionBlk_t* out) {
  if (!in || !out) return NAS_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return NAS_RC_STRUCT_VERSION;
  CtrlObject c{};
  if (int rc = nasCheckHandle("piNasBeginQuery", in->handle, &c)) return int16_t(rc);
  const uint32_t type = in->queryType;
  if (int rc = nasUpdCtrl(in->handle, NAS_KEEP, NAS_STATE_QUERY_BEGUN, type)) return int16_t(rc);
  if (type == 4) return int16_t(psPrepQLocal());

  char fs[PI_NAS_NAME_LEN], hl[PI_NAS_NAME_LEN], ll[PI_NAS_LL_LEN], node[PI_NAS_NODE_LEN],
      option[PI_NAS_NAME_LEN];
  snprintf(fs, sizeof fs, "%.*s", int(sizeof in->fsName - 1), in->fsName);
  snprintf(hl, sizeof hl, "%.*s", int(sizeof in->hlName - 1), in->hlName);
  snprintf(ll, sizeof ll, "%.*s", int(sizeof in->llName - 1), in->llName);
  snprintf(node, sizeof node, "%.*s", int(sizeof in->nodeName - 1), in->nodeName);
  snprintf(option, sizeof option, "%.*s", int(sizeof in->queryString - 1), in->queryString);
  kvrObjName name{};
  fillObjName(fs, hl, ll, in->objType, &name);

  kvrQryBackupData backup{};
  backup.stVersion = 3;
  backup.objName = &name;
  backup.owner = const_cast<char*>("");
  backup.objState = in->objState;
  backup.pitDate = toRvqDate(in->pitDate);
  kvrQryTocBackupData toc{};
  toc.stVersion = 1;
  toc.objName = &name;
  toc.owner = const_cast<char*>("");
  toc.objState = in->objState;
  toc.pitDate = backup.pitDate;
  toc.tocSetToken = in->objTypeValue;
  kvrQryFSData fsq{};
  fsq.stVersion = 1;
  fsq.fsName = fs;
  kvrQryRemoteFSData remote{};
  remote.stVersion = 1;
  snprintf(remote.nodeName, sizeof remote.nodeName, "%s", node);
  kvrQryOptionData opt{};
  opt.stVersion = 1;
  snprintf(opt.optName, sizeof opt.optName, "%s", option);

  void* request = &backup;
  switch (type) {
    case 2: request = &fsq; break;
    case 7: request = &remote; break;
    case 8: request = &opt; break;
    case 9: request = &toc; break;
    default: break;
  }
  int rc = kvrBeginQuery(c.kvrHandle, libraryType(type), request);
  if (rc) {
    nasFail(beginFailText(type), rc);
    return int16_t(rc);
  }
  return 0;
}

NAS_EXPORT int16_t piNasGetQueryResp(piNasHandleBlk_t* in, piNasGetQueryRespOut* out) {
  if (!in || !out) return NAS_RC_INTERNAL;
  out->stVersion = 2;
  if (in->stVersion > 1) return NAS_RC_STRUCT_VERSION;
  CtrlObject c{};
  if (int rc = nasCheckHandle("piNasGetQueryResp", in->handle, &c)) return int16_t(rc);
  if (c.queryType == NAS_QRY_ENDED) {
    nasFail("piNasGetQueryResp(): %s", nasRCMsg(NAS_RC_RESP_BEFORE_BEGIN));
    return NAS_RC_RESP_BEFORE_BEGIN;
  }
  if (int rc = nasUpdCtrl(in->handle, NAS_KEEP, NAS_STATE_QUERY_READ, NAS_KEEP)) return int16_t(rc);
  const uint32_t type = c.queryType;
  if (type == 3) return int16_t(GetTOC());
  if (type == 4) return int16_t(psGetLocalLV());

  Response r;
  memset(&r, 0, sizeof r);
  DataBlk blk{};
  blk.stVersion = 2;
  blk.bufferPtr = reinterpret_cast<char*>(&r);
  switch (type) {
    case 1:
    case 9:
      r.backup.stVersion = 6;
      blk.bufferLen = sizeof r.backup;
      break;
    case 2:
      r.fs.stVersion = 4;
      blk.bufferLen = sizeof r.fs;
      break;
    case 7:
      r.remoteFs.stVersion = 1;
      blk.bufferLen = sizeof r.remoteFs;
      break;
    case 8: blk.bufferLen = sizeof r.option; break;
    default:
      blk.bufferLen = 0;
      blk.bufferPtr = nullptr;
      break;
  }
  int rc = kvrGetNextQObj(c.kvrHandle, &blk);
  if (rc == RC_FINISHED) {
    nasTracef("piNasGetQueryResp(): rvqGetNextQObj() Query Finish rc = %d", rc);
    return NAS_RC_NO_MORE;
  }
  if (rc != int(kMoreData)) {
    nasTracef("piNasGetQueryResp(): rvqGetNextQObj() failed. rc = %d", rc);
    return int16_t(rc);
  }
  out->handle = in->handle;
  out->queryType = type;
  switch (type) {
    case 1:
    case 9: fillBackup(r.backup, out); break;
    case 2: fillFs(r.fs, out); break;
    case 7:
      snprintf(out->fsName, sizeof out->fsName, "%s", r.remoteFs.fsName);
      snprintf(out->fsType, sizeof out->fsType, "%s", r.remoteFs.fsType);
      out->occupancyHi = r.remoteFs.occupancy.hi;
      out->occupancyLo = r.remoteFs.occupancy.lo;
      out->capacityHi = r.remoteFs.capacity.hi;
      out->capacityLo = r.remoteFs.capacity.lo;
      break;
    case 8:
      r.option.optValue[sizeof r.option.optValue - 1] = '\0';
      snprintf(out->optionValue, sizeof out->optionValue, "%s", r.option.optValue);
      break;
    default: break;
  }
  return NAS_RC_MORE;
}

NAS_EXPORT int16_t piNasEndQuery(piNasHandleBlk_t* in, piNasHandleBlk_t* out) {
  if (!in || !out) return NAS_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return NAS_RC_STRUCT_VERSION;
  CtrlObject c{};
  if (int rc = nasCheckHandle("piNasEndQuery", in->handle, &c)) return int16_t(rc);
  if (c.queryType == NAS_QRY_ENDED) {
    nasFail("piNasGetQueryResp(): %s  ", nasRCMsg(NAS_RC_END_BEFORE_BEGIN));
    return NAS_RC_END_BEFORE_BEGIN;
  }
  if (int rc = nasUpdCtrl(in->handle, NAS_KEEP, NAS_STATE_QUERY_ENDED, NAS_QRY_ENDED)) {
    nasTracef("piNasEndQuery(): UpdateItem() failed. %s handle = %u", nasRCMsg(rc), in->handle);
    return int16_t(rc);
  }
  if (c.queryType == 4) return 0;
  if (c.queryType == 3) {
    int first = 0;
    int rc = kvrEndGetObj(c.kvrHandle);
    if (rc) {
      nasFail("nasquery(%d):  %spiNasEndQuery(): rvqEndGetObj() failed.  rc = %d", __LINE__, "",
              rc);
      first = rc;
    }
    rc = rvqEndGetData(c.kvrHandle);
    if (rc) {
      nasFail("nasquery(%d):  %spiNasEndQuery(): rvqEndGetData() failed.  rc = %d", __LINE__, "",
              rc);
      if (!first) first = rc;
    }
    return int16_t(first);
  }
  int rc = kvrEndQuery(c.kvrHandle);
  if (rc) nasFail("%spiNasEndQuery(): rvqEndQuery() failed.  rc = %d", "", rc);
  return int16_t(rc);
}

}  // extern "C"
