/*
 * Handles the browser's view of remote operations: answers that describe a running or starting
 * one, the reader of a progress request, and the cancel exchange. A process token identifies the
 * operation throughout; it is a fixed block whose first byte counts the bytes after it. Tokens
 * coming in pass through getToken, those going out are measured by tokenLen. Cancel is the one
 * path that uses two sessions: it takes the token from the browser, asks the server, and reports
 * the outcome back to the browser.
 */
#include "diagent/dicu/dicuremop.h"

#include <cstring>

#include "common/com/session.h"
#include "common/cu/curemote.h"
#include "common/cu/cuverb.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicutext.h"

static const char trSrcFile[] = "dicuremop.cpp";

namespace {

// The browser puts the variable area of these two requests one byte before
// where the catalogue has it.
constexpr unsigned kProgressVarOff = 36;
constexpr unsigned kCancelVarOff = 34;
// The two-byte version fills 12 and 13, and the token's descriptor follows at 14. getToken uses
// that descriptor offset for both requests, so they must keep the same start.
constexpr unsigned kVersionOff = 12;
constexpr unsigned kTokenDescOff = 14;

// The token's bytes with their count byte: 0 when the count does not fit
// the block.
unsigned tokenLen(const unsigned char token[DICU_PROC_TOKEN_BLOCK]) {
  // Widening before the addition matters: a count of 255 becomes 256 and is compared properly
  // instead of wrapping to 0. A count of 5 gives 6 bytes, and a count of 0 gives 1, so the result
  // 0 can only mean failure.
  const unsigned n = static_cast<unsigned>(token[0]) + 1;
  return n <= DICU_PROC_TOKEN_BLOCK ? n : 0;
}

// Texts of a verb under construction: the first conversion failure kept.
struct Texts {
  CuBuild& b;
  int rc = RC_OK;
  // Null is allowed and means an empty text. Later texts are still put after a failure, and the
  // sender tests rc before sending.
  void put(unsigned desc, const char* s) {
    const int t = dicuPutText(b, desc, s);
    if (rc == RC_OK) rc = t;
  }
};

// The token of a browser request into a zeroed block.
int getToken(unsigned char* v, unsigned varOff, unsigned char token[DICU_PROC_TOKEN_BLOCK]) {
  // Bytes behind a short token are therefore zero rather than leftovers from the caller's stack.
  memset(token, 0, DICU_PROC_TOKEN_BLOCK);
  unsigned n = 0;
  const int rc = dicuGetBin(v, varOff, kTokenDescOff, token, DICU_PROC_TOKEN_BLOCK, &n);
  if (rc != RC_OK) {
    // Cleared again so that a failed read cannot leave part of a token behind.
    memset(token, 0, DICU_PROC_TOKEN_BLOCK);
    TRACE(TR_VERBINFO, "the process token of the browser's request is damaged or over %u bytes\n",
          DICU_PROC_TOKEN_BLOCK);
  }
  return rc;
}

}  // namespace

// A block filled here is handed straight to cuRemoteOpCancel, so differing sizes must stop the
// build.
static_assert(DICU_PROC_TOKEN_BLOCK == CU_PROC_TOKEN_BLOCK);

// The request has no values to take, so the session is not touched and the result is always 0.
int dicuGetRemoteOpQryRequest(Sess_o*) { return RC_OK; }

