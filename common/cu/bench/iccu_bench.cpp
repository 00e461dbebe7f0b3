// Inter-client verbs packed and unpacked per second: a full remote backup
// request, and a statistics verb carrying all eight mini-status entries.
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "common/cu/iccubackrest.h"
#include "common/unx/byteorder.h"
#include "common/unx/unicode.h"
#include "common/ut/verbcodes.h"

namespace {

// Each benchmark calls this before its timed loop, so the set-up cost stays out of the figures.
// The locale is set before psNlsInit runs.
void openConverters() {
  setlocale(LC_ALL, "C");
  psNlsInit();
}

void BM_IccuPackDiBackup(benchmark::State& state) {
  openConverters();
  std::vector<unsigned char> buf(64 * 1024);
  diBackupReq_t req{};
  req.node = "NODE1";
  req.fs = "/home";
  req.hl = "/user/projects/";
  req.ll = "report.txt";
  req.archDescription = "weekly";
  req.optFilePath = "/opt/quelm/kvr/client/ba/bin/rvq.opt";
  for (auto _ : state) {
    iccuPackDiBackup(buf.data(), &req);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IccuPackDiBackup);

void BM_IccuUnpackDiStatsNew(benchmark::State& state) {
  openConverters();
  std::vector<unsigned char> buf(64 * 1024);
  // 457 is where the variable area starts: the entry table begins at 185 and holds eight entries
  // of 34 bytes, 185 + 8 * 34 = 457.
  iccuInitVerb(buf.data(), VB_diStatsNew, 457, 1);
  // Eight entries, each with a file-space text in the variable area.
  SetFour(buf.data() + 83, ICCU_MINISTAT_MAX);
  unsigned total = 457;
  for (unsigned i = 0; i < ICCU_MINISTAT_MAX; ++i) {
    const std::string fs = "/filespace" + std::to_string(i);
    unsigned off = 185 + 34 * i;
    // The descriptor's offset counts from the start of the variable area, not of the verb: 0 for
    // the first entry, 22 for the second.
    SetTwo(buf.data() + off + 12, static_cast<unsigned short>(total - 457));
    SetTwo(buf.data() + off + 14, static_cast<unsigned short>(2 * fs.size()));
    // Two bytes per character, high byte first, which is why the length above is doubled:
    // "/filespace0" has 11 characters and takes 22 bytes.
    for (char c : fs) {
      buf[total++] = 0;
      buf[total++] = static_cast<unsigned char>(c);
    }
  }
  // The length is known only once all texts are in: 457 + 8 * 22 = 633.
  SetFour(buf.data() + 8, total);
  diStatsNew_t stats{};
  std::vector<miniStatList> list(ICCU_MINISTAT_MAX);
  for (auto _ : state) {
    iccuUnpackDiStatsNew(buf.data(), &stats, list.data(), ICCU_MINISTAT_MAX);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IccuUnpackDiStatsNew);

}  // namespace
