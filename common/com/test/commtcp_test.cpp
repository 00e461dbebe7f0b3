#include "common/com/commtcp.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/com/session.h"
#include "common/mem/mempool.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/pssock.h"
#include "shared/util/crc32.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr int kWatchdogMs = 20000;

// A loopback socket of family bound to a free port; listening when asked.
// Without listening, connections to the port are refused while it is held.
struct LocalPort {
  int fd = -1;
  int port = 0;
  LocalPort(int family, bool listening, int wantPort = 0) {
    fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
      int on = 1;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      a->sin6_port = htons(static_cast<unsigned short>(wantPort));
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(wantPort ? INADDR_ANY : INADDR_LOOPBACK);
      a->sin_port = htons(static_cast<unsigned short>(wantPort));
      len = sizeof *a;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || (listening && listen(fd, 8) != 0)) {
      close(fd);
      fd = -1;
      return;
    }
    len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~LocalPort() {
    if (fd >= 0) close(fd);
  }
  int acceptOne() const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kWatchdogMs) != 1) return -1;
    return accept(fd, nullptr, nullptr);
  }
};

// A port of the client-port range (listeners only go up to 32767) that is
// free on both families just now.
int freeListenPort() {
  for (int i = 0; i < 400; ++i) {
    int port = 20000 + (getpid() * 31 + i * 7919) % 12000;
    LocalPort v4(AF_INET, true, port);
    LocalPort v6(AF_INET6, true, port);
    if (v4.fd >= 0 && v6.fd >= 0) return port;
  }
  return 0;
}

// Reads exactly len bytes within the watchdog: true when they came.
bool readWithin(int fd, unsigned char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kWatchdogMs) != 1) return false;
    ssize_t n = read(fd, buf + got, len - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool nothingWaiting(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

// Counted stand-ins for the socket function table's entries.
int connectCalls = 0;
int lookupCalls = 0;
int pendingSoError = 0;
int countingConnect(Comm_p* c, sockaddr_in* a4, socklen_t l4, sockaddr_in6* a6, socklen_t l6) {
  ++connectCalls;
  return psTcpConnect(c, a4, l4, a6, l6);
}
// A connect that fails without saying why.
int reasonlessConnect(Comm_p* c, sockaddr_in*, socklen_t, sockaddr_in6*, socklen_t) {
  ++connectCalls;
  errno = 0;
  c->lastErrno = 0;
  return -1;
}
int pendingGetsockopt(Comm_p* c, int level, int name, void* value, socklen_t* len) {
  if (level == SOL_SOCKET && name == SO_ERROR) {
    *static_cast<int*>(value) = pendingSoError;
    return 0;
  }
  return psTcpGetsockopt(c, level, name, value, len);
}
int failingLookup(Comm_p*, char*, int*) {
  ++lookupCalls;
  errno = EHOSTUNREACH;
  return -1;
}
// Only the IPv4 addresses the resolver has.
int v4OnlyAddrInfo(const char* host, const char* service, const addrinfo* hints, addrinfo** res) {
  addrinfo h = *hints;
  h.ai_family = AF_INET;
  return getaddrinfo(host, service, &h, res);
}
// "::1" first, then "127.0.0.1", whatever host was asked.
int v6ThenV4AddrInfo(const char*, const char* service, const addrinfo* hints, addrinfo** res) {
  addrinfo h = *hints;
  h.ai_flags = AI_NUMERICHOST;
  addrinfo* v6 = nullptr;
  addrinfo* v4 = nullptr;
  h.ai_family = AF_INET6;
  if (getaddrinfo("::1", service, &h, &v6) != 0) return EAI_FAIL;
  h.ai_family = AF_INET;
  if (getaddrinfo("127.0.0.1", service, &h, &v4) != 0) {
    freeaddrinfo(v6);
    return EAI_FAIL;
  }
  addrinfo* last = v6;
  while (last->ai_next != nullptr) last = last->ai_next;
  last->ai_next = v4;  // each entry is freed on its own
  *res = v6;
  return 0;
}

std::vector<int> keys;
size_t nextKey = 0;
int scriptedKey() { return nextKey < keys.size() ? keys[nextKey++] : -1; }

class TcpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    log = std::make_unique<logtest::ErrorLogCapture>();
    commMutexInit();
    commInitGlobalFuncTable();
    pool = rvqpCreate(4, "commtcp_test", __LINE__);
    ASSERT_GE(pool, 0);
    TEST_POLL_DELAY_TIME.set = 1;
    TEST_POLL_DELAY_TIME.value = 20;
    connectCalls = lookupCalls = 0;
    pendingSoError = 0;
  }
  void TearDown() override {
    for (Comm_p* c : endpoints) TcpClose(c);
    TEST_POLL_DELAY_TIME = TestFlag{0, 0, nullptr};
    tcpSetKeyReader(nullptr);
    rvqpDestroy(pool, "commtcp_test", __LINE__);
    log.reset();
    logtest::stopMessages();
  }
  // An endpoint with method's entries loaded and its socket functions filled,
  // its settings aimed at address and port.
  Comm_p* endpoint(int method, const char* address = "127.0.0.1", int port = 0) {
    Comm_p* c = commNewCommMethod(pool);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(commLoad(c, method), 0);
    tcpCommInfo_t info{};
    snprintf(info.serverAddress, sizeof info.serverAddress, "%s", address);
    info.serverPort = port;
    info.clientPort = port;
    info.buffSize = 32768;
    info.noDelay = 1;
    TcpLoadCommObjOptions(c, &info);
    psLoadSocketFunctions(c);
    endpoints.push_back(c);
    return c;
  }
  tcpCommInfo_t* infoOf(Comm_p* c) { return reinterpret_cast<tcpCommInfo_t*>(c->info); }
  // Opens c to a listener and gives the accepted peer's socket.
  int openTo(Comm_p* c, const LocalPort& l) {
    infoOf(c)->serverPort = l.port;
    EXPECT_EQ(c->methods.open(c), 0);
    return l.acceptOne();
  }
  // A backup client's session over method to address:port, initialised and
  // open; null, with the failure recorded, where it cannot be. opts must
  // outlive it.
  Sess_o* openTcpSession(clientOptions& opts, int port, const char* address, int method) {
    opts.opt.TCPPORT = port;
    snprintf(opts.opt.TCPSERVERADDRESS, sizeof opts.opt.TCPSERVERADDRESS, "%s", address);
    opts.opt.COMMMETHOD = method;
    Sess_o* sess = new_SessionObject(&opts, 0);
    if (sess == nullptr) {
      ADD_FAILURE() << "no session object";
      return nullptr;
    }
    sess->sessSetUint16(sess, SESS_COMM_METHOD, static_cast<unsigned short>(method));
    if (sess->sessInit(sess) != 0 || sess->sessOpen(sess) != 0) {
      ADD_FAILURE() << "the session did not open: " << logText();
      delete_SessionObject(sess);
      return nullptr;
    }
    return sess;
  }
  std::string logText() const { return log->text(); }

  std::unique_ptr<logtest::ErrorLogCapture> log;
  int pool = -1;
  std::vector<Comm_p*> endpoints;
};

std::string identifyRoundTrip(Sess_o* sess) {
  Comm_p* comm = sess->sessGetCommt(sess);
  int* fd = comm->useV6 ? &comm->sockV6 : &comm->sockV4;
  testsupport::SocketWatchdog watchdog(fd);
  unsigned char* buf = sess->sessGetBufferP(sess);
  const unsigned char identify[] = {0x00, 0x04, 0x1D, 0xA5};
  memcpy(buf, identify, sizeof identify);
  if (sess->sessSendVerb(sess, buf) != 0) return "send failed";
  if (sess->sessFlushVerb(sess) != 0) return "flush failed";
  unsigned char* verb = nullptr;
  int rc = sess->sessRecvVerb(sess, &verb);
  watchdog.disarm();
  if (watchdog.fired()) return "no answer";
  if (rc != 0 || verb == nullptr) return "receive failed: " + std::to_string(rc);
  char code[8];
  snprintf(code, sizeof code, "%02x %02x", verb[2], verb[3]);
  return code;
}

TEST_F(TcpTest, SessionOpensToTheServerOverBothFamiliesAndIdentifyIsAnswered) {
  struct Case {
    int method;
    const char* address;
  };
  const Case kCases[] = {{COMM_TCPIP, "127.0.0.1"}, {COMM_TCPIP6, "::1"}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.address);
    testsupport::TempDir dir;
    testsupport::ServerProcess server(RVQSERVER_PATH, dir, {"--address", k.address});
    ASSERT_GT(server.port(), 0) << server.log();
    sessGlobalInit();
    clientOptions opts(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    Sess_o* sess = openTcpSession(opts, server.port(), k.address, k.method);
    ASSERT_NE(sess, nullptr);
    Comm_p* comm = sess->sessGetCommt(sess);
    EXPECT_EQ(comm->useV6, k.method == COMM_TCPIP6);
    EXPECT_EQ(identifyRoundTrip(sess), "1e a5") << server.log();
    delete_SessionObject(sess);
    sessGlobalDestroy();
  }
}

// A verb of code with length - header body bytes (i * 7) & 0xFF.
Bytes verbOf(unsigned code, unsigned length) {
  const bool extended = code > 0xFF;
  const unsigned header = extended ? 12 : 4;
  Bytes v(length);
  for (unsigned i = header; i < length; ++i) v[i] = static_cast<unsigned char>(i * 7);
  if (extended) {
    v[2] = 8;
    for (int i = 0; i < 4; ++i) v[4 + i] = static_cast<unsigned char>(code >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) v[8 + i] = static_cast<unsigned char>(length >> (24 - 8 * i));
  } else {
    v[0] = static_cast<unsigned char>(length >> 8);
    v[1] = static_cast<unsigned char>(length);
    v[2] = static_cast<unsigned char>(code);
  }
  v[3] = 0xA5;
  return v;
}