// Describes one running operation. The texts are put even when empty, which differs from
// dicuRemoteOpBeginResp.
int dicuSendRemoteOpQryResp(Sess_o* browser, uint32_t processID, const nfDate& startTime,
                            const unsigned char token[DICU_PROC_TOKEN_BLOCK], uint8_t moverType,
                            uint8_t operationType, const dicuRemoteNames_t& source,
                            const dicuRemoteNames_t& dest, uint32_t elapsedTime,
                            uint64_t bytesMoved, uint64_t totalBytes, const char* nodeName,
                            uint8_t status, uint8_t percentComplete, const char* initiatingAdmin,
                            uint8_t valuesToIgnore) {
  auto off = [](const char* name) { return cuFieldOff(VB_diRemoteOpQryResp, name); };
  static const unsigned oVersion = off("verbVersion"), oPid = off("processID"),
                        oStart = off("procStartTime"), oToken = off("procToken"),
                        oMover = off("remoteMoverType"), oOp = off("operationType"),
                        oSrcFs = off("sourceFsName"), oSrcHl = off("sourceHL"),
                        oSrcLl = off("sourceLL"), oDstFs = off("destFsName"),
                        oDstHl = off("destHL"), oDstLl = off("destLL"),
                        oElapsed = off("elapsedTime"), oMovedHi = off("bytesMovedHi"),
                        oMovedLo = off("bytesMovedLo"), oTotalHi = off("totalBytesInOpHi"),
                        oTotalLo = off("totalBytesInOpLo"), oNode = off("nodeName"),
                        oStatus = off("status"), oPercent = off("percentComplete"),
                        oAdmin = off("initiatingAdmin"), oIgnore = off("valuesToIgnore");
  // The token is measured before a build is started, so a count that does not fit the block ends
  // the call with nothing begun.
  const unsigned n = tokenLen(token);
  if (n == 0) return RC_SESSION_FAILURE;
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diRemoteOpQryResp, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  cuPutU32(b, oPid, processID);
  cuPutDate(b, oStart, startTime);
  // n includes the count byte, so the browser receives the token in the form in which it later
  // sends it back.
  cuPutBin(b, oToken, token, n);
  cuPutU8(b, oMover, moverType);
  cuPutU8(b, oOp, operationType);
  Texts t{b};
  t.put(oSrcFs, source.fs);
  t.put(oSrcHl, source.hl);
  t.put(oSrcLl, source.ll);
  t.put(oDstFs, dest.fs);
  t.put(oDstHl, dest.hl);
  t.put(oDstLl, dest.ll);
  cuPutU32(b, oElapsed, elapsedTime);
  cuPutU64(b, oMovedHi, oMovedLo, bytesMoved);
  cuPutU64(b, oTotalHi, oTotalLo, totalBytes);
  t.put(oNode, nodeName);
  cuPutU8(b, oStatus, status);
  cuPutU8(b, oPercent, percentComplete);
  t.put(oAdmin, initiatingAdmin);
  cuPutU8(b, oIgnore, valuesToIgnore);
  if (t.rc != RC_OK) return t.rc;
  return cuBuildSend(browser, b);
}

// The two types are written only after the token was read; on failure they keep the caller's
// values and the token is zero, except when the verb is missing or too short, where the token is
// untouched as well.
int dicuGetRemoteOpProgressRequest(Sess_o* browser, unsigned char token[DICU_PROC_TOKEN_BLOCK],
                                   uint8_t* moverType, uint8_t* operationType) {
  static const unsigned oMover = cuFieldOff(VB_diRemoteOpProgress, "remoteMoverType"),
                        oOp = cuFieldOff(VB_diRemoteOpProgress, "operationType");
  unsigned char* v = browser->sessGetBufferP(browser);
  if (v == nullptr || cuVerbLen(v) < kProgressVarOff) return RC_SESSION_FAILURE;
  const int rc = getToken(v, kProgressVarOff, token);
  if (rc != RC_OK) return rc;
  *moverType = static_cast<uint8_t>(cuGetU8(v, oMover));
  *operationType = static_cast<uint8_t>(cuGetU8(v, oOp));
  // token[0] is the count alone, one less than the bytes the token occupies.
  TRACE(TR_VERBINFO, "dicuGetRemoteOpProgressRequest(): mover %u operation %u token length %u\n",
        *moverType, *operationType, token[0]);
  return RC_OK;
}

