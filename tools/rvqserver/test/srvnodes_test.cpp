/*
 * Checks the server's node table and its answers to the node and time queries. Most tests put a
 * hand-built request behind an identification, run a connection over memory and cut the output
 * back into single verbs, whose fields are then read by byte offset. The last test runs the
 * client's own session code against the same connection loop over a socket pair, with the server
 * in a thread. The tests share a fixture that stores three nodes in a fresh store, and their
 * expected names, counts and values rest on those three.
 */
#include "tools/rvqserver/srvnodes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cucommon.h"
#include "common/cu/cumisc.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/thrd/psthread.h"
#include "common/string/cvtcharset.h"
#include "common/testsupport/memstream.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "tools/rvqserver/srvconn.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/test/srvtestio.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A complete verb in the short form: two bytes of length (4), the code 0x1d and the closing 0xA5.
// serve sends it ahead of each request.
const Bytes kIdentify = {0x00, 0x04, 0x1d, 0xA5};

// QryNodes as the client lays it out: the name from byte 51, declared 52 + n.
Bytes qryNodes(const std::string& name, unsigned char type = 0, unsigned short version = 1) {
  // The code does not fit in one byte, so the verb has the long header and its own fields start at
  // byte 12.
  Bytes v = verbOf(0x22500, static_cast<unsigned>(52 + name.size()));
  SetTwo(&v[12], version);
  SetTwo(&v[14], 0);
  SetTwo(&v[16], static_cast<unsigned short>(name.size()));
  v[18] = type;
  for (size_t i = 0; i < name.size(); ++i) v[51 + i] = static_cast<unsigned char>(name[i]);
  return v;
}

// Translates byte by byte; the cast to unsigned char keeps bytes above 0x7f from becoming negative
// table indexes.
std::string ebcdic(const std::string& s) {
  std::string e = s;
  for (char& c : e) c = static_cast<char>(asciitoebcdic[static_cast<unsigned char>(c)]);
  return e;
}

// One verb of the server's output. A text is found through a descriptor of two 16-bit numbers,
// offset and length, with the offset counted from varOff: offset 3 with varOff 68 starts at byte
// 71.
struct Reply {
  unsigned code;
  Bytes bytes;
  std::string text(unsigned descAt, unsigned varOff) const {
    unsigned off = GetTwo(&bytes[descAt]), len = GetTwo(&bytes[descAt + 2]);
    return std::string(bytes.begin() + varOff + off, bytes.begin() + varOff + off + len);
  }
};

// Cuts the output into verbs by their declared lengths. Fewer than four bytes left over at the end
// are ignored.
std::vector<Reply> split(const Bytes& out) {
  std::vector<Reply> r;
  size_t at = 0;
  while (at + 4 <= out.size()) {
    unsigned code = out[at + 2], len = GetTwo(&out[at]);
    // Code 8 marks the long header, where the real code is in bytes 4 to 7 and the length in bytes
    // 8 to 11.
    if (code == 8) {
      code = GetFour(&out[at + 4]);
      len = GetFour(&out[at + 8]);
    }
    r.push_back({code, Bytes(out.begin() + at, out.begin() + at + len)});
    at += len;
  }
  return r;
}

class SrvNodes : public ::testing::Test {
 protected:
  // ABC is stored before AB, yet the tests expect AB first: the answers come in name order, not in
  // the order of storing. Only XYZ has type 2, and only AB is locked.
  void SetUp() override {
    std::string why;
    ASSERT_EQ(SrvStore::open(dir_.file("store"), &store_, &why), 0) << why;
    ASSERT_EQ(SrvNodeTable::put(*store_, {"ABC", 1, "Linux", "STANDARD", 3, 40, false}), 0);
    ASSERT_EQ(SrvNodeTable::put(*store_, {"AB", 1, "SUN SOLARIS", "DOM2", 0, 7, true}), 0);
    ASSERT_EQ(SrvNodeTable::put(*store_, {"XYZ", 2, "Linux", "STANDARD", 1, 1, false}), 0);
  }
  // Runs one whole connection over memory and returns what it answered after the identification.
  // An empty result means that the request itself got no answer.
  std::vector<Reply> serve(const Bytes& req, unsigned char charSet, std::string* log = nullptr) {
    SrvProfile profile;
    profile.charSet = charSet;
    MemIo io;
    io.in = kIdentify;
    io.in.insert(io.in.end(), req.begin(), req.end());
    std::string written = testsupport::written([&](FILE* f) {
      SrvLog srvLog(f);
      SrvConn conn(3, profile, store_.get(), srvLog, nullptr);
      conn.run(io);
    });
    if (log) *log = written;
    std::vector<Reply> r = split(io.out);
    if (!r.empty()) r.erase(r.begin());  // IdentifyResp
    return r;
  }