// The CRC verb that covers v, its value changed by flip.
Bytes crcVerbOf(const Bytes& v, unsigned flip = 0) {
  unsigned value = 0;
  kvr_crc_32(v.data(), static_cast<int>(v.size()), &value);
  Bytes c = verbOf(0x30000, 21);
  c[12] = 0;
  value ^= flip;
  const unsigned following = v[2] == 8 ? 0x100u : v[2];
  for (int i = 0; i < 4; ++i) c[13 + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) c[17 + i] = static_cast<unsigned char>(following >> (24 - 8 * i));
  return c;
}

Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(TcpTest, SessionTakesDataVerbsInPlaceFromAStreamAndOtherVerbsIntoItsBuffer) {
  LocalPort l(AF_INET, true);
  ASSERT_GE(l.fd, 0);
  sessGlobalInit();
  clientOptions opts(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  Sess_o* sess = openTcpSession(opts, l.port, "127.0.0.1", COMM_TCPIP);
  ASSERT_NE(sess, nullptr);
  const int peer = l.acceptOne();
  ASSERT_GE(peer, 0);
  Comm_p* comm = sess->sessGetCommt(sess);
  testsupport::SocketWatchdog watchdog(&comm->sockV4);
  int on = 1;
  ASSERT_EQ(commSetCommOption(comm, TCP_OPT_STREAM_RECEIVE, &on), 1);
  unsigned char* const buffer = sess->sessGetBufferP(sess);
  enum class Where { inPlace, buffer };
  struct Case {
    const char* what;
    Bytes sent;  // what the peer writes
    Bytes verb;  // the verb received
    Where where;
    int rc;
  };
  const Bytes data = verbOf(7, 5000), ext = verbOf(0x100, 32768), other = verbOf(0x1E, 48);
  const Case kCases[] = {
      {"a data verb", data, data, Where::inPlace, 0},
      {"an extended data verb", ext, ext, Where::inPlace, 0},
      {"another verb", other, other, Where::buffer, 0},
      {"a data verb its CRC verb covers", joined(crcVerbOf(data), data), data, Where::inPlace, 0},
      {"a data verb its CRC verb does not match", joined(crcVerbOf(data, 1), data), data,
       Where::inPlace, RC_CRC_MISMATCH},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(write(peer, k.sent.data(), k.sent.size()), static_cast<ssize_t>(k.sent.size()));
    unsigned char* got = nullptr;
    EXPECT_EQ(sess->sessRecvVerb(sess, &got), k.rc);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(Bytes(got, got + k.verb.size()) == k.verb);
    EXPECT_EQ(got == buffer, k.where == Where::buffer);
  }
  // Too long for the session: refused as ever, the session closed.
  const Bytes tooLong = verbOf(0x100, 32769);
  ASSERT_EQ(write(peer, tooLong.data(), tooLong.size()), static_cast<ssize_t>(tooLong.size()));
  unsigned char* got = nullptr;
  EXPECT_EQ(sess->sessRecvVerb(sess, &got), RC_SESSION_FAILURE);
  EXPECT_EQ(sess->sessIsInit(sess), 1);
  watchdog.disarm();
  EXPECT_FALSE(watchdog.fired());
  close(peer);
  delete_SessionObject(sess);
  sessGlobalDestroy();
}

// A peer that sends a verb's first bytes and then nothing more ends the
// receive once the bound on the verb's rest passed, on either road of a
// verb (its own buffer, or in place from the stream's ring), with the
// session failure code and one logged reason; a whole verb before it, on a
// session whose sign-on agreed large verbs, is received as ever.
TEST_F(TcpTest, AVerbWhoseRestDoesNotComeEndsTheReceiveOnceItsBoundPassed) {
  LocalPort l(AF_INET, true);
  ASSERT_GE(l.fd, 0);
  sessGlobalInit();
  sessSetVerbRestMs(200);
  struct Case {
    const char* what;
    bool stream;
    Bytes first;  // all the peer sends of the verb
  };
  const Bytes raised = {0xFF, 0xFF, 0x1E, 0xA5}, raisedData = {0xFF, 0xFF, 0x07, 0xA5};
  const Bytes extFirst = {0x00, 0x00, 0x08, 0xA5};
  Bytes extData = verbOf(0x100, 0x80000);
  extData.resize(1000);
  const Case kCases[] = {
      {"a raised length", false, raised},
      {"a raised length from the stream", true, raised},
      {"a raised data verb's length from the stream", true, raisedData},
      {"an extended header cut short", false, extFirst},
      {"an extended header cut short from the stream", true, extFirst},
      {"an extended data verb cut short from the stream", true, extData},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    clientOptions opts(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    Sess_o* sess = openTcpSession(opts, l.port, "127.0.0.1", COMM_TCPIP);
    ASSERT_NE(sess, nullptr);
    const int peer = l.acceptOne();
    ASSERT_GE(peer, 0);
    Comm_p* comm = sess->sessGetCommt(sess);
    comm->largeBuffers = 1;
    sess->sessSetBool(sess, SESS_LARGE_BUFFERS, 1);
    unsigned char map[SESS_FUNCMAP_SIZE] = {0x04};  // bit 5: large verbs offered
    sess->sessCopyFuncMap(sess, map);
    testsupport::SocketWatchdog watchdog(&comm->sockV4);
    int on = 1;
    if (k.stream) ASSERT_EQ(commSetCommOption(comm, TCP_OPT_STREAM_RECEIVE, &on), 1);
    const Bytes whole = verbOf(0x1E, 0xFFFF);
    ASSERT_EQ(write(peer, whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
    unsigned char* got = nullptr;
    ASSERT_EQ(sess->sessRecvVerb(sess, &got), 0);
    EXPECT_TRUE(Bytes(got, got + whole.size()) == whole);
    ASSERT_EQ(write(peer, k.first.data(), k.first.size()), static_cast<ssize_t>(k.first.size()));
    EXPECT_EQ(sess->sessRecvVerb(sess, &got), RC_SESSION_FAILURE);
    EXPECT_EQ(sess->sessIsInit(sess), 1);
    watchdog.disarm();
    EXPECT_FALSE(watchdog.fired()) << "the receive waited on";
    EXPECT_NE(logText().find("sessRecvVerb(): The rest of the verb was not received in time."),
              std::string::npos)
        << logText();
    close(peer);
    delete_SessionObject(sess);
  }
  sessSetVerbRestMs(0);
  sessGlobalDestroy();
}

int crcCapable(Sess_o*, unsigned bit) { return bit == 23; }
std::string readUpTo(int fd, size_t want);
std::string streamBytes(size_t n);
void expectSameBytes(const std::string& got, const std::string& all);

// A run of verbs sent in one go puts on the wire what sending each verb on
// its own puts there, CRC verbs included where the session's mode covers
// the verb, with the stream thread or without.
TEST_F(TcpTest, AVerbRunSendsTheBytesOfItsVerbsSentOneByOne) {
  LocalPort l(AF_INET, true);
  ASSERT_GE(l.fd, 0);
  sessGlobalInit();
  clientOptions opts(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  Sess_o* sess = openTcpSession(opts, l.port, "127.0.0.1", COMM_TCPIP);
  ASSERT_NE(sess, nullptr);
  const int peer = l.acceptOne();
  ASSERT_GE(peer, 0);
  Comm_p* comm = sess->sessGetCommt(sess);
  testsupport::SocketWatchdog watchdog(&comm->sockV4);
  sess->sessTestFuncMap = crcCapable;
  // Each verb as a head of hl bytes and the rest as its body.
  struct Verb {
    Bytes bytes;
    unsigned hl;
  };
  const std::vector<Verb> verbs = {
      {verbOf(0x8D, 214), 4},     {verbOf(7, 32768), 14}, {verbOf(7, 32768), 4},
      {verbOf(7, 900), 4},        {verbOf(7, 14), 14},    {verbOf(0x100, 30000), 12},
      {verbOf(0x21, 40), 40},
  };
  std::vector<SessVerbPiece> run;
  for (const Verb& v : verbs)
    run.push_back({v.bytes.data(), v.hl, v.bytes.data() + v.hl,
                   static_cast<unsigned>(v.bytes.size() - v.hl)});
  struct Case {
    unsigned char crcMode;
    bool thread;
  };
  const Case kCases[] = {{0, false}, {1, false}, {2, false}, {0, true}, {1, true}, {2, true}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(testing::Message() << "CRC mode " << int{k.crcMode} << (k.thread ? ", thread" : ""));
    sess->sessSetUint8(sess, SESS_CRC_MODE, k.crcMode);
    int on = 1, off = 0;
    if (k.thread) ASSERT_EQ(commSetCommOption(comm, TCP_OPT_STREAM_SEND, &on), 1);
    Bytes want;
    for (const Verb& v : verbs) {
      const bool data = v.bytes[2] == 7 || v.bytes[2] == 8;
      if (k.crcMode == 2 || (k.crcMode == 1 && data)) want = joined(want, crcVerbOf(v.bytes));
      want = joined(want, v.bytes);
    }
    // One by one, then as one run: the same bytes twice.
    std::string got;
    std::thread reader([&] { got = readUpTo(peer, 2 * want.size()); });
    for (const Verb& v : verbs) {
      unsigned char* buf = sess->sessGetBufferP(sess);
      memcpy(buf, v.bytes.data(), v.bytes.size());
      ASSERT_EQ(sess->sessSendVerb(sess, buf), 0);
    }
    double usec[7] = {-1, -1, -1, -1, -1, -1, -1};
    ASSERT_EQ(sessSendVerbRun(sess, run.data(), static_cast<unsigned>(run.size()), usec), 0);
    ASSERT_EQ(sess->sessFlushVerb(sess), 0);
    if (k.thread) commSetCommOption(comm, TCP_OPT_STREAM_SEND, &off);
    reader.join();
    const std::string once(want.begin(), want.end());
    expectSameBytes(got, once + once);
    for (double u : usec) EXPECT_GE(u, 0);
  }
  // A head whose length field does not count the pieces is refused unsent.
  SessVerbPiece bad = run[3];
  bad.bodyLen -= 1;
  EXPECT_EQ(sessSendVerbRun(sess, &bad, 1), RC_INVALID_PARM);
  ASSERT_EQ(sess->sessFlushVerb(sess), 0);
  EXPECT_TRUE(nothingWaiting(peer));
  watchdog.disarm();
  EXPECT_FALSE(watchdog.fired());
  close(peer);
  delete_SessionObject(sess);
  sessGlobalDestroy();
}

int guiClient(cliType_t* type) {
  *type = ctGUIBackup;
  return 0;
}

TEST_F(TcpTest, RefusedConnectIsTriedFiveTimesThenLogged5216And50) {
  struct Case {
    int method;
    bool nonBlocking;  // writable then means only that the attempt ended
  };
  const Case kCases[] = {
      {COMM_TCPIP, false}, {COMM_TCPIP6, false}, {COMM_TCPIP, true}, {COMM_TCPIP6, true}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(testing::Message() << k.method << (k.nonBlocking ? " non-blocking" : ""));
    psSetClientTypeQuery(k.nonBlocking ? guiClient : nullptr);
    LocalPort refusing(AF_INET, false);
    ASSERT_GE(refusing.fd, 0);
    Comm_p* c = endpoint(k.method, "127.0.0.1", refusing.port);
    c->sockFns.tcpConnect = countingConnect;
    connectCalls = 0;
    EXPECT_EQ(c->methods.open(c), RC_COMM_FAILURE);
    EXPECT_EQ(connectCalls, 5);
    EXPECT_EQ(c->sockV4, -1);
    EXPECT_EQ(c->useV4, 0);
    std::string want = "QBS5216E No TCP/IP connection could be made to address '127.0.0.1' port " +
                       std::to_string(refusing.port) + ": " + strerror(ECONNREFUSED) + " (errno " +
                       std::to_string(ECONNREFUSED) + ")";
    EXPECT_NE(logText().find(want), std::string::npos) << logText();
  }
  psSetClientTypeQuery(nullptr);
}

TEST_F(TcpTest, ConnectFailingWithoutErrnoCountsAsMadeOnlyWithoutPendingError) {
  struct Case {
    int pending;
    int wantRc;
    int wantConnects;
  };
  const Case kCases[] = {{ECONNREFUSED, RC_COMM_FAILURE, 5},
                         {ENETUNREACH, RC_COMM_FAILURE, 1},
                         {0, 0, 1}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.pending);
    LocalPort refusing(AF_INET, false);
    Comm_p* c = endpoint(COMM_TCPIP, "127.0.0.1", refusing.port);
    c->sockFns.tcpConnect = reasonlessConnect;
    c->sockFns.tcpGetsockopt = pendingGetsockopt;
    pendingSoError = k.pending;
    connectCalls = 0;
    EXPECT_EQ(c->methods.open(c), k.wantRc);
    EXPECT_EQ(connectCalls, k.wantConnects);
    EXPECT_EQ(c->sockV4 != -1, k.wantRc == 0);
    TcpClose(c);
  }
}

TEST_F(TcpTest, IPv6EntryThatFailsFallsBackToIPv4WithOnlyThatSocket) {
  LocalPort v4(AF_INET, true);
  ASSERT_GE(v4.fd, 0);
  LocalPort v6Refusing(AF_INET6, false, v4.port);  // [::1]:port held, not listening
  if (v6Refusing.fd < 0) GTEST_SKIP() << "no IPv6 loopback";
  Comm_p* c = endpoint(COMM_TCPIP6, "localhost", v4.port);
  c->sockFns.getAddrInfo = v6ThenV4AddrInfo;
  ASSERT_EQ(c->methods.open(c), 0);
  int peer = v4.acceptOne();
  EXPECT_GE(peer, 0);
  EXPECT_EQ(c->useV4, 1);
  EXPECT_EQ(c->useV6, 0);
  EXPECT_EQ(c->sockV6, -1);
  EXPECT_NE(c->sockV4, -1);
  if (peer >= 0) close(peer);
}

TEST_F(TcpTest, DottedAddressSkipsTheLookupButAllOnesIsLookedUp) {
  struct Case {
    const char* name;
    int wantRc;
    int wantLookups;
  };
  const Case kCases[] = {{"127.0.0.1", 0, 0},
                         {"10.1.2.3", 0, 0},
                         {"255.255.255.255", -1, 1},
                         {"no-such-host.invalid", -1, 1}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    Comm_p* c = endpoint(COMM_TCPIP);
    c->sockFns.tcpGethostbyname = failingLookup;
    lookupCalls = 0;
    char name[65];
    snprintf(name, sizeof name, "%s", k.name);
    int addr = 0;
    EXPECT_EQ(GetHostnameOrNumber(c, name, &addr), k.wantRc);
    EXPECT_EQ(lookupCalls, k.wantLookups);
    if (k.wantRc == 0) {
      EXPECT_EQ(static_cast<in_addr_t>(addr), inet_addr(k.name));
    }
  }
}

// Host names resolve through the lookup to the dotted form; what does not
// resolve leaves the text empty.
TEST_F(TcpTest, AddressQueriesGiveTheDottedFormOfAHostName) {
  struct Case {
    int id;
    const char* host;  // the client address option, or the text passed in
    int wantRc;
    const char* want;
    int wantLookups;
  };
  const Case kCases[] = {
      {TCP_HOST_TO_IPADDRESS_STRING, "10.1.2.3", 1, "10.1.2.3", 0},
      {TCP_HOST_TO_IPADDRESS_STRING, "backup-host", 1, "10.9.8.7", 1},
      {TCP_HOST_TO_IPADDRESS_STRING, "no-such-host.invalid", 0, "", 1},
      {TCP_CLIENT_IPADDRESS_STRING, "", 1, "", 0},
      {TCP_CLIENT_IPADDRESS_STRING, "10.1.2.3", 1, "10.1.2.3", 0},
      {TCP_CLIENT_IPADDRESS_STRING, "backup-host", 1, "10.9.8.7", 1},
      {TCP_CLIENT_IPADDRESS_STRING, "no-such-host.invalid", 1, "", 1},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(testing::Message() << k.id << " " << k.host);
    Comm_p* c = endpoint(COMM_TCPIP);
    tcpCommInfo_t info{};
    snprintf(info.serverAddress, sizeof info.serverAddress, "127.0.0.1");
    if (k.id == TCP_CLIENT_IPADDRESS_STRING)
      snprintf(info.clientAddress, sizeof info.clientAddress, "%s", k.host);
    TcpLoadCommObjOptions(c, &info);
    c->sockFns.tcpGethostbyname = [](Comm_p*, char* name, int* addr) {
      ++lookupCalls;
      if (strcmp(name, "backup-host") != 0) {
        errno = EHOSTUNREACH;
        return -1;
      }
      *addr = static_cast<int>(inet_addr("10.9.8.7"));
      return 0;
    };
    lookupCalls = 0;
    char text[65] = "stale";
    if (k.id == TCP_HOST_TO_IPADDRESS_STRING) snprintf(text, sizeof text, "%s", k.host);
    EXPECT_EQ(c->methods.getValue(c, k.id, text), k.wantRc);
    EXPECT_STREQ(text, k.want);
    EXPECT_EQ(lookupCalls, k.wantLookups);
  }
}

TEST_F(TcpTest, UnresolvableServerNameGives53WithoutSocket) {
  Comm_p* c = endpoint(COMM_TCPIP, "server.invalid", 1500);
  c->sockFns.tcpGethostbyname = failingLookup;
  EXPECT_EQ(c->methods.open(c), RC_TCP_HOST_UNKNOWN);
  EXPECT_EQ(c->sockV4, -1);
}

TEST_F(TcpTest, PeerThatClosesMakesAReadGive50WithMessage1005NamingTheReset) {
  LocalPort l(AF_INET, true);
  Comm_p* c = endpoint(COMM_TCPIP);
  int peer = openTo(c, l);
  ASSERT_GE(peer, 0);
  close(peer);
  testsupport::SocketWatchdog watchdog(&c->sockV4);
  unsigned char buf[4];
  EXPECT_EQ(c->methods.read(c, buf, sizeof buf), RC_COMM_FAILURE);
  watchdog.disarm();
  EXPECT_FALSE(watchdog.fired());
  std::string want = "QBS1005E Receiving on TCP/IP socket " + std::to_string(c->sockV4) +
                     " failed: errno " + std::to_string(ECONNRESET) + ", " + strerror(ECONNRESET);
  EXPECT_NE(logText().find(want), std::string::npos) << logText();
}

TEST_F(TcpTest, SmallWritesWaitInTheBufferAndLargeOnesGoOutAfterThem) {
  LocalPort l(AF_INET, true);
  Comm_p* c = endpoint(COMM_TCPIP);
  int peer = openTo(c, l);
  ASSERT_GE(peer, 0);
  Bytes small(10, 's'), edge(16384, 'e'), large(16385, 'L');
  ASSERT_EQ(c->methods.write(c, small.data(), small.size()), 0);
  ASSERT_EQ(c->methods.write(c, edge.data(), edge.size()), 0);
  EXPECT_TRUE(nothingWaiting(peer));
  ASSERT_EQ(c->methods.write(c, large.data(), large.size()), 0);
  Bytes got(small.size() + edge.size() + large.size());
  ASSERT_TRUE(readWithin(peer, got.data(), got.size()));
  Bytes want = small;
  want.insert(want.end(), edge.begin(), edge.end());
  want.insert(want.end(), large.begin(), large.end());
  EXPECT_EQ(got, want);
  EXPECT_TRUE(nothingWaiting(peer));
  close(peer);
}

// A large write goes out behind the buffered bytes as one run of chunks,
// across partial sends while the peer is slow to read and across more
// chunks than one system call takes.
TEST_F(TcpTest, ALargeWriteGoesOutWholeBehindTheBufferedBytes) {
  struct Case {
    int buffSize;
    size_t length;
  };
  const Case kCases[] = {{32768, 16385}, {32768, (1u << 20) + 8}, {16, (1u << 20) + 8}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(std::to_string(k.buffSize) + " " + std::to_string(k.length));
    LocalPort l(AF_INET, true);
    Comm_p* c = endpoint(COMM_TCPIP);
    infoOf(c)->buffSize = k.buffSize;
    int peer = openTo(c, l);
    ASSERT_GE(peer, 0);
    const std::string all = streamBytes(10 + k.length);
    std::string got;
    std::thread reader([&] {
      usleep(50000);  // the socket fills first
      got = readUpTo(peer, all.size());
    });
    testsupport::SocketWatchdog watchdog(&c->sockV4);
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(all.data()));
    ASSERT_EQ(c->methods.write(c, bytes, 10), 0);
    ASSERT_EQ(c->methods.write(c, bytes + 10, static_cast<unsigned>(k.length)), 0);
    reader.join();
    watchdog.disarm();
    EXPECT_FALSE(watchdog.fired());
    expectSameBytes(got, all);
    EXPECT_TRUE(nothingWaiting(peer));
    close(peer);
  }
}

TEST_F(TcpTest, AFullBufferLeavesAtTheNextWriteAndAReadSendsWhatIsBuffered) {
  LocalPort l(AF_INET, true);
  Comm_p* c = endpoint(COMM_TCPIP);
  infoOf(c)->buffSize = 16;
  int peer = openTo(c, l);
  ASSERT_GE(peer, 0);
  Bytes a(10, 'a'), b(10, 'b');
  ASSERT_EQ(c->methods.write(c, a.data(), a.size()), 0);
  ASSERT_EQ(c->methods.write(c, b.data(), b.size()), 0);
  Bytes got(16);
  ASSERT_TRUE(readWithin(peer, got.data(), got.size()));
  EXPECT_EQ(std::string(got.begin(), got.end()), "aaaaaaaaaabbbbbb");
  EXPECT_TRUE(nothingWaiting(peer));

  // The peer answers only once it has the last four bytes: the read must
  // send them before it waits.
  std::thread answer([peer] {
    unsigned char rest[4];
    if (readWithin(peer, rest, sizeof rest)) (void)!write(peer, "pong", 4);
  });
  testsupport::SocketWatchdog watchdog(&c->sockV4);
  unsigned char reply[4];
  EXPECT_EQ(c->methods.read(c, reply, sizeof reply), 0);
  watchdog.disarm();
  answer.join();
  EXPECT_EQ(std::string(reply, reply + 4), "pong");
  close(peer);
}

// With a stall bound, a send to a peer that takes nothing fails once the
// bound has passed without a byte moved, and every send after it fails at
// once; a peer that reads slowly, yet within the bound each time, gets every
// byte however much longer than the bound the whole takes.
TEST_F(TcpTest, ASendThatMovesNothingForItsStallBoundFails) {
  constexpr int kBoundMs = 2000;
  for (const bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "a slow reader" : "a peer that never reads");
    LocalPort l(AF_INET, true);
    int small = 16384;
    setsockopt(l.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Comm_p* c = endpoint(COMM_TCPIP);
    int peer = openTo(c, l);
    ASSERT_GE(peer, 0);
    setsockopt(c->sockV4, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    int ms = kBoundMs;
    ASSERT_EQ(commSetCommOption(c, TCP_OPT_SEND_STALL, &ms), 1);
    const std::string all = streamBytes(256 * 1024);
    std::string got;
    const auto began = std::chrono::steady_clock::now();
    std::thread reader([&] {
      std::vector<char> buf(32768);
      while (reads && got.size() < all.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kBoundMs / 5));
        pollfd p{peer, POLLIN, 0};
        if (poll(&p, 1, kWatchdogMs) != 1) break;
        const ssize_t n = read(peer, buf.data(), buf.size());
        if (n <= 0) break;
        got.append(buf.data(), static_cast<size_t>(n));
      }
    });
    testsupport::SocketWatchdog watchdog(&c->sockV4);
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(all.data()));
    const int rc = c->methods.write(c, bytes, static_cast<unsigned>(all.size()));
    reader.join();
    watchdog.disarm();
    EXPECT_FALSE(watchdog.fired());
    if (reads) {
      EXPECT_EQ(rc, 0);
      EXPECT_GT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(kBoundMs));
      expectSameBytes(got, all);
    } else {
      EXPECT_EQ(rc, RC_COMM_FAILURE);
      EXPECT_EQ(c->lastErrno, ETIMEDOUT);
      // What comes after fails at once, the close's flush too.
      const auto after = std::chrono::steady_clock::now();
      ASSERT_EQ(c->methods.write(c, bytes, 10), 0);
      EXPECT_EQ(c->methods.flush(c, nullptr, 0), RC_COMM_FAILURE);
      EXPECT_EQ(TcpClose(c), 0);
      EXPECT_LT(std::chrono::steady_clock::now() - after, std::chrono::milliseconds(kBoundMs));
    }
    close(peer);
  }
}

