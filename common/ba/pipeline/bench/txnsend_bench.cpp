// SendFileData through sdSendObj into rvqserver over TCP/IP: one file sent
// plain, compressed (LZW), enciphered with AES-128 and DES-56, on sessions of
// short (32 KiB) and extended (1 MiB) verbs, beside `cat FILE > /dev/null`
// reading the same file. The figures include the server storing the data.
// MB/CPUs is the file's MiB per processor second this process took (the
// server's own time not counted); beside it the same figure of `gzip -1` and
// of `openssl enc -aes-128-cbc` run over the same file as child processes.
//   RVQ_BENCH_SEND_MB  the file's size in MiB (default 64; 1024 for the full run)
// BM_SendSmallFiles sends 512 files of 1 to 96 KiB instead, for the cost per
// object.
// RVQSERVER names the server program (default: rvqserver beside this program).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ba/pipeline/encneeds.h"
#include "common/ba/pipeline/txnsend.h"
#include "common/ba/status/txnblock.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/localvyr.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/yardstick.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "vyr/vyrglobal.h"

namespace {

constexpr char kNode[] = "SENDBENCH";
constexpr char kPassword[] = "Secret1";

// Every caller reads the variable afresh, while the data file is written once, so the value must
// stay the same for the whole process. Unset or empty gives 64, and 64 << 20 is 67,108,864 bytes;
// text that is no number gives 0 and an empty file.
uint64_t fileBytes() {
  const char* v = getenv("RVQ_BENCH_SEND_MB");
  const uint64_t mb = v != nullptr && *v != '\0' ? strtoull(v, nullptr, 10) : 64;
  return mb << 20;
}

// The server, the data file (text-like, so that LZW has work and gains) and
// the crypto library, made once.
struct Fixture {
  // The node is registered before the server starts on the same directory. If that fails, server
  // stays null and path empty: the sending benchmarks test server first and skip, and cat fails on
  // the empty name.
  Fixture() {
    const std::string program = testsupport::serverProgramBesideSelf();
    if (testsupport::addServerNode(program, dir.file("srv"), kNode, kPassword) != 0) return;
    server = std::make_unique<testsupport::ServerProcess>(program, dir, std::vector<std::string>{});
    path = dir.file("data");
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    unsigned x = 12345;
    // The smaller of the two sizes is subtracted, so the unsigned count lands on exactly 0 and
    // cannot wrap round.
    for (uint64_t left = fileBytes(); left > 0; left -= std::min<uint64_t>(left, block.size())) {
      for (char& c : block) {
        // A fixed seed gives the same bytes on every run, so figures can be compared. Four bits of
        // the state choose one of sixteen letters, a to p; a byte thus carries at most half its
        // width in information, which leaves LZW room to gain.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 16) % 16);
      }
      out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(left, block.size())));
    }
    out.close();
    testsupport::LocalVyr local(testsupport::cryptoBuildDir(true));
    // A failure here only clears the flag: the plain, LZW and DES-56 runs go on, and the AES-128
    // runs are skipped.
    aes = vyrGlobalInit() == 0;
  }
  testsupport::TempDir dir;
  // Declared after dir, hence destroyed before it: the server object goes while its directory
  // object still exists.
  std::unique_ptr<testsupport::ServerProcess> server;
  std::string path;
  bool aes = false;
};
// Built on the first call and shared by all benchmarks of the process, so one server and one data
// file serve them all; destroyed at process exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// A session signed on with short or extended verbs.
struct Client {
  // The names, types and password go in before the start-up block is filled and the session
  // initialised. The verb size is set between sessInit and OpenSess. Any early return leaves ok
  // false, which callers must test before they use sess.
  Client(int port, bool large) {
    opts = testsupport::tcpClientOptions(port, kNode);
    sess = new_SessionObject(opts.get(), 1);
    if (sess == nullptr) return;
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>(kNode));
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, 4);
    sess->sessSetUint8(sess, SESS_ID_TYPE, 2);
    sess->sessSetPassword(sess, const_cast<char*>(kPassword));
    sess->sessFillSCBstartUp(sess, opts->opt.TCPSERVERADDRESS, opts->opt.TCPPORT,
                             opts->opt.NODENAME, COMM_TCPIP, 1, opts->opt.LANGUAGE, nullptr);
    if (sess->sessInit(sess) != 0) return;
    sess->sessSetBool(sess, SESS_LARGE_BUFFERS, large ? 1 : 0);
    ok = OpenSess(sess) == 0;
  }
  ~Client() {
    // Runs before the members are destroyed, so opts, from which the session was made, outlives
    // it. A session that never opened is deleted here too.
    if (sess != nullptr) delete_SessionObject(sess);
  }
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  bool ok = false;
};

int goOn(int, TxnBlock*, void*) { return RC_CONTINUE; }

