// A browser signs on to rvqagent end to end: the agent in daemon mode (as the
// acceptor daemon starts it) or library mode, the stand-in server behind it,
// the browser's verbs and challenge played by the test client.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "common/startup/dscommon.h"
#include "common/testsupport/enginerun.h"
#include "common/ut/dspswd.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "diagent/test/dibrowser.h"
#include "diagent/test/diclient.h"

namespace {

using ditest::AgentRun;
using ditest::Challenge;
using ditest::Client;
using ditest::Received;

constexpr char kNode[] = "AGENTNODE";
constexpr char kNodePw[] = "agentpw1";
constexpr char kAdmin[] = "BOSS";
constexpr char kAdminPw[] = "bosspw1";

// rvqserver --data DATA --add-admin NAME --authority N, the password on its input.
int addAdmin(const std::string& data, const char* name, const std::string& password,
             unsigned authority) {
  int in[2];
  if (pipe(in) != 0) return -1;
  const std::string level = std::to_string(authority);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    execl(RVQSERVER_PATH, RVQSERVER_PATH, "--data", data.c_str(), "--add-admin", name,
          "--authority", level.c_str(), static_cast<char*>(nullptr));
    _exit(126);
  }
  close(in[0]);
  const std::string line = password + "\n";
  const bool put = write(in[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return put && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The profile's capability map with these bits (bit 0 the first byte's high bit).
std::string capsHex(const std::vector<unsigned>& bits) {
  unsigned char map[16] = {};
  for (unsigned b : bits) map[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", map[i]);
  return hex;
}

class BrowserSignOn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dsInstallPswdServices(); }
  // The server with funcmap bits and profile lines, the node and the
  // administrator in it; the agent in daemon mode with the node's password;
  // the browser connected.
  void start(const std::vector<unsigned>& caps, const std::string& profile = "",
             const std::string& sysExtra = "", unsigned authority = 2) {
    run = std::make_unique<AgentRun>(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
    const std::string data = run->dir.file("srv");
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, data, kNode, kNodePw), 0);
    ASSERT_EQ(addAdmin(data, kAdmin, kAdminPw, authority), 0);
    run->dir.write("profile", "funcmap " + capsHex(caps) + "\n" + profile);
    // The client's TCPPORT takes ports up to 32767 only; another process may
    // take the one found free before the server does.
    server = testsupport::startServerOnOptionPort(RVQSERVER_PATH, run->dir);
    ASSERT_GT(server->port(), 0) << server->log();
    run->serverPort = server->port();
    storeNodePassword(kNodePw);
    run->sys("PASSWORDDIR " + run->dir.file("pw") + "/\n" + sysExtra);
    // Every exchange is traced: no secret may show in the trace.
    run->options("TRACEFILE " + run->dir.file("trace.txt") +
                 "\nTRACEFLAGS SESSION PASSWORD VERBINFO VERBDETAIL\n");
    ASSERT_TRUE(run->startDaemon());
    std::smatch m;
    const std::string text = run->pipeText();
    ASSERT_TRUE(std::regex_match(text, m, std::regex("5540 \n([0-9]+)\n"))) << text << run->err();
    port = std::stoi(m[1].str());
    ASSERT_TRUE(browser.connect(port));
  }
  // The agent in library mode, as a local program starts it, with a server
  // (and the node's password in the options) or without one; its token.
  void startLibrary(bool withServer, std::string* token, bool passwordOption = true,
                    uid_t uid = 0) {
    run = std::make_unique<AgentRun>(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
    if (withServer) {
      ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, run->dir.file("srv"), kNode, kNodePw), 0);
      run->dir.write("profile", "funcmap " + testsupport::funcMapHex({6, 7}) + "\n");
      server = testsupport::startServerOnOptionPort(RVQSERVER_PATH, run->dir);
      ASSERT_GT(server->port(), 0);
      run->serverPort = server->port();
    }
    run->sys(passwordOption ? std::string("PASSWORD ") + kNodePw + "\n" : "");
    // Where the agent may write whoever it runs as.
    mkdir(run->dir.file("out").c_str(), 0777);
    chmod(run->dir.file("out").c_str(), 0777);
    run->options("TRACEFILE " + run->dir.file("out/trace.txt") +
                 "\nTRACEFLAGS SESSION PASSWORD VERBINFO VERBDETAIL\n");
    port = run->startLibraryForBrowser(run->dir.file("out/lib.tmp"), token, {}, uid);
    ASSERT_GT(port, 0) << run->err();
    ASSERT_EQ(token->size(), 32u) << run->out();
    ASSERT_TRUE(browser.connect(port));
  }
  // The node's password where the daemon-mode agent reads it: the stored
  // password of the node at server LOCAL.
  void storeNodePassword(const char* pw) {
    mkdir(run->dir.file("pw").c_str(), 0700);
    std::string file = run->dir.file("pw/KVR.PWD");
    pswdFileInfo fi{};
    fi.fileName = &file[0];
    ASSERT_EQ(dsSetPassword(&fi, PSWD_TYPE_SERVER, file.c_str(), "", pw, kNode, "LOCAL"), 0);
  }
  std::string storedNodePassword() {
    std::string file = run->dir.file("pw/KVR.PWD");
    pswdFileInfo fi{};
    fi.fileName = &file[0];
    char out[PSWD_PSWD_OUT_SIZE] = {};
    if (dsGetPassword(&fi, PSWD_TYPE_SERVER, file.c_str(), nullptr, out, kNode, "LOCAL", 0) != 0)
      return "";
    return out;
  }
  // The next verb, which must be of code; its bytes in *r.
  void expect(unsigned code, Received* r) {
    ASSERT_EQ(browser.recv(r), 1) << std::hex << "no verb 0x" << code << "\n" << diagnose();
    ASSERT_EQ(r->code, code) << diagnose();
  }
  std::string diagnose() const {
    return "agent: " + run->err() + run->webLog() + "\nserver: " + (server ? server->log() : "");
  }
  unsigned identify(bool standAlone = false) {
    Received r;
    EXPECT_TRUE(browser.send(ditest::identifyVerb(standAlone)));
    expect(0x10500, &r);
    return r.u16(ditest::kIdentifyRespResult);
  }
  unsigned signOn(const std::string& id, const std::string& token = "",
                  const std::string& cert = "") {
    Received r;
    EXPECT_TRUE(browser.send(ditest::signOnVerb(id, token, cert)));
    expect(0x10700, &r);
    authority = r.u16(ditest::kSignOnRespAuthority);
    return r.u16(ditest::kSignOnRespResult);
  }
  // The single-message exchange: diAuthResult's code. A wrong third message
  // answers with a challenge the browser did not draw.
  unsigned authSingle(const std::string& password, bool wrongThird = false) {
    Challenge ch;
    Received r;
    EXPECT_TRUE(browser.send(ditest::signOnAuthVerb(ch.first(password))));
    expect(0x10800, &r);
    std::string third = ch.third(ditest::authMessage(r));
    if (wrongThird) third[0] = static_cast<char>(third[0] ^ 0x5A);
    EXPECT_TRUE(browser.send(ditest::signOnAuthVerb(third)));
    expect(0x10900, &r);
    last = ch;
    return r.u8(ditest::kAuthResultResult);
  }
  // The two-part exchange: diAuthResultEx's node and user codes.
  void authEx(const std::string& nodePw, const std::string& userPw, unsigned* n, unsigned* u) {
    Challenge nc, uc;
    Received r;
    ASSERT_TRUE(browser.send(ditest::signOnAuthExVerb(nc.first(nodePw), uc.first(userPw))));
    expect(0x14000, &r);
    const std::string n3 = nc.third(ditest::authMessage(r, 0));
    const std::string u3 = uc.third(ditest::authMessage(r, 1));
    ASSERT_TRUE(browser.send(ditest::signOnAuthExVerb(n3, u3)));
    expect(0x14100, &r);
    lastUser = uc;
    *n = r.u8(ditest::kAuthResultExNode);
    *u = r.u8(ditest::kAuthResultExUser);
  }
  // From the ready state: diBeginVerUpd, the agent's own check of the
  // current password, a refused and an accepted diVerUpd, ready again; the
  // next connection signs on with the new password, kept in the password
  // file; no password shows in the trace.
  void changeNodePassword();
  // Ready: a ping is answered (in the sign-on states it ends the connection).
  bool ready() {
    Received r;
    return browser.send(ditest::pingVerb()) && browser.recv(&r, 10000) == 1 && r.code == 0x10a00;
  }

  // Ended in this order's reverse: the browser, the agent, the server.
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<AgentRun> run;
  Client browser;
  Challenge last, lastUser;  // the last exchanges' sides: their keys seal verifiers
  int port = 0;
  unsigned authority = 0;
};

