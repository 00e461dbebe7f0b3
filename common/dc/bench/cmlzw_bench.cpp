// LZW throughput in bytes of data per second, compress and expand, on text,
// random and zero data of 4 MB fed in 64 KB pieces into 64 KB output buffers,
// as the senders and the restore side do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/dc/cmlzw.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kDataSize = 4 << 20;
constexpr size_t kChunk = 64 << 10;

// xorshift32: the data sets are the same on every run.
uint32_t nextRand(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

Bytes makeData(int kind) {
  Bytes b;
  if (kind == 0) {
    static const char* const kWords[] = {"the ",    "backup ", "of ",    "files ", "restore ",
                                         "server ", "node ",   "data ",  "and ",   "\n",
                                         "policy ", "class ",  "space ", "a ",     "version "};
    uint32_t x = 7;
    while (b.size() < kDataSize) {
      const char* w = kWords[nextRand(x) % 15];
      b.insert(b.end(), w, w + strlen(w));
    }
    b.resize(kDataSize);
  } else if (kind == 1) {
    uint32_t x = 1;
    b.resize(kDataSize);
    for (auto& c : b) c = static_cast<unsigned char>(nextRand(x));
  } else {
    b.assign(kDataSize, 0);
  }
  return b;
}

const Bytes& data(int kind) {
  static const Bytes sets[3] = {makeData(0), makeData(1), makeData(2)};
  return sets[kind];
}

bool compressAll(cmCompress_t* c, const Bytes& in, Bytes* stream) {
  if (c->cmInitCompress(c, CM_LZW_MAX_CMP_BITS) != 0) return false;
  stream->clear();
  Bytes out(kChunk);
  size_t pos = 0;
  for (;;) {
    size_t len = in.size() - pos < kChunk ? in.size() - pos : kChunk;
    unsigned act;
    int st;
    int rc =
        c->cmCompressData(c, len ? in.data() + pos : nullptr, len, out.data(), kChunk, &act, &st);
    if (rc == RC_FINISHED) return true;
    if (rc != 0) return false;
    if (st == CM_OUTPUT_FULL)
      stream->insert(stream->end(), out.begin(), out.begin() + act);
    else
      pos += len;
  }
}

bool expandAll(cmExpand_t* x, const Bytes& stream, size_t* total) {
  if (x->cmInitExpand(x, CM_LZW_MAX_EXP_BITS) != 0) return false;
  static Bytes out(kChunk);
  size_t pos = 0;
  *total = 0;
  for (;;) {
    size_t len = stream.size() - pos < kChunk ? stream.size() - pos : kChunk;
    unsigned act;
    int st;
    int rc =
        x->cmExpandData(x, len ? stream.data() + pos : nullptr, len, out.data(), kChunk, &act, &st);
    if (rc == RC_FINISHED) return true;
    if (rc != 0) return false;
    if (st == CM_OUTPUT_FULL) {
      benchmark::DoNotOptimize(out.data());
      *total += act;
    } else {
      pos += len;
    }
  }
}

// Arguments: 0 text, 1 random, 2 zeros.
void BM_LzwCompress(benchmark::State& state) {
  const Bytes& in = data(static_cast<int>(state.range(0)));
  cmCompress_t* c = cmNewCompression();
  Bytes stream;
  for (auto _ : state)
    if (!compressAll(c, in, &stream)) {
      state.SkipWithError("compression failed");
      break;
    }
  cmDeleteCompression(c);
  state.SetBytesProcessed(state.iterations() * in.size());
  state.counters["ratio"] = static_cast<double>(stream.size()) / in.size();
}
BENCHMARK(BM_LzwCompress)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_LzwExpand(benchmark::State& state) {
  const Bytes& in = data(static_cast<int>(state.range(0)));
  cmCompress_t* c = cmNewCompression();
  Bytes stream;
  bool ok = compressAll(c, in, &stream);
  cmDeleteCompression(c);
  cmExpand_t* x = cmNewExpansion();
  for (auto _ : state) {
    size_t total = 0;
    if (!ok || !expandAll(x, stream, &total) || total != in.size()) {
      state.SkipWithError("expansion failed");
      break;
    }
  }
  cmDeleteExpansion(x);
  state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_LzwExpand)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
