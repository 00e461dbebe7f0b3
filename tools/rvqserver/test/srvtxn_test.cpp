/*
 * Drives the server's connection loop with scripted client verbs and compares its replies, how the
 * connection ended and what it logged. Most tests join verbs into one byte vector, start the
 * connection in the signed-on state over an in-memory stream and split the collected output back
 * into verbs. The policy object tests run the connection in a thread on one end of a socketpair
 * while the client code queries from the other, so both sides' encoding has to agree. A few tests
 * call the item splitter and the data directory loader directly.
 */
#include "tools/rvqserver/srvtxn.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <thread>

#include "common/cu/cups.h"
#include "common/cu/cutxn.h"
#include "common/cu/test/cusessfixture.h"
#include "common/pol/policy.h"
#include "common/testsupport/memstream.h"
#include "common/testsupport/policyfake.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvconn.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvpolicy.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/test/srvtestio.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::psBcg;
using testsupport::psCat;
using testsupport::psClass;
using testsupport::psHeader;

// Builds a verb with the four-byte header. The length is set last because it counts the header
// too: verb(VB_EndTxn, {1, 0}) is 6 bytes long and says 6. The code has one byte, so a larger one
// loses its high bits here; psQryEnh below is built by hand for that reason.
Bytes verb(unsigned code, Bytes body = {}) {
  Bytes v(4);
  v[2] = static_cast<unsigned char>(code);
  v[3] = 0xA5;
  v.insert(v.end(), body.begin(), body.end());
  SetTwo(v.data(), static_cast<unsigned short>(v.size()));
  return v;
}
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// The verbs of a reply stream, one by one.
std::vector<Bytes> split(const Bytes& out) {
  std::vector<Bytes> verbs;
  for (size_t pos = 0; pos + 4 <= out.size();) {
    const unsigned len = GetTwo(out.data() + pos);
    // A length below 4 could leave pos standing still, and one past the end has no whole verb
    // behind it, so both stop the split. The extended header starts with two zero bytes and stops
    // it as well. What was not split is dropped and shows up as a missing reply.
    if (len < 4 || pos + len > out.size()) break;
    verbs.emplace_back(out.begin() + pos, out.begin() + pos + len);
    pos += len;
  }
  return verbs;
}

const Bytes kBegin = verb(VB_BeginTxn);
const Bytes kSignOff = verb(VB_SignOff);

// What one connection leaves behind: how it ended, its replies in order, and the log text, which
// the tests print when a check fails.
struct Served {
  SrvConnEnd end;
  std::vector<Bytes> replies;
  std::string log;
};

// Runs one connection over the given input and returns once it has ended. A null set or store
// gives a connection without one. End and replies are filled inside the callback, while the log
// text is the callback's own output and is known only after it returns.
Served serveSignedOn(const Bytes& in, const SrvPolicySet* set = nullptr,
                     SrvStore* store = nullptr) {
  Served s;
  SrvProfile profile;
  s.log = testsupport::written([&](FILE* f) {
    SrvLog log(f);
    SrvConn conn(3, profile, store, log, nullptr);
    conn.setPolicySet(set);
    // Skips the sign-on exchange; without this a transaction verb is refused, as the last part of
    // the out-of-transaction test shows.
    conn.enterSignedOnForTest();
    MemIo io;
    io.in = in;
    s.end = conn.run(io);
    s.replies = split(io.out);
  });
  return s;
}

