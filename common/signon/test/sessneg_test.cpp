// Negotiation and authentication: full sign-ons against the stand-in server
// (its transcript shows what travelled), and a scripted peer over a
// socketpair for the answers that server never gives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cucommon.h"
#include "common/cu/cutxn.h"
#include "common/enc/crypto.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/testhooks.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/loginrec.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::funcMapHex;

constexpr const char kNode[] = "NODE1";
constexpr const char kNodePswd[] = "Secret1";
constexpr const char kUser[] = "USER1";
constexpr const char kUserPswd[] = "UserPw9";

// Capability bits of the profiles.
constexpr unsigned kCapUserid = 10;

// One verb of the transcript: "<conn> <in|out> <code> <length>: <hex>".
struct Logged {
  bool in;
  unsigned code;
  Bytes bytes;
};

std::vector<Logged> readTranscript(const std::string& path) {
  std::vector<Logged> out;
  std::istringstream s(testsupport::readFile(path));
  std::string line;
  while (std::getline(s, line)) {
    std::istringstream l(line);
    std::string conn, dir, code, len, hex;
    l >> conn >> dir >> code >> len;
    Logged v{dir == "in", static_cast<unsigned>(strtoul(code.c_str(), nullptr, 0)), {}};
    while (l >> hex)
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        v.bytes.push_back(static_cast<unsigned char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    out.push_back(v);
  }
  return out;
}

// The content of a descriptor field of a verb with the short header.
Bytes field(const Bytes& verb, unsigned code, unsigned descAt) {
  const verbEntry_t* e = verbFindEntry(code);
  if (e == nullptr || verb.size() < descAt + 4) return {};
  unsigned at = e->varOffset + GetTwo(verb.data() + descAt);
  unsigned n = GetTwo(verb.data() + descAt + 2);
  if (at + n > verb.size()) return {};
  return Bytes(verb.begin() + at, verb.begin() + at + n);
}

int countIn(const std::vector<Logged>& t, unsigned code) {
  int n = 0;
  for (const Logged& v : t) n += v.in && v.code == code;
  return n;
}
int countOut(const std::vector<Logged>& t, unsigned code) {
  int n = 0;
  for (const Logged& v : t) n += !v.in && v.code == code;
  return n;
}

class SessNegServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    log = std::make_unique<logtest::ErrorLogCapture>();
    commMutexInit();
    commInitGlobalFuncTable();
    sessGlobalInit();
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, dir.file("srv"), kNode, kNodePswd), 0);
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, dir.file("srv"), kUser, kUserPswd), 0);
  }
  void TearDown() override {
    if (sess != nullptr) delete_SessionObject(sess);
    server.reset();
    sessGlobalDestroy();
    opts.reset();
    log.reset();
    logtest::stopMessages();
  }
  // Starts the server with these profile lines; every verb goes to its transcript.
  void start(const std::string& profile) {
    server = testsupport::startServerWithProfile(RVQSERVER_PATH, dir, profile, true);
    ASSERT_GT(server->port(), 0) << server->log();
  }
  // A node session of type sessType to the server; a non-empty user id
  // makes the sign-on ask for the user as well.
  void makeSession(unsigned char sessType, const char* password, const char* userId = "") {
    opts = testsupport::tcpClientOptions(server->port(), kNode);
    sess = new_SessionObject(opts.get(), 1);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint16(sess, SESS_COMM_METHOD, COMM_TCPIP);
    ASSERT_EQ(sess->sessInit(sess), 0);
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>(kNode));
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, sessType);
    sess->sessSetUint8(sess, SESS_ID_TYPE, 2);
    sess->sessSetBool(sess, SESS_PROMPT_ALLOWED, userId[0] != '\0');
    sess->sessSetString(sess, SESS_USER_ID, const_cast<char*>(userId));
    sess->sessSetPassword(sess, const_cast<char*>(password));
  }
  std::vector<Logged> transcript() const { return readTranscript(dir.file("transcript")); }
  int u8(unsigned char id) { return sess->sessGetUint8(sess, id); }

  testsupport::TempDir dir;
  std::unique_ptr<logtest::ErrorLogCapture> log;
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
};

