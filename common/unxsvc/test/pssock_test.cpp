#include "common/unxsvc/pssock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/tracecapture.h"
#include "common/thrd/psthread.h"

namespace {

using testsupport::TraceCapture;

// Switches a trace class on for one test.
struct FlagOn {
  TrFlag& flag;
  unsigned char was;
  explicit FlagOn(TrFlag& f) : flag(f), was(f) { flag = 1; }
  ~FlagOn() { flag = was; }
};

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A loopback address of the family with port 0 (any free port).
sockaddr_storage loopback(int family) {
  sockaddr_storage ss{};
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
  }
  return ss;
}

bool ipv6LoopbackUsable() {
  int s = socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_storage ss = loopback(AF_INET6);
  bool ok = bind(s, reinterpret_cast<sockaddr*>(&ss), sizeof(sockaddr_in6)) == 0;
  close(s);
  return ok;
}

// An endpoint of one family with its socket open.
Comm_p endpoint(int family) {
  Comm_p c;
  psLoadSocketFunctions(&c);
  int s = c.sockFns.tcpSocket(&c, family, SOCK_STREAM, 0);
  if (family == AF_INET6) {
    c.useV6 = 1;
    c.sockV6 = s;
  } else {
    c.useV4 = 1;
    c.sockV4 = s;
  }
  return c;
}

TEST(PsSock, LoadFillsTheTableAndLeavesTheLayersEntries) {
  Comm_p c;
  addrinfo keep{};
  c.sockFns.nonBlocking = 7;
  c.sockFns.addrInfoList = &keep;
  EXPECT_EQ(psLoadSocketFunctions(&c), 0);
  const SocketFunctions& f = c.sockFns;
  EXPECT_EQ(f.loaded, 1);
  EXPECT_EQ(f.nonBlocking, 7);
  EXPECT_EQ(f.addrInfoList, &keep);
  EXPECT_EQ(f.tcpAccept, &psTcpAccept);
  EXPECT_EQ(f.tcpSend, &psTcpSend);
  EXPECT_EQ(f.tcpSocket, &psTcpSocket);
  EXPECT_EQ(f.tcpSetSockOptV6ONLY, &psTcpSetSockOptV6ONLY);
  EXPECT_EQ(f.hostToNetShort(0x1234), htons(0x1234));
  EXPECT_NE(f.gethostbyname, nullptr);
}

