/*
 * Checks the policy and option queries from both ends: the exact bytes that go out, and the code
 * and block that each reader gives for a queued server verb. Both queries open a transaction, so
 * the four-byte begin verb is fetched before the query itself. The two readers use different codes
 * for a block and for the end.
 */
#include "common/cu/cups.h"

#include <gtest/gtest.h>

#include <string>

#include "common/cu/cuopt.h"
#include "common/cu/test/cusessfixture.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;
using cutest::shortVerb;

// A reply whose one descriptor field at 4 holds text, the var area at varOff.
Bytes blockVerb(unsigned code, unsigned varOff, const std::string& text) {
  // The body starts at verb byte 4, so body[2] is the length at byte 6, and the offset at 4 stays
  // 0. With varOff 8, "abc" gives a verb of 11 bytes.
  Bytes body(varOff - 4 + text.size());
  SetTwo(&body[2], static_cast<unsigned short>(text.size()));
  std::copy(text.begin(), text.end(), body.begin() + (varOff - 4));
  return shortVerb(code, body);
}

class CuQueryTest : public cutest::CuSessionTest {};

TEST_F(CuQueryTest, PolicyQuerySendsTheNodeUpperCasedInsideATransaction) {
  struct Case {
    const char* node;
    Bytes want;
  };
  const Case kCases[] = {
      {"mynode", {0, 14, 0xa0, 0xA5, 0, 0, 0, 6, 'M', 'Y', 'N', 'O', 'D', 'E'}},
      {"", {0, 8, 0xa0, 0xA5, 0, 0, 0, 0}},
      {nullptr, {0, 8, 0xa0, 0xA5, 0, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.node ? c.node : "(null)");
    // A copy, because the call is given a writable name. Null and empty both send a length of 0.
    std::string node = c.node ? c.node : "";
    ASSERT_EQ(cuPSQry(sess, c.node ? node.data() : nullptr), 0);
    EXPECT_EQ(clientSent(), (Bytes{0, 4, 0x12, 0xA5}));
    EXPECT_EQ(clientSent(), c.want);
  }
}

TEST_F(CuQueryTest, PolicyAnswers) {
  Bytes outside = blockVerb(VB_PSQryResp, 8, "abc");
  SetTwo(&outside[6], 4);  // one byte more than the verb carries
  struct Case {
    const char* what;
    Bytes answer;
    int want;
    std::string block;
  };
  const Case kCases[] = {
      {"block", blockVerb(VB_PSQryResp, 8, "policy items"), 0, "policy items"},
      {"commit", shortVerb(VB_EndTxn, {1, 0}), RC_FINISHED, ""},
      {"nothing matched", shortVerb(VB_EndTxn, {2, 2}), RC_PS_NO_MATCH, ""},
      {"other reason", shortVerb(VB_EndTxn, {2, 41}), 41, ""},
      {"other verb", shortVerb(VB_ConfirmResp, {1}), RC_SESSION_FAILURE, ""},
      {"block outside the verb", outside, RC_SESSION_FAILURE, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    serverSends(c.answer);
    char* data = reinterpret_cast<char*>(1);
    // The check below builds a string of len bytes, so the reader itself must set len to 0 where
    // there is no block; 99 would show that it did not.
    unsigned short len = 99;
    EXPECT_EQ(cuGetPSQryResp(sess, &data, &len), c.want);
    EXPECT_EQ(std::string(data ? data : "", len), c.block);
  }
}

TEST_F(CuQueryTest, OptionQueryAndItsAnswers) {
  ASSERT_EQ(cuOptQry(sess), 0);
  EXPECT_EQ(clientSent(), (Bytes{0, 4, 0x12, 0xA5}));
  Bytes want = shortVerb(VB_OptQry, Bytes(12));
  EXPECT_EQ(clientSent(), want);

  struct Case {
    const char* what;
    Bytes answer;
    int want;
    std::string block;
  };
  // Here a block gives RC_CONTINUE and the commit gives 0, where the policy reader gives 0 and
  // RC_FINISHED. Reason 2 comes back as plain 2.
  const Case kCases[] = {
      {"first block", blockVerb(VB_OptQryResp, 20, "one"), RC_CONTINUE, "one"},
      {"second block", blockVerb(VB_OptQryResp, 20, "two"), RC_CONTINUE, "two"},
      {"commit", shortVerb(VB_EndTxn, {1, 0}), 0, ""},
      {"no option set", shortVerb(VB_EndTxn, {2, 2}), 2, ""},
      {"other reason", shortVerb(VB_EndTxn, {2, 7}), 7, ""},
      {"other verb", blockVerb(VB_PSQryResp, 8, "x"), RC_SESSION_FAILURE, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    serverSends(c.answer);
    char* data = nullptr;
    unsigned short len = 99;
    EXPECT_EQ(cuGetOptQryResp(sess, &data, &len), c.want);
    EXPECT_EQ(std::string(data ? data : "", len), c.block);
  }
}

}  // namespace
