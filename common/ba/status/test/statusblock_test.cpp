/*
 * Checks the status block's figures, its list of failed objects, its mini stats and the way
 * tasklet counts are folded into it. Most tests build a block, put values straight into its public
 * fields, call one method and read the result back. The failure tests go through ccAddFailure,
 * which needs the message catalogue that the fixture starts, and read the list through a helper
 * that turns it into plain values. Two tests pass a block's contents through a StatusBlock record,
 * where it matters who holds the failure list after each call.
 */
#include "common/ba/status/statusblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ba/status/ministat.h"
#include "common/ba/status/taskletstatus.h"
#include "common/testsupport/logtestutil.h"
#include "common/unx/rcodes.h"

namespace {

// A catalogue message taking the three name parts.
constexpr uint32_t kNameMsg = 14022;

// A copy of one list entry by value, so that whole lists can be compared with == and printed
// without touching the block's own objects.
struct Failure {
  uint32_t rc;
  uint32_t msgNum;
  std::string name;
  std::string text;
  bool operator==(const Failure& o) const {
    return rc == o.rc && msgNum == o.msgNum && name == o.name && text == o.text;
  }
};

// Walks the list from the first entry to the last and keeps that order, so comparing two results
// also compares the order in which failures were recorded. The list itself is not changed.
std::vector<Failure> failures(DFcgLinkedList* list) {
  std::vector<Failure> v;
  DFcgLinkedListIterator it(list);
  for (it.First(); !it.IsDone(); it.Next()) {
    auto* fo = static_cast<DccFailedObj*>(it.GetCurrentDataItem());
    v.push_back({fo->rc, fo->msgNum, fo->objName, fo->msgText});
  }
  return v;
}

class StatusBlockTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs ccAddFailure without a
  // catalogue.
  void SetUp() override { ASSERT_EQ(logtest::startMessages(), 0); }
  void TearDown() override { logtest::stopMessages(); }
};

TEST_F(StatusBlockTest, CompressRatioNotApplicableUntilFirstCalculation) {
  // The starting ratio depends on the function number given to the constructor: 5 starts as not
  // applicable, 1 starts at 0. With no bytes counted, the calculation settles on 0.
  DccStatusBlock restore(5, nullptr);
  EXPECT_EQ(restore.compressRatio, SB_RATIO_NOT_APPLICABLE);
  restore.ccCalcGeneralStats();
  EXPECT_EQ(restore.compressRatio, 0) << "nothing compressed";

  DccStatusBlock backup(1, nullptr);
  EXPECT_EQ(backup.compressRatio, 0);
  // The ratio is the percentage saved, not the percentage left: 1000 bytes cut to 250 saves 750,
  // which gives 75.
  backup.preCompressBytes = 1000;
  backup.postCompressBytes = 250;
  backup.ccCalcGeneralStats();
  EXPECT_EQ(backup.compressRatio, 75);
}

TEST_F(StatusBlockTest, ScheduleNameOnlyForANonEmptyText) {
  DccStatusBlock none(0, "");
  EXPECT_EQ(none.scheduleName, nullptr);
  DccStatusBlock named(0, "NIGHTLY");
  ASSERT_NE(named.scheduleName, nullptr);
  EXPECT_STREQ(named.scheduleName, "NIGHTLY");
}

TEST_F(StatusBlockTest, ElapsedTimeLeavesOutPromptWait) {
  DccStatusBlock block(0, nullptr);
  // 3600e6 microseconds is one hour. The block has existed for only a moment, so the difference
  // falls below zero, and the result must stay signed and not be held at 0.
  block.promptWaitUsec = 3600e6;
  block.ccCalcGeneralStats();
  EXPECT_LT(block.elapsedUsec, 0) << "an hour at prompts is taken off a short run";
}

TEST_F(StatusBlockTest, FailuresNotRecordedForChangedFileKeyAndExcludedDir) {
  DccStatusBlock block(0, nullptr);
  char fs[] = "/home", hl[] = "/u", ll[] = "/f";
  // All three codes go to the same block that later accepts 104, so the empty list is due to the
  // codes and not to the names or the message number.
  for (uint32_t rc : {153u, 159u, 185u}) block.ccAddFailure(0, rc, kNameMsg, fs, hl, ll);
  EXPECT_TRUE(failures(block.failedObjects()).empty());
  block.ccAddFailure(0, 104, kNameMsg, fs, hl, ll);
  auto v = failures(block.failedObjects());
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].rc, 104u);
  EXPECT_EQ(v[0].name, "/home/u/f");
  EXPECT_NE(v[0].text.find("/home/u/f"), std::string::npos) << v[0].text;
}