TEST(SrvTxnVerbs, EveryClientEndOfTransactionIsAnswered) {
  struct Case {
    const char* what;
    Bytes in;
    std::vector<Bytes> want;
  };
  // The enhanced end has a 24-byte body with the vote in byte 0 (1 commits, 2 aborts) and a
  // two-byte reason at offset 1. The expected answer repeats vote and reason and differs from the
  // request only in the 1 at offset 8.
  Bytes eteCommit(24), eteAnswer(24);
  eteCommit[0] = 1;
  eteAnswer[0] = 1;
  SetTwo(&eteAnswer[8], 1);  // version
  Bytes eteAbort(24), eteAbortAnswer(24);
  eteAbort[0] = 2;
  SetTwo(&eteAbort[1], 0x0123);
  eteAbortAnswer[0] = 2;
  SetTwo(&eteAbortAnswer[1], 0x0123);
  SetTwo(&eteAbortAnswer[8], 1);
  // Neither the begin verbs nor the sign-off are answered, so want lists just the replies to what
  // stands between them. The abort cases carry reasons 9 and 0x0123 to show that the client's
  // value comes back and not a fixed one.
  const Case kCases[] = {
      {"commit", join({kBegin, verb(VB_EndTxn, {1, 0}), kSignOff}), {verb(VB_EndTxn, {1, 0})}},
      {"abort keeps the client's reason",
       join({kBegin, verb(VB_EndTxn, {2, 9}), kSignOff}),
       {verb(VB_EndTxn, {2, 9})}},
      {"enhanced begin and end",
       join({verb(VB_BeginTxnEnhanced, Bytes(16)), verb(VB_EndTxnEnhanced, eteCommit), kSignOff}),
       {verb(VB_EndTxnEnhanced, eteAnswer)}},
      {"enhanced abort", join({kBegin, verb(VB_EndTxnEnhanced, eteAbort), kSignOff}),
       {verb(VB_EndTxnEnhanced, eteAbortAnswer)}},
      {"confirm", join({kBegin, verb(VB_Confirm), verb(VB_EndTxn, {1, 0}), kSignOff}),
       {verb(VB_ConfirmResp, {1}), verb(VB_EndTxn, {1, 0})}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Served s = serveSignedOn(c.in);
    // The replies alone would not show a connection that failed after its last answer, so the end
    // state is compared too.
    EXPECT_EQ(s.end, SrvConnEnd::signedOff) << s.log;
    EXPECT_EQ(s.replies, c.want);
  }
}

TEST(SrvTxnVerbs, VerbsOutOfTheirTransactionAreRefused) {
  struct Case {
    const char* what;
    Bytes in;
    const char* logged;
  };
  // No sign-off follows the refused verb, since the connection is expected to end on it.
  const Case kCases[] = {
      {"end without begin", join({verb(VB_EndTxn, {1, 0})}), "no transaction is open"},
      {"begin twice", join({kBegin, kBegin}), "a transaction is open already"},
      {"query outside", join({verb(VB_OptQry, Bytes(12))}), "a query outside a transaction"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Served s = serveSignedOn(c.in);
    EXPECT_EQ(s.end, SrvConnEnd::badVerb);
    // Three causes share the end state badVerb, so the logged text is what tells them apart.
    EXPECT_NE(s.log.find(c.logged), std::string::npos) << s.log;
  }
  // Before sign-on the transaction verbs are not accepted at all.
  SrvProfile profile;
  // This connection is built without the signed-on shortcut, so the begin is the first verb it
  // reads.
  std::string log = testsupport::written([&](FILE* f) {
    SrvLog l(f);
    SrvConn conn(3, profile, nullptr, l, nullptr);
    MemIo io;
    io.in = kBegin;
    EXPECT_EQ(conn.run(io), SrvConnEnd::badVerb);
  });
  EXPECT_NE(log.find("not accepted before Identify"), std::string::npos) << log;
}

// A policy query that names a storage agent gets the LAN-free set.
TEST(SrvTxnVerbs, PolicyQueryNamingAnAgentGetsTheLanFreeSet) {
  SrvPolicySet set;
  // The two sets hold different texts, so the bytes of a reply show which one was served.
  set.policy = testsupport::psText(2010, "PLAIN");
  set.lanFree = testsupport::psText(2010, "VIAAGENT");
  Bytes psQryEnh(37);  // extended header, version 1, node and agent empty
  psQryEnh[2] = 8;
  psQryEnh[3] = 0xA5;
  // The code needs more than one byte, so byte 2 holds 8 and the real code and length follow as
  // four-byte values at 4 and 8. The body starts at 12 and takes the remaining 25 of the 37 bytes.
  SetFour(&psQryEnh[4], VB_PSQryEnhanced);
  SetFour(&psQryEnh[8], 37);
  psQryEnh[12] = 1;
  struct Case {
    const char* what;
    Bytes query;
    // Refers to a member of set, which therefore has to outlive the cases and stay unchanged.
    const Bytes& want;
  };
  const Case kCases[] = {
      {"PSQry", verb(VB_PSQry, Bytes(4)), set.policy},
      {"PSQryEnhanced", psQryEnh, set.lanFree},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Served s = serveSignedOn(join({kBegin, c.query, kSignOff}), &set);
    ASSERT_EQ(s.replies.size(), 2u) << s.log;
    ASSERT_EQ(s.replies[0][2], VB_PSQryResp);
    // Only the tail of the reply is compared, as the policy items come last behind a fixed part.
    // The size check keeps the iterator arithmetic on the next line from starting before the
    // reply.
    ASSERT_GE(s.replies[0].size(), c.want.size());
    EXPECT_EQ(Bytes(s.replies[0].end() - c.want.size(), s.replies[0].end()), c.want);
    // The client sent no end of its own here: the server commits the transaction itself after
    // answering the query.
    EXPECT_EQ(s.replies[1], verb(VB_EndTxn, {1, 0}));
  }
}

TEST(SrvTxnVerbs, OptionQueryWithAndWithoutAnOptionSet) {
  const Bytes optQry = verb(VB_OptQry, Bytes(12));
  Served none = serveSignedOn(join({kBegin, optQry, kSignOff}));
  // Without options there is no response verb at all, only an end of transaction with vote 2
  // (abort) and reason 2.
  EXPECT_EQ(none.replies, (std::vector<Bytes>{verb(VB_EndTxn, {2, 2})}));

  SrvPolicySet set;
  set.hasOptions = true;
  set.options = testsupport::psText(1234, "value");
  Served some = serveSignedOn(join({kBegin, optQry, kSignOff}), &set);
  ASSERT_EQ(some.replies.size(), 2u) << some.log;
  // The 16-byte fixed part has the options' offset 0 in its first two bytes and their length in
  // the next two. The option item is 9 bytes, a 4-byte item header and "value", so the whole reply
  // is 4 + 16 + 9 = 29 bytes.
  Bytes want(16);
  SetTwo(&want[2], static_cast<unsigned short>(set.options.size()));
  want.insert(want.end(), set.options.begin(), set.options.end());
  EXPECT_EQ(some.replies[0], verb(VB_OptQryResp, want));
  EXPECT_EQ(some.replies[1], verb(VB_EndTxn, {1, 0}));
}

TEST(SrvTxnVerbs, PolicyItemsSplitAtItemBoundariesWithinTheLimit) {
  const Bytes a = testsupport::psText(2010, std::string(6, 'a'));  // 10 bytes
  const Bytes b = testsupport::psText(2020, std::string(16, 'b'));  // 20 bytes
  const Bytes items = psCat({a, b, a});
  struct Case {
    unsigned maxArea;
    bool ok;
    std::vector<std::pair<size_t, size_t>> want;
  };
  // Areas are pairs of offset and length. With a limit of 30 the first two items, 10 + 20, just
  // fit and the last starts a new area. With 29 they no longer fit together, and 20 + 10 does not
  // either, so each item stands alone.
  const Case kCases[] = {
      {40, true, {{0, 40}}},
      {30, true, {{0, 30}, {30, 10}}},
      {29, true, {{0, 10}, {10, 20}, {30, 10}}},
      {19, false, {}},  // the 20-byte item fits nowhere
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.maxArea);
    // A fresh vector for each case; after a refused split its contents are not looked at.
    std::vector<std::pair<size_t, size_t>> areas;
    EXPECT_EQ(srvSplitItems(items, c.maxArea, &areas), c.ok);
    if (c.ok) EXPECT_EQ(areas, c.want);
  }
}

TEST(SrvTxnVerbs, DataDirectorySetsAreCheckedWhenLoaded) {
  testsupport::TempDir tmp;
  SrvPolicySet set;
  std::string why;
  // An empty directory is no error: the built-in sets are used and there are no options. The same
  // set object is loaded again below, so a load has to replace what an earlier one left.
  ASSERT_EQ(srvLoadPolicySet(tmp.path(), &set, &why), RC_OK) << why;
  EXPECT_EQ(set.policy, srvDefaultPolicy());
  EXPECT_EQ(set.lanFree, srvLanFreePolicy());
  EXPECT_FALSE(set.hasOptions);

  const Bytes opts = testsupport::psText(1234, "v");
  tmp.write("optionset", std::string(opts.begin(), opts.end()));
  ASSERT_EQ(srvLoadPolicySet(tmp.path(), &set, &why), RC_OK) << why;
  EXPECT_TRUE(set.hasOptions);
  EXPECT_EQ(set.options, opts);
  // A set of the data directory is given to storage agents' nodes as it is.
  const Bytes own = testsupport::psText(2010, "OWN");
  tmp.write("policyset", std::string(own.begin(), own.end()));
  ASSERT_EQ(srvLoadPolicySet(tmp.path(), &set, &why), RC_OK) << why;
  EXPECT_EQ(set.policy, own);
  EXPECT_EQ(set.lanFree, own);

  // The item is 12 bytes when whole and 11 after the cut. The option file is still valid, so the
  // failure can only come from the policy file.
  Bytes cut = testsupport::psText(2010, "STANDARD");
  cut.pop_back();
  tmp.write("policyset", std::string(cut.begin(), cut.end()));
  EXPECT_EQ(srvLoadPolicySet(tmp.path(), &set, &why), RC_INVALID_PARM);
  EXPECT_NE(why.find("bad length"), std::string::npos) << why;
}

TEST(SrvTxnVerbs, EventLogGoesIntoTheEventsTable) {
  testsupport::TempDir tmp;
  // Declared after tmp and so destroyed before it, which closes the store while its directory
  // still exists.
  std::unique_ptr<SrvStore> store;
  std::string why;
  ASSERT_EQ(SrvStore::open(tmp.file("srv"), &store, &why), RC_OK) << why;
  const std::string text = "the message";
  Bytes body(26);
  SetTwo(&body[0], 14001);  // eventNum
  body[2] = 2;              // severity
  body[5] = 21;             // charSet
  // The text's offset counts from the end of the 26-byte fixed part, not from the start of the
  // verb.
  SetTwo(&body[10], 0);     // msgText at 0
  SetTwo(&body[12], static_cast<unsigned short>(text.size()));
  body.insert(body.end(), text.begin(), text.end());
  // Events need no open transaction and get no reply. Sending the same event twice must give two
  // rows, so equal events are not merged.
  Served s = serveSignedOn(join({verb(VB_EventLog, body), verb(VB_EventLog, body), kSignOff}),
                           nullptr, store.get());
  EXPECT_EQ(s.end, SrvConnEnd::signedOff) << s.log;
  EXPECT_TRUE(s.replies.empty());
  EXPECT_EQ(store->countRows("events"), 2);
}

// The server's end of a client session: a connection thread over the
// socketpair's far end, as rvqserver runs one.
class SrvPolicyLoadTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    cutest::CuSessionTest::SetUp();
    // The policy code reaches the session through this table. It is static so that the pointer
    // handed over stays valid after SetUp returns. The conversion entry does nothing, which leaves
    // the policy texts as the server sent them.
    static const polSessionCalls_t calls = {
        .sessGetOptions = sessGetOptions,
        .sessGetString = sessGetString,
        .sessGetUint8 = sessGetUint8,
        .sessTestFuncMap = [](Sess_o* s, unsigned char f) { return s->sessTestFuncMap(s, f); },
        .cuPSQry = cuPSQry,
        .cuGetPSQryResp = cuGetPSQryResp,
        .Cvt2ClientCS = [](int, unsigned char*, unsigned) {},
    };
    polSetSessionCalls(&calls);
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>("mynode"));
  }
  void TearDown() override {
    // Unhooks the table before the fixture takes the session down.
    polSetSessionCalls(nullptr);
    cutest::CuSessionTest::TearDown();
  }
  // Loads the policy object from a server connection serving set; check, when
  // given, looks at the loaded object.
  int loadFrom(const SrvPolicySet& set,
               const std::function<void(policyObject_t*)>& check = nullptr) {
    SrvProfile profile;
    std::string log;
    // Stays -1 when no policy object could be created, which matches none of the codes the tests
    // expect.
    int rc = -1;
    std::thread server([&] {
      log = testsupport::written([&](FILE* f) {
        SrvLog l(f);
        SrvConn conn(1, profile, nullptr, l, nullptr);
        conn.setPolicySet(&set);
        conn.enterSignedOnForTest();
        FdIo io(fds[1]);
        conn.run(io);
      });
    });
    policyObject_t* pol = new_PolicyObject(opts);
    if (pol != nullptr) {
      pol->psqEnableQuery(pol);
      rc = pol->psqSendQuery(pol, sess, nullptr);
      if (rc == RC_OK) {
        // Looked up only after a successful load, so a set that loads has to contain a class
        // STANDARD with a backup copy group to pass here.
        S_mclass* mc = pol->psqGetMC(pol, "STANDARD", psqNodeSet);
        EXPECT_NE(mc, nullptr);
        if (mc != nullptr) EXPECT_NE(mc->bcg, nullptr);
        if (check) check(pol);
      }
      delete_PolicyObject(pol);
    }
    // No sign-off was sent, so the thread may still wait in recv. The shutdown makes recv return
    // 0, FdIo::readFull then gives 1 and the loop can end; joining first could wait forever.
    shutdown(fds[0], SHUT_RDWR);  // the server's read ends
    server.join();
    return rc;
  }
};

