#include "common/ba/objects/pibase.h"

#include <gtest/gtest.h>

#include "common/ba/objects/pisnapshot.h"
#include "common/ba/objects/test/fakesnappi.h"
#include "common/ba/status/taskstatus.h"
#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

class PIBaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
};

int countItems(DFcgLinkedList& l) { return static_cast<int>(l.GetNumItems()); }

// Without a snapshot plug-in, as on this platform, nothing can be chosen.
TEST_F(PIBaseTest, NoSnapshotPluginIsFoundWhereThePlatformTakesNoSnapshots) {
  DccPISnapshot w;
  DFcgLinkedList found(DccPISnapshot::cleanUpPluginInfo);
  piSnapInfo_t any{1, 0, 0, 0, 0, 0};
  EXPECT_EQ(w.queryForPIType(PI_TYPE_SNAPSHOT, &any, &found), RC_PI_NO_ENTRY);
  EXPECT_EQ(countItems(found), 0);
  EXPECT_EQ(w.shutdownSnapshot(0, 1), 0) << "a wrapper never bound has nothing to stop";
}

// The choice by criteria: only entries whose information meets them are
// added, in table order; unmatched criteria add nothing and answer 0.
TEST_F(PIBaseTest, QueryForPITypeAddsOnlyTheEntriesThatMeetTheCriteria) {
  fakesnap::FakeSnapPlugin pi({{1, 0, 2, 3, 0x2008, 0x1}, {1, 0, 1, 6, 0x1, 0x3}});
  struct Case {
    piSnapInfo_t wanted;
    std::vector<uint16_t> handles;
  } const kCases[] = {
      {{1, 0, 0, 0, 0, 0}, {1313, 1314}},       // any
      {{1, 0, 2, 3, 0x2000, 0}, {1313}},        // stack, provider and a function bit
      {{1, 0, 0, 0, 0, 0x2}, {1314}},           // a file-system bit
      {{1, 0, 3, 0, 0, 0}, {}},                 // no such stack position
      {{2, 0, 0, 0, 0, 0}, {}},                 // another structure version
      {{1, 0, 2, 3, 0x2008 | 0x10, 0}, {}},     // a function bit nobody has
  };
  for (const Case& c : kCases) {
    DccPISnapshot w;
    DFcgLinkedList found(DccPISnapshot::cleanUpPluginInfo);
    piSnapInfo_t wanted = c.wanted;
    ASSERT_EQ(w.queryForPIType(PI_TYPE_SNAPSHOT, &wanted, &found), 0);
    std::vector<uint16_t> got;
    for (unsigned i = 0; i < found.GetNumItems(); ++i)
      got.push_back(static_cast<pluginInfo*>(found.GetItemAt(i)->data)->piHandle);
    EXPECT_EQ(got, c.handles) << "stack " << c.wanted.stackPos << " fs " << c.wanted.fsMap;
  }
  DccPISnapshot w;
  EXPECT_EQ(w.queryForPIType(PI_TYPE_SNAPSHOT, nullptr, nullptr), RC_INVALID_PARM);
}

// The list answers -1 before the wrapper is bound and leaves the item the
// caller's; a second binding keeps the first; a delete that matches
// nothing is no failure.
TEST_F(PIBaseTest, ListAndBindingFollowTheInitialisedFlag) {
  fakesnap::FakeSnapPlugin pi({{1, 0, 2, 3, 0x2008, 0}, {1, 0, 2, 3, 0x2008, 0}});
  DccPISnapshot w;
  snapControl* early = fakesnap::newRecord("/home");
  EXPECT_EQ(w.addListItem(static_cast<void*>(early)), -1);
  EXPECT_EQ(w.getListItem(0), nullptr);
  EXPECT_EQ(w.addListItem(static_cast<void*>(nullptr)), RC_INVALID_PARM);

  pluginInfo first{PI_TYPE_SNAPSHOT, 1313, nullptr};
  pluginInfo second{PI_TYPE_SNAPSHOT, 1314, nullptr};
  EXPECT_EQ(w.setPIType(nullptr, nullptr), RC_INVALID_PARM);
  ASSERT_EQ(w.setPIType(&first, nullptr), 0);
  EXPECT_EQ(w.isInit(), 1);
  EXPECT_EQ(w.getPIType(), PI_TYPE_SNAPSHOT);
  EXPECT_EQ(w.setPIType(&second, nullptr), 0);
  EXPECT_EQ(pi.script.initCalls, 1) << "the second binding must not initialise another plug-in";

  ASSERT_EQ(w.addListItem(static_cast<void*>(early)), 0);
  EXPECT_EQ(w.getListItem(0), early);
  uint32_t none = 4711;
  DccPISnapshotHandleCompare byHandle;
  EXPECT_EQ(w.delListItem(&none, &byHandle), 0);
  EXPECT_EQ(w.getListItem(0), early) << "an unmatched delete leaves the list alone";
  EXPECT_EQ(w.delListItem(nullptr, &byHandle), -1);
  EXPECT_EQ(w.findListItem(const_cast<char*>("/home"), nullptr), nullptr);
  DccPISnapshotVolNameCompare byName;
  EXPECT_EQ(w.findListItem(const_cast<char*>("/home"), &byName), early);
  EXPECT_EQ(w.delListItem(const_cast<char*>("/home"), &byName), 0);
  EXPECT_EQ(w.getListItem(0), nullptr);
}

// The callback object borrows the caller's session: destroying the wrapper
// hands the tasklet back and leaves the session to its owner.
TEST_F(PIBaseTest, ACallersSessionOutlivesTheWrapper) {
  sessGlobalInit();
  auto* opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  Sess_o* sess = new_SessionObject(opts, 0);
  ASSERT_NE(sess, nullptr);
  auto* ts = new DccTaskStatus(sess, 1);
  ASSERT_EQ(ts->ccInitTaskStatus(0, nullptr, nullptr), 0);
  {
    DccPISnapshot w;
    EXPECT_EQ(w.prepareCallBack(sess), RC_INVALID_PARM) << "no task status yet";
    EXPECT_EQ(w.setCallBackTaskStatus(nullptr), RC_INVALID_PARM);
    EXPECT_EQ(w.setCallBackRoutine(nullptr), RC_INVALID_PARM);
    ASSERT_EQ(w.setCallBackTaskStatus(ts), 0);
    EXPECT_EQ(w.prepareCallBack(nullptr), RC_INVALID_PARM);
    ASSERT_EQ(w.prepareCallBack(sess), 0);
    EXPECT_EQ(w.getCallBack()->sessP, sess);
    EXPECT_NE(w.getCallBack()->tasklet, nullptr);
  }
  EXPECT_EQ(sessGetOptions(sess), opts) << "the session is still the caller's";
  delete ts;
  delete_SessionObject(sess);
  sessGlobalDestroy();
  delete opts;
}

}  // namespace
