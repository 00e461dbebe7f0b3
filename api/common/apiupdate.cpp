// Attribute updates of stored objects: the owner, the object information,
// an archive copy's description, or a backup object's management class (a
// rebind). The call learns the stored compression and encryption facts (and
// which archive copy is meant) from a query of its own, then sends one
// update verb in a transaction it opens and ends. No lock.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apimaint.h"
#include "api/common/apisend.h"
#include "api/common/apistruct.h"
#include "common/com/session.h"
#include "common/cu/cuarch.h"
#include "common/cu/cubackup.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/pol/policy.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/nfdate.h"

static const char trSrcFile[] = "apiupdate.cpp";

namespace {

constexpr int kTraceName = 100;
constexpr int kTraceDescr = 20;
constexpr uint32_t kUpdateBits = KVR_UPD_OWNER | KVR_UPD_OBJINFO | KVR_UPD_MGMTCLASS;
constexpr uint8_t kOrderByName = 1;
constexpr uint8_t kCompressed = 1;
constexpr uint8_t kEncDes = 0x01;
constexpr uint8_t kEncAes = 0x02;
constexpr uint8_t kEncClientKey = 0x40;

int shown(size_t n, int most = kTraceName) { return static_cast<int>(n < size_t(most) ? n : most); }

bool isBackup(uint32_t t) { return t == stBackup || t == stBackupMountWait; }
bool isArchive(uint32_t t) { return t == stArchive || t == stArchiveMountWait; }

const char* sendTypeWord(uint32_t t) {
  switch (t) {
    case stBackup: return "Backup";
    case stArchive: return "Archive";
    case stBackupMountWait: return "BackupMountWait";
    case stArchiveMountWait: return "ArchiveMountWait";
    default: return "";
  }
}

uint64_t u64(const dsStruct64_t& v) { return (static_cast<uint64_t>(v.hi) << 32) | v.lo; }
dsStruct64_t split(uint64_t v) {
  return dsStruct64_t{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

// What the query tells about the stored object.
struct Stored {
  uint8_t compressed = 0;
  uint8_t encFlags = 0;
  uint32_t copyGroup = 0;
  uint64_t objId = 0;
  bool found = false;
};

struct SpecFree {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<fileSpec_t, SpecFree>;

// The object's specification with its file space's id and code-set type;
// 2061 when the file space is not registered.
int objectSpec(DSDATA* d, const kvrObjName* n, SpecPtr* spec, uint8_t* csType) {
  char root[] = "/";
  char fs[sizeof n->fs];
  snprintf(fs, sizeof fs, "%s", n->fs[0] != '\0' ? n->fs : root);
  _CorrSInfo* e = d->fsTable == nullptr ? nullptr : d->fsTable->ctFindItem(d->fsTable, 0, fs);
  if (e == nullptr) return RC_API_FS_NOT_REGISTERED;
  spec->reset(fmNewFileSpec(n->fs, n->hl, n->ll));
  if (!*spec) return RC_NO_MEMORY;
  fmSetfsID(spec->get(), d->fsTable->ctGetfsID(d->fsTable, e));
  *csType = d->fsTable->ctGetFsCsType(d->fsTable, e);
  fmSetFsCsType(spec->get(), *csType);
  fmSetDirDelimiter(spec->get(), d->dirDelimiter);
  return 0;
}

// Adds one counted answer's facts.
void count(const ApiReturnAttrib& attr, kvrObjAttr* callerAttr, Stored* s) {
  if (attr.compressed == kCompressed) s->compressed = kCompressed;
  if (attr.encryption != 0) {
    s->encFlags |= (attr.encryption & API_ENCRYPT_AES128) ? kEncAes : kEncDes;
    if (attr.encryption & API_ENCRYPT_CLIENT_KEY) s->encFlags |= kEncClientKey;
  }
  if (callerAttr->sizeEstimate.hi == 0 && callerAttr->sizeEstimate.lo == 0)
    callerAttr->sizeEstimate = split(attr.size);
}

// Asks the server about the object's active backup versions or its archive
// copies and gathers what the update needs. The query's own code when it
// does not end normally; 2 when no archive copy has the caller's id.
int queryStored(DSDATA* d, const kvrUpdateObjExIn_t* in, Stored* s) {
  const kvrObjName* n = in->objName;
  SpecPtr spec;
  uint8_t csType = 0;
  int rc = objectSpec(d, n, &spec, &csType);
  if (rc != 0) return rc;
  Sess_o* sess = d->session;
  const bool backup = isBackup(in->sendType);
  rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  if (backup) {
    rc = cuBackQryEnh(sess, nullptr, spec.get(), n->objType, 0, 0, "", CU_STATE_ACTIVE,
                      kOrderByName, nullptr, 0, 0);
  } else {
    nfDate lo{}, hi{};
    dateSetMinusInfinite(&lo);
    dateSetPlusInfinite(&hi);
    rc = cuArchQry(sess, nullptr, spec.get(), n->objType, 0, 0, "", kOrderByName, lo, hi, lo, hi,
                   "*");
  }
  if (rc != 0) return rc;

  const uint64_t wanted = u64(in->objId);
  std::unique_ptr<char[]> hl(new char[CU_QRY_HL_SIZE]), ll(new char[CU_QRY_LL_SIZE]);
  unsigned char info[API_MAX_OBJINFO];
  for (;;) {
    uint32_t fsID = 0;
    ApiReturnAttrib attr{};
    attr.objInfo = info;
    attr.objInfoSize = sizeof info;
    ServerAttrib srv{};
    ApiQueryResp resp{};
    rc = backup ? apicuGetBackQryResp(sess, &fsID, hl.get(), ll.get(), &attr, &srv, &resp, 0,
                                      nullptr, nullptr, nullptr, 0)
                : apicuGetArchQryResp(sess, &fsID, hl.get(), ll.get(), &attr, &srv, nullptr,
                                      &resp, 0);
    if (rc != 0) break;
    if (backup) {
      count(attr, in->objAttr, s);
      s->copyGroup = resp.cgNum;
      s->found = true;
    } else if (wanted == 0 || srv.objId == wanted) {
      count(attr, in->objAttr, s);
      s->objId = srv.objId;
      s->found = true;
    }
  }
  if (rc != RC_FINISHED) return rc;
  if (!backup && wanted != 0 && !s->found) return RC_SRV_NO_MATCH;
  return 0;
}

// The attribute header of the send family followed by the caller's
// object information.
unsigned attributeArea(DSDATA* d, const kvrObjAttr* a, const Stored& s, unsigned char* out) {
  const uint16_t n = a->objInfo != nullptr ? a->objInfoLen : 0;
  ApiAttribToNet(out, n, u64(a->sizeEstimate), d->applType, s.compressed, s.encFlags);
  if (n != 0) memcpy(out + API_ATTR_HDR_LEN, a->objInfo, n);
  return API_ATTR_HDR_LEN + n;
}

int UpdateBackup(DSDATA* d, const kvrUpdateObjExIn_t* in, const Stored& s) {
  const kvrObjName* n = in->objName;
  const kvrObjAttr* a = in->objAttr;
  SpecPtr spec;
  uint8_t csType = 0;
  int rc = objectSpec(d, n, &spec, &csType);
  if (rc != 0) return rc;
  if (in->objUpdAct & KVR_UPD_MGMTCLASS) {
    // Class names are kept in upper case.
    char upper[API_MAX_MC + 1] = "";
    const size_t len = a->mcnameP != nullptr ? strnlen(a->mcnameP, sizeof upper) : 0;
    if (len == 0 || len == sizeof upper) return RC_API_BAD_MC_NAME;
    for (size_t i = 0; i < len; ++i)
      upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(a->mcnameP[i])));
    policyObject_t* pol = d->session->sessGetPolicy(d->session);
    S_mclass* mc = pol != nullptr ? pol->psqGetMC(pol, upper, psqNodeSet) : nullptr;
    if (mc == nullptr) {
      TRACE(TR_API, "Mgmt class (%s) not found\n", upper);
      return RC_API_BAD_MC_NAME;
    }
    return cuBackRebind(d->session, spec.get(), n->objType, s.copyGroup, mc->number);
  }
  unsigned char area[API_ATTR_HDR_LEN + API_MAX_OBJINFO];
  const unsigned len = attributeArea(d, a, s, area);
  const uint32_t copyGroup = d->binding != nullptr ? d->binding->cgNum : 0;
  return cuBackUpd(d->session, spec.get(), n->objType, copyGroup, a->owner, area,
                   static_cast<uint16_t>(len), static_cast<uint16_t>(in->objUpdAct));
}

int UpdateArchive(DSDATA* d, const kvrUpdateObjExIn_t* in, const Stored& s) {
  SpecPtr spec;
  uint8_t csType = 0;
  int rc = objectSpec(d, in->objName, &spec, &csType);
  if (rc != 0) return rc;
  unsigned char area[API_ATTR_HDR_LEN + API_MAX_OBJINFO];
  const unsigned len = attributeArea(d, in->objAttr, s, area);
  return cuArchUpd(d->session, csType, s.objId, in->objAttr->owner, area,
                   static_cast<uint16_t>(len), in->descr != nullptr ? in->descr : "",
                   static_cast<uint16_t>(in->objUpdAct));
}

void traceEntry(const kvrUpdateObjExIn_t* in) {
  const kvrObjName* n = in->objName;
  const kvrObjAttr* a = in->objAttr;
  size_t fs = 0, hl = 0, ll = 0;
  if (n != nullptr) (void)apiNameLengths(n, &fs, &hl, &ll);
  const size_t dl = in->descr != nullptr ? strnlen(in->descr, kTraceDescr) : 0;
  TRACE(TR_API,
        "rvqUpdateObj ENTRY:rvqHandle=%d, objUpdAct: 0x%x,sendType: '%d' object: "
        "'%.*s%.*s%.*s', type: '%s' owner: '%s',objInfoLen= %u, sizeEst = %lu %lu info:'%p' "
        "descr:'%.*s' objId %lu %lu\n",
        static_cast<int>(in->rvqHandle), in->objUpdAct, static_cast<int>(in->sendType), shown(fs),
        n ? n->fs : "", shown(hl), n ? n->hl : "", shown(ll), n ? n->ll : "",
        sendTypeWord(in->sendType), a ? a->owner : "", a ? a->objInfoLen : 0u,
        a ? static_cast<unsigned long>(a->sizeEstimate.hi) : 0ul,
        a ? static_cast<unsigned long>(a->sizeEstimate.lo) : 0ul,
        a ? static_cast<void*>(a->objInfo) : nullptr, static_cast<int>(dl),
        in->descr ? in->descr : "", static_cast<unsigned long>(in->objId.hi),
        static_cast<unsigned long>(in->objId.lo));
}

// Ends the update's transaction with the abort vote and passes rc on.
int abortWith(uint32_t handle, int rc) {
  uint16_t reason = 0;
  (void)kvrEndTxn(handle, KVR_VOTE_ABORT, &reason);
  return rc;
}

int updateWork(kvrUpdateObjExIn_t* in) {
  if (in == nullptr) return RC_INVALID_PARM;
  traceEntry(in);
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(in->rvqHandle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  if (in->objName == nullptr) return RC_API_NO_OBJ_NAME;
  in->objName->dirDelimiter = d->dirDelimiter;
  rc = ParmSyntaxCheck(in->objName, in->objAttr, in->descr != nullptr ? in->descr : "",
                       in->sendType, d->options);
  if (rc != 0) return rc;
  if (!isBackup(in->sendType) && !isArchive(in->sendType)) return RC_API_BAD_SENDTYPE;
  if ((in->objUpdAct & kUpdateBits) == 0) return RC_API_NO_UPDATE_ACTION;
  // Only an idle handle can query.
  rc = anRunStateMachine(a, AN_EV_BEGIN_QUERY);
  if (rc != 0) return rc;

  Stored s;
  rc = queryStored(d, in, &s);
  if (rc != 0) return rc;
  rc = kvrBeginTxn(in->rvqHandle);
  if (rc != 0) return rc;
  kvrBindMCOut_t bound{};
  bound.stVersion = 1;
  rc = kvrBindMC(in->rvqHandle, in->objName, isBackup(in->sendType) ? stBackup : stArchive,
                 &bound);
  if (rc != 0) return abortWith(in->rvqHandle, rc);
  rc = anRunStateMachine(a, AN_EV_UPDATE_OBJ);
  if (rc != 0) return abortWith(in->rvqHandle, rc);
  rc = isBackup(in->sendType) ? UpdateBackup(d, in, s) : UpdateArchive(d, in, s);
  if (rc != 0) {
    TRACE(TR_API, "rvqUpdateObj: rc = %d\n", rc);
    return abortWith(in->rvqHandle, rc);
  }
  TRACE(TR_API, "rvqUpdateObj: object = %s %s %s. type = %s\n", in->objName->fs,
        in->objName->hl, in->objName->ll, isBackup(in->sendType) ? "Backup" : "Archive");
  TRACE(TR_API, "rvqUpdateObj: owner =%s, objInfoLen =%u sizeEst = %lu %lu info:'%p'\n",
        in->objAttr->owner, in->objAttr->objInfoLen,
        static_cast<unsigned long>(in->objAttr->sizeEstimate.hi),
        static_cast<unsigned long>(in->objAttr->sizeEstimate.lo),
        static_cast<void*>(in->objAttr->objInfo));
  rc = anFinishStateMachine(a);
  if (rc != 0) return abortWith(in->rvqHandle, rc);
  uint16_t reason = 0;
  return kvrEndTxn(in->rvqHandle, KVR_VOTE_COMMIT, &reason);
}

// The newer attributes of classic ones.
void fromClassic(const rvqObjAttr* c, kvrObjAttr* k, char* mcName, size_t mcSize) {
  memset(k, 0, sizeof *k);
  k->stVersion = 3;
  if (c == nullptr) return;
  if (c->owner[0] != '\0') memcpy(k->owner, c->owner, sizeof k->owner);
  k->owner[sizeof k->owner - 1] = '\0';
  k->sizeEstimate = c->sizeEstimate;
  k->objCompressed = c->objCompressed;
  k->objInfoLen = c->objInfoLen;
  k->objInfo = c->objInfo;
  if (c->mcnameP != nullptr && c->mcnameP[0] != '\0') {
    snprintf(mcName, mcSize, "%s", c->mcnameP);
    k->mcnameP = mcName;
  }
}

}  // namespace

extern "C" {

kvrRC kvrUpdateObjEx(kvrUpdateObjExIn_t* in, kvrUpdateObjExOut_t* out) {
  (void)out;
  return apiCall("rvqUpdateObj", [&] { return updateWork(in); }, apicall::Entry::own);
}

kvrRC kvrUpdateObj(uint32_t handle, kvrSendType sendType, char* descr, kvrObjName* objName,
                   kvrObjAttr* objAttr, uint32_t objUpdAct) {
  kvrUpdateObjExIn_t in{};
  in.stVersion = 1;
  in.rvqHandle = handle;
  in.sendType = sendType;
  in.descr = descr;
  in.objName = objName;
  in.objAttr = objAttr;
  in.objUpdAct = objUpdAct;
  kvrUpdateObjExOut_t out{};
  return kvrUpdateObjEx(&in, &out);
}

kvrRC rvqUpdateObj(uint32_t handle, kvrSendType sendType, char* descr, S_rvqObjName* objName,
                   rvqObjAttr* objAttr, uint32_t objUpdAct) {
  return apiCall("rvqUpdateObj", [&]() -> int {
    kvrObjAttr attr;
    char mcName[API_MAX_MC + 1] = "";
    fromClassic(objAttr, &attr, mcName, sizeof mcName);
    char d[API_MAX_DESCR + 2] = "";
    // Only a plain archive carries the caller's description.
    if (sendType == stArchive && descr != nullptr && descr[0] != '\0')
      snprintf(d, sizeof d, "%s", descr);
    kvrObjName name;
    int rc = objName2kvrObjName(&name, objName);
    if (rc != 0) return rc;
    return kvrUpdateObj(handle, sendType, d, &name, &attr, objUpdAct);
  }, apicall::Entry::own);
}

kvrRC rvqUpdateObjEx(rvqUpdateObjExIn_t* in) {
  return apiCall("rvqUpdateObj", [&]() -> int {
    if (in == nullptr) return RC_INVALID_PARM;
    kvrObjAttr attr;
    char mcName[API_MAX_MC + 1] = "";
    fromClassic(in->objAttr, &attr, mcName, sizeof mcName);
    char d[API_MAX_DESCR + 2] = "";
    if (in->sendType == stArchive && in->descr != nullptr && in->descr[0] != '\0')
      snprintf(d, sizeof d, "%s", in->descr);
    kvrObjName name;
    int rc = objName2kvrObjName(&name, in->objName);
    if (rc != 0) return rc;
    kvrUpdateObjExIn_t k{};
    k.stVersion = 1;
    k.rvqHandle = in->rvqHandle;
    k.sendType = in->sendType;
    k.descr = d;
    k.objName = &name;
    k.objAttr = &attr;
    k.objUpdAct = in->objUpdAct;
    k.objId = in->objId;
    kvrUpdateObjExOut_t out{};
    return kvrUpdateObjEx(&k, &out);
  }, apicall::Entry::own);
}

}  // extern "C"
