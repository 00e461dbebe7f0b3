#include "common/nls/nlprint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/nls/codepage.h"
#include "common/nls/test/nlstestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/globalrc.h"
#include "common/ut/testflags.h"

namespace {

using nlstest::printed;

class NlPrintTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(nlstest::startMessages(nlstest::builtInstallDir()), 0); }
  void TearDown() override {
    nlsGlobalObject.cliType = ctCLBackup;
    nlstest::stopMessages();
  }
  testsupport::TempDir dir;
};

TEST_F(NlPrintTest, PrintedMessageShowsIdentifierAndRaisesTheExitCode) {
  nlprintf(1107, "FOO");
  ASSERT_EQ(printed().size(), 1u);
  EXPECT_EQ(printed()[0].first, NLS_SEV_E);
  EXPECT_EQ(printed()[0].second, "QBS1107E The option 'FOO' is not valid or has no value.\n");
  EXPECT_EQ(gRC->getMax(), 12);

  gRC->clearAllRC();
  nlprintf(2804);
  EXPECT_EQ(printed().back().first, NLS_SEV_W);
  EXPECT_EQ(printed().back().second.substr(0, 9), "QBS2804W ");
  EXPECT_EQ(gRC->getMax(), 8);

  // A five-digit identifier is shown with four digits.
  nlprintf(13381);
  EXPECT_EQ(printed().back().second, "QBS3381I Audit logging started.\n");

  gRC->clearAllRC();
  nlprintf(2218, "NODE", "SRV");
  EXPECT_EQ(printed().back().second,
            "QBS2218I The stored password of node NODE for server SRV was converted to the "
            "current format.\n");
  EXPECT_EQ(gRC->getMax(), 0);
}

// The message a return code maps to, printed by a caller that has no inserts
// for it: shown with its inserts empty, raising the code as any other.
TEST_F(NlPrintTest, NoInsertsPrintsTheMessageWithItsInsertsEmpty) {
  nlprintfNoInserts(1184);
  nlprintfNoInserts(1036);
  ASSERT_EQ(printed().size(), 2u);
  EXPECT_EQ(printed()[0].first, NLS_SEV_E);
  EXPECT_EQ(printed()[0].second, "QBS1184E This platform does not support the request:  .\n");
  EXPECT_EQ(printed()[1].second,
            "QBS1036E The option  on line  of the options file  is not valid: \n");
  EXPECT_EQ(gRC->getMax(), 12);
}

TEST_F(NlPrintTest, OrderedCatalogueEntryReordersInserts) {
  nlprintf(1036, "rvq.opt", 12, "NODENAME", "NODENAME a b");
  ASSERT_EQ(printed().size(), 1u);
  EXPECT_EQ(printed()[0].second,
            "QBS1036E The option NODENAME on line 12 of the options file rvq.opt is not valid: "
            "NODENAME a b\n");
  nlprintf(2046, "No space left on device", 28, "/var/log/rvqaudit.log");
  EXPECT_EQ(printed().back().second,
            "QBS2046E Writing to the audit log /var/log/rvqaudit.log failed: error 28 (No space "
            "left on device). Audit logging stops.\n");
}

TEST_F(NlPrintTest, LongMessagesArePrintedWhole) {
  std::string name(6000, 'n');
  nlprintf(1107, name.c_str());
  ASSERT_EQ(printed().size(), 1u);
  EXPECT_EQ(printed()[0].second,
            "QBS1107E The option '" + name + "' is not valid or has no value.\n");
}

TEST_F(NlPrintTest, MissingMessagePrintsTheReportButLeavesTheCode) {
  nlprintf(4711);
  ASSERT_EQ(printed().size(), 1u);
  EXPECT_NE(printed()[0].second.find("Message No 4711 could not be found."), std::string::npos);
  EXPECT_EQ(gRC->getMax(), 0);
}

TEST_F(NlPrintTest, InterfaceLibraryPrintsNothingButRaisesTheCode) {
  nlsGlobalObject.cliType = ctCLAPI;
  nlprintf(1107, "X");
  EXPECT_TRUE(printed().empty());
  EXPECT_EQ(gRC->getMax(), 12);

  std::string path = dir.file("out.txt");
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  nlfprintf(f, 1125, "'abc");
  nlfprintf(stderr, 1125, "'def");
  fclose(f);
  EXPECT_EQ(testsupport::readFile(path), "QBS1125E Unmatched quotes in ''abc'.\n");
}

