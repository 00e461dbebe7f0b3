#include "tools/rvqserver/srvremote.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/cu/cuobjset.h"
#include "common/cu/curemote.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"
#include "common/testsupport/srvsession.h"
#include "tools/rvqserver/test/srvclient.h"

namespace {

using srvtest::kNodePswd;

constexpr char kToken[] = "0123456789abcdefghij";  // 20 bytes

TEST(SrvRemoteProfile, RemoteOpLines) {
  struct Case {
    const char* line;
    bool ok;
  };
  const Case kCases[] = {
      {"remoteop tok|42|1|50|NAS1", true},
      {"remoteop tok|42|1|50|", true},
      {"remoteop |42|1|50|NAS1", false},
      {"remoteop 0123456789012345678901234567890x|42|1|50|NAS1", false},  // 32 bytes
      {"remoteop tok|42|1|101|NAS1", false},
      {"remoteop tok|x|1|50|NAS1", false},
      {"remoteop tok|42|1|50", false},
      {"remoteop tok|42|1|50|NAS1|3|2|/vol/a|2", true},
      {"remoteop tok|42|1|50|NAS1|3|2||0", true},
      {"remoteop tok|42|1|50|NAS1|256|2|/vol/a|0", false},
      {"remoteop tok|42|1|50|NAS1|3|2|/vol/a", false},
      {"remoteop tok|42|1|50|NAS1|3|1", true},
      {"remoteop tok|42|1|50|NAS1|3", false},
      {"remoteop tok|42|1|50|NAS1|256|1", false},
      {"remoteop tok|42|3|0|NAS1|3|1||0|12", true},
      {"remoteop tok|42|3|0|NAS1|3|1||0|256", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    SrvProfile p;
    std::string why;
    EXPECT_EQ(srvParseProfile(c.line, &p, &why), c.ok ? RC_OK : RC_INVALID_PARM) << why;
    EXPECT_EQ(p.remoteOps.size(), c.ok ? 1u : 0u);
  }
}

TEST(SrvRemoteProfile, ScriptedListAndLoadLines) {
  struct Case {
    const char* line;
    bool ok;
    size_t sets, steps;
  };
  const Case kCases[] = {
      {"backupset WEEKLY|the weekly set|30|2026-01-05|77|1", true, 1, 0},
      {"backupset WEEKLY||30|2026-01-05|77|0", true, 1, 0},
      {"backupset WEEKLY|x|30|2026-01-05|77|2", false, 0, 0},
      {"backupset WEEKLY|x|30|2026-01-05|0|1", false, 0, 0},
      {"backupset WEEKLY|x|30|2026-01-05|x|1", false, 0, 0},
      {"backupset WEEKLY|x|30|2026-01-05|77", false, 0, 0},
      {"tocload 7:1:3:0 8:1:3:0 9:2:0:0", true, 0, 3},
      {"tocload 7:1:3", false, 0, 0},
      {"tocload 7:1:3:x", false, 0, 0},
      {"tocload ", false, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    SrvProfile p;
    std::string why;
    EXPECT_EQ(srvParseProfile(c.line, &p, &why), c.ok ? RC_OK : RC_INVALID_PARM) << why;
    EXPECT_EQ(p.backupSets.size(), c.sets);
    EXPECT_EQ(p.tocLoad.size(), c.steps);
  }
  struct Line {
    const char* line;
    bool ok;
  } const kNodeLines[] = {
      {"authnode NAS1|NetApp|NASDOM", true},
      {"authnode |NetApp|NASDOM", false},
      {"authnode NAS1|NetApp", false},
      {"remotefs NAS1|/vol/vol0|WAFL|4096|1024", true},
      {"remotefs NAS1||WAFL|4096|1024", false},
      {"remotefs NAS1|/vol/vol0|WAFL|big|1024", false},
      {"remoteprogress tok|100,1,0,0;250,2,0,1", true},
      {"remoteprogress tok|100,1,0", false},
      {"remoteprogress |100,1,0,0", false},
      {"remoteprogress tok|100,256,0,0", false},
      {"remoteprogress tok|", false},
  };
  for (const Line& c : kNodeLines) {
    SrvProfile p;
    std::string why;
    EXPECT_EQ(srvParseProfile(c.line, &p, &why), c.ok ? RC_OK : RC_INVALID_PARM) << c.line;
    EXPECT_EQ(p.authNodes.size() + p.remoteFs.size() + p.remoteProgress.size(), c.ok ? 1u : 0u)
        << c.line;
  }
}

using SrvRemoteTest = srvtest::ClientSessionTest;

TEST_F(SrvRemoteTest, ScriptedOperationAnswersTheClientsVerbs) {
  start(std::string("remoteop ") + kToken +
        "|42|1|50|NAS1\nremoteop other|43|2|100|NAS2|1|4|/vol/b|2\n");
  ASSERT_EQ(signOn(kNodePswd), 0) << server->log();

  ASSERT_EQ(cuSendRemoteOpInit(sess, 1, 1, 0, "pool", "nas1", 0, nullptr), 0);
  uint16_t result = 9, handles = 9;
  ASSERT_EQ(cuGetRemoteOpInitResp(sess, &result, &handles, 0, nullptr), 0) << server->log();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(handles, 0);
  ASSERT_EQ(cuSendRemoteRefNDMPBck(sess), 0);
  const unsigned char extents[] = {0, 1, 2, 3};
  ASSERT_EQ(cuSendRemoteDataRef(sess, sizeof extents, extents), 0);
  ASSERT_EQ(cuSendRemoteOpEndDef(sess, "nas1"), 0);
  auto rec = std::make_unique<RemoteOpRecord>();
  ASSERT_EQ(cuGetRemoteOpEndDefResp(sess, rec.get()), 0) << server->log();
  EXPECT_EQ(rec->processID, 42u);
  EXPECT_EQ(rec->procToken[0], 20);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec->procToken + 1), 20), kToken);
  EXPECT_STREQ(rec->nodeName, "NAS1");

