// Items per second through tlBackObj into the producer's queue, with a
// consumer that only releases what it takes: the cost the producer adds to
// every object of a backup, at the default 25 MiB byte limit and a server
// limit of 4096 items per transaction.
#include <benchmark/benchmark.h>

#include <thread>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/pipeline/txnitemops.h"
#include "common/ba/pipeline/txnproducer.h"
#include "common/filem/fmname.h"
#include "common/pol/policy.h"
#include "common/thrd/psthread.h"
#include "common/ut/fifo.h"

namespace {

void BM_BackObjItems(benchmark::State& state) {
  // Two threads share the pools and the heap: the locks must be real.
  psSetThreadMode(1);
  fifoObject* q = newfifoObject();
  txnProducerObject_t* prod = tlNewProducerTxn(nullptr, nullptr, 0, nullptr);
  fileSpec_t* spec = fmNewFileSpec("/fs", "/dir", "/file");
  if (q == nullptr || prod == nullptr || spec == nullptr || tlInit(prod, 0) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  tlSetTxnQ(prod, q);
  tlInitialzeEx(prod, 26214400u, 4096, 0);
  std::thread consumer([q] {
    void* e = nullptr;
    while (q->fifoQget(q, &e) == 0 && e != BAC_DEATH_TOKEN)
      tlReleaseTxnSpec(static_cast<txnSpec_t*>(e));
  });
  S_bcopygroup bcg{};
  bcg.destination = const_cast<char*>("DISKPOOL");
  S_mclass mc{};
  mc.bcg = &bcg;
  Attrib a{};
  a.type = ATTRIB_KIND_FILE;
  a.size = static_cast<uint64_t>(state.range(0));
  a.boundClass = &mc;
  for (auto _ : state) {
    if (tlBackObj(prod, TXN_ITEM_FILE, spec, &a) != 0) {
      state.SkipWithError("tlBackObj failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  tlFlush(prod);
  q->fifoQinsert(q, BAC_DEATH_TOKEN);
  consumer.join();
  tlDeleteProducerTxn(prod);
  fmDeleteFileSpec(spec);
  deletefifoObject(q);
}
BENCHMARK(BM_BackObjItems)->Arg(100)->Arg(1 << 20)->UseRealTime();

}  // namespace
