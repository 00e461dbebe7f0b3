// Backup and restore through rvqserver over TCP/IP with large buffers: one
// large object and many 8 KiB objects go in with 1 MiB ExtData verbs and come
// back by a no-query restore. Beside them `dd conv=fsync` writes the same
// bytes to the same disk and `cat` reads the server's pack files. Sizes from
// the environment for a quick run:
//   RVQ_BENCH_BIG_MB     the large object's size in MiB (default 1024)
//   RVQ_BENCH_SMALL_OBJS the number of 8 KiB objects (default 10000)
// RVQSERVER names the server program (default: rvqserver beside this program).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/spawn.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvauth.h"
#include "tools/rvqserver/srvstore.h"

namespace {

// Both benchmarks run the same cycle in shape() and differ only in object count and size. A cycle
// creates a store with one registered node, starts a server process on it, signs on a Client and
// times backUp() and then restore() over that single session. The restore must return exactly the
// bytes sent, or the run is reported as an error. dd and cat run afterwards, outside both timed
// spans, and the rates become counters in MiB per second.
constexpr uint64_t kSmallObject = 8192;
// Two bytes of short length, a code byte, a magic byte, then a four-byte code and a four-byte
// length.
constexpr unsigned kExtHdr = 12;
constexpr unsigned kVerb = 1048576;      // one ExtData verb, header included
constexpr unsigned kObjectsPerTxn = 256;  // the server's transaction group limit
constexpr char kNode[] = "BENCH";
constexpr char kPassword[] = "Secret1";

// Unset and empty both give dflt, but text that does not start with a number gives 0.
uint64_t envOr(const char* name, uint64_t dflt) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? strtoull(v, nullptr, 10) : dflt;
}

// readlink writes no terminator, so the string is built from the returned length. /a/b/bench
// yields /a/b/rvqserver; if the link cannot be read, the bare name is returned.
std::string serverProgram() {
  if (const char* p = getenv("RVQSERVER")) return p;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "rvqserver";
  const std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/')) + "/rvqserver";
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs argv as a child with its output discarded; the seconds it took, or -1.
double runChild(const std::vector<std::string>& argv) {
  const auto t0 = std::chrono::steady_clock::now();
  testsupport::SpawnHow how;
  how.path[1] = how.path[2] = "/dev/null";
  how.searchPath = true;
  if (testsupport::waitProgram(testsupport::spawnProgram(argv, how)) != 0) return -1;
  return since(t0);
}

// A client session signed on to the server with large buffers agreed.
class Client {
 public:
  // A failing step returns early with ok still false, so callers must test ok before using sess.
  // Large buffers are requested after sessInit and before OpenSess, so the setting is in place
  // when the session opens.
  explicit Client(int port) {
    opts_ = testsupport::tcpClientOptions(port, kNode);
    sess = new_SessionObject(opts_.get(), 1);
    if (sess == nullptr) return;
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>(kNode));
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, 4);
    sess->sessSetUint8(sess, SESS_ID_TYPE, 2);
    sess->sessSetPassword(sess, const_cast<char*>(kPassword));
    sess->sessFillSCBstartUp(sess, opts_->opt.TCPSERVERADDRESS, opts_->opt.TCPPORT,
                             opts_->opt.NODENAME, COMM_TCPIP, 1, opts_->opt.LANGUAGE, nullptr);
    if (sess->sessInit(sess) != 0) return;
    sess->sessSetBool(sess, SESS_LARGE_BUFFERS, 1);
    ok = OpenSess(sess) == 0;
  }
  ~Client() {
    if (sess != nullptr) delete_SessionObject(sess);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Sess_o* sess = nullptr;
  bool ok = false;

 private:
  // The session is created from this raw pointer. Members are destroyed after the destructor's
  // body, so the options outlive the session deleted there.
  std::unique_ptr<clientOptions> opts_;
};

