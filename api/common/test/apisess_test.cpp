/*
 * Drives the library's start and end calls against a real server process and checks the codes they
 * return, the handle numbers they give and the state they leave behind. The fixture registers a
 * node, starts the server and then writes an installation holding its port; a test fills a Start,
 * hands its block() to kvrInitEx and ends the handle with kvrTerminate. What is left in the
 * process is read through optionsP (is the library set up) and the anchor calls (is a handle
 * live). Tests that need other client options or another server profile call restart() before
 * their first start.
 */
#include "api/common/apisess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <string>

#include "api/common/apianchor.h"
#include "api/common/apisetup.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apifixture.h"
#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/watchdog.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

constexpr char kNode[] = "APINODE";
// AnExpiredPasswordKeepsTheHandleForTheChange spells this password out again as its old password,
// so the two have to change together.
constexpr char kPassword[] = "apipass1";

// The stand-in server with the node, and an installation that reaches it.
class ApiSession : public ::testing::Test {
 protected:
  void SetUp() override { start(""); }
  // The order matters: the node and the profile are in the directory before the server starts, and
  // the installation comes last because its TCPPORT is known only once the server runs.
  // moreOptions is appended as it stands, so each option in it needs its own line end.
  void start(const std::string& moreOptions, const std::string& profile = "") {
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, srvDir_.file("srv"), kNode, kPassword),
              0);
    srvDir_.write("profile", profile);
    // On a port the TCPPORT option takes.
    server_ =
        testsupport::startServerOnOptionPort(RVQSERVER_PATH, srvDir_, {"--address", "127.0.0.1"});
    ASSERT_GT(server_->port(), 0);
    inst_ = std::make_unique<apitest::Installation>(
        "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
        std::to_string(server_->port()) + "\n" + moreOptions);
  }
  // Drops the client's installation and the server, then builds both again in the same srvDir_.
  // Nodes added to that directory earlier stay there, which the user-id test relies on. A fatal
  // assertion inside start() returns from start() alone, so the calling test body runs on after
  // it.
  void restart(const std::string& moreOptions, const std::string& profile = "") {
    inst_.reset();
    server_.reset();
    start(moreOptions, profile);
  }

  // A start block of version 4 for the node.
  struct Start : apitest::InitBlock {
    Start() : InitBlock(kNode, kPassword) {}
  };

  // Members are destroyed in reverse order: the installation, then the server process, then the
  // directory the server works in. Keep the directory first so that it outlives the server.
  testsupport::TempDir srvDir_;
  std::unique_ptr<testsupport::ServerProcess> server_;
  std::unique_ptr<apitest::Installation> inst_;
};

