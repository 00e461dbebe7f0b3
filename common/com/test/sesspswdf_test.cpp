#include "common/com/sesspswdf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/cu/test/cusessfixture.h"
#include "common/mem/mempool.h"
#include "common/startup/dscommon.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/testhooks.h"
#include "common/unx/pspswd.h"
#include "common/unx/rcodes.h"
#include "common/ut/loginrec.h"
#include "common/ut/pswdf.h"

namespace {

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

}  // namespace
