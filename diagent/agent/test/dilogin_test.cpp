// The login hook over a stand-in browser session: questions sent are kept,
// the front end's answers are queued.
#include "diagent/agent/dilogin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/unx/unicode.h"
#include "common/ut/loginrec.h"
#include "diagent/test/diclient.h"

namespace {

// One buffer serves both directions: the hook gets it from bufferOf to build its question, and
// recvVerb copies the answer over it. A question therefore has to be copied out when it is sent,
// or the answer would overwrite it.
unsigned char gBuf[2048];
std::vector<std::string> gSent;
std::deque<std::string> gAnswers;
int gRecvRc = 0;

unsigned char* bufferOf(Sess_o*) { return gBuf; }
int sendVerb(Sess_o*, unsigned char* v) {
  // The length is the big-endian word at bytes 8 to 11, so a question of 451 bytes carries 0, 0,
  // 1, 195 there (256 + 195). The copy keeps zero bytes because the length is passed explicitly.
  gSent.emplace_back(reinterpret_cast<char*>(v), v[8] << 24 | v[9] << 16 | v[10] << 8 | v[11]);
  return 0;
}
int recvVerb(Sess_o*, unsigned char** v) {
  // The forced result comes before the queue is looked at, so it leaves queued answers alone. An
  // empty queue gives -50, so a question that a test did not expect shows up as a failed call
  // instead of a reread of old bytes.
  if (gRecvRc != 0) return gRecvRc;
  if (gAnswers.empty()) return -50;
  memcpy(gBuf, gAnswers.front().data(), gAnswers.front().size());
  gAnswers.pop_front();
  *v = gBuf;
  return 0;
}
// Writable because the session's string getter returns a plain char pointer. The same name is
// given whichever string is asked for.
char gServerName[] = "SERVER1";
char* stringOf(Sess_o*, unsigned char) { return gServerName; }

std::string answer(const std::string& node, const std::string& user, const std::string& pswd,
                   const std::string& newPswd = "", const std::string& contact = "") {
  return ditest::Verb(0x18c00, 54)
      .u16(12, 1)
      .ucs(14, node)
      .ucs(18, user)
      .ucs(22, pswd)
      .ucs(26, newPswd)
      .ucs(30, contact)
      .bytes();
}

class LoginHook : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  // The browser side gets the calls that carry questions and answers, the server side just its
  // string getter; the other pointers of both sessions stay null. The globals outlive a fixture,
  // so they are reset here.
  void SetUp() override {
    browser.sessGetBufferP = bufferOf;
    browser.sessSendVerb = sendVerb;
    browser.sessRecvVerb = recvVerb;
    server.sessGetString = stringOf;
    gSent.clear();
    gAnswers.clear();
    gRecvRc = 0;
  }
  // The structure points at the fixture's own arrays, so what the hook fills in is read back from
  // node, user and pswd. The maximum of 64 leaves the last of the 65 bytes for the terminator.
  // Calling this again overwrites what an earlier answer left there.
  loginStruct_t credentials(const char* n, const char* u, const char* p, unsigned enable) {
    strcpy(node, n);
    strcpy(user, u);
    strcpy(pswd, p);
    loginStruct_t l{};
    l.cred = loginCredentials_t{node, 64, user, 64, 0, 0, 0, pswd, 64, enable, nullptr, 0, 0};
    return l;
  }
  Sess_o browser{}, server{};
  char node[65], user[65], pswd[65], newPswd[65], contact[256];
};

