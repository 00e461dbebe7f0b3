#include "diagent/dicu/dicumvx.h"

#include <cstring>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicutext.h"

static const char trSrcFile[] = "dicumvx.cpp";

namespace {

// The browser puts the request's variable area one byte before the catalogue's.
constexpr unsigned kQryVarOff = 52;

struct Texts {
  CuBuild& b;
  int rc = RC_OK;
  void put(unsigned desc, const char* s) {
    const int t = dicuPutText(b, desc, s);
    if (rc == RC_OK) rc = t;
  }
};

}  // namespace

int dicuGetMvxQryRequest(Sess_o* browser, dicuMvxQryReq_t* q) {
  auto off = [](const char* name) { return cuFieldOff(VB_diQueryDataBase, name); };
  static const unsigned oType = off("queryType"), oSub = off("bsubdir"),
                        oFilter = off("bfilterlist"), oActive = off("active"),
                        oDb = off("databaseName"), oCfg = off("mvxCfgPath"),
                        oServer = off("mvxServerName"), oPit = off("pitDate");
  memset(q, 0, sizeof *q);
  unsigned char* v = browser->sessGetBufferP(browser);
  if (v == nullptr || cuVerbLen(v) < kQryVarOff) return RC_SESSION_FAILURE;
  struct Text {
    unsigned desc;
    char* out;
    unsigned size;
  };
  const Text texts[] = {{oDb, q->databaseName, sizeof q->databaseName},
                        {oCfg, q->mvxCfgPath, sizeof q->mvxCfgPath},
                        {oServer, q->mvxServerName, sizeof q->mvxServerName}};
  for (const Text& t : texts) {
    const int rc = dicuGetText(v, kQryVarOff, t.desc, t.out, t.size);
    if (rc != RC_OK) {
      TRACE(TR_VERBINFO, "dicuGetMvxQryRequest(): the text at %u is damaged or over %u bytes\n",
            t.desc, t.size - 1);
      memset(q, 0, sizeof *q);
      return rc;
    }
  }
  q->queryType = cuGetU32(v, oType);
  q->bsubdir = static_cast<uint8_t>(cuGetU8(v, oSub));
  q->bfilterlist = static_cast<uint8_t>(cuGetU8(v, oFilter));
  q->active = static_cast<uint8_t>(cuGetU8(v, oActive));
  memcpy(&q->pitDate, v + oPit, sizeof q->pitDate);
  return RC_OK;
}

int dicuSendMvxQryResp(Sess_o* browser, uint32_t kind, const dicuMvxResp_t& r) {
  auto off = [](const char* name) { return cuFieldOff(VB_diQueryDataBaseResp, name); };
  static const unsigned oVersion = off("verbVersion"), oType = off("queryType"),
                        oDb = off("databaseName"), oDate = off("lastBackupDate"),
                        oSizeHi = off("SizeHi"), oSizeLo = off("SizeLo"), oActive = off("active"),
                        oLogged = off("logged"), oTitle = off("databaseTitle"),
                        oServer = off("serverName"), oBuild = off("serverBuild"),
                        oLevel = off("serverLevel"), oSrvLogged = off("serverLogged"),
                        oRecord = off("qryRespData"), oIsDir = off("isDir"),
                        oMc = off("mcName"), oQd9 = off("qd9Enabled"),
                        oQd9Db = off("qd9DatabaseName"), oQd9Inst = off("qd9InstanceName"),
                        oQd9Class = off("qd9ClassName"), oQd9Group = off("qd9GroupName");
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diQueryDataBaseResp, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  cuPutU32(b, oType, kind);
  Texts t{b};
  auto common = [&] {
    t.put(oDb, r.databaseName);
    cuPutDate(b, oDate, r.lastBackupDate);
    cuPutU64(b, oSizeHi, oSizeLo, r.size);
    cuPutU8(b, oActive, r.active);
    cuPutU16(b, oLogged, r.logged);
    t.put(oTitle, r.databaseTitle);
  };
  switch (kind) {
    case 1:
    case 8:
      common();
      t.put(oServer, r.serverName);
      t.put(oBuild, r.serverBuild);
      cuPutU16(b, oLevel, r.serverLevel);
      cuPutU16(b, oSrvLogged, r.serverLogged);
      cuPutU8(b, oIsDir, r.isDir);
      cuPutU8(b, oQd9, r.qd9Enabled);
      t.put(oQd9Db, r.qd9DatabaseName);
      t.put(oQd9Inst, r.qd9InstanceName);
      if (kind == 8) {
        t.put(oQd9Class, r.qd9ClassName);
        t.put(oQd9Group, r.qd9GroupName);
      }
      break;
    case 3: case 4: case 5: case 9: case 10: case 11: case 12: {
      common();
      static const unsigned char kNoRecord[DICU_MVX_BACKUP_RECORD] = {};
      cuPutBin(b, oRecord, r.backupRecord != nullptr ? r.backupRecord : kNoRecord,
               DICU_MVX_BACKUP_RECORD);
      cuPutU8(b, oIsDir, r.isDir);
      t.put(oMc, r.mcName);
      if (kind >= 9) {
        t.put(oQd9Db, r.qd9DatabaseName);
        t.put(oQd9Class, r.qd9ClassName);
        t.put(oQd9Group, r.qd9GroupName);
      }
      break;
    }
    case 6:
    case 7: t.put(oServer, r.serverName); break;
    default: break;
  }
  if (t.rc != RC_OK) return t.rc;
  return cuBuildSend(browser, b);
}

int dicuSendMvxNodeQryResp(Sess_o* browser, const char* nodeName, const char* serverName,
                           const char* cfgPath) {
  static const unsigned oVersion = cuFieldOff(VB_diQueryMvxNodesResp, "verbVersion"),
                        oNode = cuFieldOff(VB_diQueryMvxNodesResp, "mvxNodeName"),
                        oServer = cuFieldOff(VB_diQueryMvxNodesResp, "kvrServerName"),
                        oCfg = cuFieldOff(VB_diQueryMvxNodesResp, "mvxCfgPath"),
                        oOpt = cuFieldOff(VB_diQueryMvxNodesResp, "optFilePath");
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diQueryMvxNodesResp, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  Texts t{b};
  t.put(oNode, nodeName);
  t.put(oServer, serverName);
  t.put(oCfg, cfgPath);
  t.put(oOpt, nullptr);
  if (t.rc != RC_OK) return t.rc;
  return cuBuildSend(browser, b);
}