// A receive that hands out at most recvCap bytes (0: no cap), counts its
// calls and, when asked, first says once that nothing is there yet.
size_t recvCap = 0;
int recvCalls = 0;
bool wouldBlockOnce = false;
ssize_t cappedRecv(Comm_p* c, void* buf, size_t len, int flags) {
  ++recvCalls;
  if (wouldBlockOnce) {
    wouldBlockOnce = false;
    errno = EAGAIN;
    return -1;
  }
  return psTcpRecv(c, buf, recvCap != 0 && len > recvCap ? recvCap : len, flags);
}

// Waits (bounded) until fd has want bytes queued for reading.
bool queued(int fd, int want) {
  for (int i = 0; i < 1000; ++i) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) return false;
    if (n >= want) return true;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 10);
  }
  return false;
}

TEST_F(TcpTest, ReadsTakeVerbPiecesFromWhatEachReceiveBroughtAcrossAnyCut) {
  // Header and body reads of three verbs that arrive together.
  const std::vector<std::string> pieces = {"HDR1", "body-one", "HDR2", "b2", "HDR3",
                                           std::string(300, 'z')};
  std::string all;
  for (const std::string& s : pieces) all += s;
  struct Case {
    size_t cap;  // most bytes one receive brings
  };
  for (Case k : {Case{0}, Case{7}, Case{4}, Case{1}}) {
    SCOPED_TRACE(k.cap);
    LocalPort l(AF_INET, true);
    Comm_p* c = endpoint(COMM_TCPIP);
    c->sockFns.tcpRecv = cappedRecv;
    int peer = openTo(c, l);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(write(peer, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    ASSERT_TRUE(queued(c->sockV4, static_cast<int>(all.size())));
    recvCap = k.cap;
    recvCalls = 0;
    testsupport::SocketWatchdog watchdog(&c->sockV4);
    for (const std::string& want : pieces) {
      Bytes got(want.size());
      ASSERT_EQ(c->methods.read(c, got.data(), static_cast<unsigned>(got.size())), 0);
      EXPECT_EQ(std::string(got.begin(), got.end()), want);
    }
    watchdog.disarm();
    // Every receive is filled as far as it can be, whatever the pieces.
    size_t perRecv = k.cap != 0 ? k.cap : all.size();
    EXPECT_EQ(recvCalls, static_cast<int>((all.size() + perRecv - 1) / perRecv));
    close(peer);
  }
  recvCap = 0;
}

// Counts the quick-acknowledge requests and passes every option on.
int quickAckCalls = 0;
int quickAckFailures = 0;
int countingSetsockopt(Comm_p* c, int level, int name, const void* value, socklen_t len) {
  const int rc = psTcpSetsockopt(c, level, name, value, len);
  if (level == IPPROTO_TCP && name == TCP_QUICKACK) {
    ++quickAckCalls;
    if (rc != 0) ++quickAckFailures;
  }
  return rc;
}

TEST_F(TcpTest, QuickAcknowledgeIsAskedForAfterEveryReceiveOnlyWhereSet) {
  // The peer writes a verb with no answer, then after the endpoint's answer
  // to an earlier one, more: each receive must re-arm it, as the kernel
  // drops the mode again when the endpoint answers.
  struct Case {
    int quickAck;
    size_t cap;
  };
  for (Case k : {Case{0, 0}, Case{1, 0}, Case{1, 3}}) {
    SCOPED_TRACE(testing::Message() << "quickAck " << k.quickAck << " cap " << k.cap);
    LocalPort l(AF_INET, true);
    Comm_p* c = endpoint(COMM_TCPIP);
    infoOf(c)->quickAck = k.quickAck;
    c->sockFns.tcpRecv = cappedRecv;
    c->sockFns.tcpSetsockopt = countingSetsockopt;
    int peer = openTo(c, l);
    ASSERT_GE(peer, 0);
    recvCap = k.cap;
    recvCalls = quickAckCalls = quickAckFailures = 0;
    testsupport::SocketWatchdog watchdog(&c->sockV4);
    for (const char* verb : {"TXN1", "REQ2", "TXN3"}) {
      ASSERT_EQ(write(peer, verb, 4), 4);
      Bytes got(4);
      ASSERT_EQ(c->methods.read(c, got.data(), 4), 0);
      EXPECT_EQ(std::string(got.begin(), got.end()), verb);
      unsigned char answer[] = {'o', 'k'};
      ASSERT_EQ(c->methods.write(c, answer, sizeof answer), 0);
      ASSERT_EQ(c->methods.flush(c, nullptr, 0), 0);
      unsigned char back[2];
      ASSERT_TRUE(readWithin(peer, back, sizeof back));
    }
    watchdog.disarm();
    EXPECT_EQ(quickAckCalls, k.quickAck != 0 ? recvCalls : 0);
    EXPECT_EQ(quickAckFailures, 0);
    close(peer);
  }
  recvCap = 0;
}

TEST_F(TcpTest, ReadAheadLeavesLongReadsWholeAndKeepsTheConnectionsErrors) {
  enum class Then { bigRead, wouldBlock, peerCloses, aborted };
  struct Case {
    Then then;
    int want;  // the second read's code
  };
  const Case kCases[] = {{Then::bigRead, 0},
                         {Then::wouldBlock, 0},
                         {Then::peerCloses, RC_COMM_FAILURE},
                         {Then::aborted, RC_COMM_ABORTED}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(static_cast<int>(k.then));
    LocalPort l(AF_INET, true);
    Comm_p* c = endpoint(COMM_TCPIP);
    c->sockFns.tcpRecv = cappedRecv;
    int peer = openTo(c, l);
    ASSERT_GE(peer, 0);
    // A header and the start of its body: the first read leaves the rest of
    // the body read ahead.
    ASSERT_EQ(write(peer, "HEADbo", 6), 6);
    ASSERT_TRUE(queued(c->sockV4, 6));
    testsupport::SocketWatchdog watchdog(&c->sockV4);
    unsigned char head[4];
    ASSERT_EQ(c->methods.read(c, head, sizeof head), 0);
    EXPECT_EQ(std::string(head, head + 4), "HEAD");
    std::string rest = k.then == Then::bigRead ? std::string(200000, 'd') : "dy";
    std::thread writer;
    if (k.then == Then::bigRead || k.then == Then::wouldBlock) {
      // More than a socket buffer holds: written while the read takes it.
      writer = std::thread([peer, &rest] {
        size_t done = 0;
        while (done < rest.size()) {
          ssize_t n = write(peer, rest.data() + done, rest.size() - done);
          if (n <= 0) return;
          done += static_cast<size_t>(n);
        }
      });
    } else if (k.then == Then::peerCloses) {
      close(peer);
      peer = -1;
    } else {
      c->shutDown = 1;
    }
    recvCalls = 0;
    wouldBlockOnce = k.then == Then::wouldBlock;
    Bytes body(2 + rest.size());
    EXPECT_EQ(c->methods.read(c, body.data(), static_cast<unsigned>(body.size())), k.want);
    watchdog.disarm();
    if (writer.joinable()) writer.join();
    EXPECT_FALSE(watchdog.fired());
    if (k.want == 0) EXPECT_EQ(std::string(body.begin(), body.end()), "bo" + rest);
    if (k.then == Then::wouldBlock) EXPECT_EQ(recvCalls, 2);
    if (k.then == Then::aborted) EXPECT_EQ(body[0], 0) << "no byte is handed out once aborted";
    if (k.then == Then::peerCloses)
      EXPECT_NE(logText().find("QBS1005E"), std::string::npos) << logText();
    wouldBlockOnce = false;
    if (peer >= 0) close(peer);
    c->shutDown = 0;
  }
}

// True once the socket has nothing left to read (a thread took it).
bool nothingWaitingWithin(int fd) {
  for (int i = 0; i < 500; ++i) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) return false;
    if (n == 0) return true;
    usleep(2000);
  }
  return false;
}

