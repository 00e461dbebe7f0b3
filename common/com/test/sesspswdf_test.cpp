#include "common/com/sesspswdf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/cu/test/cusessfixture.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/signon/sesscntl.h"
#include "common/signon/sesstca.h"
#include "common/startup/dscommon.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/permsscope.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/testhooks.h"
#include "common/testsupport/usercopy.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psperms.h"
#include "common/unxsvc/pspswd.h"
#include "common/ut/loginrec.h"
#include "common/ut/pswdf.h"

namespace {

using testsupport::PermsScope;

class StoredPasswordTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    dsInstallPswdServices();
    testhooks::reset();
    pool = rvqpCreate(4, __FILE__, __LINE__);
    ASSERT_GE(pool, 0);
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>("NODE1"));
    sess->sessSetString(sess, SESS_SERVER_NAME, const_cast<char*>("SRV1"));
    strcpy(opts->opt.SERVERNAME, "SRV1");
  }
  void TearDown() override {
    if (sess != nullptr) sess->sessSetpswdFIp(sess, nullptr);
    rvqpDestroy(pool, __FILE__, __LINE__);
    testhooks::reset();
    CuSessionTest::TearDown();
  }
  pswdFileInfo* useFile(const std::string& path) {
    unsigned char key[PSWD_KEY_SIZE] = {};
    pswdFileInfo* fi = pswdFIconstructor(sess, pool, path.c_str(), "", key, 0, 0, 0, 0, 0);
    sess->sessSetpswdFIp(sess, fi);
    return fi;
  }
  void setPassword(const char* pw) {
    std::string copy(pw);
    sess->sessSetPassword(sess, copy.data());
  }
  int pool = -1;
  testsupport::TempDir dir;
};

// What a change writes is what the next logon reads back, under the same
// node and server; the marks are cleared and a password read from the file
// leaves the session once written.
TEST_F(StoredPasswordTest, WrittenPasswordIsReadBack) {
  pswdFileInfo* fi = useFile(dir.file("KVR.PWD"));
  ASSERT_NE(fi, nullptr);
  EXPECT_EQ(pswdFGetPassword(sess), RC_NO_PASSWORD) << "nothing stored yet";

  setPassword("FIRSTPW");
  EXPECT_EQ(pswdFCleanUp(sess), 0) << "not marked: nothing written";
  sess->sessClearPassword(sess);
  EXPECT_EQ(pswdFGetPassword(sess), RC_NO_PASSWORD);

  setPassword("SECONDPW");
  pswdFIsetWritePswd(fi);
  ASSERT_EQ(pswdFCleanUp(sess), 0);
  EXPECT_EQ(fi->writePswd, 0);
  EXPECT_STREQ(sess->sessGetPasswordAddr(sess), "SECONDPW") << "typed, not from the file";
  sess->sessClearPassword(sess);
  ASSERT_EQ(pswdFGetPassword(sess), 0);
  EXPECT_STREQ(sess->sessGetPasswordAddr(sess), "SECONDPW");
  EXPECT_EQ(sess->sessGetBool(sess, SESS_PSWD_FROM_FILE), 1);

  setPassword("THIRDPW");
  pswdFIsetWritePswd(fi);
  ASSERT_EQ(pswdFCleanUp(sess), 0);
  EXPECT_STREQ(sess->sessGetPasswordAddr(sess), "") << "the file's password is not kept";
  ASSERT_EQ(pswdFGetPassword(sess), 0);
  EXPECT_STREQ(sess->sessGetPasswordAddr(sess), "THIRDPW") << "the old entry replaced";
}

