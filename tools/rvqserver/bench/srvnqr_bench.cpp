// The no-query restore stream's throughput: the server's restore of one large
// object and of many 8 KiB objects from a pack file, in 1 MiB ExtData verbs
// over a socket pair read by a client thread, beside `cat` of the same pack
// file. Sizes from the environment for a quick run:
//   RVQ_BENCH_BIG_MB     the large object's size in MiB (default 1024)
//   RVQ_BENCH_SMALL_OBJS the number of 8 KiB objects (default 10000)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/spawn.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvnodes.h"
#include "tools/rvqserver/srvnqr.h"
#include "tools/rvqserver/srvverb.h"

namespace {

// Times srvNoQueryRestore in this process, without a server program or a sign-on. PackSource
// writes the pack file and serves both the version list and the bytes; restoreShape() runs the
// restore on its own thread and sends each verb into a socket pair, while a second thread in
// drain() reads and counts the data. The count must equal the pack's size, or the run is reported
// as an error. Each restore is followed by a separately timed cat of the same file.
constexpr unsigned kSmallObject = 8192;

uint64_t envOr(const char* name, uint64_t dflt) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? strtoull(v, nullptr, 10) : dflt;
}

// Objects laid end to end in one pack file, as the inventory keeps a
// transaction's data.
class PackSource : public SrvRestoreSource {
 public:
  PackSource(const std::string& path, uint64_t objects, uint64_t objectSize)
      : objectSize_(objectSize), objects_(objects) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    std::vector<unsigned char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 31);
    for (uint64_t left = objects * objectSize; left > 0;) {
      const size_t n = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
      if (write(fd_, chunk.data(), n) != static_cast<ssize_t>(n)) break;
      left -= n;
    }
    // Flushed here so that write-back of the pack does not run into the timed restore.
    fsync(fd_);
  }
  ~PackSource() override { close(fd_); }

  // The qualifiers are ignored: each call appends every object. Ids start at 1, and read() relies
  // on that to find an object's place.
  int versions(const std::string&, unsigned, const std::string&, const std::string&,
               const std::string&, SrvRestoreList* out) override {
    for (uint64_t i = 0; i < objects_; ++i) {
      SrvRestoreVersion v;
      v.id = i + 1;
      char name[32];
      snprintf(name, sizeof name, "f%08llu", static_cast<unsigned long long>(i));
      v.hl = "/bench/";
      v.ll = name;
      v.objType = 1;
      v.size = objectSize_;
      out->push_back(std::move(v));
    }
    return RC_OK;
  }
  int read(uint64_t id, uint64_t offset, unsigned char* buf, unsigned len,
           unsigned* got) override {
    *got = 0;
    // Reading at or past the object's end is success with *got 0.
    if (offset >= objectSize_) return RC_OK;
    // Capped at the object's end, since the next object's bytes follow directly. With 8192-byte
    // objects, offset 8000 and len 1000 give 192 bytes.
    const uint64_t want = std::min<uint64_t>(len, objectSize_ - offset);
    // Id 3 at offset 100 with 8192-byte objects reads from 2 * 8192 + 100 = 16484.
    const ssize_t n = pread(fd_, buf, want, static_cast<off_t>((id - 1) * objectSize_ + offset));
    if (n < 0) return RC_SESSION_FAILURE;
    *got = static_cast<unsigned>(n);
    return RC_OK;
  }

 private:
  int fd_ = -1;
  uint64_t objectSize_, objects_;
};

