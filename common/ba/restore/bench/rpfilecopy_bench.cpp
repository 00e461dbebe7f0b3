// The snapshot file copy of one large file through the reader and writer
// ring, beside `cp` of the same file. Bytes: the environment's
// RVQ_BENCH_COPY_BYTES (default 1 GiB, the figure the copy is measured by;
// the file and its copy need twice that on the temporary file system).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/ba/restore/rpfilecopy.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"

namespace {

uint64_t copyBytes() {
  const char* e = getenv("RVQ_BENCH_COPY_BYTES");
  long long n = e != nullptr ? atoll(e) : 0;
  return n > 0 ? static_cast<uint64_t>(n) : (uint64_t{1} << 30);
}

struct BigFile {
  testsupport::TempDir tmp;
  std::string snap;
  std::string dest;
  uint64_t bytes;
  BigFile() : snap(tmp.file("snap")), dest(tmp.file("dest")), bytes(copyBytes()) {
    mkdir(snap.c_str(), 0755);
    mkdir(dest.c_str(), 0755);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + i / 4093);
    int fd = open((snap + "/f").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    for (uint64_t left = bytes; fd >= 0 && left > 0;) {
      size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
      if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
      left -= n;
    }
    if (fd >= 0) close(fd);
  }
};

BigFile& bigFile() {
  static BigFile f;
  return f;
}

void BM_SnapshotCopy(benchmark::State& state) {
  psSetThreadMode(1);
  BigFile& f = bigFile();
  for (auto _ : state) {
    uint64_t done = 0;
    if (rpCopySnapshotFile(f.snap.c_str(), "/f", f.dest.c_str(), "/f", &done) != 0 ||
        done != f.bytes)
      state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
// Real time: the work is done by the reader and writer threads.
BENCHMARK(BM_SnapshotCopy)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SnapshotCopyCp(benchmark::State& state) {
  BigFile& f = bigFile();
  const std::string cmd = "cp '" + f.snap + "/f' '" + f.dest + "/cp'";
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
// Real time: the work is done by the child process.
BENCHMARK(BM_SnapshotCopyCp)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
