// The program's shared-memory side: a client session over method 3, a
// client that leaves in the middle, and SIGTERM; each time the connection's
// segment and queues must exist only while it lives. Every wait has a
// watchdog that kills the server and removes its objects, so a failing test
// ends instead of hanging in a queue.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/ipcguard.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/threadutil.h"
#include "common/testsupport/watchdog.h"
#include "common/thrd/psthread.h"
#include "common/unxsvc/psshm.h"

namespace {

using testsupport::kWatchdogMs;
using testsupport::readWithWatchdog;
using testsupport::ServerProcess;

const auto* const kLeakCheck = ::testing::AddGlobalTestEnvironment(new testsupport::IpcLeakCheck);

// The ids of the server's log line "shm connection N: segment S queues A B C D".
struct ShmIds {
  int segment = -1;
  int queues[4] = {-1, -1, -1, -1};
  bool found() const { return segment >= 0; }
};

ShmIds idsInLog(const std::string& log) {
  ShmIds ids;
  size_t at = log.find(": segment ");
  if (at == std::string::npos) return ids;
  unsigned id;
  if (sscanf(log.c_str() + log.rfind("shm connection ", at), "shm connection %u: segment %d queues %d %d %d %d",
             &id, &ids.segment, &ids.queues[0], &ids.queues[1], &ids.queues[2],
             &ids.queues[3]) != 6)
    ids.segment = -1;
  return ids;
}

bool anyExists(const ShmIds& ids) {
  bool any = testsupport::ipcSegmentExists(ids.segment);
  for (int q : ids.queues) any = any || testsupport::ipcQueueExists(q);
  return any;
}

class SrvShm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    sessGlobalInit();
    commMutexInit();
    commInitGlobalFuncTable();
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    server.reset(new ServerProcess(RVQSERVER_PATH, dir, {"--shm-port", "0"}));
    ASSERT_GT(server->shmPort(), 0) << server->log();
    // Whatever a failing test waits in, this ends it: the server goes, and
    // with its objects gone every queue wait returns.
    dog.reset(new testsupport::Watchdog(kWatchdogMs, [this] {
      kill(server->pid(), SIGKILL);
      removeObjects();
    }));
  }
  void TearDown() override {
    bool fired = dog ? dog->finish() : false;
    EXPECT_FALSE(fired) << "the watchdog ended the test";
    if (sess != nullptr) delete_SessionObject(sess);
    removeObjects();
    server.reset();
    commInitGlobalFuncTable();
    sessGlobalDestroy();
    delete opts;
    logtest::stopMessages();
  }
  // Lists the server's objects with the guard once the log names them.
  ShmIds learnIds() {
    ShmIds ids;
    EXPECT_TRUE(testsupport::waitUntil([&] { return (ids = idsInLog(server->log())).found(); }))
        << server->log();
    guard.segment(ids.segment);
    for (int q : ids.queues) guard.queue(q);
    return ids;
  }
  void removeObjects() {
    if (!server) return;
    ShmIds ids = idsInLog(server->log());
    for (int q : ids.queues)
      if (q >= 0) msgctl(q, IPC_RMID, nullptr);
    if (ids.segment >= 0) shmctl(ids.segment, IPC_RMID, nullptr);
  }
  // A server session over shared memory to the server, opened.
  int openSession() {
    opts->opt.SHMPORT = server->shmPort();
    sess = new_SessionObject(opts, 1);
    if (sess == nullptr) return -1;
    sess->sessSetUint16(sess, SESS_COMM_METHOD, 3);
    int rc = sess->sessInit(sess);
    return rc != 0 ? rc : sess->sessOpen(sess);
  }

  testsupport::TempDir dir;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<testsupport::Watchdog> dog;
  testsupport::IpcGuard guard;
  clientOptions* opts = nullptr;
  Sess_o* sess = nullptr;
};

