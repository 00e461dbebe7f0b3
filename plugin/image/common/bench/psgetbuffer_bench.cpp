// Reading a volume image through psGetBuffer in 256 KiB reads, beside dd with
// the same block size over the same file in one run: the two rates should
// stay within a tenth of each other. The file lies in /dev/shm (2 GiB, or
// RVQ_BENCH_IMAGE_BYTES), written once per run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/image/common/psimage.h"

namespace {

constexpr unsigned kRead = 262144;

const std::string& imageFile() {
  static std::string path;
  if (!path.empty()) return path;
  const char* env = getenv("RVQ_BENCH_IMAGE_BYTES");
  off_t bytes = env ? off_t(strtoll(env, nullptr, 10)) : off_t(2) << 30;
  path = "/dev/shm/rvq_img_bench." + std::to_string(getpid());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> block(1 << 20, 'i');
  for (off_t done = 0; fd >= 0 && done < bytes; done += off_t(block.size()))
    if (write(fd, block.data(), block.size()) < 0) break;
  if (fd >= 0) close(fd);
  atexit([] { unlink(path.c_str()); });
  return path;
}

off_t fileSize(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_size : 0;
}

void BM_ImagePsGetBuffer(benchmark::State& state) {
  const std::string& path = imageFile();
  std::vector<char> buf(kRead);
  for (auto _ : state) {
    ImgFileHandle fh{};
    fh.flags = IMG_OPEN_READ;
    if (psOpen(path.c_str(), &fh, 0, 0) != 0) {
      state.SkipWithError("cannot open the image file");
      return;
    }
    unsigned len = kRead;
    while (psGetBuffer(0, "", &fh, buf.data(), &len) == 4123) len = kRead;
    psClose(&fh);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * fileSize(path));
}
BENCHMARK(BM_ImagePsGetBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageDdSameFile(benchmark::State& state) {
  const std::string& path = imageFile();
  std::string cmd = "dd if=" + path + " of=/dev/null bs=256k status=none";
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("dd failed");
      return;
    }
  state.SetBytesProcessed(int64_t(state.iterations()) * fileSize(path));
}
BENCHMARK(BM_ImageDdSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
