// Backup sets and the load of their tables of contents.
#include "api/common/apibset.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apiquery.h"
#include "api/common/apistruct.h"
#include "common/com/session.h"
#include "common/cu/cuobjset.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/curemote.h"
#include "common/cu/cuverb.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/ut/linklist.h"
#include "common/ut/nfdate.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = "apibset.cpp";

namespace {

constexpr uint16_t kRespVersion = 1;
constexpr int RC_MORE_DATA = 2200;
constexpr int RC_BUFFER_TOO_SMALL = 2210;
constexpr int RC_SRV_NO_SETS = 42;  // how some servers say the node has no backup set
constexpr char kAnyMatch[] = "*";
constexpr uint16_t kYearOpen = 65535;

// The node the queries name: FROMNODE when the options give one.
const char* queryNode(DSDATA* d) {
  Sess_o* sess = d->session;
  const char* from = d->options != nullptr ? d->options->ctl.fromNode : nullptr;
  if (from != nullptr && from[0] != '\0') {
    sess->sessSetString(sess, SESS_FROM_NODE, const_cast<char*>(from));
    return sess->sessGetString(sess, SESS_FROM_NODE);
  }
  return sess->sessGetString(sess, SESS_NODE_NAME);
}

void copyField(char* dst, size_t size, const char* src) {
  const size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Frees the 8-byte ids of the load list.
void freeId(void* p) {
  if (p != nullptr) rvqFree(p, trSrcFile, __LINE__);
}

int loadTocWork(uint32_t handle, kvrLoadTocIn* in, kvrLoadTocOut* out) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  Sess_o* sess = a->data->session;
  rc = CheckSession(sess, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  std::vector<uint64_t> ids;
  if (in->idList != nullptr) {
    LinkedList_t* l = in->idList;
    for (llNode_t* n = l->llGetNextItem(l, nullptr); n != nullptr; n = l->llGetNextItem(l, n)) {
      const auto* id = static_cast<const uint64_t*>(l->llGetData(l, n));
      if (id != nullptr) ids.push_back(*id);
    }
  }
  rc = cuSendLoadToc(sess, in->action, ids.data(), ids.size(), in->tocSetToken,
                     static_cast<int>(in->mergeActive));
  if (rc != 0) return rc;
  return cuGetLoadTocResp(sess, &out->tocSetToken, &out->status, &out->abortReasonCode,
                          &out->percentComplete, &out->statusQryDelay);
}

}  // namespace

int BeginQueryBackupSet(DSDATA* d, const kvrQryBackupSetData* q) {
  Sess_o* sess = d->session;
  // Texts the verb cannot hold are refused before anything goes out.
  size_t texts = strlen(queryNode(d));
  for (const char* t : {q->owner, q->bsetName, q->descr})
    if (t != nullptr) texts += strlen(t);
  if (texts > cuVarRoom(sess, VB_ObjectSetQuery)) {
    TRACE(TR_API, "BeginQueryBackupSet: %lu bytes of names do not fit the query\n",
          static_cast<unsigned long>(texts));
    return RC_API_STRING_TOO_LONG;
  }
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  nfDate insLo{}, insHi{}, expLo{}, expHi{};
  RvqDate2Date(&insLo, &q->insDateLowerBound);
  RvqDate2Date(&insHi, &q->insDateUpperBound);
  RvqDate2Date(&expLo, &q->expDateLowerBound);
  RvqDate2Date(&expHi, &q->expDateUpperBound);
  rc = cuObjectSetQuery(sess, queryNode(d), q->owner != nullptr ? q->owner : "",
                        q->bsetName != nullptr ? q->bsetName : kAnyMatch, API_BSET_TYPE,
                        q->descr != nullptr ? q->descr : kAnyMatch, &insLo, &insHi, &expLo,
                        &expHi, q->bsetDataType, static_cast<int>(q->tocRequired));
  return rc != 0 ? apiAbandonQueryTxn(sess, rc) : 0;
}

int beginQueryFSinBackupSet(DSDATA* d, const char* fsName) {
  Sess_o* sess = d->session;
  const char* name = fsName != nullptr ? fsName : kAnyMatch;
  int unicode = 0;
  if (strcmp(name, kAnyMatch) == 0) {
    unicode = d->useUnicode == 1 && sess->sessIsUnicodeEnabled(sess) ? 1 : 0;
    TRACE(TR_API, " beginQueryBackupSetFS:  fsCSType = %s (wildcard - based on session)\n",
          unicode ? "DS_FS_CS_UCS2" : "DS_FS_CS_MB");
  } else if (d->fsTable != nullptr) {
    char copy[KVR_MAX_FSNAME + 1];
    copyField(copy, sizeof copy, name);
    _CorrSInfo* e = d->fsTable->ctFindItem(d->fsTable, 0, copy);
    if (e != nullptr) unicode = d->fsTable->ctGetFsCsType(d->fsTable, e) == DS_FS_CS_UCS2;
  }
  return cuObjectSetforFSQuery(sess, queryNode(d), name, unicode);
}

int GetNextBackupSetResp(DSDATA* d, DataBlk* blk) {
  if (blk == nullptr || blk->bufferPtr == nullptr) return RC_INVALID_PARM;
  auto* out = reinterpret_cast<kvrQryRespBackupSetData*>(blk->bufferPtr);
  if (out->stVersion != kRespVersion) return RC_API_BAD_VERSION;
  if (blk->bufferLen < sizeof *out) return RC_BUFFER_TOO_SMALL;
  blk->numBytes = sizeof *out;
  std::unique_ptr<cuObjectSetInfo> info(new (std::nothrow) cuObjectSetInfo());
  if (!info) return RC_NO_MEMORY;
  int rc = cuGetObjectSetQryResp(d->session, info.get());
  if (info->fsNameList != nullptr) rvqFree(info->fsNameList, trSrcFile, __LINE__);
  if (rc == RC_SRV_NO_SETS) return RC_SRV_NO_MATCH;
  if (rc != 0) return rc;
  copyField(out->nodeName, sizeof out->nodeName, info->nodeName);
  copyField(out->platform, sizeof out->platform, info->platform);
  copyField(out->domainName, sizeof out->domainName, info->domainName);
  copyField(out->bsetName, sizeof out->bsetName, info->objectSetName);
  out->baseDataType = info->baseDataType;
  out->tocExists = info->tocExists == 1 ? 1 : 0;
  copyField(out->descr, sizeof out->descr, info->descr);
  Date2RvqDate(&out->insDate, &info->generationDate);
  out->objId.hi = static_cast<uint32_t>(info->objId >> 32);
  out->objId.lo = static_cast<uint32_t>(info->objId);
  out->retention = info->retention;
  return RC_MORE_DATA;
}

int LoadAllBackupSetTocs(S_DSANCHOR* anchor, const char* fsName, uint32_t* tocSetToken) {
  (void)fsName;
  *tocSetToken = 0;
  std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)> ids(new_LinkedList(freeId, 0),
                                                             delete_LinkedList);
  if (!ids) return RC_NO_MEMORY;

