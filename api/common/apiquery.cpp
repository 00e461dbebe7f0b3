// Queries: the begin, next and end calls with one table of query types, the
// owner and node of a query, and the object queries (archive copies, backup
// versions, active versions, backup groups and open groups, proxy nodes),
// one server reply per next call. The management-class and file-space
// queries have their starters and readers in apiqmc.cpp and apifs.cpp.
#include "api/common/apiquery.h"

#include <cstring>

#include "api/common/apianchor.h"
#include "api/common/apibset.h"
#include "api/common/apicall.h"
#include "api/common/apiget.h"
#include "api/common/apiopt.h"
#include "api/common/apiremote.h"
#include "api/common/apisend.h"
#include "api/common/apisess.h"
#include "api/common/apistruct.h"
#include "common/com/session.h"
#include "common/cu/cuarch.h"
#include "common/cu/cuauth.h"
#include "common/cu/cufs.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/ut/nfdate.h"

static const char trSrcFile[] = "apiquery.cpp";

uint32_t globalTocSetToken = 0;

namespace {

constexpr char kApplNas[] = "KVRNAS";
constexpr char kApplSql[] = "PZL MSSQL";
constexpr char kTempLeader[] = "KVR_TEMP_GROUP_LEADER";
constexpr unsigned kFuncMapProxyNode = 33;
constexpr unsigned kFuncMapGroupInfo = 29;
constexpr unsigned kFuncMapObjectSets = 37, kFuncMapObjectSetsA = 36, kFuncMapObjectSetsB = 39;
constexpr uint32_t kOptionNo = 2;  // a YES/NO option's NO

// Whether the server offers transparent object sets.
bool objectSets(Sess_o* sess) {
  return sess->sessTestFuncMap(sess, kFuncMapObjectSets) &&
         (sess->sessTestFuncMap(sess, kFuncMapObjectSetsA) ||
          sess->sessTestFuncMap(sess, kFuncMapObjectSetsB));
}

// What a server reply stream may end with besides the commit: the server's
// "nothing matched" is the end of the answer.
int endOfAnswer(int rc) { return rc == CU_REASON_NO_MATCH ? RC_FINISHED : rc; }

bool archiveObjType(uint8_t t) { return t == 1 || t == 2 || t == 255; }
bool backupObjType(uint8_t t) {
  return t == 1 || t == 2 || t == 6 || (t >= 13 && t <= 18) || t >= 252;
}

uint64_t u64(const dsStruct64_t& v) { return (static_cast<uint64_t>(v.hi) << 32) | v.lo; }
void put64(dsStruct64_t* out, uint64_t v) {
  out->hi = static_cast<uint32_t>(v >> 32);
  out->lo = static_cast<uint32_t>(v);
}
void put160(uint32_t out[5], const dsUint160_t& v) {
  out[0] = v.top;
  out[1] = v.hi;
  out[2] = v.mid;
  out[3] = v.lo;
  out[4] = v.bottom;
}

// A text into a field of size bytes, cut to fit and always terminated.
void copyText(char* dst, size_t size, const char* src) {
  const size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
  if (n != 0) memcpy(dst, src, n);
  dst[n] = '\0';
}

// The response sizes by the caller's version; 0 for a version not taken.
size_t archiveSize(uint16_t v) {
  if (v == 2) return offsetof(kvrQryRespArchiveData, compressType);
  return v >= 3 && v <= 5 ? sizeof(kvrQryRespArchiveData) : 0;
}
size_t backupSize(uint16_t v) {
  switch (v) {
    case 2: return offsetof(kvrQryRespBackupData, groupObjId);
    case 3: return offsetof(kvrQryRespBackupData, compressType);
    case 4: return offsetof(kvrQryRespBackupData, tocStatus);
    case 5: return offsetof(kvrQryRespBackupData, encryptionType);
    case 6: return sizeof(kvrQryRespBackupData);
    default: return 0;
  }
}

uint8_t encryptionType(uint8_t e) {
  if (e == 0) return 0;
  return static_cast<uint8_t>(((e & API_ENCRYPT_CLIENT_KEY) ? 2 : 1) |
                              ((e & API_ENCRYPT_AES128) ? 8 : 4));
}

const char* fsNameOf(DSDATA* d, uint32_t fsID) {
  if (d->fsTable == nullptr) return nullptr;
  _CorrSInfo* e = d->fsTable->ctFindItem(d->fsTable, fsID, nullptr);
  return e != nullptr ? d->fsTable->ctGetFilespaceName(d->fsTable, e) : nullptr;
}

// The owner of a query: the block's, else the session's (none for the
// "KVRNAS" application), and FROMOWNER over both; "root" asks for all.
void queryOwner(DSDATA* d, const char* given, bool fromBlock, char* out, size_t size) {
  Sess_o* sess = d->session;
  out[0] = '\0';
  if (fromBlock) {
    if (given != nullptr && given[0] != '\0') {
      copyText(out, size, given);
    } else {
      const char* own = sess->sessGetString(sess, SESS_OWNER);
      if (own != nullptr && own[0] != '\0' && strcmp(d->applType, kApplNas) != 0)
        copyText(out, size, own);
    }
  }
  const char* fromOwner = d->options != nullptr ? d->options->ctl.fromOwner : nullptr;
  if (fromOwner != nullptr && fromOwner[0] != '\0')
    copyText(out, size, strcmp(fromOwner, "root") == 0 ? "" : fromOwner);
}

const char* queryNode(DSDATA* d) {
  Sess_o* sess = d->session;
  const char* n = sess->sessGetString(sess, SESS_FROM_NODE);
  if (n != nullptr && n[0] != '\0') return n;
  return sess->sessGetString(sess, SESS_NODE_NAME);
}

// The name checks and the file space of a query's object name.
int checkQueryName(DSDATA* d, kvrObjName* name, _CorrSInfo** entry) {
  if (name == nullptr) return RC_API_NO_OBJ_NAME;
  name->dirDelimiter = d->dirDelimiter;
  int rc = checkDirDel(name);
  if (rc != 0) return rc;
  size_t fs = 0, hl = 0, ll = 0;
  rc = apiNameLengths(name, &fs, &hl, &ll);
  if (rc != 0) return rc;
  *entry = d->fsTable != nullptr ? d->fsTable->ctFindItem(d->fsTable, 0, name->fs) : nullptr;
  return *entry == nullptr ? RC_API_NOT_IN_FS_TABLE : 0;
}

fileSpec_t* querySpec(DSDATA* d, _CorrSInfo* e, const char* fs, const char* hl, const char* ll) {
  fileSpec_t* spec = fmNewFileSpec(fs, hl, ll);
  if (spec == nullptr) return nullptr;
  fmSetfsID(spec, d->fsTable->ctGetfsID(d->fsTable, e));
  fmSetFsCsType(spec, d->fsTable->ctGetFsCsType(d->fsTable, e));
  fmSetDirDelimiter(spec, d->dirDelimiter);
  return spec;
}

// A server transaction with one query verb; a verb that could not go out
// ends the transaction again, so that the session stays in step.
template <typename Send>
int beginAndSend(Sess_o* sess, Send&& send) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  rc = send();
  return rc != 0 ? apiAbandonQueryTxn(sess, rc) : 0;
}

