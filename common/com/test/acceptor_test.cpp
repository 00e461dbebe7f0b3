#include "common/com/acceptor.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/com/commkvr.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/testsupport/loopback.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pssock.h"
#include "common/vs/vsserver.h"

namespace {

constexpr char kPoint[] = "VS_AcceptorTest";

class AcceptorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    commMutexInit();
    commInitGlobalFuncTable();
    vsInstallKvrCalls();
    pool = rvqpCreate(4, "acceptor_test", __LINE__);
    ASSERT_GE(pool, 0);
  }
  void TearDown() override {
    acceptorSetBackoffWait(nullptr);
    commSetMethodEntries(COMM_TCPIP, nullptr);
    commGlobalTerminate();
    commInitGlobalFuncTable();
    rvqpDestroy(pool, "acceptor_test", __LINE__);
  }
  int pool = -1;
};

// ---- Over the in-process method ----

struct EchoSession {
  std::atomic<int> sessions{0};
  std::atomic<int> wrongRecords{0};
};

// Echoes each buffer until the peer closes, then owns up to the record.
int echoSession(void* arg) {
  auto* rec = static_cast<acceptorSessArg_t*>(arg);
  auto* echo = static_cast<EchoSession*>(rec->sessArg);
  auto* k = reinterpret_cast<kvrPriv_t*>(rec->comm->methodPriv);
  if (rec->comm->method != COMM_INPROCESS || k->state != KVR_STATE_OPEN || rec->memPool == -1)
    ++echo->wrongRecords;
  unsigned char* buf = nullptr;
  while (commRecvBuff(rec->comm, &buf) == 0) commWrite(rec->comm, buf, 8);
  commClose(rec->comm);
  rvqpDestroy(rec->memPool, "acceptor_test", __LINE__);
  rvqFree(rec, "acceptor_test", __LINE__);
  ++echo->sessions;
  return 0;
}

TEST_F(AcceptorTest, LoopGivesEachConnectionASessionThreadAndEndsWithZeroAfterTerm) {
  EchoSession echo;
  acceptorObj_o* acc = new_AcceptorObj(echoSession, &echo, COMM_INPROCESS, 0, 1, 0, nullptr);
  ASSERT_NE(acc, nullptr);
  kvrCommInfo_t info = {};
  strcpy(info.listenName, kPoint);
  ASSERT_EQ(acc->acceptorInit(acc, &info), 0);
  int loopRc = -1;
  std::thread loop([&] { loopRc = acc->acceptor(acc, nullptr, &info); });

  for (int round = 0; round < 2; ++round) {
    Comm_p* c = commNewCommMethod(pool);
    ASSERT_EQ(commLoad(c, COMM_INPROCESS), 0);
    KvrLoadCommObjOptions(c, kPoint);
    ASSERT_EQ(commOpen(c), 0);
    unsigned char* out = commGetBuff(c);
    memcpy(out, "\x00\x08\x1d\xa5ping", 8);
    ASSERT_EQ(commWrite(c, out, 8), 0);
    unsigned char* in = nullptr;
    ASSERT_EQ(commRecvBuff(c, &in), 0);
    EXPECT_EQ(in, out);
    commRetBuff(c, in);
    EXPECT_EQ(commClose(c), 0);  // returns once the session has closed too
    deallocateBufferPool(c);
  }
  EXPECT_EQ(acc->acceptorTerm(acc), 0);
  loop.join();
  EXPECT_EQ(loopRc, 0);
  EXPECT_EQ(echo.sessions.load(), 2);
  EXPECT_EQ(echo.wrongRecords.load(), 0);
  delete_AcceptorObj(acc);
}

