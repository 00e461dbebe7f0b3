// The sign-on of a NAS node's browser user through the NAS object: the
// handlers against a session of the stand-in server and the test NAS
// plug-in, the browser a stand-in session; then the whole path in a running
// agent, from the browser's switch into interface mode to the NAS file-space
// delete and table-of-contents load it opens.
#include "diagent/agent/diapisign.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/objects/nasobj.h"
#include "common/ba/objects/test/nasfixture.h"
#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/verbcodes.h"
#include "diagent/agent/diauth.h"
#include "diagent/agent/distate.h"
#include "diagent/test/dibrowser.h"
#include "diagent/test/diclient.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;

constexpr unsigned kThruApiResp = 0x17e00, kSignOnResp = 0x10700, kSignOnAuthEx = 0x14000,
                   kSignOnAuth = 0x10800, kAuthResult = 0x10900, kAuthResultEx = 0x14100,
                   kVerUpdResp = 0x13500;

std::string thruApiVerb(unsigned type, const std::string& node) {
  return Verb(0x17d00, 23).u16(12, 1).u8(14, type).ucs(15, node).bytes();
}

// What the browser session holds beyond the shared stand-in.
struct BrowserAttrs {
  std::map<int, std::string> str;
  std::map<int, unsigned> u16;
  int thruApi = 0, updateVerifier = 0;
  void* plugin = nullptr;
};
BrowserAttrs* gAttrs = nullptr;