  ASSERT_EQ(cuSendRemoteOpProgress(sess, rec->procToken), 0);
  RemoteOpProgressRec progress{};
  ASSERT_EQ(cuGetRemoteOpProgressResp(sess, &progress), 0) << server->log();
  EXPECT_EQ(progress.processID, 42u);
  EXPECT_EQ(progress.percentComplete, 50);
  EXPECT_EQ(progress.statusQryDelay, CU_REMOTE_DEFAULT_DELAY);  // no bit 29

  ASSERT_EQ(cuSendRemoteOpQry(sess, "*", 1), 0);
  std::string listed;
  int rc = 0;
  for (int i = 0; i < 5 && (rc = cuGetRemoteOpQryResp(sess, rec.get())) == 0; ++i)
    listed += std::to_string(rec->processID) + " " + rec->nodeName + " " +
              std::to_string(rec->remoteMoverType) + "/" + std::to_string(rec->operationType) +
              " " + rec->sourceFsName + " " + std::to_string(rec->valuesToIgnore) + ";";
  EXPECT_EQ(rc, RC_FINISHED);
  EXPECT_EQ(listed, "42 NAS1 0/0  0;43 NAS2 1/4 /vol/b 2;");

  unsigned char block[CU_PROC_TOKEN_BLOCK];
  ASSERT_EQ(cuSetProcToken(block, kToken, strlen(kToken)), 0);
  EXPECT_EQ(cuRemoteOpCancel(sess, block), 0) << server->log();
  ASSERT_EQ(cuSetProcToken(block, "unknown", 7), 0);
  EXPECT_EQ(cuRemoteOpCancel(sess, block), 2) << server->log();

  const uint64_t ids[] = {7, 8};
  ASSERT_EQ(cuSendLoadToc(sess, CU_TOC_LOAD_START, ids, 2, 0, 0), 0);
  uint32_t token = 0;
  uint8_t status = 0, pct = 0;
  uint16_t reason = 9, delay = 0;
  ASSERT_EQ(cuGetLoadTocResp(sess, &token, &status, &reason, &pct, &delay), 0) << server->log();
  EXPECT_EQ(status, 1);
  ASSERT_EQ(cuSendLoadToc(sess, CU_TOC_LOAD_STATE, nullptr, 0, token, 0), 0);
  ASSERT_EQ(cuGetLoadTocResp(sess, &token, &status, &reason, &pct, &delay), 0) << server->log();
  EXPECT_EQ(token, SRV_TOC_TOKEN);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(reason, 0);
  EXPECT_EQ(pct, 100);
  EXPECT_EQ(delay, SRV_REMOTE_STATUS_DELAY);
}

