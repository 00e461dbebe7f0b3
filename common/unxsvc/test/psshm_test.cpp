/*
 * Exercises the shared-memory transport at two levels. The lower tests call the send, receive and
 * flush functions on a hand-built record over private System V queues and a segment of tiny
 * buffers, playing the peer by putting and taking queue messages themselves. The upper tests open,
 * use and close an endpoint against a server thread that follows a plan, speaks the setup exchange
 * over a loopback socket and records what it saw. Settings reach the client through hooks that
 * read globals, so the port must be set before each open. A test closes its endpoint before
 * joining the server, which waits for the client's side of the close.
 */
#include "common/unxsvc/psshm.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/ipcguard.h"
#include "common/testsupport/watchdog.h"
#include "common/unx/testflagrec.h"
#include "common/ut/fifo.h"

namespace {

// Every IPC object a test makes is listed with a guard and removed when the
// test ends, whatever happened; at the end of the program none may remain.
using testsupport::IpcGuard;
using testsupport::ipcQueueExists;
// The initializer runs before main, so the environment is registered before any test starts.
// Googletest takes ownership of the object, which is why nothing here deletes it.
const auto* const kLeakCheck = ::testing::AddGlobalTestEnvironment(new testsupport::IpcLeakCheck);

bool qput(int qid, ShmMsgBody body) { return testsupport::ipcPut(qid, body); }
bool qget(int qid, ShmMsgBody* body, bool wait) { return testsupport::ipcTake(qid, body, wait); }

// Takes messages without waiting until a take fails. An empty result therefore means either an
// empty queue or one that could not be read.
std::vector<ShmMsgBody> drain(int qid) {
  std::vector<ShmMsgBody> out;
  ShmMsgBody b{};
  while (qget(qid, &b, false)) out.push_back(b);
  return out;
}

// ---------------------------------------------------------------------------
// The buffer functions on a record built by hand: four private queues and a
// segment of small buffers, so that buffer boundaries are easy to reach.

class ShmBuffers : public ::testing::Test {
 protected:
  // Eight buffers of 16 bytes make a 128-byte segment, so a write of 40 bytes already crosses two
  // buffer boundaries.
  static constexpr unsigned kBuf = 16;
  static constexpr unsigned kBuffers = 8;

  void SetUp() override {
    int seg = shmget(IPC_PRIVATE, kBuf * kBuffers, IPC_CREAT | 0600);
    ASSERT_GE(seg, 0);
    // Listed before the attach, so that a failing assertion further down still leaves the segment
    // to the guard. The queues below are listed one by one for the same reason.
    ipc.segment(seg);
    base = static_cast<unsigned char*>(shmat(seg, nullptr, 0));
    ASSERT_NE(base, reinterpret_cast<unsigned char*>(-1));
    for (int* q : {&srv.fullQid, &srv.emptyQid, &cli.fullQid, &cli.emptyQid}) {
      *q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
      ASSERT_GE(*q, 0);
      ipc.queue(*q);
    }
    gv.base = base;
    gv.segSize = kBuf * kBuffers;
    gv.bufSize = kBuf;
    gv.serverPool = &srv;
    gv.clientPool = &cli;
    gv.protocol = SHM_PROTOCOL_2;
  }
  // Only detaches. The segment and the queues are removed by the guard, a member that outlives
  // this call.
  void TearDown() override {
    if (base) shmdt(base);
  }
  // The server hands the client empty buffers 0 .. n-1.
  void announceEmpty(unsigned n) {
    // The message fields are index, offset, size and length. With n = 2 the queue gets offsets 0
    // and 16, both of size 16 and length 0, as nothing is filled in yet.
    for (unsigned i = 0; i < n; ++i) ASSERT_TRUE(qput(cli.emptyQid, {i, i * kBuf, kBuf, 0}));
  }

  IpcGuard ipc;
  unsigned char* base = nullptr;
  BUFFERPOOL srv{-1, -1}, cli{-1, -1};
  SHM_GV gv{};
};

// The 3 and 5 bytes fit together in one 16-byte buffer, so they must travel as a single message of
// length 8.
TEST_F(ShmBuffers, SmallWritesShareOneBufferUntilFlushed) {
  announceEmpty(2);
  unsigned char a[3] = {1, 2, 3}, b[5] = {4, 5, 6, 7, 8};
  ASSERT_EQ(shm_send(&gv, a, 3), 0);
  ASSERT_EQ(shm_send(&gv, b, 5), 0);
  EXPECT_TRUE(drain(cli.fullQid).empty()) << "nothing goes before the flush";
  ASSERT_EQ(shm_flush(&gv), 0);
  std::vector<ShmMsgBody> sent = drain(cli.fullQid);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].length, 8u);
  // The escapes are octal: \10 is the byte 8, the last one of b.
  EXPECT_EQ(memcmp(base + sent[0].offset, "\1\2\3\4\5\6\7\10", 8), 0);
  EXPECT_EQ(shm_flush(&gv), 0) << "a flush with nothing pending sends nothing";
  EXPECT_TRUE(drain(cli.fullQid).empty());
}

