/*
 * Checks the agent's ping answer and its sign-on decisions against in-memory sessions, looking at
 * the code returned and the verb sent. Calls on a session go through function pointers in Sess_o;
 * the tests aim them at free functions that find the matching attribute store by session address.
 * A request is laid into gBuf, the handler reads and answers through the same buffer, and sendVerb
 * keeps a copy in gSent for the checks. Attributes, mode flags and the agent token must therefore
 * be set before the handler is called.
 */
#include "diagent/agent/disignon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/unx/unicode.h"
#include "diagent/agent/agentstart.h"
#include "diagent/agent/distate.h"
#include "diagent/test/diclient.h"

namespace {

unsigned char gBuf[2048];
std::vector<std::string> gSent;
unsigned char* bufferOf(Sess_o*) { return gBuf; }
int sendVerb(Sess_o*, unsigned char* v) {
  // The length comes from the verb itself, big-endian in bytes 8 to 11: 00 00 00 1E copies 30
  // bytes. A copy is needed because gBuf is reused by the next verb.
  gSent.emplace_back(reinterpret_cast<char*>(v), v[8] << 24 | v[9] << 16 | v[10] << 8 | v[11]);
  return 0;
}

// The browser's ping is answered in the start and the ready state, which it
// leaves as they were.
TEST(Ping, AnsweredInStartAndReadyStates) {
  Sess_o browser{};
  browser.sessGetBufferP = bufferOf;
  browser.sessSendVerb = sendVerb;
  // The explicit 14 matters, since the literal starts with a zero byte and would otherwise give an
  // empty string. The resize then pads to 30, the 0x1E held in bytes 8 to 11.
  std::string want("\x00\x00\x08\xA5\x00\x01\x0A\x00\x00\x00\x00\x1E\x00\x01", 14);
  want.resize(30, '\0');
  for (int state : {0, 3}) {
    gSent.clear();
    void* word = nullptr;
    int rc = 0;
    EXPECT_EQ(diStateStep(state, 0x10a00, nullptr, &browser, &word, &rc), state);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0], want);
  }
}

// A stand-in session: attributes in maps, the server's capability bits in a set.
struct FakeSess {
  std::map<int, std::string> str;
  std::map<int, unsigned> num;
  unsigned bits = 0;  // bit n of the server capability map
};
std::map<Sess_o*, FakeSess*> gFakes;
// A session must be in gFakes first: an unknown address yields a null FakeSess, which the
// accessors would dereference.
FakeSess* of(Sess_o* s) { return gFakes[s]; }
char* getString(Sess_o* s, unsigned char id) {
  auto& m = of(s)->str;
  // An attribute never set gives null, not an empty string. The pointer leads into the map's own
  // string, so it holds until that attribute is set again.
  return m.count(id) ? &m[id][0] : nullptr;
}
void setString(Sess_o* s, unsigned char id, char* v) { of(s)->str[id] = v; }
// Reading a number that was never set creates it as 0, so tests set just the ones they need.
unsigned char getU8(Sess_o* s, unsigned char id) { return of(s)->num[id]; }
void setU8(Sess_o* s, unsigned char id, unsigned char v) { of(s)->num[id] = v; }
unsigned short getU16(Sess_o* s, unsigned char id) { return of(s)->num[id]; }
void setU16(Sess_o* s, unsigned char id, unsigned short v) { of(s)->num[id] = v; }
int testMap(Sess_o* s, unsigned bit) { return (of(s)->bits >> bit) & 1; }
int noThruApi(Sess_o*) { return 0; }

class SignOn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void SetUp() override {
    for (auto [s, f] : {std::pair{&server, &fs}, std::pair{&browser, &fb}}) {
      gFakes[s] = f;
      s->sessGetBufferP = bufferOf;
      s->sessSendVerb = sendVerb;
      s->sessGetString = getString;
      s->sessSetString = setString;
      s->sessGetUint8 = getU8;
      s->sessSetUint8 = setU8;
      s->sessGetUint16 = getU16;
      s->sessSetUint16 = setU16;
      s->sessTestFuncMap = testMap;
      s->sessGetSignOnThruApi = noThruApi;
    }
    fs.str[SESS_NODE_NAME] = "NODEA";
    gSent.clear();
    // These are the agent's own globals and outlive the fixture; without saving them one test's
    // mode or token would leak into the next.
    savedLibrary = isLibrary;
    strcpy(savedToken, gAgentToken);
  }
  void TearDown() override {
    isLibrary = savedLibrary;
    strcpy(gAgentToken, savedToken);
    diSetStandAlone(0);
    gFakes.clear();
  }
  int signOn(const std::string& id, const std::string& token = "") {
    const std::string v =
        ditest::Verb(0x10600, 60).u16(12, 1).ucs(14, id).ucs(18, "").ucs(52, token).bytes();
    memcpy(gBuf, v.data(), v.size());
    void* word = nullptr;
    return diSignOn(&server, &browser, &word);
  }
  // Reads the result code big-endian from bytes 18 and 19 of the last verb sent: 0B D1 is 3025.
  // The casts keep bytes above 0x7F from turning negative, and 0xFFFF stands for no answer at all.
  unsigned answered() const {
    return gSent.empty() ? 0xFFFF
                         : static_cast<unsigned char>(gSent.back()[18]) << 8 |
                               static_cast<unsigned char>(gSent.back()[19]);
  }
  FakeSess fs, fb;
  Sess_o server{}, browser{};
  int savedLibrary = 0;
  char savedToken[33];
};

