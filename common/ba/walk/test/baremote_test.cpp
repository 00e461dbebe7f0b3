/*
 * Runs baHandleRemote against a peer that plays the agent on a remote node and answers each
 * request verb with a scripted list of verbs. The helpers at the top build those verbs byte by
 * byte, and a recording callback keeps the codes, failure reasons and timer records that the run
 * reports. Since the session to the peer stays open between requests, the tests also check when it
 * is shared, when it ends and what reaches the peer. The peer's records can lag behind the calls,
 * so some checks wait for them.
 */
#include "common/ba/walk/baremote.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/status/txnblock.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/iccutxn.h"
#include "common/cu/iccuval.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/signon/client2client.h"
#include "common/testsupport/c2cpeer.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/testhooks.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/loginrec.h"
#include "common/ut/verbcodes.h"

namespace {

using testsupport::C2CPeer;
using Verb = std::vector<unsigned char>;

// The peer and the login hook both use this, so that the sign-on succeeds.
constexpr char kPassword[] = "SECRET";

// Cuts a verb out of its larger buffer by the length in its own header. A value of 8 in byte 2
// marks the long header, with a four-byte length at offset 8; otherwise the length is the two
// bytes at the start.
Verb sized(const unsigned char* v) {
  return Verb(v, v + (v[2] == 8 ? GetFour(v + 8) : GetTwo(v)));
}
Verb confirm() {
  unsigned char v[64] = {};
  iccuInitVerb(v, VB_diConfirm, 14, 1);
  return sized(v);
}
Verb endTxn(unsigned char vote, int reason) {
  unsigned char v[64] = {};
  iccuPackEndTxn(v, vote, reason);
  return sized(v);
}
// An object result as the agent builds it: fs, hl, ll texts and a result code.
Verb backupResp(short result) {
  unsigned char v[512] = {};
  constexpr unsigned kVar = 54;
  // The fixed part ends at kVar. Each text is stored from there on, and its reference goes into
  // the fixed part at 14, 18 or 22.
  iccuInitVerb(v, VB_diBackupResp, kVar, 1);
  iccuPutText(v, 14, kVar, "/remote");
  iccuPutText(v, 18, kVar, "/dir");
  iccuPutText(v, 22, kVar, "/file");
  // Offset 35 is odd, so the result is stored bytewise in network order and not through a short
  // pointer.
  SetTwo(v + 35, static_cast<unsigned short>(result));
  return sized(v);
}
// Statistics of the remote operation: the kind byte, its byte total, its
// transfer rate and the operation kind.
Verb statsNew(unsigned char tsType, unsigned long long total, unsigned long long rate,
              unsigned char funcType, unsigned examined, unsigned char elapsedSec = 5) {
  unsigned char v[512] = {};
  iccuInitVerb(v, VB_diStatsNew, 457, 1);
  v[14] = funcType;
  SetFour(v + 15, examined);
  v[31 + 6] = elapsedSec;  // seconds since the remote operation began
  // The 64-bit figures travel as two four-byte halves, the high one first: a total of 2000 puts 0
  // at offset 62 and 2000 at 66.
  SetFour(v + 38, static_cast<unsigned>(rate >> 32));
  SetFour(v + 42, static_cast<unsigned>(rate));
  SetFour(v + 62, static_cast<unsigned>(total >> 32));
  SetFour(v + 66, static_cast<unsigned>(total));
  v[184] = tsType;
  return sized(v);
}
Verb unknownVerb() {
  unsigned char v[64] = {};
  iccuInitVerb(v, VB_diIdentify, 46, 1);  // a verb out of place here
  return sized(v);
}

struct Seen {
  std::vector<int> codes;
  std::vector<int> failureRcs;  // code 66's reasons
  // The user's answer to a confirmation, which a test changes to play an abort.
  int answerOn68 = RC_CONTINUE;
  struct Timer {
    uint32_t kind;
    uint64_t bytes;
    double elapsedUsec;
    uint8_t currentObject;
    // Comparing the doubles exactly works because the tests use whole seconds, such as 3e6
    // microseconds.
    bool operator==(const Timer& o) const {
      return kind == o.kind && bytes == o.bytes && elapsedUsec == o.elapsedUsec &&
             currentObject == o.currentObject;
    }
  };
  std::vector<Timer> timers;  // code 67's records
};

// The callback data is the fixture's Seen. What the item points to depends on the code, so it is
// read only for 66 and, as a timer record, for 67.
int record(int code, TxnBlock* item, void* data) {
  auto* s = static_cast<Seen*>(data);
  s->codes.push_back(code);
  if (code == 66) s->failureRcs.push_back(item->itemRc);
  if (code == 67) {
    const auto* t = reinterpret_cast<const TxnTimerRec*>(item);
    s->timers.push_back({t->timerKind, t->bytes, t->elapsedUsec, t->currentObject});
  }
  return code == 68 ? s->answerOn68 : RC_CONTINUE;
}

class BaRemoteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psSetThreadMode(1);
    // Without this, a write to a connection the peer has closed would kill the test process
    // instead of returning an error.
    signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
    // The locale is fixed before the messages are loaded, because one test looks for their English
    // text in the log.
    setlocale(LC_ALL, "C");
    dir_.setEnv("LANG", "C");
    ASSERT_EQ(logtest::startMessages(), 0);
    commMutexInit();
    commInitGlobalFuncTable();
    sessGlobalInit();
    opts_.opt.COMMMETHOD = 1;
    snprintf(opts_.opt.NODENAME, sizeof opts_.opt.NODENAME, "%s", "LOCAL");
    // Supplies the password only when one is asked for, and limits it to the caller's buffer.
    // Other login requests are answered with 0 and left unchanged.
    testhooks::setLoginHook([](unsigned short type, loginStruct_t* login) {
      if (type == LOGIN_TYPE_PSWD_NEEDED)
        snprintf(login->needed.password, login->needed.capacity, "%s", kPassword);
      return 0;
    });
    // Started before the request is filled in, since the port put into it below is known only from
    // the running peer.
    ASSERT_TRUE(peer_.start());
    sess_ = new_SessionObject(&opts_, 0);
    ASSERT_NE(sess_, nullptr);
    bo_.sess = sess_;
    bo_.callback = record;
    bo_.callbackData = &seen_;
    spec_.fileSpec = fmNewFileSpec("/home", "/user", "/*");
    snprintf(spec_.remoteNodeName, sizeof spec_.remoteNodeName, "REMOTE");
    snprintf(spec_.remoteNodeHlAddress, sizeof spec_.remoteNodeHlAddress, "127.0.0.1");
    snprintf(spec_.remoteNodeLlAddress, sizeof spec_.remoteNodeLlAddress, "%d",
             peer_.daemonPort());
  }
  void TearDown() override {
    // The remote session ends first, while the local session and the peer it talks to still exist.
    baEndRemote(&bo_);
    fmDeleteFileSpec(spec_.fileSpec);
    delete_SessionObject(sess_);
    testhooks::reset();
    sessGlobalDestroy();
    logtest::stopMessages();
  }
  // The diResponse answers the agent received, in order.
  std::vector<int> responses() {
    std::vector<int> out;
    for (const Verb& v : peer_.receivedVerbs())
      if (iccuVerbCode(v.data()) == VB_diResponse) out.push_back(GetTwo(v.data() + 14));
    return out;
  }
  // The peer may record an answer only after baHandleRemote has returned, so tests wait for the
  // expected number before they read the list.
  bool waitResponses(size_t n) {
    return peer_.waitFor(
        [n](const std::vector<unsigned>& r) { return C2CPeer::count(r, VB_diResponse) >= n; }, 10);
  }

  testsupport::TempDir dir_;
  logtest::ErrorLogCapture log_;
  clientOptions opts_{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  C2CPeer peer_{kPassword};
  Sess_o* sess_ = nullptr;
  Seen seen_;
  backupPrivObject_t bo_{};
  backupSpec spec_{};
};