nfDate lowerBound(const rvqDate& d) {
  nfDate out{};
  if (d.year == 0)
    dateSetMinusInfinite(&out);
  else
    RvqDate2Date(&out, &d);
  return out;
}
nfDate upperBound(const rvqDate& d) {
  nfDate out{};
  if (d.year == 65535)
    dateSetPlusInfinite(&out);
  else
    RvqDate2Date(&out, &d);
  return out;
}

int BeginQueryArchive(DSDATA* d, kvrQryArchiveData* q) {
  if (q->objName == nullptr) return RC_API_NO_OBJ_NAME;
  if (!archiveObjType(q->objName->objType)) return RC_API_BAD_OBJ_TYPE;
  // The caller's block is read only: a block used again queries the same.
  const nfDate insLower = lowerBound(q->insDateLowerBound);
  const nfDate insUpper = upperBound(q->insDateUpperBound);
  const nfDate expLower = lowerBound(q->expDateLowerBound);
  const nfDate expUpper = upperBound(q->expDateUpperBound);
  _CorrSInfo* e = nullptr;
  int rc = checkQueryName(d, q->objName, &e);
  if (rc != 0) return rc;
  char owner[KVR_MAX_NAME + 1];
  queryOwner(d, q->owner, true, owner, sizeof owner);
  fileSpec_t* spec = querySpec(d, e, q->objName->fs, q->objName->hl, q->objName->ll);
  if (spec == nullptr) return RC_NO_MEMORY;
  Sess_o* sess = d->session;
  rc = beginAndSend(sess, [&] {
    return cuArchQry(sess, queryNode(d), spec, q->objName->objType, 0, 0, owner, 1, insLower,
                     insUpper, expLower, expUpper, q->descr != nullptr ? q->descr : "");
  });
  fmDeleteFileSpec(spec);
  return rc;
}

// A point in time: none (minus infinity) for year 0 or a year still to come.
nfDate pointInTime(const rvqDate& at) {
  nfDate pit{};
  nfDate today{};
  dateLocal(&today);
  const unsigned thisYear = static_cast<unsigned>(today.year[0] << 8 | today.year[1]);
  if (at.year == 0 || at.year > thisYear)
    dateSetMinusInfinite(&pit);
  else
    RvqDate2Date(&pit, &at);
  return pit;
}

void saveQueryName(DSDATA* d, const kvrObjName* name) {
  queryInfo_t* qi = d->query;
  if (qi->savedName == nullptr)
    qi->savedName = static_cast<kvrObjName*>(rvqCalloc(1, sizeof(kvrObjName), trSrcFile, __LINE__));
  if (qi->savedName != nullptr) {
    memcpy(qi->savedName->fs, name->fs, sizeof qi->savedName->fs);
    memcpy(qi->savedName->hl, name->hl, sizeof qi->savedName->hl);
    memcpy(qi->savedName->ll, name->ll, sizeof qi->savedName->ll);
  }
}

// The file space's id inside the table-of-contents set of token: one
// answer, then the end of the stream.
int tocFileSpaceId(DSDATA* d, const char* fs, int csType, uint32_t token, fileSpec_t* spec) {
  Sess_o* sess = d->session;
  int rc = cuFSQryEnhanced(sess, queryNode(d), fs, csType == DS_FS_CS_UCS2 ? 1 : 0, token);
  for (int reply = 0; rc == 0 && reply < 2; ++reply) {
    char name[CU_FS_NAME_RESULT], type[CU_FS_TYPE_RESULT];
    unsigned char info[CU_FS_INFO_RESULT];
    uint16_t infoLen = 0;
    uint32_t fsID = 0;
    uint64_t occupancy = 0, capacity = 0;
    nfDate start{}, complete{}, image{};
    uint8_t rename = 0;
    int unicode = 0;
    rc = apicuGetFSQryResp(sess, name, &fsID, type, info, &infoLen, &occupancy, &capacity, &start,
                           &complete, &image, &rename, &unicode, nullptr);
    if (reply == 0 && rc == 0) fmSetfsID(spec, fsID);
    if (reply == 1) rc = rc == RC_FINISHED ? 0 : rc == 0 ? RC_SESSION_FAILURE : rc;
  }
  return rc;
}

