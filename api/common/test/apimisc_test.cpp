/*
 * These tests drive the C entry points for logging, tracing, password change, session queries and
 * stored passwords, and check return codes as well as what reaches disk. Each test builds a
 * scratch installation, calls kvrSetUp, exercises the calls and finishes with kvrCleanUp, since
 * the library keeps process-wide state between the two. Where output files matter, they are read
 * back as text and searched. Anchors made directly with anCreateAnchor supply a valid handle
 * without any session behind it.
 */
#include "api/common/apimisc.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "api/common/apianchor.h"
#include "api/common/apisetup.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apifixture.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

namespace {

// The result keeps a pointer into text rather than a copy, so the string must outlive the
// structure; callers therefore pass a named string, never a temporary. The seven bytes copied into
// appMsgID carry no terminator, and the zeroing beforehand is what leaves zeros after them.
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

  // From here the same calls with handle 0 get past the sequence check, so any refusal now
  // concerns the handle or the arguments. Handle 5 was never issued.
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
  // The two lengths sit on either side of the limit: 1014 passes and 1015 is refused, through the
  // extended call as well as the classic one.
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
  // This search needs an unbroken run of 1015 characters, so it would also fail if the two
  // accepted messages of 1014 were written with nothing between them.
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
  // A null old password gets the same code as an empty one. Length is checked on both sides: 65
  // characters are refused whether they come as the old or the new password.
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
  // Both passwords are acceptable here, so only the transaction state can cause the refusal.
  EXPECT_EQ(kvrChangePW(a->handle, some, some), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(a->data->state, AN_ST_TXN);
  // Only one anchor exists, so the next number up is not a valid handle.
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

// Every exported call traces its entry and, on every way out, its code.
TEST(ApiCallTrace, EachCallTracesItsEntryAndItsExitCode) {
  apitest::Installation inst;
  const std::string trace = inst.dir().file("calls.trace");
  kvrEnvSetUp env;
  memset(&env, 0, sizeof env);
  env.stVersion = 4;
  // Whatever write returns lives until the end of this statement, long enough for snprintf to copy
  // the path into env.
  snprintf(env.rvqiConfig, sizeof env.rvqiConfig, "%s",
           inst.dir()
               .write("trace.opt", "TESTFLAGS LOCALVYR\nTRACEFILE " + trace + "\nTRACEFLAGS API\n")
               .c_str());
  ASSERT_EQ(kvrSetUp(0, &env), 0);
  char text[] = "a line", pw[] = "secret12";
  kvrSessInfo info{};
  kvrOptStruct opts{};
  char msg[1100];
  const std::string event = "an event";
  kvrLogExIn_t in = localEvent(event);
  kvrLogExOut_t out{1};
  unsigned char key[16] = {};
  // The code is whatever the call returned, not a fixed expectation. The calls run, in order,
  // while the table below is being initialised, so it must stand between set-up and clean-up.
  struct Case {
    const char* name;
    int rc;
  };
  // A handle that was never issued: each call's own refusal.
  const Case kCases[] = {
      {"kvrTrace", kvrTrace(7, text)},
      {"kvrChangePW", kvrChangePW(7, pw, pw)},
      {"rvqChangePW", rvqChangePW(7, pw, nullptr)},
      {"kvrQuerySessInfo", kvrQuerySessInfo(7, &info)},
      {"kvrQuerySessOptions", kvrQuerySessOptions(7, &opts)},
      {"kvrLogEventEx", kvrLogEventEx(7, &in, &out)},
      {"rvqRCMsg", rvqRCMsg(0, 109, nullptr)},
      {"kvrRCMsg", kvrRCMsg(0, 109, msg)},
      {"kvrTerminate", kvrTerminate(7)},
      {"kvrSetUp", kvrSetUp(0, nullptr)},
      {"rvqGetPassword", rvqGetPassword(nullptr, nullptr, key, nullptr)},
  };
  ASSERT_EQ(kvrCleanUp(0), 0);
  const std::string got = testsupport::readFile(trace);
  for (const Case& c : kCases) {
    // For example, a return of 12 from kvrTrace is sought as kvrTrace EXIT: rc = >12<. and the
    // closing bracket keeps 12 from matching 120.
    const std::string exit = std::string(c.name) + " EXIT: rc = >" + std::to_string(c.rc) + "<.";
    EXPECT_NE(got.find(exit), std::string::npos) << exit << "\n" << got;
  }
  EXPECT_NE(got.find("kvrChangePW ENTRY:"), std::string::npos) << got;
  EXPECT_NE(got.find("rvqRCMsg ENTRY:"), std::string::npos) << got;
  // The password went into both change calls, one of which has its entry checked above, yet its
  // text must not show up in the trace.
  EXPECT_EQ(got.find("secret12"), std::string::npos);
}

// The library's own class of instrumentation runs from set-up to the final
// clean-up, which writes its report beside the error log.
TEST(ApiInstrumentation, TheApiClassIsReportedAtTheFinalCleanUp) {
  apitest::Installation inst;
  kvrEnvSetUp env;
  memset(&env, 0, sizeof env);
  env.stVersion = 4;
  snprintf(env.rvqiConfig, sizeof env.rvqiConfig, "%s",
           inst.dir().write("instr.opt", "TESTFLAGS LOCALVYR INSTRUMENT:API\n").c_str());
  ASSERT_EQ(kvrSetUp(0, &env), 0);
  char text[] = "measured";
  EXPECT_EQ(kvrTrace(0, text), 0);
  ASSERT_EQ(kvrCleanUp(0), 0);
  // The report name ends in the process id, so process 4321 would look for
  // log/rvqinstr.report.p4321. It is read after clean-up because that is when it gets written.
  const std::string report =
      testsupport::readFile(inst.dir().file("log/rvqinstr.report.p" + std::to_string(getpid())));
  EXPECT_NE(report.find("Instrumentation class: API"), std::string::npos) << report;
  EXPECT_NE(report.find("API Misc"), std::string::npos) << report;
  EXPECT_NE(report.find("Waiting on App"), std::string::npos) << report;
}

// The stored-password file under a key of the caller's.
TEST(ApiStoredPassword, WrittenEncipheredAndReadBack) {
  // Declared before the installation so that it is destroyed after it, keeping the password
  // directory in place for as long as the options refer to it.
  testsupport::TempDir pswd;
  apitest::Installation inst("SERVERNAME local\nPASSWORDDIR " + pswd.path() + "\n");
  ASSERT_EQ(kvrSetUp(0, nullptr), 0);
  unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  char node[] = "APINODE", server[] = "SERVER1", other[] = "SERVER2";
  char secret[] = "storedpw7";
  char out[65];
  // Filling the buffer with x leaves no terminator in it, so the empty string expected below
  // proves that the call wrote one even though it found nothing.
  memset(out, 'x', sizeof out);
  EXPECT_EQ(rvqGetPassword(node, server, key, out), 0);  // nothing stored yet
  EXPECT_STREQ(out, "");
  // These two calls return 1 for success and 0 otherwise, the reverse of the zero-means-success
  // codes used elsewhere here.
  ASSERT_EQ(rvqSetPassword(node, server, key, secret), 1);
  ASSERT_EQ(rvqGetPassword(node, server, key, out), 1);
  EXPECT_STREQ(out, "storedpw7");
  memset(out, 'x', sizeof out);
  // Same node and key but another server: the entry just stored must not be returned, and the
  // buffer is emptied again.
  EXPECT_EQ(rvqGetPassword(node, other, key, out), 0);
  EXPECT_STREQ(out, "");
  std::string tooLong(65, 'p');
  EXPECT_EQ(rvqSetPassword(node, other, key, tooLong.data()), 0);
  EXPECT_EQ(rvqSetPassword(node, other, key, nullptr), 0);
  // A password is stored for this server, so the missing key alone accounts for the 0.
  EXPECT_EQ(rvqGetPassword(node, server, nullptr, out), 0);
  // The file never holds the password in clear.
  const std::string file = testsupport::readFile(pswd.file("KVR.PWD"));
  // Without this check an empty file would satisfy the search that follows.
  EXPECT_FALSE(file.empty());
  EXPECT_EQ(file.find("storedpw7"), std::string::npos);
  EXPECT_EQ(kvrCleanUp(0), 0);
}

}  // namespace
