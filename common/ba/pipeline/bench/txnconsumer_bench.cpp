// Many small files carried to rvqserver over TCP/IP by consumer threads, each
// with a session of its own, in transactions of a given item count: objects
// per second and server transactions. The figures include the server storing
// the objects.
//   RVQ_BENCH_FILES  number of 1 KiB files (default 2,000; 100000 for the full run)
// Arguments: consumers (as many as RESOURCEUTILIZATION 2, 5 and 10 give:
// 1, 4, 9), items per transaction (256, 4,096).
// RVQSERVER names the server program (default: rvqserver beside this program).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ba/pipeline/txnconsumer.h"
#include "common/ba/status/txnblock.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/verbcodes.h"

namespace {

constexpr char kNode[] = "MANYBENCH";
constexpr char kPassword[] = "Secret1";

size_t fileCount() {
  const char* v = getenv("RVQ_BENCH_FILES");
  return v != nullptr && *v != '\0' ? strtoull(v, nullptr, 10) : 2000;
}

// The server and the files, made once.
struct Fixture {
  Fixture() {
    const std::string program = testsupport::serverProgramBesideSelf();
    if (testsupport::addServerNode(program, dir.file("srv"), kNode, kPassword) != 0) return;
    server = std::make_unique<testsupport::ServerProcess>(program, dir, std::vector<std::string>{});
    mkdir(dir.file("files").c_str(), 0700);
    const std::string content(1024, 'k');
    for (size_t i = 0; i < fileCount(); ++i) dir.write("files/f" + std::to_string(i), content);
  }
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> server;
};
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Counts the server transactions: one pass timer record per pass. The data
// senders report each object's transfer with the same status code, in a
// record of another kind.
int countPasses(int code, TxnBlock* item, void* data) {
  if (code == TXN_CB_TIMER && reinterpret_cast<TxnTimerRec*>(item)->timerKind == TXN_TIMER_PASS)
    static_cast<std::atomic<uint64_t>*>(data)->fetch_add(1);
  return RC_CONTINUE;
}

// One consumer thread: signs on, then carries files first, first + step, ...
// in transactions of perTxn items. Answers 0 when all were committed.
int consume(const Fixture& f, size_t first, size_t step, size_t perTxn,
            std::atomic<uint64_t>* passes) {
  std::unique_ptr<clientOptions> opts = testsupport::tcpClientOptions(f.server->port(), kNode);
  snprintf(opts->opt.PASSWORD, sizeof opts->opt.PASSWORD, "%s", kPassword);
  Sess_o* sess = new_SessionObject(opts.get(), 1);
  if (sess == nullptr) return RC_NO_MEMORY;
  int rc = CheckSession(sess, SESS_CHECK_ONLY);
  txnConsumerObject_t* cons =
      rc == 0 ? tlNewConsumerTxn(sess, countPasses, passes, nullptr, nullptr, nullptr) : nullptr;
  const std::string hl = f.dir.file("files");
  std::vector<TxnBlock> items;
  for (size_t i = first; rc == 0 && cons != nullptr && i < fileCount(); i += step * perTxn) {
    items.clear();
    for (size_t j = i; j < fileCount() && j < i + step * perTxn; j += step) {
      TxnBlock b{};
      b.itemKind = TXN_ITEM_FILE;
      b.fileSpec = fmNewFileSpec("/", hl.c_str(), ("/f" + std::to_string(j)).c_str());
      b.fileSpec->fsID = 1;
      b.fileSpec->bIsFSCaseSensitive = 1;
      fioGetAttrib(b.fileSpec, &b.attr, 0);
      b.attr.mcNum = 1;
      b.attr.cgNum = 1;
      b.mediaWait = 1;
      b.state = TXN_ST_SEND;
      items.push_back(b);
    }
    LinkedList_t* list = new_LinkedList(nullptr, 0);
    for (TxnBlock& b : items) list->llInsertAtBottom(list, &b);
    txnSpec_t t{};
    t.txnList = list;
    t.txnListCount = static_cast<uint16_t>(items.size());
    tlSend(cons, &t, nullptr);
    rc = t.rc == RC_CONTINUE ? 0 : t.rc;
    delete_LinkedList(list);
    for (TxnBlock& b : items) fmDeleteFileSpec(b.fileSpec);
  }
  tlDeleteConsumerTxn(cons);
  delete_SessionObject(sess);
  return rc;
}

void BM_ManySmallFiles(benchmark::State& state) {
  testsupport::sessionProcessSetUp();
  Fixture& f = fixture();
  if (!f.server || f.server->port() <= 0) {
    state.SkipWithError("no server");
    return;
  }
  const size_t consumers = static_cast<size_t>(state.range(0));
  const size_t perTxn = static_cast<size_t>(state.range(1));
  std::atomic<uint64_t> passes{0};
  uint64_t objects = 0;
  for (auto _ : state) {
    std::vector<int> rcs(consumers, 0);
    std::vector<std::thread> threads;
    for (size_t c = 0; c < consumers; ++c)
      threads.emplace_back([&, c] { rcs[c] = consume(f, c, consumers, perTxn, &passes); });
    for (std::thread& t : threads) t.join();
    for (int rc : rcs)
      if (rc != 0) state.SkipWithError("a transaction failed");
    objects += fileCount();
  }
  state.counters["objects/s"] =
      benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsRate);
  state.counters["server txns"] =
      benchmark::Counter(static_cast<double>(passes.load()), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_ManySmallFiles)
    ->ArgsProduct({{1, 4, 9}, {256, 4096}})
    ->ArgNames({"consumers", "perTxn"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