// Sends size bytes of object data in ExtData verbs of at most 1 MiB.
int sendData(Sess_o* sess, uint64_t size) {
  // A full verb carries 1048576 - 12 = 1048564 data bytes. A 1 GiB object therefore takes 1025
  // verbs, the last with 12288 bytes; an 8 KiB object takes one verb of 8204.
  for (uint64_t left = size; left > 0;) {
    unsigned char* v = sess->sessGetBufferP(sess);
    if (v == nullptr) return RC_SESSION_FAILURE;
    const unsigned n = static_cast<unsigned>(std::min<uint64_t>(left, kVerb - kExtHdr));
    memset(v + kExtHdr, 0x5a, n);
    // A 1 MiB length does not fit the two-byte field, so that field is zero and code byte 8 marks
    // the extended header. The real code and the length, header included, follow in four bytes
    // each.
    SetTwo(v, 0);
    v[2] = 8;
    v[3] = 0xA5;
    SetFour(v + 4, VB_ExtData);
    SetFour(v + 8, kExtHdr + n);
    int rc = sess->sessSendVerb(sess, v);
    if (rc != 0) return rc;
    left -= n;
  }
  return 0;
}

int backUp(Sess_o* sess, uint64_t objects, uint64_t size) {
  static const unsigned char kInfo[] = {7, 9, 22, 0, 0};
  // One transaction per group: 10000 objects make 39 groups of 256 and a last one of 16. On an
  // error the inner loop stops and the function returns without cuEndTxn, and the caller gives up
  // the session.
  for (uint64_t first = 0; first < objects; first += kObjectsPerTxn) {
    int rc = cuBeginTxn(sess);
    for (uint64_t i = first; rc == 0 && i < objects && i < first + kObjectsPerTxn; ++i) {
      char ll[32];
      snprintf(ll, sizeof ll, "/f%08llu", static_cast<unsigned long long>(i));
      fileSpec_t* spec = fmNewFileSpec("/bench", "/bench", ll);
      spec->fsID = 1;
      rc = cuBackIns(sess, spec, 1, 1, 1, "root", kInfo, sizeof kInfo, size, 2);
      fmDeleteFileSpec(spec);
      if (rc == 0) rc = sendData(sess, size);
    }
    unsigned char vote = CU_VOTE_COMMIT, reason = 0;
    // The call can succeed while the vote still refuses the commit. A refusal with reason 0
    // becomes RC_SESSION_FAILURE, so it cannot pass for success.
    if (rc == 0) rc = cuEndTxn(sess, &vote, &reason);
    if (rc != 0) return rc;
    if (vote != CU_VOTE_COMMIT) return reason != 0 ? reason : RC_SESSION_FAILURE;
  }
  return 0;
}

// The data bytes of a no-query restore of the whole file space, or -1.
int64_t restore(Sess_o* sess) {
  fileSpec_t* spec = fmNewFileSpec("/bench", "/", "/*");
  spec->fsID = 1;
  RestartOpts_t ro{};
  int rc = cuNoQryRestore(sess, spec, nullptr, nullptr, &ro, NQR_START, nullptr, 0, nullptr,
                          nullptr, nullptr, nullptr);
  fmDeleteFileSpec(spec);
  if (rc != 0) return -1;
  int64_t bytes = 0;
  for (;;) {
    unsigned char* v = nullptr;
    unsigned code = 0;
    if (cuRecvVerb(sess, &v, &code) != 0) return -1;
    // Only payload counts: the header is 12 bytes on ExtData and 4 on Data. Other verbs add
    // nothing.
    if (code == VB_ExtData) bytes += cuVerbLen(v) - kExtHdr;
    if (code == VB_Data) bytes += cuVerbLen(v) - 4;
    // A nonzero byte after the end verb's four-byte header discards the total, however much data
    // arrived.
    if (code == VB_EndNoQueryRestore) return v[4] == 0 ? bytes : -1;
  }
}

