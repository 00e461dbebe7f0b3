// The TCP/IP method over loopback: sessSendVerb and sessRecvVerb throughput
// for 1 MiB ExtData and 32 KiB Data verbs against a loopback peer, beside a
// raw loopback socket copy of the same bytes; and sessions opened to the
// stand-in server (open, Identify, close) per second from several threads.
// The server comes from RVQSERVER, else from the build tree beside this
// program.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <netinet/in.h>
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

namespace {

using benchverb::kVerbData;
using benchverb::kVerbExtData;
using benchverb::makeVerb;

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

clientOptions* optionsFor(const char* address, int port) {
  auto* o = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  o->opt.TCPPORT = port;
  snprintf(o->opt.TCPSERVERADDRESS, sizeof o->opt.TCPSERVERADDRESS, "%s", address);
  return o;
}

// A client session opened over method 1; null when the open failed.
Sess_o* openSession(clientOptions* opts, bool largeBuffers) {
  Sess_o* sess = new_SessionObject(opts, 0);
  if (sess == nullptr) return nullptr;
  sess->sessSetUint16(sess, SESS_COMM_METHOD, COMM_TCPIP);
  sess->sessSetBool(sess, SESS_LARGE_BUFFERS, largeBuffers);
  if (sess->sessInit(sess) != 0 || sess->sessOpen(sess) != 0) {
    delete_SessionObject(sess);
    return nullptr;
  }
  return sess;
}

void BM_TcpSessSendVerb(benchmark::State& state) {
  processSetUp();
  const unsigned length = static_cast<unsigned>(state.range(0));
  Listener l;
  std::unique_ptr<clientOptions> opts(optionsFor("127.0.0.1", l.port));
  int peer = -1;
  std::thread drain([&] {
    peer = accept(l.fd, nullptr, nullptr);
    testsupport::discardToEof(peer);
  });
  Sess_o* sess = openSession(opts.get(), true);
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
  std::unique_ptr<clientOptions> opts(optionsFor("127.0.0.1", l.port));
  const std::vector<unsigned char> v = makeVerb(length);
  int peer = -1;
  std::thread feed([&] {
    peer = accept(l.fd, nullptr, nullptr);
    while (testsupport::writeAll(peer, v.data(), v.size())) {
    }
  });
  Sess_o* sess = openSession(opts.get(), true);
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

// The same bytes through a loopback TCP connection without a session.
void BM_TcpRawCopy(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  Listener l;
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<unsigned short>(l.port));
  connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int peer = accept(l.fd, nullptr, nullptr);
  std::vector<unsigned char> v = makeVerb(static_cast<unsigned>(length));
  std::vector<unsigned char> in(length);
  std::thread feed([peer, &v] {
    while (testsupport::writeAll(peer, v.data(), v.size())) {
    }
  });
  for (auto _ : state) {
    if (!testsupport::readAll(client, in.data(), in.size())) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
  close(client);
  feed.join();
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

BENCHMARK(BM_TcpSessSendVerb)->Arg(1048576)->Arg(32768)->UseRealTime();
BENCHMARK(BM_TcpSessRecvVerb)->Arg(1048576)->Arg(32768)->UseRealTime();
BENCHMARK(BM_TcpRawCopy)->Arg(1048576)->Arg(32768)->UseRealTime();
BENCHMARK(BM_TcpSessionOpen)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

}  // namespace