int BeginQueryBackup(DSDATA* d, kvrQryBackupData* q) {
  if (q->objState != KVR_ACTIVE_STATE && q->objState != KVR_INACTIVE_STATE &&
      q->objState != KVR_ANY_MATCH)
    return RC_API_BAD_OBJ_STATE;
  if (q->objName == nullptr) return RC_API_NO_OBJ_NAME;
  if (!backupObjType(q->objName->objType)) return RC_API_BAD_OBJ_TYPE;
  const nfDate pit = pointInTime(q->pitDate);
  _CorrSInfo* e = nullptr;
  int rc = checkQueryName(d, q->objName, &e);
  if (rc != 0) return rc;
  char owner[KVR_MAX_NAME + 1];
  queryOwner(d, q->owner, true, owner, sizeof owner);
  fileSpec_t* spec = querySpec(d, e, q->objName->fs, q->objName->hl, q->objName->ll);
  if (spec == nullptr) return RC_NO_MEMORY;
  uint32_t token = 0;
  Sess_o* sess = d->session;
  if (q->stVersion >= 3 && q->tocSetToken != 0) {
    token = q->tocSetToken;
    fmSetfsID(spec, q->fsIdInToc);
  } else if (d->tocToken != 0 &&
             (q->objState == KVR_ANY_MATCH || q->objState == KVR_INACTIVE_STATE)) {
    token = d->tocToken;
    rc = tocFileSpaceId(d, q->objName->fs, d->fsTable->ctGetFsCsType(d->fsTable, e), token, spec);
    if (rc != 0) {
      fmDeleteFileSpec(spec);
      return rc;
    }
  }
  rc = beginAndSend(sess, [&] {
    return cuBackQryEnh(sess, queryNode(d), spec, q->objName->objType, 0, 0, owner, q->objState,
                        1, &pit, 0, token);
  });
  fmDeleteFileSpec(spec);
  if (rc != 0) return rc;
  saveQueryName(d, q->objName);
  return 0;
}

// The backup query of a table-of-contents set: the names always go in the
// Unicode form, and only FROMOWNER names an owner.
int BeginQueryTocBackup(DSDATA* d, kvrQryTocBackupData* q) {
  if (q->objState != KVR_ACTIVE_STATE && q->objState != KVR_INACTIVE_STATE &&
      q->objState != KVR_ANY_MATCH)
    return RC_API_BAD_OBJ_STATE;
  if (q->objName == nullptr) return RC_API_NO_OBJ_NAME;
  if (!backupObjType(q->objName->objType)) return RC_API_BAD_OBJ_TYPE;
  if (q->stVersion != 1) return RC_API_BAD_VERSION;
  const nfDate pit = pointInTime(q->pitDate);
  _CorrSInfo* e = nullptr;
  int rc = checkQueryName(d, q->objName, &e);
  if (rc != 0) return rc;
  char owner[KVR_MAX_NAME + 1];
  queryOwner(d, nullptr, false, owner, sizeof owner);
  fileSpec_t* spec = querySpec(d, e, q->objName->fs, q->objName->hl, q->objName->ll);
  if (spec == nullptr) return RC_NO_MEMORY;
  fmSetFsCsType(spec, DS_FS_CS_UCS2);
  Sess_o* sess = d->session;
  rc = beginAndSend(sess, [&] {
    return cuBackQryEnh(sess, queryNode(d), spec, q->objName->objType, 0, 0, owner, q->objState,
                        1, &pit, 0, q->tocSetToken);
  });
  fmDeleteFileSpec(spec);
  if (rc != 0) return rc;
  saveQueryName(d, q->objName);
  return 0;
}

// The save area of an active-backup query: the file-space name with the
// object type in its last byte.
constexpr size_t kActiveSave = KVR_MAX_FSNAME + 2;

int BeginActiveQueryBackup(DSDATA* d, kvrQryABackupData* q) {
  Sess_o* sess = d->session;
  const char* own = sess->sessGetString(sess, SESS_OWNER);
  if (own != nullptr && own[0] != '\0' && strcmp(d->applType, kApplNas) != 0)
    return RC_API_OWNER_SESSION;
  if (q->objName == nullptr) return RC_API_NO_OBJ_NAME;
  if (!backupObjType(q->objName->objType)) return RC_API_BAD_OBJ_TYPE;
  _CorrSInfo* e = nullptr;
  int rc = checkQueryName(d, q->objName, &e);
  if (rc != 0) return rc;
  auto* save = static_cast<char*>(rvqCalloc(1, kActiveSave, trSrcFile, __LINE__));
  if (save == nullptr) return RC_NO_MEMORY;
  memcpy(save, q->objName->fs, KVR_MAX_FSNAME + 1);
  save[kActiveSave - 1] = static_cast<char>(q->objName->objType);
  d->query->saveArea = save;
  const uint32_t fsID = d->fsTable->ctGetfsID(d->fsTable, e);
  return beginAndSend(sess, [&] { return cuBackActiveQry(sess, fsID, q->objName->objType); });
}

int BeginQueryBackupGroups(DSDATA* d, kvrQryBackupGroups* q) {
  if (!backupObjType(q->objType)) return RC_API_BAD_OBJ_TYPE;
  char root[] = "";
  char* fsName = q->fsName != nullptr ? q->fsName : root;
  _CorrSInfo* e = d->fsTable != nullptr ? d->fsTable->ctFindItem(d->fsTable, 0, fsName) : nullptr;
  if (e == nullptr) return RC_API_NOT_IN_FS_TABLE;
  char owner[KVR_MAX_NAME + 1];
  queryOwner(d, nullptr, false, owner, sizeof owner);
  uint32_t fsID = d->fsTable->ctGetfsID(d->fsTable, e);
  uint32_t token = 0;
  if (q->stVersion >= 2) {
    if (q->fsIdInToc != 0) fsID = q->fsIdInToc;
    token = q->tocSetToken;
  }
  Sess_o* sess = d->session;
  return beginAndSend(sess, [&] {
    return cuBackQryGroups(sess, queryNode(d), owner, fsID, q->groupType, u64(q->groupLeaderObjId),
                           q->objType, nullptr, KVR_ANY_MATCH, token);
  });
}

int BeginQueryProxyNode(DSDATA* d, uint32_t type, kvrQryProxyNodeData* q) {
  Sess_o* sess = d->session;
  if (!sess->sessTestFuncMap(sess, kFuncMapProxyNode)) return RC_SERVER_NO_CAPABILITY;
  const bool peers = type == qtKvrProxyNodePeer;
  return beginAndSend(sess, [&] {
    return cuProxyNodeQry(sess, peers ? 1 : 0, peers ? q->targetNode : nullptr);
  });
}