TEST_F(ApiSession, SignOnAndEndWithAnImplicitSetUp) {
  Start s;
  uint32_t h = 0;
  ASSERT_EQ(kvrInitEx(&h, s.block(), &s.out), 0);
  EXPECT_EQ(h, 1u);
  EXPECT_NE(optionsP, nullptr);
  EXPECT_GT(s.out.serverVer, 0);
  EXPECT_EQ(s.out.useridAuths, 2);
  // Only one session in single-thread mode.
  Start second;
  uint32_t h2 = 0;
  EXPECT_EQ(kvrInitEx(&h2, second.block(), &second.out), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(kvrTerminate(h), 0);
  EXPECT_EQ(optionsP, nullptr);  // the implicit set-up ended with the handle
  EXPECT_EQ(kvrTerminate(h), 0);  // nothing left: ends what is not there
  // Once ended, a new start works.
  ASSERT_EQ(kvrInitEx(&h2, second.block(), &second.out), 0);
  EXPECT_EQ(h2, 1u);
  // The live handle is 1, so 2 is refused. That differs from the second end of h above, which gave
  // 0 because no session was left at all.
  EXPECT_EQ(kvrTerminate(2), RC_API_INVALID_HANDLE);
  EXPECT_EQ(kvrTerminate(h2), 0);
}

TEST_F(ApiSession, AMessageBeforeAnySetUpLeavesTheStartFree) {
  char msg[1100];
  // Handle 0 is passed because no session exists yet. The start that follows must still succeed
  // and get handle 1, as if the message had not been asked for.
  ASSERT_EQ(kvrRCMsg(0, RC_API_BAD_CALL_SEQUENCE, msg), 0);
  Start s;
  uint32_t h = 0;
  ASSERT_EQ(kvrInitEx(&h, s.block(), &s.out), 0);
  EXPECT_EQ(h, 1u);
  // On a live session the message does not end the session's set-up.
  ASSERT_EQ(kvrRCMsg(h, RC_API_INVALID_HANDLE, msg), 0);
  EXPECT_NE(optionsP, nullptr);
  EXPECT_EQ(kvrTerminate(h), 0);
}

TEST_F(ApiSession, AWrongPasswordIs137AndLeavesNoHandle) {
  Start s;
  s.password = "wrong1";
  uint32_t h = 0;
  // The node is known and the password alone is wrong. Besides the code, the refused start must
  // undo its own implicit set-up, hence the checks on the anchors and on optionsP.
  EXPECT_EQ(kvrInitEx(&h, s.block(), &s.out), RC_AUTH_FAILURE);
  EXPECT_EQ(h, 0u);
  EXPECT_FALSE(anAnyAnchor());
  EXPECT_EQ(optionsP, nullptr);
}

TEST_F(ApiSession, StartBlocksAreChecked) {
  const std::string long65(65, 'p');
  // change is a plain function pointer, so the lambdas can capture nothing; whatever a case needs
  // has to be made inside its lambda.
  struct Case {
    const char* what;
    void (*change)(Start&);
    int rc;
  };
  const Case kCases[] = {
      {"no version block", [](Start& s) { s.in.apiVersion = nullptr; }, RC_API_BAD_VERSION},
      {"65-character password", [](Start& s) { s.password.assign(65, 'p'); },
       RC_API_PASSWORD_TOO_LONG},
      {"17-character application type", [](Start& s) { s.applType.assign(17, 'a'); },
       RC_API_STRING_TOO_LONG},
      {"65-character node", [](Start& s) { s.node.assign(65, 'n'); }, RC_OPT_INVALID},
      {"lent buffers with a caller key",
       [](Start& s) {
         s.in.useKvrBuffers = 1;
         s.in.numKvrBuffers = 2;
         s.in.bEncryptKeyEnabled = 1;
       },
       RC_API_BUFFERS_WITH_KEY},
      {"lent buffers with client encryption keys",
       [](Start& s) {
         // Static because the block keeps just the pointer, and the library reads it after the
         // lambda has returned.
         static char options[] = "-ENABLECLIENTENCRYPTKEY=yes";
         s.in.options = options;
         s.in.useKvrBuffers = 1;
         s.in.numKvrBuffers = 2;
       },
       RC_API_BUFFERS_WITH_KEY},
      {"no lent-buffer count", [](Start& s) { s.in.useKvrBuffers = 1; }, RC_INVALID_PARM},
      {"65-character key",
       [](Start& s) {
         // A static array starts zeroed, so with bytes 0 to 64 set to 'k' byte 65 is the
         // terminator and the key is exactly 65 characters long.
         static char key[66];
         memset(key, 'k', 65);
         s.in.encryptKey = key;
       },
       RC_API_PASSWORD_TOO_LONG},
  };
  for (const Case& c : kCases) {
    Start s;
    kvrInitExIn_t* in = s.block();
    // Growing a string to 65 characters can move its storage, so pointers taken before the change
    // may be stale. The block is therefore asked for again afterwards.
    c.change(s);
    in = s.block();
    // The null version is set once more on the final block, so that this case holds whatever the
    // second block() call fills in.
    if (c.rc == RC_API_BAD_VERSION) in->apiVersion = nullptr;
    uint32_t h = 0;
    EXPECT_EQ(kvrInitEx(&h, in, &s.out), c.rc) << c.what;
    EXPECT_FALSE(anAnyAnchor()) << c.what;
    EXPECT_EQ(optionsP, nullptr) << c.what;
  }
  uint32_t h = 0;
  // With no blocks at all there is no version to look at, and the code is that of a bad parameter
  // rather than RC_API_BAD_VERSION.
  EXPECT_EQ(kvrInitEx(&h, nullptr, nullptr), RC_INVALID_PARM);
}

TEST_F(ApiSession, ApplicationTypeOfSixteenAndTheImageType) {
  Start s;
  // Sixteen characters is the longest type accepted; StartBlocksAreChecked has 17 refused with
  // RC_API_STRING_TOO_LONG.
  s.applType.assign(16, 'a');
  uint32_t h = 0;
  ASSERT_EQ(kvrInitEx(&h, s.block(), &s.out), 0);
  EXPECT_EQ(kvrTerminate(h), 0);
  Start img;
  img.applType = "KVRIMG";
  // After the start the caller's field reads "SUN SOLARIS", 11 characters where "KVRIMG" has 6, so
  // room is made beforehand. It must happen before block(), since reserve can move the string.
  img.applType.reserve(32);
  ASSERT_EQ(kvrInitEx(&h, img.block(), &img.out), 0);
  EXPECT_STREQ(img.in.applType, "SUN SOLARIS");
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anFindAnchor(h, &a), 0);
  // The handle keeps the type the caller gave, although the caller's own field now reads
  // differently.
  EXPECT_STREQ(a->data->applType, "KVRIMG");
  EXPECT_EQ(kvrTerminate(h), 0);
}

TEST_F(ApiSession, OwnerUnderGeneratedPasswordsIs2032) {
  restart("PASSWORDACCESS GENERATE\n");
  Start s;
  std::string owner = "someone";
  s.in.ownerName = owner.data();
  uint32_t h = 0;
  EXPECT_EQ(kvrInitEx(&h, s.block(), &s.out), RC_API_OWNER_WITH_GENERATE);
  EXPECT_FALSE(anAnyAnchor());
}

TEST_F(ApiSession, MultithreadHandlesNumberOnAndRestartAtOne) {
  // Argument 1 asks for multithread mode, which lets h1 and h2 be live together; under the
  // implicit set-up a second start is refused.
  ASSERT_EQ(kvrSetUp(1, nullptr), 0);
  Start a, b, c, d;
  uint32_t h1 = 0, h2 = 0, h3 = 0, h4 = 0;
  ASSERT_EQ(kvrInitEx(&h1, a.block(), &a.out), 0);
  ASSERT_EQ(kvrInitEx(&h2, b.block(), &b.out), 0);
  EXPECT_EQ(h1, 1u);
  EXPECT_EQ(h2, 2u);
  // Two handles are live here, so the clean-up is refused. The same call gives 0 at the end of the
  // test, once the last handle has ended.
  EXPECT_EQ(kvrCleanUp(1), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(kvrTerminate(h1), 0);
  EXPECT_EQ(kvrTerminate(h1), RC_API_INVALID_HANDLE);  // ended twice
  ASSERT_EQ(kvrInitEx(&h3, c.block(), &c.out), 0);
  // Handle 1 has ended, but its number is not given out again while handle 2 is live: the next
  // start gets 3.
  EXPECT_EQ(h3, 3u);
  EXPECT_EQ(kvrTerminate(h2), 0);
  EXPECT_EQ(kvrTerminate(h3), 0);
  EXPECT_NE(optionsP, nullptr);  // an explicit set-up stays
  ASSERT_EQ(kvrInitEx(&h4, d.block(), &d.out), 0);
  // With 2 and 3 ended no handle was left, so numbering began at 1 again, even though the set-up
  // itself stayed.
  EXPECT_EQ(h4, 1u);
  EXPECT_EQ(kvrTerminate(h4), 0);
  EXPECT_EQ(kvrCleanUp(1), 0);
  EXPECT_EQ(optionsP, nullptr);
}

TEST_F(ApiSession, SessionInformationAndATraceThatHidesThePassword) {
  Start s;
  const std::string trace = inst_->dir().file("api.trace");
  std::string options = "-TRACEFILE=" + trace + " -TRACEFLAGS=API -PASSWORD=topsecret9";
  s.in.options = options.data();
  uint32_t h = 0;
  ASSERT_EQ(kvrInitEx(&h, s.block(), &s.out), 0);
  kvrSessInfo info;
  // The fill pattern shows which fields the call writes. stVersion has to be set after it, or the
  // pattern would overwrite the version.
  memset(&info, 0x55, sizeof info);
  info.stVersion = 2;
  ASSERT_EQ(kvrQuerySessInfo(h, &info), 0);
  EXPECT_STREQ(info.nodeName, kNode);
  EXPECT_STREQ(info.applType, "APITEST");
  EXPECT_EQ(info.fsDelimiter, '/');
  EXPECT_EQ(info.hlDelimiter, '/');
  EXPECT_EQ(info.zeroFlag, 0);
  EXPECT_GT(info.serverVer, 0);
  EXPECT_EQ(info.retentionProtection, 0x55555555u);  // version 3 only
  EXPECT_EQ(kvrTerminate(h), 0);
  const std::string text = testsupport::readFile(trace);
  // The option string must still appear in the trace, with the password's value masked. Checking
  // for the missing password alone would also pass on an empty trace.
  EXPECT_NE(text.find("options >-TRACEFILE="), std::string::npos) << text;
  EXPECT_NE(text.find("-PASSWORD=****<"), std::string::npos);
  EXPECT_EQ(text.find("topsecret9"), std::string::npos);
}

// Neither the trace of every class nor the error log shows the option
// string's password: not when the string is taken, not when a bad token
// has it refused.
TEST_F(ApiSession, TheOptionStringsPasswordStaysOutOfTraceAndLog) {
  const std::string trace = inst_->dir().file("api.trace");
  const std::string traced = "-TRACEFILE=" + trace + " -TRACEFLAGS=ALL ";
  for (const std::string tail : {"", " -NOSUCH=1"}) {
    SCOPED_TRACE(tail);
    Start s;
    std::string options = traced + "-PASSWORD=topsecret9" + tail;
    s.in.options = options.data();
    uint32_t h = 0;
    // One check serves both passes: the string with the empty tail must be accepted, and the one
    // ending in -NOSUCH=1 refused.
    EXPECT_EQ(kvrInitEx(&h, s.block(), &s.out) == 0, tail.empty());
    // In the refused pass there may be no session to end, so the result is left unchecked.
    kvrTerminate(h);
  }
  const std::string text = testsupport::readFile(trace);
  EXPECT_NE(text.find("token >-PASSWORD=****<"), std::string::npos) << text;
  EXPECT_EQ(text.find("topsecret9"), std::string::npos) << text;
  const std::string log = inst_->errorLog();
  // The message has to be found first; otherwise a log with nothing in it would satisfy the check
  // below.
  EXPECT_NE(log.find("QBS1044E"), std::string::npos) << log;
  EXPECT_EQ(log.find("topsecret9"), std::string::npos) << log;
}

TEST_F(ApiSession, ASessionWithBuffersStillLentDoesNotEnd) {
  Start s;
  s.in.useKvrBuffers = 1;
  s.in.numKvrBuffers = 2;
  uint32_t h = 0;
  ASSERT_EQ(kvrInitEx(&h, s.block(), &s.out), 0);
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anFindAnchor(h, &a), 0);
  ASSERT_NE(a->data->buffers, nullptr);
  char data[16];
  // Takes one of the two buffers straight from the handle's pool, as if the application still held
  // it. The value returned, 1, is what gives the buffer back later.
  const uint8_t lent = sbCreateBlock(a->data->buffers, nullptr, data, sizeof data);
  ASSERT_EQ(lent, 1);
  EXPECT_EQ(kvrTerminate(h), RC_API_BUFFERS_OUT);
  // The refused end leaves the handle idle and usable, so the buffer can be returned and the same
  // handle then ended.
  EXPECT_EQ(a->data->state, AN_ST_IDLE);
  ASSERT_EQ(sbRemoveBlock(a->data->buffers, lent, data), 0);
  EXPECT_EQ(kvrTerminate(h), 0);
  EXPECT_FALSE(anAnyAnchor());
}

