/*
 * Exercises the method-independent part of an endpoint: creation, the generic operations when no
 * method is loaded, copying, the global hooks, and the buffer pool. The pool tests set poolCount
 * and the ownership fields first, then call allocateBufferPool, circulate buffers through
 * comGetBuff and comRetBuff, and release them with deallocateBufferPool. The free buffers sit in
 * the queue shmFreeBuffers, for heap pools as well as for a shared memory segment, and DEATHTOKEN
 * in that queue is an end mark, not a buffer.
 */
#include "common/com/commobj.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "common/mem/mempool.h"
#include "common/thrd/psthread.h"
#include "common/ut/fifo.h"

namespace {

class CommObjTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    commMutexInit();
    commInitGlobalFuncTable();
    pool = rvqpCreate(4, "commobj_test", __LINE__);
    ASSERT_GE(pool, 0);
    comm = commNewCommMethod(pool);
    ASSERT_NE(comm, nullptr);
  }
  void TearDown() override {
    // A test that stopped early may have left keepPool set, and the release below would then keep
    // the buffers. It must also come before rvqpDestroy, since the endpoint itself lives in that
    // memory pool.
    comm->keepPool = 0;
    deallocateBufferPool(comm);
    rvqpDestroy(pool, "commobj_test", __LINE__);
    commInitGlobalFuncTable();
  }
  int pool = -1;
  Comm_p* comm = nullptr;
};

TEST_F(CommObjTest, NewEndpointIsClearedWithItsGenericOperations) {
  EXPECT_EQ(comm->memPool, pool);
  EXPECT_EQ(commGetCommInfo(comm), comm->info);
  EXPECT_EQ(sizeofCommInfo(), 260);
  for (unsigned char b : comm->info) ASSERT_EQ(b, 0);
  EXPECT_EQ(comm->commFunc.commOpen, commOpen);
  EXPECT_EQ(comm->commFunc.commGetLastError, commGetLastError);
  EXPECT_NE(comm->commFunc.commLoad, nullptr);
  EXPECT_EQ(comm->methods.open, nullptr);
  EXPECT_EQ(comm->shmFreeBuffers, nullptr);
  EXPECT_EQ(commDestroyCommMethod(comm), 0);
}

TEST_F(CommObjTest, MissingMethodFunctionsAnswerWithoutACall) {
  unsigned char buf[8] = {};
  // Starts at a value the call does not give, so the -1 below is known to have been written.
  int available = 7;
  EXPECT_EQ(commReadAvailable(comm, buf, sizeof buf, &available), 0);
  EXPECT_EQ(available, -1);
  EXPECT_EQ(commRead(comm, buf, sizeof buf), 0);
  EXPECT_EQ(commWrite(comm, buf, sizeof buf), 0);
  EXPECT_EQ(commOpen(comm), 0);
  EXPECT_EQ(commGetBuff(comm), nullptr);
  int value = 0;
  // Unlike the other operations, the option calls answer 1 without a method, the same code a
  // method gives for an option it knows.
  EXPECT_EQ(commSetCommOption(comm, 0, &value), 1);
  EXPECT_EQ(commGetCommOption(comm, 0, &value), 1);
  EXPECT_EQ(commGetLastError(comm), 0);
}

TEST_F(CommObjTest, CopyTakesThePrivateAreaTheInfoBlockAndTheSockets) {
  Comm_p* other = commNewCommMethod(pool);
  ASSERT_NE(other, nullptr);
  // The first and last bytes are marked so that a copy that is too short or shifted shows up.
  comm->methodPriv[0] = 1;
  comm->methodPriv[COMM_PRIV_SIZE - 1] = 2;
  comm->info[COMM_INFO_SIZE - 1] = 3;
  comm->method = 6;
  comm->sockV4 = 11;
  comm->useV4 = 1;
  comm->sockV6 = 12;
  comm->useV6 = 1;
  comm->sockFns.tcpAccept = [](Comm_p*, Comm_p*, sockaddr_in*, socklen_t*, sockaddr_in6*,
                               socklen_t*) { return 7; };
  commCopyComm(comm, other);
  EXPECT_EQ(other->sockV4, 11);
  EXPECT_EQ(other->useV4, 1);
  EXPECT_EQ(other->sockV6, 12);
  EXPECT_EQ(other->useV6, 1);
  ASSERT_NE(other->sockFns.tcpAccept, nullptr);
  EXPECT_EQ(other->sockFns.tcpAccept(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 7);
  EXPECT_EQ(other->methodPriv[0], 1);
  EXPECT_EQ(other->methodPriv[COMM_PRIV_SIZE - 1], 2);
  EXPECT_EQ(other->info[COMM_INFO_SIZE - 1], 3);
  // The source has method 6, yet the copy's number stays 0: the method is not part of what is
  // copied.
  EXPECT_EQ(other->method, 0);
}

std::vector<int> hookCalls;
// The result encodes the method, 43 for method 3, so a caller's return value shows which hook ran.
int recordHook(int method) {
  hookCalls.push_back(method);
  return 40 + method;
}

TEST_F(CommObjTest, HooksInstallOnceAndTerminateRunsEachMethodInOrder) {
  hookCalls.clear();
  EXPECT_EQ(commInstallGlobalFunc(3, commGlobalInit, recordHook), 1);
  // A hook that is already installed stays, and the second attempt reports 0.
  EXPECT_EQ(commInstallGlobalFunc(3, commGlobalInit, recordHook), 0);
  EXPECT_EQ(commCallGlobalFunc(3, commGlobalInit), 43);
  EXPECT_EQ(commCallGlobalFunc(4, commGlobalInit), 0);
  EXPECT_EQ(commInit(3), 43);
  // Installed as 6, 1, 5 but expected to run as 1, 5, 6: the order follows the method number, not
  // the installation.
  for (int m : {6, 1, 5}) EXPECT_EQ(commInstallGlobalFunc(m, commGlobalTerminate_, recordHook), 1);
  // The two init calls above each recorded a 3, which must not count towards the terminate order.
  hookCalls.clear();
  commGlobalTerminate();
  EXPECT_EQ(hookCalls, (std::vector<int>{1, 5, 6}));
  EXPECT_EQ(commInstallGlobalFunc(7, commGlobalInit, recordHook), 0);
}

TEST_F(CommObjTest, HeapPoolCirculatesItsBuffers) {
  comm->poolCount = 2;
  // The second argument adds to poolCount: 2 + 1 gives the three buffers counted below, while a 0
  // gives just two.
  ASSERT_EQ(allocateBufferPool(comm, 1), 0);
  fifoObject* q = comm->shmFreeBuffers;
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 3);
  std::set<unsigned char*> seen;
  for (int i = 0; i < 3; ++i) {
    unsigned char* b = comGetBuff(comm);
    ASSERT_NE(b, nullptr);
    b[COMM_BUFFER_SIZE - 1] = 1;  // the whole buffer is ours (ASan checks)
    // A set, so a buffer handed out twice would leave fewer than three entries.
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 3u);
  for (unsigned char* b : seen) comRetBuff(comm, b);
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 3);
}

