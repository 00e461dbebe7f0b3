#include "api/common/apibset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "api/common/apianchor.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apisrvfixture.h"
#include "api/common/apiquery.h"
#include "api/common/apisend.h"
#include "common/cu/cuverb.h"
#include "common/testsupport/srvsession.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/verbcodes.h"

namespace {

using apitest::ServerSession;

const std::string kTwoSets =
    "backupset WEEKLY|the weekly set|30|2026-01-05 10:00:00|77|1\n"
    "backupset MONTHLY||30|2025-12-01 00:00:00|78|0\n";

class ApiBackupSet : public ServerSession {
 protected:
  S_DSANCHOR* anchor() {
    S_DSANCHOR* a = nullptr;
    EXPECT_EQ(anFindAnchor(h_, &a), 0);
    return a;
  }
  // The tokens the progress requests named, in order.
  std::vector<unsigned> progressTokens() {
    std::vector<unsigned> out;
    for (const auto& v : received(VB_LoadToc))
      if (v.bytes[cuFieldOff(VB_LoadToc, "action")] == KVR_TOC_PROGRESS)
        out.push_back(GetFour(v.bytes.data() + cuFieldOff(VB_LoadToc, "tocSetToken")));
    return out;
  }
};

TEST_F(ApiBackupSet, SetsAsTheServerListsThem) {
  ASSERT_NO_FATAL_FAILURE(start(kTwoSets));
  kvrQryBackupSetData q{};
  q.stVersion = 1;
  char any[] = "*";
  q.bsetName = any;
  q.descr = any;
  q.insDateUpperBound.year = q.expDateUpperBound.year = 65535;
  ASSERT_EQ(BeginQueryBackupSet(data(), &q), 0);
  kvrQryRespBackupSetData r{};
  DataBlk blk{};
  blk.stVersion = 2;
  blk.bufferPtr = reinterpret_cast<char*>(&r);
  blk.bufferLen = sizeof r;
  // The caller's block must be the version and size read.
  r.stVersion = 2;
  EXPECT_EQ(GetNextBackupSetResp(data(), &blk), RC_API_BAD_VERSION);
  r.stVersion = 1;
  blk.bufferLen = sizeof r - 1;
  EXPECT_EQ(GetNextBackupSetResp(data(), &blk), 2210);
  blk.bufferLen = sizeof r;
  ASSERT_EQ(GetNextBackupSetResp(data(), &blk), 2200);
  EXPECT_EQ(blk.numBytes, sizeof r);
  EXPECT_STREQ(r.bsetName, "WEEKLY");
  EXPECT_STREQ(r.descr, "the weekly set");
  EXPECT_EQ(r.tocExists, 1u);
  EXPECT_EQ(r.objId.lo, 77u);
  EXPECT_EQ(r.retention, 30u);
  ASSERT_EQ(GetNextBackupSetResp(data(), &blk), 2200);
  EXPECT_STREQ(r.bsetName, "MONTHLY");
  EXPECT_EQ(r.tocExists, 0u);
  EXPECT_EQ(GetNextBackupSetResp(data(), &blk), RC_FINISHED);
}

// A server that answers the backup queries that carry a token, and one that
// also keeps backup sets as object sets: a backup query of inactive versions
// then first has their tables of contents loaded.
const std::string kTokens = "funcmap " + testsupport::funcMapHex({15}) + "\n";
const std::string kObjectSets = "funcmap " + testsupport::funcMapHex({15, 36, 37}) + "\n";

class ApiTocLoad : public ApiBackupSet {
 protected:
  void TearDown() override {
    TEST_BACKUPSET_APPL_LOAD_TOC.set = 0;
    TEST_BACKUPSET_APPL_LOAD_TOC.value = 0;
    ApiBackupSet::TearDown();
  }
  int queryBackups(uint8_t state = KVR_ANY_MATCH) {
    kvrObjName n = name("/*", "/*");
    kvrQryBackupData q{};
    q.stVersion = 2;
    q.objName = &n;
    q.objState = state;
    return kvrBeginQuery(h_, qtKvrBackup, &q);
  }
  // The token each backup query carried.
  std::vector<unsigned> queryTokens() {
    std::vector<unsigned> out;
    for (const auto& v : received(VB_BackQryEnhanced3))
      out.push_back(GetFour(v.bytes.data() + cuFieldOff(VB_BackQryEnhanced3, "tocSetToken")));
    return out;
  }
  // The action of each load request.
  std::vector<unsigned> actions() {
    std::vector<unsigned> out;
    for (const auto& v : received(VB_LoadToc)) out.push_back(v.bytes[cuFieldOff(VB_LoadToc, "action")]);
    return out;
  }
  std::vector<unsigned> fsQueryTokens() {
    std::vector<unsigned> out;
    for (const auto& v : received(VB_FSQryEnhanced))
      out.push_back(GetFour(v.bytes.data() + cuFieldOff(VB_FSQryEnhanced, "tocSetToken")));
    return out;
  }
};

TEST_F(ApiTocLoad, TheLoadFollowsItsProgressAndTheQueryCarriesItsToken) {
  ASSERT_NO_FATAL_FAILURE(start(kObjectSets + kTwoSets + "tocload 7:1:3:0 8:1:3:0 9:2:0:0\n"));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(queryBackups(), 0);
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_GE(waited, std::chrono::seconds(6));  // twice the delay the server asked for
  EXPECT_EQ(state(), AN_ST_QUERY);
  const auto loads = received(VB_LoadToc);
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[0].bytes[cuFieldOff(VB_LoadToc, "action")], KVR_TOC_START);
  EXPECT_EQ(progressTokens(), (std::vector<unsigned>{7, 8}));
  // The last report's token is the handle's, and the query asks the set
  // for the file space's id in it.
  EXPECT_EQ(data()->tocToken, 9u);
  EXPECT_EQ(globalTocSetToken, 9u);
  EXPECT_EQ(kvrEndQuery(h_), 0);  // the server has answered what was sent
  EXPECT_EQ(state(), AN_ST_IDLE);
  const auto fsTokens = fsQueryTokens();
  ASSERT_FALSE(fsTokens.empty());
  EXPECT_EQ(fsTokens.back(), 9u);
  EXPECT_EQ(queryTokens(), (std::vector<unsigned>{9}));
}