// A scripted operation answers its polls in turn, the last again; the delay
// is the script's with bit 29, and the list query may run in a transaction
// the client opened.
TEST_F(SrvRemoteTest, ScriptedProgressAnswersOnePerPoll) {
  start("funcmap " + testsupport::funcMapHex({29}) +
        "\nremoteop tokA|42|1|0|NAS1\nremoteprogress tokA|100,1,0,0;250,7,12,2\n");
  ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
  unsigned char block[CU_PROC_TOKEN_BLOCK];
  ASSERT_EQ(cuSetProcToken(block, "tokA", 4), 0);
  struct Want {
    uint64_t bytes;
    unsigned status, reason, delay;
  } const kWant[] = {{100, 1, 0, 0}, {250, 7, 12, 2}, {250, 7, 12, 2}};
  for (const Want& w : kWant) {
    ASSERT_EQ(cuSendRemoteOpProgress(sess, block), 0);
    RemoteOpProgressRec p{};
    ASSERT_EQ(cuGetRemoteOpProgressResp(sess, &p), 0) << server->log();
    EXPECT_EQ(p.processID, 42u);
    EXPECT_EQ(p.bytesMoved, w.bytes);
    EXPECT_EQ(p.status, w.status);
    EXPECT_EQ(p.abortReasonCode, w.reason);
    EXPECT_EQ(p.statusQryDelay, w.delay);
  }
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(cuBeginTxn(sess), 0);
    ASSERT_EQ(cuSendRemoteOpQry(sess, "", 0), 0);
    auto rec = std::make_unique<RemoteOpRecord>();
    EXPECT_EQ(cuGetRemoteOpQryResp(sess, rec.get()), 0) << server->log();
    EXPECT_EQ(cuGetRemoteOpQryResp(sess, rec.get()), RC_FINISHED) << server->log();
  }
}

// Between a remote operation's definition and its start, a retrieve is the
// data mover's: nothing streams to the client, and its EndTxn gets the
// server's vote. Once the operation began, a retrieve streams again.
TEST_F(SrvRemoteTest, ARetrieveOfADefinedOperationMovesAtTheServer) {
  start(std::string("remoteop ") + kToken + "|42|1|50|NAS1\n");
  ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
  ASSERT_EQ(cuSendRemoteOpInit(sess, 3, 3, 0, "pool", "nas1", 0, nullptr), 0);
  uint16_t result = 9, handles = 9;
  ASSERT_EQ(cuGetRemoteOpInitResp(sess, &result, &handles, 0, nullptr), 0) << server->log();
  const uint64_t ids[] = {77};
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuObjRtrv(sess, ids, 1, 1, 0), 0);
  const unsigned char extents[20] = {};
  ASSERT_EQ(cuSendRemoteDataRef(sess, sizeof extents, extents), 0);
  unsigned char vote = CU_VOTE_COMMIT, reason = 9;
  ASSERT_EQ(cuEndTxn(sess, &vote, &reason), 0) << server->log();
  EXPECT_EQ(vote, CU_VOTE_COMMIT);
  EXPECT_EQ(reason, 0);

  ASSERT_EQ(cuSendRemoteOpEndDef(sess, "nas1"), 0);
  auto rec = std::make_unique<RemoteOpRecord>();
  ASSERT_EQ(cuGetRemoteOpEndDefResp(sess, rec.get()), 0) << server->log();
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuObjRtrv(sess, ids, 1, 1, 0), 0);
  EXPECT_EQ(cuFlushServerStream(sess), 0) << server->log();
}

