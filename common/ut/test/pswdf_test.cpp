/*
 * Tests the password file context, the generator of new passwords and the entry points that store,
 * fetch and delete records. The fixture starts the message system, installs the password services
 * and creates a memory pool, in that order, and the contexts are built with that pool. Record
 * tests work on a file in a temporary directory; generator tests steer the length through the
 * process-wide TEST_MINPWLENGTH flag, which has to be cleared again for later tests.
 */
#include "common/ut/pswdf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/mem/mempool.h"
#include "common/startup/dscommon.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/dspswd.h"

namespace {

class PswdAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    dsInstallPswdServices();
    pool = rvqpCreate(4, __FILE__, __LINE__);
    ASSERT_GE(pool, 0);
  }
  void TearDown() override {
    rvqpDestroy(pool, __FILE__, __LINE__);
    logtest::stopMessages();
  }
  // Builds a context with fixed owner numbers, 10 and 20, which the first test looks for. No test
  // releases a context: the pool passed in is destroyed in TearDown.
  pswdFileInfo* make(const std::string& name, const char* mail = "") {
    unsigned char key[PSWD_KEY_SIZE] = {};
    return pswdFIconstructor(nullptr, pool, name.c_str(), mail, key, 1, 1, 10, 20, 0);
  }
  int pool = -1;
  testsupport::TempDir dir;
};

TEST_F(PswdAccess, ContextCopiesItsArgumentsAndFlags) {
  pswdFileInfo* fi = make("/pw/KVR.PWD", "");
  ASSERT_NE(fi, nullptr);
  EXPECT_STREQ(fi->fileName, "/pw/KVR.PWD");
  EXPECT_EQ(fi->mailProgram, nullptr) << "an empty mail program is not kept";
  EXPECT_EQ(fi->ownerUid, 10);
  EXPECT_EQ(fi->ownerGid, 20);
  EXPECT_EQ(pswdFIgetneedTA(fi), 1);
  // A null context is accepted: the query answers 0 and, further down, the setter simply returns.
  EXPECT_EQ(pswdFIgetneedTA(nullptr), 0);
  pswdFIsetWritePswd(fi);
  pswdFIsetMailPswd(fi);
  EXPECT_EQ(fi->writePswd, 1);
  EXPECT_EQ(fi->mailPswd, 1);
  pswdFIresetMailPswd(fi);
  EXPECT_EQ(fi->mailPswd, 0);
  pswdFIsetWritePswd(nullptr);
  EXPECT_STREQ(make("/x", "mail -s pw root")->mailProgram, "mail -s pw root");
}

TEST_F(PswdAccess, PerServerFileNameInADirectory) {
  pswdFileInfo* d = make("/pw/dir/");
  pswdFAddserverName(d, "SERVER_A");
  std::string name = d->fileName;
  // A name ending in a slash gets eight digits and ".PWD", 12 characters. "/pw/dir/" is itself 8
  // long, so the digits stand at 8 to 15 and the suffix starts at 16.
  ASSERT_EQ(name.size(), strlen("/pw/dir/") + 12) << name;
  EXPECT_EQ(name.substr(0, 8), "/pw/dir/");
  EXPECT_EQ(name.substr(16), ".PWD");
  EXPECT_EQ(name.substr(8, 8).find_first_not_of("0123456789"), std::string::npos) << name;
  pswdFileInfo* other = make("/pw/dir/");
  pswdFAddserverName(other, "SERVER_B");
  EXPECT_NE(name, other->fileName);

  pswdFileInfo* f = make("/pw/KVR.PWD");
  pswdFAddserverName(f, "SERVER_A");
  EXPECT_STREQ(f->fileName, "/pw/KVR.PWD");
}