// A listener, a client and the accepted connection exchange bytes both ways
// through the table, over each loopback family.
TEST(PsSock, SocketPairExchangesDataOverLoopback) {
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    if (family == AF_INET6 && !ipv6LoopbackUsable()) {
      std::printf("::1 is not usable here; IPv6 case skipped\n");
      continue;
    }
    Comm_p server = endpoint(family);
    sockaddr_storage ss = loopback(family);
    sockaddr_in* in4 = reinterpret_cast<sockaddr_in*>(&ss);
    socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    ASSERT_EQ(server.sockFns.tcpBind(&server, in4, len, &ss, len), 0);
    ASSERT_EQ(server.sockFns.tcpListen(&server, 5), 0);
    sockaddr_storage bound{};
    socklen_t blen = 0;
    ASSERT_EQ(psTcpGetsockname(&server, reinterpret_cast<sockaddr_in*>(&bound), &blen, &bound), 0);

    Comm_p client = endpoint(family);
    ASSERT_EQ(psTcpConnect(&client, reinterpret_cast<sockaddr_in*>(&bound), blen,
                           reinterpret_cast<sockaddr_in6*>(&bound), blen),
              0);
    EXPECT_EQ(psTcpGetLastError(&client), 0);

    sockaddr_in peer4{};
    sockaddr_in6 peer6{};
    socklen_t plen4 = sizeof peer4, plen6 = sizeof peer6;
    int fd = psTcpAccept(&server, nullptr, &peer4, &plen4, &peer6, &plen6);
    ASSERT_GE(fd, 0);
    Comm_p conn;
    psLoadSocketFunctions(&conn);
    (family == AF_INET ? conn.sockV4 : conn.sockV6) = fd;
    (family == AF_INET ? conn.useV4 : conn.useV6) = 1;

    EXPECT_EQ(psIsSocketReady(&conn, sessReceiving, 0, 0, 0), 0);  // nothing sent yet
    EXPECT_EQ(psTcpSend(&client, "ping", 4, 0), 4);
    EXPECT_EQ(psIsSocketReady(&conn, sessReceiving, 5, 0, 0), 1);
    char buf[8] = {};
    EXPECT_EQ(conn.sockFns.tcpRecv(&conn, buf, sizeof buf, 0), 4);
    EXPECT_STREQ(buf, "ping");
    EXPECT_EQ(psIsSocketReady(&conn, sessSending, 5, 0, 0), 1);
    EXPECT_EQ(conn.sockFns.tcpSend(&conn, "pong!", 5, 0), 5);
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(psTcpRecv(&client, buf, sizeof buf, 0), 5);
    EXPECT_STREQ(buf, "pong!");

    sockaddr_storage pst{};
    sockaddr_in p4{};
    socklen_t pl = family == AF_INET ? 0 : sizeof pst;
    ASSERT_EQ(psTcpGetpeername(&client, reinterpret_cast<sockaddr*>(&p4), &pl, &pst), 0);
    if (family == AF_INET) {
      EXPECT_EQ(pl, sizeof(sockaddr_in));
      EXPECT_EQ(p4.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    } else {
      EXPECT_EQ(pst.ss_family, AF_INET6);
    }

    psTcpShutDown(&client);
    EXPECT_EQ(client.shutDown, 1);
    EXPECT_EQ(psTcpRecv(&conn, buf, sizeof buf, 0), 0);  // the peer's end of data
    EXPECT_EQ(psTcpClosesocket(&conn), 0);
    EXPECT_EQ(psTcpClosesocket(&client), 0);
    EXPECT_EQ(psTcpClosesocket(&server), 0);
  }
}

// Linux gives an IPv6 socket IPv4 connections too unless told otherwise: the
// IPv4 listener could not take the IPv6 listener's port. Binding only, on the
// wildcard addresses where the two would clash; nothing listens.
TEST(PsSock, IPv4AndIPv6ListenersShareAPort) {
  if (!ipv6LoopbackUsable()) GTEST_SKIP() << "no IPv6 here";
  // The port the system picks is free for IPv6 only: an IPv4 socket of
  // another test running beside this one may hold the same number, so a
  // clash with it is tried again on another port.
  int bound4 = -1, err = 0;
  for (int attempt = 0; attempt < 20 && bound4 != 0; ++attempt) {
    Comm_p c = endpoint(AF_INET6);
    c.sockV4 = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(c.sockV4, 0);
    EXPECT_EQ(c.sockFns.tcpSetSockOptV6ONLY(&c), 0);
    sockaddr_storage any6{};
    reinterpret_cast<sockaddr_in6*>(&any6)->sin6_family = AF_INET6;
    sockaddr_in any4{};
    ASSERT_EQ(psTcpBind(&c, &any4, sizeof any4, &any6, sizeof(sockaddr_in6)), 0);
    socklen_t len = sizeof any6;
    ASSERT_EQ(getsockname(c.sockV6, reinterpret_cast<sockaddr*>(&any6), &len), 0);
    any4.sin_family = AF_INET;
    any4.sin_port = reinterpret_cast<sockaddr_in6*>(&any6)->sin6_port;
    c.useV6 = 0;
    c.useV4 = 1;
    bound4 = psTcpBind(&c, &any4, sizeof any4, &any6, sizeof(sockaddr_in6));
    err = errno;
    c.useV6 = 1;
    EXPECT_EQ(psTcpClosesocket(&c), 0);
    if (bound4 != 0 && err != EADDRINUSE) break;
  }
  EXPECT_EQ(bound4, 0) << strerror(err);
}

