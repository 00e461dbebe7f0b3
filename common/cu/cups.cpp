#include "common/cu/cups.h"

#include <cstring>

#include "common/cu/cutxn.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned kMsgBeginFailed = 20135;
constexpr unsigned kMsgSendFailed = 20137;
constexpr unsigned kMsgAborted = 20140;
constexpr unsigned kMsgOutOfSequence = 20141;
constexpr unsigned kMsgRecvFailed = 20142;

// The node name as the server keys it: 7-bit letters upper-cased, at most
// the field's 64 characters.
unsigned upperNode(const char* name, unsigned char* out) {
  unsigned n = 0;
  for (; name[n] != '\0' && n < CU_NODE_NAME_MAX; ++n) {
    const unsigned char c = static_cast<unsigned char>(name[n]);
    out[n] = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
  }
  return n;
}

}  // namespace

int cuPSQry(Sess_o* sess, char* nodeName) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgBeginFailed, rc);
    return rc;
  }
  unsigned char* verb = sess->sessGetBufferP(sess);
  if (verb == nullptr) return RC_SESSION_FAILURE;
  std::memset(verb, 0, CU_PSQRY_VAR);
  unsigned nodeLen = 0;
  if (nodeName != nullptr && nodeName[0] != '\0') {
    nodeLen = upperNode(nodeName, verb + CU_PSQRY_VAR);
    SetTwo(verb + CU_PSQRY_NODE, 0);
    SetTwo(verb + CU_PSQRY_NODE + 2, static_cast<unsigned short>(nodeLen));
  }
  SetTwo(verb, static_cast<unsigned short>(CU_PSQRY_VAR + nodeLen));
  verb[2] = VB_PSQry;
  verb[3] = 0xA5;
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, verb);
  rc = sess->sessSendVerb(sess, verb);
  if (rc != 0) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgSendFailed, rc);
  return rc;
}

int cuGetPSQryResp(Sess_o* sess, char** data, unsigned short* length) {
  *data = nullptr;
  *length = 0;
  unsigned char* verb = nullptr;
  int rc = sess->sessRecvVerb(sess, &verb);
  if (rc != 0) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgRecvFailed, rc);
    return rc;
  }
  const unsigned code = verb[2];
  if (code == VB_PSQryResp) {
    const unsigned total = GetTwo(verb);
    const unsigned off = GetTwo(verb + CU_PSQRYRESP_DATA);
    const unsigned len = GetTwo(verb + CU_PSQRYRESP_DATA + 2);
    // The block must lie inside the verb that carried it.
    if (total < CU_PSQRYRESP_VAR || off + len > total - CU_PSQRYRESP_VAR) {
      trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgOutOfSequence, code);
      return RC_SESSION_FAILURE;
    }
    *data = reinterpret_cast<char*>(verb + CU_PSQRYRESP_VAR + off);
    *length = static_cast<unsigned short>(len);
    return 0;
  }
  if (code == VB_EndTxn) {
    const unsigned char vote = verb[CU_ET_VOTE];
    const unsigned char reason = verb[CU_ET_REASON];
    if (vote != CU_VOTE_ABORT) return RC_FINISHED;
    if (reason == CU_REASON_NO_MATCH) return RC_PS_NO_MATCH;
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgAborted, reason);
    return reason;
  }
  trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgOutOfSequence, code);
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, verb);
  return RC_SESSION_FAILURE;
}
