// Checksum throughput in bytes per second: per 4096-byte block, as a block
// checksum base is written and a new version compared with it, and over one
// whole buffer, as a base file is checksummed for its meta file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/dc/dshash.h"

namespace {

constexpr size_t kDataSize = 16 << 20;

std::vector<unsigned char> makeData() {
  std::vector<unsigned char> b(kDataSize);
  uint32_t x = 2463534242u;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<unsigned char>(x);
  }
  return b;
}

void BM_DsHashBlocks(benchmark::State& state) {
  static const std::vector<unsigned char> data = makeData();
  const unsigned block = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    unsigned s[DS_HASH_WORDS];
    for (size_t off = 0; off < data.size(); off += block) {
      dsHashSeed(s);
      dsHash32(data.data() + off, block, s);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}
BENCHMARK(BM_DsHashBlocks)->Arg(4096)->Arg(65536);

void BM_DsHashWhole(benchmark::State& state) {
  static const std::vector<unsigned char> data = makeData();
  for (auto _ : state) {
    unsigned s[DS_HASH_WORDS];
    dsHashSeed(s);
    dsHash64(data.data(), data.size(), s);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}
BENCHMARK(BM_DsHashWhole);

}  // namespace
