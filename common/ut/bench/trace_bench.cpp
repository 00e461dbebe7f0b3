// A trace call with its class off (one byte test, no formatting) and on
// (formatted and written to a wrapping trace file in a temporary directory).
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "common/testsupport/tempdir.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"

static const char trSrcFile[] = "trace_bench.cpp";

namespace {

void BM_TraceClassOff(benchmark::State& state) {
  new_TraceObject(ctCLBackup, pthread_self(), trTIDProc);
  TR_GENERAL = 0;
  int i = 0;
  for (auto _ : state) {
    TRACE(TR_GENERAL, "value %d of %s\n", i, "bench");
    benchmark::DoNotOptimize(++i);
  }
  delete_TraceObject();
}
BENCHMARK(BM_TraceClassOff);

void BM_TraceClassOnToWrappingFile(benchmark::State& state) {
  testsupport::TempDir dir;
  new_TraceObject(ctCLBackup, pthread_self(), trTIDProc);
  trSetMaxTraceSize(4);
  char list[] = "GENERAL";
  trEnable(list, 1);
  std::string path = dir.file("bench.trc");
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  trBegin(name.data(), 0);
  int i = 0;
  for (auto _ : state) {
    TRACE(TR_GENERAL, "value %d of %s\n", i, "bench");
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  trClose(1);
  delete_TraceObject();
}
BENCHMARK(BM_TraceClassOnToWrappingFile);

}  // namespace