TEST_F(ApiTocLoad, AnAbortedLoadFailsTheQueryBeforeItBegins) {
  ASSERT_NO_FATAL_FAILURE(start(kObjectSets + kTwoSets + "tocload 7:1:0:17\n"));
  EXPECT_EQ(queryBackups(), 17);
  EXPECT_EQ(state(), AN_ST_IDLE);
  EXPECT_EQ(data()->tocToken, 0u);
  EXPECT_EQ(received(VB_LoadToc).size(), 1u);
  EXPECT_TRUE(received(VB_BackQryEnhanced3).empty());

  kvrLoadTocIn in{};
  in.stVersion = 2;
  in.action = KVR_TOC_PROGRESS;
  kvrLoadTocOut out{};
  EXPECT_EQ(kvrLoadToc(h_ + 1000, &in, &out), RC_API_INVALID_HANDLE);
  ASSERT_EQ(kvrLoadToc(h_, &in, &out), 0);
  EXPECT_EQ(out.tocSetToken, 7u);
  EXPECT_EQ(out.abortReasonCode, 17);
}

TEST_F(ApiTocLoad, NoSetsLoadNothingAndTheQueryGoesToTheInventory) {
  ASSERT_NO_FATAL_FAILURE(start(kObjectSets + "tocload 7:2:0:0\n"));
  ASSERT_EQ(store("/d", "/f"), 0);
  data()->tocToken = 4;  // of an earlier load: replaced
  ASSERT_EQ(queryBackups(), 0);
  EXPECT_EQ(data()->tocToken, 0u);
  kvrQryRespBackupData r{};
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = reinterpret_cast<char*>(&r);
  blk.bufferLen = sizeof r;
  r.stVersion = 6;
  ASSERT_EQ(kvrGetNextQObj(h_, &blk), 2200);
  EXPECT_STREQ(r.objName.ll, "/f");
  EXPECT_EQ(kvrEndQuery(h_), 0);
  EXPECT_EQ(actions(), (std::vector<unsigned>{KVR_TOC_UNLOAD}));  // the store's transaction
  EXPECT_EQ(queryTokens(), (std::vector<unsigned>{0}));
}