  // The directory is declared before the store, so the store is destroyed first, while its files
  // still exist.
  testsupport::TempDir dir_;
  std::unique_ptr<SrvStore> store_;
};

TEST_F(SrvNodes, QryNodesAnswersEachMatchingNodeThenEndTxn) {
  struct Case {
    const char* what;
    std::string name;
    unsigned char type;
    std::vector<std::string> want;  // node names, in order
    unsigned char reason;           // of the closing EndTxn; vote 2 when not 0
  };
  // Byte 0x18 stands for any run of characters, an empty one too, so "AB" also matches itself;
  // 0x19 stands for exactly one. An empty name and type 0 do not restrict the answer.
  const Case kCases[] = {
      {"every node", "", 0, {"AB", "ABC", "XYZ"}, 0},
      {"one name", "AB", 0, {"AB"}, 0},
      {"any string", "AB\x18", 0, {"AB", "ABC"}, 0},
      {"one character", "\x19YZ", 0, {"XYZ"}, 0},
      {"by type", "", 2, {"XYZ"}, 0},
      {"none matches", "NOPE", 0, {}, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<Reply> r = serve(qryNodes(c.name, c.type), 21);
    // One verb for each node and the closing EndTxn, which comes even when nothing matches.
    ASSERT_EQ(r.size(), c.want.size() + 1);
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(r[i].code, 0x22600u);
      EXPECT_EQ(GetTwo(&r[i].bytes[12]), 1);
      EXPECT_EQ(r[i].text(14, 68), c.want[i]);
    }
    const Reply& end = r.back();
    ASSERT_EQ(end.code, 0x13u);
    EXPECT_EQ(end.bytes[4], c.reason ? 2 : 1);
    EXPECT_EQ(end.bytes[5], c.reason);
  }
}

// AB is the node with the most telling values: two different numbers (0 and 7), the lock set, and
// a platform and domain of its own.
TEST_F(SrvNodes, AnswerCarriesEveryFieldOfTheNode) {
  std::vector<Reply> r = serve(qryNodes("AB"), 21);
  ASSERT_EQ(r.size(), 2u);
  const Reply& n = r[0];
  EXPECT_EQ(n.bytes[18], 1);
  EXPECT_EQ(n.text(19, 68), "SUN SOLARIS");
  EXPECT_EQ(n.text(23, 68), "DOM2");
  EXPECT_EQ(GetFour(&n.bytes[27]), 0u);
  EXPECT_EQ(GetFour(&n.bytes[31]), 7u);
  EXPECT_EQ(n.bytes[35], 1);
}

// The store holds the names in ASCII. With character set 22 the server translates the request's
// name before matching and the texts of the answer on the way out.
TEST_F(SrvNodes, EbcdicServerReadsAndAnswersTextsInEbcdic) {
  std::vector<Reply> r = serve(qryNodes(ebcdic("ABC")), 22);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].text(14, 68), ebcdic("ABC"));
  EXPECT_EQ(r[0].text(19, 68), ebcdic("Linux"));
  EXPECT_EQ(r[0].text(23, 68), ebcdic("STANDARD"));
  // The ASCII name means nothing to an EBCDIC server.
  r = serve(qryNodes("ABC"), 22);
  // Only the EndTxn is left, with reason 2 for no match.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].bytes[5], 2);
}

TEST_F(SrvNodes, DamagedQryNodesClosesTheConnection) {
  Bytes outside = qryNodes("AB");
  SetTwo(&outside[16], 3);  // one byte past the declared length
  Bytes version = qryNodes("AB", 0, 2);
  struct Case {
    Bytes req;
    const char* log;
  } cases[] = {
      {outside, "field outside the verb"},
      {version, "answer to QryNodes failed (136)"},
  };
  // An empty answer alone would not tell the two cases apart, so the log must name the cause.
  for (const Case& c : cases) {
    std::string log;
    EXPECT_TRUE(serve(c.req, 21, &log).empty());
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
}

TEST_F(SrvNodes, TimeQryIsAnsweredWithBothDates) {
  std::vector<Reply> r = serve(verbOf(0xb6, 4), 21);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 0xb7u);
  // Four bytes of header and two dates of seven bytes each, at 4 and at 11; each begins with a
  // two-byte year.
  EXPECT_EQ(r[0].bytes.size(), 18u);
  EXPECT_NE(GetTwo(&r[0].bytes[4]), 0);   // server year
  EXPECT_NE(GetTwo(&r[0].bytes[11]), 0);  // GMT year
}

