// The command-line client's hooks: the option-error message map and the
// out-of-memory exit.
#include "client/clc/clhooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/fio/fssubsys.h"
#include "common/nls/test/nlstestutil.h"
#include "common/opt/optmgr.h"

namespace {

struct ClientHooks : ::testing::Test {
  void SetUp() override { ASSERT_EQ(nlstest::startMessages(nlstest::builtInstallDir()), 0); }
  void TearDown() override { nlstest::stopMessages(); }

  static optError* record(int rc) {
    optError* err = new_optError();
    err->rc = rc;
    strcpy(err->fileName, "/etc/rvq/rvq.opt");
    strcpy(err->keyword, "TCPPORT");
    strcpy(err->line, "TCPPORT 99999");
    err->lineNumber = 7;
    return err;
  }

  // The identifiers of the messages printed, in order ("QBS1036E QBS1038E").
  static std::string identifiers() {
    std::string ids;
    for (const auto& p : nlstest::printed()) {
      if (!ids.empty()) ids += ' ';
      ids += p.second.substr(0, 8);
    }
    return ids;
  }
};

TEST_F(ClientHooks, EachCodePrintsItsMessages) {
  struct Case {
    int rc;
    const char* want;
  };
  const Case cases[] = {
      {102, "QBS1098E"},           {162, "QBS1251E"},          {401, "QBS0990E"},
      {405, "QBS1218E"},           {406, "QBS1035E"},          {409, "QBS1217E"},
      {421, "QBS1156E"},           {424, "QBS1465E"},          {425, "QBS1466E"},
      {600, "QBS1131E"},           {601, "QBS1130E"},          {4600, "QBS1476E"},
      {4603, "QBS1479E"},          {4606, "QBS1482E"},         {148, "QBS1036E QBS1041E"},
      {149, "QBS1036E QBS1042E"},  {400, "QBS1036E QBS1038E"}, {402, "QBS1036E QBS1043E"},
      {408, "QBS1036E QBS1219E"},  {410, "QBS1036E QBS1037E"}, {411, "QBS1036E QBS1039E"},
      {412, "QBS1036E QBS1040E"},  {420, "QBS1036E QBS0297E"}, {403, "QBS1036E"},
      {4607, "QBS1036E"},
  };
  for (const Case& c : cases) {
    nlstest::printed().clear();
    optError* err = record(c.rc);
    clReportOptionError(err);
    delete_optError(err);
    EXPECT_EQ(identifiers(), c.want) << c.rc;
  }
}

TEST_F(ClientHooks, InsertsNameTheFileTheLineAndTheServer) {
  optError* err = record(400);
  clReportOptionError(err);
  err->rc = 401;
  clReportOptionError(err);
  err->rc = 409;
  strcpy(err->keyword, "BACKUP1");
  clReportOptionError(err);
  delete_optError(err);
  const auto& out = nlstest::printed();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].second,
            "QBS1036E The option TCPPORT on line 7 of the options file /etc/rvq/rvq.opt is not "
            "valid: TCPPORT 99999\n");
  EXPECT_NE(out[2].second.find("'/etc/rvq/rvq.opt'"), std::string::npos) << out[2].second;
  EXPECT_NE(out[3].second.find("'BACKUP1'"), std::string::npos) << out[3].second;
}

TEST_F(ClientHooks, ClusterMismatchShowsTheClusterReturnCode) {
  fileSybsystemInfo_t* fsub = getFileSubsystemInfoHandle();
  const int32_t saved = fsub->clusterRC;
  fsub->clusterRC = 7;
  optError* err = record(4606);
  clReportOptionError(err);
  delete_optError(err);
  fsub->clusterRC = saved;
  const auto& out = nlstest::printed();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].second,
            "QBS1482E The cluster options conflict: the cluster option values do not match "
            "(cluster return code 7).\n");
}

TEST_F(ClientHooks, NullRecordPrintsNothing) {
  clReportOptionError(nullptr);
  EXPECT_TRUE(nlstest::printed().empty());
}

TEST(ClientHooksPlain, SimpleHooks) {
  EXPECT_EQ(clConsoleInit(nullptr), 0);
  EXPECT_EQ(clConsoleReset(nullptr), 0);
  EXPECT_EQ(clBetweenFiles(0, nullptr), 0);
  EXPECT_EQ(clNoMemAlertHandler(), 1);
  EXPECT_EQ(clNoMemAbortHandler(), 102);
  EXPECT_EQ(ScheduleMode, 0);
}

TEST(ClientHooksDeathTest, OutOfMemoryExitsWith12) {
  EXPECT_EXIT(clOutOfMemory(1146), ::testing::ExitedWithCode(12),
              "");
}

}  // namespace