TEST_F(ApiSession, AnExpiredPasswordKeepsTheHandleForTheChange) {
  // The two profiles differ in how the expiry is reported. Here the start succeeds and infoRC
  // carries 69; under "expiry auth" further down the start itself fails with RC_PSWD_EXPIRED.
  restart("", "expiry signon\n");
  Start signOn;
  uint32_t h = 0;
  // Signed on, told that the password has expired.
  ASSERT_EQ(kvrInitEx(&h, signOn.block(), &signOn.out), 0);
  EXPECT_EQ(signOn.out.infoRC, 69);
  EXPECT_EQ(kvrTerminate(h), 0);

  restart("", "expiry auth\n");
  Start s;
  ASSERT_EQ(kvrInitEx(&h, s.block(), &s.out), RC_PSWD_EXPIRED);
  // Unlike a start with a wrong password, this failed one gives a handle, because kvrChangePW
  // needs one to work on. The handle is idle, but its file-space table is not loaded yet.
  ASSERT_EQ(h, 1u);
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anFindAnchor(h, &a), 0);
  EXPECT_EQ(a->data->state, AN_ST_IDLE);
  EXPECT_EQ(a->data->fsTable, nullptr);
  char oldPW[] = "apipass1", newPW[] = "apipass2";
  ASSERT_EQ(kvrChangePW(h, oldPW, newPW), 0);
  EXPECT_NE(a->data->fsTable, nullptr);  // loaded once the password is changed
  EXPECT_EQ(kvrTerminate(h), 0);
  Start again;
  // Signing on afresh with the new password shows that the server took the change, not just this
  // handle.
  again.password = newPW;
  ASSERT_EQ(kvrInitEx(&h, again.block(), &again.out), 0);
  EXPECT_EQ(kvrTerminate(h), 0);
}

