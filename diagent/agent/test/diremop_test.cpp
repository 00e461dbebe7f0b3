// Remote operations from the browser: the listing against the stand-in
// server's scripted operations, the watch request's reader, the browser's
// cancel forwarded to the server, and the status output's report of a
// begun operation. The browser is a stand-in session that keeps what the
// agent sends.
#include "diagent/agent/diremop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/objects/nasobj.h"
#include "common/ba/objects/remmon.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"
#include "common/testsupport/backuprun.h"
#include "common/testsupport/enginefixture.h"
#include "common/unx/anchor.h"
#include "common/testsupport/msgrecord.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/dstimer.h"
#include "diagent/agent/dibstatus.h"
#include "diagent/dicu/dicuremop.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;
using testsupport::EngineFixture;

// Verb codes as Received::code reports them. Each Qry, Begin and Cancel response has its own code,
// while kEndTxn closes a listing whether it succeeded or not.
constexpr unsigned kQryResp = 0x17b00, kEndTxn = 0x10c00, kBeginResp = 0x17700,
                   kCancelResp = 0x17c00, kConfirm = 0x10d00;
// Where the variable area starts in the two responses, which is also the length of their fixed
// parts: the 16 zero bytes checked at 86 end at 102, and those at 74 end at 90. Offsets stored in
// a response count from here, not from the start of the verb.
constexpr unsigned kQryRespVar = 102, kBeginRespVar = 90;

// The browser's requests (fixed parts after the 12-byte header), their
// variable areas where the browser puts them.
Verb listing(const std::string& node, unsigned mover) {
  // The node takes four bytes at 14, an offset and a length of two bytes each, so the mover
  // follows at 18.
  return Verb(0x17a00, 24).u16(12, 1).ucs(14, node).u8(18, mover).u8(19, 1);
}
// The version is a parameter so that a test can send one the agent refuses. The token goes in as
// raw bytes, and callers wrap it with block() when the length byte is wanted.
Verb cancel(const std::string& token, unsigned version = 1) {
  return Verb(0x17900, 22).u16(12, version).bin(14, token);
}
Verb watch(const std::string& token, unsigned mover, unsigned op) {
  return Verb(0x17800, 24).u16(12, 1).bin(14, token).u8(18, mover).u8(19, op);
}
// A token as the server's block holds it: its length, then its bytes.
std::string block(const std::string& t) { return std::string(1, static_cast<char>(t.size())) + t; }

// The reason is two bytes here. The cancel response carries its reason in one byte at 15, so its
// tests check the fields themselves.
void expectEnd(const Received& r, unsigned vote, unsigned reason) {
  EXPECT_EQ(r.code, kEndTxn);
  EXPECT_EQ(r.u8(14), vote);
  EXPECT_EQ(r.u16(15), reason);
}

// Each test calls start() with its own server profile before anything that uses fx, which is null
// until then. The fake browser session needs no start.
class RemoteOps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void start(const std::string& profile) {
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH, profile, false);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
  }
  // Sends one listing request and returns copies of the answers, so a result outlives the clearing
  // of fake.sent by the next call. The return code is expected to be 0 even when nothing matches:
  // the outcome is told by the closing verb alone.
  std::vector<Received> run(const Verb& v) {
    fake.sent.clear();
    fake.place(v);
    void* word = nullptr;
    EXPECT_EQ(diQryRemoteOperations(fx->session(), &fake.sess, &word), 0);
    std::vector<Received> out;
    for (size_t i = 0; i < fake.sent.size(); ++i) out.push_back(fake.at(i));
    return out;
  }
  std::unique_ptr<EngineFixture> fx;
  FakeSess fake;
};

// With no remoteop line in the profile the closing verb is the only answer, with vote 2 and reason
// 2.
TEST_F(RemoteOps, NoOperationClosesWithNoMatch) {
  start("");
  const std::vector<Received> got = run(listing("", 0));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 2);
}

