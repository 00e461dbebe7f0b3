#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/common/apianchor.h"
#include "api/common/apimaint.h"
#include "api/common/apisend.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apisrvfixture.h"
#include "common/testsupport/srvsession.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using apitest::ServerSession;

// The enhanced rule verbs.
const std::string kProfile = "funcmap " + testsupport::funcMapHex({19}) + "\n";

class ApiAccess : public ServerSession {
 protected:
  int set(uint32_t type, kvrObjName n, const std::string& node, const std::string& owner = "") {
    std::string nd = node, ow = owner;
    return kvrSetAccess(h_, type, &n, nd.data(), ow.data());
  }
  // Verbs that would have told the server something.
  size_t sent() {
    return received(VB_AuthDef).size() + received(VB_AuthDefEnhanced).size() +
           received(VB_BackQry).size() + received(VB_ArchQry).size();
  }
};

TEST_F(ApiAccess, RulesOverEverythingAndOneObjectAsTheServerListsThem) {
  ASSERT_NO_FATAL_FAILURE(start(kProfile));
  ASSERT_EQ(store("/dir", "/a"), 0);
  kvrQryRespAccessData* rules = reinterpret_cast<kvrQryRespAccessData*>(1);
  uint16_t count = 7;
  EXPECT_EQ(kvrQueryAccess(h_, &rules, &count), 0);  // none yet
  EXPECT_EQ(count, 0);
  rvqQryRespAccessData* classic = reinterpret_cast<rvqQryRespAccessData*>(1);
  EXPECT_EQ(rvqQueryAccess(h_, &classic, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(classic, nullptr);

  // All backups: no file space looked up, no objects checked.
  EXPECT_EQ(set(KVR_ACCESS_BACKUP, name("", "", "*"), "PEER", "root"), 0);
  EXPECT_TRUE(received(VB_BackQry).empty());
  EXPECT_EQ(set(KVR_ACCESS_BACKUP, name("/dir", "/a"), "peer", "jo"), 0);
  EXPECT_EQ(state(), AN_ST_IDLE_MC);  // the store bound a class; idle stays

  ASSERT_EQ(kvrQueryAccess(h_, &rules, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(rules[0].node, "PEER");
  EXPECT_STREQ(rules[0].owner, "root");  // sent empty, shown as the node's own
  EXPECT_STREQ(rules[0].objName.fs, "");
  EXPECT_STREQ(rules[0].objName.hl, "*");
  EXPECT_STREQ(rules[0].objName.ll, "");
  EXPECT_EQ(rules[0].accessType, 0u);
  EXPECT_STREQ(rules[1].node, "PEER");
  EXPECT_STREQ(rules[1].owner, "jo");
  EXPECT_EQ(std::string(rules[1].objName.fs) + "|" + rules[1].objName.hl + "|" +
                rules[1].objName.ll,
            std::string(apitest::kSrvFs) + "|/dir|/a");
  EXPECT_NE(rules[0].ruleNum, rules[1].ruleNum);
  const uint32_t first = rules[0].ruleNum, second = rules[1].ruleNum;

  // The classic list is the caller's; the handle's list is the new one.
  ASSERT_EQ(rvqQueryAccess(h_, &classic, &count), 0);
  ASSERT_EQ(count, 2);
  ASSERT_NE(classic, nullptr);
  EXPECT_STREQ(classic[1].objName.ll, "/a");
  EXPECT_EQ(classic[1].ruleNum, second);
  free(classic);

  // Deleting: a known number goes, an unknown one is the server's refusal.
  EXPECT_EQ(kvrDeleteAccess(h_, first), 0);
  EXPECT_NE(kvrDeleteAccess(h_, 999999), 0);
  ASSERT_EQ(kvrQueryAccess(h_, &rules, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(rules[0].owner, "jo");
}

TEST_F(ApiAccess, RefusedRulesSendNothing) {
  ASSERT_NO_FATAL_FAILURE(start(kProfile));
  ASSERT_EQ(store("/dir", "/a"), 0);
  const std::string node64(64, 'N');
  struct Case {
    uint32_t type;
    kvrObjName objName;
    std::string node, owner;
    int want;
  } const kCases[] = {
      {KVR_ACCESS_BACKUP, name("/dir", "/a"), node64 + "N", "", RC_API_ACCESS_BAD_RULE},
      {KVR_ACCESS_BACKUP, name("/dir", "/a"), "", "", RC_API_ACCESS_BAD_RULE},
      {KVR_ACCESS_BACKUP, name("/dir", "/a"), "PEER", std::string(65, 'o'),
       RC_API_ACCESS_BAD_RULE},
      {KVR_ACCESS_BACKUP, name("/dir", "/a", "/notregistered"), "PEER", "",
       RC_API_RULE_FS_UNKNOWN},
      {2, name("/dir", "/a"), "PEER", "", RC_INVALID_PARM},
      {KVR_ACCESS_BACKUP, name("dir", "/a"), "PEER", "", RC_API_BAD_HL_NAME},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(set(c.type, c.objName, c.node, c.owner), c.want) << c.node << c.objName.fs;
  EXPECT_EQ(sent(), 0u);
  // A node of exactly 64 characters is taken.
  EXPECT_EQ(set(KVR_ACCESS_BACKUP, name("/dir", "/a"), node64), 0);

  // The server's check: no matching object of the kind.
  EXPECT_EQ(set(KVR_ACCESS_BACKUP, name("/dir", "/none"), "PEER"), RC_API_ACCESS_NO_BACKUP);
  EXPECT_EQ(set(KVR_ACCESS_ARCHIVE, name("/dir", "/a"), "PEER"), RC_API_ACCESS_NO_ARCHIVE);
  EXPECT_EQ(received(VB_AuthDefEnhanced).size(), 1u);

  ASSERT_EQ(kvrBeginTxn(h_), 0);
  EXPECT_EQ(set(KVR_ACCESS_BACKUP, name("", "", "*"), "PEER"), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(kvrDeleteAccess(h_, 1), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(endTxn(), 0);
}

// The server's matching objects carry the caller's object information,
// which the check reads past without keeping.
TEST_F(ApiAccess, ObjectsWithObjectInformationAreMatched) {
  ASSERT_NO_FATAL_FAILURE(start(kProfile));
  ASSERT_EQ(store("/dir", "/b", stBackup, nullptr, std::string(255, 'i')), 0);
  ASSERT_EQ(store("/dir", "/c", stArchive, "described", "bytes"), 0);
  EXPECT_EQ(set(KVR_ACCESS_BACKUP, name("/dir", "/b"), "PEER"), 0);
  EXPECT_EQ(set(KVR_ACCESS_ARCHIVE, name("/dir", "/c"), "OTHERNODE"), 0);
  kvrQryRespAccessData* rules = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(kvrQueryAccess(h_, &rules, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(rules[1].node, "OTHERNODE");
  EXPECT_EQ(rules[1].accessType, static_cast<uint32_t>(KVR_ACCESS_ARCHIVE));
  EXPECT_STREQ(rules[1].objName.ll, "/c");
}

TEST_F(ApiAccess, TheRuleBufferGrows) {
  ASSERT_NO_FATAL_FAILURE(start(kProfile));
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(set(i % 2, name("", "", "*"), "PEER" + std::to_string(i)), 0) << i;
  kvrQryRespAccessData* rules = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(kvrQueryAccess(h_, &rules, &count), 0);
  ASSERT_EQ(count, 12);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(std::string(rules[i].node), "PEER" + std::to_string(i));
    EXPECT_EQ(rules[i].accessType, static_cast<uint32_t>(i % 2));
  }
}

}  // namespace