// A stream socket may accept only part of a verb, so the rest is sent in further writes.
int writeAll(int fd, const unsigned char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n <= 0) return -1;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// Reads verbs from fd until EndNoQueryRestore; the data bytes seen.
uint64_t drain(int fd) {
  std::vector<unsigned char> buf(SRV_VERB_LARGE_LIMIT);
  uint64_t data = 0;
  // Gathers exactly n bytes from however many pieces the socket delivers; false on end of stream
  // or error.
  auto readN = [&](unsigned char* p, size_t n) {
    while (n > 0) {
      ssize_t got = read(fd, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  };
  for (;;) {
    if (!readN(buf.data(), 4)) return data;
    // The short header holds a two-byte length and the code. With the extended mark, eight more
    // bytes replace both and the header becomes 12 long.
    unsigned code = buf[2], len = GetTwo(buf.data()), hdr = 4;
    if (buf[2] == SRV_VERB_EXT_MARK) {
      if (!readN(buf.data() + 4, 8)) return data;
      code = GetFour(buf.data() + 4);
      len = GetFour(buf.data() + 8);
      hdr = 12;
    }
    // len includes the header, so a smaller value would wrap around in len - hdr, and a larger one
    // than buf would overrun it. Returning the count so far lets the caller notice the shortfall.
    if (len < hdr || len > buf.size() || !readN(buf.data() + hdr, len - hdr)) return data;
    if (code == 0x100 || code == 0x07) data += len - hdr;
    if (code == 0x55) return data;
  }
}

double catSeconds(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  testsupport::SpawnHow how;
  how.path[1] = "/dev/null";
  how.searchPath = true;
  testsupport::waitProgram(testsupport::spawnProgram({"cat", path}, how));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The request: NoQueryRestore of file space 1, qualifier "/bench/" and any.
std::vector<unsigned char> request() {
  // 58 fixed bytes, zero unless set below, then each name behind a two-byte length whose high byte
  // is 0, so a name must stay under 256 bytes. Here that makes 58 + 9 + 3 = 70.
  std::vector<unsigned char> v(58, 0);
  v[2] = 0x53;
  v[3] = SRV_VERB_MAGIC;
  SetFour(&v[8], 1);
  SetTwo(&v[28], 1);
  const std::string hl = "/bench/", ll = "\x18";
  for (const std::string& n : {hl, ll}) {
    v.push_back(0);
    v.push_back(static_cast<unsigned char>(n.size()));
    v.insert(v.end(), n.begin(), n.end());
  }
  // Filled in last, when the names have settled the total size.
  SetTwo(v.data(), static_cast<unsigned short>(v.size()));
  return v;
}

void restoreShape(benchmark::State& state, uint64_t objects, uint64_t objectSize) {
  testsupport::TempDir dir;
  const std::string pack = dir.file("pack");
  // Built once, before the loop, so writing the pack is not timed.
  PackSource source(pack, objects, objectSize);
  const double mb = static_cast<double>(objects * objectSize) / (1 << 20);
  SrvRestartBook book;
  const std::vector<unsigned char> req = request();
  double restoreSecs = 0, catSecs = 0;
  for (auto _ : state) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      state.SkipWithError("socketpair");
      return;
    }
    uint64_t got = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // The reader must be running before the restore starts: the socket buffer is finite, and with
    // nobody reading the sender would block.
    std::thread client([&] { got = drain(sv[1]); });
    std::vector<unsigned char> buf(SRV_VERB_LARGE_LIMIT);
    // The answer is built in buf, and the callback sends its first n bytes to the server's end of
    // the pair.
    SrvAnswer out{buf.data(), static_cast<unsigned>(buf.size()), SRV_VERB_LARGE_LIMIT,
                  [&](unsigned, unsigned n) { return writeAll(sv[0], buf.data(), n); }};
    const std::string node = "BENCH";
    SrvRestoreCtx ctx{node, 1, source, book, nullptr, nullptr, out};
    SrvVerb v;
    v.data = req.data();
    v.code = 0x53;
    v.length = v.received = static_cast<unsigned>(req.size());
    std::string why;
    const int rc = srvNoQueryRestore(v, ctx, &why);
    // got is written by the client thread, so it may be read only after this join. The clock stops
    // after it too, which counts the time to receive the last verb.
    client.join();
    restoreSecs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(sv[0]);
    close(sv[1]);
    if (rc != RC_OK || got != objects * objectSize) {
      state.SkipWithError("restore stream incomplete");
      return;
    }
    catSecs += catSeconds(pack);
  }
  const double n = static_cast<double>(state.iterations());
  // Both times are sums over the iterations, hence the factor n: two restores of 1024 MiB in 4 s
  // together give 512.
  state.counters["restore_MBps"] = mb * n / restoreSecs;
  state.counters["cat_MBps"] = mb * n / catSecs;
}

void BM_RestoreOneLargeObject(benchmark::State& s) {
  restoreShape(s, 1, envOr("RVQ_BENCH_BIG_MB", 1024) << 20);
}
void BM_RestoreSmallObjects(benchmark::State& s) {
  restoreShape(s, envOr("RVQ_BENCH_SMALL_OBJS", 10000), kSmallObject);
}

}  // namespace

// The reported time includes cat as well, as it runs inside the loop; the counters keep the two
// apart.
BENCHMARK(BM_RestoreOneLargeObject)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreSmallObjects)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
