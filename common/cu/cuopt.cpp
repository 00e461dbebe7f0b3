/*
 * Asks the server for the option set and hands its blocks back one per call. The query opens a
 * transaction and sends a verb with no fields; the reader is then called repeatedly while it
 * returns RC_CONTINUE, and any other code ends the exchange. A block is not copied, so it must be
 * used before the next receive.
 */
#include "common/cu/cuopt.h"

#include <cstring>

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

}  // namespace

int cuOptQry(Sess_o* sess) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgBeginFailed, rc);
    return rc;
  }
  unsigned char* verb = sess->sessGetBufferP(sess);
  if (verb == nullptr) return RC_NO_SEND_BUFFER;
  // The whole verb is cleared first, so bytes 4 to 15 go out as zero without being set one by one.
  std::memset(verb, 0, CU_OPTQRY_LEN);
  SetTwo(verb, CU_OPTQRY_LEN);
  verb[2] = VB_OptQry;
  verb[3] = 0xA5;
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, verb);
  rc = sess->sessSendVerb(sess, verb);
  if (rc != 0) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgSendFailed, rc);
  return rc;
}

int cuGetOptQryResp(Sess_o* sess, char** data, unsigned short* length) {
  *data = nullptr;
  *length = 0;
  unsigned char* verb = nullptr;
  const int rc = sess->sessRecvVerb(sess, &verb);
  if (rc != 0) return rc;
  const unsigned code = verb[2];
  if (code == VB_OptQryResp) {
    unsigned char* block = nullptr;
    unsigned short len = 0;
    // The block must lie inside the verb that carried it.
    if (cuGetField(verb, CU_OPTQRYRESP_DATA, &block, &len) != 0) {
      TRLOG(TR_SESSION, "cuGetOptQryResp: option data outside the verb\n");
      return RC_SESSION_FAILURE;
    }
    *data = reinterpret_cast<char*>(block);
    *length = len;
    // A block cannot return 0, because 0 is what the committing EndTxn gives.
    return RC_CONTINUE;
  }
  if (code == VB_EndTxn) {
    if (verb[CU_ET_VOTE] != CU_VOTE_ABORT) return 0;
    const unsigned char reason = verb[CU_ET_REASON];
    // Reason 2 is an ordinary answer, so it is returned without a trace line.
    if (reason != CU_REASON_NO_MATCH)
      TRACE(TR_SESSION, "cuGetOptQryResp(): received reason code %d from server.\n", reason);
    return reason;
  }
  TRLOG(TR_SESSION, "cuGetOptQryResp: Out of sequence verb received; EndTxn wanted\n");
  trPrintVerb(trSrcFile, __LINE__, verb);
  return RC_SESSION_FAILURE;
}
