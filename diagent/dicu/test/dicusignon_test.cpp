// The sign-on codec over stand-in sessions: requests are placed in the
// browser's buffer as the browser builds them, answers are kept as sent.
#include "diagent/dicu/dicusignon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/unx/unicode.h"
#include "diagent/test/diclient.h"

namespace {

// Shared by the browser and the server session, so a test sees that a string was set but not on
// which of the two. buf also serves both directions: an answer built there overwrites the request
// placed before it.
struct Fake {
  unsigned char buf[4096];
  std::vector<std::string> sent;
  std::map<int, std::string> strings;
  int thruApi = 0;
};
// The session's callbacks are plain function pointers without room for test data, so they reach
// the current fixture through this pointer. SetUp sets it before any call and TearDown clears it,
// because the Fake it points to lives only as long as the fixture.
Fake* f = nullptr;

unsigned char* bufferOf(Sess_o*) { return f->buf; }
int sendVerb(Sess_o*, unsigned char* v) {
  const unsigned len = v[8] << 24 | v[9] << 16 | v[10] << 8 | v[11];
  f->sent.emplace_back(reinterpret_cast<char*>(v), len);
  return 0;
}
void setString(Sess_o*, unsigned char id, char* s) { f->strings[id] = s; }
void setThruApi(Sess_o*, int on) { f->thruApi = on; }

class SignOnCodec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void SetUp() override {
    f = &fake;
    for (Sess_o* s : {&browser, &server}) {
      s->sessGetBufferP = bufferOf;
      s->sessSendVerb = sendVerb;
      s->sessSetString = setString;
      s->sessSetSignOnThruApi = setThruApi;
    }
  }
  void TearDown() override { f = nullptr; }
  // The request must be placed right before the call that reads it, as any answer may reuse the
  // buffer. An ASSERT here ends only this helper, and the calling test goes on.
  void place(const ditest::Verb& v) {
    const std::string b = v.bytes();
    ASSERT_LE(b.size(), sizeof fake.buf);
    memcpy(fake.buf, b.data(), b.size());
  }
  // Needs at least one verb in sent, since back() on an empty vector is undefined.
  ditest::Received last() const {
    ditest::Received r;
    r.bytes = fake.sent.back();
    r.code = r.u32(4);
    return r;
  }
  Fake fake;
  Sess_o browser{}, server{};
};

TEST_F(SignOnCodec, SignOnLimitsAndTheAgentToken) {
  struct Case {
    std::string id;
    std::string token;  // sent
    std::string agent;  // the agent's own
    unsigned certLen;
    int rc;
  };
  const std::string tok = "Ab3dEf";
  // Limits are tried on both sides: 64 and 65 characters of id, 516 and 518 bytes of certificate.
  // Certificate text takes two bytes a character, so 518 is the next possible length after 516.
  // The token must equal the agent's exactly, and an agent without a token accepts only an empty
  // one.
  const Case cases[] = {
      {std::string(64, 'u'), tok, tok, 10, 0},
      {std::string(65, 'u'), tok, tok, 10, 136},
      {"user", "ab3dEf", tok, 10, 136},  // differs in case only
      {"user", "", "", 0, 0},            // no token outside library mode
      {"user", "x", "", 0, 136},
      {"user", tok, tok, 516, 0},
      {"user", tok, tok, 518, 136},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the user id checked below was stored by this very call.
    fake.strings.clear();
    place(ditest::Verb(0x10600, 60)
              .u16(12, 1)
              .ucs(14, c.id)
              .ucs(18, std::string(c.certLen / 2, 'c'))
              .ucs(52, c.token));
    unsigned char cert[520];
    unsigned certLen = 0;
    EXPECT_EQ(dicuGetSignOnRequest(&browser, cert, 516, &certLen, c.agent.c_str()), c.rc)
        << c.id.size() << " " << c.token << " " << c.certLen;
    if (c.id.size() <= 64) EXPECT_EQ(fake.strings[SESS_USER_ID], c.id);  // set before the checks
  }
  place(ditest::Verb(0x10800, 22).u16(12, 1));
  unsigned char cert[8];
  unsigned n = 0;
  EXPECT_EQ(dicuGetSignOnRequest(&browser, cert, 8, &n, ""), 136);  // another verb
}

TEST_F(SignOnCodec, AuthenticationMessagesAreBoundedBytes) {
  for (unsigned len : {0u, 64u, 65u}) {
    place(ditest::Verb(0x10800, 22).u16(12, 1).bin(14, std::string(len, '\x9c')));
    unsigned char out[64];
    // Preset to a length that no case produces, so the empty message must really store 0.
    unsigned got = 99;
    EXPECT_EQ(dicuGetSignOnAuthRequest(&browser, out, &got), len <= 64 ? 0 : 136) << len;
    if (len <= 64) EXPECT_EQ(got, len);
  }
}

