// The verb CRC over 1 MiB each way it is computed, beside zlib's crc32 of the
// same bytes. zlib's is the reflected CRC-32 and gives other values: it stands
// here only as a speed reference.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "shared/util/crc32.h"

namespace {

constexpr size_t kLen = 1 << 20;

const std::vector<unsigned char>& data() {
  static const std::vector<unsigned char> d = [] {
    std::vector<unsigned char> v(kLen);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 2654435761U >> 13);
    return v;
  }();
  return d;
}

template <uint32_t (*Way)(uint32_t, const unsigned char*, size_t)>
void BM_VerbCrc(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(Way(0, d.data(), d.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLen);
}
BENCHMARK(BM_VerbCrc<kvr_crc_detail::crcBytewise>)->Name("VerbCrc/bytewise");
BENCHMARK(BM_VerbCrc<kvr_crc_detail::crcSliced>)->Name("VerbCrc/sliced");
BENCHMARK(BM_VerbCrc<kvr_crc_detail::crcFolded>)->Name("VerbCrc/folded");

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, d.data(), static_cast<uInt>(d.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLen);
}
BENCHMARK(BM_ZlibCrc32)->Name("VerbCrc/zlib-reference");

}  // namespace