// Writes 10 bytes and then 40. The 10 pending bytes go out as a short message of their own, the 40
// become two full buffers of 16, and 8 bytes wait for the flush. That uses all four announced
// buffers.
TEST_F(ShmBuffers, LargeWriteStartsAtABufferBeginning) {
  announceEmpty(4);
  std::vector<unsigned char> data(10 + kBuf * 5 / 2);
  // The bytes run from 1 to 50 with no repeats, so a piece copied from the wrong place or left at
  // zero shows up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i + 1);
  ASSERT_EQ(shm_send(&gv, data.data(), 10), 0);
  ASSERT_EQ(shm_send(&gv, data.data() + 10, kBuf * 5 / 2), 0);
  std::vector<ShmMsgBody> sent = drain(cli.fullQid);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].length, 10u);
  EXPECT_EQ(sent[1].length, kBuf);
  EXPECT_EQ(sent[2].length, kBuf);
  EXPECT_EQ(gv.writePos, kBuf / 2) << "half a buffer stays pending";
  size_t at = 0;
  for (const ShmMsgBody& m : sent) {
    EXPECT_EQ(memcmp(base + m.offset, data.data() + at, m.length), 0) << "at " << at;
    at += m.length;
  }
  ASSERT_EQ(shm_flush(&gv), 0);
  sent = drain(cli.fullQid);
  ASSERT_EQ(sent.size(), 1u);
  // The loop has moved at to 10 + 16 + 16 = 42, so the flushed message must hold the last 8 bytes,
  // from 42 to 49.
  EXPECT_EQ(memcmp(base + sent[0].offset, data.data() + at, kBuf / 2), 0);
}

// One read of 10 bytes must join 4 bytes from the buffer at offset 32 and 6 from the one at offset
// 80. The offsets are neither adjacent nor at zero, so the read has to follow the messages and not
// the segment's order.
TEST_F(ShmBuffers, ReadSpansFullBuffersAndHandsThemBack) {
  memcpy(base + 2 * kBuf, "abcd", 4);
  memcpy(base + 5 * kBuf, "efghij", 6);
  ASSERT_TRUE(qput(srv.fullQid, {0, 2 * kBuf, kBuf, 4}));
  ASSERT_TRUE(qput(srv.fullQid, {1, 5 * kBuf, kBuf, 6}));
  unsigned char out[10] = {};
  ASSERT_EQ(shm_recv(&gv, out, 10), 10);
  EXPECT_EQ(memcmp(out, "abcdefghij", 10), 0);
  std::vector<ShmMsgBody> back = drain(srv.emptyQid);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].offset, 2 * kBuf);
  EXPECT_EQ(back[1].offset, 5 * kBuf);
  // Buffers go back with length 0, which marks them as empty for the peer; the offsets keep the
  // order in which they were read.
  EXPECT_EQ(back[0].length, 0u);
  EXPECT_EQ(back[1].length, 0u);
  // The full queue is empty by now, so a zero-length read has to return without needing a message.
  EXPECT_EQ(shm_recv(&gv, out, 0), 0);
}

TEST_F(ShmBuffers, PeerBufferOutsideTheSegmentFailsTheTransport) {
  struct Case {
    const char* what;
    ShmMsgBody msg;
  };
  // In the 128-byte segment the second case starts at 120 and would end at 136. In the last one
  // 0xFFFFFFF0 + 16 wraps to 0 in 32 bits, so a bounds check that adds offset and size in that
  // width would let it pass.
  const Case kCases[] = {
      {"offset at the segment's end", {0, kBuf * kBuffers, kBuf, 1}},
      {"buffer running past the end", {0, kBuf * kBuffers - kBuf / 2, kBuf, 1}},
      {"length above the buffer size", {0, 0, kBuf, kBuf + 1}},
      {"offset far beyond", {0, 0xFFFFFFF0u, kBuf, 4}},
  };
  for (const Case& c : kCases) {
    // A failure sticks to the record, and with the flag still set the next case would fail without
    // its message being looked at. The held receive buffer is reset too, so that each case starts
    // with a fresh message.
    gv.failed = 0;
    gv.recvHeld = 0;
    ASSERT_TRUE(qput(srv.fullQid, c.msg));
    unsigned char out[kBuf * 2];
    EXPECT_EQ(shm_recv(&gv, out, 1), -1) << c.what;
    EXPECT_EQ(gv.failed, 1) << c.what;
  }
  // The same for an empty buffer the peer hands us to fill.
  gv.failed = 0;
  ASSERT_TRUE(qput(cli.emptyQid, {0, kBuf * kBuffers, kBuf, 0}));
  unsigned char one = 1;
  EXPECT_EQ(shm_send(&gv, &one, 1), -1);
  EXPECT_EQ(gv.failed, 1);
}

