// One image backup through the plug-in's send entry point, the data calls of
// the interface library replaced by one that discards every buffer (the
// session, the transaction and the object are the stand-in server's), beside
// dd reading the same volume in 256 KiB blocks. The goal: the backup takes
// at most 1.2 times dd's time. Printed with it: the CPU time of the calling
// thread and the ring's waits that ran out.
//   RVQ_BENCH_IMAGE_BYTES  the image file's size in /dev/shm (default 2 GiB)
//   RVQ_BENCH_IMAGE_DEVICE a device to read instead, a loop device say
// RVQSERVER names the server program (default: in the build tree beside this
// program's directory).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/common/rvqapi.h"
#include "common/startup/clientutil.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "plugin/image/common/imgcons.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/imgsend.h"
#include "plugin/image/common/imgthread.h"
#include "plugin/image/common/psimage.h"
#include "plugin/image/common/test/imgopen.h"

namespace {

constexpr char kNode[] = "IMGBENCH";
constexpr char kPassword[] = "imgbench1";
constexpr char kFs[] = "/imgbench";
constexpr unsigned kRead = 262144;

std::string besideSelf(const char* env, const char* rel) {
  if (const char* p = getenv(env)) return p;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return rel;
  std::string dir(self, static_cast<size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/" + rel;
}

kvrRC discard(uint32_t, DataBlk* blk) {
  blk->numBytesCompressed = blk->bufferLen;
  return 0;
}

off_t volumeSize(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const off_t size = lseek(fd, 0, SEEK_END);
  close(fd);
  return size;
}

double threadCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Fixture {
  Fixture() {
    if (const char* d = getenv("RVQ_BENCH_IMAGE_DEVICE")) {
      volume = d;
    } else {
      const char* env = getenv("RVQ_BENCH_IMAGE_BYTES");
      const off_t bytes = env ? off_t(strtoll(env, nullptr, 10)) : off_t(2) << 30;
      volume = "/dev/shm/rvq_imgsend_bench." + std::to_string(getpid());
      int fd = open(volume.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      std::vector<char> block(1 << 20, 'i');
      for (off_t done = 0; fd >= 0 && done < bytes; done += off_t(block.size()))
        if (write(fd, block.data(), block.size()) < 0) break;
      if (fd >= 0) close(fd);
      ownVolume = true;
    }
    // Read twice first, so that both measurements find its pages alike
    // (the page cache promotes a page on its second read).
    const std::string warm = "dd if=" + volume + " of=/dev/null bs=256k status=none";
    for (int i = 0; i < 2; ++i)
      if (system(warm.c_str()) != 0) return;
    const std::string server = besideSelf("RVQSERVER", "tools/rvqserver/rvqserver");
    if (testsupport::addServerNode(server, dir.file("srv"), kNode, kPassword) != 0) return;
    dir.write("profile", "");
    proc = std::make_unique<testsupport::ServerProcess>(
        server, dir,
        std::vector<std::string>{"--port", std::to_string(testsupport::freeOptionPort()),
                                 "--address", "127.0.0.1", "--profile", dir.file("profile")});
    if (proc->port() <= 0) return;
    dir.write("inst/rvq.sys", "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                                  std::to_string(proc->port()) + "\n");
    dir.write("rvq.opt", "TESTFLAGS LOCALVYR\n");
    dir.write("log/.keep", "");
    (void)!symlink(RVQ_NLS_DIR "/en_US", dir.file("inst/en_US").c_str());
    (void)!symlink(RVQ_BUILD_ROOT "/vyr", dir.file("inst/vyr").c_str());
    for (const char* v : {"RVQI_DIR", "RVQ_DIR"}) setenv(v, dir.file("inst").c_str(), 1);
    for (const char* v : {"RVQI_CONFIG", "RVQ_CONFIG"}) setenv(v, dir.file("rvq.opt").c_str(), 1);
    for (const char* v : {"RVQI_LOG", "RVQ_LOG"}) setenv(v, dir.file("log").c_str(), 1);
    // The progress reports are the host's: none here.
    setenv("RVQ_IMAGE_STATUS", "none", 1);

    if (imgtest::startPlugin(dir.file("inst"), dir.file("rvq.opt"), dir.file("log"), &host) != 0)
      return;
    if (imgtest::openSession(kNode, kPassword, kFs, "RAW", &session) != 0) return;
    handle = imgtest::openControl(session);
    ok = handle != 0;
  }
  ~Fixture() {
    if (session) kvrTerminate(session);
    piTerminate();
    if (ownVolume) unlink(volume.c_str());
  }
  testsupport::TempDir dir;
  ClientUtil host;
  std::unique_ptr<testsupport::ServerProcess> proc;
  std::string volume;
  bool ownVolume = false;
  uint32_t session = 0, handle = 0;
  bool ok = false;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ImageSendDiscarded(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("no server or plug-in");
    return;
  }
  imgSetSendData(discard);
  auto in = std::make_unique<piImgSendIn>();
  memset(in.get(), 0, sizeof *in);
  double cpu = 0;
  const unsigned long timeoutsBefore = imgTimedWaitTimeouts();
  for (auto _ : state) {
    in->stVersion = 3;
    in->imgHandle = f.handle;
    in->readSize = kRead;
    in->cbVersion = 1;
    in->objType = 6;
    in->isRaw = 1;
    in->provider = PI_IMG_PROV_NONE;
    in->gapSizeKB = 0;
    in->useCondVar = uint32_t(state.range(0));
    snprintf(in->volName, sizeof in->volName, "%s", f.volume.c_str());
    snprintf(in->virtFsName, sizeof in->virtFsName, "%s", kFs);
    piImgSendOut out{};
    const double before = threadCpuSeconds();
    const int rc = piImgSend(in.get(), &out, nullptr);
    cpu += threadCpuSeconds() - before;
    if (rc != 0) {
      state.SkipWithError(("piImgSend rc " + std::to_string(rc)).c_str());
      break;
    }
  }
  imgSetSendData(nullptr);
  state.counters["caller_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["ring_timeouts"] = double(imgTimedWaitTimeouts() - timeoutsBefore);
  state.SetBytesProcessed(int64_t(state.iterations()) * volumeSize(f.volume));
}
// Argument: the data threads wait on condition bundles (1) or yield (0).
BENCHMARK(BM_ImageSendDiscarded)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ImageSendDdSameVolume(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string cmd = "dd if=" + f.volume + " of=/dev/null bs=256k status=none";
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("dd failed");
      return;
    }
  state.SetBytesProcessed(int64_t(state.iterations()) * volumeSize(f.volume));
}
BENCHMARK(BM_ImageSendDdSameVolume)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
