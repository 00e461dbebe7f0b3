/*
 * Tests access rules, acting for another node, and address registration, from two sides. The first
 * half builds client verbs as bytes, plays a whole conversation into SrvConn through memory, and
 * splits the output into answers read by field name. The second half lets the client's own cu
 * functions talk to a SrvConn on a thread over a socketpair. In both, connections start as signed
 * on, and the store carries what one connection leaves for the next.
 */
#include "tools/rvqserver/srvrules.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "common/cu/cuauth.h"
#include "common/cu/cufs.h"
#include "common/cu/cutxn.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"

#include "common/testsupport/memstream.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvreply.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/test/srvtestio.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A client verb laid out from the catalogue: numbers and texts by field name.
struct Field {
  const char* name;
  // Ignored when text is set.
  unsigned number;
  const char* text;  // a descriptor field when not null
};
// Builds the verb with SrvReply, the same class the server's replies use, so fields may be given
// in any order and those left out stay zero. The result is a copy cut to the verb's length,
// independent of the buffer. Checks are EXPECT, since ASSERT cannot be used in a function that
// returns a value.
Bytes verb(unsigned code, std::initializer_list<Field> fields = {}) {
  Bytes buf(4096);
  SrvReply r(buf.data(), static_cast<unsigned>(buf.size()));
  EXPECT_EQ(r.begin(code), RC_OK);
  for (const Field& f : fields) {
    if (f.text != nullptr)
      EXPECT_EQ(r.addContent(f.name, f.text, static_cast<unsigned>(strlen(f.text))), RC_OK) << f.name;
    else
      EXPECT_EQ(r.setNumber(f.name, f.number), RC_OK) << f.name;
  }
  EXPECT_EQ(r.finish(SRV_VERB_LIMIT), RC_OK);
  return Bytes(r.data(), r.data() + r.length());
}

const Bytes kBegin = verb(VB_BeginTxn);
// The tests send vote 1 to commit and 2 to abort; the server's own EndTxn answers use the same two
// values.
Bytes endTxn(unsigned vote) { return verb(VB_EndTxn, {{"vote", vote, nullptr}}); }
const Bytes kSignOff = verb(VB_SignOff);

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One verb of the server's answer, its fields readable by name.
struct Answer {
  unsigned code = 0;
  Bytes data;
  // Finds a field by adding up the sizes of those before it, starting behind the header: 12 bytes
  // for codes above 0xff, else 4. In an IdentifyResp, version is at 4 and charSet at 5. For a text
  // the result is the place of its descriptor, not of its characters.
  int off(const char* name) const {
    const verbEntry_t* e = verbFindEntry(code);
    unsigned pos = code > 0xff ? 12 : 4;
    for (const verbField_t* f = e->fields; (f->type & 0xff) != VF_END; ++f) {
      if (strcmp(f->name, name) == 0) return static_cast<int>(pos);
      pos += srvFieldSize(*f);
    }
    ADD_FAILURE() << "no field " << name;
    // After the recorded failure the caller still reads within the verb, from its header, and the
    // test goes on.
    return 0;
  }
  unsigned u8(const char* n) const { return data[off(n)]; }
  unsigned u16(const char* n) const { return GetTwo(data.data() + off(n)); }
  unsigned u32(const char* n) const { return GetFour(data.data() + off(n)); }
  // The descriptor holds an offset counted from the verb's varOffset and a length, two bytes each.
  // With variable data starting at 45, the descriptor 0, 2, 0, 3 gives bytes 47 to 49.
  std::string text(const char* n) const {
    const unsigned char* d = data.data() + off(n);
    const unsigned at = verbFindEntry(code)->varOffset + GetTwo(d);
    return std::string(data.begin() + at, data.begin() + at + GetTwo(d + 2));
  }
};

// Cuts the server's output into verbs by their lengths; out has to be whole verbs end to end. A
// short header has its length in bytes 0 and 1 and its code in byte 2. Code 8 there marks a long
// header, whose real code and length are four-byte numbers at 4 and 8.
std::vector<Answer> split(const Bytes& out) {
  std::vector<Answer> all;
  size_t pos = 0;
  while (pos + 4 <= out.size()) {
    Answer a;
    unsigned len = GetTwo(out.data() + pos);
    a.code = out[pos + 2];
    if (a.code == 8) {
      a.code = GetFour(out.data() + pos + 4);
      len = GetFour(out.data() + pos + 8);
    }
    a.data.assign(out.begin() + pos, out.begin() + pos + len);
    all.push_back(a);
    pos += len;
  }
  return all;
}

class SrvRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), RC_OK) << why;
  }
  // Serves in as one signed-on connection of node; the answers.
  std::vector<Answer> serve(const Bytes& in, const char* node = "ALPHA",
                            SrvConnEnd want = SrvConnEnd::signedOff) {
    SrvConnEnd end;
    // The whole conversation is laid in before run starts, so no thread is needed. Each call makes
    // a new connection: only the store and the profile carry over from one call to the next.
    MemIo io;
    log = testsupport::written([&](FILE* f) {
      SrvLog l(f);
      SrvConn conn(3, profile, store.get(), l, nullptr);
      conn.assumeSignedOn(node);
      io.in = in;
      end = conn.run(io);
    });
    EXPECT_EQ(end, want) << log;
    return split(io.out);
  }

  testsupport::TempDir dir;
  std::unique_ptr<SrvStore> store;
  SrvProfile profile;
  std::string log;
};

// Repository 11 and file space 7 are fixed here; the listing test reads both back.
Bytes authDef(const char* node, const char* owner, const char* hl, const char* ll) {
  return verb(VB_AuthDef, {{"repository", 11, nullptr},
                           {"node", 0, node},
                           {"owner", 0, owner},
                           {"fsId", 7, nullptr},
                           {"hl", 0, hl},
                           {"ll", 0, ll}});
}

TEST_F(SrvRulesTest, RulesAreDefinedListedAndDeletedPerGrantingNode) {
  std::vector<Answer> a = serve(join({kBegin, authDef("BETA", "\x18", "/home/", "x"),
                                      authDef("GAMMA", "bob", "/", "y"), endTxn(1),
                                      kBegin, verb(VB_AuthQry), kSignOff}));
  // A definition gets no answer of its own; only the EndTxn that closes its transaction does. The
  // query gives one verb for each of the two rules and then an EndTxn by which the server closes
  // the transaction itself, so the client sends none. Sign-off is not answered: 1 + 2 + 1 = 4.
  ASSERT_EQ(a.size(), 4u) << log;
  EXPECT_EQ(a[0].code, VB_EndTxn);
  EXPECT_EQ(a[0].u8("vote"), 1u);
  ASSERT_EQ(a[1].code, VB_AuthQryResp);
  EXPECT_EQ(a[1].u32("ruleNum"), 1u);
  EXPECT_EQ(a[1].u8("repository"), 11u);
  EXPECT_EQ(a[1].text("node"), "BETA");
  EXPECT_EQ(a[1].text("owner"), "\x18");
  EXPECT_EQ(a[1].u32("fsId"), 7u);
  EXPECT_EQ(a[1].text("hl"), "/home/");
  EXPECT_EQ(a[1].text("ll"), "x");
  EXPECT_EQ(a[2].text("node"), "GAMMA");
  EXPECT_EQ(a[3].code, VB_EndTxn);
  EXPECT_EQ(a[3].u8("vote"), 1u);

  // Another node sees none of them; deleting another's rule matches nothing.
  a = serve(join({kBegin, verb(VB_AuthQry), kBegin, verb(VB_AuthDel, {{"ruleNum", 1, nullptr}}),
                  endTxn(1), kSignOff}),
            "DELTA");
  ASSERT_EQ(a.size(), 2u);
  // Rule 1 does exist, but it was granted by ALPHA. DELTA gets the same "no match" as for a number
  // that was never given out.
  EXPECT_EQ(a[0].u8("vote"), 2u);
  EXPECT_EQ(a[0].u8("abortReasonCode"), SRV_REASON_NO_MATCH);
  EXPECT_EQ(a[1].u8("vote"), 2u);
  EXPECT_EQ(a[1].u8("abortReasonCode"), SRV_REASON_NO_MATCH);

  // The owner deletes rule 1; an aborted transaction changes nothing.
  a = serve(join({kBegin, verb(VB_AuthDel, {{"ruleNum", 1, nullptr}}), endTxn(1), kBegin,
                  verb(VB_AuthDel, {{"ruleNum", 2, nullptr}}), endTxn(2), kSignOff}));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].u8("vote"), 1u);
  // The answer to the client's own abort. Rule 2 must survive it, which the next query shows.
  EXPECT_EQ(a[1].u8("vote"), 2u);
  // With bit 19 the enhanced answer carries the rule that is left.
  profile.funcMap[19 / 8] |= 0x80 >> (19 % 8);
  // The changed profile counts from here on, since serve hands it to a new connection.
  a = serve(join({kBegin, verb(VB_AuthQry), kSignOff}));
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(a[0].code, VB_AuthQryRespEnhanced);
  EXPECT_EQ(a[0].u8("version"), 1u);
  // The remaining rule keeps number 2 after rule 1 is gone; numbers are not closed up.
  EXPECT_EQ(a[0].u32("ruleNum"), 2u);
  EXPECT_EQ(a[0].text("owner"), "bob");
}

