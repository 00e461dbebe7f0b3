/*
 * Builds the verbs that begin, confirm and end a transaction, directly at fixed byte offsets, and
 * reads the server's answers to them. Each builder obtains a buffer, writes the header with
 * putShortHeader, adds its fields and passes the verb to sendTraced. cuEndTxn, cuEndTxnEnhanced
 * and cuConfirm also wait for the answer and give RC_SESSION_FAILURE when another verb comes
 * instead; the begin verbs and the Resp verbs return once sent. A result of 0 reports a completed
 * exchange, not a commit: that is told by the vote.
 */
#include "common/cu/cutxn.h"

#include <cstring>
#include <memory>

#include "common/mem/rvqmem.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned char kVerbMagic = 0xA5;
// Two bytes of length, one of verb code and one of magic; a verb without fields, such as BeginTxn,
// consists of just these.
constexpr unsigned kShortHeader = 4;

constexpr unsigned kMsgConfirmSending = 20100;
constexpr unsigned kMsgConfirmSendFailed = 20101;
constexpr unsigned kMsgConfirmRecvFailed = 20102;
constexpr unsigned kMsgConfirmOutOfSequence = 20103;
constexpr unsigned kMsgConfirmAnswer = 20104;
constexpr unsigned kMsgConfirmRespSending = 20296;
constexpr unsigned kMsgBeginTxnSending = 20439;
constexpr unsigned kMsgEndTxnSending = 20440;
constexpr unsigned kMsgConfirmRespNumSending = 22182;
constexpr unsigned kMsgMediaMountRespSending = 22183;
constexpr unsigned kMsgEndTxnRespSending = 22184;

// length counts the whole verb, header included, and must fit in 16 bits. The code has a single
// byte here, so only codes up to 255 can be sent with this header.
void putShortHeader(unsigned char* verb, unsigned length, unsigned code) {
  SetTwo(verb, static_cast<unsigned short>(length));
  verb[2] = static_cast<unsigned char>(code);
  verb[3] = kVerbMagic;
}

unsigned shortCode(const unsigned char* verb) { return verb[2]; }

void traceDetail(unsigned char* verb) {
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, verb);
}

// The trace comes before the send because a lent buffer may be in the receiving end's hands
// afterwards.
int sendTraced(Sess_o* sess, unsigned char* verb) {
  traceDetail(verb);
  return sess->sessSendVerb(sess, verb);
}

// The buffer a small verb of the client is built in: the session's send
// buffer when the session lends buffers (so the verb travels in a buffer the
// receiving end may keep), else the caller's own, leaving the session's send
// buffer as it was. Null when a lending session has none.
unsigned char* replyBuffer(Sess_o* sess, unsigned char* own) {
  if (sess->sessGetBool(sess, SESS_BUFFER_LENDING)) return sess->sessGetBufferP(sess);
  return own;
}

// Lets unique_ptr return dsMalloc memory through dsFree, which the default delete would not do.
struct DsFree {
  void operator()(unsigned char* p) const { dsFree(p); }
};

}  // namespace

int cuBeginTxn(Sess_o* sess) {
  unsigned char* verb = sess->sessGetBufferP(sess);
  if (verb == nullptr) return RC_NO_SEND_BUFFER;
  putShortHeader(verb, kShortHeader, VB_BeginTxn);
  if (TR_VERBINFO) trNlsPrintf(trSrcFile, __LINE__, kMsgBeginTxnSending);
  return sendTraced(sess, verb);
}

int cuBeginTxnEnhanced(Sess_o* sess, unsigned long long txnBytes, unsigned char txnFilesOnly) {
  unsigned char* verb = sess->sessGetBufferP(sess);
  if (verb == nullptr) return RC_NO_SEND_BUFFER;
  // Clears the full verb first, so that bytes no field covers go out as zero and not as leftovers
  // of an earlier verb in this buffer.
  std::memset(verb, 0, CU_BEGIN_TXN_ENH_LEN);
  putShortHeader(verb, CU_BEGIN_TXN_ENH_LEN, VB_BeginTxnEnhanced);
  // The byte count travels as two 32-bit halves, high half first. For 5368709120 bytes hi is 1 and
  // lo is 1073741824; the trace prints them as 1.1073741824, which is not a decimal fraction.
  const unsigned hi = static_cast<unsigned>(txnBytes >> 32);
  const unsigned lo = static_cast<unsigned>(txnBytes & 0xffffffffu);
  SetFour(verb + CU_BTE_BYTES_HI, hi);
  SetFour(verb + CU_BTE_BYTES_LO, lo);
  // A server without this function gets 0 whatever the caller asked for, and the caller is not
  // told.
  verb[CU_BTE_FILES_ONLY] =
      sess->sessTestFuncMap(sess, CU_FUNC_TXN_FILES_ONLY) ? txnFilesOnly : 0;
  TRACE(TR_VERBINFO, "cuBeginTxnEnhanced(%u.%u): Sending a BeginTxnEnhanced Verb.\n", hi, lo);
  return sendTraced(sess, verb);
}

