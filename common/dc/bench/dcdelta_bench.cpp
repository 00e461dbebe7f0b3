// Sub-file deltas: byte differencing of a 3 MiB file with 1% of its bytes
// edited (bytes of the new file per second, and the delta's size), and
// reconstruction of that file from its base and delta (bytes rebuilt per
// second). Both run on files, as the backup and the restore do.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/dc/dchpcp.h"
#include "common/dc/dcrecon.h"
#include "common/testsupport/tempdir.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kFileSize = 3 << 20;

uint32_t nextRand(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// A base of random bytes and a new version with 1% of its bytes changed in
// runs of 1 to 64 bytes: replaced, inserted or removed.
struct Pair {
  Bytes base, cur;
  Pair() {
    uint32_t x = 12345;
    base.resize(kFileSize);
    for (auto& c : base) c = static_cast<unsigned char>(nextRand(x));
    cur = base;
    size_t edited = 0;
    while (edited < kFileSize / 100) {
      size_t at = nextRand(x) % cur.size();
      size_t len = 1 + nextRand(x) % 64;
      switch (nextRand(x) % 3) {
        case 0:
          for (size_t i = at; i < at + len && i < cur.size(); i++) cur[i] ^= 0xA5;
          break;
        case 1: cur.insert(cur.begin() + at, len, static_cast<unsigned char>(nextRand(x))); break;
        default: cur.erase(cur.begin() + at, cur.begin() + std::min(cur.size(), at + len));
      }
      edited += len;
    }
  }
};

const Pair& pair() {
  static const Pair p;
  return p;
}

void BM_DcByteDiff(benchmark::State& state) {
  testsupport::TempDir dir;
  const Pair& p = pair();
  std::string b = dir.write("base", std::string(p.base.begin(), p.base.end()));
  std::string n = dir.write("new", std::string(p.cur.begin(), p.cur.end()));
  std::string d = dir.file("delta");
  dcDiffSettings s;
  for (auto _ : state) {
    unlink(d.c_str());
    if (dcHPCPDiff(&s, b.c_str(), n.c_str(), d.c_str()) != 0) {
      state.SkipWithError("differencing failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * p.cur.size());
  state.counters["delta_bytes"] = static_cast<double>(testsupport::readFile(d).size());
}
BENCHMARK(BM_DcByteDiff)->Unit(benchmark::kMillisecond);

void BM_DcReconstruct(benchmark::State& state) {
  testsupport::TempDir dir;
  const Pair& p = pair();
  std::string b = dir.write("base", std::string(p.base.begin(), p.base.end()));
  std::string n = dir.write("new", std::string(p.cur.begin(), p.cur.end()));
  std::string d = dir.file("delta");
  std::string t = dir.write("target", "");
  dcDiffSettings s;
  bool ok = dcHPCPDiff(&s, b.c_str(), n.c_str(), d.c_str()) == 0;
  for (auto _ : state) {
    unsigned long long bytes = 0;
    if (!ok || dcReconstruct(b.c_str(), d.c_str(), t.c_str(), &bytes) != 0 ||
        bytes != p.cur.size()) {
      state.SkipWithError("reconstruction failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * p.cur.size());
}
BENCHMARK(BM_DcReconstruct)->Unit(benchmark::kMillisecond);

}  // namespace
