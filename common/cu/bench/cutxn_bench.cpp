// Confirm round trips per second: cuConfirm over a socketpair against a
// thread that answers every Confirm with ConfirmResp yes, on a session with
// and without large buffers (the answer buffer is as large as either limit).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cutxn.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/thrd/psthread.h"

namespace {

void BM_CuConfirmRoundTrip(benchmark::State& state) {
  psSetThreadMode(1);
  sessGlobalInit();
  commMutexInit();
  commSetMethodEntries(1, &testsupport::sockPairEntries());
  int fds[2] = {-1, -1};
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  Sess_o* sess = new_SessionObject(nullptr, 0);
  sess->sessSetUint16(sess, SESS_COMM_METHOD, 1);
  sess->sessSetBool(sess, SESS_LARGE_BUFFERS, static_cast<int>(state.range(0)));
  sess->sessInit(sess);
  sess->sessGetCommt(sess)->sockV4 = fds[0];
  sess->sessOpen(sess);

  const int peer = fds[1];
  std::thread server([peer] {
    unsigned char confirm[4];
    const unsigned char yes[5] = {0, 5, 0x0A, 0xA5, 1};
    while (testsupport::readAll(peer, confirm, sizeof confirm) &&
           testsupport::writeAll(peer, yes, sizeof yes)) {
    }
  });
  for (auto _ : state) {
    if (cuConfirm(sess) != 0) {
      state.SkipWithError("confirm failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  delete_SessionObject(sess);  // closes the session's end; the server thread ends
  server.join();
  close(fds[1]);
  commSetMethodEntries(1, nullptr);
  sessGlobalDestroy();
}
BENCHMARK(BM_CuConfirmRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