TEST_F(PswdAccess, GeneratedPasswordsLengthAndAlphabet) {
  struct Case {
    bool on;
    unsigned value;
    size_t want;
  };
  // The flag's value is used at 8 and at 63; with 7, 64 or no flag the length is the full 63,
  // which with its closing null fills the 64-byte buffer.
  const Case kCases[] = {
      {false, 0, 63}, {true, 8, 8}, {true, 7, 63}, {true, 64, 63}, {true, 63, 63}};
  std::set<std::string> seen;
  for (const Case& c : kCases) {
    TEST_MINPWLENGTH.set = c.on;
    TEST_MINPWLENGTH.value = c.value;
    char out[64];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(pswdFGeneratePswd(out), 0);
    std::string pw = out;
    EXPECT_EQ(pw.size(), c.want) << c.value;
    EXPECT_EQ(pw.find_first_not_of(PSWD_GEN_CHARS), std::string::npos) << pw;
    seen.insert(pw);
  }
  // The flag outlives the test, and the fork test below counts on 63 characters.
  TEST_MINPWLENGTH.set = 0;
  TEST_MINPWLENGTH.value = 0;
  EXPECT_EQ(seen.size(), std::size(kCases)) << "every password is new";
}

// Processes forked from one parent share any generator state it holds: their
// passwords must still differ.
TEST_F(PswdAccess, ForkedProcessesGenerateDifferentPasswords) {
  // Generates once before forking, so that generator state, if there is any, exists in the parent
  // and both children inherit the same copy.
  char warm[64];
  ASSERT_EQ(pswdFGeneratePswd(warm), 0);
  std::string got[2];
  for (int i = 0; i < 2; ++i) {
    std::string file = dir.file("pw" + std::to_string(i));
    // The child's memory is lost to the parent, so the password travels through a file. The child
    // returns 1 when generating fails and 2 when the file cannot be closed.
    ASSERT_EQ(testsupport::inChild([&] {
                char out[64];
                if (pswdFGeneratePswd(out) != 0) return 1;
                FILE* f = fopen(file.c_str(), "w");
                fputs(out, f);
                return fclose(f) == 0 ? 0 : 2;
              }),
              0);
    got[i] = testsupport::readFile(file);
    EXPECT_EQ(got[i].size(), 63u);
  }
  EXPECT_NE(got[0], got[1]);
}

TEST_F(PswdAccess, EntryPointsByRecordType) {
  std::string path = dir.file("KVR.PWD");
  pswdFileInfo* fi = make(path);
  ASSERT_EQ(dsSetPassword(fi, 0, path.c_str(), nullptr, "pw0", "NODE", "SRV"), 0);
  char out[PSWD_PSWD_OUT_SIZE];
  EXPECT_EQ(dsGetPassword(fi, 0, path.c_str(), nullptr, out, "NODE", "SRV", 0), 0);
  EXPECT_STREQ(out, "pw0");
  // Type 2 is never stored: no context, nothing found; higher types do nothing.
  EXPECT_EQ(dsSetPassword(fi, 2, path.c_str(), "k", "p", "NODE", "SRV"), -1);
  EXPECT_EQ(dsGetPassword(fi, 2, path.c_str(), nullptr, out, "NODE", "SRV", 0), RC_NO_PASSWORD);
  EXPECT_EQ(dsSetPassword(fi, 3, path.c_str(), "k", "p", "NODE", "SRV"), 0);
  EXPECT_EQ(dsGetPassword(fi, 3, path.c_str(), nullptr, out, "NODE", "SRV", 0), 0);
  // A replacement is a delete followed by a write: one record stays.
  dsDeletePasswordRecord(fi, 0, path.c_str(), "NODE", "SRV");
  ASSERT_EQ(dsSetPassword(fi, 0, path.c_str(), nullptr, "pw1", "NODE", "SRV"), 0);
  EXPECT_EQ(dsGetPassword(fi, 0, path.c_str(), nullptr, out, "NODE", "SRV", 0), 0);
  EXPECT_STREQ(out, "pw1");
  // The sum is 112 bytes, the size with one record; a record left over from the first password
  // would make the file longer.
  EXPECT_EQ(testsupport::readFile(path).size(), 71u + 23 + 4 + 3 + 4 + 4 + 3);
}

}  // namespace