void shape(benchmark::State& state, uint64_t objects, uint64_t size) {
  psSetThreadMode(1);
  // Writing to a connection the server has closed then returns an error instead of killing the
  // benchmark.
  signal(SIGPIPE, SIG_IGN);
  extPerms perms{};
  perms.pswdAuthorized = 1;
  // perms is a local, so the former pointer must be put back before this function returns. That is
  // why failures inside the loop use break and not return.
  extPerms* former = psSetExtPerms(&perms);
  commMutexInit();
  commInitGlobalFuncTable();
  sessGlobalInit();
  const double mb = static_cast<double>(objects * size) / (1 << 20);
  for (auto _ : state) {
    // Declared first so that it is destroyed last, after the client and the server object that
    // depend on the directory.
    testsupport::TempDir dir;
    {
      // This scope closes the store before the server process opens the same directory.
      std::unique_ptr<SrvStore> store;
      std::string why;
      if (SrvStore::open(dir.file("srv"), &store, &why) != 0 ||
          srvAddNodeKey(*store, kNode, kPassword, 21) != 0) {
        state.SkipWithError("store");
        break;
      }
    }
    // Capabilities 5 (large buffers) and 6 (enhanced sign-on).
    auto server = testsupport::startServerWithProfile(
        serverProgram(), dir, "funcmap 06000000000000000000000000000000\n",
        false);
    Client client(server->port());
    if (!client.ok) {
      state.SkipWithError("sign-on");
      break;
    }
    auto t0 = std::chrono::steady_clock::now();
    if (backUp(client.sess, objects, size) != 0) {
      state.SkipWithError("backup");
      break;
    }
    const double backupSecs = since(t0);
    t0 = std::chrono::steady_clock::now();
    if (restore(client.sess) != static_cast<int64_t>(objects * size)) {
      state.SkipWithError("restore");
      break;
    }
    const double restoreSecs = since(t0);

    const std::string ddOut = dir.file("dd.out");
    // The block size is the object size capped at 1 MiB: 1024 blocks of 1 MiB for the default
    // large object, 10000 of 8192 bytes for the small ones.
    const double ddSecs = runChild(
        {"dd", "if=/dev/zero", "of=" + ddOut, "bs=" + std::to_string(std::min<uint64_t>(size, kVerb)),
         "count=" + std::to_string(objects * size / std::min<uint64_t>(size, kVerb)),
         "conv=fsync"});
    std::vector<std::string> cat = {"cat"};
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("srv")))
      if (e.is_regular_file() && e.path().string().find("/data/") != std::string::npos)
        cat.push_back(e.path().string());
    // Without a file argument cat would read standard input, so it runs only when at least one
    // pack was found.
    const double catSecs = cat.size() > 1 ? runChild(cat) : -1;
    state.counters["backup_MBps"] = mb / backupSecs;
    state.counters["restore_MBps"] = mb / restoreSecs;
    // A reference program that failed has time -1 and shows as rate 0, not as a negative one.
    state.counters["dd_fsync_MBps"] = ddSecs > 0 ? mb / ddSecs : 0;
    state.counters["cat_packs_MBps"] = catSecs > 0 ? mb / catSecs : 0;
  }
  sessGlobalDestroy();
  psSetExtPerms(former);
}

void BM_BackupRestoreOneLargeObject(benchmark::State& s) {
  shape(s, 1, envOr("RVQ_BENCH_BIG_MB", 1024) << 20);
}
void BM_BackupRestoreSmallObjects(benchmark::State& s) {
  shape(s, envOr("RVQ_BENCH_SMALL_OBJS", 10000), kSmallObject);
}

}  // namespace

// Real time is used because most of the work happens in other processes. It also covers setup, dd
// and cat, so the counters hold the throughput. They are assigned, not summed: with more
// iterations the last one would stand.
BENCHMARK(BM_BackupRestoreOneLargeObject)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupRestoreSmallObjects)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