TEST(SrvRemoteProfile, RefusalLines) {
  struct Case {
    const char* line;
    bool ok;
    unsigned initResult, refuseAt, reason;
  } const kCases[] = {
      {"remoteinitresult 238", true, 238, 0, 0},
      {"remoteinitresult 65536", false, 0, 0, 0},
      {"imagertrvrefuse 2 41", true, 0, 2, 41},
      {"imagertrvrefuse 0 41", false, 0, 0, 0},
      {"imagertrvrefuse 2 256", false, 0, 0, 0},
      {"imagertrvrefuse 2", false, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SrvProfile p;
    std::string why;
    EXPECT_EQ(srvParseProfile(c.line, &p, &why), c.ok ? RC_OK : RC_INVALID_PARM) << c.line;
    EXPECT_EQ(p.remoteInitResult, c.initResult) << c.line;
    EXPECT_EQ(p.faults.imageRtrvRefuseAt, c.refuseAt) << c.line;
    EXPECT_EQ(p.faults.imageRtrvRefuseReason, c.reason) << c.line;
  }
}

// The begin answer carries the operation's status and abort reason.
TEST_F(SrvRemoteTest, BeginAnswerCarriesTheAbortReason) {
  start(std::string("remoteop ") + kToken + "|42|3|0|NAS1|3|1||0|12\n");
  ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
  ASSERT_EQ(cuSendRemoteOpInit(sess, 3, 1, 1, "", "nas1", 0, nullptr), 0);
  uint16_t result = 9, handles = 9;
  ASSERT_EQ(cuGetRemoteOpInitResp(sess, &result, &handles, 0, nullptr), 0) << server->log();
  ASSERT_EQ(cuSendRemoteOpEndDef(sess, "nas1"), 0);
  auto rec = std::make_unique<RemoteOpRecord>();
  ASSERT_EQ(cuGetRemoteOpEndDefResp(sess, rec.get()), 0) << server->log();
  EXPECT_EQ(rec->processID, 42u);
  EXPECT_EQ(rec->status, 3);
  EXPECT_EQ(rec->abortReasonCode, 12);
}

// A definition the profile refuses answers its result code.
TEST_F(SrvRemoteTest, RefusedDefinitionAnswersItsResult) {
  start(std::string("remoteop ") + kToken + "|42|1|50|NAS1\nremoteinitresult 238\n");
  ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
  ASSERT_EQ(cuSendRemoteOpInit(sess, 1, 3, 1, "", "nas1", 0, nullptr), 0);
  uint16_t result = 0, handles = 9;
  ASSERT_EQ(cuGetRemoteOpInitResp(sess, &result, &handles, 0, nullptr), 0) << server->log();
  EXPECT_EQ(result, 238);
}

// The image retrieves of a chain restore are the data mover's; the one the
// profile refuses aborts the transaction's EndTxn with its reason.
TEST_F(SrvRemoteTest, RefusedImageRetrieveAbortsTheTransaction) {
  start(std::string("remoteop ") + kToken + "|42|1|50|NAS1\nimagertrvrefuse 2 41\n");
  ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(cuSendRemoteOpInit(sess, 1, 3, 1, "", "nas1", 0, nullptr), 0);
    uint16_t result = 9, handles = 9;
    ASSERT_EQ(cuGetRemoteOpInitResp(sess, &result, &handles, 0, nullptr), 0) << server->log();
    EXPECT_EQ(result, 0);
    ASSERT_EQ(cuBeginTxn(sess), 0);
    // The second retrieve of the connection is refused, in the first round.
    const int count = round == 0 ? 3 : 1;
    for (int i = 0; i < count; ++i) {
      // The verb layer moves the delimiter between the two: room for it.
      char path[64] = "/NAS", name[64] = "/IMAGE";
      ASSERT_EQ(cuSendImageObjRtrv(sess, 1, 13, path, name, 0, 77, 1, 0), 0);
    }
    unsigned char vote = CU_VOTE_COMMIT, reason = 0;
    ASSERT_EQ(cuEndTxn(sess, &vote, &reason), 0) << server->log();
    EXPECT_EQ(vote, round == 0 ? CU_VOTE_ABORT : CU_VOTE_COMMIT);
    EXPECT_EQ(reason, round == 0 ? 41 : 0);
    ASSERT_EQ(cuSendRemoteOpEndDef(sess, "nas1"), 0);
    auto rec = std::make_unique<RemoteOpRecord>();
    ASSERT_EQ(cuGetRemoteOpEndDefResp(sess, rec.get()), 0) << server->log();
  }
}

// The sets that hold a file space: every scripted set holds every one.
TEST_F(SrvRemoteTest, BackupSetsOfAFileSpace) {
  start("backupset WEEKLY|the weekly set|30|2026-01-05 10:00:00|77|1\n");
  ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
  ASSERT_EQ(cuObjectSetforFSQuery(sess, "NODE", "/fs", 0), 0);
  auto info = std::make_unique<cuObjectSetInfo>();
  ASSERT_EQ(cuGetObjectSetQryResp(sess, info.get()), 0) << server->log();
  EXPECT_STREQ(info->objectSetName, "WEEKLY");
  if (info->fsNameList != nullptr) rvqFree(info->fsNameList, "srvremote_test.cpp", __LINE__);
  info->fsNameList = nullptr;
  EXPECT_EQ(cuGetObjectSetQryResp(sess, info.get()), RC_FINISHED);
}

}  // namespace