TEST_F(AcceptorTest, AcceptOneAttachesTheCallersEndpoint) {
  acceptorObj_o* acc = new_AcceptorObj(nullptr, nullptr, COMM_INPROCESS, 0, 0, 0, nullptr);
  ASSERT_NE(acc, nullptr);
  ASSERT_EQ(acc->acceptorInit(acc, const_cast<char*>(kPoint)), 0);
  Comm_p* c = commNewCommMethod(pool);
  ASSERT_EQ(commLoad(c, COMM_INPROCESS), 0);
  KvrLoadCommObjOptions(c, kPoint);
  ASSERT_EQ(commOpen(c), 0);
  Comm_p* mine = commNewCommMethod(pool);
  ASSERT_EQ(commLoad(mine, COMM_INPROCESS), 0);
  ASSERT_EQ(acc->acceptOne(acc, mine, 0, 0), 0);
  EXPECT_EQ(reinterpret_cast<kvrPriv_t*>(mine->methodPriv)->state, KVR_STATE_OPEN);
  std::thread first([&] { commClose(c); });
  unsigned char* buf = nullptr;
  EXPECT_EQ(commRecvBuff(mine, &buf), RC_COMM_PEER_GONE);
  commClose(mine);
  first.join();
  deallocateBufferPool(c);
  EXPECT_EQ(acc->acceptorTerm(acc), 0);
  delete_AcceptorObj(acc);
}

// ---- Over a scripted method ----

// Accepts answer from a script; the last entry repeats. Counts every call.
struct Script {
  std::vector<int> results;
  std::atomic<int> accepts{0};
  std::atomic<int> valueCalls{0};
};
Script* script = nullptr;
std::mutex waitsLock;
std::vector<int> waits;

int scriptedAccept(Comm_p*, Comm_p**, int, unsigned, int) {
  const size_t n = static_cast<size_t>(script->accepts++);
  return script->results[n < script->results.size() ? n : script->results.size() - 1];
}
int scriptedLastError(Comm_p*) { return EMFILE; }
int scriptedGetValue(Comm_p*, int, char*) {
  ++script->valueCalls;
  return 7;
}
void recordWait(int ms) {
  std::lock_guard<std::mutex> hold(waitsLock);
  waits.push_back(ms);
}
std::atomic<int> scriptedSessions{0};
int closingSession(void* arg) {
  auto* rec = static_cast<acceptorSessArg_t*>(arg);
  commClose(rec->comm);
  rvqpDestroy(rec->memPool, "acceptor_test", __LINE__);
  rvqFree(rec, "acceptor_test", __LINE__);
  ++scriptedSessions;
  return 0;
}

commMethodTable_t scriptedEntries() {
  commMethodTable_t t = {};
  t.acceptInbound = scriptedAccept;
  t.lastError = scriptedLastError;
  t.getValue = scriptedGetValue;
  return t;
}

TEST_F(AcceptorTest, RepeatedAcceptErrorsBackOffFrom100MsDoublingTo1s) {
  Script s;
  // Seven failures (no descriptors left), a connection, two failures, the end.
  s.results = {1, 1, 1, 1, 1, 1, 1, 0, 1, 1, RC_FINISHED};
  script = &s;
  waits.clear();
  scriptedSessions = 0;
  acceptorSetBackoffWait(recordWait);
  const commMethodTable_t t = scriptedEntries();
  ASSERT_EQ(commSetMethodEntries(COMM_TCPIP, &t), 0);
  acceptorObj_o* acc = new_AcceptorObj(closingSession, nullptr, COMM_TCPIP, 0, 1, 1, nullptr);
  ASSERT_NE(acc, nullptr);
  tcpCommInfo_t info = {};
  ASSERT_EQ(acc->acceptorInit(acc, &info), 0);
  EXPECT_EQ(acc->acceptor(acc, nullptr, &info), 0);
  EXPECT_EQ(s.accepts.load(), 11);
  EXPECT_EQ(waits, (std::vector<int>{100, 200, 400, 800, 1000, 1000, 1000, 100, 200}));
  EXPECT_EQ(acc->acceptorTerm(acc), 0);  // returns once the session thread has
  EXPECT_EQ(scriptedSessions.load(), 1);
  delete_AcceptorObj(acc);
}

