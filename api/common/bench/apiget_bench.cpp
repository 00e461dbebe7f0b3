// Restores and queries through the interface library against rvqserver over
// TCP/IP, each beside its counterpart outside the library:
//  - one object restored through kvrGetData with 1 MiB buffers, beside the
//    engines' restore (enginecheck) of a file of the same size; the goal is
//    at most 1.1 times the engine's time;
//  - every backup version of a file space read through kvrGetNextQObj,
//    beside the same query through the verb layer's calls on the same
//    session; the goal is at most 1.2 times the verb layer's time.
//   RVQ_BENCH_API_MB        the object's size in MiB (default 64; 1024 for the full run)
//   RVQ_BENCH_API_VERSIONS  backup versions queried (default 10,000; 100,000 for the full run)
// RVQSERVER and ENGINECHECK name the programs (default: beside this program).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/common/apianchor.h"
#include "api/common/apisess.h"
#include "api/common/rvqapi.h"
#include "common/com/session.h"
#include "common/cu/cufs.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/spawn.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/nfdate.h"

namespace {

// A fixture built on first use starts a server, signs on one library handle, stores one large
// object and has the engines back up a file of equal size; the benchmarks then time reading these
// back. The restore cases need only the fixture's ok flag, while the query cases first call
// storeVersions, which fills the file space once, outside the timed loop. The library query and
// the verb-layer query share one session, and each reads its answers up to the end code. A wrong
// byte count, version count or exit code turns a case into an error.
constexpr char kNode[] = "GETBENCH";
constexpr char kPassword[] = "Secret1";
constexpr char kFs[] = "/getbench";
// Sizes are whole MiB, so the unsigned countdown in the constructor, which subtracts this value,
// lands exactly on 0 and cannot wrap.
constexpr uint32_t kCall = 1u << 20;
constexpr int kMoreData = 2200;
constexpr int kFinished = 121;

// Unset and empty variables both give dflt; text without leading digits gives 0, as strtoull does.
uint64_t envNumber(const char* name, uint64_t dflt) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? strtoull(v, nullptr, 10) : dflt;
}
// The default of 64 MiB becomes 64 << 20 = 67,108,864 bytes.
uint64_t objectBytes() { return envNumber("RVQ_BENCH_API_MB", 64) << 20; }
uint64_t versionCount() { return envNumber("RVQ_BENCH_API_VERSIONS", 10000); }

