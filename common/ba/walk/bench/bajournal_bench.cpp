// Journal entries handled per second: a fake daemon streams changed-object
// entries and the end of the list over a socketpair, and the journal-based
// backup takes them to the per-entry hook (which only counts): argument 1
// with the loop reading the pipe itself, 0 through the reader thread and its
// queue (each run then includes the reader's one-second settling wait).
// RVQ_BENCH_JNL_ENTRIES sets the entries per run (default 20,000). Each
// entry names one existing file, so every entry reaches the hook.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/ba/pipeline/jnlclient.h"
#include "common/ba/pipeline/txnitemops.h"
#include "common/ba/pipeline/txnproducer.h"
#include "common/ba/pipeline/txnthreads.h"
#include "common/ba/walk/bajournal.h"
#include "common/filem/fmname.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/pscomm.h"
#include "common/ut/fifo.h"

namespace {

Comm_p* benchResp = nullptr;
long handled = 0;

int entryCount() {
  const char* v = getenv("RVQ_BENCH_JNL_ENTRIES");
  const int n = v != nullptr ? atoi(v) : 0;
  return n > 0 ? n : 20000;
}

std::vector<unsigned char> responses(int entries, const std::string& name) {
  std::vector<unsigned char> out;
  auto add = [&out](uint32_t action, const char* name, uint32_t hits) {
    const size_t m = name != nullptr ? strlen(name) : 0;
    const unsigned len = JNL_LEN_QUERY_RESP + static_cast<unsigned>(m);
    std::vector<unsigned char> v(len, 0);
    memcpy(v.data(), &len, 4);
    v[JNL_OFF_VERB] = JNL_VERB_QUERY_RESP;
    const uint32_t file = 1;
    memcpy(&v[JNL_OFF_QRESP_ACTION], &action, 4);
    memcpy(&v[JNL_OFF_QRESP_ENTRY], &file, 4);
    memcpy(&v[JNL_OFF_QRESP_HITS], &hits, 4);
    if (m != 0) memcpy(&v[JNL_OFF_QRESP_NAME], name, m);
    out.insert(out.end(), v.begin(), v.end());
  };
  for (int i = 0; i < entries; ++i) add(evFileChange, name.c_str(), 0);
  add(evNone, nullptr, static_cast<uint32_t>(entries));
  return out;
}

void BM_JournalEntries(benchmark::State& state) {
  psSetThreadMode(1);
  const int entries = entryCount();
  // The entries name a file that exists: one that is gone would be expired
  // instead of reaching the per-entry hook.
  testsupport::TempDir dir;
  const std::string file = dir.write("dir/file", "x");
  const std::string top = file.substr(0, file.rfind("/dir/file"));
  const std::vector<unsigned char> script = responses(entries, file);
  txnPipelineCalls_t c = *txnGetPipelineCalls();
  c.tlPostProcessTxnSpec = [](txnConsumerObject_t*, txnSpec_t* t, int, DccBackupController*) {
    tlReleaseTxnSpec(t);
  };
  txnSetPipelineCalls(&c);
  const baJournalCalls_t calls = {
      .changedObject = [](backupPrivObject_t*, backupSpec*, fileSpec_t*, jnlFlag,
                          unsigned short) {
        ++handled;
        return 0;
      },
      .renamedDir = [](backupPrivObject_t*, backupSpec*, fileSpec_t*, jnlFlag) { return 0; },
  };
  baSetJournalCalls(&calls);
  jnlSetInboundSource([](const char*) { return benchResp; });
  fifoObject* q = newfifoObject();
  backupPrivObject_t bo{};
  bo.producer = tlNewProducerTxn(nullptr, nullptr, 0, nullptr);
  tlSetTxnQ(bo.producer, q);
  tlInitialzeEx(bo.producer, 1000, 10, 0);
  backupSpec spec{};
  spec.fileSpec = fmNewFileSpec("/", top.c_str(), "/*");
  spec.isSubdirsIncluded = 1;
  handled = 0;
  const TestFlag saved = TEST_JNLDISABLEQUERYTHREAD;
  TEST_JNLDISABLEQUERYTHREAD.set = static_cast<unsigned char>(state.range(0));
  for (auto _ : state) {
    int s[2], r[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, r) != 0) {
      state.SkipWithError("no socketpair");
      break;
    }
    Comm_p sess{}, resp{};
    sess.methods = testsupport::sockPairEntries();
    sess.sockV4 = s[0];
    resp.methods = testsupport::sockPairEntries();
    resp.sockV4 = r[0];
    benchResp = &resp;
    bo.jnlComm = &sess;
    // The run's own requests are drained so its writes never block.
    std::thread sink([fd = s[1]] {
      unsigned char buf[4096];
      while (read(fd, buf, sizeof buf) > 0) {
      }
    });
    std::thread daemon([fd = r[1], &script] {
      testsupport::writeAll(fd, script.data(), script.size());
    });
    benchmark::DoNotOptimize(BaJournaled(&bo, &spec));
    daemon.join();
    close(s[0]);
    sink.join();
    close(s[1]);
    close(r[1]);
    if (resp.sockV4 >= 0) close(resp.sockV4);
    void* e = nullptr;
    while (q->fifoQFlushing(q, &e) == 0 && e != nullptr) {
      tlReleaseTxnSpec(static_cast<txnSpec_t*>(e));
      e = nullptr;
    }
  }
  TEST_JNLDISABLEQUERYTHREAD = saved;
  state.SetItemsProcessed(handled);
  tlDeleteProducerTxn(bo.producer);
  deletefifoObject(q);
  fmDeleteFileSpec(spec.fileSpec);
  jnlSetInboundSource(nullptr);
  baSetJournalCalls(nullptr);
  txnSetPipelineCalls(nullptr);
}
BENCHMARK(BM_JournalEntries)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
