#include "api/common/apibset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "api/common/apianchor.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apisrvfixture.h"
#include "common/cu/cuverb.h"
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

TEST_F(ApiBackupSet, NoSetsLoadsNothing) {
  ASSERT_NO_FATAL_FAILURE(start("tocload 7:2:0:0\n"));
  uint32_t token = 99;
  EXPECT_EQ(LoadAllBackupSetTocs(anchor(), nullptr, &token), 0);
  EXPECT_EQ(token, 0u);
  EXPECT_TRUE(received(VB_LoadToc).empty());
  EXPECT_EQ(state(), AN_ST_IDLE);
  // The sets asked for: of data type 2, or 255 under the test flag.
  TEST_BACKUPSET_APPL_LOAD_TOC.set = 1;
  TEST_BACKUPSET_APPL_LOAD_TOC.value = 2;
  EXPECT_EQ(LoadAllBackupSetTocs(anchor(), nullptr, &token), 0);
  TEST_BACKUPSET_APPL_LOAD_TOC.set = 0;
  const auto queries = received(VB_ObjectSetQuery);
  ASSERT_EQ(queries.size(), 2u);
  const unsigned at = cuFieldOff(VB_ObjectSetQuery, "objectSetDataType");
  EXPECT_EQ(queries[0].bytes[at], 2);
  EXPECT_EQ(queries[1].bytes[at], 255);
}

TEST_F(ApiBackupSet, LoadFollowsItsProgressAndKeepsTheLastToken) {
  ASSERT_NO_FATAL_FAILURE(start(kTwoSets + "tocload 7:1:3:0 8:1:3:0 9:2:0:0\n"));
  uint32_t token = 0;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(LoadAllBackupSetTocs(anchor(), nullptr, &token), 0);
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(token, 9u);
  EXPECT_GE(waited, std::chrono::seconds(6));  // twice the delay the server asked for
  const auto loads = received(VB_LoadToc);
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[0].bytes[cuFieldOff(VB_LoadToc, "action")], KVR_TOC_START);
  EXPECT_EQ(progressTokens(), (std::vector<unsigned>{7, 8}));
}

TEST_F(ApiBackupSet, AnAbortedLoadGivesItsReason) {
  ASSERT_NO_FATAL_FAILURE(start(kTwoSets + "tocload 7:1:0:17\n"));
  uint32_t token = 99;
  EXPECT_EQ(LoadAllBackupSetTocs(anchor(), nullptr, &token), 17);
  EXPECT_EQ(token, 0u);
  EXPECT_EQ(received(VB_LoadToc).size(), 1u);
  EXPECT_EQ(state(), AN_ST_IDLE);

  kvrLoadTocIn in{};
  in.stVersion = 2;
  in.action = KVR_TOC_PROGRESS;
  kvrLoadTocOut out{};
  EXPECT_EQ(kvrLoadToc(h_ + 1000, &in, &out), RC_API_INVALID_HANDLE);
  ASSERT_EQ(kvrLoadToc(h_, &in, &out), 0);
  EXPECT_EQ(out.tocSetToken, 7u);
  EXPECT_EQ(out.abortReasonCode, 17);
}

}  // namespace
