/*
 * Checks both ends of the applet's connection exchange in memory, with no socket or daemon. The
 * response tests have dicuBuildConnectionResp fill a local buffer and compare its bytes and
 * returned length, after the fixture has run psNlsInit once for the suite. The request tests give
 * dicuGetConnectionRequest a session whose receive function is a stub, and check the code it
 * returns. The stub reads static state, so each case must set that state before the call.
 */
#include "diagent/cad/dicuconn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/verbcodes.h"

namespace {

class ConnectionResp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
};

TEST_F(ConnectionResp, BytesOfTheResponse) {
  struct Case {
    const char* text;
    int result;
    std::vector<unsigned char> want;
  };
  // Total length in bytes 8 to 11 is 0x2C = 44: 36 fixed bytes plus four digits of two bytes.
  // Bytes 16 and 17 hold the text's own length, 8, and 18 and 19 the result.
  const std::vector<unsigned char> head1501 = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x03, 0x00,
                                               0x00, 0x00, 0x00, 0x2C, 0x00, 0x01, 0x00, 0x00,
                                               0x00, 0x08, 0x00, 0x00};
  std::vector<unsigned char> want1501 = head1501;
  want1501.resize(36, 0);
  // Each digit goes out as two bytes, high byte first, so '1' becomes 00 31.
  for (unsigned char c : {'1', '5', '0', '1'}) want1501.insert(want1501.end(), {0x00, c});
  // One digit makes the total 0x26 = 38, and the result field carries 0x0BD2.
  std::vector<unsigned char> wantFailed = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x03, 0x00,
                                           0x00, 0x00, 0x00, 0x26, 0x00, 0x01, 0x00, 0x00,
                                           0x00, 0x02, 0x0B, 0xD2};
  wantFailed.resize(36, 0);
  wantFailed.insert(wantFailed.end(), {0x00, '0'});
  const Case cases[] = {{"1501", 0, want1501}, {"0", DICU_AGENT_START_FAILED, wantFailed}};
  for (const Case& c : cases) {
    unsigned char buf[DICU_RESP_FIXED + 2 * DICU_RESP_TEXT_MAX] = {};
    const unsigned len = dicuBuildConnectionResp(buf, c.text, c.result);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + len), c.want) << c.text;
  }
}

TEST_F(ConnectionResp, LengthIsThirtySixAndTwoBytesADigit) {
  for (const char* text : {"", "7", "32767", "4294967295"}) {
    unsigned char buf[DICU_RESP_FIXED + 2 * DICU_RESP_TEXT_MAX] = {};
    const unsigned len = dicuBuildConnectionResp(buf, text, 0);
    EXPECT_EQ(len, 36 + 2 * strlen(text)) << text;
    EXPECT_EQ((buf[8] << 24 | buf[9] << 16 | buf[10] << 8 | buf[11]), static_cast<int>(len));
    EXPECT_EQ((buf[16] << 8 | buf[17]), static_cast<int>(2 * strlen(text)));
  }
  // One digit over the limit must give length 0 rather than a truncated response.
  std::string tooLong(DICU_RESP_TEXT_MAX + 1, '9');
  unsigned char buf[DICU_RESP_FIXED + 2 * DICU_RESP_TEXT_MAX + 8] = {};
  EXPECT_EQ(dicuBuildConnectionResp(buf, tooLong.c_str(), 0), 0u);
}

// A session whose receive hands out one prepared verb, or fails with a code.
struct OneVerbSession {
  // Static because sessRecvVerb is a plain function pointer and carries no state of its own. The
  // caller receives a pointer into this vector, so it must stay unchanged until the verb has been
  // read.
  static inline std::vector<unsigned char> verb;
  static inline int recvRc = 0;
  static int recv(Sess_o*, unsigned char** out) {
    if (recvRc != 0) return recvRc;
    *out = verb.data();
    return 0;
  }
};

// A bare 12-byte header whose length field counts only itself. The code is stored high byte first:
// 0x10201 becomes 00 01 02 01.
std::vector<unsigned char> extendedVerb(unsigned code) {
  return {0x00, 0x00, 0x08, 0xA5, static_cast<unsigned char>(code >> 24),
          static_cast<unsigned char>(code >> 16), static_cast<unsigned char>(code >> 8),
          static_cast<unsigned char>(code), 0x00, 0x00, 0x00, 0x0C};
}

TEST(ConnectionRequest, OnlyTheRequestVerbIsTaken) {
  struct Case {
    const char* what;
    std::vector<unsigned char> verb;
    int recvRc;
    int want;
  };
  // A short-header verb whose one-byte code happens to equal the request's
  // low byte must not pass for it.
  const std::vector<unsigned char> shortVerb = {0x00, 0x04, 0x00, 0xA5};
  // The failing receive uses RC_SESSION_FAILURE + 1 so that a code passed through can be told from
  // the one given for a wrong verb.
  const Case cases[] = {
      {"request", extendedVerb(VB_diRequestConnection), 0, 0},
      {"its own response", extendedVerb(VB_diRequestConnectionResp), 0, RC_SESSION_FAILURE},
      {"another extended verb", extendedVerb(0x10201), 0, RC_SESSION_FAILURE},
      {"short header", shortVerb, 0, RC_SESSION_FAILURE},
      {"receive fails", {}, RC_SESSION_FAILURE + 1, RC_SESSION_FAILURE + 1},
  };
  for (const Case& c : cases) {
    OneVerbSession::verb = c.verb;
    OneVerbSession::recvRc = c.recvRc;
    Sess_o sess{};
    sess.sessRecvVerb = OneVerbSession::recv;
    EXPECT_EQ(dicuGetConnectionRequest(&sess), c.want) << c.what;
  }
}

}  // namespace
