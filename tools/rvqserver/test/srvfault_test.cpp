// The faults the stand-in server's profile asks for: verbs straight into a
// connection for the counting rules, a client session against the server
// program for what the inventory keeps of a transaction voted down.
#include <gtest/gtest.h>

#include "common/cu/cubackup.h"
#include "common/testsupport/memstream.h"
#include "common/unx/byteorder.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvconn.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/test/srvinvclient.h"
#include "tools/rvqserver/test/srvtestio.h"

namespace {

using Bytes = std::vector<unsigned char>;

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

std::vector<Bytes> split(const Bytes& out) {
  std::vector<Bytes> verbs;
  for (size_t pos = 0; pos + 4 <= out.size();) {
    const unsigned len = GetTwo(out.data() + pos);
    if (len < 4 || pos + len > out.size()) break;
    verbs.emplace_back(out.begin() + pos, out.begin() + pos + len);
    pos += len;
  }
  return verbs;
}

struct Served {
  SrvConnEnd end;
  std::vector<Bytes> replies;
  std::string log;
};

// Serves in on a signed-on connection of profile; the profile's counts
// carry over from call to call as they do across a server's connections.
Served serve(const SrvProfile& profile, const Bytes& in) {
  Served s;
  s.log = testsupport::written([&](FILE* f) {
    SrvLog log(f);
    SrvConn conn(3, profile, nullptr, log, nullptr);
    conn.enterSignedOnForTest();
    MemIo io;
    io.in = in;
    s.end = conn.run(io);
    s.replies = split(io.out);
  });
  return s;
}

SrvProfile profileOf(const std::string& text) {
  SrvProfile p;
  std::string why;
  EXPECT_EQ(srvParseProfile(text, &p, &why), RC_OK) << why;
  return p;
}

const Bytes kBegin = verb(VB_BeginTxn);
const Bytes kCommit = verb(VB_EndTxn, {1, 0});
const Bytes kConfirm = verb(VB_Confirm);
const Bytes kSignOff = verb(VB_SignOff);

// Three transactions in a row, each with a Confirm: the answers say which
// EndTxn and which Confirm the profile hit, and a client's own abort is
// never turned into another reason.
TEST(SrvFaults, EndTxnVotesAndConfirmsFollowTheirCounts) {
  const Bytes txn = join({kBegin, kConfirm, kCommit});
  const Bytes yes = verb(VB_ConfirmResp, {1}), no = verb(VB_ConfirmResp, {2});
  const Bytes ok = verb(VB_EndTxn, {1, 0});
  struct Case {
    const char* profile;
    std::vector<Bytes> want;
  };
  const Case kCases[] = {
      {"", {yes, ok, yes, ok, yes, ok}},
      {"endtxnvote 2 44\n", {yes, ok, yes, verb(VB_EndTxn, {2, 44}), yes, ok}},
      {"endtxnvote 1 12 2\n",
       {yes, verb(VB_EndTxn, {2, 12}), yes, verb(VB_EndTxn, {2, 12}), yes, ok}},
      {"endtxnvote 2 9 0\n",
       {yes, ok, yes, verb(VB_EndTxn, {2, 9}), yes, verb(VB_EndTxn, {2, 9})}},
      {"confirmno 3\n", {yes, ok, yes, ok, no, ok}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.profile);
    Served s = serve(profileOf(c.profile), join({txn, txn, txn, kSignOff}));
    EXPECT_EQ(s.end, SrvConnEnd::signedOff) << s.log;
    EXPECT_EQ(s.replies, c.want);
  }
  // The client's abort keeps its own reason even on the voted-down count.
  Served s = serve(profileOf("endtxnvote 1 44\n"),
                   join({kBegin, verb(VB_EndTxn, {2, 7}), kBegin, kCommit, kSignOff}));
  EXPECT_EQ(s.replies, (std::vector<Bytes>{verb(VB_EndTxn, {2, 7}), ok}));
}

// The connection that receives the N-th verb of the server run ends once it
// has answered it; the next connection of the run is served in full.
TEST(SrvFaults, DropVerbEndsOneConnectionOnce) {
  const SrvProfile profile = profileOf("dropverb 3\n");
  const Bytes in = join({kBegin, kCommit, kBegin, kCommit, kSignOff});
  Served first = serve(profile, in);
  EXPECT_EQ(first.end, SrvConnEnd::failed);
  EXPECT_EQ(first.replies, std::vector<Bytes>{kCommit});
  EXPECT_NE(first.log.find("dropped after verb"), std::string::npos) << first.log;
  Served second = serve(profile, in);
  EXPECT_EQ(second.end, SrvConnEnd::signedOff) << second.log;
  EXPECT_EQ(second.replies, (std::vector<Bytes>{kCommit, kCommit}));
}

}  // namespace