// Bytes where a piece out of place or twice shows: no short period.
std::string streamBytes(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 2654435761u) >> 13);
  return out;
}

// got is all, or the first place where it differs is named.
void expectSameBytes(const std::string& got, const std::string& all) {
  ASSERT_EQ(got.size(), all.size());
  EXPECT_TRUE(got == all) << "first difference at "
                          << std::mismatch(got.begin(), got.end(), all.begin()).first - got.begin();
}

TEST_F(TcpTest, StreamThreadHandsOutEveryByteInOrderThenTheSocketIsReadAgain) {
  // Read ahead before the thread, then more than the thread's ring holds in
  // reads of every size (the ring wraps), then the thread is stopped with
  // bytes still taken or none, and the rest comes from the socket.
  struct Case {
    bool bytesHeldAtStop;
  };
  for (Case k : {Case{true}, Case{false}}) {
    SCOPED_TRACE(k.bytesHeldAtStop);
    LocalPort l(AF_INET, true);
    Comm_p* c = endpoint(COMM_TCPIP);
    int peer = openTo(c, l);
    ASSERT_GE(peer, 0);
    const size_t total = 9u << 20;
    const std::string all = streamBytes(total);
    ASSERT_EQ(write(peer, all.data(), 100), 100);
    ASSERT_TRUE(queued(c->sockV4, 100));
    testsupport::SocketWatchdog watchdog(&c->sockV4);
    Bytes first(10);
    ASSERT_EQ(c->methods.read(c, first.data(), 10), 0);  // 90 bytes stay read ahead
    int on = 1;
    ASSERT_EQ(commSetCommOption(c, TCP_OPT_STREAM_RECEIVE, &on), 1);
    EXPECT_EQ(commSetCommOption(c, TCP_OPT_STREAM_RECEIVE, &on), 0) << "one thread at a time";
    const size_t streamed = 7u << 20;  // taken while the thread runs
    std::thread writer([peer, &all, streamed] {
      size_t done = 100;
      while (done < streamed) {
        ssize_t n = write(peer, all.data() + done, streamed - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
      }
    });
    std::string got(first.begin(), first.end());
    const size_t readUpTo = k.bytesHeldAtStop ? streamed - 5000 : streamed;
    const unsigned sizes[] = {4, 1, 65536, 12, 300000, 7, 1 << 20};
    for (size_t i = 0; got.size() < readUpTo; ++i) {
      unsigned n = static_cast<unsigned>(std::min<size_t>(sizes[i % 7], readUpTo - got.size()));
      Bytes piece(n);
      if (i % 5 == 4) {
        // The available-bytes read hands out what is there, at least one.
        int out = 0;
        int m = c->methods.readAvailable(c, piece.data(), n, &out);
        ASSERT_EQ(out, 0);
        ASSERT_GE(m, 1);
        got.append(piece.begin(), piece.begin() + m);
      } else {
        ASSERT_EQ(c->methods.read(c, piece.data(), n), 0);
        got.append(piece.begin(), piece.end());
      }
    }
    writer.join();
    if (k.bytesHeldAtStop) {
      // Wait until the thread has the last of the written bytes.
      ASSERT_TRUE(nothingWaitingWithin(c->sockV4));
    }
    int off = 0;
    commSetCommOption(c, TCP_OPT_STREAM_RECEIVE, &off);
    ASSERT_EQ(write(peer, all.data() + streamed, 1000), 1000);
    std::thread rest([peer, &all, streamed, total] {
      size_t done = streamed + 1000;
      while (done < total) {
        ssize_t n = write(peer, all.data() + done, total - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
      }
    });
    Bytes tail(total - got.size());
    EXPECT_EQ(c->methods.read(c, tail.data(), static_cast<unsigned>(tail.size())), 0);
    got.append(tail.begin(), tail.end());
    rest.join();
    watchdog.disarm();
    EXPECT_FALSE(watchdog.fired());
    expectSameBytes(got, all);
    close(peer);
  }
}

TEST_F(TcpTest, StreamStoppedWithBytesStillLentOrUnreadIsReceivedByItsThreadAgain) {
  // A stream of verbs after another on one connection: the first stopped
  // while its reader still had bytes lent (read in place, or copied without
  // the lock) and perhaps some not read yet. The next start receives by a
  // thread again, the lent bytes stay where they lie, every byte comes once.
  struct Case {
    const char* what;
    size_t unreadAtStop;
  };
  for (Case k : {Case{"only lent bytes held", 0}, Case{"unread bytes held too", 500}}) {
    SCOPED_TRACE(k.what);
    LocalPort l(AF_INET, true);
    Comm_p* c = endpoint(COMM_TCPIP);
    int peer = openTo(c, l);
    ASSERT_GE(peer, 0);
    testsupport::SocketWatchdog watchdog(&c->sockV4);
    const size_t total = 9u << 20;  // more than the ring holds
    const size_t first = 6000;
    const std::string all = streamBytes(total);
    int on = 1, off = 0;
    ASSERT_EQ(commSetCommOption(c, TCP_OPT_STREAM_RECEIVE, &on), 1);
    ASSERT_EQ(write(peer, all.data(), first), static_cast<ssize_t>(first));
    ASSERT_TRUE(nothingWaitingWithin(c->sockV4));
    Bytes piece(1000);
    ASSERT_EQ(c->methods.read(c, piece.data(), 1000), 0);  // takes the lock
    std::string got(piece.begin(), piece.end());
    unsigned char* at = nullptr;
    ASSERT_EQ(commReadInPlace(c, 1000, 1, &at), 1);
    const std::string inPlace(reinterpret_cast<char*>(at), 1000);
    got += inPlace;
    const size_t copied = first - k.unreadAtStop - got.size();
    Bytes more(copied);
    ASSERT_EQ(c->methods.read(c, more.data(), static_cast<unsigned>(copied)), 0);
    got.append(more.begin(), more.end());
    commSetCommOption(c, TCP_OPT_STREAM_RECEIVE, &off);
    EXPECT_EQ(commSetCommOption(c, TCP_OPT_STREAM_RECEIVE, &on), 1) << "received by a thread again";
    EXPECT_EQ(commSetCommOption(c, TCP_OPT_STREAM_RECEIVE, &on), 0) << "one thread at a time";
    std::thread writer([peer, &all, first, total] {
      size_t done = first;
      while (done < total) {
        ssize_t n = write(peer, all.data() + done, total - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
      }
    });
    // The thread fills what the ring has left around the lent bytes.
    usleep(100000);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(at), 1000) == inPlace)
        << "lent bytes stay until the next read";
    Bytes rest(total - got.size());
    EXPECT_EQ(c->methods.read(c, rest.data(), static_cast<unsigned>(rest.size())), 0);
    writer.join();
    got.append(rest.begin(), rest.end());
    commSetCommOption(c, TCP_OPT_STREAM_RECEIVE, &off);
    watchdog.disarm();
    EXPECT_FALSE(watchdog.fired());
    expectSameBytes(got, all);
    close(peer);
  }
}

TEST_F(TcpTest, BytesReadInPlaceStayUntilTheNextReadAndEveryByteComesOnceInOrder) {
  LocalPort l(AF_INET, true);
  Comm_p* c = endpoint(COMM_TCPIP);
  int peer = openTo(c, l);
  ASSERT_GE(peer, 0);
  testsupport::SocketWatchdog watchdog(&c->sockV4);
  unsigned char* at = nullptr;
  ASSERT_EQ(write(peer, "abcd", 4), 4);
  ASSERT_TRUE(queued(c->sockV4, 4));
  EXPECT_EQ(commReadInPlace(c, 4, 1, &at), 0) << "no stream thread: nothing held in place";
  int on = 1;
  ASSERT_EQ(commSetCommOption(c, TCP_OPT_STREAM_RECEIVE, &on), 1);
  const size_t total = 9u << 20;
  const size_t ring = 4u << 20;
  const std::string all = "abcd" + streamBytes(total - 4);
  auto writeFrom = [peer, &all](size_t done, size_t upTo) {
    while (done < upTo) {
      ssize_t n = write(peer, all.data() + done, upTo - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  };
  // A megabyte taken in place stays as it came while the thread fills what
  // the ring has left.
  const size_t lentSize = 1u << 20;
  writeFrom(4, lentSize + 100);
  ASSERT_TRUE(nothingWaitingWithin(c->sockV4));
  ASSERT_EQ(commReadInPlace(c, lentSize, 1, &at), 1);
  std::string got(reinterpret_cast<char*>(at), lentSize);
  std::thread writer(writeFrom, lentSize + 100, all.size());
  usleep(100000);
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(at), lentSize) == got);
  EXPECT_TRUE(got == all.substr(0, lentSize));
  // More than the ring holds, taken in place, looked at and copied in turn:
  // a look takes nothing, a take is the next bytes, and whatever would run
  // past the ring's end is refused and copied instead.
  const unsigned sizes[] = {4, 12, 32768, 7, 1 << 20, 65536, 300001};
  // Reads in turn up to the place upTo.
  auto readTo = [&](size_t upTo) {
    for (size_t i = 0; got.size() < upTo; ++i) {
      const unsigned n = static_cast<unsigned>(std::min<size_t>(sizes[i % 7], upTo - got.size()));
      if (commReadInPlace(c, n, 0, &at) == 1)
        ASSERT_TRUE(std::string(reinterpret_cast<char*>(at), n) == all.substr(got.size(), n))
            << "a look shows the next bytes, at " << got.size();
      // Bytes are refused in place only where they would run past the
      // ring's end (the thread took the first byte into its start).
      const bool acrossTheEnd = got.size() % ring + n > ring;
      if (i % 3 != 2 && !acrossTheEnd) {
        ASSERT_EQ(commReadInPlace(c, n, 1, &at), 1) << "at " << got.size();
        got.append(reinterpret_cast<char*>(at), n);
      } else {
        if (acrossTheEnd) ASSERT_EQ(commReadInPlace(c, n, 1, &at), 0) << "at " << got.size();
        Bytes piece(n);
        ASSERT_EQ(c->methods.read(c, piece.data(), n), 0);
        got.append(piece.begin(), piece.end());
      }
      ASSERT_EQ(got.compare(got.size() - n, n, all, got.size() - n, n), 0)
          << "bytes out of place before " << got.size();
    }
  };
  readTo(ring - 10);
  readTo(ring + 90);  // a take across the end is refused
  readTo(2 * ring - 5000);
  EXPECT_EQ(commReadInPlace(c, 6000, 0, &at), 0) << "nor is a look across the end given";
  readTo(total - 100);
  writer.join();
  // The peer's close with fewer bytes than asked: refused in place; the read
  // gets what came and the failure.
  close(peer);
  EXPECT_EQ(commReadInPlace(c, 200, 1, &at), 0);
  ASSERT_EQ(commReadInPlace(c, 60, 1, &at), 1);
  const std::string last(reinterpret_cast<char*>(at), 60);
  got += last;
  Bytes rest(100);
  EXPECT_EQ(c->methods.read(c, rest.data(), 100), RC_COMM_FAILURE);
  got.append(rest.begin(), rest.begin() + 40);
  expectSameBytes(got, all);
  // Bytes taken in place stay readable memory after the close.
  EXPECT_EQ(c->methods.close(c), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(at), 60), last);
  watchdog.disarm();
  EXPECT_FALSE(watchdog.fired());
}