// User plus system time of all threads of this process, child processes excluded. With 1 s + 2 s
// and 300,000 + 400,000 microseconds the result is 3.7.
double cpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void BM_SendFileData(benchmark::State& state, uint8_t compress, uint8_t encrypt, bool large) {
  testsupport::sessionProcessSetUp();
  Fixture& f = fixture();
  if (!f.server || f.server->port() <= 0) {
    state.SkipWithError("no server");
    return;
  }
  // Bit 0x02 tells the ciphers apart: it is set in 0x82 (AES-128) and clear in 0x81 (DES-56), so
  // only AES runs depend on the library.
  if ((encrypt & 0x02) && !f.aes) {
    state.SkipWithError("no AES-128 library");
    return;
  }
  Client c(f.server->port(), large);
  if (!c.ok) {
    state.SkipWithError("sign-on failed");
    return;
  }
  const std::string hl = f.dir.path();
  // A fixed key is put straight into the item, so neither a prompt nor a key ring takes part in
  // the figure. The array outlives every item that points to it.
  char key[] = "bench key";
  uint64_t sent = 0;
  uint64_t read = 0;
  // Taken after sign-on, so the counters below leave out the cost of opening the session.
  const double cpu0 = cpuSeconds();
  for (auto _ : state) {
    TxnBlock item{};
    item.itemKind = TXN_ITEM_FILE;
    item.fileSpec = fmNewFileSpec("/", hl.c_str(), "/data");
    item.fileSpec->fsID = 1;
    item.fileSpec->bIsFSCaseSensitive = 1;
    fioGetAttrib(item.fileSpec, &item.attr, 0);
    item.attr.mcNum = 1;
    item.attr.cgNum = 1;
    item.mediaWait = 1;
    item.compress = compress;
    item.encryptType = encrypt;
    item.keyRecord = key;
    int rc = cuBeginTxn(c.sess);
    if (rc == 0)
      rc = sdSendObj(c.sess, &item, goOn, nullptr, nullptr, 1, nullptr, nullptr, nullptr, 0, 0,
                     nullptr);
    // The vote goes in as commit and is read back after the call: a transaction can end with rc 0
    // and still not be committed, so both are tested below.
    unsigned char vote = CU_VOTE_COMMIT, reason = 0;
    if (rc == 0) rc = cuEndTxn(c.sess, &vote, &reason);
    // Freed before the result is tested, so that the break on failure does not leak it.
    fmDeleteFileSpec(item.fileSpec);
    if (rc != 0 || vote != CU_VOTE_COMMIT) {
      state.SkipWithError("send failed");
      break;
    }
    sent += item.postCompressBytes;
    read += item.preCompressBytes;
  }
  // Based on the bytes before compression, so the rates of compressed and plain runs both refer to
  // the file's own size and compare with cat.
  const double mb = static_cast<double>(read) / (1 << 20);
  const double cpu = cpuSeconds() - cpu0;
  state.counters["MB/s"] = benchmark::Counter(mb, benchmark::Counter::kIsRate);
  state.counters["CPUs/MB"] = mb > 0 ? cpu / mb : 0;
  // The inverse of the counter above: 64 MiB in 2 processor seconds gives 32 here and 0.03125
  // there. The guards cover an empty file and a failed send.
  state.counters["MB/CPUs"] = cpu > 0 ? mb / cpu : 0;
  // Below 1 when compression gains: 48 MiB sent for 64 MiB read gives 0.75.
  state.counters["sent/read"] = read ? static_cast<double>(sent) / static_cast<double>(read) : 0;
}