// A transaction on a server with object sets first has the node's tables
// of contents unloaded, and no query carries the old token after it.
TEST_F(ApiTocLoad, ATransactionUnloadsTheTablesOfContents) {
  ASSERT_NO_FATAL_FAILURE(start(kObjectSets + kTwoSets + "tocload 5:2:0:0\n"));
  ASSERT_EQ(queryBackups(), 0);
  ASSERT_EQ(kvrEndQuery(h_), 0);
  ASSERT_EQ(data()->tocToken, 5u);
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  EXPECT_EQ(globalTocSetToken, 0u);
  EXPECT_EQ(data()->tocToken, 0u);
  ASSERT_EQ(endTxn(), 0);
  ASSERT_EQ(queryBackups(KVR_ACTIVE_STATE), 0);
  ASSERT_EQ(kvrEndQuery(h_), 0);
  EXPECT_EQ(actions(), (std::vector<unsigned>{KVR_TOC_START, KVR_TOC_UNLOAD}));
  EXPECT_EQ(queryTokens(), (std::vector<unsigned>{5, 0}));
}

// When a backup query loads the tables of contents first, and which sets
// the load asks for.
struct LoadCase {
  const char* what;
  bool objectSets;  // the server keeps backup sets as object sets
  int flag;         // the test flag's value; -1: not set
  uint8_t objState;
  bool loads;
  uint8_t dataType;  // of the sets the load asks for
};

class ApiTocLoadWhen : public ApiTocLoad, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ApiTocLoadWhen, LoadsOrNot) {
  const LoadCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(
      start((c.objectSets ? kObjectSets : kTokens) + kTwoSets + "tocload 5:2:0:0\n"));
  if (c.flag >= 0) {
    TEST_BACKUPSET_APPL_LOAD_TOC.set = 1;
    TEST_BACKUPSET_APPL_LOAD_TOC.value = static_cast<unsigned>(c.flag);
  }
  ASSERT_EQ(queryBackups(c.objState), 0);
  EXPECT_EQ(kvrEndQuery(h_), 0);
  const auto sets = received(VB_ObjectSetQuery);
  ASSERT_EQ(sets.size(), c.loads ? 1u : 0u);
  EXPECT_EQ(received(VB_LoadToc).size(), c.loads ? 1u : 0u);
  EXPECT_EQ(data()->tocToken, c.loads ? 5u : 0u);
  if (c.loads) {
    EXPECT_EQ(sets[0].bytes[cuFieldOff(VB_ObjectSetQuery, "objectSetDataType")], c.dataType);
    EXPECT_EQ(queryTokens(), (std::vector<unsigned>{5}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApiTocLoadWhen,
    ::testing::Values(LoadCase{"AllVersions", true, -1, KVR_ANY_MATCH, true, 2},
                      LoadCase{"InactiveVersions", true, -1, KVR_INACTIVE_STATE, true, 2},
                      LoadCase{"ActiveVersionsOnly", true, -1, KVR_ACTIVE_STATE, false, 0},
                      LoadCase{"NoObjectSets", false, -1, KVR_ANY_MATCH, false, 0},
                      LoadCase{"FlagLoadsWithoutObjectSets", false, 1, KVR_ANY_MATCH, true, 2},
                      LoadCase{"FlagAsksForApplicationSets", false, 2, KVR_ANY_MATCH, true, 255},
                      LoadCase{"FlagZeroLoadsNothing", true, 0, KVR_ANY_MATCH, false, 0}),
    [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.what); });

// The backup-set queries through the query calls.
TEST_F(ApiBackupSet, SetQueriesThroughTheQueryCalls) {
  ASSERT_NO_FATAL_FAILURE(start(kTwoSets));
  kvrQryBackupSetData q{};
  q.stVersion = 1;
  char any[] = "*";
  q.bsetName = any;
  q.descr = any;
  q.insDateUpperBound.year = q.expDateUpperBound.year = 65535;
  q.stVersion = 2;
  EXPECT_EQ(kvrBeginQuery(h_, qtKvrBackupSets, &q), RC_API_BAD_VERSION);
  EXPECT_TRUE(received(VB_ObjectSetQuery).empty());
  q.stVersion = 1;
  ASSERT_EQ(kvrBeginQuery(h_, qtKvrBackupSets, &q), 0);
  EXPECT_EQ(state(), AN_ST_QUERY);
  kvrQryRespBackupSetData r{};
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = reinterpret_cast<char*>(&r);
  blk.bufferLen = sizeof r - 1;
  r.stVersion = 1;
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), 2210);  // nothing read
  blk.bufferLen = sizeof r;
  ASSERT_EQ(kvrGetNextQObj(h_, &blk), 2200);
  EXPECT_EQ(blk.numBytes, 2512u);
  EXPECT_STREQ(r.bsetName, "WEEKLY");
  // Stopped early: the end drains the rest.
  EXPECT_EQ(kvrEndQuery(h_), 0);
  EXPECT_EQ(state(), AN_ST_IDLE);

