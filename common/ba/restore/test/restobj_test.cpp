/*
 * Exercises the restore object by itself, from creation through its message fields and memory pool
 * to deletion. Every test starts from a new session built on its own options, then creates restore
 * objects on that session and deletes them before the fixture takes the session down. Tests that
 * inspect fields cast the object to RestorePrivObject_t, while the others keep the untyped pointer
 * and go through the rm functions. The last test is the one that runs threads: several objects
 * feed one list through one lock.
 */
#include "common/ba/restore/restobj.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/com/session.h"
#include "common/mem/mempool.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/thrd/psthread.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/ut/dfcglist.h"

namespace {

class RestoreObjTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the thread mode is set before any session
  // exists.
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    sessGlobalInit();
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    sess = new_SessionObject(opts, 0);
    ASSERT_NE(sess, nullptr);
  }
  // Undoes SetUp in reverse, so the options outlive the session that was created with them.
  void TearDown() override {
    delete_SessionObject(sess);
    sessGlobalDestroy();
    delete opts;
  }
  clientOptions* opts = nullptr;
  Sess_o* sess = nullptr;
};

TEST_F(RestoreObjTest, CreationSizesTheBufferAndChoosesTheMediaWaitAnswer) {
  struct Case {
    int largeBuffers, tapePrompt, verbose;
    unsigned wantBuf;
    int wantWait;
  };
  // Prompting needs both options: TAPEPROMPT 1 with VERBOSE 0 stays quiet, and VERBOSE 4 beside it
  // turns the answer to RM_WAIT_PROMPT. The large-buffer row changes the size alone.
  const Case kCases[] = {
      {0, 0, 0, RM_DATABUF_SIZE, RM_WAIT_QUIET},
      {1, 0, 0, 1048564, RM_WAIT_QUIET},
      {0, 1, 0, RM_DATABUF_SIZE, RM_WAIT_QUIET},
      {0, 1, 4, RM_DATABUF_SIZE, RM_WAIT_PROMPT},
  };
  for (const Case& c : kCases) {
    sessSetBool(sess, SESS_LARGE_BUFFERS, c.largeBuffers);
    opts->opt.TAPEPROMPT = c.tapePrompt;
    opts->opt.VERBOSE = c.verbose;
    int user = 0;
    auto* ro = static_cast<RestorePrivObject_t*>(new_RestoreObj(sess, RP_ARCHIVE, nullptr, &user));
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(ro->dataBufSize, c.wantBuf);
    ro->dataBufP[c.wantBuf - 1] = 1;  // ASan: the whole buffer is there
    EXPECT_EQ(ro->waitMsgMode, c.wantWait);
    EXPECT_EQ(ro->memPool, -1);
    EXPECT_EQ(ro->activeState, RM_STATE_ACTIVE);
    EXPECT_EQ(ro->rpType, RP_ARCHIVE);
    EXPECT_EQ(ro->cbUserDataP, &user);
    ASSERT_NE(ro->cbDataP, nullptr);
    EXPECT_EQ(ro->cbDataP->fsID, 0u);
    EXPECT_NE(ro->expandP, nullptr);
    delete_RestoreObj(ro);
  }
  delete_RestoreObj(nullptr);
}

TEST_F(RestoreObjTest, DestroyingThePoolReleasesTheListNamesAndKeepsTheObjectUsable) {
  auto* ro = static_cast<RestorePrivObject_t*>(new_RestoreObj(sess, RP_BACKUP, nullptr, nullptr));
  ASSERT_NE(ro, nullptr);
  // A new object has -1 here, meaning no pool, so the test supplies a real one for the table's
  // names and the link groups to come from.
  ro->memPool = rvqpCreate(0, __FILE__, __LINE__);
  ro->nameTableP = hsCreateHashTable(64);
  int added = 0;
  ASSERT_NE(hsHashName(ro->nameTableP, ro->memPool, "/a/b", &added), nullptr);
  ro->linkGroupsP = mpAlloc(ro->memPool, 32);
  ro->linkCount = 3;
  ro->listCount = 2;  // entries of the list live in the pool too
  rmDestroyMemPool(ro);
  EXPECT_EQ(ro->memPool, -1);
  EXPECT_EQ(ro->nameTableP, nullptr);
  EXPECT_EQ(ro->linkGroupsP, nullptr);
  EXPECT_EQ(ro->linkCount, 0u);
  EXPECT_EQ(ro->listCount, 0u);
  delete_RestoreObj(ro);  // skips the pool that is already gone
}

TEST_F(RestoreObjTest, RebootAndRestartMessages) {
  void* ro = new_RestoreObj(sess, RP_BACKUP, nullptr, nullptr);
  ASSERT_NE(ro, nullptr);
  // A lower code must not replace a higher one: after 956, 957 and 956 again, the value read back
  // is still 957. Restart codes accumulate instead, so 1 followed by 4 reads back as 5.
  rmSetRebootMsg(ro, 956);
  rmSetRebootMsg(ro, 957);
  EXPECT_EQ(rmGetRebootMsg(ro), 957);
  rmSetRebootMsg(ro, 956);
  EXPECT_EQ(rmGetRebootMsg(ro), 957);
  rmSetRestartMsg(ro, 1);
  rmSetRestartMsg(ro, 4);
  EXPECT_EQ(rmGetReStartMsg(ro), 5u);
  EXPECT_EQ(rmGetListSize(ro), 0u);
  EXPECT_EQ(rmGetCommonMsg(ro), 0);
  delete_RestoreObj(ro);
}

TEST_F(RestoreObjTest, LanFreeStatisticsOnAnOrdinarySessionChangeNothing) {
  rCallBackData rec{};
  // The nonzero mark shows that the call neither clears nor overwrites the record, which a record
  // of zeros could not reveal.
  rec.lanFreeStats[2] = 7;
  EXPECT_EQ(rmGetLfStatsFromVS(sess, &rec), RC_OK);
  EXPECT_EQ(rec.lanFreeStats[0], 0u);
  EXPECT_EQ(rec.lanFreeStats[2], 7u);
}

TEST_F(RestoreObjTest, ObjectsOnSeveralThreadsShareTheParentAttributeListUnderItsLock) {
  DFcgLinkedList shared(nullptr);
  MutexDesc* lock = pkCreateMutex();
  ASSERT_NE(lock, nullptr);
  constexpr int kThreads = 4, kEach = 200;
  std::vector<void*> objs;
  for (int t = 0; t < kThreads; ++t) {
    void* ro = new_RestoreObj(sess, RP_BACKUP, nullptr, nullptr);
    ASSERT_NE(ro, nullptr);
    rmSetParentAttr(ro, &shared, lock);
    objs.push_back(ro);
  }
  // Only the addresses matter: each element is a distinct item for the list, and nothing reads its
  // value.
  static int marks[kThreads][kEach];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread uses its own object, leaving the list and its lock as what they share. All 4 *
      // 200 = 800 additions must be counted afterwards.
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(rmAddParentAttr(objs[t], &marks[t][i]), RC_OK);
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(shared.GetNumItems(), static_cast<unsigned>(kThreads * kEach));
  for (void* ro : objs) delete_RestoreObj(ro);
  pkDestroyMutex(lock);

  // Without a preceding rmSetParentAttr the object has no list to add to, so the call is refused
  // with RC_INVALID_PARM.
  void* lone = new_RestoreObj(sess, RP_BACKUP, nullptr, nullptr);
  EXPECT_EQ(rmAddParentAttr(lone, &marks[0][0]), RC_INVALID_PARM);
  delete_RestoreObj(lone);
}

}  // namespace