TEST_F(TcpTest, StreamThreadEndsWithThePeersCloseTheShutDownOrTheClose) {
  enum class End { peerCloses, shutDown, closed, secure };
  for (End e : {End::peerCloses, End::shutDown, End::closed, End::secure}) {
    SCOPED_TRACE(static_cast<int>(e));
    LocalPort l(AF_INET, true);
    Comm_p* c = endpoint(COMM_TCPIP);
    int peer = openTo(c, l);
    ASSERT_GE(peer, 0);
    testsupport::SocketWatchdog watchdog(&c->sockV4);
    if (e == End::secure) {
      // The secure layer's state is its caller's alone: no thread is started.
      c->sslRequest = 1;
      int on = 1;
      EXPECT_EQ(commSetCommOption(c, TCP_OPT_STREAM_RECEIVE, &on), 0);
      c->sslRequest = 0;
      watchdog.disarm();
      close(peer);
      continue;
    }
    int on = 1;
    ASSERT_EQ(commSetCommOption(c, TCP_OPT_STREAM_RECEIVE, &on), 1);
    ASSERT_EQ(write(peer, "abcdef", 6), 6);
    Bytes some(6);
    ASSERT_EQ(c->methods.read(c, some.data(), 6), 0);
    EXPECT_EQ(std::string(some.begin(), some.end()), "abcdef");
    if (e == End::closed) {
      // The close stops the thread that waits for the socket, and returns.
      EXPECT_EQ(c->methods.close(c), 0);
      watchdog.disarm();
      EXPECT_FALSE(watchdog.fired());
      close(peer);
      continue;
    }
    ASSERT_EQ(write(peer, "xy", 2), 2);
    int rc = -1;
    Bytes more(10);
    if (e == End::peerCloses) {
      // The read waits for the thread until the peer's close reaches it.
      std::thread reader([&] { rc = c->methods.read(c, more.data(), 10); });
      usleep(50000);
      close(peer);
      peer = -1;
      reader.join();
    } else {
      // Bytes taken by the thread are not handed out once shut down.
      ASSERT_TRUE(nothingWaitingWithin(c->sockV4));
      psTcpShutDown(c);
      rc = c->methods.read(c, more.data(), 10);
      EXPECT_EQ(more[0], 0);
    }
    watchdog.disarm();
    EXPECT_FALSE(watchdog.fired());
    if (e == End::peerCloses) {
      EXPECT_EQ(rc, RC_COMM_FAILURE);
      EXPECT_EQ(std::string(more.begin(), more.begin() + 2), "xy") << "what came first is kept";
      EXPECT_NE(logText().find("QBS1005E"), std::string::npos) << logText();
    } else {
      EXPECT_EQ(rc, RC_COMM_ABORTED);
    }
    if (peer >= 0) close(peer);
    c->shutDown = 0;
  }
}