TEST_F(ApiSession, ApplicationEventsOnAHandle) {
  Start s;
  uint32_t h = 0;
  ASSERT_EQ(kvrInitEx(&h, s.block(), &s.out), 0);
  std::string text = "an application event";
  kvrLogExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = 2;
  in.logType = logBoth;
  // Copies the seven characters without a terminator; the block was zeroed above, so a zero
  // follows them.
  memcpy(in.appMsgID, "APP0001", 7);
  in.message = text.data();
  kvrLogExOut_t out{1};
  EXPECT_EQ(kvrLogEventEx(h, &in, &out), 0);
  // A server without the structured events of severity 4 gets none, and
  // nothing is logged.
  std::string quiet = "a structured event";
  in.severity = 4;
  in.message = quiet.data();
  // The call reports success although the event is dropped; the search for quiet in the error log
  // at the end is what shows the drop.
  EXPECT_EQ(kvrLogEventEx(h, &in, &out), 0);
  // Inside a transaction the call is out of sequence.
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anFindAnchor(h, &a), 0);
  // The state is set by hand instead of opening a transaction, and put back so that the handle is
  // idle again when it is ended.
  a->data->state = AN_ST_TXN;
  EXPECT_EQ(kvrLogEventEx(h, &in, &out), RC_API_BAD_CALL_SEQUENCE);
  a->data->state = AN_ST_IDLE;
  EXPECT_EQ(kvrTerminate(h), 0);
  const std::string log = inst_->errorLog();
  EXPECT_NE(log.find(text), std::string::npos) << log;
  EXPECT_EQ(log.find(quiet), std::string::npos) << log;
}