// Announces an operation with its names, total size and status. It has no elapsed time or moved
// bytes, but adds a reason code for an abort.
int dicuRemoteOpBeginResp(Sess_o* browser, uint32_t processID, const nfDate& startTime,
                          const unsigned char token[DICU_PROC_TOKEN_BLOCK], uint8_t moverType,
                          uint8_t operationType, const dicuRemoteNames_t& source,
                          const dicuRemoteNames_t& dest, uint64_t totalBytes,
                          const char* nodeName, const char* initiatingAdmin, uint8_t status,
                          uint8_t abortReasonCode, uint8_t valuesToIgnore) {
  auto off = [](const char* name) { return cuFieldOff(VB_diRemoteOpBeginResp, name); };
  static const unsigned oVersion = off("verbVersion"), oPid = off("processID"),
                        oStart = off("procStartTime"), oToken = off("procToken"),
                        oMover = off("remoteMoverType"), oOp = off("operationType"),
                        oSrcFs = off("sourceFsName"), oSrcHl = off("sourceHL"),
                        oSrcLl = off("sourceLL"), oDstFs = off("destFsName"),
                        oDstHl = off("destHL"), oDstLl = off("destLL"),
                        oTotalHi = off("totalBytesInOpHi"), oTotalLo = off("totalBytesInOpLo"),
                        oNode = off("nodeName"), oAdmin = off("initiatingAdmin"),
                        oStatus = off("status"), oReason = off("abortReasonCode"),
                        oIgnore = off("valuesToIgnore");
  const unsigned n = tokenLen(token);
  if (n == 0) return RC_SESSION_FAILURE;
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diRemoteOpBeginResp, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  cuPutU32(b, oPid, processID);
  cuPutDate(b, oStart, startTime);
  cuPutBin(b, oToken, token, n);
  cuPutU8(b, oMover, moverType);
  cuPutU8(b, oOp, operationType);
  // An empty text leaves its descriptor zero, offset included.
  Texts t{b};
  // Filters null and empty texts before they reach t.put, which would otherwise write the
  // descriptor. Calling t.put directly here would change what the browser sees for an empty name.
  auto put = [&](unsigned desc, const char* s) {
    if (s != nullptr && *s != '\0') t.put(desc, s);
  };
  put(oSrcFs, source.fs);
  put(oSrcHl, source.hl);
  put(oSrcLl, source.ll);
  put(oDstFs, dest.fs);
  put(oDstHl, dest.hl);
  put(oDstLl, dest.ll);
  cuPutU64(b, oTotalHi, oTotalLo, totalBytes);
  put(oNode, nodeName);
  put(oAdmin, initiatingAdmin);
  cuPutU8(b, oStatus, status);
  cuPutU8(b, oReason, abortReasonCode);
  cuPutU8(b, oIgnore, valuesToIgnore);
  if (t.rc != RC_OK) return t.rc;
  return cuBuildSend(browser, b);
}

// Runs in three steps: read the token, cancel at the server, answer the browser. A request refused
// in the first step reaches neither the server nor an answer. bytesMoved is only passed through to
// the answer.
int dicuRemoteOpCancel(Sess_o* server, Sess_o* browser, uint64_t bytesMoved) {
  static const unsigned oVersion = cuFieldOff(VB_diRemoteOpCancelResp, "verbVersion"),
                        oVote = cuFieldOff(VB_diRemoteOpCancelResp, "vote"),
                        oReason = cuFieldOff(VB_diRemoteOpCancelResp, "abortReasonCode"),
                        oMovedHi = cuFieldOff(VB_diRemoteOpCancelResp, "bytesMovedHi"),
                        oMovedLo = cuFieldOff(VB_diRemoteOpCancelResp, "bytesMovedLo");
  unsigned char* v = browser->sessGetBufferP(browser);
  // The null and length tests must come first, since the code and the version are read from the
  // buffer. A wrong verb or a version other than 1 gives a protocol error, whereas a bad token
  // returns the code from getToken.
  if (v == nullptr || cuVerbLen(v) < kCancelVarOff || cuVerbCode(v) != VB_diRemoteOpCancel ||
      cuGetU16(v, kVersionOff) != 1)
    return RC_PROTOCOL_ERROR;
  unsigned char token[DICU_PROC_TOKEN_BLOCK];
  int rc = getToken(v, kCancelVarOff, token);
  if (rc != RC_OK) return rc;

  // The lock covers just the exchange with the server, so other holders of this lock cannot mix
  // their verbs into it. It is released before the browser is answered, and no return lies between
  // the two calls.
  sessLock(server, GETLOCK);
  const int cancelRc = cuRemoteOpCancel(server, token);
  sessLock(server, FREELOCK);
  TRACE(TR_VERBINFO, "dicuRemoteOpCancel(): the server answered %d\n", cancelRc);

  CuBuild b;
  rc = cuBuildStart(browser, VB_diRemoteOpCancelResp, b);
  // By now the server has already been asked, so a failure here does not mean that the operation
  // goes on.
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  // Vote 1 reports that the server accepted the cancel, 2 covers every other result.
  cuPutU8(b, oVote, cancelRc == RC_OK ? 1 : 2);
  // The field holds one byte: success gives 0, 136 stays 136, and a code of 300 would arrive as
  // 44.
  cuPutU8(b, oReason, static_cast<unsigned>(cancelRc) & 0xff);
  cuPutU64(b, oMovedHi, oMovedLo, bytesMoved);
  cuBuildSend(browser, b);
  // The caller gets the server's answer to the cancel, not the result of the send.
  return cancelRc;
}