// A set environment variable wins. Otherwise the last two parts of this program's path are
// replaced by rel: /out/bench/prog gives /out/ followed by rel. If the link cannot be read, rel is
// used relative to the working directory.
std::string besideSelf(const char* env, const char* rel) {
  if (const char* p = getenv(env)) return p;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return rel;
  // readlink writes no terminating zero, so the length must come from n.
  std::string dir(self, static_cast<size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/" + rel;
}

// Returns the exit code, 126 when no process was started and 127 when it did not exit normally.
// Callers accept codes up to 4, so both substitutes count as failures.
int runEngine(const std::vector<std::string>& args) {
  const std::string program = besideSelf("ENGINECHECK", "tools/enginecheck/enginecheck");
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::SpawnHow how;
  how.path[1] = how.path[2] = "/dev/null";
  const pid_t pid = testsupport::spawnProgram(argv, how);
  if (pid < 0) return 126;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

// One server, one signed-on handle with its file space, the object stored
// through the library and the file stored through the engines.
struct Fixture {
  // Each early return leaves ok false, which makes the benchmarks skip. The node is added before
  // the server starts, and the client files and variables are in place before signOn, which names
  // no configuration file of its own.
  Fixture() {
    server = besideSelf("RVQSERVER", "tools/rvqserver/rvqserver");
    if (testsupport::addServerNode(server, dir.file("srv"), kNode, kPassword) != 0) return;
    // The group limit of 4096 leaves room for the 4000 objects storeVersions puts in one
    // transaction.
    dir.write("profile", "funcmap " + testsupport::funcMapHex({5}) + "\ntxngrouplimit 4096\n");
    proc = std::make_unique<testsupport::ServerProcess>(
        server, dir,
        std::vector<std::string>{"--port", std::to_string(testsupport::freeOptionPort()),
                                 "--address", "127.0.0.1", "--profile", dir.file("profile")});
    if (proc->port() <= 0) return;
    const std::string sys = "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                            std::to_string(proc->port()) + "\nNODENAME " + kNode + "\nPASSWORD " +
                            kPassword + "\n";
    dir.write("inst/rvq.sys", sys);
    dir.write("rvq.opt", "TESTFLAGS LOCALVYR\n");
    dir.write("log/.keep", "");
    (void)!symlink(RVQ_NLS_DIR "/en_US", dir.file("inst/en_US").c_str());
    (void)!symlink(RVQ_BUILD_ROOT "/vyr", dir.file("inst/vyr").c_str());
    // The third argument 1 replaces values inherited from the caller's shell, so an installed
    // client's settings do not leak into the run.
    for (const char* v : {"RVQI_DIR", "RVQ_DIR"}) setenv(v, dir.file("inst").c_str(), 1);
    for (const char* v : {"RVQI_CONFIG", "RVQ_CONFIG"}) setenv(v, dir.file("rvq.opt").c_str(), 1);
    for (const char* v : {"RVQI_LOG", "RVQ_LOG"}) setenv(v, dir.file("log").c_str(), 1);
    data.resize(kCall);
    // Within a 4096-byte block the bytes repeat every 256, and each block is shifted by one: byte
    // 0 is 0, byte 4096 is 1. The 256 blocks of the buffer therefore all start differently.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 4096);
    FILE* f = fopen(dir.file("file.bin").c_str(), "wb");
    for (uint64_t left = objectBytes(); f != nullptr && left > 0; left -= kCall)
      fwrite(data.data(), 1, kCall, f);
    if (f != nullptr) fclose(f);
    // The order matters: storeObject needs the handle from signOn, and the engines' backup made
    // here is what BM_EngineRestore later restores.
    ok = signOn() && storeObject() && runEngine({"selective", dir.file("file.bin")}) <= 4;
  }
  // The body runs before the members are destroyed, so the session ends while the server is still
  // up. A handle of 0 means signOn never got one.
  ~Fixture() {
    if (h != 0) kvrTerminate(h);
  }

  bool signOn() {
    kvrApiVersionEx ver{};
    ver.stVersion = 2;
    ver.version = 5;
    ver.release = 5;
    ver.level = 4;
    kvrInitExIn_t in{};
    in.stVersion = 4;
    in.apiVersion = &ver;
    // The start block takes non-const pointers, so the constants are copied into writable strings
    // that live until this method returns.
    std::string node = kNode, pw = kPassword, appl = "GETBENCH";
    in.nodeName = node.data();
    in.nodePassword = pw.data();
    in.applType = appl.data();
    kvrInitExOut_t out{};
    out.stVersion = 2;
    if (kvrInitEx(&h, &in, &out) != 0) return false;
    kvrRegFSData reg{};
    reg.stVersion = 1;
    char fs[] = "/getbench", type[] = "BENCH";
    reg.fsName = fs;
    reg.fsType = type;
    const int rc = kvrRegisterFS(h, &reg);
    // Code 2062 is accepted here just like 0; any other code fails the set-up.
    return rc == 0 || rc == 2062;
  }

  // Sends one object of objectBytes(), or count empty ones, in one transaction each
  // group of the server's limit.
  int send(const char* hl, const char* ll, uint64_t size) {
    // The caller must have begun a transaction and ends it itself. The first nonzero code skips
    // the remaining calls and is returned.
    kvrObjName name{};
    strcpy(name.fs, kFs);
    snprintf(name.hl, sizeof name.hl, "%s", hl);
    snprintf(name.ll, sizeof name.ll, "%s", ll);
    name.objType = KVR_OBJ_FILE;
    kvrBindMCOut_t bound{};
    bound.stVersion = 1;
    kvrObjAttr attr{};
    attr.stVersion = 3;
    // The size is split into high and low words: 5 GiB gives hi 1 and lo 0x40000000. A size of 0
    // declares an object without data, and the send loop below is then not entered.
    attr.sizeEstimate.hi = static_cast<uint32_t>(size >> 32);
    attr.sizeEstimate.lo = static_cast<uint32_t>(size);
    int rc = kvrBindMC(h, &name, stBackup, &bound);
    if (rc == 0) rc = kvrSendObj(h, stBackup, nullptr, &name, &attr, nullptr);
    for (uint64_t sent = 0; rc == 0 && sent < size; sent += kCall) {
      DataBlk blk{};
      blk.stVersion = 2;
      // The same 1 MiB buffer goes out on each pass; only the total length matters to the
      // benchmark.
      blk.bufferPtr = data.data();
      blk.bufferLen = kCall;
      rc = kvrSendData(h, &blk);
    }
    if (rc == 0) rc = kvrEndSendObj(h);
    return rc;
  }

  bool storeObject() {
    uint16_t reason = 0;
    int rc = kvrBeginTxn(h);
    if (rc == 0) rc = send("/big", "/object", objectBytes());
    if (rc == 0) rc = kvrEndTxn(h, KVR_VOTE_COMMIT, &reason);
    if (rc != 0) return false;
    // Sending returns no object id, so it is looked up by a query after the commit. An id with
    // both words 0 means the query found nothing.
    objectId = firstId("/big");
    return objectId.lo != 0 || objectId.hi != 0;
  }

  // Runs once for both query benchmarks: the flag is set only after the last transaction has
  // committed, and later calls return at once.
  bool storeVersions() {
    if (versionsStored) return true;
    const uint64_t n = versionCount();
    // The inner loop advances i. With 10,000 objects the transactions hold 4000, 4000 and 2000.
    for (uint64_t i = 0; i < n;) {
      uint16_t reason = 0;
      int rc = kvrBeginTxn(h);
      for (unsigned k = 0; rc == 0 && k < 4000 && i < n; ++k, ++i)
        rc = send("/many", ("/v" + std::to_string(i)).c_str(), 0);
      if (rc == 0) rc = kvrEndTxn(h, KVR_VOTE_COMMIT, &reason);
      if (rc != 0) return false;
    }
    versionsStored = true;
    return true;
  }

  // Returns the id of the first active backup version under hl, or a zero id when the query fails
  // or has no answer.
  dsStruct64_t firstId(const char* hl) {
    dsStruct64_t id{};
    kvrObjName name{};
    strcpy(name.fs, kFs);
    snprintf(name.hl, sizeof name.hl, "%s", hl);
    strcpy(name.ll, "/*");
    name.objType = KVR_OBJ_FILE;
    kvrQryBackupData q{};
    q.stVersion = 2;
    q.objName = &name;
    q.objState = KVR_ACTIVE_STATE;
    if (kvrBeginQuery(h, qtKvrBackup, &q) != 0) return id;
    kvrQryRespBackupData r{};
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = reinterpret_cast<char*>(&r);
    blk.bufferLen = sizeof r;
    // The caller's version decides which fields are filled, so it must be set before the call; 6
    // covers the full response layout.
    r.stVersion = 6;
    // This code comes with an answer in the buffer, whereas kFinished ends the list without one.
    if (kvrGetNextQObj(h, &blk) == kMoreData) id = r.objId;
    // Ends the query even if further answers are waiting, since only the first is wanted.
    kvrEndQuery(h);
    return id;
  }

  // Reaches behind the public handle to the library's own session data; null when no anchor is
  // found for the handle.
  DSDATA* handleData() {
    S_DSANCHOR* a = nullptr;
    anFindAnchor(h, &a);
    return a != nullptr ? a->data : nullptr;
  }

  // Declared before proc and so destroyed after it: the directory outlives the server process that
  // works in it.
  testsupport::TempDir dir;
  std::string server;
  std::unique_ptr<testsupport::ServerProcess> proc;
  std::vector<char> data;
  uint32_t h = 0;
  // Both restore calls take a pointer to this id, so it lives in the fixture rather than in the
  // benchmark.
  dsStruct64_t objectId{};
  bool versionsStored = false;
  bool ok = false;
};

// The static is built by whichever benchmark runs first and destroyed at program exit, so all
// cases share one server and session.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Each iteration is a complete restore: begin with a list of one id, fetch the first buffer with
// kvrGetObj, the rest with kvrGetData, then end the object and the restore.
void BM_ApiRestoreObject(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("no server, session or stored object");
    return;
  }
  std::vector<char> buf(kCall);
  for (auto _ : state) {
    rvqGetList list{};
    list.stVersion = 1;
    list.numObjId = 1;
    list.objId = &f.objectId;
    int rc = kvrBeginGetData(f.h, 0, gtBackup, &list);
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = buf.data();
    blk.bufferLen = kCall;
    uint64_t got = 0;
    if (rc == 0) rc = kvrGetObj(f.h, &f.objectId, &blk);
    // If the begin call failed, blk is still zeroed and this adds nothing.
    got += blk.numBytes;
    while (rc == kMoreData) {
      rc = kvrGetData(f.h, &blk);
      got += blk.numBytes;
    }
    benchmark::DoNotOptimize(buf.data());
    // Only the end code leads to the closing calls, in the order object, then restore. Any other
    // code stays in rc and is reported below.
    if (rc == kFinished) rc = kvrEndGetObj(f.h);
    if (rc == 0) rc = kvrEndGetData(f.h);
    // A good code alone is not enough: the byte total must match too, so a short restore cannot
    // pass as a fast one.
    if (rc != 0 || got != objectBytes()) {
      state.SkipWithError(("rc " + std::to_string(rc)).c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(objectBytes()));
}
// Real time is needed because much of the work happens in the server process, whose CPU time is
// not counted here. A fixed iteration count keeps large objects from being restored over and over.
BENCHMARK(BM_ApiRestoreObject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The engines' restore of the file backed up at set-up, over itself.
void BM_EngineRestore(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("no server, session or stored object");
    return;
  }
  const std::string file = f.dir.file("file.bin");
  for (auto _ : state) {
    // A new process runs per iteration, so its start and sign-on are part of the measured time.
    if (runEngine({"restore", file, "-replace=all"}) > 4) {
      state.SkipWithError("enginecheck failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(objectBytes()));
}
BENCHMARK(BM_EngineRestore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ApiQueryVersions(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok || !f.storeVersions()) {
    state.SkipWithError("no server, session or stored versions");
    return;
  }
  kvrObjName name{};
  strcpy(name.fs, kFs);
  strcpy(name.hl, "/many");
  strcpy(name.ll, "/*");
  name.objType = KVR_OBJ_FILE;
  for (auto _ : state) {
    kvrQryBackupData q{};
    q.stVersion = 2;
    q.objName = &name;
    q.objState = KVR_ANY_MATCH;
    int rc = kvrBeginQuery(f.h, qtKvrBackup, &q);
    kvrQryRespBackupData r{};
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = reinterpret_cast<char*>(&r);
    blk.bufferLen = sizeof r;
    uint64_t n = 0;
    while (rc == 0) {
      // Set again before each call, because the same block receives every answer.
      r.stVersion = 6;
      rc = kvrGetNextQObj(f.h, &blk);
      // An answer's code is turned back into 0 to keep the loop going; the end code or an error
      // leaves it.
      if (rc == kMoreData) {
        ++n;
        rc = 0;
      }
    }
    if (rc == kFinished) rc = kvrEndQuery(f.h);
    if (rc != 0 || n != versionCount()) {
      state.SkipWithError(("rc " + std::to_string(rc) + ", " + std::to_string(n) + " versions").c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * versionCount()));
}
BENCHMARK(BM_ApiQueryVersions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same query through the verb layer on the handle's own session.
void BM_VerbQueryVersions(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok || !f.storeVersions()) {
    state.SkipWithError("no server, session or stored versions");
    return;
  }
  // Uses the session and file space table that the library handle already holds, so no second
  // sign-on enters the comparison.
  DSDATA* d = f.handleData();
  Sess_o* sess = d->session;
  _CorrSInfo* e = d->fsTable->ctFindItem(d->fsTable, 0, const_cast<char*>(kFs));
  // Static buffers stay off the stack and are reused for each answer.
  static char hl[CU_QRY_HL_SIZE], ll[CU_QRY_LL_SIZE];
  unsigned char info[256];
  for (auto _ : state) {
    fileSpec_t* spec = fmNewFileSpec(kFs, "/many", "/*");
    fmSetfsID(spec, d->fsTable->ctGetfsID(d->fsTable, e));
    fmSetDirDelimiter(spec, '/');
    nfDate pit{};
    dateSetMinusInfinite(&pit);
    int rc = cuBeginTxn(sess);
    if (rc == 0)
      rc = cuBackQryEnh(sess, kNode, spec, KVR_OBJ_FILE, 0, 0, "", KVR_ANY_MATCH, 1, &pit, 0, 0);
    uint64_t n = 0;
    // Here 0 means an answer was delivered, unlike the library call, which signals one with
    // kMoreData.
    while (rc == 0) {
      ApiReturnAttrib attr{};
      attr.objInfo = info;
      attr.objInfoSize = sizeof info;
      ServerAttrib srv{};
      ApiQueryResp resp{};
      uint32_t fsID = 0;
      rc = apicuGetBackQryResp(sess, &fsID, hl, ll, &attr, &srv, &resp, 0, nullptr, nullptr,
                               nullptr, 0);
      if (rc == 0) ++n;
    }
    // Freed before the check, so that leaving the loop on an error does not leak it.
    fmDeleteFileSpec(spec);
    if (rc != kFinished || n != versionCount()) {
      state.SkipWithError(("rc " + std::to_string(rc) + ", " + std::to_string(n) + " versions").c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * versionCount()));
}
BENCHMARK(BM_VerbQueryVersions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
