// The browser's mail-server queries over a mail-server plug-in (type 11)
// put in place in the process's plug-in table: each entry answers from a
// small script. The server session is the stand-in server's; the browser a
// stand-in session.
#include "diagent/agent/dimvx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/objects/mvxobj.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/enginefixture.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/picommon.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;
using testsupport::EngineFixture;

// The response codes, followed by the offsets at which the variable area of the two responses
// begins; Received::ucs needs that offset to find a string from its field.
constexpr unsigned kEndTxn = 0x10c00, kDbResp = 0x18e00, kNodesResp = 0x1a300;
constexpr unsigned kDbRespVar = 106, kNodesRespVar = 46;
constexpr int kNoPlugin = 4004;

// The plug-in entries are plain functions without a fixture to reach, so test and entries share
// their state through this one object. SetUp replaces it, which restarts the counters for each
// test.
struct Script {
  int opens = 0;
  int failOpen = 0;  // the open (counted from 1) that fails
  int records = 1;   // records each query lists
  int listed = 0;
  int inactiveFlag = -1;  // what the last begin asked for
  std::string name2;      // second name part of the backup records
};
Script gScript;

void put(void* rec, size_t at, const char* s) { strcpy(static_cast<char*>(rec) + at, s); }

int16_t fInit(void*, void* out) {
  static_cast<piMvxInitOut_t*>(out)->context = 7;
  return 0;
}
int16_t fOk(void*, void*) { return 0; }
// The count goes up before the comparison, so opens starts at 1 and the default failOpen of 0
// matches no open. With failOpen 2, the second open returns 33 and the third succeeds again.
int16_t fOpen(void*, void*) { return ++gScript.opens == gScript.failOpen ? 33 : 0; }
int16_t fBegin(void* in, void*) {
  // Each query lists from the start again, which lets one test run several queries with the same
  // script.
  gScript.listed = 0;
  gScript.inactiveFlag = static_cast<piMvxBeginQueryIn_t*>(in)->sel4;
  return 0;
}
// With records at 1 the first call fills a record and the second returns RC_FINISHED. The session,
// backup and server parts are all filled whatever the query asked for, so one entry serves the
// different kinds.
int16_t fNext(void*, void* o) {
  auto* out = static_cast<piMvxNextQObjOut_t*>(o);
  if (gScript.listed++ >= gScript.records) return RC_FINISHED;
  put(out->sessInfo, 2, "SRV1");
  // The open count becomes part of the node name, so a reply shows which open it came from.
  put(out->sessInfo, 150, ("MVXNODE" + std::to_string(gScript.opens)).c_str());
  put(out->backupData, 1027, "/db1");
  put(out->backupData, 2052, gScript.name2.c_str());
  put(out->backupData, 2316, "MC1");
  reinterpret_cast<unsigned char*>(out->backupData)[2429] = 1;
  put(out->serverInfo, 0, "mailsrv");
  return 0;
}

// The process's plug-in table is made to point at members of this fixture: table leads to entry,
// and entry to info and funcs. They have to stay alive until the old table is back.
class MailServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void SetUp() override {
    gScript = Script{};
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH, "", false);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    funcs.slot[MVX_SLOT_INIT] = reinterpret_cast<void*>(fInit);
    funcs.slot[MVX_SLOT_TERMINATE] = reinterpret_cast<void*>(fOk);
    funcs.slot[MVX_SLOT_OPEN] = reinterpret_cast<void*>(fOpen);
    funcs.slot[MVX_SLOT_CLOSE] = reinterpret_cast<void*>(fOk);
    funcs.slot[MVX_SLOT_BEGIN_QUERY] = reinterpret_cast<void*>(fBegin);
    funcs.slot[MVX_SLOT_END_QUERY] = reinterpret_cast<void*>(fOk);
    funcs.slot[MVX_SLOT_NEXT_QOBJ] = reinterpret_cast<void*>(fNext);
    funcs.slot[MVX_SLOT_TERM] = reinterpret_cast<void*>(fOk);
    info.type = PI_TYPE_MORVEX;
    entry.handle = PI_FIRST_HANDLE;
    entry.info = &info;
    entry.funcs = &funcs;
    table.magic = PI_TABLE_MAGIC;
    table.state = 1;
  }
  void TearDown() override {
    // The old table goes back while the members that the installed one points to still exist. The
    // tests call install first, since that is where saved gets its value.
    piReplaceGlobalTable(saved);
    fx.reset();
  }
  // Without the plug-in the table is still valid and loaded but its list is empty, so the handlers
  // meet a missing plug-in and not a missing table.
  void install(bool plugin) {
    table.first = plugin ? &entry : nullptr;
    saved = piReplaceGlobalTable(&table);
  }
  // Earlier replies are dropped first, so the result holds just what this request caused. The
  // handler has to return 0 even for a refused request; the refusal is told in the
  // end-of-transaction verb.
  std::vector<Received> run(int (*handler)(Sess_o*, Sess_o*, void**), const Verb& v) {
    fake.sent.clear();
    fake.place(v);
    void* word = nullptr;
    EXPECT_EQ(handler(fx->session(), &fake.sess, &word), 0);
    std::vector<Received> out;
    for (size_t i = 0; i < fake.sent.size(); ++i) out.push_back(fake.at(i));
    return out;
  }
  // diQueryDataBase, its variable area at 52.
  static Verb dbVerb(unsigned kind, unsigned active = 1, const std::string& db = "") {
    return Verb(0x18d00, 40).u16(12, 1).u32(14, kind).u8(20, active).ucs(21, db).ucs(25, "/cfg");
  }
  static void expectEnd(const Received& r, unsigned vote, int reason) {
    EXPECT_EQ(r.code, kEndTxn);
    EXPECT_EQ(r.u8(14), vote);
    // The reason travels in 16 bits, so an expected -1 is compared as 65535.
    EXPECT_EQ(r.u16(15), static_cast<unsigned>(reason) & 0xffff);
  }
  std::unique_ptr<EngineFixture> fx;
  FakeSess fake;
  piInfoBlock info{};
  piFunctions_t funcs{};
  piTableEntry entry{};
  piTable table{};
  piTable* saved = nullptr;
};

