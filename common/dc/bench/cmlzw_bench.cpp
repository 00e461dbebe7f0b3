// LZW throughput in bytes of data per second, compress and expand, on text,
// random and zero data of 4 MB fed in 64 KB pieces into 64 KB output buffers,
// as the senders and the restore side do; and beside them ncompress's
// compress (Debian package ncompress) on the same 16 MB, at 12 bits as our
// senders write and at its own default of 16, both sides timed by the
// processor time they take, taking turns. The figures are each side's
// fastest run; the ratio is ncompress's time over ours, 1 or more where we
// are at least as fast.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/dc/cmlzw.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/yardstick.h"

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

Bytes makeData(int kind, size_t kDataSize = kDataSize) {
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

// ---- beside ncompress ----

constexpr size_t kBesideSize = 16 << 20;
const char* const kKindNames[] = {"text", "random", "zeros"};

// The 16 MB data sets in files, our streams of them and ncompress's at 12
// and 16 bits, made once.
struct Beside {
  testsupport::TempDir dir;
  std::string compress = testsupport::yardstickProgram("compress");
  Bytes bytes[3];
  Bytes ours[3];
  std::string file[3];
  std::string z[3][2];  // [kind][0: 12 bits, 1: 16 bits]
  Beside() {
    cmCompress_t* c = cmNewCompression();
    for (int k = 0; k < 3; k++) {
      bytes[k] = makeData(k, kBesideSize);
      compressAll(c, bytes[k], &ours[k]);
      file[k] = dir.file(kKindNames[k]);
      std::ofstream(file[k], std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes[k].data()), bytes[k].size());
      for (int w = 0; w < 2 && !compress.empty(); w++) {
        z[k][w] = file[k] + (w == 0 ? ".12.Z" : ".16.Z");
        testsupport::runYardstick({compress, "-c", w == 0 ? "-b12" : "-b16"}, file[k], z[k][w],
                                  {0, 2});
      }
    }
    cmDeleteCompression(c);
  }
};
Beside& beside() {
  static Beside b;
  return b;
}

// Arguments: the data (0 text, 1 random, 2 zeros) and ncompress's width (12
// or 16). One iteration runs both sides once each.
void besideNcompress(benchmark::State& state, bool expand) {
  Beside& b = beside();
  const int kind = static_cast<int>(state.range(0));
  const int w = state.range(1) == 12 ? 0 : 1;
  if (b.compress.empty()) {
    state.SkipWithError(
        "ncompress is not installed (/usr/bin/compress, Debian package ncompress): "
        "BM_LzwCompress and BM_LzwExpand measure our side alone");
    return;
  }
  cmCompress_t* c = cmNewCompression();
  cmExpand_t* x = cmNewExpansion();
  const std::string bits = w == 0 ? "-b12" : "-b16";
  std::vector<double> ours, theirs;
  Bytes stream;
  for (auto _ : state) {
    const double t0 = testsupport::threadSeconds();
    size_t total = 0;
    const bool ok = expand ? expandAll(x, b.ours[kind], &total) && total == b.bytes[kind].size()
                           : compressAll(c, b.bytes[kind], &stream);
    const double t = testsupport::threadSeconds() - t0;
    const double n =
        expand ? testsupport::runYardstick({b.compress, "-d", "-c"}, b.z[kind][w], "/dev/null")
               : testsupport::runYardstick({b.compress, "-c", bits}, b.file[kind], "/dev/null",
                                           {0, 2});
    if (!ok || n < 0) {
      state.SkipWithError(!ok ? "our side failed" : "ncompress failed");
      break;
    }
    state.SetIterationTime(t);
    ours.push_back(t);
    theirs.push_back(n);
  }
  cmDeleteCompression(c);
  cmDeleteExpansion(x);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBesideSize));
  state.SetLabel(kKindNames[kind]);
  if (!ours.empty()) {
    // Other work on the machine only ever slows a run down: each side's
    // fastest run is the one least disturbed.
    const double mb = static_cast<double>(kBesideSize) / (1 << 20);
    const double best = *std::min_element(ours.begin(), ours.end());
    const double bestTheirs = *std::min_element(theirs.begin(), theirs.end());
    state.counters["ours_MiB/s"] = mb / best;
    state.counters["ncompress_MiB/s"] = mb / bestTheirs;
    state.counters["ratio"] = bestTheirs / best;
  }
}

void BM_LzwCompressBesideNcompress(benchmark::State& state) { besideNcompress(state, false); }
void BM_LzwExpandBesideNcompress(benchmark::State& state) { besideNcompress(state, true); }
BENCHMARK(BM_LzwCompressBesideNcompress)
    ->ArgsProduct({{0, 1, 2}, {12, 16}})
    ->UseManualTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwExpandBesideNcompress)
    ->ArgsProduct({{0, 1, 2}, {12, 16}})
    ->UseManualTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