TEST_F(SrvRulesTest, ActingForAnotherNodeNeedsItsGrant) {
  Bytes begin = verb(VB_ProxyNodeBegin, {{"proxBegVer", 1, nullptr},
                                         {"targetNode", 0, "TARGET"},
                                         {"serverAffinityID", 9, nullptr}});
  // A refusal is an ordinary answer with a return code and an empty node name. The connection goes
  // on to its normal sign-off, as serve checks.
  std::vector<Answer> a = serve(join({begin, kSignOff}));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].code, VB_ProxyNodeOpResp);
  EXPECT_EQ(a[0].u16("opRc"), SRV_PROXY_NOT_AUTHORIZED);
  EXPECT_EQ(a[0].text("nodeName"), "");

  ASSERT_EQ(srvGrantProxy(store.get(), "ALPHA", "TARGET"), RC_OK);
  // While acting, the rules defined are the target's.
  a = serve(join({begin, kBegin, authDef("BETA", "", "", ""), endTxn(1),
                  verb(VB_ProxyNodeEnd, {{"proxEndVer", 1, nullptr}}), kBegin, verb(VB_AuthQry),
                  kSignOff}));
  // One answer each for the proxy begin, the committed definition, the proxy end and the query
  // that finds nothing.
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].u16("opRc"), 0u);
  EXPECT_EQ(a[0].text("nodeName"), "TARGET");
  EXPECT_EQ(a[0].text("platform"), "Linux");
  // Echoed from the begin verb.
  EXPECT_EQ(a[0].u16("serverAffinityID"), 9u);
  EXPECT_EQ(a[0].text("eventVector").size(), 125u);
  EXPECT_EQ(a[1].u8("vote"), 1u);
  EXPECT_EQ(a[2].code, VB_ProxyNodeOpResp);
  // On ending, the answer names the node the session falls back to.
  EXPECT_EQ(a[2].text("nodeName"), "ALPHA");
  EXPECT_EQ(a[3].u8("abortReasonCode"), SRV_REASON_NO_MATCH);  // ALPHA's own: none
  // The rule defined by ALPHA while acting is listed for TARGET on a connection of its own.
  a = serve(join({kBegin, verb(VB_AuthQry), kSignOff}), "TARGET");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].text("node"), "BETA");
}

