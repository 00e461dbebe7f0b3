#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cu/test/cusessfixture.h"
#include "common/enc/crypto.h"
#include "common/signon/sesscntl.h"
#include "common/startup/dscommon.h"
#include "common/testsupport/permsscope.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/testhooks.h"
#include "common/testsupport/tracecapture.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/loginrec.h"
#include "common/ut/pswdf.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;

unsigned codeOf(const Bytes& v) { return v[2] == 8 ? GetFour(v.data() + 4) : v[2]; }

// Content of a VerUpd descriptor (variable area at 12).
std::string field(const Bytes& v, unsigned descOff, unsigned* off = nullptr) {
  const unsigned o = GetTwo(v.data() + descOff);
  const unsigned n = GetTwo(v.data() + descOff + 2);
  if (off != nullptr) *off = o;
  EXPECT_LE(12 + o + n, v.size());
  return std::string(reinterpret_cast<const char*>(v.data()) + 12 + o, n);
}

constexpr unsigned kOld = 4;  // descriptor offsets of VerUpd
constexpr unsigned kNew = 8;

class PasswordVerbTest : public cutest::CuSessionTest {
 protected:
  void setPassword(const char* pw) {
    std::string copy(pw);
    sess->sessSetPassword(sess, copy.data());
  }
  Bytes endTxn(unsigned char vote, unsigned char reason) {
    return cutest::shortVerb(VB_EndTxn, {vote, reason});
  }
  // BeginTxn, VerUpd, EndTxn as the client sent them; the VerUpd returned.
  Bytes exchange() {
    EXPECT_EQ(codeOf(clientSent()), VB_BeginTxn);
    Bytes v = clientSent();
    EXPECT_EQ(codeOf(v), VB_VerUpd);
    Bytes end = clientSent();
    EXPECT_EQ(codeOf(end), VB_EndTxn);
    if (end.size() > 4) {
      EXPECT_EQ(end[4], 1) << "the client votes commit";
    }
    return v;
  }
  bool bufferHolds(const char* text) {
    const unsigned char* buf = sess->sessGetBufferP(sess);
    const std::string all(reinterpret_cast<const char*>(buf), 4096);
    return all.find(text) != std::string::npos;
  }
};

TEST_F(PasswordVerbTest, PasswordsOutsideOneTo64BytesSendNothing) {
  struct Case {
    const char* session;
    std::string newPw;
    int withOld;
  };
  const Case kCases[] = {
      {"oldpw", "", 0},
      {"oldpw", std::string(65, 'n'), 0},
      {"oldpw", "", 1},
      {"oldpw", std::string(65, 'n'), 1},
      {"", "newpw", 1},  // the old password is needed and missing
  };
  for (const Case& c : kCases) {
    setPassword(c.session);
    std::string pw = c.newPw;
    EXPECT_EQ(cuUpdatePassword(sess, pw.data(), c.withOld), RC_BAD_LENGTH)
        << c.newPw.size() << " with old " << c.withOld;
    EXPECT_TRUE(nothingSent());
  }
  EXPECT_EQ(cuUpdatePassword(sess, nullptr, 0), RC_BAD_LENGTH);
  EXPECT_TRUE(nothingSent());
}

// Without authentication the verifiers travel as text, upper-cased, the old
// one first; the lengths follow the fields sent.
TEST_F(PasswordVerbTest, VerifierLayoutWithAndWithoutTheOldOne) {
  setPassword("oldpass8");
  std::string pw = "newpass8";
  serverSends(endTxn(1, 0));
  ASSERT_EQ(cuUpdVerifier(sess, pw.data()), 0);
  EXPECT_EQ(pw, "NEWPASS8") << "upper-cased in place";
  Bytes v = exchange();
  ASSERT_EQ(v.size(), 28u);
  EXPECT_EQ(GetTwo(v.data()), 28u);
  unsigned off = 99;
  EXPECT_EQ(field(v, kOld, &off), "OLDPASS8");
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(field(v, kNew, &off), "NEWPASS8");
  EXPECT_EQ(off, 8u);

  pw = "another8";
  serverSends(endTxn(1, 0));
  ASSERT_EQ(cuUpdatePassword(sess, pw.data(), 0), 0);
  v = exchange();
  ASSERT_EQ(v.size(), 20u);
  EXPECT_EQ(GetFour(v.data() + kOld), 0u) << "an empty old verifier";
  EXPECT_EQ(field(v, kNew, &off), "ANOTHER8");
  EXPECT_EQ(off, 0u);
  EXPECT_STREQ(sess->sessGetPasswordAddr(sess), "OLDPASS8")
      << "the session password is left to the caller";
}