  // The sets that hold a file space: no transaction, the multibyte kind for
  // the any-match pattern on a session without Unicode.
  kvrQryFSData fq{};
  fq.stVersion = 1;
  fq.fsName = any;
  ASSERT_EQ(kvrBeginQuery(h_, qtKvrFSinBackupSets, &fq), 0);
  std::vector<std::string> names;
  int rc = 0;
  while ((rc = kvrGetNextQObj(h_, &blk)) == 2200) names.push_back(r.bsetName);
  EXPECT_EQ(rc, RC_FINISHED);
  EXPECT_EQ(blk.numBytes, 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"WEEKLY", "MONTHLY"}));
  EXPECT_EQ(kvrEndQuery(h_), 0);
  const auto sent = received(VB_ObjectSetforFSQuery);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ApiBackupSet, NoSetsEndTheAnswerWith2) {
  ASSERT_NO_FATAL_FAILURE(start());
  kvrQryBackupSetData q{};
  q.stVersion = 1;
  ASSERT_EQ(kvrBeginQuery(h_, qtKvrBackupSets, &q), 0);
  kvrQryRespBackupSetData r{};
  r.stVersion = 1;
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = reinterpret_cast<char*>(&r);
  blk.bufferLen = sizeof r;
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_SRV_NO_MATCH);
  EXPECT_EQ(blk.numBytes, 0u);
  EXPECT_EQ(kvrEndQuery(h_), 0);
  ASSERT_EQ(kvrBeginQuery(h_, qtKvrBackupSets, &q), 0);
  EXPECT_EQ(kvrEndQuery(h_), 0);
}

// A set query whose verb cannot go out ends its transaction again.
TEST_F(ApiBackupSet, ASetQueryWhoseVerbCannotGoEndsItsTransaction) {
  ASSERT_NO_FATAL_FAILURE(start(kTwoSets));
  kvrQryBackupSetData q{};
  q.stVersion = 1;
  const size_t ends = received(VB_EndTxn).size();
  {
    apitest::FailingSend fail(data()->session, VB_ObjectSetQuery);
    EXPECT_EQ(kvrBeginQuery(h_, qtKvrBackupSets, &q), -72);
  }
  EXPECT_EQ(received(VB_EndTxn).size(), ends + 1);
  ASSERT_EQ(kvrBeginQuery(h_, qtKvrBackupSets, &q), 0);
  kvrQryRespBackupSetData r{};
  r.stVersion = 1;
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = reinterpret_cast<char*>(&r);
  blk.bufferLen = sizeof r;
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), 2200);
  EXPECT_STREQ(r.bsetName, "WEEKLY");
  EXPECT_EQ(kvrEndQuery(h_), 0);
}