TEST_F(SrvRulesTest, ProxyRelationsListTargetsOrPeersWithTheirAddresses) {
  // ALPHA and PEER may both act for TARGET, which makes each the other's peer there.
  ASSERT_EQ(srvGrantProxy(store.get(), "ALPHA", "TARGET"), RC_OK);
  ASSERT_EQ(srvGrantProxy(store.get(), "PEER", "TARGET"), RC_OK);
  std::vector<Answer> a = serve(
      join({kBegin,
            verb(VB_RegisterCad, {{"registerCadVer", 1, nullptr},
                                  {"hlAddress", 0, "PEERHOST"},
                                  {"llAddress", 0, "1581"},
                                  {"addrType", 1, nullptr}}),
            kSignOff}),
      "PEER");
  // The registration is answered and its transaction then closed by the server with vote 1,
  // without an EndTxn from the client.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].code, VB_RegisterCadResp);
  EXPECT_EQ(a[0].u32("opRC"), 0u);
  EXPECT_EQ(a[1].code, VB_EndTxn);
  EXPECT_EQ(a[1].u8("vote"), 1u);

  // Type 0 lists the targets the asking node may act for, with peer and address left empty. Type 1
  // lists the other nodes that may act for the given target, with the address they registered.
  // ALPHA is not listed as its own peer, and a target it has no grant for gives nothing.
  struct Case {
    unsigned type;
    const char* target;
    const char* node;
    std::vector<std::string> want;  // target, peer, host, port of each answer
  } cases[] = {
      {0, "", "ALPHA", {"TARGET", "", "", ""}},
      {1, "TARGET", "ALPHA", {"TARGET", "PEER", "PEERHOST", "1581"}},
      {1, "OTHER", "ALPHA", {}},
      {0, "", "NOBODY", {}},
  };
  for (const Case& c : cases) {
    Bytes qry = c.target[0] ? verb(VB_ProxyNodeQry, {{"proxQryVer", 1, nullptr},
                                                     {"qryType", c.type, nullptr},
                                                     {"targetNode", 0, c.target}})
                            : verb(VB_ProxyNodeQry, {{"proxQryVer", 1, nullptr}, {"qryType", c.type, nullptr}});
    a = serve(join({kBegin, qry, kSignOff}), c.node);
    // Four strings stand for one answer, and a closing EndTxn always follows: four strings give 2
    // answers, none gives 1.
    ASSERT_EQ(a.size(), c.want.size() / 4 + 1) << c.type << c.target;
    for (size_t i = 0; i < c.want.size() / 4; ++i) {
      EXPECT_EQ(a[i].code, VB_ProxyNodeQryResp);
      EXPECT_EQ(a[i].text("authTargetNode"), c.want[4 * i]);
      EXPECT_EQ(a[i].text("peerTargetNode"), c.want[4 * i + 1]);
      EXPECT_EQ(a[i].text("hlAddress"), c.want[4 * i + 2]);
      EXPECT_EQ(a[i].text("llAddress"), c.want[4 * i + 3]);
    }
    // An empty list is reported as an abort, a filled one as a commit.
    EXPECT_EQ(a.back().u8("vote"), c.want.empty() ? 2u : 1u) << c.type << c.target;
  }
}

// Each input breaks the order of verbs in one way and must end the connection as badVerb, so none
// needs a sign-off. The reason is looked for in the server's log, which serve leaves in log.
TEST_F(SrvRulesTest, VerbsOutOfTheirOrderEndTheConnection) {
  struct Case {
    const char* what;
    Bytes in;
    const char* reason;
  } cases[] = {
      {"change outside a transaction", authDef("B", "", "", ""), "not inside a transaction"},
      {"end without a begin", endTxn(1), "no transaction is open"},
      {"two begins", join({kBegin, kBegin}), "a transaction is open already"},
      {"proxy begin inside a transaction",
       join({kBegin, verb(VB_ProxyNodeBegin, {{"proxBegVer", 1, nullptr}})}),
       "not accepted inside a transaction"},
      {"query after changes", join({kBegin, authDef("B", "", "", ""), verb(VB_AuthQry)}),
       "a query after changes in one transaction"},
  };
  for (const Case& c : cases) {
    serve(c.in, "ALPHA", SrvConnEnd::badVerb);
    EXPECT_NE(log.find(c.reason), std::string::npos) << c.what << ": " << log;
  }
  // Before sign-on the verbs are not taken at all.
  SrvLog quiet(nullptr);
  // assumeSignedOn is left out on purpose here, so the transaction begin arrives while sign-on is
  // still incomplete.
  SrvConn conn(1, profile, store.get(), quiet, nullptr);
  MemIo io;
  io.in = join({verb(VB_Identify), kBegin});
  EXPECT_EQ(conn.run(io), SrvConnEnd::badVerb);
  // Covers the table above as well: neither the definition outside a transaction nor the one in a
  // transaction that was cut off may leave a row.
  EXPECT_EQ(store->countRows("access_rules"), 0);
}

}  // namespace

// ---- The client's builders and readers against the server ----