// One archive reply into the caller's block.
// The fields of a version later than the caller's lie past its block and
// are never written.
int ArchQueryRespOne(DSDATA* d, kvrQryRespArchiveData* out) {
  Sess_o* sess = d->session;
  kvrQryRespArchiveData& r = *out;
  static thread_local char hl[CU_QRY_HL_SIZE], ll[CU_QRY_LL_SIZE];
  char descr[CU_QRY_DESCR_SIZE] = "";
  unsigned char info[API_MAX_OBJINFO];
  ApiReturnAttrib attr{};
  attr.objInfo = info;
  attr.objInfoSize = sizeof info;
  ServerAttrib srv{};
  ApiQueryResp resp{};
  uint32_t fsID = 0;
  int rc = apicuGetArchQryResp(sess, &fsID, hl, ll, &attr, &srv, descr, &resp,
                               sess->sessIsUnicodeEnabled(sess));
  if (rc != 0) return endOfAnswer(rc);
  if (d->fsTable == nullptr) return RC_API_BAD_QUERY_TYPE;
  const char* fs = fsNameOf(d, fsID);
  if (fs == nullptr) return RC_API_FS_NOT_REGISTERED;
  memset(r.objName.fs, 0, sizeof r.objName.fs + sizeof r.objName.hl + sizeof r.objName.ll);
  copyText(r.objName.fs, sizeof r.objName.fs, fs);
  copyText(r.objName.hl, sizeof r.objName.hl, hl);
  copyText(r.objName.ll, sizeof r.objName.ll, ll);
  r.objName.objType = srv.objType;
  r.copyGroup = resp.cgNum;
  if (resp.mc != nullptr && resp.mc->name != nullptr) copyText(r.mcName, sizeof r.mcName, resp.mc->name);
  copyText(r.owner, sizeof r.owner, resp.owner);
  put64(&r.objId, srv.objId);
  r.restoreOrder.hi = srv.restoreOrder.lo;
  r.restoreOrder.lo = srv.restoreOrder.bottom;
  r.mediaClass = resp.mediaClass;
  Date2RvqDate(&r.insDate, &srv.insDate);
  Date2RvqDate(&r.expDate, &srv.expDate);
  copyText(r.descr, sizeof r.descr, descr);
  r.objInfoLen = attr.objInfoLen;
  memcpy(r.objInfo, info, attr.objInfoLen);
  put160(r.restoreOrderExt, srv.restoreOrder);
  put64(&r.sizeEstimate, attr.size);
  const uint16_t v = out->stVersion;
  if (v >= 3) r.compressType = attr.compressed;
  if (v >= 4) {
    r.retentionInitiated = srv.retentionInitiated;
    r.objHeld = srv.objHeld;
  }
  if (v >= 5) r.encryptionType = encryptionType(attr.encryption);
  return 0;
}

// The open-group marker of a high-level name: three delimiters and the
// temporary leader's text.
bool cutOpenGroup(char* hl, char delimiter) {
  char marker[sizeof kTempLeader + 3];
  snprintf(marker, sizeof marker, "%c%c%c%s", delimiter, delimiter, delimiter, kTempLeader);
  char* at = strstr(hl, marker);
  if (at == nullptr) return false;
  *at = '\0';
  return true;
}

// One backup reply into the caller's block. A reply of a table-of-contents
// set carries its names in the Unicode form and neither group members nor
// the encryption type; while the handle queries such a set, its file space
// is the one the query named.
int BackQueryRespOne(DSDATA* d, kvrQryRespBackupData* out, bool toc = false) {
  Sess_o* sess = d->session;
  queryInfo_t* q = d->query;
  kvrQryRespBackupData& r = *out;
  const uint16_t v = out->stVersion;
  static thread_local char hl[CU_QRY_HL_SIZE], ll[CU_QRY_LL_SIZE];
  unsigned char info[API_MAX_OBJINFO], baseInfo[API_MAX_OBJINFO];
  ApiReturnAttrib attr{}, base{};
  attr.objInfo = info;
  attr.objInfoSize = sizeof info;
  base.objInfo = baseInfo;
  base.objInfoSize = sizeof baseInfo;
  ServerAttrib srv{};
  ApiQueryResp resp{};
  uint32_t fsID = 0;
  uint8_t leader = 0;
  const bool wantMembers = !toc && v >= 5 && r.wantGroupMembers != 0 &&
                           sess->sessTestFuncMap(sess, kFuncMapGroupInfo);
  uint8_t tocStatus = 0;
  int rc = apicuGetBackQryResp(sess, &fsID, hl, ll, &attr, &srv, &resp,
                               toc ? 1 : sess->sessIsUnicodeEnabled(sess), &base, &leader,
                               &tocStatus, wantMembers ? 1 : 0);
  if (rc != 0) {
    if (srv.groupEntries != nullptr) rvqFree(srv.groupEntries, trSrcFile, __LINE__);
    return endOfAnswer(rc);
  }
  if (srv.objState == KVR_ACTIVE_STATE) {
    q->lastActiveHi = static_cast<uint32_t>(srv.objId >> 32);
    q->lastActiveLo = static_cast<uint32_t>(srv.objId);
  }
  const char* fs = toc && d->tocToken != 0 && q->savedName != nullptr ? q->savedName->fs
                                                                     : fsNameOf(d, fsID);
  if (fs == nullptr) {
    if (srv.groupEntries != nullptr) rvqFree(srv.groupEntries, trSrcFile, __LINE__);
    return RC_API_FS_NOT_REGISTERED;
  }
  memset(r.objName.fs, 0, sizeof r.objName.fs + sizeof r.objName.hl + sizeof r.objName.ll);
  copyText(r.objName.fs, sizeof r.objName.fs, fs);
  const bool openGroup = cutOpenGroup(hl, d->dirDelimiter);
  copyText(r.objName.hl, sizeof r.objName.hl, hl);
  copyText(r.objName.ll, sizeof r.objName.ll, ll);
  r.objName.objType = srv.objType;
  r.copyGroup = resp.cgNum;
  if (resp.mc != nullptr && resp.mc->name != nullptr) copyText(r.mcName, sizeof r.mcName, resp.mc->name);
  copyText(r.owner, sizeof r.owner, resp.owner);
  put64(&r.objId, srv.objId);
  r.mediaClass = resp.mediaClass;
  r.objState = srv.objState;
  Date2RvqDate(&r.insDate, &srv.insDate);
  Date2RvqDate(&r.expDate, &srv.expDate);
  r.objInfoLen = attr.objInfoLen;
  memcpy(r.objInfo, info, attr.objInfoLen);
  put160(r.restoreOrderExt, srv.restoreOrder);
  put64(&r.sizeEstimate, attr.size);
  if (v >= 3) {
    put64(&r.groupObjId, srv.groupObjId);
    r.baseObjInfoLen = base.objInfoLen;
    memcpy(r.baseObjInfo, baseInfo, base.objInfoLen);
    put160(r.baseRestoreOrder, srv.baseRestoreOrder);
    r.fsID = fsID;
  }
  if (v >= 4) {
    r.compressType = attr.compressed;
    r.isGroupLeader = leader;
    r.isOpenGroup = openGroup ? 1 : 0;
  }
  if (v >= 5) {
    r.tocStatus = tocStatus;
    if (srv.groupEntryCount != 0 && srv.groupEntries != nullptr) {
      // The handle keeps the members until its next response.
      if (q->members != nullptr) rvqFree(q->members, trSrcFile, __LINE__);
      q->memberCount = 0;
      q->members = static_cast<kvrGroupMember*>(
          rvqCalloc(srv.groupEntryCount, sizeof(kvrGroupMember), trSrcFile, __LINE__));
      if (q->members == nullptr) {
        rvqFree(srv.groupEntries, trSrcFile, __LINE__);
        return RC_NO_MEMORY;
      }
      for (unsigned i = 0; i < srv.groupEntryCount; ++i) {
        q->members[i].groupType = srv.groupEntries[i].groupType;
        put64(&q->members[i].objId, srv.groupEntries[i].objId);
      }
      q->memberCount = srv.groupEntryCount;
      r.groupMemberCount = q->memberCount;
      r.groupMembers = q->members;
    }
  }
  if (srv.groupEntries != nullptr) rvqFree(srv.groupEntries, trSrcFile, __LINE__);
  if (v >= 6 && !toc) r.encryptionType = encryptionType(attr.encryption);
  return 0;
}