// Reads from fd until want bytes came or the peer ended: what came.
std::string readUpTo(int fd, size_t want) {
  std::string got;
  std::vector<char> buf(1 << 20);
  while (got.size() < want) {
    ssize_t n = read(fd, buf.data(), std::min(buf.size(), want - got.size()));
    if (n <= 0) break;
    got.append(buf.data(), static_cast<size_t>(n));
  }
  return got;
}

TEST_F(TcpTest, StreamSendThreadSendsEveryWriteInOrderThenTheSocketIsWrittenAgain) {
  // Bytes gathered before the thread, then more than its ring holds in writes
  // and flushes of every size while the peer reads late (the writes wait for
  // room, the ring wraps), a read answered while the thread still sends, then
  // the thread stopped and the rest written directly.
  LocalPort l(AF_INET, true);
  Comm_p* c = endpoint(COMM_TCPIP);
  int peer = openTo(c, l);
  ASSERT_GE(peer, 0);
  testsupport::SocketWatchdog watchdog(&c->sockV4);
  const size_t streamed = 9u << 20, total = streamed + (2u << 20);
  const std::string all = streamBytes(total);
  auto bytesAt = [&](size_t at) {
    return reinterpret_cast<unsigned char*>(const_cast<char*>(all.data() + at));
  };
  ASSERT_EQ(c->methods.write(c, bytesAt(0), 10), 0);
  int on = 1;
  ASSERT_EQ(commSetCommOption(c, TCP_OPT_STREAM_SEND, &on), 1);
  EXPECT_EQ(commSetCommOption(c, TCP_OPT_STREAM_SEND, &on), 0) << "one thread at a time";
  std::string got;
  std::thread reader([&] {
    usleep(100000);
    got = readUpTo(peer, streamed);
    ASSERT_EQ(write(peer, "done", 4), 4);
    got += readUpTo(peer, total - streamed);
  });
  const unsigned sizes[] = {4, 1, 65536, 12, 300000, 7, 1 << 20, 16384, 16385};
  size_t done = 10;
  for (size_t i = 0; done < streamed; ++i) {
    unsigned n = static_cast<unsigned>(std::min<size_t>(sizes[i % 9], streamed - done));
    if (i % 4 == 3)
      ASSERT_EQ(c->methods.flush(c, bytesAt(done), n), 0);
    else
      ASSERT_EQ(c->methods.write(c, bytesAt(done), n), 0);
    if (i % 3 == 2) ASSERT_EQ(c->methods.flush(c, nullptr, 0), 0);
    done += n;
  }
  unsigned char answer[4] = {};
  ASSERT_EQ(c->methods.read(c, answer, 4), 0) << "the peer answers what the thread sent";
  EXPECT_EQ(std::string(answer, answer + 4), "done");
  int off = 0;
  commSetCommOption(c, TCP_OPT_STREAM_SEND, &off);
  ASSERT_EQ(c->methods.write(c, bytesAt(done), 5), 0);
  ASSERT_EQ(c->methods.write(c, bytesAt(done + 5), static_cast<unsigned>(total - done - 5)), 0);
  ASSERT_EQ(c->methods.flush(c, nullptr, 0), 0);
  reader.join();
  watchdog.disarm();
  EXPECT_FALSE(watchdog.fired());
  expectSameBytes(got, all);
  // A second start takes the ring the first one left.
  ASSERT_EQ(commSetCommOption(c, TCP_OPT_STREAM_SEND, &on), 1);
  ASSERT_EQ(c->methods.write(c, bytesAt(0), 3), 0);
  commSetCommOption(c, TCP_OPT_STREAM_SEND, &off);
  EXPECT_EQ(readUpTo(peer, 3), all.substr(0, 3));
  close(peer);
}

