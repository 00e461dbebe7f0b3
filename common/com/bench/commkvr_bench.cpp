// In-process buffers handed over per second: the opener takes a pool buffer,
// writes it, and the accepting side receives it and gives it back to the
// shared pool, as a virtual-server session does with each verb.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>

#include "common/com/commkvr.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/mem/mempool.h"
#include "common/thrd/psthread.h"
#include "common/vs/vsserver.h"

namespace {

void BM_KvrHandOver(benchmark::State& state) {
  psSetThreadMode(1);
  commMutexInit();
  commInitGlobalFuncTable();
  vsInstallKvrCalls();
  const int pool = rvqpCreate(4, "commkvr_bench", __LINE__);
  auto endpoint = [&](const char* name) {
    Comm_p* c = commNewCommMethod(pool);
    commLoad(c, COMM_INPROCESS);
    KvrLoadCommObjOptions(c, name);
    return c;
  };
  Comm_p* listener = endpoint("VS_Bench");
  commInitInbound(listener, 0);
  Comm_p* opener = endpoint("VS_Bench");
  commOpen(opener);
  Comm_p* accepted = endpoint("");
  commAcceptInbound(listener, &accepted, 0, 0, 0);
  // The accepting side gives buffers back to the opener's pool.
  accepted->shmFreeBuffers = opener->shmFreeBuffers;
  accepted->keepPool = 1;

  std::thread reader([&] {
    unsigned char* buf = nullptr;
    while (commRecvBuff(accepted, &buf) == 0) commRetBuff(accepted, buf);
    commClose(accepted);
  });
  for (auto _ : state) {
    unsigned char* buf = commGetBuff(opener);
    buf[0] = 0;
    commWrite(opener, buf, 4);
  }
  state.SetItemsProcessed(state.iterations());
  commClose(opener);
  reader.join();
  deallocateBufferPool(opener);
  commTerminateInbound(listener);
  commGlobalTerminate();
  rvqpDestroy(pool, "commkvr_bench", __LINE__);
}
BENCHMARK(BM_KvrHandOver)->UseRealTime();

}  // namespace
