/*
 * Checks that return codes are turned into message text in which the identifier is followed by the
 * code in brackets. The parts are tried alone, the code to a message number and the in-place swap
 * of identifier for bracket, and then the whole through the kvr and rvq calls. Those calls run
 * against an Installation that supplies the message catalogue or withholds it. The global optionsP
 * shows whether a call left the library set up.
 */
#include "api/common/apircmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/common/apisetup.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apifixture.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"

namespace {

// The buffer starts full of 'x' without a terminator, so the string returned is well formed only
// if the call wrote its own ending.
std::string message(int16_t rc) {
  char buf[1100];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(kvrRCMsg(0, rc, buf), 0) << rc;
  return buf;
}

TEST(ApiRCMsg, TheCodeStandsInTheTextAfterTheIdentifier) {
  apitest::Installation inst;
  struct Case {
    int16_t rc;
    const char* want;
  };
  const Case kCases[] = {
      {RC_API_INVALID_HANDLE, "QBS0221E (RC2014) The handle is not known."},
      {RC_INVALID_PARM, "QBS0201E (RC109)  An argument is not valid."},
      {0, "QBS0302I (RC0)    The operation completed successfully."},
      {-452, "QBS1475"},
      {9999, "QBS0322E (RC9999) An unknown error occurred."},
      {-72, "QBS1235E (RC-72)  "},
      {-71, "QBS1235E (RC-71)  "},  // a run mapped to one message
      {20, "QBS1320"},
      {23, "QBS1323"},
  };
  // Only as many characters as want holds are compared, so a short entry such as QBS1475 leaves
  // the rest of the text open.
  for (const Case& c : kCases) {
    std::string got = message(c.rc);
    EXPECT_EQ(got.compare(0, strlen(c.want), c.want), 0) << c.rc << ": " << got;
  }
  // Message 14999's identifier is longer than nine characters.
  EXPECT_NE(message(2120).find("(RC2120) The event message was too long"), std::string::npos);
  // Each call set the library up for itself and left it as it was.
  EXPECT_EQ(optionsP, nullptr);
}

TEST(ApiRCMsg, MessageNumbers) {
  struct Case {
    int16_t rc;
    int msg;
  };
  const Case kCases[] = {
      {0, 302},      {1, 1301},     {18, 1318},    {-72, 1235},  {-71, 1235}, {109, 201},
      {137, 1025},   {400, 220},    {2014, 221},   {2041, 238},  {2065, 245}, {2103, 254},
      {2419, 419},   {5807, 1595},  {2120, 14999}, {150, 1245},  {9999, 322},
  };
  for (const Case& c : kCases) EXPECT_EQ(apiRCMsgNum(c.rc), c.msg) << c.rc;
}

TEST(ApiRCMsg, BracketFormPaddedToEightOrLonger) {
  struct Case {
    int16_t rc;
    const char* text;
    const char* want;
  };
  // The bracket takes the place of the identifier and the space after it, nine characters in all:
  // (RC109) has seven and gets two spaces, (RC12345) has nine and gets none.
  const Case kCases[] = {
      {109, "QBS0201E text", "(RC109)  text"},
      {2014, "QBS0221E text", "(RC2014) text"},
      {-452, "QBS1475E text", "(RC-452) text"},
      {12345, "QBS0322E text", "(RC12345)text"},
      {-1, "QBS1235E text", "(RC-1)   text"},
  };
  for (const Case& c : kCases) {
    char buf[32];
    snprintf(buf, sizeof buf, "%s", c.text);
    SwapMsgNumWithRC(c.rc, buf);
    EXPECT_STREQ(buf, c.want) << c.rc;
  }
  // The lowest 16-bit value needs seven bytes with its terminator.
  char digits[8];
  ItoA(-32768, digits);
  EXPECT_STREQ(digits, "-32768");
  ItoA(0, digits);
  EXPECT_STREQ(digits, "0");
}

TEST(ApiRCMsg, ClassicFormsCheckTheirArguments) {
  apitest::Installation inst;
  EXPECT_EQ(rvqRCMsg(0, 109, nullptr), RC_API_NULL_MSG_BUFFER);
  EXPECT_EQ(kvrRCMsg(0, 109, nullptr), RC_API_NULL_MSG_BUFFER);
  char buf[1100] = "";
  rvqRCMsgExIn_t in{};
  in.stVersion = 1;
  in.rc = 109;
  in.english = 2;
  rvqRCMsgExOut_t out{};
  out.stVersion = 1;
  out.msg = buf;
  EXPECT_EQ(rvqRCMsgEx(&in, &out), RC_INVALID_PARM);
  in.english = 1;
  ASSERT_EQ(rvqRCMsgEx(&in, &out), 0);
  EXPECT_EQ(std::string(buf).rfind("QBS0201E (RC109)", 0), 0u) << buf;
  out.msg = nullptr;
  EXPECT_EQ(rvqRCMsgEx(&in, &out), RC_API_NULL_MSG_BUFFER);
  ASSERT_EQ(rvqRCMsg(0, 2041, buf), 0);
  EXPECT_EQ(std::string(buf).rfind("QBS0238E (RC2041) ", 0), 0u) << buf;
}

TEST(ApiRCMsg, WithoutACatalogueTheCallSaysSo) {
  apitest::Installation inst("SERVERNAME local\n", false);
  char buf[1100] = "";
  // The call fails, yet the buffer still receives a text, which begins with rc = 610 and not with
  // a message identifier.
  EXPECT_EQ(kvrRCMsg(0, 2014, buf), RC_NLS_NAME_TOO_LONG);
  const std::string got = buf;
  EXPECT_EQ(got.rfind("rc = 610, ", 0), 0u) << got;
  EXPECT_NE(got.find("Unable to open message text file"), std::string::npos) << got;
  EXPECT_EQ(optionsP, nullptr);
}

TEST(ApiRCMsg, InsideAnExplicitSetUpTheLibraryStays) {
  apitest::Installation inst;
  ASSERT_EQ(kvrSetUp(0, nullptr), 0);
  EXPECT_EQ(message(2014).rfind("QBS0221E (RC2014)", 0), 0u);
  EXPECT_NE(optionsP, nullptr);
  EXPECT_EQ(kvrCleanUp(0), 0);
}

}  // namespace