namespace srvtest {
namespace {

class SrvFaultClientTest : public InvClientTest {
 protected:
  void SetUp() override {
    InvClientTest::SetUp();
    if (HasFatalFailure()) return;
    fsID = addFs("/home");
    ASSERT_NE(fsID, 0u);
  }
  // The same data directory under a server of faults: its counts start at
  // the new sign-on.
  void restartWith(const std::string& faults) {
    endSession();
    server.reset();
    ASSERT_NO_FATAL_FAILURE(start(invProfile() + faults));
    ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
  }
  // Backs /home/user/NAME up in a transaction of its own, with data when
  // some is given: the server's reason, 0 when it committed.
  int backup(const char* name, const std::string& data = "") {
    std::vector<unsigned char> info = fileObjInfo();
    EXPECT_EQ(cuBeginTxn(sess), 0);
    EXPECT_EQ(cuBackIns(sess, spec("/home", "/home/user", name, fsID), 1, 5, 6, "root",
                        info.data(), static_cast<uint16_t>(info.size()), 0, 1),
              0);
    if (!data.empty()) EXPECT_EQ(sendData(data), 0);
    return commit();
  }
  int backDel(const char* name) {
    EXPECT_EQ(cuBeginTxn(sess), 0);
    EXPECT_EQ(cuBackDel(sess, spec("/home", "/home/user", name, fsID), 1, 6), 0);
    return commit();
  }
  // The active names BackQry lists under /home/user, their ids in *ids.
  std::vector<std::string> active(std::vector<uint64_t>* ids = nullptr) {
    std::vector<std::string> names;
    nfDate noPit;
    dateSetMinusInfinite(&noPit);
    EXPECT_EQ(cuBeginTxn(sess), 0);
    int rc = cuBackQry(sess, "node1", spec("/home", "/home/user", "/*", fsID), 1, 0, 0, "root", 1,
                       2, &noPit, 0);
    for (int i = 0; rc == RC_OK && i < 100; ++i) {
      uint32_t id = 0;
      char hl[CU_QRY_HL_SIZE], ll[CU_QRY_LL_SIZE];
      Attrib attr{}, base{};
      ServerAttrib srv{};
      int cs = 0;
      uint8_t leader = 0;
      rc = cuGetBackQryResp(sess, &id, hl, ll, &attr, &base, &srv, 0, &cs, &leader, 0, 0, nullptr,
                            0, nullptr);
      if (rc == RC_OK) names.push_back(ll);
      if (rc == RC_OK && ids != nullptr) ids->push_back(srv.objId);
    }
    return names;
  }
  uint32_t fsID = 0;
};

// An insert voted down with the profile's reason is not stored; those around
// it are.
TEST_F(SrvFaultClientTest, VotedDownInsertIsNotStored) {
  ASSERT_NO_FATAL_FAILURE(restartWith("endtxnvote 2 41\n"));
  EXPECT_EQ(backup("/a"), 0);
  EXPECT_EQ(backup("/b"), 41);
  EXPECT_EQ(backup("/c"), 0);
  EXPECT_EQ(active(), (std::vector<std::string>{"/a", "/c"}));
}

// Only transactions that delete count for deleteabort: the chosen deletes
// are refused with the reason and delete nothing.
TEST_F(SrvFaultClientTest, ChosenDeleteTransactionsAreAborted) {
  struct Case {
    const char* profile;
    std::vector<int> want;  // of the deletes of /a, /b, /c, /d
    std::vector<std::string> left;
  };
  const Case kCases[] = {
      {"deleteabort 2 41\n", {0, 41, 0, 0}, {"/b"}},
      {"deleteabort 2 13 2\n", {0, 13, 13, 0}, {"/b", "/c"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.profile);
    ASSERT_NO_FATAL_FAILURE(restartWith(c.profile));
    for (const char* n : {"/a", "/b", "/c", "/d"}) ASSERT_EQ(backup(n), 0) << n;
    std::vector<int> got;
    for (const char* n : {"/a", "/b", "/c", "/d"}) got.push_back(backDel(n));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(active(), c.left);
    // What is left goes for the next case.
    for (const std::string& n : c.left) EXPECT_EQ(backDel(n.c_str()), 0) << n;
  }
}

// What the client sees of an ObjRtrv stream of ids: B BeginObjData, D a
// data verb, E EndObjData, C a Confirm (answered yes), T0 or T5 the closing
// EndTxn with its reason, X the connection's end.
std::string retrieveStream(Sess_o* sess, std::vector<uint64_t> ids) {
  std::string seen;
  int rc = cuObjRtrv(sess, ids.data(), static_cast<uint16_t>(ids.size()), 0x0B, 1);
  for (int i = 0; rc == RC_OK && i < 100; ++i) {
    unsigned char* v = nullptr;
    unsigned code = 0;
    if (cuRecvVerb(sess, &v, &code) != RC_OK) {
      seen += "X";
      break;
    }
    if (code == VB_BeginObjData) seen += "B";
    if (code == VB_Data) seen += "D";
    if (code == VB_EndObjData) seen += "E";
    if (code == VB_Confirm) {
      seen += "C";
      rc = cuConfirmResp(sess, 1);
    }
    if (code == VB_EndTxn) {
      seen += "T" + std::to_string(v[5]);
      break;
    }
  }
  return seen;
}

// The restore faults of an ObjRtrv stream of three objects.
TEST_F(SrvFaultClientTest, RetrieveStreamFaults) {
  for (const char* n : {"/a", "/b", "/c"}) ASSERT_EQ(backup(n, std::string("data of ") + n), 0);
  std::vector<uint64_t> ids;
  ASSERT_EQ(active(&ids).size(), 3u);
  struct Case {
    const char* profile;
    const char* want;
  };
  const Case kCases[] = {
      {"", "BDEBDEBDET0"},
      {"rtrvreason5 2\n", "BDEBDT5"},
      {"rtrvconfirm 1\n", "BDECBDEBDET0"},
      // A Confirm only where another object follows in the stream.
      {"rtrvconfirm 3\n", "BDEBDEBDET0"},
      {"dropdata 2\n", "BDEBDX"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.profile);
    ASSERT_NO_FATAL_FAILURE(restartWith(c.profile));
    EXPECT_EQ(retrieveStream(sess, ids), c.want) << server->log();
  }
}

}  // namespace
}  // namespace srvtest