TEST_F(PasswordVerbTest, ServerAbortReasonIsTheResult) {
  setPassword("oldpw");
  std::string pw = "newpw";
  serverSends(endTxn(2, 137));
  EXPECT_EQ(cuUpdVerifier(sess, pw.data()), RC_AUTH_FAILURE);
  exchange();

  serverSends(endTxn(1, 0));
  Bytes prepared = {0x01, 0x02, 0x03};
  EXPECT_EQ(cuSendVerUpdVerb(sess, nullptr, 0, reinterpret_cast<char*>(prepared.data()), 3), 0);
  Bytes v = exchange();
  ASSERT_EQ(v.size(), 15u);
  EXPECT_EQ(field(v, kNew), std::string("\x01\x02\x03"));
}

// On an authenticated session the verifiers are enciphered under the session
// key; the server deciphers them to the upper-cased texts.
TEST_F(PasswordVerbTest, AuthenticatedSessionEnciphersTheVerifiers) {
  unsigned char key[SESS_KEY_SIZE];
  for (unsigned i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(0x31 + 7 * i);
  sess->sessSetSessKeyNew(sess, key);
  sess->sessSetUint8(sess, SESS_AUTHENTICATED, 1);
  sess->sessSetUint8(sess, SESS_ENCRYPT_TYPE, CRYPT_TYPE_DES);
  setPassword("oldpass8");
  std::string pw = "newpass8";
  serverSends(endTxn(1, 0));
  ASSERT_EQ(cuUpdVerifier(sess, pw.data()), 0);
  Bytes v = exchange();
  ASSERT_EQ(v.size(), 28u);
  int rc = 0;
  Crypto* crypto = new_Crypto(CRYPT_TYPE_DES, &rc);
  ASSERT_NE(crypto, nullptr);
  for (auto [desc, want] : {std::pair{kOld, "OLDPASS8"}, std::pair{kNew, "NEWPASS8"}}) {
    std::string sent = field(v, desc);
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_NE(sent, want) << "not in clear";
    unsigned char out[8];
    uint32_t outLen = 8;
    ASSERT_EQ(crypto->cipherData(CRYPT_DECRYPT, key, reinterpret_cast<unsigned char*>(sent.data()),
                                 8, out, &outLen),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), want);
  }
  delete crypto;
}

// A clear-text update is logged naming the server, the verifiers never reach
// the trace, and the send buffer keeps no copy, also when the send fails.
TEST_F(PasswordVerbTest, ClearVerifiersAreLoggedNeverTracedNeverKept) {
  testsupport::TempDir dir;
  const std::string path = dir.file("verupd.trc");
  ASSERT_EQ(new_TraceObject(ctCLBackup, pthread_self(), trTIDProc), 0);
  std::string classes = "VERBDETAIL VERBINFO SESSION -TIMESTAMP";
  ASSERT_EQ(trEnable(classes.data(), 1), 0);
  std::string name = path;
  ASSERT_EQ(trBegin(name.data(), 0), 0);
  sess->sessSetString(sess, SESS_SERVER_NAME, const_cast<char*>("SRV1"));
  setPassword("tracedold");
  std::string pw = "tracednew";
  serverSends(endTxn(1, 0));
  int rc;
  {
    testsupport::TraceCapture capture;
    rc = cuUpdVerifier(sess, pw.data());
    EXPECT_TRUE(capture.logged("server SRV1 in clear"));
  }
  trClose(1);
  delete_TraceObject();
  ASSERT_EQ(rc, 0);
  exchange();
  const std::string trace = testsupport::readFile(path);
  EXPECT_NE(trace.find("VerUpd"), std::string::npos) << trace;
  for (const char* secret : {"TRACEDOLD", "TRACEDNEW", "tracedold", "tracednew"})
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret << "\n" << trace;
  EXPECT_FALSE(bufferHolds("TRACEDNEW"));

  // BeginTxn goes out, the VerUpd write fails.
  static int writes;
  writes = 0;
  sess->sessGetCommt(sess)->commFunc.commWrite = [](Comm_p* c, unsigned char* b, unsigned n) {
    return ++writes == 2 ? testsupport::SOCKPAIR_IO_FAILED : testsupport::sockPairWrite(c, b, n);
  };
  pw = "failednew";
  EXPECT_EQ(cuUpdVerifier(sess, pw.data()), testsupport::SOCKPAIR_IO_FAILED);
  EXPECT_EQ(writes, 2);
  EXPECT_FALSE(bufferHolds("FAILEDNEW"));
  EXPECT_FALSE(bufferHolds("TRACEDOLD"));
}