// While the thread sends, small writes wait in the output buffer: nothing
// reaches the peer until a write too large for it, a flush, a read, the
// thread's stop or the close, and then the small ones come first.
TEST_F(TcpTest, StreamSendThreadGathersSmallWritesUntilSomethingReleasesThem) {
  enum class Release { largeWrite, flush, read, stop, close, fullBuffer };
  struct Case {
    const char* what;
    Release release;
  };
  const Case kCases[] = {
      {"a write too large to gather", Release::largeWrite},
      {"a flush", Release::flush},
      {"a read, which the peer answers only once it has them", Release::read},
      {"the thread's stop", Release::stop},
      {"the close", Release::close},
      {"a small write that no longer fits", Release::fullBuffer},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LocalPort l(AF_INET, true);
    Comm_p* comm = endpoint(COMM_TCPIP);
    int peer = openTo(comm, l);
    ASSERT_GE(peer, 0);
    testsupport::SocketWatchdog watchdog(&comm->sockV4);
    int on = 1;
    ASSERT_EQ(commSetCommOption(comm, TCP_OPT_STREAM_SEND, &on), 1);
    const std::string all = streamBytes(3 * 16384 + 100);
    auto at = [&](size_t i) {
      return reinterpret_cast<unsigned char*>(const_cast<char*>(all.data() + i));
    };
    ASSERT_EQ(comm->methods.write(comm, at(0), 100), 0);
    ASSERT_EQ(comm->methods.write(comm, at(100), 16384), 0);
    usleep(20000);
    EXPECT_TRUE(nothingWaiting(peer));
    std::string want = all.substr(0, 16484);
    std::thread answer;
    switch (c.release) {
      case Release::largeWrite:
        ASSERT_EQ(comm->methods.write(comm, at(16484), 16385), 0);
        want = all.substr(0, 16484 + 16385);
        break;
      case Release::flush: ASSERT_EQ(comm->methods.flush(comm, nullptr, 0), 0); break;
      case Release::read: {
        answer = std::thread([&] {
          if (readUpTo(peer, 16484).size() == 16484) (void)!write(peer, "pong", 4);
        });
        unsigned char reply[4] = {};
        EXPECT_EQ(comm->methods.read(comm, reply, 4), 0);
        answer.join();
        EXPECT_EQ(std::string(reply, reply + 4), "pong");
        want.clear();
        break;
      }
      case Release::stop: {
        int off = 0;
        commSetCommOption(comm, TCP_OPT_STREAM_SEND, &off);
        break;
      }
      case Release::close: EXPECT_EQ(comm->methods.close(comm), 0); break;
      case Release::fullBuffer:
        ASSERT_EQ(comm->methods.write(comm, at(16484), 16384), 0);
        want = all.substr(0, 16484 + 16384);
        break;
    }
    if (!want.empty()) expectSameBytes(readUpTo(peer, want.size()), want);
    watchdog.disarm();
    EXPECT_FALSE(watchdog.fired());
    close(peer);
  }
}

// Pieces written as one run reach the peer as successive writes of each
// would, gathered with what waits in the buffer, with the thread or without.
TEST_F(TcpTest, PiecesWrittenAsOneRunArriveInOrder) {
  const std::string all = streamBytes(600000);
  auto at = [&](size_t i) {
    return reinterpret_cast<unsigned char*>(const_cast<char*>(all.data() + i));
  };
  struct Case {
    const char* what;
    bool thread;
    std::vector<size_t> pieces;  // lengths, laid end to end over all
  };
  // More pieces than one run keeps beside itself, with odd sizes so that
  // a send ends inside one of them.
  std::vector<size_t> many;
  for (size_t i = 0; i < 150; ++i) many.push_back(i % 7 == 0 ? 0 : 300 + 37 * i);
  const Case kCases[] = {
      {"small pieces, gathered", false, {4, 10, 3}},
      {"many pieces", false, many},
      {"many pieces, with the thread", true, many},
      {"small pieces, gathered, with the thread", true, {4, 10, 3}},
      {"verbs of 32 KiB behind their headers", false, {4, 32764, 4, 32764, 4, 9000}},
      {"the same with the thread", true, {4, 32764, 4, 32764, 4, 9000}},
      {"more than the socket takes at once", true, {14, 300000, 4, 250000}},
      {"an empty piece among them", false, {5, 0, 40000}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LocalPort l(AF_INET, true);
    Comm_p* comm = endpoint(COMM_TCPIP);
    int peer = openTo(comm, l);
    ASSERT_GE(peer, 0);
    testsupport::SocketWatchdog watchdog(&comm->sockV4);
    int on = 1;
    if (c.thread) ASSERT_EQ(commSetCommOption(comm, TCP_OPT_STREAM_SEND, &on), 1);
    ASSERT_EQ(comm->methods.write(comm, at(0), 7), 0);  // waits in the buffer
    std::vector<iovec> parts;
    size_t done = 7;
    for (size_t n : c.pieces) {
      parts.push_back({at(done), n});
      done += n;
    }
    std::string got;
    std::thread reader([&] { got = readUpTo(peer, done); });
    ASSERT_EQ(commWriteParts(comm, parts.data(), static_cast<int>(parts.size())), 0);
    ASSERT_EQ(comm->methods.flush(comm, nullptr, 0), 0);
    reader.join();
    expectSameBytes(got, all.substr(0, done));
    watchdog.disarm();
    EXPECT_FALSE(watchdog.fired());
    close(peer);
  }
}

// The ids of this process's threads.
std::vector<std::string> threadIds() {
  std::vector<std::string> ids;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return ids;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ids.push_back(e->d_name);
  closedir(d);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_F(TcpTest, StreamSendThreadWaitsFromOneStopToTheNextStartUntilTheCloseOrAbort) {
  // Stops and starts as a backup makes them, once a transaction: every byte
  // arrives in order, whether the thread or the writer sent it, and one
  // thread serves every start until the endpoint ends.
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort);
    LocalPort l(AF_INET, true);
    Comm_p* c = endpoint(COMM_TCPIP);
    int peer = openTo(c, l);
    ASSERT_GE(peer, 0);
    testsupport::SocketWatchdog watchdog(&c->sockV4);
    const std::string all = streamBytes(4u << 20);
    auto at = [&](size_t i) {
      return reinterpret_cast<unsigned char*>(const_cast<char*>(all.data() + i));
    };
    std::string got;
    const size_t rounds = 4, each = 600000;
    std::thread reader([&] { got = readUpTo(peer, rounds * each); });
    // The threads there are before the first start, the reader among them.
    const std::vector<std::string> before = threadIds();
    auto added = [&] {
      std::vector<std::string> now = threadIds(), more;
      std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                          std::back_inserter(more));
      return more;
    };
    std::vector<std::string> first;
    int on = 1, off = 0;
    size_t done = 0;
    for (size_t r = 0; r < rounds; ++r) {
      ASSERT_EQ(commSetCommOption(c, TCP_OPT_STREAM_SEND, &on), 1);
      ASSERT_EQ(c->methods.write(c, at(done), 10), 0);         // gathered
      ASSERT_EQ(c->methods.write(c, at(done + 10), 500000), 0);  // to the thread
      ASSERT_EQ(c->methods.write(c, at(done + 500010), 30), 0);
      commSetCommOption(c, TCP_OPT_STREAM_SEND, &off);
      const std::vector<std::string> now = added();
      ASSERT_EQ(now.size(), 1u);
      if (r == 0) first = now;
      EXPECT_EQ(now, first) << "round " << r;
      // Between two starts the writer sends by itself.
      ASSERT_EQ(c->methods.write(c, at(done + 500040), static_cast<unsigned>(each - 500040)), 0);
      ASSERT_EQ(c->methods.flush(c, nullptr, 0), 0);
      done += each;
    }
    reader.join();
    expectSameBytes(got, all.substr(0, done));
    if (abort)
      c->methods.abort(c);
    else
      EXPECT_EQ(c->methods.close(c), 0);
    EXPECT_TRUE(added().empty());
    watchdog.disarm();
    EXPECT_FALSE(watchdog.fired());
    close(peer);
  }
}