TEST_F(SignOnCodec, ThruApiAndIdentify) {
  // An empty node name is refused with 113; the same verb with a name succeeds and stores both the
  // flag and the name.
  place(ditest::Verb(0x17d00, 23).u16(12, 1).u8(14, 1).ucs(15, ""));
  EXPECT_EQ(dicuGetSignOnThruApiRequest(&browser), 113);
  place(ditest::Verb(0x17d00, 23).u16(12, 1).u8(14, 1).ucs(15, "NASNODE"));
  EXPECT_EQ(dicuGetSignOnThruApiRequest(&browser), 0);
  EXPECT_EQ(fake.thruApi, 1);
  EXPECT_EQ(fake.strings[SESS_APP_NODE], "NASNODE");

  place(ditest::Verb(0x10400, 33).u16(12, 1).u8(17, 1).ucs(18, "NODE").ucs(22, "OTHER").u8(28, 1));
  dicuIdentifyReq req{};
  EXPECT_EQ(dicuGetIdentifyRequest(&server, &browser, &req), 0);
  EXPECT_TRUE(req.forceDES);
  // The two node names go different ways: the one at offset 18 is returned in req, the one at 22
  // is stored in the session.
  EXPECT_TRUE(req.standAlone);
  EXPECT_STREQ(req.nodeName, "NODE");
  EXPECT_EQ(fake.strings[SESS_ASNODE_NAME], "OTHER");
}

TEST_F(SignOnCodec, AnswersHaveTheirFixedForms) {
  ASSERT_EQ(dicuSendPingResp(&server, &browser, nullptr), 0);
  // The length of 14 is given because the bytes contain zeros. Byte 11 is 0x1E, the verb's full
  // length of 30, to which the string is then padded.
  std::string ping("\x00\x00\x08\xA5\x00\x01\x0A\x00\x00\x00\x00\x1E\x00\x01", 14);
  ping.resize(30, '\0');
  EXPECT_EQ(fake.sent.back(), ping);

  ASSERT_EQ(dicuSendGetLoginInfo(&browser, 1, "NODE", 64, "usr", 64, 64, 255, 1, 0), 0);
  ditest::Received r = last();
  EXPECT_EQ(r.bytes.size(), 451u);
  EXPECT_EQ(r.u16(14), 1u);
  EXPECT_EQ(r.ucs(16, 66), "NODE");
  // "NODE" is 4 characters of two bytes, so the next text begins 8 bytes into the text area at
  // offset 66.
  EXPECT_EQ(r.u16(22), 8u);  // the user id's offset is the node name's length
  EXPECT_EQ(r.ucs(22, 66), "usr");
  EXPECT_EQ(r.u16(20), 64u);
  EXPECT_EQ(r.u16(30), 255u);
  EXPECT_EQ(r.u8(32), 1u);
  // Null names send zero offsets and lengths, and the verb keeps its full 451 bytes. Each 32-bit
  // read below covers both halves of a descriptor.
  ASSERT_EQ(dicuSendGetLoginInfo(&browser, 1, nullptr, 64, nullptr, 64, 64, 255, 0, 0), 0);
  r = last();
  EXPECT_EQ(r.bytes.size(), 451u);
  EXPECT_EQ(r.u32(16), 0u);
  EXPECT_EQ(r.u32(22), 0u);

  ASSERT_EQ(dicuSendVerUpdResp(&browser, 0x1234), 0);
  EXPECT_EQ(last().bytes.size(), 32u);
  EXPECT_EQ(last().u16(14), 0x1234u);
}

TEST_F(SignOnCodec, LoginAnswersReadOnlyTheFieldsAsked) {
  place(ditest::Verb(0x18c00, 54)
            .u16(12, 1)
            .ucs(14, "NODE")
            .ucs(18, "")
            .ucs(22, "secret")
            .ucs(26, "")
            .ucs(30, std::string(255, 'c')));
  // Each array has room for its longest text and the terminator, 64 + 1 or 255 + 1. The contact
  // sent fills its array exactly, and the 65-character node at the end is one too long and is
  // refused.
  char node[65] = "x", user[65] = "keep", ver[65] = "", contact[256] = "";
  dicuLoginInfo info{node, user, ver, nullptr, contact};
  EXPECT_EQ(dicuGetGetLoginInfoResp(&browser, &info), 0);
  EXPECT_STREQ(node, "NODE");
  EXPECT_STREQ(user, "keep");  // empty in the answer: not read
  EXPECT_STREQ(ver, "secret");
  EXPECT_EQ(strlen(contact), 255u);
  place(ditest::Verb(0x18c00, 54).u16(12, 1).ucs(14, std::string(65, 'n')));
  EXPECT_EQ(dicuGetGetLoginInfoResp(&browser, &info), 136);
}

}  // namespace
