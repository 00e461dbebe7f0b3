// sessSendVerb and sessRecvVerb throughput over a socketpair for 1 MiB ExtData
// and 32 KiB Data verbs, with CRC verbs off, before data verbs (1) and before
// every verb (2), beside a raw copy of the same bytes through a socketpair,
// without and with the CRC of what was copied.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "common/com/bench/benchverb.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/thrd/psthread.h"
#include "shared/util/crc32.h"

namespace {

using benchverb::makeVerb;

int crcCapable(Sess_o*, unsigned bit) { return bit == 23; }

// A signed-on session over one end of a socketpair; the other end is the peer.
struct Pair {
  explicit Pair(unsigned char crcMode) {
    psSetThreadMode(1);
    sessGlobalInit();
    commMutexInit();
    commSetMethodEntries(1, &testsupport::sockPairEntries());
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    sess = new_SessionObject(nullptr, 0);
    sess->sessSetUint16(sess, SESS_COMM_METHOD, 1);
    sess->sessSetBool(sess, SESS_LARGE_BUFFERS, 1);
    sess->sessInit(sess);
    sess->sessGetCommt(sess)->sockV4 = fds[0];
    sess->sessOpen(sess);
    sess->sessTestFuncMap = crcCapable;
    sess->sessSetUint8(sess, SESS_CRC_MODE, crcMode);
  }
  ~Pair() {
    delete_SessionObject(sess);  // closes the session's end
    close(fds[1]);
    commSetMethodEntries(1, nullptr);
    sessGlobalDestroy();
  }
  Sess_o* sess = nullptr;
  int fds[2] = {-1, -1};
};

void BM_SessSendVerb(benchmark::State& state) {
  const unsigned length = static_cast<unsigned>(state.range(0));
  Pair pair(static_cast<unsigned char>(state.range(1)));
  const std::vector<unsigned char> v = makeVerb(length);
  unsigned char* buf = pair.sess->sessGetBufferP(pair.sess);
  memcpy(buf, v.data(), v.size());
  const int peer = pair.fds[1];
  std::thread drain([peer] { testsupport::discardToEof(peer); });
  for (auto _ : state) {
    if (pair.sess->sessSendVerb(pair.sess, buf) != 0) {
      state.SkipWithError("send failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
  pair.sess->sessClose(pair.sess);
  drain.join();
}

void BM_SessRecvVerb(benchmark::State& state) {
  const unsigned length = static_cast<unsigned>(state.range(0));
  const unsigned char crcMode = static_cast<unsigned char>(state.range(1));
  Pair pair(crcMode);
  // What the server would send: the verb, behind its CRC verb when one is due.
  const std::vector<unsigned char> stream = benchverb::peerStream(makeVerb(length), crcMode);
  const int peer = pair.fds[1];
  std::thread feed([peer, &stream] {
    while (testsupport::writeAll(peer, stream.data(), stream.size())) {
    }
  });
  unsigned char* got = nullptr;
  for (auto _ : state) {
    if (pair.sess->sessRecvVerb(pair.sess, &got) != 0) {
      state.SkipWithError("receive failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
  pair.sess->sessClose(pair.sess);
  feed.join();
}

// The same bytes through a socketpair without a session; with a second
// argument of 1 the reader also takes the verb CRC of every copy, the least a
// session with CRC verbs on must do beside the copy.
void BM_RawCopy(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const bool withCrc = state.range(1) != 0;
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::vector<unsigned char> v = makeVerb(static_cast<unsigned>(length));
  std::vector<unsigned char> in(length);
  const int peer = fds[1];
  std::thread feed([peer, &v] {
    while (testsupport::writeAll(peer, v.data(), v.size())) {
    }
  });
  for (auto _ : state) {
    if (!testsupport::readAll(fds[0], in.data(), in.size())) {
      state.SkipWithError("read failed");
      break;
    }
    if (withCrc) {
      unsigned crc = 0;
      kvr_crc_32(in.data(), static_cast<int>(in.size()), &crc);
      benchmark::DoNotOptimize(crc);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
  close(fds[0]);
  feed.join();
  close(fds[1]);
}

void framingArgs(benchmark::internal::Benchmark* b) {
  for (int length : {1048576, 32768})
    for (int crc : {0, 1, 2}) b->Args({length, crc});
}

BENCHMARK(BM_SessSendVerb)->Apply(framingArgs)->UseRealTime();
BENCHMARK(BM_SessRecvVerb)->Apply(framingArgs)->UseRealTime();
BENCHMARK(BM_RawCopy)
    ->ArgsProduct({{1048576, 32768}, {0, 1}})
    ->ArgNames({"", "crc"})
    ->UseRealTime();

}  // namespace
