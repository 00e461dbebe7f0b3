#include "common/ut/envtable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace
