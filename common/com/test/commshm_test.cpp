#include "common/com/commshm.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "common/com/commobj.h"
#include "common/mem/rvqmem.h"
#include "common/testsupport/ipcguard.h"
#include "common/testsupport/watchdog.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psshm.h"
#include "common/ut/fifo.h"

namespace {

const auto* const kLeakCheck = ::testing::AddGlobalTestEnvironment(new testsupport::IpcLeakCheck);

using testsupport::ipcPut;
bool qtake(int qid, ShmMsgBody* body) { return testsupport::ipcTake(qid, body, false); }

// An open endpoint built by hand: four private queues, a segment of two
// buffers, the transport record as an open leaves it, and the control
// connection as one end of a socket pair whose other end plays the server.
class ShmMethod : public ::testing::Test {
 protected:
  static constexpr size_t kSeg = 2 * size_t{SHM_BUFFER_SIZE};

  void SetUp() override {
    ASSERT_EQ(ShmInit(3), 0);  // the transport's hooks into this layer
    seg = shmget(IPC_PRIVATE, kSeg, IPC_CREAT | 0600);
    guard.segment(seg);
    ASSERT_GE(seg, 0);
    base = static_cast<unsigned char*>(shmat(seg, nullptr, 0));
    ASSERT_NE(base, reinterpret_cast<unsigned char*>(-1));
    gv = static_cast<SHM_GV*>(dsCalloc(1, sizeof(SHM_GV)));
    gv->serverPool = static_cast<BUFFERPOOL*>(dsMalloc(sizeof(BUFFERPOOL)));
    gv->clientPool = static_cast<BUFFERPOOL*>(dsMalloc(sizeof(BUFFERPOOL)));
    for (int* q : {&gv->serverPool->fullQid, &gv->serverPool->emptyQid, &gv->clientPool->fullQid,
                   &gv->clientPool->emptyQid}) {
      *q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
      guard.queue(*q);
      ASSERT_GE(*q, 0);
    }
    queues = {gv->serverPool->fullQid, gv->serverPool->emptyQid, gv->clientPool->fullQid,
              gv->clientPool->emptyQid};
    gv->base = base;
    gv->segSize = kSeg;
    gv->bufSize = SHM_BUFFER_SIZE;
    gv->protocol = SHM_PROTOCOL_2;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    comm.shmSocket = fds[0];
    comm.shmGV = gv;
    freeQ = newfifoObject();
    gv->freeBuffers = freeQ;
    // Every queue wait below finds its message there; should one not, the
    // queues go and the wait ends.
    dog.reset(new testsupport::Watchdog(20000, [q = queues] {
      for (int id : q) msgctl(id, IPC_RMID, nullptr);
    }));
  }
  void TearDown() override {
    if (dog) EXPECT_FALSE(dog->finish()) << "a queue wait found nothing";
    comm.broken = 1;  // no server here to answer the close exchange
    ShmClose(&comm);  // frees the record, detaches the segment, closes fds[0]
    if (fds[1] >= 0) close(fds[1]);
    if (freeQ) deletefifoObject(freeQ);
  }