TEST_F(SignOn, DecisionsByModeServerLevelAndAuthentication) {
  struct Case {
    const char* what;
    int library;
    int standAlone;
    unsigned auth;       // the server's authentication setting
    unsigned bits;       // server capability bits
    unsigned authority;  // the server session's authority level
    std::string id;
    // It can differ from the answer: 3002 goes back to the caller while the browser is told 0.
    // Refusals such as 58 or 71 appear in both.
    int rc;           // the handler's result
    unsigned answer;  // diSignOnResp's result code
  };
  const unsigned v3 = 1u << 6, v32 = 1u << 7;
  const Case cases[] = {
      {"library, passwords, 3.2: authority alone", 1, 0, 1, v32, 2, "bob", 3002, 0},
      {"library, no authority", 1, 0, 1, v32, 0, "bob", 71, 71},
      {"library, level 3 server", 1, 0, 1, v3, 1, "bob", 3002, 0},
      {"no authentication", 0, 0, 0, v32, 0, "bob", 3002, 0},
      {"no authentication, downlevel", 0, 0, 0, 0, 0, "bob", 58, 58},
      {"passwords, downlevel", 0, 0, 1, 0, 0, "bob", 58, 58},
      {"level 3, the node itself", 0, 0, 1, v3, 0, "nodea", 0, 0},
      {"level 3, another user", 0, 0, 1, v3, 0, "bob", 3025, 3025},
      {"library, stand-alone", 1, 1, 1, 0, 0, "bob", 3002, 0},
      // Daemon mode: a stand-alone browser still proves the node's password.
      {"daemon, stand-alone", 0, 1, 1, 0, 0, "bob", 0, 0},
      {"daemon, stand-alone, no authentication", 0, 1, 0, 0, 0, "bob", 0, 0},
  };
  for (const Case& c : cases) {
    gSent.clear();
    isLibrary = c.library;
    gAgentToken[0] = '\0';
    diSetStandAlone(c.standAlone);
    // The fixture's attributes last through the whole loop, so every row sets each input again.
    fs.num[SESS_SRV_AUTHENTICATION] = c.auth;
    fs.num[SESS_USER_AUTHORITY] = c.authority;
    fs.bits = c.bits;
    EXPECT_EQ(signOn(c.id), c.rc) << c.what;
    ASSERT_EQ(gSent.size(), 1u) << c.what;
    EXPECT_EQ(answered(), c.answer) << c.what;
    // The setting reaches the browser session even when the sign-on is refused. The first row with
    // 0 follows rows that left 1 there, so a missing copy would show.
    EXPECT_EQ(fb.num[SESS_SRV_AUTHENTICATION], c.auth) << c.what;
  }
}

TEST_F(SignOn, TheAgentTokenIsCheckedExactly) {
  isLibrary = 1;
  strcpy(gAgentToken, "0A1B2C3D4E5F60718293A4B5C6D7E8F9");
  // Without authentication and with bit 7 set, a sign-on that passes the token and id checks ends
  // in 3002, so 136 can come only from those checks.
  fs.num[SESS_SRV_AUTHENTICATION] = 0;
  fs.bits = 1u << 7;
  EXPECT_EQ(signOn("bob", "0a1B2C3D4E5F60718293A4B5C6D7E8F9"), 136);
  EXPECT_EQ(signOn("bob", ""), 136);
  // The token is right here; the id is one character over the 64 accepted below.
  EXPECT_EQ(signOn(std::string(65, 'u'), gAgentToken), 136);
  EXPECT_TRUE(gSent.empty());  // refused without an answer
  EXPECT_EQ(signOn(std::string(64, 'u'), gAgentToken), 3002);
  EXPECT_EQ(gSent.size(), 1u);
}

}  // namespace