TEST_F(SrvPolicyLoadTest, ServersPolicySetLoadsInThePolicyObject) {
  SrvPolicySet builtIn;
  builtIn.policy = srvDefaultPolicy();
  EXPECT_EQ(loadFrom(builtIn), RC_OK);
}

// Only LANFREE stores through the storage agent, by both its copy groups.
TEST_F(SrvPolicyLoadTest, LanFreeSetMarksOnlyItsLanFreeClass) {
  SrvPolicySet set;
  // The LAN-free items go into the member from which a plain PSQry is answered.
  set.policy = srvLanFreePolicy();
  EXPECT_EQ(loadFrom(set,
                     [](policyObject_t* pol) {
                       S_mclass* std = pol->psqGetMC(pol, "STANDARD", psqNodeSet);
                       S_mclass* lf = pol->psqGetMC(pol, "LANFREE", psqNodeSet);
                       // A failing ASSERT leaves only this lambda; loadFrom still deletes the
                       // policy object and joins the thread.
                       ASSERT_NE(std, nullptr);
                       ASSERT_NE(lf, nullptr);
                       ASSERT_NE(lf->bcg, nullptr);
                       ASSERT_NE(lf->acg, nullptr);
                       EXPECT_EQ(lf->number, 2u);
                       EXPECT_EQ(lf->bcg->flag4120, 1u);
                       EXPECT_EQ(lf->acg->flag4120, 1u);
                       EXPECT_EQ(std->bcg->flag4120, 0u);
                       EXPECT_EQ(std->acg->flag4120, 0u);
                     }),
            RC_OK);
}

TEST_F(SrvPolicyLoadTest, SetWhoseDefaultClassMatchesNoClassGives183) {
  SrvPolicySet set;
  // The header names NONE as the default class while the only class is STANDARD. The load itself
  // has to fail, so the class checks in loadFrom are not reached.
  set.policy = psCat({psHeader("NONE"), psClass("STANDARD", 7, {psBcg(21, 60)})});
  EXPECT_EQ(loadFrom(set), RC_PS_NO_DEFAULT_MC);
}

}  // namespace