namespace {

// Runs the server's connection on a thread for the whole test, with the client session on the
// test's own thread. The store is shared by both, so a test can add a grant while the connection
// is open.
class SrvRulesClientTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    cutest::CuSessionTest::SetUp();
    std::string why;
    ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), RC_OK) << why;
    // Bits count from the high end of each byte: 19 / 8 is 2 and 19 % 8 is 3, so 0x10 is set in
    // the third byte. The client's map below gets the same capability.
    profile.funcMap[19 / 8] |= 0x80 >> (19 % 8);
    profile.compression = SRV_COMPRESSION_CLIENT;
    setFuncMap({19});
    sess->sessSetString(sess, SESS_PLATFORM, const_cast<char*>("Linux"));
    server = std::thread([this] {
      SrvLog quiet(nullptr);
      SrvConn conn(1, profile, store.get(), quiet, nullptr);
      conn.assumeSignedOn("ALPHA");
      FdIo io(fds[1]);
      // Written by the server thread, so tests read it only after finish has joined that thread.
      end = conn.run(io);
    });
  }
  // Signs off and waits for the server's end of the connection.
  void finish() {
    // Deleting the session is what signs off. It has to come before the join, since the server
    // would otherwise go on waiting for verbs. The pointer is cleared so that nothing later uses
    // the deleted session.
    delete_SessionObject(sess);
    sess = nullptr;
    server.join();
  }
  void TearDown() override {
    // A test that called finish itself has joined already; one that stopped early is ended here.
    if (server.joinable()) finish();
    cutest::CuSessionTest::TearDown();
  }

  testsupport::TempDir dir;
  std::unique_ptr<SrvStore> store;
  SrvProfile profile;
  std::thread server;
  // Starts as failed, so a run that never returned cannot pass for a sign-off.
  SrvConnEnd end = SrvConnEnd::failed;
};

TEST_F(SrvRulesClientTest, RulesRoundTripThroughTheServer) {
  fileSpec_t* spec = fmNewFileSpec("/fs", "/home/user", "/f.txt");
  ASSERT_NE(spec, nullptr);
  spec->fsID = 5;
  spec->dirDelimiter = '/';
  spec->bIsFSCaseSensitive = 1;
  char node[SESS_NAME_FIELD], owner[SESS_NAME_FIELD];
  unsigned rule = 0;
  unsigned char repos = 0;

  // Nothing defined yet: the query ends with no match.
  ASSERT_EQ(cuAuthQry(sess), 0);
  EXPECT_EQ(cuGetAuthQryResp(sess, &rule, &repos, node, owner, spec), RC_SRV_NO_MATCH);
  // node was not initialised, so the empty string shows that the reader sets it even when no rule
  // comes.
  EXPECT_STREQ(node, "");

  ASSERT_EQ(cuAuthDefEnh(sess, CU_REPOS_BACKUP, "beta", "*", spec), 0);
  // Starts with empty names, so what is compared below can only have come from the server's
  // answer.
  fileSpec_t* got = fmNewFileSpec("", "", "");
  ASSERT_EQ(cuAuthQry(sess), 0);
  ASSERT_EQ(cuGetAuthQryResp(sess, &rule, &repos, node, owner, got), 0);
  EXPECT_EQ(repos, CU_REPOS_BACKUP);
  // Defined as "beta": the node name is in upper case by the time it comes back.
  EXPECT_STREQ(node, "BETA");
  EXPECT_STREQ(owner, "*");
  EXPECT_EQ(got->fsID, 5u);
  EXPECT_STREQ(got->hl, "/home/user");
  EXPECT_STREQ(got->ll, "/f.txt");
  // After at least one rule the end of the list is RC_FINISHED; a list with no rule ends in
  // RC_SRV_NO_MATCH, as above.
  EXPECT_EQ(cuGetAuthQryResp(sess, &rule, &repos, node, owner, got), RC_FINISHED);

  EXPECT_EQ(cuAuthDel(sess, rule), 0);
  // The second delete of the same number shows that the first one took effect.
  EXPECT_EQ(cuAuthDel(sess, rule), RC_SRV_NO_MATCH);
  fmDeleteFileSpec(got);
  fmDeleteFileSpec(spec);
  finish();
  EXPECT_EQ(end, SrvConnEnd::signedOff);
}