TEST_F(AcceptorTest, TermCutsABackOffShortAndTheLoopEndsWithZero) {
  Script s;
  s.results = {1};  // fails for ever
  script = &s;
  const commMethodTable_t t = scriptedEntries();
  ASSERT_EQ(commSetMethodEntries(COMM_TCPIP, &t), 0);
  acceptorObj_o* acc = new_AcceptorObj(closingSession, nullptr, COMM_TCPIP, 0, 1, 1, nullptr);
  ASSERT_NE(acc, nullptr);
  tcpCommInfo_t info = {};
  ASSERT_EQ(acc->acceptorInit(acc, &info), 0);
  int loopRc = -1;
  std::thread loop([&] { loopRc = acc->acceptor(acc, nullptr, &info); });
  // The loop stops at its next turn, a back-off it is in cut short.
  EXPECT_EQ(acc->acceptorTerm(acc), 0);
  loop.join();
  EXPECT_EQ(loopRc, 0);
  delete_AcceptorObj(acc);
}

TEST_F(AcceptorTest, SettingsAndValuesByMethod) {
  Script s;
  s.results = {RC_FINISHED};
  script = &s;
  const commMethodTable_t t = scriptedEntries();
  ASSERT_EQ(commSetMethodEntries(COMM_TCPIP, &t), 0);
  acceptorObj_o* acc = new_AcceptorObj(nullptr, nullptr, COMM_TCPIP, 0, 1, 1, nullptr);
  tcpCommInfo_t info = {};
  info.serverPort = 1501;
  ASSERT_EQ(acc->acceptorInit(acc, &info), 0);
  EXPECT_EQ(reinterpret_cast<tcpCommInfo_t*>(acc->priv->listener->info)->serverPort, 1501);
  char out[8];
  struct Case {
    int id;
    int want;
  };
  for (const Case& c : {Case{1, 7}, Case{2, 7}, Case{3, 0}, Case{0, 0}})
    EXPECT_EQ(acc->acceptorGetValue(acc, c.id, out), c.want) << c.id;
  EXPECT_EQ(s.valueCalls.load(), 2);
  delete_AcceptorObj(acc);

  acceptorObj_o* shm = new_AcceptorObj(nullptr, nullptr, COMM_SHM, 0, 1, 1, nullptr);
  EXPECT_EQ(shm->acceptorInit(shm, &info), RC_UNKNOWN_COMM_METHOD);
  Comm_p* c = nullptr;
  int p = -1;
  EXPECT_EQ(createInboundCommObject(shm->priv, &c, &p, &info), RC_UNKNOWN_COMM_METHOD);
  rvqpDestroy(p, "acceptor_test", __LINE__);
  delete_AcceptorObj(shm);
}

TEST(AcceptorBackoff, DoublesFrom100MsAndStaysAt1s) {
  const int want[] = {100, 200, 400, 800, 1000, 1000};
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(acceptorBackoffMs(n), want[n - 1]) << n;
  EXPECT_EQ(acceptorBackoffMs(1000), 1000);
}

}  // namespace