// ---- Session-level password operations ----

using testsupport::PermsScope;

class PasswordSessionTest : public PasswordVerbTest {
 protected:
  void SetUp() override {
    PasswordVerbTest::SetUp();
    dsInstallPswdServices();  // generated passwords need the cipher
    testhooks::reset();
    strcpy(opts->opt.NODENAME, "NODE1");
  }
  void TearDown() override {
    testhooks::reset();
    PasswordVerbTest::TearDown();
  }
  // The login types the hook saw, and the reasons of its type-6 messages.
  std::vector<long> loginTypes() {
    std::vector<long> out;
    for (const auto& c : testhooks::calls())
      if (c.hook == "gsLoginCallback") out.push_back(c.arg);
    return out;
  }
};

TEST_F(PasswordSessionTest, GetPasswordAsksOnlyWhenTheSessionHasNone) {
  setPassword("present");
  EXPECT_EQ(GetPassword(sess), 0);
  EXPECT_TRUE(loginTypes().empty());

  struct Case {
    bool promptAllowed;
    bool userIdCapability;
    const char* userId;
    const char* wantName;
    unsigned wantUserMode;
  };
  const Case kCases[] = {
      {false, true, "ADMIN", "NODE1", 0},
      {true, false, "ADMIN", "NODE1", 0},
      {true, true, "ADMIN", "ADMIN", 1},
      {true, true, "", "NODE1", 1},
  };
  for (const Case& c : kCases) {
    sess->sessClearPassword(sess);
    sess->sessSetBool(sess, SESS_PROMPT_ALLOWED, c.promptAllowed);
    setFuncMap(c.userIdCapability ? std::initializer_list<unsigned>{10}
                                  : std::initializer_list<unsigned>{});
    sess->sessSetString(sess, SESS_USER_ID, const_cast<char*>(c.userId));
    std::string name;
    unsigned mode = 99;
    testhooks::setLoginHook([&](unsigned short type, loginStruct_t* l) {
      EXPECT_EQ(type, LOGIN_TYPE_PSWD_NEEDED);
      name = l->needed.name;
      mode = l->needed.userMode;
      EXPECT_EQ(l->needed.capacity, 64);
      EXPECT_EQ(l->needed.password, sess->sessGetPasswordAddr(sess)) << "filled in place";
      strcpy(l->needed.password, "typed");
      return 7;
    });
    EXPECT_EQ(GetPassword(sess), 7) << "the hook's result";
    EXPECT_EQ(name, c.wantName);
    EXPECT_EQ(mode, c.wantUserMode);
    EXPECT_STREQ(sess->sessGetPasswordAddr(sess), "typed");
  }
  EXPECT_EQ(sess->GetPassword, &GetPassword) << "installed as the session's slot";
  EXPECT_EQ(sess->PasswordExpiredGenerate, &PasswordExpiredGenerate);
}