// A name has 1 to 64 characters: 0 and 65 are refused with 109, 64 is still taken.
TEST_F(SrvNodes, NodeNamesOutsideTheirBoundsAreRefused) {
  EXPECT_EQ(SrvNodeTable::put(*store_, {"", 1, "", "", 0, 0, false}), 109);
  EXPECT_EQ(SrvNodeTable::put(*store_, {std::string(65, 'N'), 1, "", "", 0, 0, false}), 109);
  EXPECT_EQ(SrvNodeTable::put(*store_, {std::string(64, 'N'), 1, "", "", 0, 0, false}), 0);
}

// A client session over the socketpair method against the server's
// connection loop: identification, then the node query, read back through
// the client's own readers.
TEST_F(SrvNodes, ClientReadsNodeNamesBackFromAnEbcdicServer) {
  psSetThreadMode(1);
  ASSERT_EQ(logtest::startMessages(), 0);
  sessGlobalInit();
  commMutexInit();
  commInitGlobalFuncTable();
  // Entry 1 of the method table is replaced by the socketpair method, which the session then
  // selects as SESS_COMM_METHOD; the end of the test takes it out again.
  ASSERT_EQ(commSetMethodEntries(1, &testsupport::sockPairEntries()), 0);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);

  SrvProfile profile;
  profile.charSet = 22;
  SrvConnEnd end = SrvConnEnd::failed;
  std::string log;
  // The server needs a thread of its own because each side waits for the other's verbs. end and
  // log are written there and may be read only after the join.
  std::thread server([&] {
    log = testsupport::written([&](FILE* f) {
      SrvLog srvLog(f);
      SrvConn conn(1, profile, store_.get(), srvLog, nullptr);
      FdIo io(fds[1]);
      end = conn.run(io);
    });
  });

  clientOptions* opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  Sess_o* sess = new_SessionObject(opts, 1);
  ASSERT_NE(sess, nullptr);
  sess->sessSetUint16(sess, SESS_COMM_METHOD, 1);
  ASSERT_EQ(sess->sessInit(sess), 0);
  // The client gets its already connected end before sessOpen; the server thread holds the other
  // one.
  sess->sessGetCommt(sess)->sockV4 = fds[0];
  ASSERT_EQ(sess->sessOpen(sess), 0);

  ASSERT_EQ(cuIdentify(sess), 0);
  ASSERT_EQ(cuIdentifyResp(sess), 0);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_SERVER_CHARSET), 22);
  nfDate serverDate{}, gmtDate{};
  ASSERT_EQ(cuGetServerTime(sess, &serverDate, &gmtDate), 0);
  EXPECT_NE(GetTwo(reinterpret_cast<unsigned char*>(&gmtDate)), 0);  // a year

  struct Case {
    const char* name;
    std::vector<std::string> want;
    // The code that ends the reading: 121 after at least one node, 2 when none matched. The
    // lower-case "abc" must still find ABC, and a null name asks for all nodes.
    int endRc;
  } cases[] = {{"abc", {"ABC"}, 121}, {nullptr, {"AB", "ABC", "XYZ"}, 121}, {"nope", {}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(all)");
    ASSERT_EQ(cuSendQryNodes(sess, const_cast<char*>(c.name), 0), 0);
    std::vector<std::string> got;
    // Room for the longest name, 64 characters, and the terminating zero.
    char name[65], plat[65], dom[65];
    unsigned char type;
    unsigned last, set;
    int locked, rc;
    // Three nodes and the end take four reads; the bound keeps a missing end from looping forever.
    for (int i = 0; i < 10; ++i) {
      rc = cuGetQryNodesResp(sess, name, &type, plat, dom, &last, &set, &locked);
      if (rc != 0) break;
      got.push_back(name);
      EXPECT_TRUE(std::string(plat) == "Linux" || std::string(plat) == "SUN SOLARIS") << plat;
    }
    EXPECT_EQ(rc, c.endRc);
    EXPECT_EQ(got, c.want);
  }

  delete_SessionObject(sess);  // signs off and closes the client's end
  server.join();
  EXPECT_EQ(end, SrvConnEnd::signedOff) << log;
  close(fds[1]);
  commSetMethodEntries(1, nullptr);
  commInitGlobalFuncTable();
  sessGlobalDestroy();
  delete opts;
  logtest::stopMessages();
}

}  // namespace
