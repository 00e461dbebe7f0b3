// rpDoBackDel against rvqserver over TCP/IP: the deletes per second of a
// list of backup versions sent in transactions of 256 and of 4,096 objects
// (the server's transaction limit). Backing the versions up and listing
// them is not timed; the figures include the server's inventory updates.
//   RVQ_BENCH_DELETES  versions deleted per iteration (default 4096)
// RVQSERVER names the server program (default: rvqserver beside this program).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/rpdelete.h"
#include "common/ba/status/rcbdata.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/cufs.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"

namespace {

// Measures how fast a signed-on client session deletes backup versions from a real server process.
// The benchmark's argument picks a server kept for that transaction limit, and a fresh client then
// signs on to it and registers a file space. Each iteration first stores a new set of small
// objects and queries their ids with the clock stopped, then hands those ids to the delete call
// with the clock running. The steps depend on each other: no server means no sign-on, and a short
// id list means no delete.
constexpr char kNode[] = "DELBENCH";
constexpr char kPassword[] = "Secret1";

// Text that strtoul reads as 0 ends up as 1, so the loop has something to delete: "1000" gives
// 1000, while "0" and "abc" both give 1.
unsigned deletesPerIteration() {
  const char* v = getenv("RVQ_BENCH_DELETES");
  const unsigned long n = v != nullptr && *v != '\0' ? strtoul(v, nullptr, 10) : 4096;
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

// One server per transaction limit, each with its own data directory.
struct Server {
  // A failed node registration returns early and leaves proc null, which the benchmark tests
  // before it asks for a port.
  explicit Server(unsigned limit) {
    const std::string program = testsupport::serverProgramBesideSelf();
    if (testsupport::addServerNode(program, dir.file("srv"), kNode, kPassword) != 0) return;
    // ObjectDel (15) with the sign-on and transaction forms rvqserver's
    // clients use (6, 23).
    dir.write("profile", "funcmap " + testsupport::funcMapHex({6, 15, 23}) + "\ntxngrouplimit " +
                             std::to_string(limit) + "\n");
    proc = std::make_unique<testsupport::ServerProcess>(
        program, dir, std::vector<std::string>{"--profile", dir.file("profile")});
  }
  // Declared before proc so that it is destroyed after it: the process object goes first, then the
  // directory it was given.
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> proc;
};
// Servers live in a static map until the program exits, so a repeated run with the same limit
// reuses the process and its data. One that failed to start stays in the map and is not tried
// again.
Server& serverFor(unsigned limit) {
  static std::map<unsigned, std::unique_ptr<Server>> servers;
  auto& s = servers[limit];
  if (!s) s = std::make_unique<Server>(limit);
  return *s;
}

struct Client {
  // Any failing step leaves ok false. The session may exist by then, so the destructor tests the
  // pointer and not ok.
  explicit Client(int port) {
    opts = testsupport::tcpClientOptions(port, kNode);
    sess = new_SessionObject(opts.get(), 1);
    if (sess == nullptr) return;
    sess->sessSetUint16(sess, SESS_COMM_METHOD, COMM_TCPIP);
    if (sess->sessInit(sess) != 0) return;
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>(kNode));
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, 4);
    sess->sessSetUint8(sess, SESS_ID_TYPE, 2);
    sess->sessSetPassword(sess, const_cast<char*>(kPassword));
    ok = OpenSess(sess) == 0;
  }
  ~Client() {
    if (sess != nullptr) delete_SessionObject(sess);
  }
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  bool ok = false;
};

// A failed call gives its own code; otherwise a vote of 1 gives 0 and another vote gives the
// server's reason, so vote 2 with reason 11 returns 11.
int commit(Sess_o* sess) {
  unsigned char vote = 1, reason = 0;
  const int rc = cuEndTxn(sess, &vote, &reason);
  return rc != RC_OK ? rc : (vote == 1 ? 0 : reason);
}

// Registers /bench once; its id, 0 on a failure.
uint32_t benchFs(Sess_o* sess) {
  static const unsigned char kInfo[8] = {};
  // The result is ignored because the query below decides: whatever the add returned, a listed
  // /bench yields its id.
  cuFSAdd(sess, "/bench", "EXT4", kInfo, sizeof kInfo, '/', 0, 1000, 400);
  if (cuFSQry(sess, nullptr, "/bench", 0) != RC_OK) return 0;
  uint32_t found = 0;
  // Reading goes on after a match so that the remaining answers are taken off the session, up to
  // 100 of them.
  for (int i = 0; i < 100; ++i) {
    char name[CU_FS_NAME_RESULT], type[CU_FS_TYPE_RESULT];
    unsigned char info[CU_FS_INFO_RESULT];
    uint16_t infoLen = 0;
    uint32_t id = 0;
    char delim = 0;
    if (cuGetFSQryResp(sess, name, &id, type, info, &infoLen, &delim, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr) != RC_OK)
      break;
    if (std::string(name) == "/bench") found = id;
  }
  return found;
}