// Removing the client's empty queue makes the first send fail, as it finds no buffer to fill. The
// other three queues still exist, so the later failures can come only from the remembered flag.
TEST_F(ShmBuffers, AfterAQueueFailureEveryOperationFailsAtOnce) {
  unsigned char data[4] = {1, 2, 3, 4};
  ASSERT_EQ(msgctl(cli.emptyQid, IPC_RMID, nullptr), 0);
  EXPECT_EQ(shm_send(&gv, data, 4), -1);
  EXPECT_EQ(gv.failed, 1);
  // Work lies ready on the queues: a call that looked at them would succeed.
  ASSERT_TRUE(qput(srv.fullQid, {0, 0, kBuf, 4}));
  EXPECT_EQ(shm_recv(&gv, data, 4), -1);
  EXPECT_EQ(shm_flush(&gv), -1);
  EXPECT_EQ(shm_send(&gv, data, 4), -1);
  // The message put there earlier is still on the queue, which shows that the failed receive
  // returned before touching it.
  EXPECT_EQ(drain(srv.fullQid).size(), 1u) << "the full buffer was not taken";
  EXPECT_EQ(shm_send(nullptr, data, 4), -1);
  EXPECT_EQ(shm_recv(nullptr, data, 4), -1);
}

// ---------------------------------------------------------------------------
// The control exchange against a stand-in server thread.

enum class CloseMode { Echo, Silent };

// What the server thread is to do. The defaults describe a connection that succeeds with protocol
// 2, moves no data and ends with the close word exchanged.
struct ServerPlan {
  std::vector<uint32_t> statuses{0};  // step 1, one per connection; the last repeats
  bool hangUpOnNegotiation = false;   // the first connection closes instead of step 3
  uint32_t capability = SHM_CAP_PROTOCOL2;
  uint32_t step9Status = 0;
  mode_t segmentMode = 0600;
  // Room for four buffers: the first two are for the client to fill, the last two for the server.
  size_t segmentSize = 4 * size_t{SHM_BUFFER_SIZE};
  bool unknownClientKeys = false;  // sends keys no queue has
  size_t echoBytes = 0;            // received, then sent back XOR 0x5A
  CloseMode close = CloseMode::Echo;
  uint32_t ownerUid = 0;  // protocol 4: the owner the client gives its segment
};

// Filled in by the server thread; join before reading it, unless the client's progress already
// proves that a field was written. The starting values tell a step that was not reached from a
// real answer: the 64-bit fields hold -1, which no 32-bit word from the wire can give, and 99 is
// neither of the final statuses the tests expect.
struct ServerSaw {
  int connections = 0;
  bool gotRequest = false;
  int protocol = -1;
  int64_t uid = -1;
  uint32_t bufSize = 0;
  uint32_t finalStatus = 99;
  uint32_t closeEcho = 0;
  int64_t clientShmId = -1;
  std::vector<unsigned char> data;
};