TEST_F(NlPrintTest, FprintfRaisesTheCodeEvenWithoutText) {
  std::string path = dir.file("out.txt");
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  nlfprintf(f, 1159);  // no entry, but a number that raises to 4
  fclose(f);
  EXPECT_EQ(testsupport::readFile(path), "");
  EXPECT_EQ(gRC->getMax(), 4);
}

// A set-up that found no English catalogue is not taken as done: the next
// call tries again and fails again instead of answering 0.
TEST_F(NlPrintTest, FailedNlinitIsNotTakenAsDone) {
  testsupport::TempDir empty;
  nlsReturnInfo_t info{};
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(nlinit("en_US", 10, "rvqerror.log", empty.path().c_str(), "rvqsched.log", 0, 'D', 0,
                     'D', ctCLBackup, 1, 1, 1, &info, nullptr),
              610)
        << attempt;
    EXPECT_EQ(nlsGlobalObject.initialised, 0) << attempt;
  }
}

TEST_F(NlPrintTest, NlinitValidatesAndKeepsTheFirstCatalogues) {
  nlsReturnInfo_t info{};
  int flagsBefore = msgReposCodepage;
  setDateFmt(1);
  EXPECT_EQ(nlinit("", 10, "rvqerror.log", nlstest::builtInstallDir().c_str(), "rvqsched.log", 0,
                   'D', 0, 'D', ctCLBackup, 3, 1, 1, &info, nullptr),
            610);
  EXPECT_EQ(msgReposCodepage, flagsBefore);
  EXPECT_EQ(nlsGlobalObject.initialised, 0);
  EXPECT_STREQ(date_fmt_str, "%m/%d/%Y");

  TEST_ANSINLSREPOS.set = 1;
  EXPECT_EQ(nlinit("en_US", 10, "rvqerror.log", nlstest::builtInstallDir().c_str(), "rvqsched.log",
                   30, 'S', 5, 'D', ctCLBackup, 3, 2, 1, &info, nullptr),
            0);
  TEST_ANSINLSREPOS.set = 0;
  EXPECT_EQ(msgReposCodepage, 0);
  EXPECT_EQ(nlsGlobalObject.initialised, 1);
  EXPECT_STREQ(info.language, "en_US");
  EXPECT_EQ(info.dateFmt, 3u);
  EXPECT_STREQ(date_fmt_str, "%Y-%m-%d");
  EXPECT_STREQ(nlsGlobalObject.schedLogName, "rvqsched.log");
  EXPECT_EQ(nlsGlobalObject.schedRetainDays, 30);
  EXPECT_EQ(nlsGlobalObject.schedRetainMode, 'S');
  nl_catd local = nlsGlobalObject.localCat;

  // A second nlinit takes the new formats but keeps the catalogues.
  EXPECT_EQ(nlinit(L"de_DE", 10, L"rvqerror.log", L"/nowhere", L"rvqsched.log", 30, 'S', 5, 'D',
                   ctCLBackup, 4, 2, 1, &info, nullptr),
            0);
  EXPECT_EQ(nlsGlobalObject.localCat, local);
  EXPECT_STREQ(date_fmt_str, "%d.%m.%Y");
  nlprintf(1107, "X");
  EXPECT_EQ(printed().back().second, "QBS1107E The option 'X' is not valid or has no value.\n");

  nlterm();
  EXPECT_EQ(nlsGlobalObject.initialised, 0);
  EXPECT_EQ(nls_mutex, nullptr);
  printed().clear();
  nlprintf(1107, "X");  // nothing between nlterm and a new set-up
  EXPECT_TRUE(printed().empty());
  setDateFmt(1);
}

TEST(NlPrintObject, WithoutOutputFunctionsEverySeverityGoesToStandardOutput) {
  newNlsGlobalObject(nullptr, 0);
  for (int s = 0; s < NLS_SEV_COUNT; ++s) EXPECT_EQ(nlsGlobalObject.outFuncs[s], &outDeflt) << s;
  EXPECT_EQ(nlsGlobalObject.schedLineStart, 1);
  EXPECT_EQ(nlsGlobalObject.localCat, (nl_catd)-1);
  nlsOutFunc_t some[NLS_SEV_COUNT] = {};
  some[6] = nlstest::record<6>;
  newNlsGlobalObject(some, 0);
  EXPECT_EQ(nlsGlobalObject.outFuncs[6], nlstest::record<6>);
  EXPECT_EQ(nlsGlobalObject.outFuncs[5], &outDeflt);
  destroyNlsGlobalObject();
}

}  // namespace
