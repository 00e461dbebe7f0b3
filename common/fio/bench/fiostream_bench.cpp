// Throughput of the object byte stream: fioRead of a file (backup) and
// fioWrite of its stream into a new file (restore), with 32 KiB and 1 MiB
// caller buffers, and the restore with hole detection on and off. The file
// is RVQ_FIO_BENCH_MB MiB (default 64; 1024 for the 1 GiB figure), half of
// it runs of zeros, in a temporary directory under TMPDIR. Rates are of
// wall time: the work is mostly the kernel's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/fio/fiostream.h"
#include "common/fio/test/fiotestutil.h"
#include "common/testsupport/tempdir.h"

namespace {

uint64_t fileBytes() {
  const char* mb = getenv("RVQ_FIO_BENCH_MB");
  const long n = mb ? atol(mb) : 0;
  return static_cast<uint64_t>(n > 0 ? n : 64) << 20;
}

// The source file: 1 MiB of data, then 1 MiB of zeros, repeated.
struct Source {
  testsupport::TempDir dir;
  uint64_t size = fileBytes();
  Source() {
    std::vector<char> data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
    std::vector<char> zeros(1 << 20, 0);
    int fd = open(dir.file("src").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (uint64_t done = 0; done < size; done += data.size()) {
      const std::vector<char>& piece = (done >> 20) % 2 ? zeros : data;
      if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
    }
    close(fd);
  }
};

Source& source() {
  static Source s;
  return s;
}

void BM_FioRead(benchmark::State& state) {
  Source& src = source();
  fiotest::PublishedOptions opts;
  std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    fiotest::Spec spec(src.dir.path(), "src");
    Attrib a = fiotest::scannedAttrib(src.dir.file("src"));
    void* h = nullptr;
    if (fioOpen(spec, &a, 1, nullptr, &h) != 0) {
      state.SkipWithError("fioOpen failed");
      return;
    }
    uint32_t got = 0;
    while (fioRead(h, buf.data(), buf.size(), &got) == 0) benchmark::DoNotOptimize(got);
    fioClose(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size));
}

void BM_FioWrite(benchmark::State& state) {
  Source& src = source();
  fiotest::PublishedOptions opts;
  opts.o.opt.MAKESPARSEFILE = state.range(1) ? 1 : 0;
  std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)));
  // The stream is read afresh for each restore, as a restore receives it.
  for (auto _ : state) {
    state.PauseTiming();
    unlink(src.dir.file("dst").c_str());
    fiotest::Spec from(src.dir.path(), "src");
    Attrib a = fiotest::scannedAttrib(src.dir.file("src"));
    void* rh = nullptr;
    fiotest::Spec to(src.dir.path(), "dst");
    Attrib w = fiotest::fileAttrib(src.size, 0600, true);
    void* wh = nullptr;
    if (fioOpen(from, &a, 1, nullptr, &rh) != 0 || fioOpen(to, &w, 4, nullptr, &wh) != 0) {
      state.SkipWithError("fioOpen failed");
      return;
    }
    state.ResumeTiming();
    uint32_t got = 0, used = 0;
    // Reading is timed too; BM_FioRead's figure is its share.
    while (fioRead(rh, buf.data(), buf.size(), &got) == 0)
      if (fioWrite(wh, buf.data(), got, &used) != 0) state.SkipWithError("fioWrite failed");
    fioClose(rh);
    fioClose(wh);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size));
}

BENCHMARK(BM_FioRead)->Arg(32 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FioWrite)
    ->ArgNames({"buf", "sparse"})
    ->Args({32 << 10, 0})
    ->Args({32 << 10, 1})
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