TEST_F(SessNegServerTest, NodeAloneAuthenticatesWithTheSingleExchange) {
  start("funcmap " + funcMapHex({6}) + "\n");
  makeSession(4, "secret1");  // the password's case does not matter
  ASSERT_EQ(OpenSess(sess), 0) << server->log();
  EXPECT_EQ(u8(SESS_AUTHENTICATED), 1);
  EXPECT_EQ(u8(SESS_AUTH_METHOD), 1);
  EXPECT_EQ(u8(SESS_AUTH_STATE), 1);
  // The session works on: the result verb was read, nothing is left over.
  EXPECT_EQ(cuPing(sess), 0);
  std::vector<Logged> t = transcript();
  EXPECT_EQ(countIn(t, VB_SignOnAuth), 2);
  EXPECT_EQ(countIn(t, VB_SignOnAuthEx), 0);
  EXPECT_EQ(countOut(t, VB_AuthResult), 1);
}

// Node and user: which party authenticates follows from the user id, and
// the enciphered challenges show it.
TEST_F(SessNegServerTest, NodeAndUserAuthenticateWithTheExtendedExchange) {
  struct Case {
    const char* userId;
    const char* password;
    int state;        // SESS_AUTH_STATE afterwards
    bool nodeSends;   // a node challenge travels
    bool userSends;   // a user challenge travels
  };
  const Case kCases[] = {
      {kNode, kNodePswd, 3, true, true},  // user id equal to the node: both, alike
      {kUser, kUserPswd, 2, false, true},
  };
  start("funcmap " + funcMapHex({6, kCapUserid}) + "\n");
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.userId);
    const size_t before = transcript().size();
    makeSession(4, k.password, k.userId);
    ASSERT_EQ(OpenSess(sess), 0) << server->log();
    EXPECT_EQ(u8(SESS_AUTHENTICATED), 1);
    EXPECT_EQ(u8(SESS_AUTH_STATE), k.state);
    EXPECT_EQ(cuPing(sess), 0);
    delete_SessionObject(sess);
    bool seen = false;
    std::vector<Logged> t = transcript();
    for (size_t i = before; i < t.size(); ++i) {
      const Logged& v = t[i];
      if (!v.in || v.code != VB_SignOnAuthEx) continue;
      Bytes n = field(v.bytes, VB_SignOnAuthEx, 4), u = field(v.bytes, VB_SignOnAuthEx, 8);
      EXPECT_EQ(!n.empty(), k.nodeSends);
      EXPECT_EQ(!u.empty(), k.userSends);
      if (k.nodeSends && k.userSends) {
        EXPECT_EQ(n, u);
      }
      seen = true;
      break;  // the first is the challenge
    }
    EXPECT_TRUE(seen);
  }
}

TEST_F(SessNegServerTest, WrongPasswordGives137AndBreaksTheSession) {
  struct Case {
    std::string funcMap;
    const char* userId;
  };
  const Case kCases[] = {{funcMapHex({6}), ""}, {funcMapHex({6, kCapUserid}), kNode}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.funcMap);
    start("funcmap " + k.funcMap + "\n");
    makeSession(4, "wrong", k.userId);
    EXPECT_EQ(OpenSess(sess), CU_RC_AUTH_FAILED) << server->log();
    EXPECT_EQ(u8(SESS_AUTHENTICATED), 0);
    EXPECT_EQ(u8(SESS_AUTH_METHOD), 0);
    // Logged off: neither signed on nor left open, and nothing more travels.
    EXPECT_EQ(sess->sessIsSignedOn(sess), 0);
    EXPECT_EQ(sess->sessIsOpened(sess), 0);
    EXPECT_NE(cuPing(sess), 0);
    delete_SessionObject(sess);
    server.reset();
  }
}

