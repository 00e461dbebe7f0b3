/*
 * Unpacks three browser queries about management classes, the policy and an object's attributes,
 * and builds their answers. The readers start with received(), which hands out the session's
 * buffer once it is long enough for the fixed fields. The senders share one path: start a build,
 * put the fields by name, collect text failures in Texts, and send only when every text was
 * converted. The buffer belongs to the session, so the readers copy out what the caller needs.
 */
#include "diagent/dicu/dicupol.h"

#include <cstring>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/fio/attribdep.h"
#include "common/pol/policy.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicufield.h"
#include "diagent/dicu/dicutext.h"

static const char trSrcFile[] = "dicupol.cpp";

namespace {

// The names of one answer in field order; the first failure is kept.
struct Texts {
  CuBuild& b;
  int rc = RC_OK;
  // Later names are still put after a failure, so a sender can test rc once at the end. A null s
  // stands for an empty field.
  void put(unsigned desc, const char* s) {
    const int t = dicuPutUcs(b, desc, s, CU_VAR_AREA_MAX);
    if (rc == RC_OK) rc = t;
  }
};

// code serves to pick the minimum length: the start of that verb's variable area. Fixed fields can
// then be read without further length checks.
unsigned char* received(Sess_o* browser, unsigned code) {
  unsigned char* v = browser->sessGetBufferP(browser);
  return v != nullptr && cuVerbLen(v) >= cuVarOff(code) ? v : nullptr;
}

}  // namespace

int dicuGetMCQryRequest(Sess_o* browser, uint16_t* confirms) {
  unsigned char* v = received(browser, VB_diMCQry);
  if (v == nullptr) return RC_SESSION_FAILURE;
  *confirms = static_cast<uint16_t>(cuGetU16(v, cuFieldOff(VB_diMCQry, "confirms")));
  return RC_OK;
}

// No field is taken from this query, so a long enough verb is the whole test.
int dicuGetPolicyInfoQryRequest(Sess_o* browser) {
  return received(browser, VB_diPolicyInfoQry) != nullptr ? RC_OK : RC_SESSION_FAILURE;
}

int dicuGetObjInfoQryRequest(Sess_o* browser, uint16_t* confirms, unsigned char* objInfo,
                             unsigned* len) {
  unsigned char* v = received(browser, VB_diObjInfoQry);
  if (v == nullptr) return RC_SESSION_FAILURE;
  *confirms = static_cast<uint16_t>(cuGetU16(v, cuFieldOff(VB_diObjInfoQry, "confirms")));
  // The limit passed is the size of the caller's buffer. When the field is refused, *confirms has
  // already been set but objInfo must not be used.
  const int rc = dicuGetBin(v, cuVarOff(VB_diObjInfoQry), cuFieldOff(VB_diObjInfoQry, "objInfo"),
                            objInfo, DICU_OBJINFO_QRY_MAX, len);
  if (rc != RC_OK)
    TRACE(TR_VERBINFO, "dicuGetObjInfoQryRequest(): objInfo damaged or over %u bytes\n",
          DICU_OBJINFO_QRY_MAX);
  return rc;
}