// Backs n files up under /bench/d and gives the ids of the active versions.
std::vector<uint64_t> backUp(Sess_o* sess, uint32_t fsID, unsigned n) {
  std::vector<unsigned char> info(NAH_LEN, 0);
  info[NAH_OFF_MAJOR] = 7;
  info[NAH_OFF_MINOR] = 9;
  info[NAH_OFF_HDRLEN] = NAH_LEN;
  info[NAH_OFF_PLATFORM] = ATTRIB_OS_UNIX;
  info[NAH_OFF_FSTYPE] = 3;
  info[NAH_OFF_CLIENT] = 1;
  SetTwo(info.data() + NAH_OFF_OBJTYPE, ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY);
  std::vector<uint64_t> ids;
  if (cuBeginTxn(sess) != RC_OK) return ids;
  for (unsigned i = 0; i < n; ++i) {
    const std::string ll = "/f" + std::to_string(i);
    fileSpec_t* s = fmNewFileSpec("/bench", "/d", ll.c_str());
    s->fsID = fsID;
    s->bIsFSCaseSensitive = 1;
    const int rc =
        cuBackIns(sess, s, 1, 5, 6, "root", info.data(), static_cast<uint16_t>(info.size()), 0, 1);
    // Freed before rc is tested, so the early return does not leak it.
    fmDeleteFileSpec(s);
    if (rc != RC_OK) return ids;
  }
  if (commit(sess) != 0) return ids;
  fileSpec_t* q = fmNewFileSpec("/bench", "/d", "/*");
  q->fsID = fsID;
  q->bIsFSCaseSensitive = 1;
  nfDate noPit;
  dateSetMinusInfinite(&noPit);
  int rc = cuBeginTxn(sess);
  if (rc == RC_OK) rc = cuBackQry(sess, kNode, q, 1, 0, 0, "root", 1, 2, &noPit, 0);
  while (rc == RC_OK) {
    uint32_t id = 0;
    char hl[CU_QRY_HL_SIZE], ll[CU_QRY_LL_SIZE];
    Attrib attr{}, base{};
    ServerAttrib srv{};
    int cs = 0;
    uint8_t leader = 0;
    rc = cuGetBackQryResp(sess, &id, hl, ll, &attr, &base, &srv, 0, &cs, &leader, 0, 0, nullptr, 0,
                          nullptr);
    if (rc == RC_OK) ids.push_back(srv.objId);
  }
  fmDeleteFileSpec(q);
  return ids;
}

int goOn(int, rCallBackData*, void*, int, uint64_t, double, int) { return RC_CONTINUE; }

void BM_BackupDelete(benchmark::State& state) {
  testsupport::sessionProcessSetUp();
  const unsigned limit = static_cast<unsigned>(state.range(0));
  Server& srv = serverFor(limit);
  if (!srv.proc || srv.proc->port() <= 0) {
    state.SkipWithError("no server");
    return;
  }
  Client c(srv.proc->port());
  if (!c.ok) {
    state.SkipWithError("sign-on failed");
    return;
  }
  const uint32_t fsID = benchFs(c.sess);
  void* ro = new_RestoreObj(c.sess, RP_BACKUP, goOn, nullptr);
  RestoreSpec_t* rs = new_RestoreSpec(-1);
  rs->func = FUNC_BACKUP_DELETE;
  rs->srcFileSpec = fmNewFileSpec("/bench", "/d", "/*");
  const unsigned n = deletesPerIteration();
  uint64_t deleted = 0;
  Attrib attr{};
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<uint64_t> ids = backUp(c.sess, fsID, n);
    // Sized once and never grown, because slots keeps pointers to its elements. The entries differ
    // only in objId.
    std::vector<rpDelEntry_t> entries(ids.size());
    std::vector<rpDelEntry_t*> slots;
    for (size_t i = 0; i < ids.size(); ++i) {
      entries[i].objId = ids[i];
      entries[i].objType = 1;
      entries[i].isActive = 1;
      entries[i].fsID = fsID;
      entries[i].hl = "/d";
      entries[i].ll = "/f";
      entries[i].attrP = &attr;
      slots.push_back(&entries[i]);
    }
    const rpDelList_t list{slots.data(), static_cast<uint32_t>(slots.size())};
    state.ResumeTiming();
    // The size test comes first, so an incomplete backup fails the run without starting a delete.
    if (ids.size() != n || rpDoBackDel(ro, rs, &list) != 0) {
      state.SkipWithError("delete failed");
      break;
    }
    deleted += n;
  }
  // The rate divides the total by the measured time: 3 iterations of 4096 are 12288 deletes, which
  // over 1.5 seconds gives 8192 per second.
  state.counters["deletes/s"] =
      benchmark::Counter(static_cast<double>(deleted), benchmark::Counter::kIsRate);
  // The file specification is reached through rs, so it goes first. The restore object uses the
  // client's session and must go before c leaves scope.
  fmDeleteFileSpec(rs->srcFileSpec);
  delete_RestoreSpec(rs);
  delete_RestoreObj(ro);
}
// Wall time is used because much of the work happens in the server process, whose CPU time is not
// counted here. The fixed iteration count keeps the untimed backups from multiplying.
BENCHMARK(BM_BackupDelete)
    ->Arg(256)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