  kvrQryBackupSetData q{};
  q.stVersion = 1;
  char owner[] = "", any[] = "*";
  q.owner = owner;
  q.bsetName = any;
  q.descr = any;
  q.insDateUpperBound.year = q.expDateUpperBound.year = kYearOpen;
  q.bsetDataType = TEST_BACKUPSET_APPL_LOAD_TOC.set && TEST_BACKUPSET_APPL_LOAD_TOC.value == 2
                       ? API_BSET_DATA_TYPE_APPL
                       : API_BSET_DATA_TYPE;
  std::unique_ptr<kvrQryRespBackupSetData> resp(new (std::nothrow) kvrQryRespBackupSetData());
  if (!resp) return RC_NO_MEMORY;
  // The sets are listed through the handle's own query, which its end
  // drains when the list is left early.
  const uint32_t handle = anchor->handle;
  int rc = apiBeginQuery(handle, qtKvrBackupSets, &q);
  if (rc != 0) return rc;
  for (;;) {
    resp->stVersion = kRespVersion;
    DataBlk blk{};
    blk.stVersion = DataBlkVersion;
    blk.bufferLen = sizeof *resp;
    blk.bufferPtr = reinterpret_cast<char*>(resp.get());
    rc = apiGetNextQObj(handle, &blk);
    if (rc != RC_MORE_DATA) break;
    TRACE(TR_API, "LoadAllBackupSetTocs: set '%s' of node '%s', id %lu %lu, toc %u\n",
          resp->bsetName, resp->nodeName, static_cast<unsigned long>(resp->objId.hi),
          static_cast<unsigned long>(resp->objId.lo), resp->tocExists);
    auto* id = static_cast<uint64_t*>(rvqMalloc(sizeof(uint64_t), trSrcFile, __LINE__));
    if (id == nullptr) {
      rc = RC_NO_MEMORY;
      break;
    }
    *id = (static_cast<uint64_t>(resp->objId.hi) << 32) | resp->objId.lo;
    if (ids->llInsertAtBottom(ids.get(), id) == nullptr) {
      freeId(id);
      rc = RC_NO_MEMORY;
      break;
    }
  }
  const int endRc = apiEndQuery(handle);
  // No backup set: nothing to load, the queries go to the inventory.
  if (rc == RC_SRV_NO_MATCH) return 0;
  if (rc != RC_FINISHED) return rc;
  if (endRc != 0) return endRc;

  kvrLoadTocIn in{};
  in.stVersion = 2;
  in.action = KVR_TOC_START;
  in.idList = ids.get();
  in.mergeActive = 1;
  kvrLoadTocOut out{};
  uint32_t token = 0;
  rc = kvrLoadToc(anchor->handle, &in, &out);
  if (rc == 0) token = out.tocSetToken;
  while (rc == 0 && out.abortReasonCode == 0 && out.status != KVR_TOC_COMPLETE) {
    psThreadDelay(static_cast<int>(out.statusQryDelay) * 1000);
    kvrLoadTocIn progress{};
    progress.stVersion = 2;
    progress.action = KVR_TOC_PROGRESS;
    progress.tocSetToken = token;
    progress.mergeActive = 1;
    rc = kvrLoadToc(anchor->handle, &progress, &out);
    if (rc == 0) token = out.tocSetToken;
  }
  if (rc != 0) TRACE(TR_API, "LoadAllBackupSetTocs: kvrLoadToc rc = %d\n", rc);
  *tocSetToken = out.abortReasonCode == 0 && rc == 0 ? token : 0;
  return out.abortReasonCode;
}

extern "C" {

kvrRC kvrLoadToc(uint32_t handle, kvrLoadTocIn* in, kvrLoadTocOut* out) {
  return apiCall("kvrLoadToc", [&] { return loadTocWork(handle, in, out); });
}

}  // extern "C"