// Missing credentials are asked of the program: type 10 without user ids,
// 9 with them, 11 for another node when no node is named, then type 3 when
// a command-line client still has no password; a cancel stops the sign-on
// with 101 and keeps nothing the hook typed.
TEST_F(SessNegServerTest, MissingCredentialsAreAskedOfTheLoginHook) {
  struct Case {
    const char* what;
    bool userIds;       // the server offers user ids (capability 10)
    const char* nodeOption;
    bool flag70;
    int method;            // SESS_AUTH_METHOD before: 0 once an authentication failed
    const char* giveNode;  // what the credentials hook fills ("" leaves it)
    const char* giveUser;
    const char* givePswd;
    int answer;  // of the credentials hook
    std::vector<unsigned short> types;
    int rc;
    int mode;  // SESS_PSWD_ACCESS afterwards
  };
  const Case kCases[] = {
      {"node alone", false, "", false, 1, kNode, "", kNodePswd, 0, {10}, 0, 1},
      {"user id preset with the node", true, kNode, true, 0, "", "", kNodePswd, 0, {9}, 0, 3},
      {"another node and user", true, "", true, 1, kNode, kUser, kUserPswd, 0, {11}, 0, 2},
      {"password asked afterwards", false, "", false, 0, kNode, "", "", 0, {10, 3}, 0, 1},
      {"cancelled", false, "", false, 1, kNode, "", kNodePswd, RC_ABORT, {10}, RC_ABORT, -1},
  };
  TEST_ENABLE_SCRIPT_INPUT.set = 1;  // the process may prompt, terminal or not
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    start("funcmap " + (k.userIds ? funcMapHex({6, kCapUserid}) : funcMapHex({6})) + "\n");
    makeSession(4, "");
    snprintf(opts->opt.NODENAME, sizeof opts->opt.NODENAME, "%s", k.nodeOption);
    sess->sessSetBool(sess, SESS_PROMPT_ALLOWED, 1);
    sess->sessSetBool(sess, SESS_FLAG_70, k.flag70);
    sess->sessSetUint8(sess, SESS_AUTH_METHOD, static_cast<unsigned char>(k.method));
    std::vector<unsigned short> types;
    testhooks::reset();
    testhooks::setLoginHook([&](unsigned short type, loginStruct_t* rec) {
      types.push_back(type);
      if (type == LOGIN_TYPE_PSWD_NEEDED) {
        EXPECT_STREQ(rec->needed.name, kNode);
        EXPECT_EQ(rec->needed.capacity, 64);
        // Asked while the credentials are set up, into their scratch buffer,
        // not later by the challenge into the session's own field.
        EXPECT_NE(rec->needed.password, sess->sessGetPasswordAddr(sess));
        snprintf(rec->needed.password, rec->needed.capacity + 1u, "%s", kNodePswd);
        return 0;
      }
      if (type != LOGIN_TYPE_USER_CREDENTIALS && type != LOGIN_TYPE_NODE_CREDENTIALS &&
          type != LOGIN_TYPE_OTHER_NODE)
        return 0;
      loginCredentials_t& c = rec->cred;
      EXPECT_EQ(c.nodeName, opts->opt.NODENAME);
      EXPECT_EQ(c.nodeCap, 64);
      EXPECT_EQ(c.userCap, 64);
      EXPECT_EQ(c.pswdCap, 64);
      EXPECT_EQ(c.flag, k.userIds ? 1u : 0u);
      EXPECT_EQ(c.authNotDone, k.method == 0 ? 1u : 0u);
      EXPECT_EQ(c.notGenerate, 1u);
      if (type == LOGIN_TYPE_USER_CREDENTIALS) {
        EXPECT_STREQ(c.userId, kNode);
      }
      if (k.giveNode[0] != '\0') snprintf(c.nodeName, c.nodeCap + 1u, "%s", k.giveNode);
      if (k.giveUser[0] != '\0') snprintf(c.userId, c.userCap + 1u, "%s", k.giveUser);
      if (k.givePswd[0] != '\0') snprintf(c.password, c.pswdCap + 1u, "%s", k.givePswd);
      return k.answer;
    });
    EXPECT_EQ(OpenSess(sess), k.rc) << server->log();
    testhooks::reset();
    EXPECT_EQ(types, k.types);
    if (k.rc == 0) {
      EXPECT_EQ(u8(SESS_AUTHENTICATED), 1);
      EXPECT_EQ(u8(SESS_PSWD_ACCESS), k.mode);
      EXPECT_EQ(cuPing(sess), 0);
    } else {
      EXPECT_STREQ(sess->sessGetPasswordAddr(sess), "") << "a cancelled password is not kept";
    }
    delete_SessionObject(sess);
    sess = nullptr;
    server.reset();
  }
  TEST_ENABLE_SCRIPT_INPUT.set = 0;
}

// The server's verdict on node and user decides who is in.
TEST_F(SessNegServerTest, AuthResultExResultsSettleTheSession) {
  struct Case {
    int node, user;  // result bytes
    int rc;
    int state;
    int method;
  };
  const Case kCases[] = {
      {3, 1, 0, 2, 1},   // node password expired, user in
      {1, 4, 0, 1, 1},   // user locked: the node alone
      {1, 3, 52, 3, 4},  // user password expired
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(testing::Message() << k.node << " " << k.user);
    start("funcmap " + funcMapHex({6, kCapUserid}) + "\nauthresultex " + std::to_string(k.node) +
          " " + std::to_string(k.user) + "\n");
    makeSession(4, kNodePswd, kNode);
    EXPECT_EQ(OpenSess(sess), k.rc) << server->log();
    EXPECT_EQ(u8(SESS_AUTH_STATE), k.state);
    EXPECT_EQ(u8(SESS_AUTH_METHOD), k.method);
    delete_SessionObject(sess);
    server.reset();
  }
}