// Serves one complete exchange on its own thread, after as many refused or dropped connections as
// the plan asks for. Port, queues and segment are ready when the constructor returns, so a client
// may connect even before the thread reaches accept.
class StandInServer {
 public:
  StandInServer(ServerPlan plan, IpcGuard* ipc) : plan_(std::move(plan)), ipc_(ipc) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one and getsockname tells which. If the
    // setup fails the constructor returns early with port 0 and no thread, and the destructor
    // copes with both.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 4) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    // Done before the thread starts, so that the queue ids are set once and the test can read them
    // while the server runs.
    makeIpc();
    thread_ = std::thread([this] { run(); });
    // A client stuck in a read of the exchange or a queue wait is woken the
    // same way, and the test fails instead of hanging.
    dog_.reset(new testsupport::Watchdog(kWatchdogMs, [this] { wake(); }));
  }
  // A test that failed half-way must not hang here: wake the thread out of
  // whatever it waits in (accept, a read, a queue) before joining it.
  ~StandInServer() {
    if (dog_) EXPECT_FALSE(dog_->finish()) << "the watchdog woke a waiting client";
    if (thread_.joinable()) {
      wake();
      thread_.join();
    }
    // The pointer is null when the segment was not created and -1 when the attach failed; neither
    // may be detached.
    if (seg_ != reinterpret_cast<unsigned char*>(-1) && seg_) shmdt(seg_);
    close(listen_);
  }
  // May be called again, or before the destructor, since a joined thread is no longer joinable.
  // The endpoint must be closed first when the exchange succeeded, or the server keeps waiting for
  // it.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  unsigned short port() const { return port_; }
  const ServerSaw& saw() const { return saw_; }
  const int* queues() const { return q_; }

 private:
  static constexpr uint32_t kCloseWord = 0xC105E;

  void makeIpc() {
    segId_ = shmget(IPC_PRIVATE, plan_.segmentSize, IPC_CREAT | 0600);
    if (segId_ < 0) return;
    ipc_->segment(segId_);
    seg_ = static_cast<unsigned char*>(shmat(segId_, nullptr, 0));
    std::mt19937 rnd(std::random_device{}());
    for (int i = 0; i < 4; ++i) {
      // Keys of our own choosing: the client looks the queues up by key.
      for (int tries = 0; tries < 100 && q_[i] < 0; ++tries) {
        // The set bit keeps the key from being 0, which is IPC_PRIVATE and could not be used to
        // find the queue again.
        keys_[i] = static_cast<key_t>(rnd() | 0x10000000u);
        // With IPC_EXCL a key that some other queue already uses fails instead of sharing that
        // queue, and the loop draws another key.
        q_[i] = msgget(keys_[i], IPC_CREAT | IPC_EXCL | 0600);
      }
      if (q_[i] >= 0) ipc_->queue(q_[i]);
    }
    // The mode is changed only after the server's own attach, because rights are checked when
    // attaching. The server keeps its mapping while a later attach by the client meets the new
    // mode.
    if (plan_.segmentMode != 0600) {
      shmid_ds ds{};
      shmctl(segId_, IPC_STAT, &ds);
      ds.shm_perm.mode = plan_.segmentMode;
      shmctl(segId_, IPC_SET, &ds);
    }
    // Buffers 0 and 1 are the client's to fill; 2 and 3 the server's. A
    // client with its own segment brings its buffers itself.
    if (plan_.capability & SHM_CAP_CLIENT_OWNED) return;
    for (uint32_t i = 0; i < 2; ++i)
      qput(q_[kCliEmpty], {i, i * SHM_BUFFER_SIZE, SHM_BUFFER_SIZE, 0});
  }

  // Words travel as raw 32-bit values without byte-order conversion, as both ends run on the same
  // machine. MSG_WAITALL collects a word that arrives in pieces; a closed connection gives false.
  static bool rd(int s, uint32_t* w) {
    return recv(s, w, sizeof *w, MSG_WAITALL) == static_cast<ssize_t>(sizeof *w);
  }
  // MSG_NOSIGNAL turns a write to a client that has gone into an error; otherwise SIGPIPE would
  // end the whole test program.
  static bool wr(int s, uint32_t w) { return send(s, &w, sizeof w, MSG_NOSIGNAL) == sizeof w; }

  // Accepts until one connection gets as far as the serving step, then ends. A refused status or a
  // planned hang-up leads back to accept, and a shut-down listener ends the loop.
  void run() {
    bool negotiate = true;
    for (;;) {
      int s = accept(listen_, nullptr, nullptr);
      if (s < 0) return;
      conn_ = s;
      size_t n = static_cast<size_t>(saw_.connections++);
      // With statuses 7 and 0 the first connection gets 7 and the second 0; the index stops at the
      // last entry, so further connections would get 0 as well.
      uint32_t status = plan_.statuses[std::min(n, plan_.statuses.size() - 1)];
      wr(s, status);
      if (status != 0) {
        // Cleared before the close, because the descriptor number can be given to something else
        // as soon as it is closed and wake() would then shut that down.
        conn_ = -1;
        close(s);
        continue;
      }
      if (negotiate) {
        unsigned char req[3] = {};
        saw_.gotRequest =
            recv(s, req, 3, MSG_WAITALL) == 3 && memcmp(req, SHM_NEGOTIATE_REQUEST, 3) == 0;
        if (plan_.hangUpOnNegotiation) {
          conn_ = -1;
          close(s);
          // The next connection is expected to skip the negotiation, so the server must not wait
          // for the three request bytes there.
          negotiate = false;
          continue;
        }
        wr(s, plan_.capability);
        uint32_t proto = 0, uid = 0;
        rd(s, &proto);
        saw_.protocol = static_cast<int>(proto);
        // Only these two protocols send the user id. For any other the recorded uid stays -1,
        // which the tests use to see that none was sent.
        if (proto == 2 || proto == 4) {
          rd(s, &uid);
          saw_.uid = uid;
        }
        uint32_t shmId = 0;
        // With protocol 4 the segment is the client's: it sends the id, and the server answers
        // with the uid that is to own it.
        if (proto == 4 && rd(s, &shmId)) {
          saw_.clientShmId = shmId;
          wr(s, plan_.ownerUid);
        }
      } else {
        // Recorded as 0, to tell a connection without negotiation from one where the client chose
        // protocol 1.
        saw_.protocol = 0;
      }
      serve(s);
      conn_ = -1;
      close(s);
      return;
    }
  }

  // The second half of the exchange, in fixed order: buffer size in, status out, segment id out,
  // four queue keys out, final status in. A step out of order would make the client take one word
  // for another, since the words carry no tag.
  void serve(int s) {
    if (!rd(s, &saw_.bufSize)) return;
    wr(s, plan_.step9Status);
    if (plan_.step9Status != 0) return;
    // A client with its own segment already has the id, and an extra word here would be read as
    // the first queue key.
    if (saw_.protocol != SHM_PROTOCOL_CLIENT_OWNED) wr(s, static_cast<uint32_t>(segId_));
    for (int i = 0; i < 4; ++i)
      wr(s, static_cast<uint32_t>(plan_.unknownClientKeys && i >= 2 ? keys_[i] + 1 : keys_[i]));
    // A nonzero final status means that the client gave up, so there is neither data nor a closing
    // exchange to wait for.
    if (!rd(s, &saw_.finalStatus) || saw_.finalStatus != 0) return;
    echo();
    if (plan_.close == CloseMode::Silent) {
      char c;
      recv(s, &c, 1, 0);  // until the client closes its end
      return;
    }
    wr(s, kCloseWord);
    rd(s, &saw_.closeEcho);
    // Removed only after the client has answered the close word or hung up. In the silent mode
    // this line is not reached, which leaves the removal to the client.
    for (int q : q_) msgctl(q, IPC_RMID, nullptr);
  }

  // First collects all the expected bytes, then sends them back changed. Since nothing is returned
  // before the last byte has arrived, a client that reads without having sent everything would
  // wait. With echoBytes 0 both loops are skipped.
  void echo() {
    while (saw_.data.size() < plan_.echoBytes) {
      ShmMsgBody m{};
      if (!qget(q_[kCliFull], &m, true)) return;
      // Copied out before the buffer is handed back, as the client may refill it from that moment
      // on.
      saw_.data.insert(saw_.data.end(), seg_ + m.offset, seg_ + m.offset + m.length);
      m.length = 0;
      qput(q_[kCliEmpty], m);
    }
    // The server's own two buffers are used first, the one at three times the buffer size before
    // the other. After that it must wait for buffers which the client has read and returned.
    std::vector<uint32_t> own{2 * SHM_BUFFER_SIZE, 3 * SHM_BUFFER_SIZE};
    for (size_t at = 0; at < saw_.data.size();) {
      ShmMsgBody m{0, 0, SHM_BUFFER_SIZE, 0};
      if (!own.empty()) {
        m.offset = own.back();
        own.pop_back();
      } else if (!qget(q_[kSrvEmpty], &m, true)) {
        return;
      }
      m.length = static_cast<uint32_t>(std::min<size_t>(SHM_BUFFER_SIZE, saw_.data.size() - at));
      for (uint32_t i = 0; i < m.length; ++i) seg_[m.offset + i] = saw_.data[at + i] ^ 0x5A;
      at += m.length;
      qput(q_[kSrvFull], m);
    }
  }

  // Ends every wait on either side: the connection, the listener, the queues.
  void wake() {
    // Shutting the listener down makes a blocked accept return, and removing a queue ends a
    // blocked wait on it with an error. Both the watchdog and the destructor may call this; a
    // second removal of the same queue merely fails.
    shutdown(listen_, SHUT_RDWR);
    int s = conn_.load();
    if (s >= 0) shutdown(s, SHUT_RDWR);
    for (int q : q_) msgctl(q, IPC_RMID, nullptr);
  }

  static constexpr int kWatchdogMs = 20000;
  // This order is also the order in which the keys go over the wire and in which queues() lists
  // the ids, so it cannot be changed alone.
  enum { kSrvFull, kSrvEmpty, kCliFull, kCliEmpty };
  ServerPlan plan_;
  IpcGuard* ipc_;
  int listen_ = -1;
  unsigned short port_ = 0;
  int segId_ = -1;
  unsigned char* seg_ = nullptr;
  key_t keys_[4] = {};
  int q_[4] = {-1, -1, -1, -1};
  ServerSaw saw_;
  std::atomic<int> conn_{-1};  // the connection being served, for the destructor
  std::thread thread_;
  // Declared last and so destroyed first, as its callback uses the members above.
  std::unique_ptr<testsupport::Watchdog> dog_;
};