// With both flags the pair wrappers act on the IPv6 socket, then the IPv4
// one, and give the IPv4 result; with one flag only on that socket.
TEST(PsSock, PairWrappersFollowTheFamilyFlags) {
  int on = 1;
  Comm_p c;
  c.useV4 = c.useV6 = 1;
  c.sockV4 = socket(AF_INET, SOCK_STREAM, 0);
  c.sockV6 = -1;  // the IPv6 call fails, the IPv4 result stands
  EXPECT_EQ(psTcpSetsockopt(&c, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on), 0);
  int got = 0;
  socklen_t glen = sizeof got;
  EXPECT_EQ(psTcpGetsockopt(&c, SOL_SOCKET, SO_KEEPALIVE, &got, &glen), 0);
  EXPECT_EQ(got, 1);
  std::swap(c.sockV4, c.sockV6);  // now the IPv4 call fails last
  EXPECT_EQ(psTcpSetsockopt(&c, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on), -1);

  Comm_p only6;
  only6.useV6 = 1;
  only6.sockV6 = c.sockV6;
  only6.sockV4 = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(psTcpClosesocket(&only6), 0);
  EXPECT_FALSE(isOpen(only6.sockV6));
  EXPECT_TRUE(isOpen(only6.sockV4));

  Comm_p both;
  both.useV4 = both.useV6 = 1;
  both.sockV4 = only6.sockV4;
  both.sockV6 = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(psTcpClosesocket(&both), 0);
  EXPECT_FALSE(isOpen(both.sockV4));
  EXPECT_FALSE(isOpen(both.sockV6));

  Comm_p none;
  EXPECT_EQ(psTcpClosesocket(&none), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(PsSock, ReadinessRefusesWhatItCannotPoll) {
  TraceCapture cap;
  FlagOn comm(TR_COMM);
  Comm_p c;
  c.useV4 = 1;
  EXPECT_EQ(psIsSocketReady(&c, static_cast<sessFeedbackState_t>(3), 1, 0, 0), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(psIsSocketReady(&c, sessReceiving, 1, 0, 0), 0);  // socket -1
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(cap.traced("undefined socket (IPv4)"));

  // A descriptor that is not open comes back invalid: neither readable nor
  // writable, so not ready.
  int fd = dup(0);
  close(fd);
  c.sockV4 = fd;
  EXPECT_EQ(psIsSocketReady(&c, sessSending, 1, 0, 0), 0);
  EXPECT_TRUE(cap.traced("is not ready for SENDING"));

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  c.sockV4 = sv[0];
  EXPECT_EQ(psIsSocketReady(&c, sessReceiving, 0, 0, 0), 0);
  EXPECT_TRUE(cap.traced("is timed out!"));
  close(sv[0]);
  close(sv[1]);
}

std::atomic<int> signalsTaken{0};
void countSignal(int) { signalsTaken.fetch_add(1); }

// A signal that interrupts an unlimited wait neither ends it nor turns it
// into a limited one: the wait goes on until the data comes.
TEST(PsSock, UnlimitedWaitOutlastsSignals) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = countSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: poll returns EINTR
  ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);
  TraceCapture cap;
  FlagOn comm(TR_COMM);

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Comm_p c;
  c.useV4 = 1;
  c.sockV4 = sv[0];
  std::atomic<bool> done{false};
  int ready = -1;
  pthread_t waiter{};
  std::atomic<bool> started{false};
  std::thread t([&] {
    waiter = pthread_self();
    started = true;
    ready = psIsSocketReady(&c, sessReceiving, 0, 0, 1);
    done = true;
  });
  while (!started) std::this_thread::yield();
  bool interrupted = false;
  for (int i = 0; i < 2000 && !done && !interrupted; ++i) {
    pthread_kill(waiter, SIGUSR2);
    psThreadDelay(1);
    interrupted = cap.traced("EINTR has been detected");
  }
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  t.join();
  sigaction(SIGUSR2, &old, nullptr);
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(ready, 1);
  close(sv[0]);
  close(sv[1]);
}

TEST(PsSock, WindowSizeIsClampedToTheRange) {
  struct Case {
    int requested, want;
  };
  const Case kCases[] = {{10, 16}, {16, 16}, {100, 100}, {2048, 2048}, {4096, 2048}, {-1, 16}};
  for (const Case& k : kCases) {
    int allowed = 0;
    psGetAllowedTcpWindowSize(k.requested, 16, 2048, &allowed);
    EXPECT_EQ(allowed, k.want) << k.requested;
  }
}

int lastValueId = 0;
int valueAnswer = 1;
int fakeGetValue(Comm_p*, int id, char* buf) {
  lastValueId = id;
  strcpy(buf, "10.1.2.3");
  return valueAnswer;
}

TEST(PsSock, IpStringAsksForTheHostOrTheLocalAddress) {
  Comm_p c;
  c.getValue = fakeGetValue;
  char buf[64] = "somehost";
  EXPECT_EQ(psTcpGetIpString(&c, buf), 0);
  EXPECT_EQ(lastValueId, COMM_VALUE_HOST_ADDRESS);
  EXPECT_STREQ(buf, "10.1.2.3");
  buf[0] = '\0';
  valueAnswer = 0;
  EXPECT_EQ(psTcpGetIpString(&c, buf), -1);
  EXPECT_EQ(lastValueId, COMM_VALUE_LOCAL_ADDRESS);
  valueAnswer = 1;
}

// The reverse lookup, against a host table of the test's own: the resolver
// is told to read only that file, so no query leaves the machine.
TEST(PsSock, AddressIsNamedByItsReverseLookup) {
  if (geteuid() != 0) GTEST_SKIP() << testsupport::kNoMountNamespace;
  testsupport::TempDir dir;
  dir.write("nsswitch.conf", "hosts: files\n");
  dir.write("hosts", "127.0.0.1 localhost\n10.1.1.5 vmhost5.example vmhost5\n"
                     "fd00::5 v6host.example\n");
  const int rc = testsupport::inChild([&] {
    if (!testsupport::privateMountNamespace()) return 77;
    if (mount(dir.file("nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND,
              nullptr) != 0 ||
        mount(dir.file("hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
      return 77;
    struct Case {
      const char* addr;
      int want;
      const char* name;  // the name after the call
    };
    const Case cases[] = {
        {"10.1.1.5", 0, "vmhost5.example"},
        {"fd00::5", 0, "v6host.example"},
        {"10.1.1.6", -1, "keep"},           // no name known
        {"vmhost5.example", -1, "keep"},    // a name, not an address
        {"10.1.1.5[vmnode]", -1, "keep"},   // no address
        {"", -1, "keep"},
    };
    int failed = 0;
    for (const Case& c : cases) {
      char name[1025] = "keep";
      const int got = psTcpGetnameforIP(c.addr, name);
      if (got != c.want || strcmp(name, c.name) != 0) {
        fprintf(stderr, "%s: %d '%s'\n", c.addr, got, name);
        ++failed;
      }
    }
    return failed;
  });
  if (rc == 77) GTEST_SKIP() << testsupport::kNoMountNamespace;
  EXPECT_EQ(rc, 0);
}

cliType_t fakeType = ctCLBackup;
int fakeTypeQuery(cliType_t* t) {
  *t = fakeType;
  return 0;
}

TEST(PsSock, NonBlockingForTheGraphicalAndDriverClients) {
  EXPECT_EQ(psUseNonBlockingSockets(1), 1);
  psSetClientTypeQuery(fakeTypeQuery);
  struct Case {
    cliType_t type;
    int want;
  };
  const Case kCases[] = {{ctCLBackup, 0}, {ctGUIBackup, 1}, {ctODBCDriver, 1}, {ctCLAPI, 0}};
  for (const Case& k : kCases) {
    fakeType = k.type;
    EXPECT_EQ(psUseNonBlockingSockets(0), k.want) << k.type;
  }
  psSetClientTypeQuery(nullptr);
  EXPECT_EQ(psUseNonBlockingSockets(0), 0);
}

TEST(PsSock, SetNonBlockingActsOnTheChosenSocket) {
  Comm_p none;
  EXPECT_EQ(psTcpSetNonBlocking(&none), 0);
  Comm_p c = endpoint(AF_INET);
  EXPECT_EQ(psTcpSetNonBlocking(&c), 0);
  EXPECT_NE(fcntl(c.sockV4, F_GETFL) & O_NONBLOCK, 0);
  psTcpClosesocket(&c);
}

TEST(PsSock, InitStoresThePrivateBlockOnce) {
  tcpGlobalData_t g1, g2;
  EXPECT_EQ(psTcpInit(&g1, 1), 0);
  EXPECT_EQ(psTcpInit(&g2, 1), 0);
  EXPECT_EQ(psTcpEnd(&g1), 0);
  // Only the first call in the process stores the block (another test may
  // have been first: then neither does).
  EXPECT_EQ(g2.privData, nullptr);
}

TEST(PsTcpGethostbyname, ResolvesNamesAndRefusesBadOnes) {
  struct Case {
    const char* host;
    int rc;
  };
  const std::string tooLong(300, 'a');
  const Case kCases[] = {
      {"127.0.0.1", 0},
      {"localhost", 0},
      {tooLong.c_str(), -1},
      {"", -1},
  };
  for (const Case& c : kCases) {
    int addr = 0x5a5a5a5a;
    EXPECT_EQ(psTcpGethostbyname(nullptr, const_cast<char*>(c.host), &addr), c.rc) << c.host;
    if (c.rc == 0) {
      char text[INET_ADDRSTRLEN];
      ASSERT_NE(inet_ntop(AF_INET, &addr, text, sizeof text), nullptr);
      EXPECT_STREQ(text, "127.0.0.1") << c.host;
    } else {
      EXPECT_EQ(addr, 0x5a5a5a5a) << c.host;
    }
  }
  int addr = 0;
  EXPECT_EQ(psTcpGethostbyname(nullptr, nullptr, &addr), -1);
}

}  // namespace

namespace {

// Whether a peer's address is one of the host's: the check that only the
// server may contact the client.
TEST(PsSock, APeerIsTheHostOnlyAtOneOfItsAddresses) {
  struct Case {
    const char* host;
    const char* peer;
    int want;
  } const kCases[] = {
      {"127.0.0.1", "127.0.0.1", 1},
      {"127.0.0.1", "127.0.0.2", 0},
      {"127.0.0.1", "::ffff:127.0.0.1", 1},  // an IPv6 listener's view of an IPv4 peer
      {"::ffff:127.0.0.1", "127.0.0.1", 1},
      {"::1", "::1", 1},
      {"::1", "127.0.0.1", 0},
      {"localhost", "127.0.0.1", 1},
      {"127.0.0.1", "localhost", 0},  // a peer is an address, never a name
      {"127.0.0.1", "", 0},
      {"", "127.0.0.1", 0},
      {"127.0.0.1", "127.0.0.1.5", 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(psTcpIsAddressOfHost(c.host, c.peer), c.want) << c.host << " / " << c.peer;
  EXPECT_EQ(psTcpIsAddressOfHost(nullptr, "127.0.0.1"), 0);
  EXPECT_EQ(psTcpIsAddressOfHost("127.0.0.1", nullptr), 0);
}

}  // namespace

namespace {

// Which of several sockets have something to read or were hung up; a wait
// with nothing ready ends at its time with 0.
TEST(PsSock, WaitReadableMarksTheSocketsWithBytesOrAHangUp) {
  int quiet[2], sent[2], gone[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, quiet), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sent), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, gone), 0);
  const int fds[3] = {quiet[0], sent[0], gone[0]};
  unsigned char ready[3] = {9, 9, 9};
  EXPECT_EQ(psWaitReadable(fds, 3, 0, ready), 0);
  EXPECT_EQ(ready[0] + ready[1] + ready[2], 0);
  ASSERT_EQ(write(sent[1], "x", 1), 1);
  close(gone[1]);
  EXPECT_EQ(psWaitReadable(fds, 3, 10000, ready), 2);
  EXPECT_EQ(ready[0], 0);
  EXPECT_EQ(ready[1], 1);
  EXPECT_EQ(ready[2], 1);
  for (int fd : {quiet[0], quiet[1], sent[0], sent[1], gone[0]}) close(fd);
}

TEST(PsSock, RaiseDescriptorLimitReachesTheHardLimit) {
  rlimit r{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &r), 0);
  const long limit = psRaiseDescriptorLimit();
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &r), 0);
  EXPECT_EQ(r.rlim_cur, r.rlim_max);
  EXPECT_EQ(static_cast<rlim_t>(limit), r.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : r.rlim_cur);
}

}  // namespace
