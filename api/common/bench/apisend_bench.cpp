// One object sent through the interface library into rvqserver over TCP/IP
// in 1 MiB kvrSendData calls: plain, compressed (LZW), enciphered with AES
// and a generated key, and through lent buffers; beside it, the engines'
// selective backup (enginecheck) of a file of the same size, cached, with the
// same options. Wall-clock time per object, the server storing the data
// included; the goal is at most 1.1 times the engine's time.
//   RVQ_BENCH_API_MB  the object's size in MiB (default 64; 1024 for the full run)
// RVQSERVER and ENGINECHECK name the programs (default: beside this program).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/common/rvqapi.h"
#include "common/cu/cufs.h"
#include "common/filem/corrstable.h"
#include "api/common/apianchor.h"
#include "api/common/apisess.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/spawn.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"

namespace {

// Times sending one object per iteration into a server shared by all cases, through the library
// and, for comparison, through the engines. The fixture only starts the server and prepares the
// data; each case then calls options to rewrite the client's files before it opens its session or
// spawns the engine. The benchmark argument selects the entry of kOptions, and value 3 also
// switches the library case to lent buffers. An iteration runs from begin to commit.
constexpr char kNode[] = "APIBENCH";
constexpr char kPassword[] = "Secret1";
constexpr uint32_t kCall = 1u << 20;

// An unset or empty variable means 64, so the default is 67,108,864 bytes. The result is a whole
// number of kCall units, which the countdown and send loops rely on to end exactly.
uint64_t objectBytes() {
  const char* v = getenv("RVQ_BENCH_API_MB");
  const uint64_t mb = v != nullptr && *v != '\0' ? strtoull(v, nullptr, 10) : 64;
  return mb << 20;
}

// The environment variable takes precedence; otherwise rel is placed two levels above this
// executable's own path, and if that path is unreadable rel is returned unchanged.
std::string besideSelf(const char* env, const char* rel) {
  if (const char* p = getenv(env)) return p;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return rel;
  std::string dir(self, static_cast<size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/" + rel;
}

// Text-like data, so that LZW has work and gains.
std::vector<char> sampleData(size_t n) {
  std::vector<char> v(n);
  // A fixed seed gives the same bytes in every run, so compressed results stay comparable.
  uint32_t x = 7;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes the top five bits, as the low bits of such a generator repeat quickly, and maps them
    // to one of the letters a to p. The first x is 3429651764, whose top bits are 25; 25 % 16 is
    // 9, giving 'j'.
    v[i] = static_cast<char>('a' + (x >> 27) % 16);
  }
  return v;
}

// One server for every case, the node and a client installation per option set.
struct Fixture {
  // Only a server with a usable port sets ok. No client is configured here, because the options
  // differ per case.
  Fixture() {
    server = besideSelf("RVQSERVER", "tools/rvqserver/rvqserver");
    if (testsupport::addServerNode(server, dir.file("srv"), kNode, kPassword) != 0) return;
    dir.write("profile", "funcmap " + testsupport::funcMapHex({5, 33}) + "\ncompression client\n");
    proc = std::make_unique<testsupport::ServerProcess>(
        server, dir,
        std::vector<std::string>{"--port", std::to_string(testsupport::freeOptionPort()),
                                 "--address", "127.0.0.1", "--profile", dir.file("profile")});
    data = sampleData(kCall);
    dir.write("file.bin", std::string());
    FILE* f = fopen(dir.file("file.bin").c_str(), "wb");
    for (uint64_t left = objectBytes(); f != nullptr && left > 0; left -= kCall)
      fwrite(data.data(), 1, kCall, f);
    if (f != nullptr) fclose(f);
    ok = proc->port() > 0;
  }
  // Client options of one case, for the library and the engines alike.
  void options(const std::string& more) {
    // Must run before the session or engine of a case starts, and needs a running server, whose
    // port goes into the file.
    const std::string sys = "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                            std::to_string(proc->port()) + "\nNODENAME " + kNode + "\nPASSWORD " +
                            kPassword + "\n";
    dir.write("inst/rvq.sys", sys + more);
    dir.write("rvq.opt", "TESTFLAGS LOCALVYR\n");
    dir.write("log/.keep", "");
    // Cases after the first find the links already there, and symlink does not replace an existing
    // name.
    unlink(dir.file("inst/en_US").c_str());
    (void)!symlink(RVQ_NLS_DIR "/en_US", dir.file("inst/en_US").c_str());
    unlink(dir.file("inst/vyr").c_str());
    (void)!symlink(RVQ_BUILD_ROOT "/vyr", dir.file("inst/vyr").c_str());
    for (const char* v : {"RVQI_DIR", "RVQ_DIR"}) setenv(v, dir.file("inst").c_str(), 1);
    for (const char* v : {"RVQI_CONFIG", "RVQ_CONFIG"}) setenv(v, dir.file("rvq.opt").c_str(), 1);
    for (const char* v : {"RVQI_LOG", "RVQ_LOG"}) setenv(v, dir.file("log").c_str(), 1);
  }
  // Being declared before proc, the directory is removed only after the server object is gone.
  testsupport::TempDir dir;
  std::string server;
  std::unique_ptr<testsupport::ServerProcess> proc;
  std::vector<char> data;
  bool ok = false;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Indexed by the benchmark argument. The last entry equals the first because lent buffers are
// requested in the start block, not by an option.
const char* const kOptions[] = {
    "",
    "COMPRESSION YES\n",
    "ENCRYPTKEY GENERATE\nENCRYPTIONTYPE AES128\nINCLUDE.ENCRYPT /apibench/dir/*\n",
    "",
};

// One object in one transaction through the library.
void BM_ApiSendObject(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("no server");
    return;
  }
  const int kind = static_cast<int>(state.range(0));
  const bool lent = kind == 3;
  f.options(kOptions[kind]);
  kvrApiVersionEx ver{};
  ver.stVersion = 2;
  ver.version = 5;
  ver.release = 5;
  ver.level = 4;
  kvrInitExIn_t in{};
  in.stVersion = 4;
  in.apiVersion = &ver;
  std::string node = kNode, pw = kPassword, appl = "APIBENCH";
  in.nodeName = node.data();
  in.nodePassword = pw.data();
  in.applType = appl.data();
  // Lent buffers are chosen for the whole session at its start, here two of them; the other cases
  // ask for none.
  in.useKvrBuffers = lent;
  in.numKvrBuffers = lent ? 2 : 0;
  kvrInitExOut_t out{};
  out.stVersion = 2;
  uint32_t h = 0;
  const int irc = kvrInitEx(&h, &in, &out);
  if (irc != 0) {
    state.SkipWithError(("no session: rc " + std::to_string(irc)).c_str());
    return;
  }
  S_DSANCHOR* a = nullptr;
  anFindAnchor(h, &a);
  static const unsigned char kInfo[8] = {};
  // Adds the file space through the session directly, before any object is bound to it.
  cuFSAdd(a->data->session, "/apibench", "API", kInfo, sizeof kInfo, '/', 0, 1000, 400);
  delete_CorrSTable(a->data->fsTable);
  // The pointer is cleared so that the deleted table cannot be reached, and the next call obtains
  // the table anew with the file space already added.
  a->data->fsTable = nullptr;
  GetMyFSTable(a->data);
  const uint64_t total = objectBytes();
  int n = 0;
  for (auto _ : state) {
    kvrObjName name{};
    strcpy(name.fs, "/apibench");
    strcpy(name.hl, "/dir");
    // Each iteration sends a new name, /obj0 then /obj1. The count restarts per case, so later
    // cases send the same names again.
    snprintf(name.ll, sizeof name.ll, "/obj%d", n++);
    name.objType = KVR_OBJ_FILE;
    kvrBindMCOut_t bound{};
    bound.stVersion = 1;
    kvrObjAttr attr{};
    attr.stVersion = 3;
    // A total of 1 GiB fits in the low word; from 4 GiB on the high word is nonzero.
    attr.sizeEstimate.hi = static_cast<uint32_t>(total >> 32);
    attr.sizeEstimate.lo = static_cast<uint32_t>(total);
    int rc = kvrBeginTxn(h);
    if (rc == 0) rc = kvrBindMC(h, &name, stBackup, &bound);
    if (rc == 0) rc = kvrSendObj(h, stBackup, nullptr, &name, &attr, nullptr);
    for (uint64_t sent = 0; rc == 0 && sent < total; sent += kCall) {
      if (lent) {
        kvrRequestBufferIn_t rin{};
        rin.stVersion = 1;
        rin.rvqHandle = h;
        kvrRequestBufferOut_t rout{};
        rout.stVersion = 1;
        rc = kvrRequestBuffer(&rin, &rout);
        // rc stays nonzero, so the end and commit calls below are skipped and the error is
        // reported.
        if (rc != 0) break;
        // A lent buffer holds 1,048,564 bytes, 12 fewer than kCall, so the copy stays inside the
        // sample data. The copy is part of the measured time.
        memcpy(rout.dataPtr, f.data.data(), KVR_LENT_BUFFER_LEN);
        kvrSendBufferDataIn_t sin{};
        sin.stVersion = 1;
        sin.rvqHandle = h;
        // The handle and pointer from the request must go back together to name the buffer being
        // sent.
        sin.bufferHandle = rout.bufferHandle;
        sin.dataPtr = rout.dataPtr;
        sin.numBytes = KVR_LENT_BUFFER_LEN;
        kvrSendBufferDataOut_t sout{};
        rc = kvrSendBufferData(&sin, &sout);
      } else {
        DataBlk blk{};
        blk.stVersion = 2;
        blk.bufferPtr = f.data.data();
        blk.bufferLen = kCall;
        rc = kvrSendData(h, &blk);
      }
    }
    if (rc == 0) rc = kvrEndSendObj(h);
    uint16_t reason = 0;
    // The commit lies inside the timed loop, so the server's share of finishing the transaction is
    // counted.
    if (rc == 0) rc = kvrEndTxn(h, KVR_VOTE_COMMIT, &reason);
    if (rc != 0) {
      const std::string log = f.proc->log();
      // Adds at most the last 300 characters of the server's log; a shorter log is taken whole,
      // starting at 0.
      state.SkipWithError(("rc " + std::to_string(rc) + ": " + log.substr(log.size() > 300 ? log.size() - 300 : 0)).c_str());
      break;
    }
  }
  // Also reached after a failed iteration, since break leaves only the loop.
  kvrTerminate(h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}
BENCHMARK(BM_ApiSendObject)->ArgName("plain0_lzw1_aes2_lent3")->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The engines' selective backup of the cached file with the same options
// (plain and compressed: the engines' run here has no encryption key).
void BM_EngineSelective(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("no server");
    return;
  }
  const int kind = static_cast<int>(state.range(0));
  // Written once before the loop; the engine processes started below work with the same options as
  // the library case of that number.
  f.options(kOptions[kind]);
  const std::string program = besideSelf("ENGINECHECK", "tools/enginecheck/enginecheck");
  const std::string file = f.dir.file("file.bin");
  for (auto _ : state) {
    testsupport::SpawnHow how;
    how.path[1] = how.path[2] = "/dev/null";
    const int code = testsupport::waitProgram(
        testsupport::spawnProgram({program, "selective", file}, how));
    // A negative code is tested separately, since it would otherwise pass the upper bound; exit
    // codes 0 to 4 count as success.
    if (code < 0 || code > 4) {
      state.SkipWithError("enginecheck failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(objectBytes()));
}
// The range stops at 1, so only the first two option sets have an engine counterpart.
BENCHMARK(BM_EngineSelective)->ArgName("plain0_lzw1")->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