TEST_F(ApiSession, ClassicStartsConvertTheirBlocks) {
  rvqApiVersion ver{5, 5, 4};
  std::string node = kNode, password = kPassword, appl = "CLASSIC";
  rvqInitExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = 1;
  in.apiVersion = &ver;
  in.nodeName = node.data();
  in.nodePassword = password.data();
  in.applType = appl.data();
  rvqInitExOut_t out;
  // Filled with a pattern so that fields the call leaves alone can be told from fields it sets.
  memset(&out, 0x55, sizeof out);
  out.stVersion = 1;
  uint32_t h = 0;
  ASSERT_EQ(rvqInitEx(&h, &in, &out), 0);
  EXPECT_EQ(out.useridAuths, 2);
  EXPECT_EQ(static_cast<unsigned char>(out.serverName[0]), 0x55);  // version 1: untouched
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anFindAnchor(h, &a), 0);
  EXPECT_EQ(a->data->dirDelimiter, '/');
  EXPECT_EQ(rvqTerminate(h), 0);

  // The same block, now at version 2, gets the server's name, which the version 1 call left at
  // 0x55.
  out.stVersion = 2;
  ASSERT_EQ(rvqInitEx(&h, &in, &out), 0);
  EXPECT_STREQ(out.serverName, "RVQSERVER");
  EXPECT_EQ(rvqTerminate(h), 0);

  // The missing version is what is refused here: AUserSignsOnWithTheUsersOwnPassword passes a null
  // application type too and its start succeeds.
  EXPECT_EQ(rvqInit(&h, nullptr, node.data(), nullptr, password.data(), nullptr, nullptr,
                    nullptr),
            RC_API_BAD_VERSION);
  ASSERT_EQ(rvqInit(&h, &ver, node.data(), nullptr, password.data(), appl.data(), nullptr,
                    nullptr),
            0);
  EXPECT_EQ(rvqTerminate(h), 0);
  in.apiVersion = nullptr;
  EXPECT_EQ(rvqInitEx(&h, &in, &out), RC_API_BAD_VERSION);
  EXPECT_EQ(rvqInitEx(&h, nullptr, &out), RC_INVALID_PARM);
}

// The caller's data-encryption key, kept by the handle or by the key ring.
struct CallerKey {
  // An unknown handle gives an empty string, so a test fails on the comparison instead of on a
  // null pointer. Read the result before the handle is ended, as it belongs to the handle's data.
  static const char* key(uint32_t h) {
    S_DSANCHOR* a = nullptr;
    return anFindAnchor(h, &a) == 0 ? a->data->encryptKeyPassword : "";
  }
  // -1 stands for an unknown handle and cannot equal the 0x82 a test expects.
  static int flags(uint32_t h) {
    S_DSANCHOR* a = nullptr;
    return anFindAnchor(h, &a) == 0 ? a->data->encryptFlags : -1;
  }
};

TEST_F(ApiSession, TheCallersKeyUnderPrompt) {
  restart("ENCRYPTKEY PROMPT\n");
  Start s;
  std::string key = "callerkey1";
  s.in.bEncryptKeyEnabled = 1;
  s.in.encryptKey = key.data();
  uint32_t h = 0;
  ASSERT_EQ(kvrInitEx(&h, s.block(), &s.out), 0);
  EXPECT_STREQ(CallerKey::key(h), "callerkey1");
  EXPECT_EQ(CallerKey::flags(h), 0x82);
  EXPECT_EQ(kvrTerminate(h), 0);
  // Without a key there is none to prompt for; the handle stays to be ended.
  Start none;
  none.in.bEncryptKeyEnabled = 1;
  // The start fails and still hands out a handle, so the caller has to end it; the anchor check
  // afterwards shows that nothing remains.
  ASSERT_EQ(kvrInitEx(&h, none.block(), &none.out), RC_API_KEY_REQUIRED);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(kvrTerminate(h), 0);
  EXPECT_FALSE(anAnyAnchor());
}