// A process that may not use the stored password neither registers nor
// changes the node's password: one message, a result, nothing sent.
TEST_F(PasswordSessionTest, NotPasswordAuthorisedStopsAtOnce) {
  PermsScope perms(0);
  EXPECT_EQ(OpenRegistration(sess), RC_NODE_UNKNOWN);
  EXPECT_EQ(loginTypes(), (std::vector<long>{LOGIN_TYPE_MESSAGE}));
  EXPECT_TRUE(nothingSent());
  EXPECT_EQ(sess->sessIsSignedOn(sess), 1) << "the session is left alone";

  testhooks::reset();
  unsigned short reason = 0;
  testhooks::setLoginHook([&](unsigned short, loginStruct_t* l) {
    reason = l->msg.reason;
    return 0;
  });
  std::string oldPw = "old", newPw = "new";
  EXPECT_EQ(NewPassword(sess, oldPw.data(), newPw.data()), RC_AUTH_FAILURE);
  EXPECT_EQ(loginTypes(), (std::vector<long>{LOGIN_TYPE_MESSAGE}));
  EXPECT_EQ(reason, LOGIN_MSG_PSWD_NOT_CHANGEABLE);
  EXPECT_TRUE(nothingSent());
}

// After a user's sign-on the node's password is reset: to the user's own
// when the user id is the node name, else to a generated one; without the
// old verifier. Outside that state nothing is sent.
TEST_F(PasswordSessionTest, SetPasswordAfterAUserSignOn) {
  PermsScope perms(1);
  opts->opt.PASSWORDACCESS = 1;
  setPassword("userpw");
  sess->sessSetUint8(sess, SESS_AUTH_STATE, 3);
  EXPECT_EQ(scSetPassword(sess), 0);
  EXPECT_TRUE(nothingSent());

  sess->sessSetUint8(sess, SESS_AUTH_STATE, 2);
  sess->sessSetString(sess, SESS_USER_ID, const_cast<char*>("NODE1"));
  serverSends(endTxn(1, 0));
  ASSERT_EQ(scSetPassword(sess), 0);
  Bytes v = exchange();
  ASSERT_EQ(v.size(), 18u);
  EXPECT_EQ(GetFour(v.data() + kOld), 0u);
  EXPECT_EQ(field(v, kNew), "USERPW");
  EXPECT_STREQ(sess->sessGetPasswordAddr(sess), "USERPW") << "put back";

  sess->sessSetString(sess, SESS_USER_ID, const_cast<char*>("ADMIN"));
  serverSends(endTxn(2, 41));
  EXPECT_EQ(scSetPassword(sess), 41);
  v = exchange();
  ASSERT_EQ(v.size(), 12u + 63u);
  const std::string generated = field(v, kNew);
  EXPECT_EQ(generated.find_first_not_of(PSWD_GEN_CHARS), std::string::npos) << generated;
}

// An expired password replaced on the session the server contacted stays on
// that session (52, nothing closed); elsewhere the session is opened anew.
// A refused replacement says so (message 15) and is the result.
TEST_F(PasswordSessionTest, ExpiredPasswordOnTheServerContactedSession) {
  pswdFileInfo record{};
  sess->sessSetpswdFIp(sess, &record);
  sess->sessSetUint8(sess, SESS_AUTH_METHOD, 2);
  setFuncMap({40});
  sess->sessSetUint8(sess, SESS_OPEN_KIND, 1);
  std::vector<unsigned short> reasons;
  testhooks::setLoginHook([&](unsigned short type, loginStruct_t* l) {
    if (type == LOGIN_TYPE_MESSAGE) reasons.push_back(l->msg.reason);
    return 0;
  });
  static int replaceRc;
  replaceRc = 0;
  sess->PasswordExpiredGenerate = [](Sess_o*) { return replaceRc; };
  const int closesBefore = testsupport::sockPairCounts().closes;
  EXPECT_EQ(PasswordExpired(sess), RC_PSWD_EXPIRED);
  EXPECT_EQ(sess->sessIsSignedOn(sess), 1);
  EXPECT_EQ(testsupport::sockPairCounts().closes, closesBefore);
  EXPECT_EQ(reasons, (std::vector<unsigned short>{LOGIN_MSG_PSWD_CHANGED}));

  reasons.clear();
  replaceRc = RC_AUTH_FAILURE;
  EXPECT_EQ(PasswordExpired(sess), RC_AUTH_FAILURE);
  EXPECT_EQ(reasons, (std::vector<unsigned short>{LOGIN_MSG_PSWD_CHANGE_REFUSED}));
  sess->sessSetpswdFIp(sess, nullptr);
}