TEST_F(BaRemoteTest, ConfirmationsAnswerGoOnUntilTheUserAborts) {
  peer_.script(VB_diBackup, {confirm(), endTxn(1, 0)});
  EXPECT_EQ(baHandleRemote(&bo_, &spec_), 0);
  ASSERT_TRUE(waitResponses(1));
  // An answer of 1 means go on and 2 means abort.
  EXPECT_EQ(responses(), std::vector<int>({1}));
  EXPECT_EQ(std::count(seen_.codes.begin(), seen_.codes.end(), 68), 1);

  seen_.answerOn68 = RC_ABORT;
  // The abort goes to the agent as the answer. The result still comes from the end of transaction
  // that follows, which is clean here, hence 0.
  EXPECT_EQ(baHandleRemote(&bo_, &spec_), 0);
  ASSERT_TRUE(waitResponses(2));
  EXPECT_EQ(responses(), std::vector<int>({1, 2}));
}

TEST_F(BaRemoteTest, RemoteObjectFailureEndsTheRunFailedAndIsLogged) {
  // The transaction itself ends cleanly, so the failed result can only come from the object's
  // return code 12.
  peer_.script(VB_diBackup, {backupResp(12), endTxn(1, 0)});
  EXPECT_EQ(baHandleRemote(&bo_, &spec_), RC_REMOTE_BACKUP_FAILED);
  EXPECT_EQ(seen_.failureRcs, std::vector<int>({12}));
  const std::string logged = log_.text();
  EXPECT_NE(logged.find("QBS5281E The backup on remote node REMOTE at 127.0.0.1"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("Return code 12."), std::string::npos) << logged;
}

TEST_F(BaRemoteTest, EndOfTransactionDecidesTheResult) {
  struct Case {
    const char* name;
    unsigned char vote;
    int reason;
    int want;
    std::vector<int> wantFailures;
  };
  // A reason fails the run even with vote 1. Vote 2 without a reason is reported as a failure with
  // reason 0, but the call returns RC_CONTINUE.
  const Case kCases[] = {
      {"clean", 1, 0, 0, {}},
      {"abort vote without reason", 2, 0, RC_CONTINUE, {0}},
      {"reason given", 1, 17, RC_REMOTE_BACKUP_FAILED, {17}},
  };
  for (const Case& c : kCases) {
    C2CPeer peer(kPassword);
    ASSERT_TRUE(peer.start());
    peer.script(VB_diBackup, {endTxn(c.vote, c.reason)});
    // Each case has a peer of its own on another port. The open session would otherwise be used
    // again and the new address never tried.
    baEndRemote(&bo_);
    snprintf(spec_.remoteNodeLlAddress, sizeof spec_.remoteNodeLlAddress, "%d",
             peer.daemonPort());
    seen_ = Seen{};
    EXPECT_EQ(baHandleRemote(&bo_, &spec_), c.want) << c.name;
    EXPECT_EQ(seen_.failureRcs, c.wantFailures) << c.name;
    EXPECT_EQ(bo_.remoteOpen, 1) << c.name << ": the session stays for the next request";
  }
}

TEST_F(BaRemoteTest, RequestsShareOneSessionUntilTheFinishedOne) {
  peer_.script(VB_diBackup, {endTxn(1, 0)});
  ASSERT_EQ(baHandleRemote(&bo_, &spec_), 0);
  ASSERT_EQ(baHandleRemote(&bo_, &spec_), 0);
  // The flag takes effect after the request: the third backup is still sent, and then the session
  // is closed.
  spec_.remoteFinished = 1;
  ASSERT_EQ(baHandleRemote(&bo_, &spec_), 0);
  EXPECT_EQ(bo_.remoteOpen, 0);
  std::vector<unsigned> got = peer_.received();
  EXPECT_EQ(C2CPeer::count(got, VB_diIdentify), 1u) << "one session for all three";
  EXPECT_EQ(C2CPeer::count(got, VB_diBackup), 3u);
}

TEST_F(BaRemoteTest, AbortRequestKillsTheRemoteProcessAndEndsTheSession) {
  peer_.script(VB_diKillProcess, {endTxn(1, 0)});
  // A nonzero abort code turns the request into a kill: no backup verb is sent and the user is not
  // asked to confirm anything.
  spec_.remoteAbortCode = 7;
  EXPECT_EQ(baHandleRemote(&bo_, &spec_), 0);
  std::vector<unsigned> got = peer_.received();
  EXPECT_EQ(C2CPeer::count(got, VB_diKillProcess), 1);
  EXPECT_EQ(C2CPeer::count(got, VB_diBackup), 0u);
  EXPECT_EQ(std::count(seen_.codes.begin(), seen_.codes.end(), 68), 0);
  EXPECT_EQ(bo_.remoteOpen, 0);
}

TEST_F(BaRemoteTest, DeletingTheBackupObjectEndsItsRemoteSession) {
  peer_.script(VB_diBackup, {endTxn(1, 0)});
  // Deleting frees the object, so a heap copy is used and not the fixture's member. The copy opens
  // the session, which leaves bo_ without one for TearDown.
  auto* bo = new backupPrivObject_t(bo_);
  ASSERT_EQ(baHandleRemote(bo, &spec_), 0);
  ASSERT_EQ(bo->remoteOpen, 1);
  baDeleteBackupObj(bo);
  EXPECT_TRUE(peer_.waitFor(
      [](const std::vector<unsigned>& r) { return C2CPeer::count(r, VB_diDisconnect) == 1; }, 10));
}

// The remote figures go into the operation's status block; a progress
// report tells the bytes moved and the time passed since the previous one
// (the remote's figures run from its start), the final report also sets the
// operation kind and rates.
TEST_F(BaRemoteTest, RemoteStatisticsFillTheStatusBlock) {
  // The totals run from the remote's start: 1000 bytes after 3 seconds, then 1500 after 5. The
  // second report therefore tells 500 bytes and 2 seconds. The final record, of kind 2, makes no
  // timer report.
  peer_.script(VB_diBackup, {statsNew(1, 1000, 0, 0, 3, 3), statsNew(1, 1500, 0, 0, 4, 5),
                             statsNew(2, 2000, 77, 9, 6, 6), endTxn(1, 0)});
  DccBackupController ctl;
  ctl.taskStatus = new DccTaskStatus(sess_, 0);
  ASSERT_EQ(ctl.taskStatus->ccInitTaskStatus(1, nullptr, nullptr), 0);
  spec_.controller = &ctl;
  EXPECT_EQ(baHandleRemote(&bo_, &spec_), 0);
  // The controller lives on this test's stack, so the request must not keep pointing to it.
  spec_.controller = nullptr;
  const std::vector<Seen::Timer> want = {{TXN_TIMER_DATA, 1000, 3e6, 1},
                                         {TXN_TIMER_DATA, 500, 2e6, 1}};
  EXPECT_EQ(seen_.timers, want);
  DccStatusBlock* b = ctl.taskStatus->ccGetStatusBlock();
  ASSERT_NE(b, nullptr);
  // The block holds the remote's latest running figures, not sums over the reports: 2000 bytes and
  // 6 objects examined.
  EXPECT_EQ(b->totalBytes, 2000u);
  EXPECT_EQ(b->objectsExamined, 6u);
  EXPECT_EQ(b->funcType, 9);
  EXPECT_EQ(b->transferRate, 77.0);
}

TEST_F(BaRemoteTest, UnknownVerbIsAProtocolError) {
  // No end of transaction follows in the script, so the error has to come from the unexpected verb
  // itself.
  peer_.script(VB_diBackup, {unknownVerb()});
  EXPECT_EQ(baHandleRemote(&bo_, &spec_), RC_PROTOCOL_ERROR);
  EXPECT_EQ(baHandleRemote(nullptr, &spec_), RC_INVALID_PARM);
}

}  // namespace
