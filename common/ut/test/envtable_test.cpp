#include "common/ut/envtable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"

namespace {

struct Row {
  const char* var;
  char** global;
};

const Row kRows[] = {
    {"RVQ_LOG", &envRVQ_LOG},         {"RVQ_DIR", &envRVQ_DIR},
    {"RVQ_CONFIG", &envRVQ_CONFIG},   {"LANG", &envLANG},
    {"RVQI_LOG", &envRVQI_LOG},       {"RVQI_DIR", &envRVQI_DIR},
    {"RVQI_CONFIG", &envRVQI_CONFIG}, {"RVQODBC_CONFIG", &envODBC_CONFIG},
    {"RVQODBC_DIR", &envODBC_DIR},    {"RVQODBC_LOG", &envODBC_LOG},
    {"RVQG_DIR", &envSAGUI},
};

class EnvTable : public ::testing::Test {
 protected:
  void TearDown() override { euFreeEnvironment(nullptr); }
  testsupport::TempDir dir;
};

TEST_F(EnvTable, DefaultTableHasElevenRowsInOrder) {
  int i = 0;
  for (; envVarList[i].varName[0] != '\0'; i++) {
    ASSERT_LT(i, 11);
    EXPECT_STREQ(envVarList[i].varName, kRows[i].var);
    EXPECT_EQ(envVarList[i].varValue, kRows[i].global);
  }
  EXPECT_EQ(i, 11);
}

TEST_F(EnvTable, CopiesEverySetVariableAndNullsUnsetOnes) {
  // Each variable gets its own value under the temporary directory.
  for (const Row& r : kRows) dir.setEnv(r.var, dir.file(r.var));
  dir.setEnv("RVQ_LOG", "");  // empty stays an empty copy, not null
  unsetenv("RVQODBC_LOG");
  euGetEnvironment(nullptr);
  for (const Row& r : kRows) {
    std::string name = r.var;
    if (name == "RVQ_LOG") {
      ASSERT_NE(envRVQ_LOG, nullptr);
      EXPECT_STREQ(envRVQ_LOG, "");
    } else if (name == "RVQODBC_LOG") {
      EXPECT_EQ(envODBC_LOG, nullptr);
    } else {
      ASSERT_NE(*r.global, nullptr) << r.var;
      EXPECT_EQ(std::string(*r.global), dir.file(r.var)) << r.var;
      EXPECT_NE(*r.global, getenv(r.var)) << "a copy, not the live value";
    }
  }
}

TEST_F(EnvTable, LaterChangesToTheEnvironmentAreNotSeen) {
  dir.setEnv("RVQ_LOG", dir.file("logs"));
  euGetEnvironment(nullptr);
  dir.setEnv("RVQ_LOG", dir.file("elsewhere"));
  ASSERT_NE(envRVQ_LOG, nullptr);
  EXPECT_EQ(std::string(envRVQ_LOG), dir.file("logs"));
}

TEST_F(EnvTable, RereadReplacesCopiesAndFreeTwiceIsHarmless) {
  dir.setEnv("RVQ_DIR", dir.file("a"));
  euGetEnvironment(nullptr);
  dir.setEnv("RVQ_DIR", dir.file("b"));
  euGetEnvironment(nullptr);  // the first copy is freed (checked by the leak checker)
  EXPECT_EQ(std::string(envRVQ_DIR), dir.file("b"));
  euFreeEnvironment(nullptr);
  for (const Row& r : kRows) EXPECT_EQ(*r.global, nullptr) << r.var;
  euFreeEnvironment(nullptr);
  for (const Row& r : kRows) EXPECT_EQ(*r.global, nullptr) << r.var;
}

TEST_F(EnvTable, CallerTableWithLongValueAndFullWidthName) {
  char* a = nullptr;
  char* b = nullptr;
  envVarListEntry table[3];
  memset(table, 0, sizeof table);
  // A name that fills its whole field, without terminator inside it.
  std::string longName(ENV_VARNAME_LEN, 'X');
  memcpy(table[0].varName, longName.data(), ENV_VARNAME_LEN);
  table[0].varValue = &a;
  strcpy(table[1].varName, "RVQ_TEST_LONGVALUE");
  table[1].varValue = &b;
  std::string longValue(100000, 'v');
  dir.setEnv(longName.c_str(), "full");
  dir.setEnv("RVQ_TEST_LONGVALUE", longValue);
  euGetEnvironment(table);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "full");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(b), longValue);
  euFreeEnvironment(table);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
}

// Run by the test below in a set-user-id copy of this program: exits 0 when
// the installation directories were not taken from the environment and the
// other variables were.
TEST(EnvTableSetUid, Child) {
  if (getenv("RVQ_ENVTABLE_SETUID_CHILD") == nullptr) GTEST_SKIP() << "run by the test below";
  euGetEnvironment(nullptr);
  bool ok = envRVQ_DIR == nullptr && envRVQI_DIR == nullptr && envODBC_DIR == nullptr &&
            envSAGUI == nullptr && envRVQI_CONFIG == nullptr && envRVQI_LOG == nullptr &&
            envRVQ_LOG != nullptr && strcmp(envRVQ_LOG, "/l") == 0;
  fflush(nullptr);
  _exit(ok ? 0 : 1);
}

// A set-user-id program (here one that a superuser runs, owned by an ordinary
// user) does not take its installation directory from the caller.
TEST_F(EnvTable, SetUidProgramIgnoresTheInstallationDirectories) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to make a set-user-id program";
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string copy = dir.file("envchild");
  ASSERT_EQ(system(("cp '" + std::string(self) + "' '" + copy + "'").c_str()), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(copy.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(copy.c_str(), 04755), 0);  // after chown, which clears set-user-id
  for (const char* var : {"RVQ_DIR", "RVQI_DIR", "RVQODBC_DIR", "RVQG_DIR", "RVQI_CONFIG",
                          "RVQI_LOG"})
    dir.setEnv(var, "/evil");
  dir.setEnv("RVQ_LOG", "/l");
  dir.setEnv("RVQ_ENVTABLE_SETUID_CHILD", "1");
  int rc = testsupport::inChild([&]() -> int {
    execl(copy.c_str(), copy.c_str(), "--gtest_filter=EnvTableSetUid.Child", (char*)nullptr);
    return 90;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