// vote and reason work both ways: the client's values go out, and the server's replace them when
// its EndTxn arrives. A failed send or receive leaves the client's own values in place, so check
// the return code before taking *vote as the outcome.
int cuEndTxn(Sess_o* sess, unsigned char* vote, unsigned char* reason) {
  unsigned char* verb = sess->sessGetBufferP(sess);
  if (verb == nullptr) return RC_NO_SEND_BUFFER;
  putShortHeader(verb, CU_END_TXN_LEN, VB_EndTxn);
  verb[CU_ET_VOTE] = *vote;
  verb[CU_ET_REASON] = *reason;
  if (TR_VERBINFO) trNlsPrintf(trSrcFile, __LINE__, kMsgEndTxnSending, *vote, *reason);
  const int rc = sendTraced(sess, verb);
  if (rc != 0) return rc;
  return cuGetEndTxn(sess, vote, reason);
}

int cuGetEndTxn(Sess_o* sess, unsigned char* vote, unsigned char* reason) {
  unsigned char* verb = nullptr;
  const int rc = sess->sessRecvVerb(sess, &verb);
  if (rc != 0) return rc;
  if (shortCode(verb) != VB_EndTxn) {
    TRLOG(TR_SESSION, "cuGetEndTxn: Out of sequence verb: verb: %X\n", shortCode(verb));
    return RC_SESSION_FAILURE;
  }
  traceDetail(verb);
  *vote = verb[CU_ET_VOTE];
  *reason = verb[CU_ET_REASON];
  TRACE(TR_VERBINFO, "cuGetEndTxn: Received vote: %d, reason: %d\n", *vote, *reason);
  return 0;
}

int cuEndTxnEnhanced(Sess_o* sess, unsigned char* vote, unsigned short* reason,
                     unsigned char* deferredVote, unsigned short* deferredReason,
                     unsigned long long* groupLeaderId) {
  // Tested before anything is sent, so after RC_NO_CAPABILITY the transaction is still open and
  // the caller can end it with cuEndTxn.
  if (!sess->sessTestFuncMap(sess, CU_FUNC_END_TXN_ENHANCED)) return RC_NO_CAPABILITY;
  unsigned char* verb = sess->sessGetBufferP(sess);
  if (verb == nullptr) return RC_NO_SEND_BUFFER;
  std::memset(verb, 0, CU_END_TXN_ENH_LEN);
  putShortHeader(verb, CU_END_TXN_ENH_LEN, VB_EndTxnEnhanced);
  verb[CU_ETE_VOTE] = *vote;
  SetTwo(verb + CU_ETE_REASON, *reason);
  SetTwo(verb + CU_ETE_VERSION, 1);
  if (TR_VERBINFO) trNlsPrintf(trSrcFile, __LINE__, kMsgEndTxnSending, *vote, *reason);
  int rc = sendTraced(sess, verb);
  if (rc != 0) return rc;

  unsigned char* answer = nullptr;
  rc = sess->sessRecvVerb(sess, &answer);
  if (rc != 0) return rc;
  if (shortCode(answer) != VB_EndTxnEnhanced) {
    TRLOG(TR_SESSION, "cuEndTxnEnhanced: Out of sequence verb: verb: %X\n", shortCode(answer));
    return RC_SESSION_FAILURE;
  }
  // The caller's variables change only from here on; every earlier return leaves them alone. The
  // leader id is joined from two halves, and the high one is widened before the shift, as shifting
  // a 32-bit value by 32 is undefined: halves 2 and 5 give 8589934597.
  traceDetail(answer);
  *vote = answer[CU_ETE_VOTE];
  *reason = GetTwo(answer + CU_ETE_REASON);
  *deferredVote = answer[CU_ETE_DEF_VOTE];
  *deferredReason = GetTwo(answer + CU_ETE_DEF_REASON);
  *groupLeaderId = (static_cast<unsigned long long>(GetFour(answer + CU_ETE_LEADER_HI)) << 32) +
                   GetFour(answer + CU_ETE_LEADER_LO);
  TRACE(TR_VERBINFO,
        "cuEndTxnEnhanced: Received vote: %d, reason: %d, deferred vote: %d, deferred reason: "
        "%d\n",
        *vote, *reason, *deferredVote, *deferredReason);
  return 0;
}