int ABackQueryRespOne(DSDATA* d, kvrQryARespBackupData* out) {
  Sess_o* sess = d->session;
  kvrQryARespBackupData& r = *out;
  static thread_local char hl[CU_QRY_HL_SIZE], ll[CU_QRY_LL_SIZE];
  unsigned char info[API_MAX_OBJINFO];
  ApiReturnAttrib attr{};
  attr.objInfo = info;
  attr.objInfoSize = sizeof info;
  ServerAttrib srv{};
  ApiQueryResp resp{};
  uint32_t fsID = 0;
  int rc = apicuGetBackQryResp(sess, &fsID, hl, ll, &attr, &srv, &resp,
                               sess->sessIsUnicodeEnabled(sess), nullptr, nullptr, nullptr, 0);
  if (rc != 0) return endOfAnswer(rc);
  const char* save = static_cast<const char*>(d->query->saveArea);
  memset(r.objName.fs, 0, sizeof r.objName.fs + sizeof r.objName.hl + sizeof r.objName.ll);
  if (save != nullptr) {
    copyText(r.objName.fs, sizeof r.objName.fs, save);
    r.objName.objType = static_cast<uint8_t>(save[kActiveSave - 1]);
  }
  copyText(r.objName.hl, sizeof r.objName.hl, hl);
  copyText(r.objName.ll, sizeof r.objName.ll, ll);
  r.copyGroup = resp.cgNum;
  if (resp.mc != nullptr && resp.mc->name != nullptr) copyText(r.mcName, sizeof r.mcName, resp.mc->name);
  copyText(r.owner, sizeof r.owner, resp.owner);
  Date2RvqDate(&r.insDate, &resp.insDate);
  r.objInfoLen = attr.objInfoLen;
  memcpy(r.objInfo, info, attr.objInfoLen);
  return 0;
}

int GetNextProxyNodeResp(DSDATA* d, kvrQryRespProxyNodeData* out) {
  char target[SESS_NAME_FIELD] = "", peer[SESS_NAME_FIELD] = "";
  char hl[CU_ADDRESS_FIELD] = "", ll[CU_ADDRESS_FIELD] = "";
  const int rc = cuProxyNodeQryResp(d->session, target, peer, hl, ll);
  if (rc != 0) return endOfAnswer(rc);
  copyText(out->targetNode, sizeof out->targetNode, target);
  copyText(out->peerNode, sizeof out->peerNode, peer);
  copyText(out->hlAddress, sizeof out->hlAddress, hl);
  copyText(out->llAddress, sizeof out->llAddress, ll);
  return 0;
}

// The query types: the versions of the query block each accepts, its trace
// word, whether its answer comes from the server, and its starter and
// reader. A type without a row is refused.
struct QueryType {
  uint32_t type;
  uint16_t minVersion, maxVersion;
  const char* word;  // null: not traced
  bool fromServer;
  int (*begin)(S_DSANCHOR* a, uint32_t type, void* block);
  int (*next)(S_DSANCHOR* a, DataBlk* blk);
};