TEST_F(MailServer, NoPlugin) {
  install(false);
  std::vector<Received> got = run(diQueryDatabase, dbVerb(3));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, kNoPlugin);
  got = run(diQueryMvxNodes, Verb(0x1a200, 10).u16(12, 1));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, kNoPlugin);
}

TEST_F(MailServer, QueryKinds) {
  install(true);
  // Kind 2 reads nothing; kinds outside 1-12 are refused.
  std::vector<Received> got = run(diQueryDatabase, dbVerb(2));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 1, 0);
  // The nearest values on either side of the accepted range.
  for (unsigned kind : {0u, 13u}) {
    got = run(diQueryDatabase, dbVerb(kind));
    ASSERT_EQ(got.size(), 1u);
    expectEnd(got[0], 2, -1);
  }
  // A backup record without a second name part is a directory for kind 3,
  // not for kind 4; active 1 asks for active backups only.
  struct Case {
    unsigned kind, active;
    int inactive;
    unsigned isDir;
  } const kCases[] = {{3, 1, 0, 1}, {4, 0, 1, 0}, {5, 2, 1, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    got = run(diQueryDatabase, dbVerb(c.kind, c.active));
    EXPECT_EQ(gScript.inactiveFlag, c.inactive);
    ASSERT_EQ(got.size(), 2u);
    const Received& r = got[0];
    EXPECT_EQ(r.code, kDbResp);
    EXPECT_EQ(r.u32(14), c.kind);
    EXPECT_EQ(r.ucs(18, kDbRespVar), "/db1");
    EXPECT_EQ(r.u8(37), 1u);
    EXPECT_EQ(r.u16(66), 3056u);  // the whole backup record
    EXPECT_EQ(r.u8(68), c.isDir);
    expectEnd(got[1], 1, 0);
  }
  // Server records: the name alone.
  got = run(diQueryDatabase, dbVerb(6));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ucs(44, kDbRespVar), "mailsrv");
  EXPECT_EQ(got[0].u32(18), 0u);  // no database name
}

// Four values leave three nodes, /cfg/a, /cfg/b and /cfg/c. The second open fails, so /cfg/b gets
// no reply, but the query goes on to /cfg/c and still ends with vote 1.
TEST_F(MailServer, ConfiguredNodes) {
  install(true);
  gScript.failOpen = 2;
  ASSERT_EQ(fx->options()->optSetValidMode(OPT_SOURCE_ANY), 0);
  for (const char* p : {"/cfg/a", "/cfg/b", "/cfg/a", "/cfg/c"}) {  // the duplicate is ignored
    // ValidateOption takes writable character pointers, so each pass hands it fresh copies.
    std::string kw = "MVXNODE", v = p;
    ASSERT_EQ(fx->options()->ValidateOption(&v[0], &kw[0], 1), 0);
  }
  const std::vector<Received> got = run(diQueryMvxNodes, Verb(0x1a200, 10).u16(12, 1));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].code, kNodesResp);
  // The 1 at the end comes from the script's count of opens: this reply belongs to the first one.
  EXPECT_EQ(got[0].ucs(14, kNodesRespVar), "MVXNODE1");
  EXPECT_EQ(got[0].ucs(18, kNodesRespVar), "SRV1");
  EXPECT_EQ(got[0].ucs(22, kNodesRespVar), "/cfg/a");
  EXPECT_EQ(got[1].ucs(22, kNodesRespVar), "/cfg/c");
  EXPECT_EQ(got[1].u32(26), 0u);  // no options file
  expectEnd(got[2], 1, 0);
}

}  // namespace