TEST_F(LoginHook, LibraryModeAsksForMissingCredentials) {
  gAnswers = {answer("NODE1", "bob", "pw1")};
  loginStruct_t l = credentials("", "", "", 0);
  EXPECT_EQ(diLoginCallback(1, &l, &server, &browser, 1), 0);
  ASSERT_EQ(gSent.size(), 1u);
  ditest::Received q;
  q.bytes = gSent[0];
  EXPECT_EQ(q.bytes.size(), 451u);
  EXPECT_EQ(q.u32(4), 0x18b00u);
  EXPECT_EQ(q.u16(14), 1u);
  EXPECT_EQ(q.u16(28), 64u);  // the password's maximum
  EXPECT_STREQ(node, "NODE1");
  EXPECT_STREQ(user, "bob");
  EXPECT_STREQ(pswd, "pw1");
  EXPECT_EQ(gBuf[0] | gBuf[2] | gBuf[3], 0);  // the answer is wiped from the buffer

  // A node name, no password, the password not enabled: nothing to ask.
  gSent.clear();
  l = credentials("NODE1", "", "", 0);
  EXPECT_EQ(diLoginCallback(1, &l, &server, &browser, 1), 0);
  EXPECT_TRUE(gSent.empty());

  // Type 9 after a failed authentication: the password is enabled and asked.
  gAnswers = {answer("", "bob", "pw2")};
  l = credentials("NODE1", "bob", "", 0);
  l.cred.authNotDone = 1;
  EXPECT_EQ(diLoginCallback(9, &l, &server, &browser, 1), 0);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(static_cast<unsigned char>(gSent[0][32]), 1u);
  EXPECT_STREQ(pswd, "pw2");
  EXPECT_STREQ(node, "NODE1");  // an empty answer leaves the field

  // A failed receive is the hook's result.
  gRecvRc = 79;
  l = credentials("", "", "", 0);
  EXPECT_EQ(diLoginCallback(1, &l, &server, &browser, 1), 79);
}

TEST_F(LoginHook, PasswordQuestionsByMode) {
  struct Case {
    unsigned short type;
    int library;
    bool filled;  // both passwords already there
    int rc;
    bool asks;
  };
  // Without library mode a missing password ends types 3 and 4 with 137 and type 5 with 53, and
  // nothing is sent. In library mode the same types ask and return 0. Type 4 with both passwords
  // filled asks in neither mode, and types 6 and 12 do not ask even in library mode.
  const Case cases[] = {
      {3, 0, false, 137, false}, {3, 1, false, 0, true},    {4, 1, true, 0, false},
      {4, 0, true, 0, false},    {4, 0, false, 137, false}, {4, 1, false, 0, true},
      {2, 0, false, 0, false},   {2, 1, false, 0, true},    {5, 0, false, 53, false},
      {5, 1, false, 0, true},    {6, 1, false, 0, false},   {12, 1, false, 0, false},
  };
  for (const Case& c : cases) {
    gSent.clear();
    // The assignment replaces the whole queue, so an answer left over from a case that asked
    // nothing cannot reach the next one.
    gAnswers = {answer("N", "", "old", "new", "me@host")};
    strcpy(node, "N");
    strcpy(pswd, c.filled ? "a" : "");
    strcpy(newPswd, c.filled ? "b" : "");
    contact[0] = '\0';
    loginStruct_t l{};
    // The member filled is the one that belongs to the type; types 6 and 12 pass the zeroed
    // structure.
    switch (c.type) {
      case 2: l.expired = loginPswdExpired_t{node, pswd, newPswd, 64, 0, 0}; break;
      case 3: l.needed = loginPswdNeeded_t{node, pswd, 64, nullptr, 0, 0}; break;
      case 4: l.change = loginPswdChange_t{node, pswd, newPswd, 64, 0}; break;
      case 5: l.openReg = loginOpenReg_t{node, pswd, 64, contact, 255}; break;
      default: break;
    }
    EXPECT_EQ(diLoginCallback(c.type, &l, &server, &browser, c.library), c.rc)
        << c.type << " " << c.library;
    EXPECT_EQ(gSent.size(), c.asks ? 1u : 0u) << c.type << " " << c.library;
    if (c.asks) EXPECT_STREQ(pswd, "old");
    // The answer carries a new password and a contact in all cases, but the contact buffer is
    // wired up for type 5 alone and newPswd for types 2 and 4, so they are checked just there.
    if (c.asks && c.type == 5) EXPECT_STREQ(contact, "me@host");
    if (c.asks && (c.type == 2 || c.type == 4)) EXPECT_STREQ(newPswd, "new");
  }
}

}  // namespace