TEST_F(StoredPasswordTest, UnwritableFileShowsMessage14) {
  const std::string blocker = dir.file("plainfile");
  FILE* f = fopen(blocker.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  const std::string path = blocker + "/KVR.PWD";
  pswdFileInfo* fi = useFile(path);
  std::string named;
  testhooks::setLoginHook([&](unsigned short type, loginStruct_t* l) {
    if (type == LOGIN_TYPE_MESSAGE && l->msg.reason == LOGIN_MSG_PSWD_FILE_UNWRITABLE)
      named = l->msg.value;
    return 0;
  });
  setPassword("PW");
  pswdFIsetWritePswd(fi);
  EXPECT_EQ(pswdFCleanUp(sess), -1);
  EXPECT_EQ(named, path);
  EXPECT_EQ(fi->writePswd, 0);
}

// The options of a GENERATE session of NODE1 with its password file in pwDir.
void generateOptions(clientOptions* opts, const std::string& pwDir) {
  opts->opt.PASSWORDACCESS = 1;  // GENERATE
  strcpy(opts->opt.NODENAME, "NODE1");
  strcpy(opts->opt.PASSWORDDIR, pwDir.c_str());
  strcpy(opts->opt.MAILPROG, "/usr/bin/mailx -s pw root");
}

// Set in the copy of this program that SetUpInstallsTheRoutinesThePrivilegesAllow
// runs as an ordinary user.
constexpr const char kUserPartEnv[] = "RVQ_SESSPSWDF_USER_PART";

// A GENERATE session of the superuser reads and keeps the password itself:
// the reader in slot 10, the prompting getter (slot 11) behind it, its own
// cipher slots. An ordinary user's program without the set-user-id bit has
// the trusted agent's entries in the cipher slots instead and no reader
// (OrdinaryUsersPart, run as uid 65534). The record names the PASSWORDDIR
// file, the mail program and the key of the node name.
TEST_F(StoredPasswordTest, SetUpInstallsTheRoutinesThePrivilegesAllow) {
  const std::string pwDir = dir.path() + "/pw";
  generateOptions(opts, pwDir);
  unsigned char key[PSWD_KEY_SIZE];
  ASSERT_EQ(psCreateCryptoKey(key, "NODE1"), 1);

  Sess_o* s = nullptr;
  {
    PermsScope root(1);
    s = new_SessionObject(opts, 0);
  }
  ASSERT_NE(s, nullptr);
  pswdFileInfo* fi = s->sessGetpswdFIp(s);
  ASSERT_NE(fi, nullptr);
  EXPECT_EQ(std::string(fi->fileName), pwDir + "/KVR.PWD");
  EXPECT_STREQ(fi->mailProgram, "/usr/bin/mailx -s pw root");
  EXPECT_EQ(memcmp(fi->currentKey, key, sizeof key), 0);
  EXPECT_EQ(fi->keyReady, 1);
  EXPECT_EQ(fi->needTA, 0);
  EXPECT_EQ(s->sessGetBool(s, SESS_PSWD_NEEDS_AGENT), 0);
  EXPECT_EQ(s->GetPassword, &pswdFGetPassword);
  EXPECT_EQ(fi->getPassword, &GetPassword);
  EXPECT_EQ(s->sessPswdEncrypt, &scPswdEncrypt);
  EXPECT_EQ(s->sessPswdDecrypt, &scPswdDecrypt);
  EXPECT_EQ(s->PasswordExpiredGenerate, &PasswordExpiredGenerate);
  delete_SessionObject(s);

  std::string out;
  const int rc = testsupport::runThisTestAs(65534, "StoredPasswordTest.OrdinaryUsersPart",
                                            {std::string(kUserPartEnv) + "=1", "ASAN_OPTIONS=detect_leaks=0"},
                                            &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// The ordinary user's record comes from the start-up's own reading of the
// running program and the ids.
TEST_F(StoredPasswordTest, OrdinaryUsersPart) {
  if (getenv(kUserPartEnv) == nullptr)
    GTEST_SKIP() << "runs only inside StoredPasswordTest.SetUpInstallsTheRoutinesThePrivilegesAllow";
  ASSERT_NE(getuid(), 0u);
  generateOptions(opts, dir.path() + "/pw");
  char* program = nullptr;
  ASSERT_EQ(psWhoAmI("sesspswdf_test", &program), 0);
  ASSERT_NE(program, nullptr);
  extPerms* perms = psExtPConstructor(program);
  dsFree(program);
  ASSERT_NE(perms, nullptr);
  EXPECT_EQ(perms->pswdAuthorized, 0);
  Sess_o* u = new_SessionObject(opts, 0);
  ASSERT_NE(u, nullptr);
  ASSERT_NE(u->sessGetpswdFIp(u), nullptr);
  EXPECT_EQ(u->sessGetpswdFIp(u)->needTA, 1);
  EXPECT_EQ(u->sessGetBool(u, SESS_PSWD_NEEDS_AGENT), 1);
  EXPECT_EQ(u->GetPassword, &GetPassword);
  EXPECT_EQ(u->sessPswdEncrypt, &taPswdEncrypt);
  EXPECT_EQ(u->sessPswdDecrypt, &taPswdDecrypt);
  EXPECT_EQ(u->PasswordExpiredGenerate, &taPswdExpGenerate);
  delete_SessionObject(u);
}

// Where the session's password comes from while a record is attached, by the
// session's state and the process's rights; the fallback is the prompting
// getter, whose answer a password-authorised process keeps after sign-on.
TEST_F(StoredPasswordTest, PasswordComesFromTheFileOrIsAskedForByTheRules) {
  struct Case {
    const char* what;
    bool stored;          // the file holds FILEPW for NODE1 and SRV1
    const char* session;  // the session's password beforehand
    int authorised;
    bool userIdSignOn;  // prompting allowed and capability 10
    unsigned char mode, state, method;
    cliType_t clientType;
    int hookRc;
    int want;
    const char* wantPw;
    bool wantAsked, wantKept;
  };
  const Case kCases[] = {
      {"the session's own one", true, "MINE", 1, false, 1, 0, 0, ctCLBackup, 0, 0, "MINE", false,
       false},
      {"the stored one", true, "", 0, false, 1, 0, 0, ctCLBackup, 0, 0, "FILEPW", false, false},
      {"none stored, not authorised", false, "", 0, false, 1, 0, 0, ctCLBackup, 0, RC_NO_PASSWORD,
       "", false, false},
      {"none stored, authorised: asked and kept", false, "", 1, false, 1, 0, 0, ctCLBackup, 0, 0,
       "TYPED", true, true},
      {"the user id is the node's: asked and kept", true, "", 1, true, 3, 0, 0, ctCLBackup, 0, 0,
       "TYPED", true, true},
      {"another user id: asked, not kept", true, "", 1, true, 2, 0, 0, ctCLBackup, 0, 0, "TYPED",
       true, false},
      {"the node alone, user signed on: asked", true, "", 1, true, 1, 2, 0, ctCLBackup, 0, 0,
       "TYPED", true, false},
      {"the node alone by user id: the stored one", true, "", 1, true, 1, 0, 0, ctCLBackup, 0, 0,
       "FILEPW", false, false},
      {"the asking refused", false, "", 1, false, 1, 0, 0, ctCLBackup, RC_ABORT, RC_ABORT, "", true,
       false},
      {"interface library refused: no stored one", false, "", 1, false, 1, 0, 0, ctCLAPI,
       RC_AUTH_FAILURE, RC_NO_PASSWORD, "", true, false},
      {"failed before: not asked again", false, "", 1, true, 1, 0, 4, ctCLBackup, 0, RC_NO_PASSWORD,
       "", false, false},
  };
  const std::string path = dir.file("KVR.PWD");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    unlink(path.c_str());
    pswdFileInfo* fi = useFile(path);
    fi->getPassword = GetPassword;
    if (c.stored)
      ASSERT_EQ(
          psWritePswdFile(PSWD_TYPE_SERVER, nullptr, "FILEPW", "NODE1", "SRV1", fi, path.c_str()),
          0);
    PermsScope perms(c.authorised);
    sess->sessClearPassword(sess);
    setPassword(c.session);
    sess->sessSetBool(sess, SESS_PROMPT_ALLOWED, c.userIdSignOn);
    setFuncMap(c.userIdSignOn ? std::initializer_list<unsigned>{10}
                              : std::initializer_list<unsigned>{});
    sess->sessSetUint8(sess, SESS_PSWD_ACCESS, c.mode);
    sess->sessSetUint8(sess, SESS_AUTH_STATE, c.state);
    sess->sessSetUint8(sess, SESS_AUTH_METHOD, c.method);
    sess->sessSetClientType(sess, c.clientType);
    bool asked = false;
    testhooks::setLoginHook([&](unsigned short type, loginStruct_t* l) {
      if (type != LOGIN_TYPE_PSWD_NEEDED) return 0;
      asked = true;
      if (c.hookRc == 0) strcpy(l->needed.password, "TYPED");
      return c.hookRc;
    });
    EXPECT_EQ(pswdFGetPassword(sess), c.want);
    EXPECT_STREQ(sess->sessGetPasswordAddr(sess), c.wantPw);
    EXPECT_EQ(asked, c.wantAsked);
    EXPECT_EQ(fi->writePswd, c.wantKept ? 1 : 0);
    if (c.method != 0) {
      EXPECT_EQ(sess->sessGetUint8(sess, SESS_AUTH_METHOD), 0);
      EXPECT_EQ(sess->sessIsSignedOn(sess), 0) << "closed";
    }
    if (!c.wantKept) continue;
    // After the sign-on exactly one record holds the typed password.
    ASSERT_EQ(pswdFCleanUp(sess), 0);
    EXPECT_EQ(testsupport::readFile(path).size(), 71u + 23 + 4 + 4 + 5 + 5 + 5);
    sess->sessClearPassword(sess);
    sess->sessSetBool(sess, SESS_PROMPT_ALLOWED, 0);
    ASSERT_EQ(pswdFGetPassword(sess), 0);
    EXPECT_STREQ(sess->sessGetPasswordAddr(sess), "TYPED");
  }
  sess->sessSetClientType(sess, ctCLBackup);
}

}  // namespace