int beginArchive(S_DSANCHOR* a, uint32_t, void* b) {
  return BeginQueryArchive(a->data, static_cast<kvrQryArchiveData*>(b));
}
int beginBackup(S_DSANCHOR* a, uint32_t, void* b) {
  return BeginQueryBackup(a->data, static_cast<kvrQryBackupData*>(b));
}
int beginActive(S_DSANCHOR* a, uint32_t, void* b) {
  return BeginActiveQueryBackup(a->data, static_cast<kvrQryABackupData*>(b));
}
int beginGroups(S_DSANCHOR* a, uint32_t, void* b) {
  return BeginQueryBackupGroups(a->data, static_cast<kvrQryBackupGroups*>(b));
}
int beginProxy(S_DSANCHOR* a, uint32_t t, void* b) {
  return BeginQueryProxyNode(a->data, t, static_cast<kvrQryProxyNodeData*>(b));
}
int beginFS(S_DSANCHOR* a, uint32_t, void* b) {
  return beginQueryFS(a, static_cast<kvrQryFSData*>(b));
}
int beginMC(S_DSANCHOR* a, uint32_t, void* b) {
  return BeginQueryMC(a, static_cast<kvrQryMCData*>(b));
}
int beginToc(S_DSANCHOR* a, uint32_t, void* b) {
  return BeginQueryTocBackup(a->data, static_cast<kvrQryTocBackupData*>(b));
}
// The backup-set query takes its owner as the object queries do; the
// caller's block is not changed.
int beginBackupSets(S_DSANCHOR* a, uint32_t, void* b) {
  kvrQryBackupSetData q = *static_cast<const kvrQryBackupSetData*>(b);
  char owner[KVR_MAX_NAME + 1];
  queryOwner(a->data, q.owner, true, owner, sizeof owner);
  q.owner = owner;
  return BeginQueryBackupSet(a->data, &q);
}
int beginFSinBackupSets(S_DSANCHOR* a, uint32_t, void* b) {
  return beginQueryFSinBackupSet(a->data, static_cast<kvrQryFSData*>(b)->fsName);
}
int beginAuthNodes(S_DSANCHOR* a, uint32_t, void* b) {
  return beginQueryAuthNodes(a->data, static_cast<kvrQryAuthNodesData*>(b));
}
int beginRemoteFS(S_DSANCHOR* a, uint32_t, void* b) {
  return beginQueryRemoteFS(a->data, static_cast<kvrQryRemoteFSData*>(b));
}
int beginRemoteProcess(S_DSANCHOR* a, uint32_t, void* b) {
  return beginQueryRemoteProcess(a->data, static_cast<kvrQryRemoteProcessData*>(b));
}

int nextArchive(S_DSANCHOR* a, DataBlk* blk) {
  auto* out = reinterpret_cast<kvrQryRespArchiveData*>(blk->bufferPtr);
  if (out == nullptr) return RC_API_NULL_BUFPTR;
  const size_t size = archiveSize(out->stVersion);
  if (size == 0) return RC_API_BAD_VERSION;
  if (blk->bufferLen < size) return RC_API_BUFFER_TOO_SMALL;
  const int rc = ArchQueryRespOne(a->data, out);
  if (rc == 0) blk->numBytes = static_cast<uint32_t>(size);
  return rc;
}

int nextBackupOf(S_DSANCHOR* a, DataBlk* blk, int groups) {
  auto* out = reinterpret_cast<kvrQryRespBackupData*>(blk->bufferPtr);
  if (out == nullptr) return RC_API_NULL_BUFPTR;
  const size_t size = backupSize(out->stVersion);
  if (size == 0) return RC_API_BAD_VERSION;
  if (blk->bufferLen < size) return RC_API_BUFFER_TOO_SMALL;
  int rc = BackQueryRespOne(a->data, out);
  // Backup groups pass over the open groups; open groups take only those.
  // Only a block of version 4 or more carries the mark.
  while (rc == 0 && groups != 0 && out->stVersion >= 4 &&
         (groups == 1 ? out->isOpenGroup != 0 : out->isOpenGroup == 0))
    rc = BackQueryRespOne(a->data, out);
  if (rc == 0) blk->numBytes = static_cast<uint32_t>(size);
  return rc;
}
int nextBackup(S_DSANCHOR* a, DataBlk* blk) { return nextBackupOf(a, blk, 0); }

// A table-of-contents answer takes only the newest block.
int nextToc(S_DSANCHOR* a, DataBlk* blk) {
  auto* out = reinterpret_cast<kvrQryRespBackupData*>(blk->bufferPtr);
  if (out == nullptr) return RC_API_NULL_BUFPTR;
  if (out->stVersion != 6) return RC_API_BAD_VERSION;
  if (blk->bufferLen < sizeof *out) return RC_API_BUFFER_TOO_SMALL;
  const int rc = BackQueryRespOne(a->data, out, true);
  if (rc == 0) blk->numBytes = sizeof *out;
  return rc;
}
int nextGroups(S_DSANCHOR* a, DataBlk* blk) { return nextBackupOf(a, blk, 1); }
int nextOpenGroups(S_DSANCHOR* a, DataBlk* blk) { return nextBackupOf(a, blk, 2); }

int nextActive(S_DSANCHOR* a, DataBlk* blk) {
  auto* out = reinterpret_cast<kvrQryARespBackupData*>(blk->bufferPtr);
  if (out == nullptr) return RC_API_NULL_BUFPTR;
  if (out->stVersion != 1) return RC_API_BAD_VERSION;
  if (blk->bufferLen < sizeof *out) return RC_API_BUFFER_TOO_SMALL;
  const int rc = ABackQueryRespOne(a->data, out);
  if (rc == 0) blk->numBytes = sizeof *out;
  return rc;
}

int nextProxy(S_DSANCHOR* a, DataBlk* blk) {
  auto* out = reinterpret_cast<kvrQryRespProxyNodeData*>(blk->bufferPtr);
  if (out == nullptr) return RC_API_NULL_BUFPTR;
  if (out->stVersion != 1) return RC_API_BAD_VERSION;
  if (blk->bufferLen < sizeof *out) return RC_API_BUFFER_TOO_SMALL;
  const int rc = GetNextProxyNodeResp(a->data, out);
  if (rc == 0) blk->numBytes = sizeof *out;
  return rc;
}

