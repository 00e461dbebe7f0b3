/*
 * Checks the transaction and confirm verbs byte by byte: ending and beginning a transaction in
 * plain and enhanced form, confirming, and the replies the client sends. The server's answers are
 * queued before the call, and the sent verb is then compared whole, header included. The session's
 * capability map, set through setFuncMap, decides whether the enhanced end is sent at all and
 * whether the files-only flag goes out. Several tests also check what must stay untouched: the
 * caller's outputs after a refused answer, and the session's send buffer.
 */
#include "common/cu/cutxn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/cu/test/cusessfixture.h"
#include "common/testsupport/tracecapture.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;
using cutest::shortVerb;

class CuTxnTest : public cutest::CuSessionTest {};

TEST_F(CuTxnTest, EndTxnTakesTheServersVoteOrRefusesAnotherVerb) {
  struct Case {
    const char* what;
    Bytes answer;
    int want;
    unsigned char wantVote, wantReason;
    const char* logged;
  };
  // In the refused cases the expected vote and reason are the caller's own 1 and 0. The log line
  // shows the verb code in hex without padding, so 0x0A appears as A.
  const Case kCases[] = {
      {"abort reason 2", shortVerb(VB_EndTxn, {2, 2}), 0, 2, 2, nullptr},
      {"commit", shortVerb(VB_EndTxn, {1, 0}), 0, 1, 0, nullptr},
      // Outputs keep the caller's vote and reason.
      {"ConfirmResp", shortVerb(VB_ConfirmResp, {1}), RC_SESSION_FAILURE, 1, 0,
       "Out of sequence verb: verb: A\n"},
      {"EndTxnEnhanced", shortVerb(VB_EndTxnEnhanced, Bytes(24)), RC_SESSION_FAILURE, 1, 0,
       "Out of sequence verb: verb: 3C\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    testsupport::TraceCapture trace;
    serverSends(c.answer);
    unsigned char vote = 1, reason = 0;
    EXPECT_EQ(cuEndTxn(sess, &vote, &reason), c.want);
    EXPECT_EQ(vote, c.wantVote);
    EXPECT_EQ(reason, c.wantReason);
    // The request is the same in every case, since it is sent before the answer is looked at:
    // length 6, verb 0x13, the marker byte, then the caller's vote and reason.
    EXPECT_EQ(clientSent(), (Bytes{0, 6, 0x13, 0xA5, 1, 0}));
    if (c.logged != nullptr) EXPECT_TRUE(trace.logged(c.logged));
  }
}

TEST_F(CuTxnTest, EndTxnEnhancedNeedsCapability23) {
  setFuncMap({});
  // Distinct starting values reveal any output that is written although the call is refused before
  // sending.
  unsigned char vote = 1, defVote = 7;
  unsigned short reason = 0, defReason = 9;
  unsigned long long leader = 11;
  EXPECT_EQ(cuEndTxnEnhanced(sess, &vote, &reason, &defVote, &defReason, &leader),
            RC_NO_CAPABILITY);
  EXPECT_TRUE(nothingSent());
  EXPECT_EQ(vote, 1);
  EXPECT_EQ(reason, 0);
  EXPECT_EQ(defVote, 7);
  EXPECT_EQ(defReason, 9);
  EXPECT_EQ(leader, 11u);
}

TEST_F(CuTxnTest, EndTxnEnhancedSendsVersion1AndReadsAllFiveOutputs) {
  setFuncMap({CU_FUNC_END_TXN_ENHANCED});
  // Offsets here start after the 4-byte header, so body[1] is byte 5 of the verb. Numbers are
  // written high byte first.
  Bytes body(24);
  body[0] = 2;                  // vote
  SetTwo(&body[1], 0x0123);     // abortReasonCode
  body[3] = 1;                  // deferredVote
  SetTwo(&body[4], 0x0456);     // deferredAbortReasonCode
  SetFour(&body[10], 1);        // grpLeaderHi
  SetFour(&body[14], 2);        // grpLeaderLo
  serverSends(shortVerb(VB_EndTxnEnhanced, body));
  unsigned char vote = 2, defVote = 0;
  unsigned short reason = 0x1234, defReason = 0;
  unsigned long long leader = 0;
  ASSERT_EQ(cuEndTxnEnhanced(sess, &vote, &reason, &defVote, &defReason, &leader), 0);
  EXPECT_EQ(vote, 2);
  EXPECT_EQ(reason, 0x0123);
  EXPECT_EQ(defVote, 1);
  EXPECT_EQ(defReason, 0x0456);
  // The two halves join as 1 * 4294967296 + 2.
  EXPECT_EQ(leader, 4294967298ull);
  Bytes want = shortVerb(VB_EndTxnEnhanced, Bytes(24));
  want[4] = 2;
  SetTwo(&want[5], 0x1234);
  // Byte 12 of the verb holds the version, 1. Apart from the vote and reason, the rest of the
  // request body stays zero.
  SetTwo(&want[12], 1);
  EXPECT_EQ(clientSent(), want);

  // An answer of another verb leaves every output alone.
  serverSends(shortVerb(VB_EndTxn, {1, 0}));
  // The outputs still hold the first answer's values, so an unwanted write by the refused answer
  // would show in the checks below.
  EXPECT_EQ(cuEndTxnEnhanced(sess, &vote, &reason, &defVote, &defReason, &leader),
            RC_SESSION_FAILURE);
  EXPECT_EQ(leader, 4294967298ull);
  EXPECT_EQ(defReason, 0x0456);
}

TEST_F(CuTxnTest, BeginTxnEnhancedSplitsTheBytesAndGatesFilesOnly) {
  struct Case {
    unsigned long long bytes;
    unsigned char filesOnly;
    bool bit18;
    unsigned wantHi, wantLo;
    unsigned char wantFlag;
  };
  // The byte count is split into 32-bit halves: 4294967296 gives 1 and 0, one less gives 0 and
  // 0xffffffff. In the last case files-only is requested without the capability, and the call
  // still succeeds but sends the flag as 0.
  const Case kCases[] = {
      {4294967296ull, 0, false, 1, 0, 0},
      {4294967295ull, 1, true, 0, 0xffffffffu, 1},
      {0x123456789abcdefull, 1, false, 0x01234567u, 0x89abcdefu, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    setFuncMap(c.bit18 ? std::initializer_list<unsigned>{CU_FUNC_TXN_FILES_ONLY}
                       : std::initializer_list<unsigned>{});
    ASSERT_EQ(cuBeginTxnEnhanced(sess, c.bytes, c.filesOnly), 0);
    Bytes want = shortVerb(VB_BeginTxnEnhanced, Bytes(16));
    SetFour(&want[4], c.wantHi);
    SetFour(&want[8], c.wantLo);
    want[12] = c.wantFlag;
    EXPECT_EQ(clientSent(), want);
  }
  ASSERT_EQ(cuBeginTxn(sess), 0);
  EXPECT_EQ(clientSent(), (Bytes{0, 4, 0x12, 0xA5}));
}

TEST_F(CuTxnTest, ConfirmAnswers) {
  struct Case {
    const char* what;
    Bytes answer;
    int want;
  };
  Bytes longest(32768 - 4, 0x5a);  // the longest verb a session without large buffers takes
  const Case kCases[] = {
      {"yes", shortVerb(VB_ConfirmResp, {1}), 0},
      {"no", shortVerb(VB_ConfirmResp, {2}), RC_CONFIRM_REFUSED},
      {"other byte", shortVerb(VB_ConfirmResp, {0}), RC_CONFIRM_REFUSED},
      {"EndTxn", shortVerb(VB_EndTxn, {2, 2}), RC_SESSION_FAILURE},
      // A verb much longer than a small answer buffer lands whole in the
      // confirm's own buffer and is refused as out of sequence.
      {"longest verb", shortVerb(VB_PSQryResp, longest), RC_SESSION_FAILURE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Nothing reads the socket until cuConfirm runs, so even the 32768-byte answer must fit in the
    // socket's buffer or this write would block.
    serverSends(c.answer);
    EXPECT_EQ(cuConfirm(sess), c.want);
    EXPECT_EQ(clientSent(), (Bytes{0, 4, 0x09, 0xA5}));
    // The flag must be off again on every way out, including refusals, or later receives on this
    // session would run in the wrong mode.
    EXPECT_EQ(sess->sessGetBool(sess, SESS_CALLER_RECV_BUFFER), 0);
  }
}

TEST_F(CuTxnTest, RepliesWithoutLendingLeaveTheSendBufferAlone) {
  unsigned char* buffer = sess->sessGetBufferP(sess);
  ASSERT_NE(buffer, nullptr);
  // The longest verb sent below is 7 bytes, so a verb built in the session's buffer would
  // overwrite part of this pattern.
  std::memset(buffer, 0x77, 16);
  struct Case {
    const char* what;
    std::function<int()> call;
    Bytes want;
  };
  const Case kCases[] = {
      {"ConfirmResp", [&] { return cuConfirmResp(sess, 2); }, {0, 5, 0x0A, 0xA5, 2}},
      {"ConfirmRespNum", [&] { return cuConfirmRespNum(sess, 1, 0x0102); },
       {0, 7, 0x56, 0xA5, 1, 1, 2}},
      {"MediaMountResp", [&] { return cuMediaMountResp(sess, 4); }, {0, 5, 0x58, 0xA5, 4}},
      {"EndTxnResp", [&] { return cuEndTxnResp(sess, 2, 1); }, {0, 6, 0x54, 0xA5, 2, 1}},
      {"Confirm",
       [&] {
         // Only cuConfirm waits for an answer, so it is queued inside the call itself. The replies
         // before it are sent without anything to read.
         serverSends(shortVerb(VB_ConfirmResp, {1}));
         return cuConfirm(sess);
       },
       {0, 4, 0x09, 0xA5}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(clientSent(), c.want);
    EXPECT_EQ(Bytes(buffer, buffer + 16), Bytes(16, 0x77));
  }
}

}  // namespace