// Many small files, the per-object road: 512 files of 1 to 96 KiB in one
// directory, sent plain on a session of short verbs in transactions of 64;
// microseconds per object (the server storing them included).
void BM_SendSmallFiles(benchmark::State& state) {
  testsupport::sessionProcessSetUp();
  Fixture& f = fixture();
  if (!f.server || f.server->port() <= 0) {
    state.SkipWithError("no server");
    return;
  }
  constexpr int kFiles = 512;
  constexpr int kPerTxn = 64;
  // The library may call this function several times while it settles the iteration count. The
  // static runs the lambda once and keeps its answer; a second mkdir would fail because the
  // directory exists.
  static const bool made = [&] {
    if (mkdir(f.dir.file("small").c_str(), 0755) != 0) return false;
    unsigned x = 777;
    std::string bytes(96 * 1024, '\0');
    for (char& c : bytes) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 16);
    }
    for (int i = 0; i < kFiles; ++i) {
      std::ofstream out(f.dir.file("small/f" + std::to_string(i)), std::ios::binary);
      // Sizes are scattered but repeatable: file 0 has 1,024 bytes, file 1 has 8,943, and file 13
      // has 1,024 + 102,947 % 97,280 = 6,691. The largest possible is 98,303, one less than the
      // buffer holds.
      out.write(bytes.data(), 1024 + (i * 7919) % (95 * 1024));
    }
    return true;
  }();
  if (!made) {
    state.SkipWithError("cannot make the files");
    return;
  }
  Client c(f.server->port(), false);
  if (!c.ok) {
    state.SkipWithError("sign-on failed");
    return;
  }
  const std::string hl = f.dir.path();
  uint64_t objects = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int rc = 0;
    // 512 files make eight transactions. kFiles must remain a multiple of kPerTxn, or the inner
    // loop would run past the last file.
    for (int first = 0; first < kFiles && rc == 0; first += kPerTxn) {
      rc = cuBeginTxn(c.sess);
      for (int i = first; i < first + kPerTxn && rc == 0; ++i) {
        TxnBlock item{};
        item.itemKind = TXN_ITEM_FILE;
        item.fileSpec = fmNewFileSpec("/", hl.c_str(), ("/small/f" + std::to_string(i)).c_str());
        item.fileSpec->fsID = 1;
        item.fileSpec->bIsFSCaseSensitive = 1;
        fioGetAttrib(item.fileSpec, &item.attr, 0);
        item.attr.mcNum = 1;
        item.attr.cgNum = 1;
        item.mediaWait = 1;
        rc = sdSendObj(c.sess, &item, goOn, nullptr, nullptr, 1, nullptr, nullptr, nullptr, 0, 0,
                       nullptr);
        fmDeleteFileSpec(item.fileSpec);
      }
      unsigned char vote = CU_VOTE_COMMIT, reason = 0;
      if (rc == 0) rc = cuEndTxn(c.sess, &vote, &reason);
      // Turns a refused commit into an error, which stops the outer loop and skips the benchmark.
      if (rc == 0 && vote != CU_VOTE_COMMIT) rc = -1;
    }
    if (rc != 0) {
      state.SkipWithError("send failed");
      break;
    }
    // Reached only when all eight transactions were committed, so a broken round adds no objects.
    objects += kFiles;
  }
  const double usec =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  state.counters["us/object"] = objects ? usec / static_cast<double>(objects) : 0;
}

void BM_CatFile(benchmark::State& state) {
  Fixture& f = fixture();
  uint64_t bytes = 0;
  for (auto _ : state) {
    // The time includes starting the shell and cat. The quotes keep a path with spaces in one
    // piece.
    const std::string cmd = "cat '" + f.path + "' > /dev/null";
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("cat failed");
      break;
    }
    bytes += fileBytes();
  }
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / (1 << 20), benchmark::Counter::kIsRate);
}

// An outside program over the file, its output thrown away: MiB per
// processor second of the child.
void BM_Yardstick(benchmark::State& state, std::vector<std::string> argv) {
  Fixture& f = fixture();
  // argv is this call's own copy, so the name can be replaced by the program's path; an empty
  // result means it was not found.
  argv[0] = testsupport::yardstickProgram(argv[0].c_str());
  if (argv[0].empty()) {
    state.SkipWithError("not installed (scripts/deps.sh installs it)");
    return;
  }
  double cpu = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    const double t = testsupport::runYardstick(argv, f.path, "/dev/null");
    // A negative time signals failure and must not enter the sum.
    if (t < 0) {
      state.SkipWithError("the program failed");
      break;
    }
    cpu += t;
    bytes += fileBytes();
  }
  const double mb = static_cast<double>(bytes) / (1 << 20);
  state.counters["MB/CPUs"] = cpu > 0 ? mb / cpu : 0;
}

}  // namespace

// The arguments are compress, encrypt and large. One iteration sends the file once, and real time
// is used because much of the wait is for the server, which this process's CPU time would not
// show.
BENCHMARK_CAPTURE(BM_SendFileData, plain_short, 0, 0, false)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_SendFileData, plain_large, 0, 0, true)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_SendFileData, lzw_short, 1, 0, false)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_SendFileData, lzw_large, 1, 0, true)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_SendFileData, aes128_short, 0, ENC_TYPE_AES128_CLIENT, false)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_SendFileData, aes128_large, 0, ENC_TYPE_AES128_CLIENT, true)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_SendFileData, des56_short, 0, ENC_TYPE_DES56_CLIENT, false)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_SendFileData, des56_large, 0, ENC_TYPE_DES56_CLIENT, true)
    ->UseRealTime()
    ->Iterations(1);
// No fixed iteration count here: the library repeats the round of 512 files until the timing is
// steady enough, over the same session within one call.
BENCHMARK(BM_SendSmallFiles)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatFile)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Yardstick, gzip_1, std::vector<std::string>{"gzip", "-1", "-c"})
    ->UseRealTime()
    ->Iterations(1);
// A fixed key and vector: no key derivation in the figure.
BENCHMARK_CAPTURE(BM_Yardstick, openssl_aes_128_cbc,
                  std::vector<std::string>{"openssl", "enc", "-aes-128-cbc", "-K",
                                           "000102030405060708090a0b0c0d0e0f", "-iv",
                                           "0f0e0d0c0b0a09080706050403020100"})
    ->UseRealTime()
    ->Iterations(1);
