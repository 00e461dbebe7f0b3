// Items per second through the producer transaction object into its queue,
// with a consumer that only releases what it takes: the cost the producer
// adds to every object of a backup, at the default 25 MiB byte limit and a
// server limit of 4096 items per transaction.
#include <benchmark/benchmark.h>

#include <thread>

#include "common/ba/backupcontroller.h"
#include "common/ba/txnproducer.h"
#include "common/ba/txnthreads.h"
#include "common/filem/fmname.h"
#include "common/ut/fifo.h"

namespace {

void BM_ProducerItems(benchmark::State& state) {
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  fifoObject* q = newfifoObject();
  txnProducerObject_t* prod = tlNewProducerTxn(nullptr, nullptr, 0, nullptr);
  fileSpec_t* spec = fmNewFileSpec("/fs", "/dir", "/file");
  if (q == nullptr || prod == nullptr || spec == nullptr) {
    state.SkipWithError("set-up failed");
    return;
  }
  tlSetTxnQ(prod, q);
  tlInitialzeEx(prod, 26214400u, 4096, 0);
  tlInit(prod, 0);
  std::thread consumer([q] {
    void* e = nullptr;
    while (q->fifoQget(q, &e) == 0 && e != BAC_DEATH_TOKEN)
      tlReleaseTxnSpec(static_cast<txnSpec_t*>(e));
  });
  txnPrivProducer_t* p = prod->priv;
  Attrib a{};
  for (auto _ : state) {
    if (p->txnListCount > 0 &&
        (CheckTxnListSize(p, size) == 0 || CheckTxnListCount(p, 0) == 0) &&
        QueueTransaction(prod, 0) != 0) {
      state.SkipWithError("queue failed");
      break;
    }
    TxnBlock* item = nullptr;
    if (InitializeTxnItem(p, p->txnListCount, TXN_ITEM_FILE, spec, &a, nullptr, 0, 0, 0, nullptr,
                          size, &item) != 0) {
      state.SkipWithError("item failed");
      break;
    }
    ++p->txnListCount;
    p->txnBytes += size;
  }
  state.SetItemsProcessed(state.iterations());
  q->fifoQinsert(q, BAC_DEATH_TOKEN);
  consumer.join();
  tlDeleteProducerTxn(prod);
  fmDeleteFileSpec(spec);
  deletefifoObject(q);
}
BENCHMARK(BM_ProducerItems)->Arg(100)->Arg(1 << 20)->UseRealTime();

}  // namespace
