#include "api/common/apimisc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/common/apianchor.h"
#include "api/common/apisetup.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apifixture.h"
#include "common/unx/rcodes.h"

namespace {

kvrLogExIn_t localEvent(const std::string& text) {
  kvrLogExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = 2;
  in.logType = logLocal;
  memcpy(in.appMsgID, "APP0001", 7);
  in.message = const_cast<char*>(text.c_str());
  return in;
}

TEST(ApiLogAndTrace, WithoutAHandleTheyNeedAnExplicitSetUp) {
  apitest::Installation inst;
  char line[] = "an application line";
  EXPECT_EQ(kvrTrace(0, line), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(rvqTrace(0, line), RC_API_BAD_CALL_SEQUENCE);
  const std::string text = "short";
  kvrLogExIn_t in = localEvent(text);
  kvrLogExOut_t out{1};
  EXPECT_EQ(kvrLogEventEx(0, &in, &out), RC_API_BAD_CALL_SEQUENCE);
  rvqTraceOpsIn_t ops{};
  ops.operation = 2;
  EXPECT_EQ(rvqTraceOps(&ops), RC_API_BAD_CALL_SEQUENCE);

  ASSERT_EQ(kvrSetUp(0, nullptr), 0);
  EXPECT_EQ(kvrTrace(0, line), 0);
  EXPECT_EQ(kvrTrace(5, line), RC_API_INVALID_HANDLE);
  EXPECT_EQ(rvqTrace(0, nullptr), 0);
  // Stopping a trace that was never opened is fine.
  EXPECT_EQ(rvqTraceOps(&ops), 0);
  ops.operation = 1;
  EXPECT_EQ(kvrTraceOps(&ops), RC_INVALID_PARM);  // no file, no flags
  ops.operation = 9;
  EXPECT_EQ(rvqTraceOps(&ops), RC_INVALID_PARM);
  // The server log needs a handle.
  in.logType = logServer;
  EXPECT_EQ(kvrLogEventEx(0, &in, &out), RC_API_INVALID_HANDLE);
  EXPECT_EQ(kvrCleanUp(0), 0);
}

TEST(ApiLogAndTrace, ALogMessageOf1014CharactersIsTakenOneMoreIsNot) {
  apitest::Installation inst;
  ASSERT_EQ(kvrSetUp(0, nullptr), 0);
  const std::string fits(1014, 'm'), over(1015, 'm');
  kvrLogExIn_t in = localEvent(fits);
  kvrLogExOut_t out{1};
  EXPECT_EQ(kvrLogEventEx(0, &in, &out), 0);
  in = localEvent(over);
  EXPECT_EQ(kvrLogEventEx(0, &in, &out), RC_API_STRING_TOO_LONG);
  rvqLogEventIn_t classic{const_cast<char*>(over.c_str()), logLocal};
  EXPECT_EQ(rvqLogEvent(0, &classic), RC_API_STRING_TOO_LONG);
  classic.message = const_cast<char*>(fits.c_str());
  EXPECT_EQ(rvqLogEvent(0, &classic), 0);
  EXPECT_EQ(kvrCleanUp(0), 0);
  EXPECT_NE(inst.errorLog().find(fits), std::string::npos);
  EXPECT_EQ(inst.errorLog().find(over), std::string::npos);
}

TEST(ApiChangePW, PasswordsAreCheckedBeforeAnythingIsSent) {
  apitest::Installation inst;
  ASSERT_EQ(kvrSetUp(0, nullptr), 0);
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anCreateAnchor(&a), 0);
  const std::string long65(65, 'p');
  char empty[] = "", some[] = "secret1";
  struct Case {
    char* oldPW;
    char* newPW;
    int rc;
  };
  const Case kCases[] = {
      {empty, some, RC_API_OLD_PASSWORD_EMPTY},
      {nullptr, some, RC_API_OLD_PASSWORD_EMPTY},
      {some, empty, RC_API_NEW_PASSWORD_EMPTY},
      {some, const_cast<char*>(long65.c_str()), RC_API_PASSWORD_TOO_LONG},
      {const_cast<char*>(long65.c_str()), some, RC_API_PASSWORD_TOO_LONG},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(kvrChangePW(a->handle, c.oldPW, c.newPW), c.rc);
    EXPECT_EQ(rvqChangePW(a->handle, c.oldPW, c.newPW), c.rc);
  }
  // Out of sequence inside a transaction; the state stays.
  a->data->state = AN_ST_TXN;
  EXPECT_EQ(kvrChangePW(a->handle, some, some), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(a->data->state, AN_ST_TXN);
  EXPECT_EQ(kvrChangePW(a->handle + 1, some, some), RC_API_INVALID_HANDLE);
  EXPECT_EQ(anDeleteAnchor(a->handle), 0);
  EXPECT_EQ(kvrCleanUp(0), 0);
}

TEST(ApiSessInfo, AHandleWithoutASessionIs2006) {
  apitest::Installation inst;
  ASSERT_EQ(kvrSetUp(0, nullptr), 0);
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anCreateAnchor(&a), 0);
  kvrSessInfo info{};
  info.stVersion = 3;
  EXPECT_EQ(kvrQuerySessInfo(a->handle, &info), RC_API_NO_SESSION);
  EXPECT_EQ(kvrQuerySessInfo(a->handle + 1, &info), RC_API_INVALID_HANDLE);
  EXPECT_EQ(anDeleteAnchor(a->handle), 0);
  EXPECT_EQ(kvrCleanUp(0), 0);
}

}  // namespace