// An expired password of a node whose password the client keeps: a new one
// is generated and sent with the stored one; only when the server takes it
// does the file get it. A server that votes abort leaves the file as it was,
// but for reason 6 (the stored password is not the node's), which removes
// the stored entry. The session opens as the test's stand-in negotiation
// says; the test plays the server's EndTxn.
TEST_F(PasswordSessionTest, ExpiredPasswordIsKeptOnlyWhenTheServerTakesTheNewOne) {
  static const unsigned char kKey[SESS_KEY_SIZE] = {9, 8, 7, 6, 5, 4, 3, 2};
  sess->sessOpen = [](Sess_o*) { return 0; };
  sess->NegotiateSession = [](Sess_o* s) {
    s->sessSetUint8(s, SESS_AUTHENTICATED, 1);
    s->sessSetSessKeyNew(s, const_cast<unsigned char*>(kKey));
    return 0;
  };
  sess->sessSetUint8(sess, SESS_ENCRYPT_TYPE, CRYPT_TYPE_DES);
  sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>("NODE1"));
  strcpy(opts->opt.SERVERNAME, "SRV1");
  testsupport::TempDir dir;
  std::string path = dir.file("KVR.PWD");
  pswdFileInfo fi{};
  fi.fileName = path.data();
  sess->sessSetpswdFIp(sess, &fi);
  struct Case {
    unsigned char vote, reason;
    int want;
    const char* kept;  // the stored password afterwards; null: the new one
  };
  // An abort without a reason is still an abort: the old password stays.
  const Case kCases[] = {{1, 0, 0, nullptr},
                         {2, 13, 13, "OLDPW1"},
                         {2, 6, 6, ""},
                         {2, 0, RC_SESSION_FAILURE, "OLDPW1"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "vote " << int(c.vote) << " reason " << int(c.reason));
    unlink(path.c_str());
    ASSERT_EQ(
        psWritePswdFile(PSWD_TYPE_SERVER, nullptr, "OLDPW1", "NODE1", "SRV1", &fi, path.c_str()),
        0);
    const std::string before = testsupport::readFile(path);
    sess->sessClearPassword(sess);
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, 4);
    serverSends(endTxn(c.vote, c.reason));
    EXPECT_EQ(sess->PasswordExpiredGenerate(sess), c.want);
    EXPECT_EQ(sess->sessGetUint8(sess, SESS_SESSION_TYPE), 4);
    EXPECT_STREQ(sess->sessGetPasswordAddr(sess), "") << "no password stays in the session";
    const Bytes v = exchange();
    std::string sent[2] = {field(v, kOld), field(v, kNew)};
    int rc = 0;
    Crypto* crypto = new_Crypto(CRYPT_TYPE_DES, &rc);
    ASSERT_NE(crypto, nullptr);
    for (std::string& t : sent) {
      std::string plain(t.size(), '\0');
      uint32_t n = static_cast<uint32_t>(t.size());
      ASSERT_EQ(crypto->cipherData(CRYPT_DECRYPT, const_cast<unsigned char*>(kKey),
                                   reinterpret_cast<unsigned char*>(t.data()), n,
                                   reinterpret_cast<unsigned char*>(plain.data()), &n),
                0);
      t = plain;
    }
    delete crypto;
    EXPECT_EQ(sent[0], "OLDPW1");
    EXPECT_EQ(sent[1].size(), 63u);
    char out[PSWD_PSWD_OUT_SIZE] = {};
    pswdFileInfo reader{};
    psReadPswdFile(PSWD_TYPE_SERVER, nullptr, out, "NODE1", "SRV1", &reader, path.c_str(), 0);
    EXPECT_EQ(std::string(out), c.kept != nullptr ? c.kept : sent[1]);
    if (c.kept != nullptr && c.kept[0] != '\0')
      EXPECT_EQ(testsupport::readFile(path), before) << "the file is untouched";
  }
  sess->sessSetpswdFIp(sess, nullptr);
}

}  // namespace