// How the browser proves itself after diSignOn, and what follows.
enum class Auth { none, single, singleWrongThird, twoPart };
enum class Then { ready, closed };

struct SignOnCase {
  const char* what;
  std::vector<unsigned> caps;
  const char* profile;
  const char* sys;
  unsigned authority;  // the administrator's
  bool standAlone;
  std::string user;
  unsigned signOnAnswer;
  Auth auth;
  std::string nodePw, userPw;  // what the browser proves
  unsigned n, u;               // the answers: diAuthResult's in u
  Then then;
};

void PrintTo(const SignOnCase& c, std::ostream* os) { *os << c.what; }

const SignOnCase kSignOnCases[] = {
      {"administrator, single relay", {6, 7}, "", "", 2, false, "boss", 0, Auth::single, "",
       kAdminPw, 0, 0, Then::ready},
      {"administrator, two-part relay", {6, 7, 10}, "", "", 2, false, kAdmin, 0, Auth::twoPart,
       kNodePw, kAdminPw, 0, 0, Then::ready},
      {"the node itself on a 3.5 server", {6, 7, 10}, "", "", 2, false, kNode, 53, Auth::twoPart,
       kNodePw, "", 0, 137, Then::ready},
      {"client-access authority revoked", {6, 7}, "", "REVOKEREMOTEACCESS ACCESS\n", 1, false,
       kAdmin, 71, Auth::none, "", "", 0, 0, Then::closed},
      {"authentication off", {6, 7}, "authentication 0\n", "", 2, false, kAdmin, 0, Auth::none, "",
       "", 0, 0, Then::ready},
      {"a wrong third message", {6, 7}, "", "", 2, false, kAdmin, 0, Auth::singleWrongThird, "",
       kAdminPw, 0, 137, Then::closed},
      {"a wrong administrator password", {6, 7}, "", "", 2, false, kAdmin, 0, Auth::single, "",
       "wrong", 0, 137, Then::closed},
      {"node locked, user accepted", {6, 7, 10}, "adminauthresult 4 1\n", "", 2, false, kAdmin, 0,
       Auth::twoPart, kNodePw, kAdminPw, 61, 0, Then::closed},
      {"node locked, user's password expired", {6, 7, 10}, "adminauthresult 4 3\n", "", 2, false,
       kAdmin, 0, Auth::twoPart, kNodePw, kAdminPw, 61, 52, Then::closed},
      // A level-3 server knows no administrators: the node proves itself to
      // the agent.
      {"level-3 server, the node itself", {6}, "", "", 2, false, "agentnode", 0, Auth::single,
       "", kNodePw, 0, 0, Then::ready},
      {"level-3 server, another user", {6}, "", "", 2, false, kAdmin, 3025, Auth::none, "", "", 0,
       0, Then::closed},
      // Nothing else checks a stand-alone browser of a daemon-mode agent.
      {"stand-alone proves the node's password", {6, 7}, "", "", 2, true, "anyone", 0,
       Auth::single, "", kNodePw, 0, 0, Then::ready},
      {"stand-alone with a wrong third message", {6, 7}, "", "", 2, true, "anyone", 0,
       Auth::singleWrongThird, "", kNodePw, 0, 137, Then::closed},
      {"stand-alone, authentication off: still the node's password", {6, 7},
       "authentication 0\n", "", 2, true, "anyone", 0, Auth::single, "", "wrong", 0, 137,
       Then::closed},
};