TEST_F(CommObjTest, ReopenDropsEndMarksAndAMarkYieldsNoBuffer) {
  comm->poolCount = 2;
  ASSERT_EQ(allocateBufferPool(comm, 0), 0);
  fifoObject* q = comm->shmFreeBuffers;
  q->fifoQinsert(q, DEATHTOKEN);
  ASSERT_EQ(q->fifoQreturnNumEntries(q), 3);
  // The mark had raised the count from 2 to 3; allocating again keeps the same queue and its two
  // buffers and removes just the mark.
  ASSERT_EQ(allocateBufferPool(comm, 0), 0);  // the reopened endpoint
  EXPECT_EQ(comm->shmFreeBuffers, q);
  ASSERT_EQ(q->fifoQreturnNumEntries(q), 2);
  unsigned char* a = comGetBuff(comm);
  unsigned char* b = comGetBuff(comm);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(a, DEATHTOKEN);
  EXPECT_NE(b, DEATHTOKEN);
  comRetBuff(comm, a);
  // Buffer a is already queued, so the null below shows that the pushed mark is met ahead of it.
  q->fifoQpush(q, DEATHTOKEN, 1);
  EXPECT_EQ(comGetBuff(comm), nullptr);
  comRetBuff(comm, b);
}

TEST_F(CommObjTest, KeptPoolIsNotReleasedAndALentBufferGoesWithTheHeapPool) {
  unsigned char* lent = nullptr;
  // The holder is the variable in which the user keeps a buffer that is out of the queue. The
  // release finds the buffer through it, frees it and sets the variable to null.
  comm->lentHolder = &lent;
  comm->poolCount = 2;
  ASSERT_EQ(allocateBufferPool(comm, 0), 0);
  lent = comGetBuff(comm);
  ASSERT_NE(lent, nullptr);
  comm->keepPool = 1;
  deallocateBufferPool(comm);
  EXPECT_NE(comm->shmFreeBuffers, nullptr);
  comm->keepPool = 0;
  deallocateBufferPool(comm);  // ASan's leak check sees every buffer freed
  EXPECT_EQ(comm->shmFreeBuffers, nullptr);
  EXPECT_EQ(lent, nullptr);
}

TEST_F(CommObjTest, SharedMemoryPoolIsOneSegmentSlicedInOrder) {
  // Selects one shared memory segment instead of separate heap buffers; buffer i then starts at
  // shmAddr + i * COMM_BUFFER_SIZE.
  comm->shmClientOwned = 1;
  comm->poolCount = 2;
  ASSERT_EQ(allocateBufferPool(comm, 0), 0);
  ASSERT_NE(comm->shmId, -1);
  ASSERT_NE(comm->shmAddr, nullptr);
  unsigned char* first = comGetBuff(comm);
  unsigned char* second = comGetBuff(comm);
  EXPECT_EQ(first, comm->shmAddr);
  EXPECT_EQ(second, comm->shmAddr + COMM_BUFFER_SIZE);
  second[COMM_BUFFER_SIZE - 1] = 1;
  comRetBuff(comm, second);
  comRetBuff(comm, first);
  deallocateBufferPool(comm);
  EXPECT_EQ(comm->shmId, -1);
  EXPECT_EQ(comm->shmFreeBuffers, nullptr);
}

}  // namespace
