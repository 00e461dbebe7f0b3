// Node access rules and node listings from the browser against the stand-in
// server: rules defined, checked and deleted through one diNodeAccessSet list
// and listed back, the proxy-node and node listings. The browser is a
// stand-in session that keeps what the agent sends and hands it the rest of
// the list.
#include "diagent/agent/diaccess.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/cu/cuauth.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/testsupport/enginefixture.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/dstimer.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;
using testsupport::EngineFixture;

constexpr unsigned kEndTxn = 0x10c00, kRuleResp = 0x18800, kSetResp = 0x18a00,
                   kAuthNodesResp = 0x17600, kNodesResp = 0x14c00;
constexpr unsigned kRuleRespVar = 56;

struct Rule {
  std::string node, user, fs, dir, file, type;
  uint32_t ruleNum, function;
};
// One diNodeAccessSet (fixed part after the header up to the variable area at 60).
std::string setVerb(const Rule& r) {
  return Verb(0x18900, 48)
      .ucs(12, r.node)
      .ucs(16, r.user)
      .ucs(20, r.fs)
      .ucs(24, r.dir)
      .ucs(28, r.file)
      .ucs(32, r.type)
      .u32(36, r.ruleNum)
      .u32(40, r.function)
      .bytes();
}
const Rule kEnd{"", "", "", "", "", "", 0xFFFFFFFFu, 0};

void expectEnd(const Received& r, unsigned vote, unsigned reason) {
  EXPECT_EQ(r.code, kEndTxn);
  EXPECT_EQ(r.u8(14), vote);
  EXPECT_EQ(r.u16(15), reason);
}

TEST(RuleNames, MakeFileString) {
  struct Case {
    const char *fs, *dir, *file, *want;
  } const kCases[] = {
      {"/home", "/user1", "a.txt", "/home/user1/a.txt"},
      {"/home", "", "", "/home/*"},
      {"/", "/etc", "", "/etc/*"},
      {"", "", "", "*"},
      {"/home", "/user1", "/a.txt", "/home/user1/a.txt"},
      {"/home", "*", "*", "/home/*"},
      {"/home", "", "b*", "/home/*/b*"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(MakeFileString(c.fs, c.dir, c.file), c.want) << c.fs << "|" << c.dir << "|" << c.file;
}

class NodeAccess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psNlsInit();
    // Names are split at the server's file spaces, as in the program.
    ctInstallFsTableHooks();
  }
  void start(const std::string& profile = "") {
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH, profile, false);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
  }
  // Runs handler on the first verb, the rest queued to be received.
  std::vector<Received> run(int (*handler)(Sess_o*, Sess_o*, void**),
                            const std::vector<std::string>& verbs, int wantRc = 0) {
    fake.sent.clear();
    fake.place(verbs.at(0));
    fake.toRecv.assign(verbs.begin() + 1, verbs.end());
    void* word = nullptr;
    EXPECT_EQ(handler(fx->session(), &fake.sess, &word), wantRc);
    std::vector<Received> out;
    for (size_t i = 0; i < fake.sent.size(); ++i) out.push_back(fake.at(i));
    return out;
  }
  std::vector<Received> list() { return run(diNodeAccessQuery, {Verb(0x18700, 4).bytes()}); }
  std::unique_ptr<EngineFixture> fx;
  FakeSess fake;
};

TEST_F(NodeAccess, RulesDefinedListedAndDeleted) {
  start();
  ASSERT_NE(fx->addFileSpace("/home"), 0u);
  // No rules: this server answers "no match"; the browser gets the end of
  // a complete, empty listing and the session goes on.
  std::vector<Received> got = list();
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 1, 121);

  // Only the terminator: nothing done, the abort vote with 0.
  got = run(diSetNodeAccess, {setVerb(kEnd)});
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 0);

  got = run(diSetNodeAccess,
            {setVerb({"OTHER", "root", "/home", "/user1", "a.txt", "Backup", 0, 0}),
             setVerb({"NODE3", "joe", "", "", "", "Archive", 0, 0}), setVerb(kEnd)});
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 0);

  // The rule for "root" is stored with the empty owner.
  ASSERT_EQ(cuAuthQry(fx->session()), 0);
  std::vector<std::string> owners;
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  for (;;) {
    unsigned num = 0;
    unsigned char repo = 0;
    char node[SESS_NAME_FIELD] = "", owner[SESS_NAME_FIELD] = "";
    if (cuGetAuthQryResp(fx->session(), &num, &repo, node, owner, spec) != 0) break;
    owners.push_back(std::string(node) + ":" + owner);
  }
  fmDeleteFileSpec(spec);
  EXPECT_EQ(owners, (std::vector<std::string>{"OTHER:", "NODE3:joe"}));

  got = list();
  ASSERT_EQ(got.size(), 3u);
  struct Want {
    const char *node, *user, *fs, *dir, *file, *type;
  } const kWant[] = {{"OTHER", "root", "/home", "/user1", "a.txt", "Backup"},
                     {"NODE3", "joe", "*", "*", "", "Archive"}};
  uint32_t firstRule = 0;
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Received& r = got[i];
    EXPECT_EQ(r.code, kRuleResp);
    EXPECT_EQ(r.ucs(12, kRuleRespVar), kWant[i].node);
    EXPECT_EQ(r.ucs(16, kRuleRespVar), kWant[i].user);
    EXPECT_EQ(r.ucs(20, kRuleRespVar), kWant[i].fs);
    EXPECT_EQ(r.ucs(24, kRuleRespVar), kWant[i].dir);
    EXPECT_EQ(r.ucs(28, kRuleRespVar), kWant[i].file);
    EXPECT_EQ(r.ucs(32, kRuleRespVar), kWant[i].type);
    EXPECT_EQ(r.bytes.substr(40, 16), std::string(16, '\0'));
    if (i == 0) firstRule = r.u32(36);
  }
  expectEnd(got[2], 1, 121);

  // A valid check answers nothing, a failing one once before the end; the
  // deletion takes the first rule away.
  got = run(diSetNodeAccess,
            {setVerb({"", "", "", "", "", "Backup", 0, 4}),
             setVerb({"", "", "/nofs", "/x", "y", "Backup", 0, 4}),
             setVerb({"", "", "", "", "", "Backup", firstRule, 1}), setVerb(kEnd)});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, kSetResp);
  EXPECT_EQ(got[0].bytes.size(), 32u);
  EXPECT_NE(got[0].u32(12), 0u);
  EXPECT_EQ(got[0].bytes.substr(16), std::string(16, '\0'));
  expectEnd(got[1], 2, 0);
  got = list();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ucs(12, kRuleRespVar), "NODE3");
}