TEST_F(RemoteOps, ListingTranslatesTheOperationTypes) {
  // Read against kWant, a line holds token, process number, status, percent, node, mover and the
  // server's operation type. The type is translated together with the mover: type 1 becomes 14 for
  // mover 3 but 18 for mover 1.
  start(
      "remoteop 1234567|42|1|50|NAS1|3|1\n"
      "remoteop tokB|43|2|100|NAS2|1|1\n"
      "remoteop tokC|44|1|10|NAS3|3|5\n"
      "remoteop tokD|45|1|10|NAS3|3|3\n");
  // Rows stand in the order of the profile lines, since the answers are compared by index.
  struct Want {
    unsigned pid, mover, kind;
    const char* node;
  };
  const Want kWant[] = {{42, 3, 14, "NAS1"}, {43, 1, 18, "NAS2"}, {44, 3, 5, "NAS3"},
                        {45, 3, 22, "NAS3"}};
  // Whatever node or mover the browser names, the same operations come.
  for (const Verb& req : {listing("", 0), listing("OTHER", 7)}) {
    const std::vector<Received> got = run(req);
    // Four operations and the closing verb.
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const Received& r = got[i];
      EXPECT_EQ(r.code, kQryResp);
      EXPECT_EQ(r.u16(12), 1u);
      EXPECT_EQ(r.u32(14), kWant[i].pid);
      EXPECT_EQ(r.u8(29), kWant[i].mover);
      EXPECT_EQ(r.u8(30), kWant[i].kind);
      EXPECT_EQ(r.ucs(75, kQryRespVar), kWant[i].node);
      EXPECT_EQ(r.bytes.substr(86, 16), std::string(16, '\0'));
    }
    // The token goes with its length byte: a first byte of 7, 8 bytes.
    const Received& first = got[0];
    // The two bytes at 25 are the token's offset in the variable area and the two at 27 its
    // length: 1 length byte and 7 characters make 8.
    EXPECT_EQ(first.u16(27), 8u);
    EXPECT_EQ(first.bytes.substr(kQryRespVar + first.u16(25), 8), block("1234567"));
    EXPECT_EQ(first.u8(79), 1u);   // status
    EXPECT_EQ(first.u8(80), 50u);  // percent
    EXPECT_EQ(got[1].u8(80), 100u);
    expectEnd(got[4], 1, 0);
  }
}

// Needs no server: the reader works on the placed verb alone. It hands back the token as a
// length-prefixed block, with mover and operation type as single bytes.
TEST(RemoteOpCodec, WatchRequest) {
  FakeSess fake;
  unsigned char token[DICU_PROC_TOKEN_BLOCK];
  uint8_t mover = 0, op = 0;
  fake.place(watch(block("abc"), 3, 14));
  ASSERT_EQ(dicuGetRemoteOpProgressRequest(&fake.sess, token, &mover, &op), RC_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(token), 4), block("abc"));
  // The array was not initialised, so this zero was put there by the reader behind the token's
  // four bytes.
  EXPECT_EQ(token[4], 0);
  EXPECT_EQ(mover, 3);
  EXPECT_EQ(op, 14);
  // A whole block is taken; one byte more is refused, never copied.
  fake.place(watch(std::string(32, 'x'), 3, 14));
  // The limit is on the size of the field, not on its first byte: 'x' as a length would be 120,
  // yet 32 bytes are taken.
  EXPECT_EQ(dicuGetRemoteOpProgressRequest(&fake.sess, token, &mover, &op), RC_OK);
  fake.place(watch(std::string(33, 'x'), 3, 14));
  EXPECT_EQ(dicuGetRemoteOpProgressRequest(&fake.sess, token, &mover, &op), RC_SESSION_FAILURE);
  // The previous call left 32 'x' in the array, so the zeros show that a refusal clears the
  // caller's block.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(token), sizeof token), std::string(32, '\0'));
}