  testsupport::IpcGuard guard;
  int seg = -1;
  unsigned char* base = nullptr;
  SHM_GV* gv = nullptr;
  std::vector<int> queues;  // server full, server empty, client full, client empty
  int fds[2] = {-1, -1};
  fifoObject* freeQ = nullptr;
  Comm_p comm;
  std::unique_ptr<testsupport::Watchdog> dog;
};

TEST_F(ShmMethod, WholeBufferReceiveLendsTheBufferAndHandsAFreeOneBack) {
  struct Case {
    const char* what;
    void* freeEntry;  // what the free-buffer queue holds
    int rc;
  };
  const Case kCases[] = {
      {"a free buffer", nullptr, 0},
      {"only the end mark", DEATHTOKEN, RC_SHM_EXCHANGE},
  };
  for (const Case& c : kCases) {
    gv->failed = 0;
    unsigned char* second = base + SHM_BUFFER_SIZE;
    freeQ->fifoQinsert(freeQ, c.freeEntry != nullptr ? c.freeEntry : second);
    memcpy(base, "\x00\x04\x1e\xa5", 4);
    ASSERT_TRUE(ipcPut(queues[0], {0, 0, SHM_BUFFER_SIZE, 4}));
    unsigned char* lent = nullptr;
    comm.lentHolder = &lent;
    unsigned char* got = nullptr;
    EXPECT_EQ(ShmRecvBuff(&comm, &got), c.rc) << c.what;
    ShmMsgBody back{};
    if (c.rc == 0) {
      EXPECT_EQ(got, base) << c.what;
      EXPECT_EQ(lent, base) << c.what << ": the owner's holder has it";
      ASSERT_TRUE(qtake(queues[1], &back)) << c.what;
      EXPECT_EQ(back.offset, SHM_BUFFER_SIZE) << c.what << ": the free buffer goes to the server";
      EXPECT_EQ(back.length, 0u);
    } else {
      EXPECT_EQ(lent, nullptr) << c.what;
      EXPECT_FALSE(qtake(queues[1], &back)) << c.what;
      void* entry = nullptr;
      ASSERT_EQ(freeQ->fifoQreturnNumEntries(freeQ), 1) << c.what << ": the end mark stays";
      freeQ->fifoQget(freeQ, &entry);
      EXPECT_EQ(entry, DEATHTOKEN);
    }
  }
}

TEST_F(ShmMethod, TransportFailuresGive451) {
  gv->failed = 1;  // as after any failed queue operation
  unsigned char buf[8] = {};
  unsigned char* got = nullptr;
  EXPECT_EQ(ShmWrite(&comm, buf, 8), RC_SHM_EXCHANGE);
  EXPECT_EQ(ShmFlush(&comm, nullptr, 0), RC_SHM_EXCHANGE);
  EXPECT_EQ(ShmRead(&comm, buf, 8), RC_SHM_EXCHANGE);
  EXPECT_EQ(ShmRecvBuff(&comm, &got), RC_SHM_EXCHANGE);
}

TEST_F(ShmMethod, ReadGivesZeroOnceAllBytesAreIn) {
  memcpy(base, "abcdef", 6);
  ASSERT_TRUE(ipcPut(queues[0], {0, 0, SHM_BUFFER_SIZE, 6}));
  unsigned char buf[6] = {};
  EXPECT_EQ(ShmRead(&comm, buf, 6), 0) << "the count of the transport is not passed on";
  EXPECT_EQ(memcmp(buf, "abcdef", 6), 0);
}

TEST_F(ShmMethod, BrokenConnectionClosesWithoutTheExchange) {
  for (unsigned char broken : {0, 1}) {
    SCOPED_TRACE(broken);
    if (broken) {
      // A fresh endpoint over the same objects for the second round.
      TearDown();
      SetUp();
    }
    // The server's close word is there already: an orderly close echoes it
    // and leaves the queues to the server.
    const uint32_t word = 0xC105E;
    ASSERT_EQ(write(fds[1], &word, sizeof word), static_cast<ssize_t>(sizeof word));
    comm.broken = broken;
    EXPECT_EQ(ShmClose(&comm), 0);
    EXPECT_EQ(comm.shmGV, nullptr);
    uint32_t echo = 0;
    ssize_t n = recv(fds[1], &echo, sizeof echo, MSG_DONTWAIT);
    if (broken) {
      EXPECT_NE(n, static_cast<ssize_t>(sizeof echo)) << "no echo";
      for (int q : queues) EXPECT_FALSE(testsupport::ipcQueueExists(q)) << q;
    } else {
      EXPECT_EQ(n, static_cast<ssize_t>(sizeof echo));
      EXPECT_EQ(echo, word);
      for (int q : queues) EXPECT_TRUE(testsupport::ipcQueueExists(q)) << q;
    }
    comm.broken = 0;
  }
}

}  // namespace
