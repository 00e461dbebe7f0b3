// Block differencing of a large file against its block checksum base: a file
// of the argument's MiB (16 by default, 100 as the size the cache blocks)
// with 1% of its blocks edited in place. Reports bytes of the new file per
// second and the delta's size; the making of the checksum base is measured
// on its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "common/dc/ccbase.h"
#include "common/dc/ccblock.h"
#include "common/dc/dcblock.h"
#include "common/testsupport/tempdir.h"

namespace {

uint32_t nextRand(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

struct Files {
  testsupport::TempDir dir;
  std::string base, cur, sums;
  unsigned long long size;
  unsigned block;
  dcObject obj{};  // the differencer and the checksums use no cache state

  explicit Files(unsigned long long mib) : size(mib << 20), block(ccBlockSizeFor(size, 4096)) {
    std::string data(size, '\0');
    uint32_t x = 2463534242u;
    for (auto& c : data) c = static_cast<char>(nextRand(x));
    base = dir.write("base", data);
    unsigned long long blocks = (size + block - 1) / block;
    for (unsigned long long i = 0; i < blocks / 100; ++i) {
      unsigned long long at = (nextRand(x) % blocks) * block + nextRand(x) % block;
      if (at < size) data[at] = static_cast<char>(data[at] ^ 0x5A);
    }
    cur = dir.write("new", data);
    sums = dir.file("sums");
  }
};

void BM_DcBlockChecksums(benchmark::State& state) {
  Files f(static_cast<unsigned long long>(state.range(0)));
  for (auto _ : state) {
    unlink(f.sums.c_str());
    unsigned long long n = 0;
    if (ccBlockCache(&f.obj, f.block, f.base.c_str(), f.sums.c_str(), f.size, &n) != 0) {
      state.SkipWithError("checksums failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}
BENCHMARK(BM_DcBlockChecksums)->ArgName("MiB")->Arg(16)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_DcBlockDiff(benchmark::State& state) {
  Files f(static_cast<unsigned long long>(state.range(0)));
  unsigned long long n = 0;
  if (ccBlockCache(&f.obj, f.block, f.base.c_str(), f.sums.c_str(), f.size, &n) != 0) {
    state.SkipWithError("checksums failed");
    return;
  }
  std::string d = f.dir.file("delta");
  for (auto _ : state) {
    unlink(d.c_str());
    if (dcBlock2Delta(&f.obj, f.sums.c_str(), f.cur.c_str(), d.c_str(), f.size) != 0) {
      state.SkipWithError("differencing failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
  state.counters["delta_bytes"] = static_cast<double>(testsupport::readFile(d).size());
  state.counters["block"] = f.block;
}
BENCHMARK(BM_DcBlockDiff)->ArgName("MiB")->Arg(16)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