TEST_F(NodeAccess, BrokenListsEndTheExchange) {
  start();
  struct Case {
    const char* what;
    std::vector<std::string> verbs;
    int rc;
  } const kCases[] = {
      {"another verb next", {setVerb({"N", "", "", "", "", "Backup", 0, 4}), ditest::responseVerb(1)},
       RC_PROTOCOL_ERROR},
      {"nothing more to receive", {setVerb({"N", "", "", "", "", "Backup", 0, 4})}, -50},
      {"node over its field", {setVerb({std::string(65, 'N'), "", "", "", "", "Backup", 0, 0})},
       RC_SESSION_FAILURE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<Received> got = run(diSetNodeAccess, c.verbs, c.rc);
    ASSERT_EQ(got.size(), 1u);
    expectEnd(got[0], 2, static_cast<unsigned>(c.rc) & 0xffff);
  }
}

TEST_F(NodeAccess, ProxyNodes) {
  start("authnode NAS1|NAS|DOMAIN1\nauthnode NAS2|NAS|DOMAIN1\n");
  const std::string req = Verb(0x17500, 20).u16(12, 1).u16(14, 0).bytes();
  std::vector<Received> got = run(diQryAuthNodes, {req});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].code, kAuthNodesResp);
  EXPECT_EQ(got[0].ucs(14, 34), "NAS1");
  EXPECT_EQ(got[0].bytes.substr(18, 16), std::string(16, '\0'));
  EXPECT_EQ(got[1].ucs(14, 34), "NAS2");
  expectEnd(got[2], 2, 0);

  // The browser declines at the first confirm: the rest of the server's
  // answers are read off and the next request is in step.
  dsTimerSetClock([] {
    static long now = 1000;
    return now += 10;
  });
  const std::string confirmed = Verb(0x17500, 20).u16(12, 1).u16(14, 5).bytes();
  got = run(diQryAuthNodes, {confirmed, ditest::responseVerb(2)});
  dsTimerSetClock(nullptr);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].code, kAuthNodesResp);
  EXPECT_EQ(got[1].code, 0x10d00u);  // diConfirm
  expectEnd(got[2], 2, RC_ABORT);
  got = run(diQryAuthNodes, {req});
  ASSERT_EQ(got.size(), 3u);

  // Signed on for another node: the listing is not asked.
  fx->session()->sessSetBool(fx->session(), SESS_ASNODE_ACTIVE, 1);
  got = run(diQryAuthNodes, {req});
  fx->session()->sessSetBool(fx->session(), SESS_ASNODE_ACTIVE, 0);
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 0);
}

// diQryNodes' variable area where the browser puts it (37).
std::string nodesVerb(const std::string& pattern, unsigned type) {
  return Verb(0x14b00, 25).u16(12, 1).u16(14, 0).ucs(16, pattern).u8(20, type).bytes();
}

TEST_F(NodeAccess, NodeListingNeedsTheServersNodeQuery) {
  start();
  std::vector<Received> got = run(diQryNodes, {nodesVerb("*", 1)});
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 0);
}

TEST_F(NodeAccess, NodeListingForwardsEveryAnswer) {
  start("funcmap " + testsupport::funcMapHex({19, 35}) + "\n");
  std::vector<Received> got = run(diQryNodes, {nodesVerb(EngineFixture::kNode, 0)});
  ASSERT_GE(got.size(), 2u);
  const Received& r = got[0];
  EXPECT_EQ(r.code, kNodesResp);
  EXPECT_EQ(r.u16(12), 1u);
  EXPECT_EQ(r.ucs(14, 52), EngineFixture::kNode);
  EXPECT_EQ(r.bytes.substr(36, 16), std::string(16, '\0'));
  expectEnd(got.back(), 2, 0);
  // The server transaction ended with the list: the next request is
  // answered (this node has no proxy grants).
  got = run(diQryAuthNodes, {Verb(0x17500, 20).u16(12, 1).bytes()});
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 2);
}

}  // namespace
