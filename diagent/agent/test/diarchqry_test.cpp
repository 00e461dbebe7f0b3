// The retrieve view's queries against the stand-in server after files of a
// sample tree were archived into it with descriptions; the browser is a
// stand-in session that keeps what the agent sends.
#include "diagent/agent/diarchqry.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/ba/walk/baobject.h"
#include "common/cu/cuverb.h"
#include "common/filem/corrstable.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/testsupport/backuprun.h"
#include "common/testsupport/enginefixture.h"
#include "common/thrd/pktsd.h"
#include "common/unx/unicode.h"
#include "common/ut/verbcodes.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;
using testsupport::EngineFixture;

constexpr unsigned kEndTxn = 0x10c00;

unsigned qoff(const char* f) { return cuFieldOff(VB_diArchQry, f); }
unsigned doff(const char* f) { return cuFieldOff(VB_diArchDescQry, f); }

class ArchiveQueries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void SetUp() override {
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH, "funcmap " + testsupport::funcMapHex({6}) + "\n");
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    tree = fx->makeTree("tree");
    ASSERT_FALSE(tree.empty());
    ASSERT_EQ(pkTSDinit(), 0);
    ctInstallFsTableHooks();
  }
  int archive(const std::string& path, std::string descr) {
    return testsupport::runBackup(*fx, tree + "/" + path, BACKTYPE_ARCHIVE,
                                  [&](backupSpec& bs) { bs.description = descr.data(); })
        .rc;
  }
  std::vector<Received> run(int (*handler)(Sess_o*, Sess_o*, void**), const Verb& v) {
    fake.sent.clear();
    fake.place(v);
    void* word = nullptr;
    EXPECT_EQ(handler(fx->session(), &fake.sess, &word), 0);
    std::vector<Received> out;
    for (size_t i = 0; i < fake.sent.size(); ++i) out.push_back(fake.at(i));
    return out;
  }
  Verb archQuery(unsigned fsID, const std::string& hl, const std::string& ll) {
    Verb v(VB_diArchQry, cuVarOff(VB_diArchQry) - 12);
    v.u16(qoff("verbVersion"), 1)
        .ucs(qoff("node"), EngineFixture::kNode)
        .u32(qoff("fsID"), fsID)
        .u8(qoff("objType"), 0xFF)
        .ucs(qoff("hl"), hl)
        .ucs(qoff("ll"), ll)
        .ucs(qoff("owner"), "")
        .ucs(qoff("descr"), "*")
        .u8(qoff("bIsFSCaseSensitive"), 1);
    for (unsigned i = 0; i < 7; ++i) {
      v.u8(qoff("insDateUpperBound") + i, 0xFF);
      v.u8(qoff("expDateUpperBound") + i, 0xFF);
    }
    return v;
  }
  Verb descQuery(const std::string& descr) {
    Verb v(VB_diArchDescQry, cuVarOff(VB_diArchDescQry) - 12);
    v.u16(doff("verbVersion"), 1)
        .ucs(doff("node"), EngineFixture::kNode)
        .ucs(doff("descr"), descr)
        .ucs(doff("owner"), "");
    return v;
  }
  static void expectEnd(const Received& r, unsigned vote, unsigned reason) {
    ASSERT_EQ(r.code, kEndTxn);
    EXPECT_EQ(r.u8(14), vote);
    EXPECT_EQ(r.u16(15), reason);
  }

  std::unique_ptr<EngineFixture> fx;
  FakeSess fake;
  std::string tree;
};

TEST_F(ArchiveQueries, ArchiveQueryListsTheCopiesUnderThePath) {
  ASSERT_EQ(archive("small", "first"), 0) << fx->serverLog();
  ASSERT_EQ(archive("pair1", "second"), 0) << fx->serverLog();
  // The file space and path the archive stored the tree's files under.
  int prc = 0;
  std::string operand = tree + "/small";
  fileSpec_t* local = parseBackOperand(operand.data(), &prc, 0);
  ASSERT_NE(local, nullptr);
  const std::string hl = local->hl;
  corrSTable_t* t = new_CorrSTable(const_cast<char*>(EngineFixture::kNode), nullptr, 0, 0, nullptr, 0);
  ASSERT_EQ(t->ctGetTable(fx->session(), t), 0);
  _CorrSInfo* e = t->ctFindItem(t, 0, local->fs);
  const unsigned fsID = e != nullptr ? t->ctGetfsID(t, e) : 0;
  delete_CorrSTable(t);
  fmDeleteFileSpec(local);
  ASSERT_NE(fsID, 0u);

  std::vector<Received> got = run(diArchQuery, archQuery(fsID, hl, "/*"));
  ASSERT_FALSE(got.empty());
  expectEnd(got.back(), 1, 121);
  const unsigned var = cuVarOff(VB_diArchQryResp);
  std::map<std::string, std::string> descrByName;
  for (size_t i = 0; i + 1 < got.size(); ++i) {
    ASSERT_EQ(got[i].code, unsigned(VB_diArchQryResp));
    EXPECT_EQ(got[i].u16(12), 1u);
    EXPECT_EQ(got[i].u8(cuFieldOff(VB_diArchQryResp, "inexstat")), 3u);
    EXPECT_EQ(got[i].ucs(cuFieldOff(VB_diArchQryResp, "owner"), var), "");
    descrByName[got[i].ucs(cuFieldOff(VB_diArchQryResp, "ll"), var)] =
        got[i].ucs(cuFieldOff(VB_diArchQryResp, "descr"), var);
  }
  EXPECT_EQ(descrByName["/small"], "first");
  EXPECT_EQ(descrByName["/pair1"], "second");

  // No copy under the path: the stream ends at once, as a complete one.
  got = run(diArchQuery, archQuery(fsID, hl + "/nothing", "/*"));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 1, 121);
}