// The settings hook is a plain function without a context of its own, so the tests pass it the
// port through this global.
unsigned short gPort = 0;
int gClientOwned = 0;
// The guard of the test whose open makes a client-owned segment: listed as
// soon as it exists, so that an open failing after it still removes it.
IpcGuard* gOwnSegments = nullptr;

int testSettings(Comm_p*, unsigned short* port, int** flag) {
  *port = gPort;
  *flag = &gClientOwned;
  return 0;
}

int gPoolCalls = 0;
// Reports success without making any buffers. It is there to be counted: the protocol test expects
// that it is not called.
int countingPool(Comm_p*, int) {
  ++gPoolCalls;
  return 0;
}

class ShmExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    gPoolCalls = 0;
    psShmCommHooks hooks{};
    hooks.getSettings = testSettings;
    hooks.allocateBufferPool = countingPool;
    psShmSetCommHooks(&hooks);
  }
  // Runs for every test, including those that closed the endpoint themselves or never opened it,
  // so closing again must do no harm. The hooks are dropped only after the close.
  void TearDown() override {
    psShmClose(&comm);
    psShmSetCommHooks(nullptr);
    gOwnSegments = nullptr;
  }
  int open(StandInServer& server) {
    gPort = server.port();
    return psShmOpen(&comm);
  }
  IpcGuard ipc;
  Comm_p comm;
};

TEST_F(ShmExchange, MovesAWholeBufferBothWays) {
  ServerPlan plan;
  plan.echoBytes = SHM_BUFFER_SIZE;
  StandInServer server(plan, &ipc);
  ASSERT_EQ(open(server), 0);
  std::vector<unsigned char> out(SHM_BUFFER_SIZE), in(SHM_BUFFER_SIZE);
  // The second term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
  // 1792 + 1, which is 1 after the cast. A block moved to the wrong place is thus noticed.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i * 7 + i / 251);
  ASSERT_EQ(psShmWrite(&comm, out.data(), SHM_BUFFER_SIZE), 0);
  ASSERT_EQ(psShmRead(&comm, in.data(), SHM_BUFFER_SIZE), static_cast<int>(SHM_BUFFER_SIZE));
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(in[i], out[i] ^ 0x5A) << "byte " << i;
  // Must come before the join: the server has sent its close word and waits for the echo, which
  // the client gives only here.
  EXPECT_EQ(psShmClose(&comm), 0);
  server.join();
  EXPECT_EQ(server.saw().data, out);
  EXPECT_EQ(server.saw().closeEcho, 0xC105Eu) << "the close word is echoed";
  EXPECT_EQ(comm.shmSocket, -1);
  EXPECT_EQ(comm.shmGV, nullptr);
}