TEST_F(SrvShm, SessionIdentifiesOverSharedMemoryAndTheObjectsGoWithTheConnection) {
  ASSERT_EQ(openSession(), 0) << server->log();
  ShmIds ids = learnIds();
  ASSERT_TRUE(ids.found());

  // The objects are the client's alone while the connection lives.
  shmid_ds sd{};
  ASSERT_EQ(shmctl(ids.segment, IPC_STAT, &sd), 0);
  EXPECT_EQ(sd.shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(sd.shm_perm.uid, geteuid());
  for (int q : ids.queues) {
    msqid_ds md{};
    ASSERT_EQ(msgctl(q, IPC_STAT, &md), 0) << q;
    EXPECT_EQ(md.msg_perm.mode & 0777, 0600u) << q;
    EXPECT_EQ(md.msg_perm.uid, geteuid()) << q;
  }

  unsigned char* verb = sess->sessGetBufferP(sess);
  ASSERT_NE(verb, nullptr);
  const unsigned char identify[4] = {0x00, 0x04, 0x1D, 0xA5};
  memcpy(verb, identify, sizeof identify);
  ASSERT_EQ(sess->sessSendVerb(sess, verb), 0);
  unsigned char* resp = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(sess, &resp), 0) << server->log();
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(resp[2], 0x1E) << "IdentifyResp";
  EXPECT_EQ(resp[3], 0xA5);
  EXPECT_GE(resp[0] << 8 | resp[1], 45);

  // SignOff, then the close exchange; the server removes what it made.
  EXPECT_EQ(sess->sessClose(sess), 0);
  EXPECT_TRUE(testsupport::waitUntil([&] { return !anyExists(ids); })) << server->log();
  EXPECT_EQ(server->log().find("no close echo"), std::string::npos) << server->log();
  EXPECT_EQ(server->terminate(), 0) << server->log();
}

// The client's half of the exchange by hand, up to the final status.
bool handshake(int fd) {
  auto rd = [fd](uint32_t* w) {
    return readWithWatchdog(fd, reinterpret_cast<unsigned char*>(w), sizeof *w) == 0;
  };
  auto wr = [fd](uint32_t w) { return write(fd, &w, sizeof w) == sizeof w; };
  uint32_t status = 1, cap = 0, seg = 0, key = 0;
  if (!rd(&status) || status != 0) return false;
  if (write(fd, SHM_NEGOTIATE_REQUEST, 3) != 3 || !rd(&cap) || cap != SHM_CAP_PROTOCOL2) return false;
  if (!wr(SHM_PROTOCOL_2) || !wr(geteuid()) || !wr(SHM_BUFFER_SIZE)) return false;
  if (!rd(&status) || status != 0 || !rd(&seg)) return false;
  for (int i = 0; i < 4; ++i)
    if (!rd(&key)) return false;
  return wr(0);
}

TEST_F(SrvShm, ClientLeavingMidConnectionRemovesItsObjects) {
  int fd = server->connectClient(server->shmPort());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(handshake(fd)) << server->log();
  ShmIds ids = learnIds();
  ASSERT_TRUE(ids.found());
  EXPECT_TRUE(anyExists(ids));
  close(fd);  // gone without a verb or the close exchange
  EXPECT_TRUE(testsupport::waitUntil([&] { return !anyExists(ids); })) << server->log();
  // The server goes on: another session still identifies.
  ASSERT_EQ(openSession(), 0) << server->log();
  EXPECT_EQ(server->terminate(), 0) << server->log();
}

TEST_F(SrvShm, SigtermRemovesTheObjectsOfOpenConnections) {
  ASSERT_EQ(openSession(), 0) << server->log();
  ShmIds ids = learnIds();
  ASSERT_TRUE(ids.found());
  EXPECT_EQ(server->terminate(), 0) << server->log();
  for (int q : ids.queues) EXPECT_FALSE(testsupport::ipcQueueExists(q)) << q;
  // The client finds its server gone: the read fails, nothing waits. The
  // segment, removed already, goes once the client detaches at its close.
  unsigned char* resp = nullptr;
  EXPECT_NE(sess->sessRecvVerb(sess, &resp), 0);
  sess->sessClose(sess);
  EXPECT_FALSE(testsupport::ipcSegmentExists(ids.segment));
}

}  // namespace