TEST_F(ArchiveQueries, DescriptionQueryListsEachDescriptionOnce) {
  ASSERT_EQ(archive("small", "first"), 0) << fx->serverLog();
  ASSERT_EQ(archive("pair1", "first"), 0) << fx->serverLog();
  ASSERT_EQ(archive("sub/medium", "second"), 0) << fx->serverLog();
  struct Case {
    std::string descr;
    std::set<std::string> want;
  };
  const Case cases[] = {{"*", {"first", "second"}}, {"second", {"second"}}, {"none", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descr);
    const std::vector<Received> got = run(diArchDescQuery, descQuery(c.descr));
    ASSERT_FALSE(got.empty());
    std::multiset<std::string> seen;
    for (size_t i = 0; i + 1 < got.size(); ++i) {
      ASSERT_EQ(got[i].code, unsigned(VB_diArchDescQryResp));
      seen.insert(got[i].ucs(cuFieldOff(VB_diArchDescQryResp, "descr"),
                             cuVarOff(VB_diArchDescQryResp)));
    }
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), c.want);
    EXPECT_EQ(seen.size(), c.want.size());
    // A complete listing, also an empty one, ends with vote 2 and reason 0.
    expectEnd(got.back(), 2, 0);
  }
}

}  // namespace

namespace {

// A server that asks to confirm its long answer after the first description:
// the browser is asked at once, whatever its interval, and gets the whole
// listing after it said yes; a no ends the query.
TEST(ArchiveDescriptionConfirm, TheBrowserDecidesAndTheListingIsWhole) {
  psNlsInit();
  struct Case {
    std::string answer;  // the browser's diResponse
    unsigned vote, reason;
    size_t listed;
  };
  const Case cases[] = {{ditest::responseVerb(1), 2, 0, 3}, {ditest::responseVerb(2), 2, 101, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EngineFixture fx(RVQSERVER_PATH,
                     "funcmap " + testsupport::funcMapHex({6}) + "\ndescconfirm 1\n");
    ASSERT_TRUE(fx.ok()) << fx.serverLog();
    const std::string tree = fx.makeTree("tree");
    ASSERT_EQ(pkTSDinit(), 0);
    ctInstallFsTableHooks();
    for (const char* d : {"first", "second", "third"}) {
      std::string descr = d;
      ASSERT_EQ(testsupport::runBackup(fx, tree + "/small", BACKTYPE_ARCHIVE,
                                       [&](backupSpec& bs) { bs.description = descr.data(); })
                    .rc,
                0);
    }
    FakeSess fake;
    Verb v(VB_diArchDescQry, cuVarOff(VB_diArchDescQry) - 12);
    v.u16(doff("verbVersion"), 1)
        .u16(doff("confirms"), 3600)
        .ucs(doff("node"), EngineFixture::kNode)
        .ucs(doff("descr"), "*")
        .ucs(doff("owner"), "");
    fake.place(v);
    fake.toRecv.push_back(c.answer);
    void* word = nullptr;
    ASSERT_EQ(diArchDescQuery(fx.session(), &fake.sess, &word), 0);
    ASSERT_GE(fake.sent.size(), 2u);
    EXPECT_EQ(fake.at(0).code, unsigned(VB_diConfirm)) << "no confirm was asked first";
    size_t listed = 0;
    for (size_t i = 0; i < fake.sent.size(); ++i)
      if (fake.at(i).code == unsigned(VB_diArchDescQryResp)) ++listed;
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(fake.last().code, kEndTxn);
    EXPECT_EQ(fake.last().u8(14), c.vote);
    EXPECT_EQ(fake.last().u16(15), c.reason);
  }
}

}  // namespace
