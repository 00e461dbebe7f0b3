// cuInsertVerb and cuExtractVerb per name of 20 and 200 bytes, for an ASCII
// and an EBCDIC server (the file-space kind, which follows the server's set).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cu/cucvt.h"
#include "common/cu/test/cufakesess.h"

namespace {

std::string makeName(size_t length) {
  std::string s;
  while (s.size() < length) s += "/home/user/docs-";
  s.resize(length);
  return s;
}

void BM_cuInsertVerb(benchmark::State& state) {
  cutest::FakeSess fs;
  fs.serverCS = static_cast<unsigned char>(state.range(1));
  const std::string name = makeName(static_cast<size_t>(state.range(0)));
  std::vector<char> src(name.size() + 1);
  std::vector<unsigned char> dest(name.size());
  unsigned short len = 0;
  for (auto _ : state) {
    std::memcpy(src.data(), name.c_str(), name.size() + 1);
    cuInsertVerb(CU_KIND_FS, ENCODE_NONE, src.data(), dest.data(), &len, fs.s());
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetLabel(state.range(1) == CS_EBCDIC ? "EBCDIC server" : "ASCII server");
}

void BM_cuExtractVerb(benchmark::State& state) {
  cutest::FakeSess fs;
  fs.serverCS = static_cast<unsigned char>(state.range(1));
  const std::string name = makeName(static_cast<size_t>(state.range(0)));
  std::vector<unsigned char> wire(name.begin(), name.end());
  std::vector<unsigned char> received(wire.size());
  std::vector<char> dest(name.size() + 1);
  const unsigned short len = static_cast<unsigned short>(name.size());
  for (auto _ : state) {
    // The session form translates in the verb buffer: each round reads a
    // fresh copy, as a received verb would be.
    std::memcpy(received.data(), wire.data(), wire.size());
    cuExtractVerb(CU_KIND_FS, dest.data(), received.data(), len, fs.s());
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetLabel(state.range(1) == CS_EBCDIC ? "EBCDIC server" : "ASCII server");
}

void nameArgs(benchmark::internal::Benchmark* b) {
  for (int length : {20, 200})
    for (int cs : {CS_ASCII, CS_EBCDIC}) b->Args({length, cs});
}

}  // namespace

BENCHMARK(BM_cuInsertVerb)->Apply(nameArgs);
BENCHMARK(BM_cuExtractVerb)->Apply(nameArgs);
