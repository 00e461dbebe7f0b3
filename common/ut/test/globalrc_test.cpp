/*
 * Checks how message numbers become return-code levels (0, 4, 8 or 12) and how one shared object
 * keeps the highest level for the command, the macro and the whole run. Levels come from the
 * severity in the message catalogue, so the fixture opens the message system before it touches the
 * object. The object outlives a single test, which is why each fixture test begins by clearing all
 * three scopes.
 */
#include "common/ut/globalrc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/nls/nlprint.h"
#include "common/ut/testflags.h"

namespace {

std::string installDir() {
  const char* b = getenv("RVQ_TEST_BUILD_DIR");
  return b ? std::string(b) + "/common/nls" : std::string();
}

void quiet(char*) {}

class GlobalRCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One silent sink for each severity keeps the messages out of the test output.
    nlsOutFunc_t outs[NLS_SEV_COUNT] = {quiet, quiet, quiet, quiet, quiet,
                                        quiet, quiet, quiet, quiet};
    newNlsGlobalObject(outs, 0);
    ASSERT_EQ(
        nlsGlobalObject.initMsgSys(nullptr, nullptr, ctCLBackup, 10, installDir().c_str(), nullptr),
        0)
        << "catalogue under " << installDir();
    rc = GlobalRC::Instance();
    rc->clearAllRC();
  }
  void TearDown() override {
    nlsGlobalObject.termMsgSys();
    destroyNlsGlobalObject();
  }
  GlobalRC* rc = nullptr;
};

TEST_F(GlobalRCTest, LevelsByNumberAndSeverity) {
  struct Case {
    int msg;
    int level;
  };
  const Case cases[] = {
      {1107, 12},                        // E
      {2804, 8},                         // W
      {2218, 0},                         // I
      {11143, 0},                        // Z
      {1086, 4},  {14987, 4}, {326, 4},  // the listed numbers, whatever their letter
      {9999, 12}, {4711, 0},             // not in the catalogue
      {2046, 12},
  };
  for (const Case& c : cases) EXPECT_EQ(GlobalRC::msgLevel(c.msg), c.level) << c.msg;
}

TEST_F(GlobalRCTest, AuditLogFailureLevelFollowsTheTestFlag) {
  // Without the flag, 2046 counts as 12, as in the table above. With it set, the value 4 gives
  // level 4, and the value 0 gives 8.
  TEST_AUDITLOGRC.set = 1;
  TEST_AUDITLOGRC.value = 4;
  EXPECT_EQ(GlobalRC::msgLevel(2046), 4);
  TEST_AUDITLOGRC.value = 0;
  EXPECT_EQ(GlobalRC::msgLevel(2046), 8);
  // The flag is process-wide: left set, it would change the level of 2046 for later tests.
  TEST_AUDITLOGRC.set = 0;
}

TEST_F(GlobalRCTest, RaisingNeverLowersAndReportsChange) {
  EXPECT_EQ(rc->set(1107), 1);
  EXPECT_EQ(rc->set(2804), 0);  // W after E leaves 12
  EXPECT_EQ(rc->get(), 12);
  EXPECT_EQ(rc->getMacroMax(), 12);
  EXPECT_EQ(rc->getMax(), 12);
  EXPECT_EQ(rc->set(1107), 0);  // equal changes nothing
}

// The raises of a lost connection's messages (1005 E, 1809 W) wait in an
// open hold: dropped when the command recovered, applied when it did not;
// any other raise counts at once, and after the hold the loss counts again.
TEST_F(GlobalRCTest, AConnectionLossCountsOnlyWhenTheCommandDidNotRecover) {
  struct Case {
    // With a count of 0 the held raises are dropped and the 8 from 2804 remains. With a count of 1
    // they are applied and lift all scopes to 12.
    int count;
    int want;
  } const kCases[] = {{0, 8}, {1, 12}};
  for (const Case& c : kCases) {
    rc->clearAllRC();
    ASSERT_EQ(rc->holdConnLoss(), 1);
    EXPECT_EQ(rc->holdConnLoss(), 0);  // one hold at a time
    EXPECT_EQ(rc->set(1005), 0);
    EXPECT_EQ(rc->set(1809), 0);
    EXPECT_EQ(rc->getMax(), 0);
    EXPECT_EQ(rc->set(2804), 1);
    rc->settleConnLoss(c.count);
    EXPECT_EQ(rc->get(), c.want) << c.count;
    EXPECT_EQ(rc->getMacroMax(), c.want) << c.count;
    EXPECT_EQ(rc->getMax(), c.want) << c.count;
    // After a dropped loss the level is 8, so 1005 raises it and returns 1. After an applied one
    // it is 12 already, and the call returns 0.
    EXPECT_EQ(rc->set(1005), 12 > c.want ? 1 : 0);
    EXPECT_EQ(rc->getMax(), 12);
  }
}

TEST_F(GlobalRCTest, CommandMacroAndRunScopes) {
  EXPECT_EQ(rc->set(1086), 1);
  EXPECT_EQ(rc->get(), 4);
  rc->set(1107);
  // Clears the command's level only. clearMacroRC below clears the command and the macro, and
  // clearAllRC also clears the run.
  EXPECT_EQ(rc->clearRC(), 1);
  EXPECT_EQ(rc->get(), 0);
  EXPECT_EQ(rc->getMacroMax(), 12);
  EXPECT_EQ(rc->getMax(), 12);
  EXPECT_EQ(rc->set(2218), 0);  // information leaves rc at 0
  EXPECT_EQ(rc->get(), 0);
  EXPECT_EQ(rc->set(2804), 1);
  EXPECT_EQ(rc->get(), 8);
  EXPECT_EQ(rc->clearMacroRC(), 1);
  EXPECT_EQ(rc->get(), 0);
  EXPECT_EQ(rc->getMacroMax(), 0);
  EXPECT_EQ(rc->getMax(), 12);
  EXPECT_EQ(rc->clearAllRC(), 1);
  EXPECT_EQ(rc->getMax(), 0);
}

TEST_F(GlobalRCTest, WithoutMessageSystemMessagesCountAsErrors) {
  // TearDown calls this a second time, so ending a message system that has already ended must be
  // harmless. 2218 was level 0 while the catalogue was open.
  nlsGlobalObject.termMsgSys();
  EXPECT_EQ(GlobalRC::msgLevel(2218), 12);
}

TEST(GlobalRCInstance, DestructorClearsTheInstance) {
  GlobalRC* a = GlobalRC::Instance();
  EXPECT_EQ(GlobalRC::Instance(), a);
  delete a;
  EXPECT_EQ(GlobalRC::instanceP, nullptr);
  // The global shortcut may point at the object just deleted.
  if (gRC == a) gRC = nullptr;
  GlobalRC* b = GlobalRC::Instance();
  EXPECT_EQ(b->getMax(), 0);
}

}  // namespace