TEST_F(TcpTest, StreamSendThreadEndsWithTheCloseTheAbortOrAFailedSend) {
  enum class End { closed, aborted, peerCloses, shutDown, secure };
  for (End e : {End::closed, End::aborted, End::peerCloses, End::shutDown, End::secure}) {
    SCOPED_TRACE(static_cast<int>(e));
    LocalPort l(AF_INET, true);
    Comm_p* c = endpoint(COMM_TCPIP);
    int peer = openTo(c, l);
    ASSERT_GE(peer, 0);
    testsupport::SocketWatchdog watchdog(&c->sockV4);
    int on = 1;
    if (e == End::secure) {
      c->sslRequest = 1;
      EXPECT_EQ(commSetCommOption(c, TCP_OPT_STREAM_SEND, &on), 0);
      c->sslRequest = 0;
      watchdog.disarm();
      close(peer);
      continue;
    }
    ASSERT_EQ(commSetCommOption(c, TCP_OPT_STREAM_SEND, &on), 1);
    std::string block = streamBytes(1u << 20);
    auto* bytes = reinterpret_cast<unsigned char*>(block.data());
    if (e == End::closed || e == End::aborted) {
      // Three megabytes while the peer reads nothing yet: with small socket
      // buffers most of them stay in the ring, and the thread waits for room.
      int small = 65536;
      ASSERT_EQ(setsockopt(c->sockV4, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
      ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(c->methods.write(c, bytes, 1u << 20), 0);
      std::string got;
      std::thread reader;
      if (e == End::closed) {
        // The close sends them all first.
        reader = std::thread([&] { got = readUpTo(peer, 4u << 20); });
        EXPECT_EQ(c->methods.close(c), 0);
        reader.join();
        EXPECT_EQ(got.size(), 3u << 20);
        EXPECT_TRUE(got == block + block + block);
      } else {
        // Once the peer's queue stops growing the thread waits for room
        // that never comes: the abort does not wait for it.
        int was = -1, now = 0, still = 0;
        for (int i = 0; i < 500 && still < 3; ++i) {
          usleep(20000);
          ASSERT_EQ(ioctl(peer, FIONREAD, &now), 0);
          still = now == was ? still + 1 : 0;
          was = now;
        }
        c->methods.abort(c);
        EXPECT_EQ(c->sockV4, -1);
      }
      watchdog.disarm();
      EXPECT_FALSE(watchdog.fired());
      close(peer);
      continue;
    }
    int rc = 0;
    if (e == End::peerCloses) {
      close(peer);
      peer = -1;
      // The thread's failure reaches the writes and flushes after it.
      for (int i = 0; i < 256 && rc == 0; ++i) {
        rc = c->methods.write(c, bytes, 65536);
        if (rc == 0) usleep(1000);
      }
      EXPECT_EQ(rc, RC_COMM_FAILURE);
      EXPECT_EQ(c->methods.flush(c, nullptr, 0), RC_COMM_FAILURE);
      unsigned char one;
      EXPECT_EQ(c->methods.read(c, &one, 1), RC_COMM_FAILURE);
    } else {
      ASSERT_EQ(c->methods.write(c, bytes, 100), 0);
      psTcpShutDown(c);
      EXPECT_EQ(c->methods.write(c, bytes, 100), RC_COMM_ABORTED);
      EXPECT_EQ(c->methods.flush(c, nullptr, 0), RC_COMM_ABORTED);
    }
    watchdog.disarm();
    EXPECT_FALSE(watchdog.fired());
    if (peer >= 0) close(peer);
    c->shutDown = 0;
  }
}

TEST_F(TcpTest, CloseFlushesAbortDropsAndANeverOpenedEndpointClosesWithZero) {
  Comm_p* never = endpoint(COMM_TCPIP);
  EXPECT_EQ(never->methods.close(never), 0);
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort);
    LocalPort l(AF_INET, true);
    Comm_p* c = endpoint(COMM_TCPIP);
    int peer = openTo(c, l);
    ASSERT_GE(peer, 0);
    unsigned char data[] = "buffered";
    ASSERT_EQ(c->methods.write(c, data, 8), 0);
    if (abort)
      c->methods.abort(c);
    else
      EXPECT_EQ(c->methods.close(c), 0);
    EXPECT_EQ(c->sockV4, -1);
    char buf[16];
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kWatchdogMs), 1);
    ssize_t n = read(peer, buf, sizeof buf);
    EXPECT_EQ(n, abort ? 0 : 8);
    close(peer);
  }
}

TEST_F(TcpTest, EndpointMarkedForSslFailsToOpenWith361AndNoSocket) {
  LocalPort l(AF_INET, true);
  for (int method : {COMM_TCPIP, COMM_TCPIP6}) {
    Comm_p* c = endpoint(method, "127.0.0.1", l.port);
    c->sslRequest = 1;
    EXPECT_EQ(c->methods.open(c), RC_SSL_UNAVAILABLE) << method;
    EXPECT_EQ(c->sockV4, -1);
    EXPECT_EQ(c->sockV6, -1);
  }
}

TEST_F(TcpTest, IPv4ListenerMovesPastTakenDefaultPortWhileIPv6OneFails) {
  LocalPort taken(AF_INET, true, 1501);  // may already be held elsewhere: taken either way
  Comm_p* v4 = endpoint(COMM_TCPIP, "", 1501);
  ASSERT_EQ(v4->methods.initInbound(v4, 1), 0);
  unsigned short port = tcpEndpointPort(v4);
  EXPECT_GT(port, 1501);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ASSERT_EQ(getsockname(v4->sockV4, reinterpret_cast<sockaddr*>(&bound), &len), 0);
  EXPECT_EQ(ntohs(bound.sin_port), port);
  char text[65] = "";
  EXPECT_EQ(v4->methods.getValue(v4, TCP_PORT_STRING, text), 1);
  EXPECT_EQ(std::string(text), std::to_string(port));

  LocalPort taken6(AF_INET6, true, 1501);
  Comm_p* v6 = endpoint(COMM_TCPIP6, "", 1501);
  if (taken6.fd >= 0) {
    EXPECT_EQ(v6->methods.initInbound(v6, 1), RC_COMM_FAILURE);
  }
  EXPECT_EQ(v6->sockV6, -1);
}

TEST_F(TcpTest, OtherBindFailureOnAnotherPortEndsTheIPv4ListenerAtOnce) {
  // Binding a privileged port fails with EACCES for an unprivileged user only;
  // as root the listener just binds it, so run the case as nobody.
  int rc = testsupport::inChild([&]() {
    if (geteuid() == 0 && setuid(65534) != 0) return 3;
    Comm_p* c = endpoint(COMM_TCPIP, "", 1000);
    int r = c->methods.initInbound(c, 0);
    return r == RC_COMM_FAILURE && c->sockV4 == -1 ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(TcpTest, IPv4AndIPv6ListenersShareOnePort) {
  int port = freeListenPort();
  ASSERT_GT(port, 0);
  Comm_p* v4 = endpoint(COMM_TCPIP, "", port);
  ASSERT_EQ(v4->methods.initInbound(v4, 1), 0);
  ASSERT_EQ(tcpEndpointPort(v4), port);
  Comm_p* v6 = endpoint(COMM_TCPIP6, "", port);
  ASSERT_EQ(v6->methods.initInbound(v6, 1), 0);
  EXPECT_EQ(tcpEndpointPort(v6), port);
  EXPECT_EQ(v6->useV4, 0);
  EXPECT_NE(v6->sockV6, -1);
}

TEST_F(TcpTest, IPv6ListenerWithoutAnIPv6AddressFailsWith50) {
  Comm_p* v6 = endpoint(COMM_TCPIP6, "", freeListenPort());
  v6->sockFns.getAddrInfo = v4OnlyAddrInfo;
  EXPECT_EQ(v6->methods.initInbound(v6, 0), RC_COMM_FAILURE);
  EXPECT_EQ(v6->sockV6, -1);
  EXPECT_EQ(v6->useV6, 0);
}

TEST_F(TcpTest, AcceptFillsTheNewEndpointAndAnswersValueQueries) {
  struct Case {
    int method;
    int family;
    const char* loopback;
  };
  const Case kCases[] = {{COMM_TCPIP, AF_INET, "127.0.0.1"}, {COMM_TCPIP6, AF_INET6, "::1"}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.loopback);
    Comm_p* listener = endpoint(k.method, "", freeListenPort());
    ASSERT_EQ(listener->methods.initInbound(listener, 0), 0);
    int client = socket(k.family, SOCK_STREAM, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (k.family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      a->sin6_port = htons(tcpEndpointPort(listener));
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a->sin_port = htons(tcpEndpointPort(listener));
      len = sizeof *a;
    }
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&ss), len), 0);
    Comm_p* accepted = endpoint(k.method);
    ASSERT_EQ(listener->methods.acceptInbound(listener, &accepted, 1, 5, 0), 0);
    sockaddr_storage local{};
    len = sizeof local;
    getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
    unsigned short clientPort =
        ntohs(k.family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    char text[65] = "";
    EXPECT_EQ(accepted->methods.getValue(accepted, TCP_PORT_STRING, text), 1);
    EXPECT_EQ(std::string(text), std::to_string(clientPort));
    EXPECT_EQ(accepted->methods.getValue(accepted, COMM_ADDR_STRING, text), 1);
    EXPECT_STREQ(text, k.loopback);
    text[0] = '\0';
    EXPECT_EQ(accepted->methods.getValue(accepted, TCP_IPADDRESS_STRING_FROM_SOCKET, text), 1);
    EXPECT_STREQ(text, k.loopback);
    EXPECT_EQ(accepted->methods.getValue(accepted, 99, text), 0);

    unsigned char hello[] = "hi";
    ASSERT_EQ(accepted->methods.write(accepted, hello, 2), 0);
    ASSERT_EQ(accepted->methods.flush(accepted, nullptr, 0), 0);
    unsigned char got[2];
    ASSERT_TRUE(readWithin(client, got, 2));
    EXPECT_EQ(std::string(got, got + 2), "hi");
    close(client);
  }
}

TEST_F(TcpTest, AcceptWaitEndsByItsTimerOrByTheOperatorsSecondQ) {
  struct Case {
    std::vector<int> keys;
    int wantRc;
    bool listenerOpen;
  };
  const Case kCases[] = {{{}, RC_TCP_ACCEPT_TIMEOUT, true},
                         {{'q', 'Q'}, RC_ABORT, false},
                         {{'Q', 'x'}, RC_TCP_ACCEPT_TIMEOUT, true}};
  tcpSetKeyReader(scriptedKey);
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.wantRc);
    keys = k.keys;
    nextKey = 0;
    Comm_p* listener = endpoint(COMM_TCPIP, "", freeListenPort());
    ASSERT_EQ(listener->methods.initInbound(listener, 0), 0);
    Comm_p* accepted = endpoint(COMM_TCPIP);
    // The quit prompt is read once a second; the wait gives it two turns.
    EXPECT_EQ(listener->methods.acceptInbound(listener, &accepted, 1, 3, 0), k.wantRc);
    EXPECT_EQ(listener->sockV4 != -1, k.listenerOpen);
    EXPECT_EQ(accepted->sockV4, -1);
  }
}

TEST(TcpMethodTable, MethodsOneAndSixLoadTheTcpEntriesByDefault) {
  commMutexInit();
  commInitGlobalFuncTable();
  int pool = rvqpCreate(2, "commtcp_test", __LINE__);
  Comm_p* c = commNewCommMethod(pool);
  ASSERT_EQ(commLoad(c, COMM_TCPIP), 0);
  EXPECT_EQ(c->methods.open, TcpOpen);
  EXPECT_EQ(c->methods.initInbound, TcpInitInbound);
  ASSERT_EQ(commLoad(c, COMM_TCPIP6), 0);
  EXPECT_EQ(c->methods.open, v6TcpOpen);
  EXPECT_EQ(c->methods.acceptInbound, v6TcpAcceptInbound);
  EXPECT_EQ(c->methods.read, TcpRead);
  rvqpDestroy(pool, "commtcp_test", __LINE__);
}

}  // namespace