class ApiSignOn : public nastest::NasFixture {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void SetUp() override {
    gAttrs = &attrs;
    Sess_o& s = fake.sess;
    s.sessGetString = [](Sess_o*, unsigned char id) {
      return gAttrs->str.count(id) ? &gAttrs->str[id][0] : static_cast<char*>(nullptr);
    };
    s.sessSetString = [](Sess_o*, unsigned char id, char* v) { gAttrs->str[id] = v; };
    s.sessGetUint16 = [](Sess_o*, unsigned char id) {
      return static_cast<unsigned short>(gAttrs->u16[id]);
    };
    s.sessSetUint16 = [](Sess_o*, unsigned char id, unsigned short v) { gAttrs->u16[id] = v; };
    s.sessGetSignOnThruApi = [](Sess_o*) { return gAttrs->thruApi; };
    s.sessSetSignOnThruApi = [](Sess_o*, int v) { gAttrs->thruApi = v; };
    s.sessGetUpdateVerifier = [](Sess_o*) { return gAttrs->updateVerifier; };
    s.sessSetUpdateVerifier = [](Sess_o*, int v) { gAttrs->updateVerifier = v; };
    s.sessGetPluginObjP = [](Sess_o*) { return gAttrs->plugin; };
    s.sessSetPluginObjP = [](Sess_o*, void* p) { gAttrs->plugin = p; };
  }
  void TearDown() override {
    // What a connection's end does with a NAS object still held.
    if (fx && fx->session() != nullptr) diEndInterfaceMode(fx->session(), &fake.sess);
    gAttrs = nullptr;
    NasFixture::TearDown();
  }
  // The server (NAS support and levels 3 and 3.2 unless bits say otherwise)
  // and the plug-in with script; the server session's authentication
  // setting auth, its sign-on type that of a client.
  void begin(const std::string& script, std::initializer_list<unsigned> bits = {22, 6, 7},
             bool withPlugin = true, unsigned auth = 1) {
    piGlobalTerminate();
    unsigned char m[16] = {};
    for (unsigned b : bits) m[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", m[i]);
    start(script, std::string("funcmap ") + hex + "\n", withPlugin);
    server()->sessSetUint8(server(), SESS_SRV_AUTHENTICATION, static_cast<unsigned char>(auth));
    server()->sessSetUint8(server(), SESS_SESSION_TYPE, 4);
    attrs = BrowserAttrs{};
    fake.sent.clear();
    fake.toRecv.clear();
    fake.u8.clear();
  }
  Sess_o* server() { return fx->session(); }
  nasObject_t* nas() const { return static_cast<nasObject_t*>(attrs.plugin); }
  // A handler run on the verb placed as the state machine leaves it.
  int step(diHandler_t h, const std::string& verb) {
    fake.place(verb);
    return h(server(), &fake.sess, &word);
  }
  // One state-machine step from state on verb: the next state, -1 ended.
  int machine(int state, const std::string& verb, int* rc) {
    fake.place(verb);
    const unsigned code =
        static_cast<unsigned char>(verb[4]) << 24 | static_cast<unsigned char>(verb[5]) << 16 |
        static_cast<unsigned char>(verb[6]) << 8 | static_cast<unsigned char>(verb[7]);
    return diStateStep(state, code, server(), &fake.sess, &word, rc);
  }
  // Into interface mode for node NASNODE; then the NAS sign-on of user
  // "boss" answered with its diSignOnResp.
  void switchOn() {
    ASSERT_EQ(step(diSignOnThruApi, thruApiVerb(1, "NASNODE")), 0);
    ASSERT_NE(nas(), nullptr);
    fake.sent.clear();
  }
  void signOnNas() {
    ASSERT_NO_FATAL_FAILURE(switchOn());
    server()->sessGetOptions(server())->opt.REVOKEREMOTEACCESS = 0xFFFF;
    ASSERT_EQ(step(diGetHandler(dhSignOn), ditest::signOnVerb("boss")), 0);
    ASSERT_EQ(fake.sent.size(), 1u);
    ASSERT_EQ(fake.last().u16(ditest::kSignOnRespResult), 0u);
    fake.sent.clear();
  }
  std::vector<unsigned> sentCodes() const {
    std::vector<unsigned> out;
    for (size_t i = 0; i < fake.sent.size(); ++i) out.push_back(fake.at(i).code);
    return out;
  }

  FakeSess fake;
  BrowserAttrs attrs;
  void* word = nullptr;
};

// The switch into interface mode: only plug-in type 1 enters it, any type
// gets a NAS object with its relay block, and every failure leaves the
// connection as it was, unanswered.
TEST_F(ApiSignOn, SwitchIntoInterfaceMode) {
  struct Case {
    const char* what;
    unsigned type;
    std::string node;
    std::initializer_list<unsigned> bits;
    bool withPlugin;
    int sendRc;
    int rc;
    bool answered, interfaceMode, nasObject;
  };
  const Case kCases[] = {
      {"NAS plug-in", 1, "NASNODE", {22, 6, 7}, true, 0, 0, true, true, true},
      {"another plug-in type", 2, "NASNODE", {22, 6, 7}, true, 0, 0, true, false, true},
      {"no NAS node name", 1, "", {22, 6, 7}, true, 0, 113, false, false, false},
      {"a name over 64 characters",
       1,
       std::string(65, 'N'),
       {22, 6, 7},
       true,
       0,
       136,
       false,
       false,
       false},
      {"no NAS plug-in", 1, "NASNODE", {22, 6, 7}, false, 0, 102, false, false, false},
      {"a server without NAS support", 1, "NASNODE", {6, 7}, true, 0, 102, false, false, false},
      {"the answer cannot be sent", 1, "NASNODE", {22, 6, 7}, true, -50, -50, false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(begin("", c.bits, c.withPlugin));
    fake.sendRc = c.sendRc;
    EXPECT_EQ(step(diSignOnThruApi, thruApiVerb(c.type, c.node)), c.rc);
    fake.sendRc = 0;
    EXPECT_EQ(sentCodes(),
              c.answered ? std::vector<unsigned>{kThruApiResp} : std::vector<unsigned>{});
    EXPECT_EQ(attrs.thruApi, c.interfaceMode ? 1 : 0);
    EXPECT_EQ(attrs.updateVerifier, 0);
    ASSERT_EQ(nas() != nullptr, c.nasObject);
    if (c.nasObject) {
      ASSERT_NE(nas()->exch, nullptr);
      EXPECT_EQ(nas()->exch->exchSess, &fake.sess);
      EXPECT_EQ(nas()->sessP, server());
    }
    const std::string named = c.rc == 0 && c.type == 1 ? c.node : "";
    EXPECT_EQ(attrs.str[SESS_APP_NODE], named);
    const char* onServer = server()->sessGetString(server(), SESS_APP_NODE);
    EXPECT_EQ(std::string(onServer != nullptr ? onServer : ""), c.rc == 0 ? named : "");
    diEndInterfaceMode(server(), &fake.sess);
  }
}

// A second switch on one connection leaves one NAS object, never two.
TEST_F(ApiSignOn, SecondSwitchReplacesTheNasObject) {
  ASSERT_NO_FATAL_FAILURE(begin("authority 2\n"));
  ASSERT_NO_FATAL_FAILURE(signOnNas());
  ASSERT_EQ(step(diSignOnThruApi, thruApiVerb(1, "OTHERNAS")), 0);
  EXPECT_EQ(dumped("close").size(), 1u);  // the signed-on object's plug-in session
  EXPECT_EQ(dumped("init").size(), 2u);
  ASSERT_NE(nas(), nullptr);
  EXPECT_EQ(nas()->handle, 0u);  // not yet signed on
  EXPECT_STREQ(nas()->nodeName, "OTHERNAS");
}

// diSignOn in interface mode: the NAS object signs the user on, and only an
// authority level of 2 or more may reach this machine, whatever
// REVOKEREMOTEACCESS allows.
TEST_F(ApiSignOn, SignOnThroughTheNasObject) {
  struct Case {
    const char* what;
    std::string script;
    unsigned auth;
    unsigned revoke;
    std::string cert;
    int rc;
    int answer;  // diSignOnResp's result, -1 none
    bool interfaceMode;
    int updateVerifier;
    unsigned browserAuthority;  // what the handler gives the browser session
  };
  const Case kCases[] = {
      {"accepted", "authority 2\n", 1, 0xFFFF, "", 0, 0, true, 0, 2},
      {"authority 1 with REVOKEREMOTEACCESS NONE", "authority 1\n", 1, 0xFFFF, "", 71, 71, true, 0,
       0},
      {"every level revoked", "authority 3\n", 1, 0, "", 71, 71, true, 0, 0},
      {"password expired", "authority 2\nrc signon 52\n", 1, 0xFFFF, "", 0, 52, true, 1, 0},
      {"refused by the NAS object", "rc signon 137\n", 1, 0xFFFF, "", 137, -1, false, 0, 0},
      {"a certificate", "authority 2\n", 1, 0xFFFF, "x", 136, -1, true, 0, 0},
      {"an empty certificate", "authority 2\n", 1, 0xFFFF, "", 0, 0, true, 0, 2},
      {"no authentication", "", 0, 0xFFFF, "", DI_RC_ALTERNATIVE, 0, true, 0, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(begin(c.script, {22, 6, 7}, true, c.auth));
    ASSERT_NO_FATAL_FAILURE(switchOn());
    server()->sessGetOptions(server())->opt.REVOKEREMOTEACCESS = c.revoke;
    void* w = nullptr;
    fake.place(ditest::signOnVerb("boss", "", c.cert));
    // Through the ordinary handler, which hands interface mode over.
    EXPECT_EQ(diGetHandler(dhSignOn)(server(), &fake.sess, &w), c.rc);
    if (c.answer < 0) {
      EXPECT_TRUE(fake.sent.empty());
    } else {
      ASSERT_EQ(sentCodes(), std::vector<unsigned>{kSignOnResp});
      EXPECT_EQ(fake.last().u16(ditest::kSignOnRespResult), static_cast<unsigned>(c.answer));
    }
    EXPECT_EQ(attrs.thruApi, c.interfaceMode ? 1 : 0);
    EXPECT_EQ(nas() != nullptr, c.interfaceMode);
    EXPECT_EQ(attrs.updateVerifier, c.updateVerifier);
    EXPECT_EQ(attrs.u16[SESS_USER_AUTHORITY], c.browserAuthority);
    const bool signedOn = c.auth == 1 && c.cert.empty();
    EXPECT_EQ(dumped("signon").size(), signedOn ? 1u : 0u);
    if (signedOn) {
      EXPECT_EQ(dumped("signon")[0].rfind("signon node=", 0), 0u);
      if (c.interfaceMode) {
        EXPECT_STREQ(nas()->adminUser, "boss");
      }
    }
  }
}

// The relayed authentication: the browser's messages go to the NAS object,
// its replies to the browser, the results combine as on the ordinary path,
// and a failed combination ends interface mode.
TEST_F(ApiSignOn, AuthenticationRelayedThroughTheNasObject) {
  struct Case {
    const char* what;
    std::string script;
    std::string third;  // the browser's third verb
    int rc;
    std::vector<unsigned> sent;
    unsigned n, u;  // diAuthResultEx's
    unsigned identity;
    bool interfaceMode;
    int updateVerifier;
  };
  const std::vector<unsigned> both = {kSignOnAuthEx, kAuthResultEx};
  const std::string third = ditest::signOnAuthExVerb("\x33", "\x44");
  const Case kCases[] = {
      {"both accepted", "", third, 0, both, 0, 0, 3, true, 0},
      {"the user's password expired", "authresult 0 52\n", third, DI_RC_ALTERNATIVE, both, 0, 52, 3,
       true, 1},
      {"the NAS object's own 52", "rc authresult 52\n", third, DI_RC_ALTERNATIVE, both, 0, 0, 3,
       true, 1},
      {"node locked", "authresult 61 0\n", third, 137, both, 61, 0, 0, false, 0},
      {"neither accepted", "authresult 137 137\n", third, 137, both, 137, 137, 0, false, 0},
      {"the exchange refused", "rc authex 4\n", third, 4, {}, 0, 0, 0, true, 0},
      {"a reply longer than its field", "replylen 65\n", third, 136, {}, 0, 0, 0, true, 0},
      {"another verb for the third message",
       "",
       ditest::pingVerb(),
       136,
       {kSignOnAuthEx},
       0,
       0,
       0,
       true,
       0},
      {"a third user message over 64 bytes",
       "",
       ditest::signOnAuthExVerb("\x33", std::string(65, '\x44')),
       136,
       {kSignOnAuthEx},
       0,
       0,
       0,
       true,
       0},
      {"a failed result step", "rc authresult 11\n", third, 11, {kSignOnAuthEx}, 0, 0, 0, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(begin("authority 2\n" + c.script));
    ASSERT_NO_FATAL_FAILURE(signOnNas());
    const std::string nodeMsg(8, '\x11'), userMsg(16, '\x22');
    fake.toRecv.push_back(c.third);
    void* w = nullptr;
    fake.place(ditest::signOnAuthExVerb(nodeMsg, userMsg));
    EXPECT_EQ(diGetHandler(dhSignOnAuth)(server(), &fake.sess, &w), c.rc);
    EXPECT_EQ(sentCodes(), c.sent);
    if (!c.sent.empty()) {
      // The NAS object's replies as they came: the plug-in inverts each byte.
      EXPECT_EQ(ditest::authMessage(fake.at(0), 0), std::string(8, '\xEE'));
      EXPECT_EQ(ditest::authMessage(fake.at(0), 1), std::string(16, '\xDD'));
    }
    if (c.sent.size() == 2) {
      EXPECT_EQ(fake.last().u8(ditest::kAuthResultExNode), c.n);
      EXPECT_EQ(fake.last().u8(ditest::kAuthResultExUser), c.u);
      EXPECT_EQ(fake.u8[SESS_AUTH_STATE], static_cast<int>(c.identity));
      EXPECT_EQ(dumped("authresult"),
                std::vector<std::string>{"authresult handle=77 single=0 len1=1 len2=1 first=33"});
    }
    EXPECT_EQ(dumped("authex"),
              std::vector<std::string>{"authex handle=77 single=0 len1=8 len2=16"});
    EXPECT_EQ(attrs.thruApi, c.interfaceMode ? 1 : 0);
    EXPECT_EQ(nas() != nullptr, c.interfaceMode);
    EXPECT_EQ(attrs.updateVerifier, c.updateVerifier);
    if (c.interfaceMode) {
      // Nothing of the exchange stays in the relay block.
      const nasSignOnExch_t& x = *nas()->exch;
      EXPECT_EQ(x.token1[0] | x.token2[0] | x.rtoken1[0] | x.rtoken2[0], 0);
    }
  }
}

// An expired password at the NAS sign-on leads through the authentication
// straight to the change, which the NAS object makes and which ends
// interface mode.
TEST_F(ApiSignOn, ExpiredPasswordChangedThroughTheNasObject) {
  ASSERT_NO_FATAL_FAILURE(begin("authority 2\nrc signon 52\n"));
  server()->sessGetOptions(server())->opt.REVOKEREMOTEACCESS = 0xFFFF;
  int rc = 0;
  EXPECT_EQ(machine(3, thruApiVerb(1, "NASNODE"), &rc), 1);
  EXPECT_EQ(machine(1, ditest::signOnVerb("boss"), &rc), 2);
  EXPECT_EQ(fake.last().u16(ditest::kSignOnRespResult), 52u);
  fake.toRecv.push_back(ditest::signOnAuthExVerb("\x33", "\x44"));
  EXPECT_EQ(machine(2, ditest::signOnAuthExVerb("\x01", "\x02"), &rc), 6);
  fake.sent.clear();
  EXPECT_EQ(machine(6, ditest::verUpdVerb(std::string(64, 'o'), std::string(24, 'n')), &rc), 3);
  EXPECT_EQ(sentCodes(), std::vector<unsigned>{kVerUpdResp});
  EXPECT_EQ(fake.last().u16(ditest::kVerUpdRespResult), 0u);
  EXPECT_EQ(dumped("verupd"), std::vector<std::string>{"verupd handle=77 len1=64 len2=24"});
  EXPECT_EQ(attrs.thruApi, 0);
  EXPECT_EQ(nas(), nullptr);
  EXPECT_EQ(attrs.str[SESS_APP_NODE], "");
  EXPECT_EQ(attrs.updateVerifier, 0);
}

// A change asked for in the ready state: announced to the NAS object,
// proved in the single-message form, refused by it; the connection then
// stays in the change state, outside interface mode.
TEST_F(ApiSignOn, ChangeAskedInTheReadyStateAndRefused) {
  ASSERT_NO_FATAL_FAILURE(begin("authority 2\nrc verupd 9\n"));
  ASSERT_NO_FATAL_FAILURE(signOnNas());
  int rc = 0;
  EXPECT_EQ(machine(3, ditest::beginVerUpdVerb(), &rc), 2);
  EXPECT_TRUE(fake.sent.empty());
  ASSERT_EQ(dumped("beginverupd").size(), 1u);
  EXPECT_NE(dumped("beginverupd")[0].find(" admin=boss"), std::string::npos);
  EXPECT_EQ(nas()->exch->singleToken, 1u);
  EXPECT_EQ(fake.u8[SESS_AUTH_METHOD], DI_PSWD_CHANGING);
  fake.toRecv.push_back(ditest::signOnAuthVerb("\x55"));
  EXPECT_EQ(machine(2, ditest::signOnAuthVerb(std::string(16, '\x66')), &rc), 6);
  EXPECT_EQ(sentCodes(), (std::vector<unsigned>{kSignOnAuth, kAuthResult}));
  EXPECT_EQ(ditest::authMessage(fake.at(0)), std::string(16, '\x99'));
  EXPECT_EQ(dumped("authex"), std::vector<std::string>{"authex handle=77 single=1 len1=16 len2=0"});
  fake.sent.clear();
  EXPECT_EQ(machine(6, ditest::verUpdVerb("old", "new"), &rc), 6);
  EXPECT_EQ(fake.last().u16(ditest::kVerUpdRespResult), 9u);
  EXPECT_EQ(attrs.thruApi, 0);
  EXPECT_EQ(nas(), nullptr);
}

// The change the NAS object does not make, and verifiers that do not fit:
// no answer, and the connection ends.
TEST_F(ApiSignOn, ChangeRefusedUnanswered) {
  struct Case {
    const char* what;
    unsigned identity;
    std::string oldVer;
    int rc;
  };
  const Case kCases[] = {
      {"the node's own password", 1, "old", -1},
      {"a verifier over 64 bytes", 3, std::string(65, 'o'), 136},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(begin("authority 2\n"));
    ASSERT_NO_FATAL_FAILURE(signOnNas());
    fake.u8[SESS_AUTH_STATE] = static_cast<int>(c.identity);
    EXPECT_EQ(step(diGetHandler(dhVerUpd), ditest::verUpdVerb(c.oldVer, "new")), c.rc);
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_TRUE(dumped("verupd").empty());
  }
  EXPECT_EQ(step(diGetHandler(dhBeginVerUpd), ditest::pingVerb()), 136);
  EXPECT_TRUE(dumped("beginverupd").empty());
}

// ---- The whole path in a running agent ----

constexpr char kNode[] = "AGENTNODE";
constexpr char kNodePw[] = "agentpw1";

class AgentNasSignOn : public ::testing::Test {
 protected:
  // The server with NAS support, the agent in library mode with the test
  // NAS plug-in and script, the browser connected and identified.
  void start(const std::string& script) {
    browser.close();
    server.reset();
    run = std::make_unique<ditest::AgentRun>(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, run->dir.file("srv"), kNode, kNodePw), 0);
    run->dir.write("profile", "funcmap " + testsupport::funcMapHex({6, 7, 22}) + "\n");
    server = testsupport::startServerOnOptionPort(RVQSERVER_PATH, run->dir);
    ASSERT_GT(server->port(), 0);
    run->serverPort = server->port();
    run->sys(std::string("PASSWORD ") + kNodePw + "\n");
    std::filesystem::create_directories(run->dir.file("inst/plugins"));
    std::filesystem::copy_file(RVQ_FAKE_NAS_PLUGIN, run->dir.file("inst/plugins/libPlugNas.so"));
    dumpPath = run->dir.file("nas.dump");
    const int port = run->startLibraryForBrowser(
        run->dir.file("lib.tmp"), &token,
        {"FAKENAS_SCRIPT=" + run->dir.write("nas.script", script), "FAKENAS_DUMP=" + dumpPath});
    ASSERT_GT(port, 0) << run->err();
    ASSERT_TRUE(browser.connect(port));
    Received r;
    ASSERT_TRUE(browser.send(ditest::identifyVerb(false)));
    expect(0x10500, &r);
    ASSERT_EQ(r.u16(ditest::kIdentifyRespResult), 0u) << diagnose();
  }
  // Signs the browser on the ordinary way, then through the NAS object of
  // the node NASNODE with its two authentication rounds.
  void signOnThroughNas() {
    Received r;
    ASSERT_TRUE(browser.send(ditest::signOnVerb("boss", token)));
    ASSERT_NO_FATAL_FAILURE(expect(kSignOnResp, &r));
    ASSERT_TRUE(browser.send(thruApiVerb(1, "NASNODE")));
    ASSERT_NO_FATAL_FAILURE(expect(kThruApiResp, &r));
    ASSERT_TRUE(browser.send(ditest::signOnVerb("boss", token)));
    ASSERT_NO_FATAL_FAILURE(expect(kSignOnResp, &r));
    ASSERT_EQ(r.u16(ditest::kSignOnRespResult), 0u) << diagnose();
    ASSERT_TRUE(browser.send(ditest::signOnAuthExVerb("\x01\x02", "\x03")));
    ASSERT_NO_FATAL_FAILURE(expect(kSignOnAuthEx, &r));
    ASSERT_TRUE(browser.send(ditest::signOnAuthExVerb("\x05", "\x06")));
    ASSERT_NO_FATAL_FAILURE(expect(kAuthResultEx, &r));
  }
  void expect(unsigned code, Received* r) {
    ASSERT_EQ(browser.recv(r), 1) << std::hex << "no verb 0x" << code << "\n" << diagnose();
    ASSERT_EQ(r->code, code) << diagnose();
  }
  std::string diagnose() const {
    return "agent: " + run->err() + run->webLog() + "\nserver: " + (server ? server->log() : "");
  }
  std::vector<std::string> dumped(const std::string& prefix) const {
    return nastest::dumpedLines(dumpPath, prefix);
  }

  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<ditest::AgentRun> run;
  ditest::Client browser;
  std::string dumpPath, token;
};

// A NAS node's browser user signs on through the NAS object, after which
// the connection's NAS file-space delete and table-of-contents load go to
// it; the connection's end lets it go.
TEST_F(AgentNasSignOn, NasRequestsReachTheNasObjectAfterItsSignOn) {
  ASSERT_NO_FATAL_FAILURE(start("authority 2\nfilespace /vol/vol1|WAFL\n"));
  Received r;
  const std::string nasDelete =
      Verb(0x12800, 157).u16(12, 1).u32(14, 7).u8(18, 1).u8(23, 1).bytes();
  ASSERT_TRUE(browser.send(ditest::signOnVerb("boss", token)));
  expect(kSignOnResp, &r);
  ASSERT_EQ(r.u16(ditest::kSignOnRespResult), 0u);
  // Signed on the ordinary way: no NAS object to delete through.
  ASSERT_TRUE(browser.send(nasDelete));
  expect(0x12000, &r);
  EXPECT_EQ(r.u16(14), static_cast<unsigned>(RC_PROTOCOL_ERROR));

  ASSERT_TRUE(browser.send(thruApiVerb(1, "NASNODE")));
  expect(kThruApiResp, &r);
  ASSERT_TRUE(browser.send(ditest::signOnVerb("boss", token)));
  expect(kSignOnResp, &r);
  ASSERT_EQ(r.u16(ditest::kSignOnRespResult), 0u) << diagnose();
  EXPECT_EQ(r.u16(ditest::kSignOnRespAuthority), 2u);
  ASSERT_TRUE(browser.send(ditest::signOnAuthExVerb("\x01\x02", "\x03")));
  expect(kSignOnAuthEx, &r);
  EXPECT_EQ(ditest::authMessage(r, 0), "\xFE\xFD");
  EXPECT_EQ(ditest::authMessage(r, 1), "\xFC");
  ASSERT_TRUE(browser.send(ditest::signOnAuthExVerb("\x05", "\x06")));
  expect(kAuthResultEx, &r);
  EXPECT_EQ(r.u8(ditest::kAuthResultExNode), 0u);
  EXPECT_EQ(r.u8(ditest::kAuthResultExUser), 0u);

  ASSERT_TRUE(browser.send(nasDelete));
  expect(0x12000, &r);
  EXPECT_EQ(r.u16(14), 0u) << diagnose();
  EXPECT_EQ(dumped("delete"), std::vector<std::string>{"delete fs=/vol/vol1 type=0 repo=11"});
  ASSERT_TRUE(
      browser.send(Verb(0x18300, 44).u16(12, 1).u8(14, 1).bin(15, std::string(8, '\x01')).bytes()));
  expect(0x18400, &r);
  EXPECT_EQ(r.u8(18), 0u);  // the plug-in's answer, not the failed load's 6
  ASSERT_EQ(dumped("signon").size(), 1u);
  EXPECT_NE(dumped("signon")[0].find(" user=boss userpw=none appl=KVRNAS"), std::string::npos);

  browser.close();
  for (int i = 0; i < 500 && dumped("close").empty(); ++i) usleep(10000);
  EXPECT_EQ(dumped("close"), std::vector<std::string>{"close handle=77"});
}

// The browser's NAS listings after a sign-on through the NAS object, in both
// forms: the client form lists the file server's volumes with their figures,
// the server form the NAS node's file spaces on the server with their ids,
// types and dates. Each listing takes the NAS session, so a second one needs
// a new sign-on.
TEST_F(AgentNasSignOn, NasListingsAreAnsweredThroughTheNasObject) {
  struct Want {
    const char* name;
    uint64_t capacity;
  };
  const struct Form {
    const char* what;
    uint8_t tableType;
    const char* query;  // what the plug-in was asked
    std::vector<Want> want;
  } kForms[] = {
      {"volumes (client form)", 1, "query type=7", {{"/vol/vol0", 1000}, {"/vol/vol1", 3000000000ULL}}},
      {"file spaces (server form)", 0, "query type=2 fs=*", {{"/vol/a", 0}, {"/vol/b", 0}}},
  };
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.what);
    ASSERT_NO_FATAL_FAILURE(
        start("authority 2\nfs /vol/vol0|WAFL|1000|400\nfs /vol/vol1|WAFL|3000000000|0\n"
              "filespace /vol/a|WAFL\nfilespace /vol/b|NTAP\n"));
    ASSERT_NO_FATAL_FAILURE(signOnThroughNas());
    Received r;

    const auto listing = [&] {
      EXPECT_TRUE(browser.send(Verb(0x10b00, 18).u16(12, 1)));
      EXPECT_TRUE(browser.send(Verb(0x11500, 35)
                                   .ucs(14, "*")
                                   .u16(18, 32)
                                   .u16(20, 0)
                                   .u8(22, form.tableType)
                                   .ucs(23, "NASNODE")));
    };
    listing();
    constexpr unsigned kEntryVar = 129;
    // The plug-in dates each file space 2026-12-01 08:00:00, id 7.
    const std::string fsDate("\x07\xEA\x0C\x01\x08\x00\x00", 7);
    for (const Want& w : form.want) {
      ASSERT_NO_FATAL_FAILURE(expect(0x11600, &r));
      EXPECT_EQ(r.ucs(18, kEntryVar), w.name);
      EXPECT_EQ(r.u8(110), 1u) << w.name;  // bIsNAS
      if (form.tableType == 0) {
        EXPECT_EQ(r.ucs(22, kEntryVar), w.name);  // label
        EXPECT_EQ(r.u32(26), 7u) << w.name;
        EXPECT_EQ(r.ucs(30, kEntryVar), std::string(w.name) == "/vol/a" ? "WAFL" : "NTAP");
        EXPECT_NE(r.bytes.find(fsDate), std::string::npos) << w.name << ": no backup date";
      } else {
        EXPECT_EQ((static_cast<uint64_t>(r.u32(63)) << 32) | r.u32(67), w.capacity) << w.name;
      }
    }
    ASSERT_NO_FATAL_FAILURE(expect(0x10c00, &r));
    EXPECT_EQ(r.u8(14), 1u) << diagnose();
    EXPECT_FALSE(dumped(form.query).empty()) << diagnose();
    for (int i = 0; i < 500 && dumped("close").empty(); ++i) usleep(10000);
    EXPECT_EQ(dumped("close").size(), 1u) << diagnose();

    listing();
    ASSERT_NO_FATAL_FAILURE(expect(0x10c00, &r));
    EXPECT_EQ(r.u8(14), 2u);
    EXPECT_EQ(r.u16(15), static_cast<unsigned>(RC_PROTOCOL_ERROR));
  }
}

// The browser's query of NAS images after a sign-on through the NAS object:
// one answer per image of the file space, each with the copy group and
// expiry date the plug-in reported, and the end of a whole listing (vote 2,
// reason 0).
TEST_F(AgentNasSignOn, NasImagesAreAnsweredThroughTheNasObject) {
  ASSERT_NO_FATAL_FAILURE(
      start("authority 2\nimage /vol/vol1|1|13|1000|5|DEFAULT|3|20270315101112\n"
            "image /vol/vol1|2|14|200|6|DEFAULT|4|20280102030405\n"
            "image /vol/vol2|1|13|300|7|DEFAULT\n"));
  ASSERT_NO_FATAL_FAILURE(signOnThroughNas());
  Received r;

  ASSERT_TRUE(browser.send(Verb(0x10b00, 18).u16(12, 1)));
  ASSERT_TRUE(browser.send(Verb(0x11300, 107)
                               .u16(12, 1)
                               .ucs(16, "NASNODE")
                               .ucs(20, "/vol/vol1")
                               .u8(28, 13)
                               .ucs(29, "")
                               .ucs(33, "")
                               .ucs(45, "")
                               .u8(49, 255)
                               .u8(51, 2)
                               .u8(101, 1)));
  const struct {
    unsigned copyGroup;
    std::string expiry;  // the verb's date form: year high, low, month, day, hour, minute, second
  } kWant[] = {{3, std::string("\x07\xEB\x03\x0F\x0A\x0B\x0C", 7)},
               {4, std::string("\x07\xEC\x01\x02\x03\x04\x05", 7)}};
  const unsigned oCopyGroup = cuFieldOff(VB_diBackQryResp, "copyGroup");
  const unsigned oExpDate = cuFieldOff(VB_diBackQryResp, "expDate");
  for (const auto& want : kWant) {
    ASSERT_NO_FATAL_FAILURE(expect(0x11400, &r));
    EXPECT_EQ(r.u32(oCopyGroup), want.copyGroup);
    EXPECT_EQ(r.bytes.substr(oExpDate, 7), want.expiry);
  }
  ASSERT_NO_FATAL_FAILURE(expect(0x10c00, &r));
  EXPECT_EQ(r.u8(14), 2u) << diagnose();
  EXPECT_EQ(r.u16(15), 0u) << diagnose();
  EXPECT_FALSE(dumped("query type=1 fs=/vol/vol1 hl=/NAS ll=/IMAGE").empty()) << diagnose();
  for (int i = 0; i < 500 && dumped("close").empty(); ++i) usleep(10000);
  EXPECT_EQ(dumped("close").size(), 1u) << diagnose();
}

// After a NAS sign-on through the agent, each kind of request the browser
// may send next: the NAS object is closed exactly once, by the NAS image
// backup that takes it or at the end of any other request, never again at
// the connection's end, and the agent reports nothing under the sanitizers.
TEST_F(AgentNasSignOn, EachRequestAfterTheSignOnLetsTheNasObjectGoOnce) {
  enum Kind { kPreview, kSelective, kNasImage };
  struct Case {
    const char* what;
    Kind kind;
    unsigned reply;  // the request's last answer
    bool engineUses;  // the backup engine works through the NAS object
  } const kCases[] = {
      {"a preview", kPreview, 0x12000, false},
      {"a selective backup", kSelective, 0x10c00, false},
      {"a NAS image backup", kNasImage, 0x10c00, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(start("authority 2\nfilespace /vol/vol1|WAFL\n"));
    ASSERT_NO_FATAL_FAILURE(signOnThroughNas());
    Received r;

    const std::string file = run->dir.write("a.txt", "alpha\n");
    auto backup = [&](unsigned type, const std::string& fs, const std::string& hl,
                      const std::string& ll) {
      return Verb(0x12500, 173)
          .u16(12, 1)
          .ucs(16, kNode)
          .ucs(20, fs)
          .ucs(24, hl)
          .ucs(28, ll)
          .u8(32, type)
          .u8(33, 1)
          .u8(34, 1)
          .u8(69, 1)
          .u32(cuFieldOff(VB_diBackup, "zelType"), 0)
          .ucs(cuFieldOff(VB_diBackup, "zelInstanceName"), "")
          .u32(cuFieldOff(VB_diBackup, "actionType"), 0)
          .ucs(cuFieldOff(VB_diBackup, "mvxCfgPath"), "");
    };
    const std::string dir = run->dir.path();
    if (c.kind == kPreview) {
      ASSERT_TRUE(browser.send(Verb(0x14a00, 57)
                                   .u16(12, 1)
                                   .ucs(14, kNode)
                                   .ucs(18, "/")
                                   .ucs(22, dir)
                                   .ucs(26, "/a.txt")
                                   .u8(30, 2)
                                   .u8(42, 1)
                                   .u8(48, 1)));
    } else {
      ASSERT_TRUE(browser.send(Verb(0x10b00, 18).u16(12, 1)));
      ASSERT_TRUE(browser.send(c.kind == kSelective ? backup(2, "/", dir, "/a.txt")
                                                    : backup(24, "/vol/vol1", "", "")));
    }
    for (;;) {
      ASSERT_EQ(browser.recv(&r, 60000), 1) << diagnose();
      if (r.code == c.reply) break;
    }
    // Back in the ready state with the object gone.
    ASSERT_TRUE(browser.send(ditest::pingVerb()));
    expect(0x10a00, &r);
    EXPECT_EQ(!dumped("query type=7 fs=/vol/vol1").empty(), c.engineUses) << diagnose();
    for (int i = 0; i < 500 && dumped("close").empty(); ++i) usleep(10000);
    EXPECT_EQ(dumped("close").size(), 1u) << diagnose();
    browser.close();
    run->stop();
    EXPECT_EQ(dumped("close").size(), 1u) << diagnose();
    EXPECT_EQ(run->err().find("Sanitizer"), std::string::npos) << run->err();
    unlink(file.c_str());
    run.reset();
    server.reset();
  }
}

}  // namespace