TEST_F(StatusBlockTest, FailureNames) {
  struct Case {
    cliFuncState_t funcState;
    const char* fs;
    const char* hl;
    const char* ll;
    const char* want;
  };
  // Operations 14 and 22 use the file space name alone, even when the other parts are given. For
  // the rest the parts are joined as they stand and a null part adds nothing. A file space of "/"
  // is dropped, since "/" + "/etc" + "/passwd" would otherwise begin with two slashes.
  const Case kCases[] = {
      {0, "/", "/etc", "/passwd", "/etc/passwd"},  // the root is not doubled
      {0, "/home", "/u", "/f", "/home/u/f"},
      {14, "/home", "/u", "/f", "/home"},          // whole-file-system operations
      {22, "/data", nullptr, nullptr, "/data"},
      {0, "/home", nullptr, "/f", "/home/f"},
  };
  for (const Case& c : kCases) {
    DccStatusBlock block(c.funcState, nullptr);
    block.ccAddFailure(c.funcState, 104, kNameMsg, const_cast<char*>(c.fs),
                       const_cast<char*>(c.hl), const_cast<char*>(c.ll));
    auto v = failures(block.failedObjects());
    ASSERT_EQ(v.size(), 1u) << c.want;
    EXPECT_EQ(v[0].name, c.want);
  }
}

TEST_F(StatusBlockTest, LongFailureNameIsCutWithEllipsis) {
  DccStatusBlock block(0, nullptr);
  std::string hl = "/" + std::string(2994, 'd');
  char fs[] = "/fs";
  char ll[] = "/ab";
  block.ccAddFailure(0, 104, kNameMsg, fs, hl.data(), ll);  // 3000 bytes in all
  auto v = failures(block.failedObjects());
  ASSERT_EQ(v.size(), 1u);
  ASSERT_EQ(v[0].name.size(), SB_FAILED_NAME_MAX);
  // The cut name keeps 2299 bytes and then adds three dots, 2302 in all. The kept bytes are "/fs",
  // one more slash and 2295 letters, so nothing of the low-level name is left.
  EXPECT_EQ(v[0].name.substr(0, 2299), ("/fs" + hl).substr(0, 2299));
  EXPECT_EQ(v[0].name.substr(2299), "...");
}

TEST_F(StatusBlockTest, UnknownMessageRecordsNothing) {
  DccStatusBlock block(0, nullptr);
  char fs[] = "/fs", hl[] = "/d", ll[] = "/f";
  // The return code 104 is one that other tests see recorded; only the message number differs, so
  // it alone keeps the entry out.
  block.ccAddFailure(0, 104, 1, fs, hl, ll);
  EXPECT_TRUE(failures(block.failedObjects()).empty());
}

// Gives a block recognisable figures and two failures that differ in code and in last name part,
// so a swapped or lost entry shows up in the comparison.
void fill(DccStatusBlock& b) {
  char fs[] = "/fs", hl[] = "/d", ll1[] = "/one", ll2[] = "/two";
  b.objectsExamined = 7;
  b.objectsCompleted = 5;
  b.objectsFailed = 2;
  // Larger than 32 bits can hold (4294967295), so a copy through a narrower type would change it.
  b.totalBytes = 123456789012ull;
  b.dataXferUsec = 42.5;
  b.preCompressBytes = 100;
  b.postCompressBytes = 60;
  b.srvfreeBytes = 9;
  b.addingToCache = dsTriSecond;
  b.promptWaitUsec = 11;
  b.elapTime.hour = 1;
  b.elapTime.min = 2;
  b.elapTime.sec = 3;
  std::strcpy(b.lastErrMsg, "last error");
  b.ccAddFailure(0, 104, kNameMsg, fs, hl, ll1);
  b.ccAddFailure(0, 106, kNameMsg, fs, hl, ll2);
}