// Without authentication no challenge travels; the result verb is read by
// the reader of the exchange in force, and the user is warned.
TEST_F(SessNegServerTest, AuthenticationOffSendsNoChallengeReadsTheResultAndWarns) {
  struct Case {
    std::string funcMap;
    unsigned resultVerb;
  };
  const Case kCases[] = {{funcMapHex({6}), VB_AuthResult},
                         {funcMapHex({6, kCapUserid}), VB_AuthResultEx}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.resultVerb);
    unlink(dir.file("transcript").c_str());
    start("funcmap " + k.funcMap + "\nauthentication 0\nname OPENSRV\n");
    makeSession(4, "anything", kCases[0].resultVerb == k.resultVerb ? "" : kNode);
    ASSERT_EQ(OpenSess(sess), 0) << server->log();
    EXPECT_EQ(u8(SESS_AUTHENTICATED), 0);
    EXPECT_EQ(cuPing(sess), 0);  // the result verb did not stay unread
    delete_SessionObject(sess);
    std::vector<Logged> t = transcript();
    EXPECT_EQ(countIn(t, VB_SignOnAuth) + countIn(t, VB_SignOnAuthEx), 0);
    EXPECT_EQ(countOut(t, k.resultVerb), 1);
    EXPECT_NE(log->text().find("QBS2224W The server OPENSRV does not authenticate"),
              std::string::npos)
        << log->text();
    server.reset();
  }
}

// A signed-on session's Confirm: the server's "no" reaches the caller as 157.
TEST_F(SessNegServerTest, ConfirmAnsweredNoGives157) {
  struct Case {
    const char* profileLine;
    int rc;
  };
  const Case kCases[] = {{"", 0}, {"confirm no\n", RC_CONFIRM_REFUSED}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.profileLine);
    start("funcmap " + funcMapHex({6}) + "\n" + k.profileLine);
    makeSession(4, kNodePswd);
    ASSERT_EQ(OpenSess(sess), 0) << server->log();
    EXPECT_EQ(cuConfirm(sess), k.rc);
    EXPECT_EQ(cuPing(sess), 0) << "the answer was read whole";
    delete_SessionObject(sess);
    sess = nullptr;
    server.reset();
  }
}

TEST(SessNegPswd, EncipheringUnderAPasswordIgnoresItsCaseAndFollowsTheCharacterSet) {
  unsigned char plain[16];
  for (unsigned i = 0; i < sizeof plain; ++i) plain[i] = static_cast<unsigned char>(i * 7);
  auto seal = [&](const char* pswd, unsigned char cs) {
    char p[65];
    snprintf(p, sizeof p, "%s", pswd);
    Bytes out(sizeof plain);
    unsigned n = 0;
    EXPECT_EQ(encryptBufferWithPswd(CRYPT_TYPE_DES, p, plain, sizeof plain, out.data(), &n, cs), 0);
    EXPECT_EQ(n, sizeof plain);
    return out;
  };
  const Bytes ascii = seal("Secret1", 21);
  EXPECT_EQ(seal("SECRET1", 21), ascii);
  EXPECT_NE(seal("SECRET1", 22), ascii);
  EXPECT_NE(seal("Secret2", 21), ascii);
  char p[65] = "secret1";
  Bytes back(sizeof plain);
  unsigned n = 0;
  Bytes sealed = ascii;
  ASSERT_EQ(decryptBufferWithPswd(CRYPT_TYPE_DES, p, sealed.data(), sealed.size(), back.data(), &n, 21), 0);
  EXPECT_EQ(back, Bytes(plain, plain + sizeof plain));
  EXPECT_STREQ(p, "SECRET1");  // upper-cased in place
}

// ---- scripted peer ----

Bytes shortVerb(unsigned code, unsigned varOffset, const Bytes& fixed, const Bytes& var) {
  Bytes v(varOffset, 0);
  std::copy(fixed.begin(), fixed.end(), v.begin() + 4);
  v.insert(v.end(), var.begin(), var.end());
  SetTwo(v.data(), static_cast<unsigned short>(v.size()));
  v[2] = static_cast<unsigned char>(code);
  v[3] = 0xA5;
  return v;
}

class SessNegPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    ASSERT_EQ(logtest::startMessages(), 0);
    sessGlobalInit();
    opts = std::make_unique<clientOptions>(ctCLBackup, optionTable, OPT_HIGHEST_ID,
                                           optSharedOptionTable);
    commMutexInit();
    commInitGlobalFuncTable();
    ASSERT_EQ(commSetMethodEntries(1, &testsupport::sockPairEntries()), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    sess = new_SessionObject(opts.get(), 1);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint16(sess, SESS_COMM_METHOD, 1);
    ASSERT_EQ(sess->sessInit(sess), 0);
    sess->sessGetCommt(sess)->sockV4 = fds[0];
    ASSERT_EQ(sess->sessOpen(sess), 0);
    sess->sessSetUint8(sess, SESS_ENCRYPT_TYPE, CRYPT_TYPE_DES);
    sess->sessSetPassword(sess, const_cast<char*>(kNodePswd));
  }
  void TearDown() override {
    if (sess != nullptr) delete_SessionObject(sess);
    if (fds[1] >= 0) close(fds[1]);
    commSetMethodEntries(1, nullptr);
    commInitGlobalFuncTable();
    sessGlobalDestroy();
    opts.reset();
    logtest::stopMessages();
  }
  void peerSends(const Bytes& v) { ASSERT_TRUE(testsupport::writeAll(fds[1], v.data(), v.size())); }

  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  int fds[2] = {-1, -1};
};

TEST_F(SessNegPeerTest, AnswerToTheSingleChallengeOver64BytesGives136) {
  struct Case {
    unsigned answerLen;
    int rc;
  };
  // 64 bytes pass the reader and fail the proof; one more is a protocol
  // fault; one key's worth cannot carry the nonce and the server's token.
  const Case kCases[] = {{64, CU_RC_AUTH_FAILED}, {65, RC_SESSION_FAILURE}, {8, CU_RC_AUTH_FAILED}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.answerLen);
    Bytes fixed = {0, 0, 0, 0};
    SetTwo(fixed.data() + 2, static_cast<unsigned short>(k.answerLen));
    peerSends(shortVerb(VB_SignOnAuth, 8, fixed, Bytes(k.answerLen, 0x5A)));
    EXPECT_EQ(Authenticate(sess), k.rc);
    EXPECT_EQ(sess->sessGetUint8(sess, SESS_AUTHENTICATED), 0);
  }
}

// A locked user leaves the node alone signed on, with the node's full
// authority whatever the sign-on gave the user.
TEST_F(SessNegPeerTest, LockedUserLeavesTheNodeWithFullAuthority) {
  unsigned char map[16] = {};
  map[kCapUserid / 8] |= static_cast<unsigned char>(0x80 >> (kCapUserid % 8));
  sess->sessCopyFuncMap(sess, map);
  sess->sessSetUint8(sess, SESS_SESSION_TYPE, 4);
  sess->sessSetUint8(sess, SESS_SRV_AUTHENTICATION, 0);
  sess->sessSetUint16(sess, SESS_USER_AUTHORITY, 1);
  Bytes fixed(40, 0);
  fixed[14] = 1;  // node in
  fixed[15] = 4;  // user locked
  peerSends(shortVerb(VB_AuthResultEx, 44, fixed, {}));
  EXPECT_EQ(scAuthenticateTheSession(sess), 0);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_AUTH_STATE), 1);
  EXPECT_EQ(sess->sessGetUint16(sess, SESS_USER_AUTHORITY), 2);
}

TEST_F(SessNegPeerTest, PeerOfferingBit21WithoutBit16IsRefusedWith961) {
  struct Case {
    std::initializer_list<unsigned> bits;
    bool refused;
  };
  const Case kCases[] = {{{21}, true}, {{16, 21}, false}};
  for (const Case& k : kCases) {
    unsigned char map[16] = {};
    for (unsigned b : k.bits) map[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
    // IdentifyResp: version, ASCII, a date, name "S", type "T", level, map.
    Bytes fixed(41, 0);
    fixed[0] = 1;
    fixed[1] = 21;
    SetTwo(fixed.data() + 9, 0);
    SetTwo(fixed.data() + 11, 1);
    SetTwo(fixed.data() + 13, 1);
    SetTwo(fixed.data() + 15, 1);
    memcpy(fixed.data() + 25, map, sizeof map);
    peerSends(shortVerb(VB_IdentifyResp, 45, fixed, {'S', 'T'}));
    if (k.refused) {
      EXPECT_EQ(NegotiateSession(sess), RC_DB_SERVER_ONLY);
    } else {
      // Accepted: the negotiation goes on to the sign-on, which the peer
      // leaves unanswered; close its end so that the wait ends.
      ASSERT_EQ(shutdown(fds[1], SHUT_WR), 0);
      EXPECT_NE(NegotiateSession(sess), RC_DB_SERVER_ONLY);
    }
  }
}

}  // namespace
