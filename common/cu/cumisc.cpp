/*
 * Sends one node query and unpacks its answers, one verb per call. After cuSendQryNodes the caller
 * repeats cuGetQryNodesResp until the result is not 0, which means the end of the stream, the
 * server's reason or a failure. Field offsets are looked up by name once and kept in statics;
 * nothing else here outlives a call.
 */
#include "common/cu/cumisc.h"

#include <cstring>

#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/cu/cuverb.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = "cumisc.cpp";

namespace {

constexpr unsigned kMsgQryNodesRecvFailed = 20119;
constexpr unsigned short kQryNodesVersion = 1;
// Used for the name sent and for all three texts received.
constexpr unsigned char kKindName = 9;
constexpr unsigned char kVoteAbort = 2;
constexpr unsigned char kLocked = 1;

}  // namespace

int cuSendQryNodes(Sess_o* sess, char* nodeName, unsigned char nodeType) {
  static const unsigned oVersion = cuFieldOff(VB_QryNodes, "verbVersion");
  static const unsigned oName = cuFieldOff(VB_QryNodes, "nodeName");
  static const unsigned oType = cuFieldOff(VB_QryNodes, "nodeType");
  CuBuild b;
  int rc = cuBuildStart(sess, VB_QryNodes, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, kQryNodesVersion);
  cuPutU8(b, oType, nodeType);
  // Without a name the descriptor stays as cuBuildStart left it, and only the fixed fields are
  // filled in.
  if (nodeName != nullptr && nodeName[0] != '\0') {
    // Upper-casing works in place, so it is done on a copy and the caller's name stays as it was.
    // A name longer than CU_NODE_TEXT_MAX is cut to that length.
    char name[CU_NODE_TEXT_MAX + 1];
    size_t n = strnlen(nodeName, CU_NODE_TEXT_MAX);
    memcpy(name, nodeName, n);
    name[n] = '\0';
    StrUpper7Bit(name);
    // The name starts one byte before the variable area; the declared length
    // still counts from the variable area, so one zero byte follows it.
    unsigned char* at = cuVarEnd(b) - 1;
    unsigned short len = 0;
    rc = cuInsertVerb(kKindName, ENCODE_NONE, name, at, &len, sess);
    if (rc != RC_OK) return rc;
    // For "NODE1" the name takes bytes 51 to 55 and this zero byte 56, which makes the 57 bytes
    // that 52 + 5 declares.
    at[len] = 0;
    cuSetDesc(b, oName, len);
  }
  return cuBuildSend(sess, b);
}

int cuGetQryNodesResp(Sess_o* sess, char* nodeName, unsigned char* nodeType, char* platform,
                      char* policyDomain, unsigned* daysSinceLastAccess,
                      unsigned* daysSincePasswordSet, int* locked) {
  static const unsigned oVersion = cuFieldOff(VB_QryNodesResp, "verbVersion");
  static const unsigned oName = cuFieldOff(VB_QryNodesResp, "nodeName");
  static const unsigned oType = cuFieldOff(VB_QryNodesResp, "nodeType");
  static const unsigned oPlatform = cuFieldOff(VB_QryNodesResp, "platform");
  static const unsigned oDomain = cuFieldOff(VB_QryNodesResp, "policyDomain");
  static const unsigned oLastAccess = cuFieldOff(VB_QryNodesResp, "daysSinceLastAccess");
  static const unsigned oPswdSet = cuFieldOff(VB_QryNodesResp, "daysSincePasswordSet");
  static const unsigned oLocked = cuFieldOff(VB_QryNodesResp, "locked");
  unsigned char* verb;
  unsigned code;
  int rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) {
    // The message depends on the trace flag; the code goes back to the caller either way.
    if (TR_VERBINFO) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgQryNodesRecvFailed, rc);
    return rc;
  }
  // Checked before the answer's kind and version, as EndTxn is the regular close of the stream and
  // carries the reason.
  if (code == VB_EndTxn) return cuEndTxnRc(verb);
  if (code != VB_QryNodesResp || cuGetU16(verb, oVersion) != kQryNodesVersion) return RC_PROTOCOL_ERROR;
  // All three texts into scratch first: a damaged one leaves the caller's
  // buffers as they were.
  char name[CU_NODE_TEXT_MAX + 1], plat[CU_NODE_TEXT_MAX + 1], domain[CU_NODE_TEXT_MAX + 1];
  rc = cuGetText(sess, verb, oName, kKindName, name, sizeof name);
  if (rc == RC_OK) rc = cuGetText(sess, verb, oPlatform, kKindName, plat, sizeof plat);
  if (rc == RC_OK) rc = cuGetText(sess, verb, oDomain, kKindName, domain, sizeof domain);
  if (rc != RC_OK) return rc;
  // The copies fit because cuGetText was given scratch buffers of the same size as the caller's.
  strcpy(nodeName, name);
  strcpy(platform, plat);
  strcpy(policyDomain, domain);
  *nodeType = static_cast<unsigned char>(cuGetU8(verb, oType));
  *daysSinceLastAccess = cuGetU32(verb, oLastAccess);
  *daysSincePasswordSet = cuGetU32(verb, oPswdSet);
  *locked = cuGetU8(verb, oLocked) == kLocked ? 1 : 0;
  return RC_OK;
}
