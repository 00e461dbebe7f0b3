// The TCP/IP method over loopback: sessSendVerb and sessRecvVerb throughput
// for 1 MiB ExtData and 32 KiB Data verbs against a loopback peer, with CRC
// verbs off, before data verbs (1) and before every verb (2), beside a raw
// loopback copy of the same bytes in the same direction without and with the
// CRC of what was copied. The window argument is TCPWINDOWSIZE in bytes (0:
// the system's own buffer sizes; 64512: the option's default): the raw copy's
// client socket gets the buffer sizes and TCP_NODELAY the session's gets, so
// that the two differ by the framing alone. And sessions opened to the
// stand-in server (open, Identify, close) per second from several threads.
// The server comes from RVQSERVER, else from the build tree beside this
// program.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/com/bench/benchverb.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "shared/util/crc32.h"

namespace {

using benchverb::makeVerb;

int crcCapable(Sess_o*, unsigned bit) { return bit == 23; }

// A loopback listener on a free port.
struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  int fd = -1;
  int port = 0;
};

void processSetUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    psSetThreadMode(1);
    sessGlobalInit();
    commMutexInit();
  });
}

constexpr int kDefaultWindow = 64512;  // TCPWINDOWSIZE's default, in bytes

clientOptions* optionsFor(const char* address, int port, int window = kDefaultWindow) {
  auto* o = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  o->opt.TCPPORT = port;
  o->opt.TCPWINDOWSIZE = static_cast<unsigned>(window);
  snprintf(o->opt.TCPSERVERADDRESS, sizeof o->opt.TCPSERVERADDRESS, "%s", address);
  return o;
}

// A client session opened over method 1, with CRC verbs in crcMode as if the
// server had agreed to them; null when the open failed.
Sess_o* openSession(clientOptions* opts, bool largeBuffers, unsigned char crcMode = 0) {
  Sess_o* sess = new_SessionObject(opts, 0);
  if (sess == nullptr) return nullptr;
  sess->sessSetUint16(sess, SESS_COMM_METHOD, COMM_TCPIP);
  sess->sessSetBool(sess, SESS_LARGE_BUFFERS, largeBuffers);
  if (sess->sessInit(sess) != 0 || sess->sessOpen(sess) != 0) {
    delete_SessionObject(sess);
    return nullptr;
  }
  if (crcMode != 0) {
    sess->sessTestFuncMap = crcCapable;
    sess->sessSetUint8(sess, SESS_CRC_MODE, crcMode);
  }
  return sess;
}

void BM_TcpSessSendVerb(benchmark::State& state) {
  processSetUp();
  const unsigned length = static_cast<unsigned>(state.range(0));
  Listener l;
  std::unique_ptr<clientOptions> opts(
      optionsFor("127.0.0.1", l.port, static_cast<int>(state.range(2))));
  int peer = -1;
  std::thread drain([&] {
    peer = accept(l.fd, nullptr, nullptr);
    testsupport::discardToEof(peer);
  });
  Sess_o* sess = openSession(opts.get(), true, static_cast<unsigned char>(state.range(1)));
  if (sess == nullptr) {
    state.SkipWithError("open failed");
    shutdown(l.fd, SHUT_RDWR);
    drain.join();
    return;
  }
  const std::vector<unsigned char> v = makeVerb(length);
  unsigned char* buf = sess->sessGetBufferP(sess);
  memcpy(buf, v.data(), v.size());
  for (auto _ : state) {
    if (sess->sessSendVerb(sess, buf) != 0) {
      state.SkipWithError("send failed");
      break;
    }
  }
  sess->sessFlushVerb(sess);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
  delete_SessionObject(sess);
  drain.join();
  close(peer);
}

void BM_TcpSessRecvVerb(benchmark::State& state) {
  processSetUp();
  const unsigned length = static_cast<unsigned>(state.range(0));
  Listener l;
  std::unique_ptr<clientOptions> opts(
      optionsFor("127.0.0.1", l.port, static_cast<int>(state.range(2))));
  const unsigned char crcMode = static_cast<unsigned char>(state.range(1));
  // What the server would send: the verb, behind its CRC verb when one is due.
  const std::vector<unsigned char> v = benchverb::peerStream(makeVerb(length), crcMode);
  int peer = -1;
  std::thread feed([&] {
    peer = accept(l.fd, nullptr, nullptr);
    while (testsupport::writeAll(peer, v.data(), v.size())) {
    }
  });
  Sess_o* sess = openSession(opts.get(), true, crcMode);
  if (sess == nullptr) {
    state.SkipWithError("open failed");
    shutdown(l.fd, SHUT_RDWR);
    feed.join();
    return;
  }
  unsigned char* got = nullptr;
  for (auto _ : state) {
    if (sess->sessRecvVerb(sess, &got) != 0) {
      state.SkipWithError("receive failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
  // The feeder ends once the connection is gone.
  delete_SessionObject(sess);
  feed.join();
  close(peer);
}

// The same bytes through a loopback TCP connection without a session: into
// the client end (out 0, beside a receive) or out of it (out 1, beside a
// send); with crc 1 the client also takes the verb CRC of every copy.
void BM_TcpRawCopy(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const bool withCrc = state.range(1) != 0;
  const int window = static_cast<int>(state.range(2));
  const bool out = state.range(3) != 0;
  Listener l;
  int client = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (window != 0) {
    setsockopt(client, SOL_SOCKET, SO_SNDBUF, &window, sizeof window);
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<unsigned short>(l.port));
  connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int peer = accept(l.fd, nullptr, nullptr);
  std::vector<unsigned char> v = makeVerb(static_cast<unsigned>(length));
  std::vector<unsigned char> in(length);
  std::thread other([peer, out, &v] {
    if (out) {
      testsupport::discardToEof(peer);
      return;
    }
    while (testsupport::writeAll(peer, v.data(), v.size())) {
    }
  });
  unsigned char* const mine = out ? v.data() : in.data();
  for (auto _ : state) {
    if (withCrc && out) {
      unsigned crc = 0;
      kvr_crc_32(mine, static_cast<int>(length), &crc);
      benchmark::DoNotOptimize(crc);
    }
    if (out ? !testsupport::writeAll(client, mine, length)
            : !testsupport::readAll(client, mine, length)) {
      state.SkipWithError("copy failed");
      break;
    }
    if (withCrc && !out) {
      unsigned crc = 0;
      kvr_crc_32(mine, static_cast<int>(length), &crc);
      benchmark::DoNotOptimize(crc);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
  close(client);
  other.join();
  close(peer);
}

// One server for every thread count, started on first use.
struct SharedServer {
  SharedServer() : server(testsupport::serverProgramBesideSelf(), dir, {}) {}
  testsupport::TempDir dir;
  testsupport::ServerProcess server;
};
SharedServer& sharedServer() {
  static SharedServer s;
  return s;
}

bool identify(Sess_o* sess) {
  unsigned char* buf = sess->sessGetBufferP(sess);
  const unsigned char verb[] = {0x00, 0x04, 0x1D, 0xA5};
  memcpy(buf, verb, sizeof verb);
  if (sess->sessSendVerb(sess, buf) != 0 || sess->sessFlushVerb(sess) != 0) return false;
  unsigned char* got = nullptr;
  return sess->sessRecvVerb(sess, &got) == 0 && got != nullptr && got[2] == 0x1E;
}

void BM_TcpSessionOpen(benchmark::State& state) {
  processSetUp();
  SharedServer& s = sharedServer();
  if (s.server.port() == 0) {
    state.SkipWithError("the server did not start");
    return;
  }
  std::unique_ptr<clientOptions> opts(optionsFor("127.0.0.1", s.server.port()));
  for (auto _ : state) {
    Sess_o* sess = openSession(opts.get(), false);
    if (sess == nullptr || !identify(sess)) {
      if (sess != nullptr) delete_SessionObject(sess);
      state.SkipWithError("open or Identify failed");
      break;
    }
    delete_SessionObject(sess);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TcpSessSendVerb)
    ->ArgsProduct({{1048576, 32768}, {0, 1, 2}, {0, kDefaultWindow}})
    ->ArgNames({"", "crc", "window"})
    ->UseRealTime();
BENCHMARK(BM_TcpSessRecvVerb)
    ->ArgsProduct({{1048576, 32768}, {0, 1, 2}, {0, kDefaultWindow}})
    ->ArgNames({"", "crc", "window"})
    ->UseRealTime();
BENCHMARK(BM_TcpRawCopy)
    ->ArgsProduct({{1048576, 32768}, {0, 1}, {0, kDefaultWindow}, {0, 1}})
    ->ArgNames({"", "crc", "window", "out"})
    ->UseRealTime();
BENCHMARK(BM_TcpSessionOpen)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

}  // namespace