int nextBackupSets(S_DSANCHOR* a, DataBlk* blk) { return GetNextBackupSetResp(a->data, blk); }
int nextAuthNode(S_DSANCHOR* a, DataBlk* blk) { return getNextAuthNode(a->data, blk); }
int nextRemoteFS(S_DSANCHOR* a, DataBlk* blk) { return getNextRemoteFS(a->data, blk); }
int nextRemoteProcess(S_DSANCHOR* a, DataBlk* blk) { return getNextRemoteProcess(a->data, blk); }

int beginOption(S_DSANCHOR* a, uint32_t, void* b) {
  return beginQueryOption(a, static_cast<kvrQryOptionData*>(b));
}

int nextFS(S_DSANCHOR* a, DataBlk* blk) {
  size_t size = 0;
  const int rc = getNextFS(a, blk, &size);
  if (rc == 0) blk->numBytes = static_cast<uint32_t>(size);
  return rc;
}

const QueryType kQueryTypes[] = {
    {qtKvrArchive, 1, 1, "Archive", true, beginArchive, nextArchive},
    {qtKvrBackup, 2, 3, "Backup", true, beginBackup, nextBackup},
    {qtKvrBackupActive, 1, 1, "Active Backup", true, beginActive, nextActive},
    {qtKvrFilespace, 1, 1, "Filespace", true, beginFS, nextFS},
    {qtKvrMC, 1, 1, "Mgmt Class", false, beginMC, GetNextMC},
    {qtKvrAuthNodes, 1, 1, nullptr, true, beginAuthNodes, nextAuthNode},
    {qtKvrRemoteFS, 1, 1, nullptr, true, beginRemoteFS, nextRemoteFS},
    {qtKvrRemoteProcess, 1, 1, nullptr, true, beginRemoteProcess, nextRemoteProcess},
    {qtKvrOption, 1, 1, nullptr, false, beginOption, getNextOptionValue},
    {qtKvrBackupGroups, 1, 2, "Backup Groups", true, beginGroups, nextGroups},
    {qtKvrOpenGroups, 1, 2, "Open Backup Groups", true, beginGroups, nextOpenGroups},
    // Its starter checks the block's version after the object state and type.
    {qtKvrTocBackup, 0, 0xFFFF, nullptr, true, beginToc, nextToc},
    {qtKvrProxyNodeAuth, 1, 1, "ProxyNode Auth", true, beginProxy, nextProxy},
    {qtKvrProxyNodePeer, 1, 1, "ProxyNode Peer", true, beginProxy, nextProxy},
    {qtKvrBackupSets, 1, 1, "BackupSets", true, beginBackupSets, nextBackupSets},
    {qtKvrFSinBackupSets, 1, 1, "FSinBackupSets", true, beginFSinBackupSets, nextBackupSets},
};

const QueryType* findType(uint32_t type) {
  for (const QueryType& t : kQueryTypes)
    if (t.type == type) return &t;
  return nullptr;
}

void freeSaveArea(queryInfo_t* q) {
  if (q->saveArea == nullptr) return;
  if (q->freeSave != nullptr)
    q->freeSave(q->saveArea);
  else
    rvqFree(q->saveArea, trSrcFile, __LINE__);
  q->saveArea = nullptr;
  q->freeSave = nullptr;
}

int InitQueryInfo(DSDATA* d) {
  if (d->query == nullptr) {
    d->query = static_cast<queryInfo_t*>(rvqCalloc(1, sizeof(queryInfo_t), trSrcFile, __LINE__));
    if (d->query == nullptr) return RC_NO_MEMORY;
  }
  queryInfo_t* q = d->query;
  q->type = 0;
  q->streamEnded = 0;
  q->lastActiveHi = q->lastActiveLo = 0;
  freeSaveArea(q);
  return 0;
}

// The low-level names of the database application's own backups.
bool sqlBackupName(const char* ll) {
  static const char* const kNames[] = {"\\full.", "\\difffull.", "\\log."};
  for (const char* n : kNames) {
    const size_t len = strlen(n);
    if (strncmp(ll, n, len) != 0) continue;
    const char* rest = ll + len;
    if (strlen(rest) == 22 && strspn(rest, "?") == 22) return true;
  }
  return false;
}

void markSqlInBackup(DSDATA* d, uint32_t type, void* block) {
  if (strncmp(d->applType, kApplSql, strlen(kApplSql)) != 0 || block == nullptr) return;
  const kvrObjName* name = nullptr;
  if (type == qtKvrArchive) name = static_cast<kvrQryArchiveData*>(block)->objName;
  if (type == qtKvrBackup) name = static_cast<kvrQryBackupData*>(block)->objName;
  if (type == qtKvrBackupActive) name = static_cast<kvrQryABackupData*>(block)->objName;
  if (type == qtKvrTocBackup) name = static_cast<kvrQryTocBackupData*>(block)->objName;
  if (name != nullptr && sqlBackupName(name->ll)) d->sqlInBackup = 1;
}

// Before a backup query of inactive versions, the server loads the tables of
// contents of the node's backup sets when it keeps them as object sets (or
// the test flag asks for it); the handle then queries that set. Not for the
// database application's own backups.
int loadTocsFirst(S_DSANCHOR* a, uint32_t type, const void* block) {
  DSDATA* d = a->data;
  if (d->sqlInBackup != 0 || type != qtKvrBackup || block == nullptr) return 0;
  const uint8_t state = static_cast<const kvrQryBackupData*>(block)->objState;
  if (state != KVR_ANY_MATCH && state != KVR_INACTIVE_STATE) return 0;
  const TestFlag& flag = TEST_BACKUPSET_APPL_LOAD_TOC;
  if (!objectSets(d->session) && !(flag.set && flag.value >= 1)) return 0;
  if (flag.set && flag.value == 0) {
    TRACE(TR_API, "TEST_BACKUPSET_APPL_LOAD_TOC set to 0 do not load TOC\n");
    return 0;
  }
  uint32_t token = 0;
  const int rc = LoadAllBackupSetTocs(a, nullptr, &token);
  if (rc != 0) return rc;
  d->tocToken = token;
  globalTocSetToken = token;
  return 0;
}

}  // namespace