TEST_F(SrvRulesClientTest, ProxyAndRegistrationThroughTheServer) {
  // A marker value: the refused begin must leave it alone, and the granted one must replace it
  // with the server's platform.
  sess->sessSetString(sess, SESS_SERVER_PLATFORM, const_cast<char*>("OLD"));
  sess->sessSetUint16(sess, SESS_PROXY_AFFINITY_ID, 31);
  ASSERT_EQ(cuProxyNodeBegin(sess, "target"), 0);
  // The server's return code reaches the caller added to RC_PROXY_OP_BASE, which keeps it apart
  // from the client's own codes.
  EXPECT_EQ(cuGetProxyNodeOpResp(sess), RC_PROXY_OP_BASE + static_cast<int>(SRV_PROXY_NOT_AUTHORIZED));
  EXPECT_STREQ(sess->sessGetString(sess, SESS_SERVER_PLATFORM), "OLD");

  // Granted while the connection is open; the next begin has to see it without a new sign-on.
  ASSERT_EQ(srvGrantProxy(store.get(), "ALPHA", "TARGET"), RC_OK);
  ASSERT_EQ(cuProxyNodeBegin(sess, "target"), 0);
  ASSERT_EQ(cuGetProxyNodeOpResp(sess), 0);
  EXPECT_STREQ(sess->sessGetString(sess, SESS_SERVER_PLATFORM), "Linux");
  EXPECT_EQ(sess->sessGetUint16(sess, SESS_PROXY_AFFINITY_ID), 31);
  EXPECT_EQ(sess->sessGetUint16(sess, SESS_TXN_GROUP_LIMIT), 256);
  // The server's compression choice holds for the node it acts for too.
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_SRV_COMPRESSION), SRV_COMPRESSION_CLIENT);
  // Ended before the steps below, so that they run as ALPHA, whose targets the query is to list.
  ASSERT_EQ(cuProxyNodeEnd(sess), 0);
  ASSERT_EQ(cuGetProxyNodeOpResp(sess), 0);

  // Starts at 99, so the zero checked below must have been stored by the call.
  unsigned result = 99;
  ASSERT_EQ(cuRegisterCad(sess, "myhost", "1581", &result), 0);
  EXPECT_EQ(result, 0u);

  char target[SESS_NAME_FIELD], peer[SESS_NAME_FIELD];
  char hl[CU_ADDRESS_FIELD], ll[CU_ADDRESS_FIELD];
  // The server takes this query only inside a transaction, and the test opens it by hand. The
  // server ends it after the list, which the client sees as RC_FINISHED.
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuProxyNodeQry(sess, CU_PROXY_QRY_TARGETS, nullptr), 0);
  ASSERT_EQ(cuProxyNodeQryResp(sess, target, peer, hl, ll), 0);
  EXPECT_STREQ(target, "TARGET");
  EXPECT_EQ(cuProxyNodeQryResp(sess, target, peer, hl, ll), RC_FINISHED);
  finish();
  EXPECT_EQ(end, SrvConnEnd::signedOff);
}

// A session acting for a node works on that node's file spaces, and on its
// own again once it stops.
TEST_F(SrvRulesClientTest, ActingForANodeWorksOnThatNodesFileSpaces) {
  static const unsigned char kInfo[8] = {};
  ASSERT_EQ(srvGrantProxy(store.get(), "ALPHA", "TARGET"), RC_OK);
  ASSERT_EQ(cuProxyNodeBegin(sess, "target"), 0);
  ASSERT_EQ(cuGetProxyNodeOpResp(sess), 0);
  ASSERT_EQ(cuFSAdd(sess, "/theirs", "EXT4", kInfo, sizeof kInfo, '/', 0, 1, 1), 0);
  ASSERT_EQ(cuProxyNodeEnd(sess), 0);
  ASSERT_EQ(cuGetProxyNodeOpResp(sess), 0);
  ASSERT_EQ(cuFSAdd(sess, "/mine", "EXT4", kInfo, sizeof kInfo, '/', 0, 1, 1), 0);
  // Joins the server thread first, so both additions are complete before the table is read.
  finish();
  std::vector<std::string> rows;
  // The result is not checked here: if the statement cannot be prepared, rows stays empty and the
  // comparison below fails.
  store->withInventory([&](sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT node, name FROM filespaces ORDER BY node", -1, &st,
                           nullptr) != SQLITE_OK)
      return RC_UNKNOWN_ERROR;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int col = 0; col < 2; ++col) {
        const void* b = sqlite3_column_blob(st, col);
        // Names are read as bytes with their counts, without relying on a terminating zero.
        row += std::string(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(st, col)));
        row += col == 0 ? " " : "";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    return RC_OK;
  });
  // Sorted by node, so ALPHA comes first although TARGET's file space was added before it.
  EXPECT_EQ(rows, (std::vector<std::string>{"ALPHA /mine", "TARGET /theirs"}));
}

}  // namespace