TEST_F(ApiSession, ASavedKeyWinsOverTheCallersNextOne) {
  testsupport::TempDir pswd;
  restart("PASSWORDDIR " + pswd.path() + "\nENCRYPTKEY SAVE\n");
  // The ring lives as long as the library's set-up.
  ASSERT_EQ(kvrSetUp(0, nullptr), 0);
  std::string first = "firstkey1", second = "secondkey2";
  Start a;
  a.in.bEncryptKeyEnabled = 1;
  a.in.encryptKey = first.data();
  uint32_t h = 0;
  ASSERT_EQ(kvrInitEx(&h, a.block(), &a.out), 0);
  EXPECT_STREQ(CallerKey::key(h), "firstkey1");
  EXPECT_EQ(kvrTerminate(h), 0);
  Start b;
  b.in.bEncryptKeyEnabled = 1;
  // A different key is offered, yet the handle ends up with the first one: once a key is saved,
  // the caller's is not used.
  b.in.encryptKey = second.data();
  ASSERT_EQ(kvrInitEx(&h, b.block(), &b.out), 0);
  EXPECT_STREQ(CallerKey::key(h), "firstkey1");
  EXPECT_EQ(kvrTerminate(h), 0);
  Start c;
  // No key is given at all. Under PROMPT that fails with RC_API_KEY_REQUIRED; here the saved key
  // fills the gap and the start succeeds.
  c.in.bEncryptKeyEnabled = 1;
  ASSERT_EQ(kvrInitEx(&h, c.block(), &c.out), 0);
  EXPECT_STREQ(CallerKey::key(h), "firstkey1");
  EXPECT_EQ(kvrTerminate(h), 0);
  EXPECT_EQ(kvrCleanUp(0), 0);
}

// A generated key needs the server's capability: without it the start
// fails with the recorded reason and says why in the error log.
TEST_F(ApiSession, AGeneratedKeyOnAServerWithoutTheCapability) {
  restart("ENCRYPTKEY GENERATE\n", "funcmap " + testsupport::funcMapHex({6}) + "\n");
  Start s;
  uint32_t h = 0;
  EXPECT_EQ(kvrInitEx(&h, s.block(), &s.out), RC_FUNCMAP_SERVER_LACKS);
  // Either outcome is accepted for the handle: if the failed start left one, it has to end
  // cleanly.
  if (h != 0) EXPECT_EQ(kvrTerminate(h), 0);
  const std::string log = inst_->errorLog();
  EXPECT_NE(log.find("QBS1978E"), std::string::npos) << log;
  EXPECT_NE(log.find("QBS1981I"), std::string::npos) << log;
}