int cuConfirm(Sess_o* sess) {
  unsigned char ownSend[kShortHeader];
  unsigned char* verb = replyBuffer(sess, ownSend);
  if (verb == nullptr) return RC_NO_SEND_BUFFER;
  // The answer is received into this buffer while SESS_CALLER_RECV_BUFFER is
  // on; the session reads any verb up to its length limit into it, so it is
  // as large as the session's own buffer, whatever verb arrives instead.
  std::unique_ptr<unsigned char, DsFree> answer(
      static_cast<unsigned char*>(dsMalloc(SESS_BUFFER_SIZE)));
  // The answer buffer is obtained before the Confirm goes out, so running out of memory cannot
  // leave a question on the session whose answer nobody reads.
  if (answer == nullptr) return RC_NO_MEMORY;

  putShortHeader(verb, kShortHeader, VB_Confirm);
  if (TR_VERBINFO) trNlsPrintf(trSrcFile, __LINE__, kMsgConfirmSending);
  int rc = sendTraced(sess, verb);
  if (rc != 0) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgConfirmSendFailed, rc);
    return rc;
  }

  // The receive gets a separate pointer, so answer still owns and frees the allocated block
  // whatever the session stores in received.
  unsigned char* received = answer.get();
  sess->sessSetBool(sess, SESS_CALLER_RECV_BUFFER, 1);
  rc = sess->sessRecvVerb(sess, &received);
  // Switched off before the result is examined, so that no return path leaves it on; later
  // receives would otherwise expect a buffer from callers that supply none.
  sess->sessSetBool(sess, SESS_CALLER_RECV_BUFFER, 0);
  if (rc != 0) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgConfirmRecvFailed, rc);
    return rc;
  }
  if (shortCode(received) != VB_ConfirmResp) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgConfirmOutOfSequence,
                   shortCode(received));
    return RC_SESSION_FAILURE;
  }
  traceDetail(received);
  // Any response byte other than yes counts as no and gives RC_CONFIRM_REFUSED, which callers must
  // keep apart from the session's failures.
  const bool yes = received[CU_CR_RESP] == CU_CONFIRM_YES;
  if (TR_VERBINFO)
    trNlsPrintf(trSrcFile, __LINE__, kMsgConfirmAnswer, yes ? "Confirm=Yes" : "Confirm=No");
  return yes ? 0 : RC_CONFIRM_REFUSED;
}

int cuConfirmResp(Sess_o* sess, unsigned char resp) {
  // The local array has exactly the verb's length and is not cleared, so a field added to the verb
  // must also be written below. The same holds for the other Resp builders.
  unsigned char own[CU_CONFIRM_RESP_LEN];
  unsigned char* verb = replyBuffer(sess, own);
  if (verb == nullptr) return RC_NO_SEND_BUFFER;
  putShortHeader(verb, CU_CONFIRM_RESP_LEN, VB_ConfirmResp);
  verb[CU_CR_RESP] = resp;
  if (TR_VERBINFO) trNlsPrintf(trSrcFile, __LINE__, kMsgConfirmRespSending, resp);
  return sendTraced(sess, verb);
}

// Like cuConfirmResp, with the response at the same offset, followed by nextConfirm as a two-byte
// number.
int cuConfirmRespNum(Sess_o* sess, unsigned char resp, unsigned short nextConfirm) {
  unsigned char own[CU_CONFIRM_RESP_NUM_LEN];
  unsigned char* verb = replyBuffer(sess, own);
  if (verb == nullptr) return RC_NO_SEND_BUFFER;
  putShortHeader(verb, CU_CONFIRM_RESP_NUM_LEN, VB_ConfirmRespNum);
  verb[CU_CR_RESP] = resp;
  SetTwo(verb + CU_CRN_NEXT, nextConfirm);
  if (TR_VERBINFO) trNlsPrintf(trSrcFile, __LINE__, kMsgConfirmRespNumSending, resp, nextConfirm);
  return sendTraced(sess, verb);
}

int cuMediaMountResp(Sess_o* sess, unsigned char resp) {
  unsigned char own[CU_MEDIA_MOUNT_RESP_LEN];
  unsigned char* verb = replyBuffer(sess, own);
  if (verb == nullptr) return RC_NO_SEND_BUFFER;
  putShortHeader(verb, CU_MEDIA_MOUNT_RESP_LEN, VB_MediaMountResp);
  verb[CU_CR_RESP] = resp;
  if (TR_VERBINFO) trNlsPrintf(trSrcFile, __LINE__, kMsgMediaMountRespSending, resp);
  return sendTraced(sess, verb);
}

// Answers with two separate bytes, the response and confirmReq; both are passed on unchecked,
// exactly as the caller gives them.
int cuEndTxnResp(Sess_o* sess, unsigned char resp, unsigned char confirmReq) {
  unsigned char own[CU_END_TXN_RESP_LEN];
  unsigned char* verb = replyBuffer(sess, own);
  if (verb == nullptr) return RC_NO_SEND_BUFFER;
  putShortHeader(verb, CU_END_TXN_RESP_LEN, VB_EndTxnResp);
  verb[CU_CR_RESP] = resp;
  verb[CU_ETR_CONFIRM_REQ] = confirmReq;
  if (TR_VERBINFO) trNlsPrintf(trSrcFile, __LINE__, kMsgEndTxnRespSending, resp, confirmReq);
  return sendTraced(sess, verb);
}