namespace {

void wakeOnly(int) {}

int closeSession(void* arg) {
  auto* rec = static_cast<acceptorSessArg_t*>(arg);
  commClose(rec->comm);
  rvqpDestroy(rec->memPool, "acceptor_test", __LINE__);
  rvqFree(rec, "acceptor_test", __LINE__);
  return 0;
}

// A TCP accept loop whose listen point is stopped under it: the waiting
// accept returns and the loop ends, rather than retrying on an endpoint that
// takes no more connections; an end request (a signal) on the way changes
// nothing.
TEST_F(AcceptorTest, TcpLoopEndsWhenItsEndpointIsStoppedUnderIt) {
  struct sigaction sa {}, old {};
  sa.sa_handler = wakeOnly;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);
  acceptorObj_o* acc = new_AcceptorObj(closeSession, nullptr, COMM_TCPIP, 0, 1, 0, nullptr);
  ASSERT_NE(acc, nullptr);
  tcpCommInfo_t info = {};
  info.clientPort = 0;
  info.serverPort = 1500;
  info.windowSize = 64512;
  info.buffSize = 32768;
  info.noDelay = 1;
  ASSERT_EQ(acc->acceptorInit(acc, &info), 0);
  std::atomic<int> loopRc{-1};
  std::atomic<bool> ended{false};
  std::thread loop([&] {
    loopRc = acc->acceptor(acc, nullptr, &info);
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pthread_kill(loop.native_handle(), SIGUSR2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(acceptorStop(acc), 0);
  for (int waited = 0; !ended && waited < 5000; waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(ended.load()) << "the accept loop did not end";
  loop.join();
  EXPECT_EQ(loopRc.load(), 0);
  EXPECT_EQ(acc->acceptorTerm(acc), 0);
  delete_AcceptorObj(acc);
  sigaction(SIGUSR2, &old, nullptr);
}


// ---- Limits ----

using testsupport::connectFrom;

// True when the peer closed fd within ms, having sent nothing.
bool closedWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return poll(&p, 1, ms) == 1 && recv(fd, &c, 1, 0) <= 0;
}

// Each session reads one byte within the connection's deadline, counts
// what it got, and ends.
struct ReadOne {
  std::atomic<int> started{0};
  std::atomic<int> gotByte{0};
  std::atomic<int> timedOut{0};
  std::atomic<int> ended{0};
};

int readOneSession(void* arg) {
  auto* rec = static_cast<acceptorSessArg_t*>(arg);
  auto* r = static_cast<ReadOne*>(rec->sessArg);
  ++r->started;
  unsigned char byte = 0;
  if (commRead(rec->comm, &byte, 1) == 0)
    ++r->gotByte;
  else
    ++r->timedOut;
  commClose(rec->comm);
  rvqpDestroy(rec->memPool, "acceptor_test", __LINE__);
  rvqFree(rec, "acceptor_test", __LINE__);
  ++r->ended;
  return 0;
}

bool waitFor(const std::atomic<int>& n, int want, int ms = 10000) {
  for (int waited = 0; n.load() < want && waited < ms; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return n.load() >= want;
}

TEST_F(AcceptorTest, ConnectionsBeyondTheLimitsWaitForASessionThreadAndTheFirstReceiveIsBounded) {
  ReadOne r;
  acceptorObj_o* acc = new_AcceptorObj(readOneSession, &r, COMM_TCPIP, 0, 1, 0, nullptr);
  ASSERT_NE(acc, nullptr);
  // Two sessions, one of them a peer's; four connections of a peer may wait.
  acceptorSetLimits(acc, {2, 1, 2000});
  tcpCommInfo_t info = {};
  info.serverPort = 1500;
  info.windowSize = 64512;
  info.buffSize = 32768;
  ASSERT_EQ(acc->acceptorInit(acc, &info), 0);
  char text[80] = "";
  acc->acceptorGetValue(acc, 2, text);
  const int port = atoi(text);
  std::thread loop([&] { acc->acceptor(acc, nullptr, &info); });

  const char* sources[] = {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.4",
                           "127.0.0.2", "127.0.0.2", "127.0.0.2"};
  std::vector<int> fds;
  for (const char* source : sources) {
    fds.push_back(connectFrom(source, port));
    ASSERT_GE(fds.back(), 0) << source;
  }
  // The first of 127.0.0.2 and 127.0.0.3 have the sessions; the rest wait,
  // except the fifth of 127.0.0.2, which is closed at once.
  const int beyond = connectFrom("127.0.0.2", port);
  ASSERT_GE(beyond, 0);
  EXPECT_TRUE(closedWithin(beyond, 1500));
  EXPECT_TRUE(waitFor(r.started, 2));
  EXPECT_EQ(r.started.load(), 2);
  // A byte in time is read; the session's end takes the next that waits,
  // and each receive after the deadline fails.
  ASSERT_EQ(send(fds[0], "x", 1, 0), 1);
  EXPECT_TRUE(waitFor(r.ended, 7));
  EXPECT_EQ(r.gotByte.load(), 1);
  EXPECT_EQ(r.timedOut.load(), 6);
  for (size_t i = 1; i < fds.size(); ++i) EXPECT_TRUE(closedWithin(fds[i], 5000)) << i;
  // Sessions that ended give their room back, to the listener and the peer.
  const int again = connectFrom("127.0.0.2", port);
  ASSERT_GE(again, 0);
  ASSERT_EQ(send(again, "y", 1, 0), 1);
  EXPECT_TRUE(waitFor(r.ended, 8));
  EXPECT_EQ(r.gotByte.load(), 2);

  close(again);
  close(beyond);
  for (int fd : fds) close(fd);
  EXPECT_EQ(acc->acceptorTerm(acc), 0);
  loop.join();
  delete_AcceptorObj(acc);
}

// ---- First messages gathered without a thread ----

// A first message ends at its first newline.
int lineWhole(const unsigned char* bytes, unsigned n) {
  return memchr(bytes, '\n', n) != nullptr ? 1 : 0;
}

// Each session reads its first line byte by byte, keeps it and ends; one
// whose line is "settle\n" settles first, one whose line is "signon\n" says
// it begins to sign on, and these and "wait\n" then wait for one more byte
// and send it back.
struct Lines {
  std::mutex mu;
  std::vector<std::string> got;
  std::atomic<int> started{0};
  std::atomic<int> settled{0};
  std::atomic<int> signingOn{0};
  std::atomic<int> ended{0};
};

int lineSession(void* arg) {
  auto* rec = static_cast<acceptorSessArg_t*>(arg);
  auto* l = static_cast<Lines*>(rec->sessArg);
  ++l->started;
  std::string line;
  unsigned char c = 0;
  while (commRead(rec->comm, &c, 1) == 0) {
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  {
    std::lock_guard<std::mutex> hold(l->mu);
    l->got.push_back(line);
  }
  if (line == "settle\n") {
    acceptorSessionSettled();
    ++l->settled;
  }
  if (line == "signon\n") {
    acceptorSessionSigningOn();
    ++l->signingOn;
  }
  if ((line == "settle\n" || line == "wait\n" || line == "signon\n") &&
      commRead(rec->comm, &c, 1) == 0)
    commWrite(rec->comm, &c, 1);
  commClose(rec->comm);
  rvqpDestroy(rec->memPool, "acceptor_test", __LINE__);
  rvqFree(rec, "acceptor_test", __LINE__);
  ++l->ended;
  return 0;
}

struct GatherListener {
  explicit GatherListener(Lines* lines, const acceptorLimits_t& limits) {
    acc = new_AcceptorObj(lineSession, lines, COMM_TCPIP, 0, 1, 0, nullptr);
    if (acc == nullptr) return;
    acceptorSetLimits(acc, limits);
    info.serverPort = 1500;
    info.windowSize = 64512;
    info.buffSize = 32768;
    if (acc->acceptorInit(acc, &info) != 0) return;
    char text[80] = "";
    acc->acceptorGetValue(acc, 2, text);
    port = atoi(text);
    loop = std::thread([this] { acc->acceptor(acc, nullptr, &info); });
  }
  ~GatherListener() {
    if (acc == nullptr) return;
    acc->acceptorTerm(acc);
    if (loop.joinable()) loop.join();
    delete_AcceptorObj(acc);
  }
  acceptorObj_o* acc = nullptr;
  tcpCommInfo_t info = {};
  int port = 0;
  std::thread loop;
};

bool sendText(int fd, const std::string& text) {
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

TEST_F(AcceptorTest, ConnectionsWaitWithoutAThreadUntilTheirFirstMessageIsWhole) {
  Lines l;
  // One session at once, a peer's too: a thread is taken only for a whole line.
  GatherListener g(&l, {1, 1, 3000, lineWhole});
  ASSERT_GT(g.port, 0);
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(connectFrom("127.0.0.2", g.port));
    ASSERT_GE(idle.back(), 0);
  }
  // A line in pieces, and one from a peer whose other connections idle.
  const int pieces = connectFrom("127.0.0.3", g.port);
  ASSERT_TRUE(sendText(pieces, "fir"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(l.started.load(), 0);
  ASSERT_TRUE(sendText(pieces, "st\nrest\n"));
  EXPECT_TRUE(waitFor(l.ended, 1));
  const int same = connectFrom("127.0.0.2", g.port);
  ASSERT_TRUE(sendText(same, "second\n"));
  EXPECT_TRUE(waitFor(l.ended, 2));
  {
    std::lock_guard<std::mutex> hold(l.mu);
    ASSERT_EQ(l.got.size(), 2u);
    EXPECT_EQ(l.got[0], "first\n");
    EXPECT_EQ(l.got[1], "second\n");
  }
  // The idle ones end at their time without a session, as one that hangs up.
  for (int fd : idle) EXPECT_TRUE(closedWithin(fd, 10000));
  EXPECT_EQ(l.started.load(), 2);
  close(pieces);
  close(same);
  for (int fd : idle) close(fd);
}

TEST_F(AcceptorTest, APeerBeyondItsShareOfTheWaitingConnectionsLosesItsOldest) {
  Lines l;
  GatherListener g(&l, {4, 2, 60000, lineWhole});
  ASSERT_GT(g.port, 0);
  const int share = acceptorGatherBound(psRaiseDescriptorLimit()) / 4;
  std::vector<int> fds;
  for (int i = 0; i < share + 1; ++i) {
    fds.push_back(connectFrom("127.0.0.2", g.port));
    ASSERT_GE(fds.back(), 0) << i;
  }
  EXPECT_TRUE(closedWithin(fds[0], 5000));
  // Another peer's connection is not touched and is served.
  const int other = connectFrom("127.0.0.3", g.port);
  ASSERT_TRUE(sendText(other, "other\n"));
  EXPECT_TRUE(waitFor(l.ended, 1));
  ASSERT_TRUE(sendText(fds[1], "kept\n"));
  EXPECT_TRUE(waitFor(l.ended, 2));
  close(other);
  for (int fd : fds) close(fd);
}

TEST(AcceptorGatherBound, SizedToTheDescriptorLimit) {
  struct Case {
    long limit;
    int want;
  } cases[] = {{1024, (1024 - ACCEPT_DESCRIPTORS_KEPT) / ACCEPT_LISTENERS_SHARING},
               {8192, ACCEPT_GATHER_MOST},
               {1L << 20, ACCEPT_GATHER_MOST},
               {100, 8}};
  for (const Case& c : cases) EXPECT_EQ(acceptorGatherBound(c.limit), c.want) << c.limit;
  // Four full listeners still leave the descriptors kept.
  EXPECT_LE(ACCEPT_LISTENERS_SHARING * acceptorGatherBound(1024) + ACCEPT_DESCRIPTORS_KEPT, 1024);
}

TEST_F(AcceptorTest, ASessionNotSettledIsEndedForANewOneAndASettledOneIsNot) {
  Lines l;
  GatherListener g(&l, {4, 4, 60000, lineWhole, 0, 1});
  ASSERT_GT(g.port, 0);
  const int settled = connectFrom("127.0.0.2", g.port);
  ASSERT_TRUE(sendText(settled, "settle\n"));
  ASSERT_TRUE(waitFor(l.settled, 1));
  const int first = connectFrom("127.0.0.2", g.port);
  ASSERT_TRUE(sendText(first, "wait\n"));
  ASSERT_TRUE(waitFor(l.started, 2));
  // The bound is one: the newer takes the older's place.
  const int second = connectFrom("127.0.0.2", g.port);
  ASSERT_TRUE(sendText(second, "wait\n"));
  EXPECT_TRUE(closedWithin(first, 5000));
  EXPECT_TRUE(waitFor(l.ended, 1));
  EXPECT_EQ(l.ended.load(), 1);
  // The settled session and the newer one are still served.
  ASSERT_TRUE(sendText(settled, "x"));
  ASSERT_TRUE(sendText(second, "x"));
  EXPECT_TRUE(waitFor(l.ended, 3));
  close(settled);
  close(first);
  close(second);
}

// Sent a byte, fd has it back within 5 s: its session is still served.
bool served(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  return sendText(fd, "x") && poll(&p, 1, 5000) == 1 && recv(fd, &c, 1, 0) == 1 && c == 'x';
}

// Which session a new one past the bound ends: one that has begun to sign
// on only when every other has too; else the oldest of the peer that holds
// the most such sessions, the new one counted.
TEST_F(AcceptorTest, ASessionInItsSignOnIsTheLastEndedForRoom) {
  struct Opened {
    const char* peer;
    const char* line;
  };
  struct Case {
    const char* what;
    std::vector<Opened> held;  // oldest first, up to the bound
    Opened next;               // the one that makes room
    size_t ended;              // which of held
  } const kCases[] = {
      {"one that signs on outlasts the newer ones",
       {{"127.0.0.2", "signon\n"}, {"127.0.0.3", "wait\n"}, {"127.0.0.4", "wait\n"},
        {"127.0.0.5", "wait\n"}},
       {"127.0.0.6", "wait\n"},
       1},
      {"the peer that holds the most loses its oldest",
       {{"127.0.0.2", "wait\n"}, {"127.0.0.3", "wait\n"}, {"127.0.0.3", "wait\n"},
        {"127.0.0.4", "wait\n"}},
       {"127.0.0.5", "wait\n"},
       1},
      {"the new one counts for its peer",
       {{"127.0.0.2", "wait\n"}, {"127.0.0.3", "wait\n"}, {"127.0.0.4", "wait\n"},
        {"127.0.0.5", "wait\n"}},
       {"127.0.0.4", "wait\n"},
       2},
      {"signing on counts before the peer's share",
       {{"127.0.0.2", "signon\n"}, {"127.0.0.2", "signon\n"}, {"127.0.0.3", "wait\n"},
        {"127.0.0.4", "wait\n"}},
       {"127.0.0.5", "wait\n"},
       2},
      {"when all sign on, the oldest",
       {{"127.0.0.2", "signon\n"}, {"127.0.0.3", "signon\n"}, {"127.0.0.4", "signon\n"},
        {"127.0.0.5", "signon\n"}},
       {"127.0.0.6", "wait\n"},
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Lines l;
    GatherListener g(&l, {8, 8, 60000, lineWhole, 0, static_cast<int>(c.held.size())});
    ASSERT_GT(g.port, 0);
    std::vector<int> fds;
    int signingOn = 0;
    for (const Opened& o : c.held) {
      fds.push_back(connectFrom(o.peer, g.port));
      ASSERT_TRUE(sendText(fds.back(), o.line));
      // Each is admitted, and has said what it has begun, before the next.
      signingOn += std::string(o.line) == "signon\n";
      ASSERT_TRUE(waitFor(l.started, static_cast<int>(fds.size())));
      ASSERT_TRUE(waitFor(l.signingOn, signingOn));
    }
    const int next = connectFrom(c.next.peer, g.port);
    ASSERT_TRUE(sendText(next, c.next.line));
    EXPECT_TRUE(closedWithin(fds[c.ended], 5000));
    for (size_t i = 0; i < fds.size(); ++i) {
      if (i != c.ended) EXPECT_TRUE(served(fds[i])) << i;
    }
    EXPECT_TRUE(served(next));
    for (int fd : fds) close(fd);
    close(next);
  }
}

}  // namespace