class DaemonModeSignOn : public BrowserSignOn, public ::testing::WithParamInterface<SignOnCase> {};

TEST_P(DaemonModeSignOn, Path) {
  const SignOnCase& c = GetParam();
  SCOPED_TRACE(c.what);
  ASSERT_NO_FATAL_FAILURE(start(c.caps, c.profile, c.sys, c.authority));
  ASSERT_EQ(identify(c.standAlone), 0u) << diagnose();
  ASSERT_EQ(signOn(c.user), c.signOnAnswer) << diagnose();
  switch (c.auth) {
    case Auth::none: break;
    case Auth::single:
    case Auth::singleWrongThird:
      EXPECT_EQ(authSingle(c.userPw, c.auth == Auth::singleWrongThird), c.u) << diagnose();
      break;
    case Auth::twoPart: {
      unsigned n = 0, u = 0;
      ASSERT_NO_FATAL_FAILURE(authEx(c.nodePw, c.userPw, &n, &u));
      EXPECT_EQ(n, c.n);
      EXPECT_EQ(u, c.u);
      break;
    }
  }
  if (c.then == Then::ready)
    EXPECT_TRUE(ready()) << diagnose();
  else
    EXPECT_TRUE(browser.closesSilently()) << diagnose();
}

INSTANTIATE_TEST_SUITE_P(Table, DaemonModeSignOn, ::testing::ValuesIn(kSignOnCases),
                         [](const ::testing::TestParamInfo<SignOnCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p != '\0'; ++p)
                             if (isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// The agent reads nothing out of a certificate: one with text is refused,
// one without leaves the browser user to prove a password.
TEST_F(BrowserSignOn, ACertificateSignsNobodyOn) {
  ASSERT_NO_FATAL_FAILURE(start({6, 7}));
  ASSERT_EQ(identify(), 0u) << diagnose();
  EXPECT_EQ(signOn(kAdmin, "", "cert"), 137u);
  EXPECT_TRUE(browser.closesSilently());
  ASSERT_TRUE(browser.connect(port));
  ASSERT_EQ(identify(), 0u) << diagnose();
  EXPECT_EQ(signOn(kAdmin, "", std::string(16, '\0')), 0u) << diagnose();
  EXPECT_FALSE(ready());  // still in the authentication state: the ping ends it
  ASSERT_TRUE(browser.connect(port));
  ASSERT_EQ(identify(), 0u);
  ASSERT_EQ(signOn(kAdmin, "", std::string(16, '\0')), 0u);
  EXPECT_EQ(authSingle(kAdminPw), 0u) << diagnose();
  EXPECT_TRUE(ready());
}

// The node's password changed from the browser, signed on as the node itself
// on a level-3.5 server.
TEST_F(BrowserSignOn, NodePasswordChange) {
  ASSERT_NO_FATAL_FAILURE(start({6, 7, 10}));
  ASSERT_EQ(identify(), 0u) << diagnose();
  ASSERT_EQ(signOn(kNode), 53u) << diagnose();
  unsigned n = 0, u = 0;
  ASSERT_NO_FATAL_FAILURE(authEx(kNodePw, "", &n, &u));
  ASSERT_EQ(n, 0u);
  ASSERT_NO_FATAL_FAILURE(changeNodePassword());
}

// A level-3 server has no user ids: the change is the node's whatever the
// browser user's name.
TEST_F(BrowserSignOn, NodePasswordChangeAtALevel3Server) {
  ASSERT_NO_FATAL_FAILURE(start({6}));
  ASSERT_EQ(identify(), 0u) << diagnose();
  ASSERT_EQ(signOn(kNode), 0u) << diagnose();
  ASSERT_EQ(authSingle(kNodePw), 0u) << diagnose();
  ASSERT_NO_FATAL_FAILURE(changeNodePassword());
}

void BrowserSignOn::changeNodePassword() {
  ASSERT_TRUE(ready()) << diagnose();

  ASSERT_TRUE(browser.send(ditest::beginVerUpdVerb()));
  ASSERT_EQ(authSingle(kNodePw), 0u) << diagnose();
  const std::string fresh = "newpw123";
  Received r;
  ASSERT_TRUE(browser.send(ditest::verUpdVerb(last.seal("notthisone"), last.seal(fresh))));
  expect(0x13500, &r);
  EXPECT_NE(r.u16(ditest::kVerUpdRespResult), 0u);
  // Refused: the change may be tried again in the same state.
  ASSERT_TRUE(browser.send(ditest::verUpdVerb(last.seal(kNodePw), last.seal(fresh))));
  expect(0x13500, &r);
  EXPECT_EQ(r.u16(ditest::kVerUpdRespResult), 0u) << diagnose();
  EXPECT_TRUE(ready()) << diagnose();

  ASSERT_TRUE(browser.connect(port));
  EXPECT_EQ(identify(), 0u) << diagnose();
  EXPECT_EQ(storedNodePassword(), "NEWPW123");  // kept as the server compares it
  browser.close();
  run->stop();
  const std::string trace = testsupport::readFile(run->dir.file("trace.txt"));
  EXPECT_FALSE(trace.empty());
  for (const char* secret : {"newpw123", "NEWPW123", "agentpw1", "AGENTPW1", "notthisone"})
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
}

// The administrator's password expired at the relayed sign-on: the change
// follows at once, its verifiers under the key of that exchange. After a
// refusal the browser starts over: diBeginVerUpd signs the server session on
// as the administrator, whose current password the relay proves; afterwards
// the old password no longer does, the new one does.
TEST_F(BrowserSignOn, ExpiredAdministratorPasswordChange) {
  ASSERT_NO_FATAL_FAILURE(start({6, 7, 10}, "adminauthresult 1 3\n"));
  ASSERT_EQ(identify(), 0u) << diagnose();
  ASSERT_EQ(signOn(kAdmin), 0u) << diagnose();
  unsigned n = 0, u = 0;
  ASSERT_NO_FATAL_FAILURE(authEx(kNodePw, kAdminPw, &n, &u));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(u, 52u);

  const std::string fresh = "bossnew2";
  Received r;
  ASSERT_TRUE(browser.send(ditest::verUpdVerb(lastUser.seal("notthisone"), lastUser.seal(fresh))));
  expect(0x13500, &r);
  EXPECT_EQ(r.u16(ditest::kVerUpdRespResult), 137u) << diagnose();
  // The refusal logged the server session off: the browser starts over.
  ASSERT_TRUE(browser.send(ditest::beginVerUpdVerb()));
  ASSERT_EQ(authSingle(kAdminPw), 0u) << diagnose();
  ASSERT_TRUE(browser.send(ditest::verUpdVerb(last.seal(kAdminPw), last.seal(fresh))));
  expect(0x13500, &r);
  EXPECT_EQ(r.u16(ditest::kVerUpdRespResult), 0u) << diagnose();
  EXPECT_TRUE(ready()) << diagnose();

  ASSERT_TRUE(browser.send(ditest::beginVerUpdVerb()));
  EXPECT_EQ(authSingle(kAdminPw), 137u) << diagnose();
  EXPECT_TRUE(browser.closesSilently());
  ASSERT_TRUE(browser.connect(port));
  ASSERT_EQ(identify(), 0u);
  ASSERT_EQ(signOn(kAdmin), 0u);
  ASSERT_NO_FATAL_FAILURE(authEx(kNodePw, fresh, &n, &u));
  ASSERT_TRUE(browser.send(ditest::beginVerUpdVerb()));
  EXPECT_EQ(authSingle(fresh), 0u) << diagnose();
}

// Library mode: the local program's token is the proof; stand-alone needs
// no server at all.
TEST_F(BrowserSignOn, LibraryModeSignsOnByTheToken) {
  std::string token;
  ASSERT_NO_FATAL_FAILURE(startLibrary(false, &token));
  EXPECT_EQ(identify(true), 0u) << diagnose();
  EXPECT_EQ(signOn("anyone", token), 0u) << diagnose();
  EXPECT_TRUE(ready()) << diagnose();

  browser.close();
  run.reset();
  ASSERT_NO_FATAL_FAILURE(startLibrary(true, &token));
  EXPECT_EQ(identify(), 0u) << diagnose();
  EXPECT_EQ(signOn(kAdmin, token), 0u) << diagnose();
  EXPECT_TRUE(ready()) << diagnose();
  std::string other = token;
  for (char& ch : other) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  ASSERT_NE(other, token);
  ASSERT_TRUE(browser.connect(port));
  EXPECT_EQ(identify(), 0u);
  ASSERT_TRUE(browser.send(ditest::signOnVerb(kAdmin, other)));
  EXPECT_TRUE(browser.closesSilently());  // 136, no answer
}

// Library mode without a password in the options: the agent asks the local
// program, through the browser connection, while it identifies the server.
TEST_F(BrowserSignOn, LibraryModeAsksTheBrowserForTheNodePassword) {
  std::string token;
  ASSERT_NO_FATAL_FAILURE(startLibrary(true, &token, false));
  ASSERT_TRUE(browser.send(ditest::identifyVerb(false)));
  Received r;
  expect(0x18b00, &r);
  EXPECT_EQ(r.bytes.size(), 451u);
  ASSERT_TRUE(browser.send(ditest::Verb(0x18c00, 54)
                               .u16(12, 1)
                               .ucs(14, "")
                               .ucs(18, "")
                               .ucs(22, kNodePw)
                               .ucs(26, "")
                               .ucs(30, "")));
  expect(0x10500, &r);
  EXPECT_EQ(r.u16(ditest::kIdentifyRespResult), 0u) << diagnose();
  EXPECT_EQ(signOn(kAdmin, token), 0u) << diagnose();
  EXPECT_TRUE(ready());
  browser.close();
  run->stop();
  const std::string trace = testsupport::readFile(run->dir.file("out/trace.txt"));
  EXPECT_FALSE(trace.empty());
  // Nor as the verb carried it, nor as a dump shows that.
  for (const std::string& secret : {std::string("agentpw1"), std::string("AGENTPW1"),
                                    ditest::toUcs2("agentpw1"), std::string("a.g.e.n.t.p.w.1")})
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
}

// A library-mode agent that may not reach the stored password does not let
// the browser change the node's: the change is refused with 927 when it
// would prove the current password.
TEST_F(BrowserSignOn, LibraryModeWithoutPasswordAccessRefusesTheNodeChange) {
  std::string token;
  ASSERT_NO_FATAL_FAILURE(startLibrary(true, &token, true, 65534));
  ASSERT_EQ(identify(), 0u) << diagnose();
  ASSERT_EQ(signOn(kAdmin, token), 0u) << diagnose();
  ASSERT_TRUE(ready()) << diagnose();
  ASSERT_TRUE(browser.send(ditest::beginVerUpdVerb()));
  Challenge ch;
  ASSERT_TRUE(browser.send(ditest::signOnAuthVerb(ch.first(kNodePw))));
  Received r;
  expect(0x13500, &r);
  EXPECT_EQ(r.u16(ditest::kVerUpdRespResult), 927u);
  EXPECT_TRUE(browser.closesSilently());
}

TEST_F(BrowserSignOn, ServerBelowLevel3IsRefusedAtIdentify) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  EXPECT_EQ(identify(), 58u);
  EXPECT_TRUE(browser.closesSilently());
}

TEST_F(BrowserSignOn, AuthorityOfTheAdministratorGoesToTheBrowser) {
  ASSERT_NO_FATAL_FAILURE(start({6, 7}, "", "", 5));
  ASSERT_EQ(identify(), 0u) << diagnose();
  EXPECT_EQ(signOn(kAdmin), 0u);
  EXPECT_EQ(authority, 5u);
}

}  // namespace
