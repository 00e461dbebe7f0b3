#include "diagent/dicu/dicunode.h"

#include <cstring>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicutext.h"

static const char trSrcFile[] = "dicunode.cpp";

namespace {

// diNodeAccessSet: six text descriptors from byte 12, the rule number, the
// function, 16 reserved bytes and the variable area at 60.
constexpr unsigned kSetNode = 12, kSetUser = 16, kSetFs = 20, kSetDir = 24, kSetFile = 28,
                   kSetType = 32, kSetRuleNum = 36, kSetFunction = 40, kSetVarOff = 60;
constexpr unsigned kSetRespLen = 32, kSetRespResult = 12;
// The browser puts diQryNodes' variable area one byte before the catalogue's.
constexpr unsigned kQryNodesVarOff = 37;

struct Texts {
  CuBuild& b;
  int rc = RC_OK;
  void put(unsigned desc, const char* s) {
    const int t = dicuPutText(b, desc, s);
    if (rc == RC_OK) rc = t;
  }
};

}  // namespace

int dicuSendNodeAccessQryResp(Sess_o* browser, const char* node, const char* user,
                              const char* fileSpace, const char* dirName, const char* fileName,
                              const char* type, uint32_t ruleNum) {
  auto off = [](const char* name) { return cuFieldOff(VB_diNodeAccessQryResp, name); };
  static const unsigned oNode = off("node"), oUser = off("user"), oFs = off("fileSpace"),
                        oDir = off("dirName"), oFile = off("fileName"), oType = off("type"),
                        oRule = off("ruleNum");
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diNodeAccessQryResp, b);
  if (rc != RC_OK) return rc;
  Texts t{b};
  t.put(oNode, node);
  t.put(oUser, user);
  t.put(oFs, fileSpace);
  t.put(oDir, dirName);
  t.put(oFile, fileName);
  t.put(oType, type);
  cuPutU32(b, oRule, ruleNum);
  if (t.rc != RC_OK) return t.rc;
  return cuBuildSend(browser, b);
}

int dicuGetNodeAccessSetRequest(const unsigned char* verb, dicuNodeAccessSet_t* q) {
  memset(q, 0, sizeof *q);
  if (verb == nullptr || cuVerbCode(verb) != VB_diNodeAccessSet) return RC_PROTOCOL_ERROR;
  if (cuVerbLen(verb) < kSetVarOff) return RC_SESSION_FAILURE;
  auto* v = const_cast<unsigned char*>(verb);
  struct Text {
    unsigned desc;
    char* out;
    unsigned size;
  };
  const Text texts[] = {{kSetNode, q->node, sizeof q->node},
                        {kSetUser, q->user, sizeof q->user},
                        {kSetFs, q->fileSpace, sizeof q->fileSpace},
                        {kSetDir, q->dirName, sizeof q->dirName},
                        {kSetFile, q->fileName, sizeof q->fileName},
                        {kSetType, q->type, sizeof q->type}};
  for (const Text& t : texts) {
    const int rc = dicuGetText(v, kSetVarOff, t.desc, t.out, t.size);
    if (rc != RC_OK) {
      TRACE(TR_VERBINFO, "dicuGetNodeAccessSetRequest(): the text at %u is damaged or over %u bytes\n",
            t.desc, t.size - 1);
      memset(q, 0, sizeof *q);
      return rc;
    }
  }
  q->ruleNum = cuGetU32(v, kSetRuleNum);
  q->function = cuGetU32(v, kSetFunction);
  return RC_OK;
}

int dicuSendNodeAccessSetResp(Sess_o* browser, uint32_t checkResult) {
  unsigned char v[kSetRespLen] = {};
  v[2] = CU_EXTENDED_CODE_BYTE;
  v[3] = CU_VERB_MAGIC;
  SetFour(v + 4, VB_diNodeAccessSetResp);
  SetFour(v + 8, kSetRespLen);
  SetFour(v + kSetRespResult, checkResult);
  return browser->sessSendVerb(browser, v);
}

unsigned dicuGetQryAuthNodesRequest(Sess_o* browser) {
  static const unsigned oConfirms = cuFieldOff(VB_diQryAuthNodes, "confirms");
  const unsigned char* v = browser->sessGetBufferP(browser);
  if (v == nullptr || cuVerbLen(v) < oConfirms + 2) return 0;
  return cuGetU16(v, oConfirms);
}

int dicuSendQryAuthNodesResp(Sess_o* browser, const char* nodeName) {
  static const unsigned oVersion = cuFieldOff(VB_diQryAuthNodesResp, "verbVersion"),
                        oName = cuFieldOff(VB_diQryAuthNodesResp, "nodeName");
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diQryAuthNodesResp, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  rc = dicuPutText(b, oName, nodeName);
  if (rc != RC_OK) return rc;
  return cuBuildSend(browser, b);
}

int dicuGetQryNodesRequest(Sess_o* browser, dicuQryNodesReq_t* q) {
  static const unsigned oConfirms = cuFieldOff(VB_diQryNodes, "confirms"),
                        oName = cuFieldOff(VB_diQryNodes, "nodeName"),
                        oType = cuFieldOff(VB_diQryNodes, "nodeType");
  memset(q, 0, sizeof *q);
  unsigned char* v = browser->sessGetBufferP(browser);
  if (v == nullptr || cuVerbLen(v) < kQryNodesVarOff) return RC_SESSION_FAILURE;
  const int rc = dicuGetText(v, kQryNodesVarOff, oName, q->nodeName, sizeof q->nodeName);
  if (rc != RC_OK) return rc;
  q->confirms = cuGetU16(v, oConfirms);
  q->nodeType = static_cast<uint8_t>(cuGetU8(v, oType));
  return RC_OK;
}

int dicuSendQryNodesResp(Sess_o* browser, const char* nodeName, uint8_t nodeType,
                         const char* platform, const char* policyDomain,
                         uint32_t daysSinceLastAccess, uint32_t daysSincePasswordSet,
                         uint8_t locked) {
  auto off = [](const char* name) { return cuFieldOff(VB_diQryNodesResp, name); };
  static const unsigned oVersion = off("verbVersion"), oName = off("nodeName"),
                        oType = off("nodeType"), oPlatform = off("platform"),
                        oDomain = off("policyDomain"), oAccess = off("daysSinceLastAccess"),
                        oPswd = off("daysSincePasswordSet"), oLocked = off("locked");
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diQryNodesResp, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  Texts t{b};
  t.put(oName, nodeName);
  cuPutU8(b, oType, nodeType);
  t.put(oPlatform, platform);
  t.put(oDomain, policyDomain);
  cuPutU32(b, oAccess, daysSinceLastAccess);
  cuPutU32(b, oPswd, daysSincePasswordSet);
  cuPutU8(b, oLocked, locked);
  if (t.rc != RC_OK) return t.rc;
  return cuBuildSend(browser, b);
}