TEST_F(StatusBlockTest, GetThenSetCarriesFiguresAndFailuresInOrder) {
  DccStatusBlock from(1, nullptr);
  fill(from);
  // The braces set failedObjs to null. ccGetStat appends to a list that is already there, so the
  // pointer must not start with a stray value.
  StatusBlock rec{};
  from.ccGetStat(&rec);
  ASSERT_NE(rec.failedObjs, nullptr);

  DccStatusBlock to(1, nullptr);
  to.ccSetStat(&rec);
  EXPECT_EQ(rec.failedObjs, nullptr) << "the record gives its list up";
  EXPECT_EQ(to.objectsExamined, 7u);
  EXPECT_EQ(to.objectsCompleted, 5u);
  EXPECT_EQ(to.objectsFailed, 2u);
  EXPECT_EQ(to.totalBytes, 123456789012ull);
  EXPECT_EQ(to.dataXferUsec, 42.5);
  EXPECT_EQ(to.postCompressBytes, 60u);
  EXPECT_EQ(to.srvfreeBytes, 9u);
  EXPECT_EQ(to.addingToCache, dsTriSecond);
  EXPECT_EQ(to.promptWaitUsec, 11);
  EXPECT_EQ(to.elapTime.hour, 1);
  EXPECT_EQ(to.elapTime.min, 2);
  EXPECT_EQ(to.elapTime.sec, 3);
  EXPECT_STREQ(to.lastErrMsg, "last error");
  // The source block still has its own failures after ccGetStat, so the record received copies.
  // Two empty lists would also compare equal, which is why the size is checked next.
  EXPECT_EQ(failures(to.failedObjects()), failures(from.failedObjects()));
  ASSERT_EQ(failures(to.failedObjects()).size(), 2u);
  EXPECT_EQ(failures(to.failedObjects())[1].name, "/fs/d/two");
}

TEST_F(StatusBlockTest, GetIntoARecordWithAListAppends) {
  DccStatusBlock from(1, nullptr);
  fill(from);
  StatusBlock rec{};
  from.ccGetStat(&rec);
  // Each call adds the block's two failures to the record's list, so 2 + 2 makes 4 and nothing is
  // replaced.
  from.ccGetStat(&rec);
  EXPECT_EQ(failures(rec.failedObjs).size(), 4u);
  DccStatusBlock to(1, nullptr);
  to.ccSetStat(&rec);  // frees the record's list
  EXPECT_EQ(failures(to.failedObjects()).size(), 4u);
}

TEST_F(StatusBlockTest, MiniStatsAreAddedAndDeletedByIdentity) {
  DccStatusBlock block(0, nullptr);
  DccMiniStat* a = block.ccAddMiniStat();
  DccMiniStat* b = block.ccAddMiniStat();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->percent, 0u);
  EXPECT_EQ(a->fsName[0], '\0');
  EXPECT_EQ(block.miniStats()->GetNumItems(), 2u);
  block.ccDeleteMiniStat(a);
  ASSERT_EQ(block.miniStats()->GetNumItems(), 1u);
  EXPECT_EQ(block.miniStats()->GetData(block.miniStats()->GetItemAt(0)), b);
  // This object was never handed out by the block and lives on the stack. Deletion looks for the
  // address in the list and leaves everything alone when it isn't there.
  DccMiniStat stranger;
  block.ccDeleteMiniStat(&stranger);
  EXPECT_EQ(block.miniStats()->GetNumItems(), 1u);
}

// Counts are added, the cache states replaced by the last tasklet's, and
// the tasklet's deltas start again from zero.
TEST_F(StatusBlockTest, FoldingAddsCountsReplacesStatesAndClearsDeltas) {
  DccStatusBlock block(0, nullptr);
  DccTaskletStatus a(nullptr, nullptr), b(nullptr, nullptr);
  // Several counters have another name in the block: assignedBytes goes to objectsAssignedBytes,
  // promptWaitTime to promptWaitUsec, and vsAgntDataBytesRecv to the field with a capital V.
  a.objectsExamined = 3;
  a.totalBytes = 1000;
  a.srvfreeBytes = 5;
  a.assignedBytes = 7;
  a.promptWaitTime = 2.5;
  a.addingToCache = dsTriSecond;
  b.objectsExamined = 4;
  b.totalBytes = 24;
  b.vsAgntDataBytesRecv = 9;
  b.addingToCache = dsTriFirst;
  block.ccAddDeltaStats(&a);
  EXPECT_EQ(block.addingToCache, dsTriSecond);
  block.ccAddDeltaStats(&b);
  EXPECT_EQ(block.objectsExamined, 7u);
  EXPECT_EQ(block.totalBytes, 1024u);
  EXPECT_EQ(block.srvfreeBytes, 5u);
  EXPECT_EQ(block.objectsAssignedBytes, 7u);
  EXPECT_EQ(block.VsAgntDataBytesRecv, 9u);
  EXPECT_EQ(block.promptWaitUsec, 2.5);
  EXPECT_EQ(block.addingToCache, dsTriFirst);
  EXPECT_EQ(a.objectsExamined, 0);
  EXPECT_EQ(a.totalBytes, 0u);
  block.ccAddDeltaStats(&a);
  EXPECT_EQ(block.objectsExamined, 7u) << "a second fold adds nothing";
}

}  // namespace