// A server that sends an answer's header and never the rest of it: the
// start ends with the session failure code, at once where the length is
// one no answer before the sign-on agreed large verbs can have, else once
// the bound on a verb's rest passed (shortened here). Beside it, the same
// server without the fault signs the library on and answers a query over
// sessions that agreed large verbs.
TEST_F(ApiSession, AnAnswerWhoseRestNeverComesEndsTheStartWith136) {
  const std::string large = "funcmap " + testsupport::funcMapHex({5, 6}) + "\n";
  // Cuts the wait for a verb's rest to 300 ms, far below the 20 seconds the watchdog allows, so a
  // start that honours the bound finishes well before the watchdog acts. The last line of the test
  // sets the value back to 0.
  sessSetVerbRestMs(300);
  restart("", large);
  {
    Start s;
    uint32_t h = 0;
    ASSERT_EQ(kvrInitEx(&h, s.block(), &s.out), 0);
    char any[] = "*";
    kvrQryFSData q{};
    q.stVersion = 1;
    q.fsName = any;
    ASSERT_EQ(kvrBeginQuery(h, qtKvrFilespace, &q), 0);
    kvrQryRespFSData r{};
    r.stVersion = 1;
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = reinterpret_cast<char*>(&r);
    blk.bufferLen = sizeof r;
    // No file space has been registered on this server, so the first fetch already reports the
    // end. What counts is that the query and its answer pass over the session.
    EXPECT_EQ(kvrGetNextQObj(h, &blk), RC_FINISHED);
    EXPECT_EQ(kvrEndQuery(h), 0);
    EXPECT_EQ(kvrTerminate(h), 0);
  }
  struct Case {
    std::string profile;
    const char* logged;
  };
  // The first two cases spoil the identify answer, which comes before large verbs are agreed, so
  // the length alone is refused. The third spoils the sign-on answer under the large profile,
  // where 65535 is accepted as a length and the 300 ms bound has to end the wait.
  const Case kCases[] = {
      {"raiselength IdentifyResp 65535\n", "Verb exceeds allowed length."},
      {"raiselength IdentifyResp 65520\n", "Verb exceeds allowed length."},
      {large + "raiselength SignOnResp 65535\n", "The rest of the verb was not received in time."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.profile);
    restart("", c.profile);
    // The pid is copied so that the watchdog's lambda does not reach into the fixture. Killing the
    // server breaks the connection, which frees a start that would otherwise hang the test run.
    const pid_t server = server_->pid();
    testsupport::Watchdog dog(20000, [server] { kill(server, SIGKILL); });
    Start s;
    uint32_t h = 0;
    EXPECT_EQ(kvrInitEx(&h, s.block(), &s.out), RC_SESSION_FAILURE);
    EXPECT_FALSE(dog.finish()) << "the start waited for the rest of the answer";
    EXPECT_EQ(h, 0u);
    EXPECT_FALSE(anAnyAnchor());
    EXPECT_NE(inst_->errorLog().find(c.logged), std::string::npos) << inst_->errorLog();
    // Confirms that the server really sent the cut-off answer, so the failure code cannot come
    // from some other cause.
    EXPECT_NE(server_->log().find("sent as its header alone"), std::string::npos)
        << server_->log();
  }
  sessSetVerbRestMs(0);
}

// With the server's user-id sign-on, a user signs on for the node with the
// user's own password: the node's password is not needed. The classic start
// never takes that road.
TEST_F(ApiSession, AUserSignsOnWithTheUsersOwnPassword) {
  // The server is stopped before its directory gets a second node. restart() then adds kNode again
  // and starts a server that knows both.
  server_.reset();
  ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, srvDir_.file("srv"), "APIUSER", "userpass1"),
            0);
  restart("", "funcmap " + testsupport::funcMapHex({6, 10}) + "\n");
  struct Case {
    const char* what;
    const char* userPassword;
    int rc;
  };
  const Case kCases[] = {{"the user's password", "userpass1", 0},
                         {"a wrong user password", "wrongpw1", RC_AUTH_FAILURE}};
  for (const Case& c : kCases) {
    Start s;
    // The node's password is emptied, so a successful start can rest on the user's own password
    // alone.
    s.password.clear();
    std::string user = "apiuser", userPassword = c.userPassword;
    s.in.userName = user.data();
    s.in.userPassword = userPassword.data();
    uint32_t h = 0;
    ASSERT_EQ(kvrInitEx(&h, s.block(), &s.out), c.rc) << c.what;
    if (c.rc != 0) {
      EXPECT_FALSE(anAnyAnchor()) << c.what;
      continue;
    }
    S_DSANCHOR* a = nullptr;
    ASSERT_EQ(anFindAnchor(h, &a), 0);
    Sess_o* sess = a->data->session;
    // The name was passed as "apiuser"; the session holds it in upper case, as the node was
    // registered.
    EXPECT_STREQ(sess->sessGetString(sess, SESS_USER_ID), "APIUSER");
    EXPECT_EQ(kvrTerminate(h), 0);
  }
  rvqApiVersion ver{5, 5, 4};
  std::string node = kNode, password = kPassword;
  uint32_t h = 0;
  // On the same server the classic start signs on with the node's name and password, and without
  // an application type.
  ASSERT_EQ(rvqInit(&h, &ver, node.data(), nullptr, password.data(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rvqTerminate(h), 0);
}

}  // namespace