// A cancel the server turns down is still answered, with vote 2 and the server's reason, and the
// reason is also the return code. A request that cannot be read gets an error code and no answer
// at all.
TEST_F(RemoteOps, CancelForwardedToTheServer) {
  start("remoteop tokA|42|1|50|NAS1\n");
  struct Case {
    const char* what;
    std::string verb;
    int rc;
    bool answered;
    unsigned vote, reason;
  };
  const Case kCases[] = {
      {"taken", cancel(block("tokA")).bytes(), RC_OK, true, 1, 0},
      {"unknown token", cancel(block("tokZ")).bytes(), 2, true, 2, 2},
      {"another version", cancel(block("tokA"), 2).bytes(), RC_PROTOCOL_ERROR, false, 0, 0},
      {"another verb", ditest::responseVerb(1), RC_PROTOCOL_ERROR, false, 0, 0},
      {"token over the block", cancel(std::string(33, 'x')).bytes(), RC_SESSION_FAILURE, false, 0,
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fake.sent.clear();
    fake.place(c.verb);
    // The 64-bit number comes back as two 32-bit halves, high half first: 0x100000002 gives 1 at
    // offset 16 and 2 at 20.
    EXPECT_EQ(dicuRemoteOpCancel(fx->session(), &fake.sess, 0x100000002ull), c.rc);
    ASSERT_EQ(fake.sent.size(), c.answered ? 1u : 0u);
    // Nothing was sent, so there is no verb at index 0 to look at.
    if (!c.answered) continue;
    const Received r = fake.at(0);
    EXPECT_EQ(r.code, kCancelResp);
    EXPECT_EQ(r.bytes.size(), 40u);
    EXPECT_EQ(r.u16(12), 1u);
    EXPECT_EQ(r.u8(14), c.vote);
    EXPECT_EQ(r.u8(15), c.reason);
    EXPECT_EQ(r.u32(16), 1u);
    EXPECT_EQ(r.u32(20), 2u);
  }
}

// Time stands still unless a test moves it. It is not reset between tests, so it only goes
// forward.
long gNow = 1000;
long fakeClock() { return gNow; }

// Adds the message catalogue and a clock under the test's control. The static SetUpTestSuite hides
// the one in RemoteOps, so it has to call psNlsInit itself.
class RemoteOpStatus : public RemoteOps {
 protected:
  static void SetUpTestSuite() {
    psNlsInit();
    const char* b = getenv("RVQ_TEST_BUILD_DIR");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(testsupport::startMessages(std::string(b) + "/common/nls"), 0);
  }
  static void TearDownTestSuite() { testsupport::stopMessages(); }
  void SetUp() override { dsTimerSetClock(fakeClock); }
  // The clock is global to the process; left in place it would go on serving the tests that run
  // afterwards.
  void TearDown() override { dsTimerSetClock(nullptr); }
};

// The response is built from the tasklet message: the profile scripts no operation, yet one begin
// response goes out.
TEST_F(RemoteOpStatus, BegunOperationReported) {
  start("");
  DdiBStatusOutput out(fx->session(), &fake.sess);
  DccStatusBlock sb(1, nullptr);
  DccTaskletMsgRemoteOperation msg(nullptr, TM_REMOTE_OPERATION);
  msg.subID = TM_SUB_REMOTE_RESTORE;
  msg.opState = 1;
  msg.opKind = 3;
  msg.opNumber = 77;
  // Length byte 3, then the three characters; the rest of the block is zero. The response carries
  // the 4 bytes that count.
  unsigned char tok[TM_OP_ID_BLOCK_SIZE] = {3, 'a', 'b', 'c'};
  ASSERT_EQ(msg.ccSetIdBlock(tok), 0);
  ASSERT_EQ(ccSetString("/vol1", &msg.srcFsName), 0);
  ASSERT_EQ(ccSetString("NAS1", &msg.opText1), 0);
  msg.opBytes = 0x300000004ull;
  msg.opFlag1 = 1;
  msg.opFlag2 = 9;
  msg.opFlags = 2;
  EXPECT_EQ(out.ccStatusOutput(&sb, &msg), RC_CONTINUE);
  ASSERT_EQ(fake.sent.size(), 1u);
  const Received r = fake.at(0);
  EXPECT_EQ(r.code, kBeginResp);
  EXPECT_EQ(r.u32(14), 77u);
  EXPECT_EQ(r.u16(27), 4u);
  EXPECT_EQ(r.bytes.substr(kBeginRespVar + r.u16(25), 4), block("abc"));
  EXPECT_EQ(r.u8(29), 1u);   // always reported as mover 1
  EXPECT_EQ(r.u8(30), 20u);  // operation type 3
  // The translated type is also written back into the message, so the caller's opKind changes from
  // 3 to 20.
  EXPECT_EQ(msg.opKind, 20u);
  EXPECT_EQ(r.ucs(31, kBeginRespVar), "/vol1");
  EXPECT_EQ(r.u32(35), 0u);  // an empty text: offset and length 0
  // The byte count is split like the number in a cancel response: 0x300000004 gives 3 and then 4.
  EXPECT_EQ(r.u32(55), 3u);
  EXPECT_EQ(r.u32(59), 4u);
  EXPECT_EQ(r.ucs(63, kBeginRespVar), "NAS1");
  EXPECT_EQ(r.u32(67), 0u);
  EXPECT_EQ(r.u8(71), 1u);
  EXPECT_EQ(r.u8(72), 9u);
  EXPECT_EQ(r.u8(73), 2u);
  EXPECT_EQ(r.bytes.substr(74, 16), std::string(16, '\0'));
}

TEST_F(RemoteOpStatus, BrowserCancelReachesTheServer) {
  start("remoteop tokA|42|1|50|NAS1\n");
  struct Case {
    const char* what;
    std::string token;
    int rc;
    unsigned vote;
  };
  // An accepted cancel comes out of the periodic update as RC_ABORT, although dicuRemoteOpCancel
  // returns RC_OK for it. A refused one passes the server's 2 on.
  const Case kCases[] = {{"taken", "tokA", RC_ABORT, 1}, {"refused", "tokZ", 2, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fake.sent.clear();
    DdiBStatusOutput out(fx->session(), &fake.sess);
    DccStatusBlock sb(1, nullptr);
    sb.totalBytes = 5;
    out.initBStatusOutput(5);
    // The browser's reply to the confirm, queued beforehand because the update sends the confirm
    // and reads the reply within one call.
    fake.toRecv = {cancel(block(c.token)).bytes()};
    // Makes the confirm due: the clock would otherwise still show the time at which the output was
    // set up.
    gNow += 5;
    EXPECT_EQ(out.ccPeriodicUpdate(&sb), c.rc);
    ASSERT_EQ(fake.sent.size(), 2u);
    EXPECT_EQ(fake.at(0).code, kConfirm);
    const Received r = fake.at(1);
    EXPECT_EQ(r.code, kCancelResp);
    EXPECT_EQ(r.u8(14), c.vote);
    EXPECT_EQ(r.u32(20), 5u);
  }
}

void noSleep(unsigned) {}
// Atomic because several threads advance it, each look adding 10.
std::atomic<long> gMoving{100000};

// The watch through the controller: the server's progress script runs to
// its end, or the browser cancels at the first confirm.
TEST_F(RemoteOpStatus, WatchRunsToTheOperationsEnd) {
  // The script has three steps, parted by semicolons; the last repeats the 250 of the second and
  // differs only in its second number, 2 instead of 1.
  start("funcmap " + testsupport::funcMapHex({29}) +
        "\nremoteop tokA|42|1|0|NAS1\nremoteprogress tokA|100,1,0,0;250,1,0,0;250,2,0,0\n");
  // The anchor is shared by the whole process, so one that already exists is kept and used as it
  // is.
  if (GAnchorP == nullptr) {
    GAnchorP = new DccAnchor;
    GAnchorP->store(ANCHOR_THREAD_MGR, testsupport::engineThreadManager());
  }
  nasInstallPipelineCalls();
  // Takes the wait out of the watch. The earlier delay function is kept and put back at the end of
  // the test.
  const remDelay_t prev = remSetDelay(noSleep);
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    int rc;
    bool cancelled;
  };
  const Case kCases[] = {
      {"to the end", {ditest::responseVerb(1), ditest::responseVerb(1), ditest::responseVerb(1)},
       RC_OK, false},
      {"cancelled", {cancel(block("tokA")).bytes()}, RC_ABORT, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fake.sent.clear();
    fake.toRecv.assign(c.answers.begin(), c.answers.end());
    // Mover 1 with type 18 is the translated pair, as the listing reports it to the browser, not
    // the server's own type.
    fake.place(watch(block("tokA"), 1, 18));
    void* word = nullptr;
    // Every look at the clock finds the confirm period gone; the
    // controller's threads look at it too.
    dsTimerSetClock([] { return gMoving += 10; });
    EXPECT_EQ(diRemoteOpProgress(fx->session(), &fake.sess, &word), c.rc);
    dsTimerSetClock(fakeClock);
    bool sawCancelResp = false;
    // How many confirms go out depends on how often the threads look at the clock, so the cancel
    // response is searched for, not expected at a fixed index.
    for (size_t i = 0; i < fake.sent.size(); ++i) sawCancelResp |= fake.at(i).code == kCancelResp;
    EXPECT_EQ(sawCancelResp, c.cancelled);
    EXPECT_FALSE(fake.sent.empty());
  }
  remSetDelay(prev);
}

}  // namespace