// mc must not be null, while either of its copy groups may be. Each group has a presence flag that
// is set to 1 only in the branch where the group exists.
int dicuSendMCQryResp(Sess_o* browser, const S_mclass* mc, const char* defaultMC) {
  auto off = [](const char* name) { return cuFieldOff(VB_diMCQryResp, name); };
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diMCQryResp, b);
  if (rc != RC_OK) return rc;
  Texts t{b};
  cuPutU16(b, off("verbVersion"), 1);
  t.put(off("mcName"), mc->name);
  t.put(off("mcDescr"), mc->description);
  cuPutU32(b, off("mcNum"), mc->number);
  // strcmp needs two real strings, so a missing name on either side means the class is not the
  // default.
  const bool isDefault = mc->name != nullptr && defaultMC != nullptr && strcmp(mc->name, defaultMC) == 0;
  cuPutU8(b, off("defaultMC"), isDefault ? 1 : 0);
  if (const S_bcopygroup* g = mc->bcg) {
    cuPutU8(b, off("baCopyGroup"), 1);
    t.put(off("bacgName"), g->name);
    cuPutU32(b, off("bacgNum"), g->number);
    cuPutU16(b, off("bafrequency"), g->frequency);
    cuPutU16(b, off("baverDataExst"), g->verDataExists);
    cuPutU16(b, off("baverDataDltd"), g->verDataDeleted);
    cuPutU16(b, off("baretXtraVers"), g->retainExtraVers);
    cuPutU16(b, off("baretOnlyVers"), g->retainOnlyVers);
    cuPutU8(b, off("bacopySer"), g->copySerial);
    cuPutU8(b, off("bacopyMode"), g->copyMode);
    t.put(off("badestName"), g->destination);
    // The destination flags are reduced to 0 or 1: a stored 4 goes out as 1.
    cuPutU8(b, off("babLanFreeDest"), g->flag4120 != 0 ? 1 : 0);
    cuPutU8(b, off("babSrvFreeDest"), g->flag4130 != 0 ? 1 : 0);
    cuPutU8(b, off("babNonNativeDest"), g->nasDest != 0 ? 1 : 0);
  } else {
    // Without a group its numbers are skipped, but its two names are still put as empty texts.
    t.put(off("bacgName"), nullptr);
    t.put(off("badestName"), nullptr);
  }
  if (const S_acopygroup* g = mc->acg) {
    cuPutU8(b, off("arCopyGroup"), 1);
    t.put(off("arcgName"), g->name);
    cuPutU32(b, off("arcgNum"), g->number);
    cuPutU16(b, off("arfrequency"), g->frequency);
    cuPutU32(b, off("arRetention"), g->retainVers);
    cuPutU16(b, off("arRetainInit"), g->byte4140);
    cuPutU32(b, off("arRetainMin"), g->value4150);
    cuPutU8(b, off("arcopySer"), g->copySerial);
    cuPutU8(b, off("arcopyMode"), g->copyMode);
    t.put(off("ardestName"), g->destination);
    cuPutU8(b, off("arbLanFreeDest"), g->flag4120 != 0 ? 1 : 0);
    // Sent as a constant for archive groups; the backup branch takes the matching flag from its
    // group.
    cuPutU8(b, off("arbSrvFreeDest"), 0);
    cuPutU8(b, off("arbNonNativeDest"), g->nasDest != 0 ? 1 : 0);
  } else {
    t.put(off("arcgName"), nullptr);
    t.put(off("ardestName"), nullptr);
  }
  // A failed name abandons the build before anything is sent, so the caller learns of it only
  // through this code.
  if (t.rc != RC_OK) return t.rc;
  return cuBuildSend(browser, b);
}

int dicuSendPolicyInfoQryResp(Sess_o* browser, const char* domain, const char* policySet,
                              const nfDate& activated, const char* defaultMC) {
  auto off = [](const char* name) { return cuFieldOff(VB_diPolicyInfoQryResp, name); };
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diPolicyInfoQryResp, b);
  if (rc != RC_OK) return rc;
  Texts t{b};
  cuPutU16(b, off("verbVersion"), 1);
  t.put(off("domainName"), domain);
  t.put(off("activePolicy"), policySet);
  cuPutDate(b, off("activationDate"), activated);
  t.put(off("defaultMgmtClass"), defaultMC);
  // Tested after the last text, so a bad domain, policy set or class name has the same effect: no
  // answer goes out.
  if (t.rc != RC_OK) return t.rc;
  return cuBuildSend(browser, b);
}

int dicuSendObjInfoQryResp(Sess_o* browser, const PSObjInfo& info) {
  auto off = [](const char* name) { return cuFieldOff(VB_diObjInfoQryResp, name); };
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diObjInfoQryResp, b);
  if (rc != RC_OK) return rc;
  Texts t{b};
  // This answer alone carries version 0.
  cuPutU16(b, off("verbVersion"), 0);
  t.put(off("userName"), info.owner);
  t.put(off("groupName"), info.group);
  cuPutDate(b, off("changeDate"), info.ctime);
  // The last three texts have no source in PSObjInfo here and go out empty for every object.
  t.put(off("shortName"), nullptr);
  t.put(off("typeCode"), nullptr);
  t.put(off("creatorCode"), nullptr);
  if (t.rc != RC_OK) return t.rc;
  return cuBuildSend(browser, b);
}
