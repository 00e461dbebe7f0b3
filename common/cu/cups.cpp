/*
 * Asks the server for the policy set of a node and hands the answer back block by block. The query
 * opens the transaction itself, so the caller must not have begun one; the reader then takes one
 * verb per call until it returns something other than 0. Blocks point into the received verb and
 * are overwritten by later traffic, so a caller that wants to keep one copies it first.
 */
#include "common/cu/cups.h"

#include <cstring>

#include "common/cu/cucvt.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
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

// The field kind of a node name.
constexpr unsigned char kKindNodeName = 9;

}  // namespace

int cuPSQry(Sess_o* sess, char* nodeName) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgBeginFailed, rc);
    return rc;
  }
  unsigned char* verb = sess->sessGetBufferP(sess);
  if (verb == nullptr) return RC_SESSION_FAILURE;
  // Only the 8-byte fixed part is cleared. Without a node name the descriptor stays zero and the
  // verb goes out with length 8.
  std::memset(verb, 0, CU_PSQRY_VAR);
  unsigned short nodeLen = 0;
  if (nodeName != nullptr && nodeName[0] != '\0') {
    // The server keys nodes by their upper-cased name; the caller's text stays.
    char node[CU_NODE_NAME_MAX + 1] = {};
    // Copies at most 64 bytes into a zeroed array of 65, so a terminator remains; a longer name is
    // cut.
    std::strncpy(node, nodeName, CU_NODE_NAME_MAX);
    for (char* c = node; *c != '\0'; ++c)
      if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    rc = cuInsertVerb(kKindNodeName, ENCODE_NONE, node, verb + CU_PSQRY_VAR, &nodeLen, sess);
    if (rc != 0) return rc;
    SetTwo(verb + CU_PSQRY_NODE, 0);
    SetTwo(verb + CU_PSQRY_NODE + 2, nodeLen);
  }
  // The name lies directly behind the fixed part, at offset 0 of the variable area: 5 stored bytes
  // give a verb of 8 + 5 = 13.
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
    unsigned char* block = nullptr;
    unsigned short len = 0;
    // The block must lie inside the verb that carried it.
    if (cuGetField(verb, CU_PSQRYRESP_DATA, &block, &len) != 0) {
      trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgOutOfSequence, code);
      return RC_SESSION_FAILURE;
    }
    *data = reinterpret_cast<char*>(block);
    *length = len;
    return 0;
  }
  if (code == VB_EndTxn) {
    const unsigned char vote = verb[CU_ET_VOTE];
    const unsigned char reason = verb[CU_ET_REASON];
    // A commit gives 121 here, since 0 already means that a block was delivered.
    if (vote != CU_VOTE_ABORT) return RC_FINISHED;
    if (reason == CU_REASON_NO_MATCH) return RC_PS_NO_MATCH;
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgAborted, reason);
    return reason;
  }
  trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgOutOfSequence, code);
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, verb);
  return RC_SESSION_FAILURE;
}