TEST_F(ShmExchange, ReadFlushesPendingOutputFirst) {
  ServerPlan plan;
  plan.echoBytes = 5;
  StandInServer server(plan, &ipc);
  ASSERT_EQ(open(server), 0);
  unsigned char out[5] = {'h', 'e', 'l', 'l', 'o'}, in[5] = {};
  ASSERT_EQ(psShmWrite(&comm, out, 5), 0);
  // Without the flush the server would wait for the bytes and this read forever.
  ASSERT_EQ(psShmRead(&comm, in, 5), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(in[i], out[i] ^ 0x5A);
  EXPECT_EQ(psShmClose(&comm), 0);
  server.join();
}

TEST_F(ShmExchange, ProtocolFollowsTheServersOffer) {
  struct Case {
    const char* what;
    uint32_t capability;
    unsigned char asksOwn;
    bool serverCtl;
    int protocol;
    bool sendsUid;
  };
  const Case kCases[] = {
      {"nothing offered", 0, 0, false, SHM_PROTOCOL_1, false},
      {"protocol 2 offered", SHM_CAP_PROTOCOL2, 0, false, SHM_PROTOCOL_2, true},
      {"own segment not asked for", SHM_CAP_PROTOCOL2 | SHM_CAP_CLIENT_OWNED, 0, false,
       SHM_PROTOCOL_2, true},
      {"own segment refused by the test flag", SHM_CAP_PROTOCOL2 | SHM_CAP_CLIENT_OWNED, 1, true,
       SHM_PROTOCOL_2, true},
  };
  for (const Case& c : kCases) {
    // Each case has its own guard, so its queues and segment are gone before the next case makes
    // new ones.
    IpcGuard local;
    ServerPlan plan;
    plan.capability = c.capability;
    StandInServer server(plan, &local);
    TEST_SHM_SERVER_CTL.set = c.serverCtl;
    gPoolCalls = 0;
    Comm_p ep;
    ep.shmClientOwned = c.asksOwn;
    gPort = server.port();
    EXPECT_EQ(psShmOpen(&ep), 0) << c.what;
    // The flag is global, so it is cleared right after the open, before anything else can see it.
    TEST_SHM_SERVER_CTL.set = 0;
    psShmClose(&ep);
    server.join();
    EXPECT_TRUE(server.saw().gotRequest) << c.what;
    EXPECT_EQ(server.saw().protocol, c.protocol) << c.what;
    // The comparison is made in 64 bits, so that -1 for no uid cannot be mistaken for the uid
    // 0xFFFFFFFF.
    EXPECT_EQ(server.saw().uid, c.sendsUid ? int64_t{geteuid()} : -1) << c.what;
    EXPECT_EQ(server.saw().bufSize, SHM_BUFFER_SIZE) << c.what;
    EXPECT_EQ(server.saw().finalStatus, 0u) << c.what;
    EXPECT_EQ(gPoolCalls, 0) << c.what << ": no own segment was made";
    EXPECT_EQ(ep.shmClientOwned, 0) << c.what << ": the request is dropped";
  }
}

TEST_F(ShmExchange, ConnectsAgainAfterABusyStatusOrAHangUp) {
  {
    ServerPlan plan;
    plan.statuses = {7, 0};
    StandInServer server(plan, &ipc);
    ASSERT_EQ(open(server), 0);
    psShmClose(&comm);
    server.join();
    EXPECT_EQ(server.saw().connections, 2);
    EXPECT_EQ(server.saw().protocol, SHM_PROTOCOL_2);
  }
  {
    ServerPlan plan;
    plan.hangUpOnNegotiation = true;
    StandInServer server(plan, &ipc);
    Comm_p ep;
    gPort = server.port();
    ASSERT_EQ(psShmOpen(&ep), 0);
    psShmClose(&ep);
    server.join();
    EXPECT_EQ(server.saw().connections, 2);
    EXPECT_EQ(server.saw().protocol, 0) << "the second connection does not negotiate";
    EXPECT_EQ(server.saw().bufSize, SHM_BUFFER_SIZE);
  }
}

TEST_F(ShmExchange, NoListenerGivesConnectFailure) {
  // A bound socket that does not listen refuses connections.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The socket stays open until the attempt is over, which keeps another program from taking the
  // port and listening on it.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  gPort = ntohs(a.sin_port);
  EXPECT_EQ(psShmOpen(&comm), RC_SHM_CONNECT);
  EXPECT_EQ(comm.shmGV, nullptr);
  EXPECT_EQ(comm.shmMutex, nullptr);
  close(s);
  psShmSetCommHooks(nullptr);
  EXPECT_EQ(psShmOpen(&comm), RC_SHM_CONNECT) << "no settings to connect with";
}

TEST_F(ShmExchange, ServerSideFailuresGiveExchangeFailure) {
  struct Case {
    const char* what;
    ServerPlan plan;
  };
  std::vector<Case> cases(3);
  cases[0].what = "failure status after the buffer size";
  cases[0].plan.step9Status = 1;
  cases[1].what = "keys of queues that do not exist";
  cases[1].plan.unknownClientKeys = true;
  cases[2].what = "segment smaller than one buffer";
  cases[2].plan.segmentSize = SHM_BUFFER_SIZE / 2;
  for (const Case& c : cases) {
    IpcGuard local;
    StandInServer server(c.plan, &local);
    Comm_p ep;
    gPort = server.port();
    EXPECT_EQ(psShmOpen(&ep), RC_SHM_EXCHANGE) << c.what;
    EXPECT_EQ(ep.shmSocket, -1) << c.what;
    EXPECT_EQ(ep.shmGV, nullptr) << c.what;
    server.join();
    // In the case with the failing step 9 the server returns before reading a final status, so the
    // field still holds 99. In the other two the client must report its own failure with 1.
    if (c.plan.step9Status == 0) {
      EXPECT_EQ(server.saw().finalStatus, 1u) << c.what;
    }
  }
}

TEST_F(ShmExchange, SegmentWithoutRightsGivesPermissionFailure) {
  ServerPlan plan;
  plan.segmentMode = 0;
  StandInServer server(plan, &ipc);
  gPort = server.port();
  // Root attaches whatever the mode: the client runs as nobody then.
  int rc = testsupport::inChild([] {
    // The group goes first, since a process that has given up the superuser's uid may no longer
    // change it. The code 2 tells a failed switch from a wrong result of the open, which gives 1.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    Comm_p ep;
    int got = psShmOpen(&ep);
    return got == RC_SHM_PERMISSION ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
  server.join();
  EXPECT_EQ(server.saw().finalStatus, 1u);
}

TEST_F(ShmExchange, CloseWithoutTheServersWordRemovesTheQueues) {
  {
    ServerPlan plan;
    plan.close = CloseMode::Silent;
    StandInServer server(plan, &ipc);
    ASSERT_EQ(open(server), 0);
    comm.shmSkipClose = 1;
    EXPECT_EQ(psShmClose(&comm), 0);
    // Checked before the join. A silent server does not remove the queues when it finishes, so
    // their absence is the client's work.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(ipcQueueExists(server.queues()[i])) << "queue " << i;
    server.join();
  }
  {
    // The server keeps the connection but says nothing: after the wait the
    // client removes the queues itself.
    ServerPlan plan;
    plan.close = CloseMode::Silent;
    StandInServer server(plan, &ipc);
    Comm_p ep;
    gPort = server.port();
    ASSERT_EQ(psShmOpen(&ep), 0);
    EXPECT_EQ(psShmClose(&ep), 0);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(ipcQueueExists(server.queues()[i])) << "queue " << i;
    EXPECT_EQ(ep.shmMutex, nullptr);
    server.join();
  }
}

// The communication layer's part in a client-owned segment, as the tests
// need it: one private segment of buffers, all on the endpoint's free queue.
constexpr unsigned kOwnBufferSize = SHM_BUFFER_SIZE + 8;

// Each buffer has 8 bytes more than the transport's buffer size, so the buffers start at multiples
// of kOwnBufferSize and not of SHM_BUFFER_SIZE. Returns 102 if the segment or the queue could not
// be made.
int ownSegmentPool(Comm_p* comm, int count) {
  ++gPoolCalls;
  int id = 0;
  auto* seg = static_cast<unsigned char*>(pkShmMalloc(count * kOwnBufferSize, &id));
  if (seg && gOwnSegments) gOwnSegments->segment(id);
  comm->shmFreeBuffers = newfifoObject();
  if (!seg || !comm->shmFreeBuffers) return 102;
  comm->shmId = id;
  comm->shmAddr = seg;
  for (int i = 0; i < count; ++i)
    comm->shmFreeBuffers->fifoQinsert(comm->shmFreeBuffers, seg + i * kOwnBufferSize);
  return 0;
}

int fifoPush(fifoObject* q, void* entry) { return q->fifoQpush(q, entry, 1); }
// An entry equal to the death token means that the queue is shutting down. It is pushed back so
// that the next getter finds it too, and this caller gets 1 in place of a buffer.
int fifoGet(fifoObject* q, void** entry) {
  int rc = q->fifoQget(q, entry);
  if (rc == 0 && *entry == FIFO_DEATH_TOKEN) {
    q->fifoQpush(q, *entry, 1);
    return 1;
  }
  return rc;
}

TEST_F(ShmExchange, ClientOwnedSegmentPassesBuffersThemselves) {
  psShmCommHooks hooks{testSettings, ownSegmentPool, fifoPush, fifoGet};
  psShmSetCommHooks(&hooks);
  ServerPlan plan;
  plan.capability = SHM_CAP_PROTOCOL2 | SHM_CAP_CLIENT_OWNED;
  StandInServer server(plan, &ipc);
  comm.shmClientOwned = 1;
  // Reset so that the value 1 checked below can only come from this open.
  gClientOwned = 0;
  gOwnSegments = &ipc;
  ASSERT_EQ(open(server), 0);
  gOwnSegments = nullptr;
  ASSERT_EQ(gPoolCalls, 1);
  // Cleans up on every way out, including a failed assertion. Being declared after the server, it
  // is destroyed before it, so the endpoint closes while the server can still answer.
  struct Release {
    Comm_p& c;
    ~Release() {
      psShmClose(&c);  // before the queue it returns buffers to goes
      pkReleaseShrMem(c.shmId, c.shmAddr);
      deletefifoObject(c.shmFreeBuffers);
    }
  } release{comm};
  // Read while the server still runs: it stores the protocol and the segment id before it sends
  // the queue keys, and the open cannot succeed without those.
  EXPECT_EQ(server.saw().protocol, SHM_PROTOCOL_CLIENT_OWNED);
  EXPECT_EQ(server.saw().clientShmId, comm.shmId);
  EXPECT_EQ(gClientOwned, 1) << "the process-wide flag is set";

  const int* q = server.queues();  // server full, server empty, client full, client empty
  fifoObject* freeQ = comm.shmFreeBuffers;
  // Two of our buffers were announced as empty on each pool's empty queue.
  for (int which : {1, 3}) {
    std::vector<ShmMsgBody> announced = drain(q[which]);
    ASSERT_EQ(announced.size(), 2u) << "queue " << which;
    for (uint32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(announced[i].index, i);
      EXPECT_EQ(announced[i].size, SHM_BUFFER_SIZE);
      EXPECT_EQ(announced[i].length, 0u);
      EXPECT_EQ(announced[i].offset % kOwnBufferSize, 0u);
    }
    if (which == 3) {  // give the client its empty-buffer tokens back
      for (const ShmMsgBody& m : announced) ASSERT_TRUE(qput(q[3], m));
    } else {  // the server keeps one to fill and send
      // Plays the server: the buffer announced as empty returns as a full one holding 3 bytes. The
      // data may be copied in afterwards, as the client does not look at the queue until the
      // receive further down.
      ASSERT_TRUE(qput(q[0], {7, announced[0].offset, SHM_BUFFER_SIZE, 3}));
      memcpy(comm.shmAddr + announced[0].offset, "srv", 3);
    }
  }
  // Two buffers announced on each of the two empty queues make four taken from the free queue.
  EXPECT_EQ(freeQ->fifoQreturnNumEntries(freeQ), SHM_POOL_BUFFERS - 4);

  // A write passes the buffer the data lies in.
  void* entry = nullptr;
  ASSERT_EQ(fifoGet(freeQ, &entry), 0);
  auto* mine = static_cast<unsigned char*>(entry);
  memcpy(mine, "client", 6);
  ASSERT_EQ(psShmWrite(&comm, mine, 6), 0);
  std::vector<ShmMsgBody> full = drain(q[2]);
  ASSERT_EQ(full.size(), 1u);
  // The offset is that of the buffer the test filled, which shows that the write handed it over
  // instead of copying into another.
  EXPECT_EQ(full[0].offset, static_cast<uint32_t>(mine - comm.shmAddr));
  EXPECT_EQ(full[0].length, 6u);
  unsigned char outside[4] = {};
  EXPECT_EQ(psShmWrite(&comm, outside, 4), -1) << "data outside the segment is refused";

  // A whole-buffer receive gives the buffer itself and hands the server a
  // free one in its place.
  unsigned char* got = nullptr;
  ASSERT_EQ(psShmRecv(&comm, &got), 0);
  EXPECT_EQ(memcmp(got, "srv", 3), 0);
  std::vector<ShmMsgBody> empties = drain(q[1]);
  ASSERT_EQ(empties.size(), 1u);
  EXPECT_EQ(empties[0].length, 0u);
  EXPECT_NE(comm.shmAddr + empties[0].offset, got);

  // Counted just before the close, so the increase checked at the end comes from the buffers the
  // endpoint gave back while closing.
  int before = freeQ->fifoQreturnNumEntries(freeQ);
  EXPECT_EQ(psShmClose(&comm), 0);
  server.join();
  EXPECT_EQ(server.saw().closeEcho, 0xC105Eu);
  EXPECT_GT(freeQ->fifoQreturnNumEntries(freeQ), before) << "held buffers went back";
}

TEST(ShmSegment, PrivateSegmentIsOwnerOnlyAndReleased) {
  int id = -1;
  void* p = pkShmMalloc(4096, &id);
  ASSERT_NE(p, nullptr);
  IpcGuard guard;
  guard.segment(id);
  shmid_ds ds{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(ds.shm_perm.uid, getuid());
  EXPECT_GE(ds.shm_segsz, 4096u);
  memset(p, 0xAB, 4096);
  pkReleaseShrMem(id, p);
  EXPECT_NE(shmctl(id, IPC_STAT, &ds), 0) << "the segment is gone";
  // An id of -1 with a null address, and a null semaphore argument, must both be accepted; the
  // test only needs these calls to return.
  pkReleaseShrMem(-1, nullptr);  // nothing to release
  pkDeleteSemaphores(nullptr);

  // Starts at a value other than 0, so that the check below proves that the refused call set the
  // id itself.
  int bad = 5;
  EXPECT_EQ(pkShmMalloc(0, &bad), nullptr) << "a zero size is refused";
  EXPECT_EQ(bad, 0);
}

}  // namespace