// A field the set query's verb cannot hold is refused before anything is
// sent; one that fits goes to the server.
TEST_F(ApiBackupSet, ASetNameTooLongForTheVerbIsRefusedBeforeItIsSent) {
  ASSERT_NO_FATAL_FAILURE(start(kTwoSets));
  struct Case {
    const char* what;
    size_t nameLen, descrLen;
    int want;
  } const kCases[] = {
      {"a 40,000-character name", 40000, 0, RC_API_STRING_TOO_LONG},
      {"name and description together too long", 20000, 20000, RC_API_STRING_TOO_LONG},
      {"a 1,000-character name", 1000, 0, 0},
  };
  size_t sent = 0;
  for (const Case& c : kCases) {
    std::string name(c.nameLen, 'N'), descr(c.descrLen, 'd');
    kvrQryBackupSetData q{};
    q.stVersion = 1;
    q.bsetName = name.data();
    q.descr = c.descrLen != 0 ? descr.data() : nullptr;
    EXPECT_EQ(kvrBeginQuery(h_, qtKvrBackupSets, &q), c.want) << c.what;
    if (c.want != 0) {
      EXPECT_EQ(state(), AN_ST_IDLE) << c.what;
      continue;
    }
    ++sent;
    kvrQryRespBackupSetData r{};
    r.stVersion = 1;
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = reinterpret_cast<char*>(&r);
    blk.bufferLen = sizeof r;
    EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_SRV_NO_MATCH) << c.what;
    EXPECT_EQ(kvrEndQuery(h_), 0) << c.what;
  }
  EXPECT_EQ(received(VB_ObjectSetQuery).size(), sent);
}

// The backup query of a table-of-contents set.
TEST_F(ApiBackupSet, TableOfContentsBackupQuery) {
  ASSERT_NO_FATAL_FAILURE(start(kTokens));
  kvrObjName n = name("/*", "/*");
  kvrQryTocBackupData q{};
  q.stVersion = 2;
  q.objName = &n;
  q.objState = 3;
  q.tocSetToken = 5;
  // The object state and type are checked before the block's version.
  EXPECT_EQ(kvrBeginQuery(h_, qtKvrTocBackup, &q), RC_API_BAD_OBJ_STATE);
  q.objState = KVR_ANY_MATCH;
  n.objType = 3;
  EXPECT_EQ(kvrBeginQuery(h_, qtKvrTocBackup, &q), RC_API_BAD_OBJ_TYPE);
  n.objType = KVR_OBJ_FILE;
  EXPECT_EQ(kvrBeginQuery(h_, qtKvrTocBackup, &q), RC_API_BAD_VERSION);
  kvrObjName unknown = name("/*", "/*", "/nofs");
  q.stVersion = 1;
  q.objName = &unknown;
  EXPECT_EQ(kvrBeginQuery(h_, qtKvrTocBackup, &q), RC_API_NOT_IN_FS_TABLE);
  EXPECT_TRUE(received(VB_BackQryEnhanced3).empty());
  EXPECT_EQ(state(), AN_ST_IDLE);

  q.objName = &n;
  ASSERT_EQ(kvrBeginQuery(h_, qtKvrTocBackup, &q), 0);
  // Only the newest answer block, whole, is taken; a refused block reads
  // nothing.
  kvrQryRespBackupData r{};
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = reinterpret_cast<char*>(&r);
  blk.bufferLen = sizeof r;
  r.stVersion = 5;
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_API_BAD_VERSION);
  r.stVersion = 6;
  blk.bufferLen = sizeof r - 1;
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), 2210);
  blk.bufferLen = sizeof r;
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_FINISHED);
  EXPECT_EQ(kvrEndQuery(h_), 0);
  EXPECT_EQ(state(), AN_ST_IDLE);
  const auto sent = received(VB_BackQryEnhanced3);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(GetFour(sent[0].bytes.data() + cuFieldOff(VB_BackQryEnhanced3, "tocSetToken")), 5u);
}

}  // namespace