bool apiServerHasObjectSets(DSDATA* d) { return objectSets(d->session); }

int apiAbandonQueryTxn(Sess_o* sess, int rc) {
  unsigned char vote = CU_VOTE_ABORT, reason = 0;
  (void)cuEndTxn(sess, &vote, &reason);
  return rc;
}

void apiFreeQueryState(DSDATA* d) {
  queryInfo_t* q = d->query;
  if (q == nullptr) return;
  freeSaveArea(q);
  if (q->savedName != nullptr) rvqFree(q->savedName, trSrcFile, __LINE__);
  if (q->members != nullptr) rvqFree(q->members, trSrcFile, __LINE__);
  rvqFree(q, trSrcFile, __LINE__);
  d->query = nullptr;
}

void apiSetQuerySave(DSDATA* d, void* save, void (*freeSave)(void*)) {
  queryInfo_t* q = d->query;
  freeSaveArea(q);
  q->saveArea = save;
  q->freeSave = freeSave;
}

int apiBeginQuery(uint32_t handle, uint32_t type, void* block) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  markSqlInBackup(d, type, block);
  rc = loadTocsFirst(a, type, block);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_BEGIN_QUERY);
  if (rc != 0) return rc;
  const QueryType* t = findType(type);
  if (t == nullptr || block == nullptr) {
    TRACE(TR_API, "rvqBeginQuery: invalid type= %d\n", static_cast<int>(type));
    return t == nullptr ? RC_API_BAD_QUERY_TYPE : RC_INVALID_PARM;
  }
  if (t->word != nullptr) TRACE(TR_API, "rvqBeginQuery for %s\n", t->word);
  // A token the caller names replaces the handle's.
  if (type == qtKvrBackup) {
    auto* q = static_cast<kvrQryBackupData*>(block);
    if (q->stVersion == 3 && q->tocSetToken != 0) d->tocToken = q->tocSetToken;
  } else if (type == qtKvrBackupGroups || type == qtKvrOpenGroups) {
    auto* q = static_cast<kvrQryBackupGroups*>(block);
    if (q->stVersion == 2 && q->tocSetToken != 0) d->tocToken = q->tocSetToken;
  }
  rc = CheckSession(d->session, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  // FASTQUERYBACKUP NO: every query sees the node's file spaces as the
  // server has them now, from scratch when they may come from object sets.
  if (d->options != nullptr && d->options->opt.FASTQUERYBACKUP == kOptionNo) {
    if ((objectSets(d->session) || d->tocToken != 0) && d->fsTable != nullptr) {
      delete_CorrSTable(d->fsTable);
      d->fsTable = nullptr;
    }
    rc = GetMyFSTable(d);
    if (rc != 0) return rc;
  }
  if (InitQueryInfo(d) != 0) return RC_NO_MEMORY;
  const uint16_t version = *static_cast<const uint16_t*>(block);
  if (version < t->minVersion || version > t->maxVersion) return RC_API_BAD_VERSION;
  rc = t->begin(a, type, block);
  if (rc != 0) return rc;
  d->query->type = type;
  d->query->streamEnded = 0;
  return anFinishStateMachine(a);
}

extern "C" {

kvrRC kvrBeginQuery(uint32_t handle, kvrQueryType type, void* queryBuffer) {
  return apiCall("rvqBeginQuery", [&] { return apiBeginQuery(handle, type, queryBuffer); },
                 apicall::Entry::traced, instrAPIQuery);
}

}  // extern "C"

int apiGetNextQObj(uint32_t handle, DataBlk* blk) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_GET_NEXT_QOBJ);
  if (rc != 0) return rc;
  if (blk == nullptr) return RC_API_NULL_DATABLK;
  if (blk->stVersion == 0 || blk->stVersion > DataBlkVersion) return RC_API_BAD_VERSION;
  blk->numBytes = 0;
  DSDATA* d = a->data;
  queryInfo_t* q = d->query;
  const QueryType* t = q != nullptr ? findType(q->type) : nullptr;
  if (t == nullptr) {
    TRACE(TR_API, "rvqGetNextQObj: invalid type= %d\n", q != nullptr ? static_cast<int>(q->type) : -1);
    return RC_API_BAD_QUERY_TYPE;
  }
  // The server's answer has ended: nothing is read any more.
  if (q->streamEnded && t->fromServer) rc = RC_FINISHED;
  else rc = t->next(a, blk);
  if (rc == 0) rc = RC_API_MORE_DATA;
  // A block too small or of a version not taken leaves the reply unread.
  if (rc != RC_API_MORE_DATA && rc != RC_API_QUERY_CONTINUES && rc != RC_API_BUFFER_TOO_SMALL &&
      rc != RC_API_BAD_VERSION && rc != RC_API_NULL_BUFPTR)
    q->streamEnded = 1;
  if (rc != RC_API_MORE_DATA) blk->numBytes = 0;
  if (rc == RC_API_MORE_DATA || rc == RC_FINISHED) (void)anFinishStateMachine(a);
  return rc;
}

extern "C" {

kvrRC kvrGetNextQObj(uint32_t handle, DataBlk* dataBlk) {
  return apiCall("rvqGetNextQObj", [&] { return apiGetNextQObj(handle, dataBlk); },
                 apicall::Entry::traced, instrAPIQuery);
}

}  // extern "C"

int apiEndQuery(uint32_t handle) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_END_QUERY);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  queryInfo_t* q = d->query;
  if (q != nullptr) {
    freeSaveArea(q);
    const QueryType* t = findType(q->type);
    if (!q->streamEnded && t != nullptr && t->fromServer) {
      rc = cuFlushServerStream(d->session);
      if (rc != 0) return rc;
      q->streamEnded = 1;
    }
  }
  TRACE(TR_API, "rvqEndQuery: completed\n");
  return anFinishStateMachine(a);
}

extern "C" {

kvrRC kvrEndQuery(uint32_t handle) {
  return apiCall("rvqEndQuery", [&] { return apiEndQuery(handle); }, apicall::Entry::traced,
                 instrAPIQuery);
}

}  // extern "C"
