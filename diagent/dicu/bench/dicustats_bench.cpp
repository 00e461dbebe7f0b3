// diStatsNew encodes per second with eight workers showing long names, the
// heaviest verb the status output sends about once a second per operation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "common/ba/status/ministat.h"
#include "common/com/session.h"
#include "common/unx/unicode.h"
#include "common/ut/dfcglist.h"
#include "diagent/dicu/dicustats.h"

namespace {

// bufferOf hands out this one 131,072-byte buffer on each call, so an encode overwrites the verb
// of the one before.
unsigned char gBuf[1 << 17];
unsigned char* bufferOf(Sess_o*) { return gBuf; }
// Returns success just for a verb whose fourth byte is 0xA5 and passes nothing on, so the measured
// time holds no transport.
int sendVerb(Sess_o*, unsigned char* v) { return v[3] == 0xA5 ? 0 : -1; }
int flushVerb(Sess_o*) { return 0; }

void BM_StatsNewEightLongEntries(benchmark::State& state) {
  psNlsInit();
  Sess_o sess{};
  sess.sessGetBufferP = bufferOf;
  sess.sessSendVerb = sendVerb;
  sess.sessFlushVerb = flushVerb;
  DFcgLinkedList list([](void* p) { delete static_cast<DccMiniStat*>(p); });
  for (unsigned i = 0; i < 8; ++i) {
    auto* ms = new DccMiniStat();
    ms->taskletID = i + 1;
    snprintf(ms->fsName, sizeof ms->fsName, "/export/home%u", i);
    // The fills write no terminator; the text ends at the first zero byte the new entry holds
    // behind them.
    memset(ms->hlName, 'h', 1000);
    ms->hlName[0] = '/';
    memset(ms->llName, 'l', 250);
    ms->llName[0] = '/';
    memset(ms->statusText, 's', 300);
    list.InsertAtBottom(ms);
  }
  char lastErr[] = "ANS1228E Sending of object /export/home0/file failed";
  char status[] = "Restoring";
  char journaled[] = "/export/home0 /export/home1";
  nfDate elap{{0x07, 0xC9}, 12, 4, 1, 2, 3};
  // The session and the list are built before this loop, so their setup stays out of the timing.
  for (auto _ : state) {
    int rc = dicuSendStatsNewVerb(&sess, 1, 100, 90, 1, 0, elap, 812, 700, 50, 60, 123456789,
                                  lastErr, status, 1, 0, 0, 0, 0, 0, 0, 0, -999, -999, 1, journaled,
                                  0, 0, 0, 0, 0, 0, 0, &list, 1, 0, 0, dsTriBoth, dsTriBoth);
    benchmark::DoNotOptimize(rc);
  }
  // One item is a whole verb with its eight entries, not one entry.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatsNewEightLongEntries);

}  // namespace
