// QUERY BACKUP of many versions against rvqserver over TCP/IP, its listing
// written into a pipe that a thread drains, beside the bare reader of the
// same answers (the query verb and one reader call per version, nothing
// shown). The listing should cost at most twice the bare reading.
//   RVQ_BENCH_VERSIONS  versions listed per iteration (default 100000)
// RVQSERVER names the server program (default: the build tree's).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/clc/cmdtables.h"
#include "client/clc/rqcquery.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/cufs.h"
#include "common/cu/cufsseams.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlscat.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/globalrc.h"

namespace {

constexpr char kNode[] = "QRYBENCH";
constexpr char kPassword[] = "Secret1";
constexpr unsigned kBatch = 4096;

unsigned versions() {
  const char* v = getenv("RVQ_BENCH_VERSIONS");
  const unsigned long n = v != nullptr && *v != '\0' ? strtoul(v, nullptr, 10) : 100000;
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

std::string serverProgram() {
  if (const char* p = getenv("RVQSERVER")) return p;
  return RVQSERVER_PATH;
}

int commit(Sess_o* sess) {
  unsigned char vote = 1, reason = 0;
  const int rc = cuEndTxn(sess, &vote, &reason);
  return rc != RC_OK ? rc : (vote == 1 ? 0 : reason);
}

// The server, the signed-on session and the stored versions, made once.
struct Setting {
  Setting() {
    testsupport::sessionProcessSetUp();
    // The file-space table reaches the server through the verb layer, and
    // the operand parser reaches the table, as the common start-up sets up.
    cuInstallFsSeams();
    ctInstallFsTableHooks();
    const std::string program = serverProgram();
    if (testsupport::addServerNode(program, dir.file("srv"), kNode, kPassword) != 0) return;
    dir.write("profile", "funcmap " + testsupport::funcMapHex({6, 23}) +
                             "\ntxngrouplimit " + std::to_string(kBatch) + "\n");
    proc = std::make_unique<testsupport::ServerProcess>(
        program, dir, std::vector<std::string>{"--profile", dir.file("profile")});
    if (proc->port() <= 0) return;
    opts = testsupport::tcpClientOptions(proc->port(), kNode);
    sess = new_SessionObject(opts.get(), 1);
    if (sess == nullptr) return;
    sess->sessSetUint16(sess, SESS_COMM_METHOD, COMM_TCPIP);
    if (sess->sessInit(sess) != 0) return;
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>(kNode));
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, 4);
    sess->sessSetUint8(sess, SESS_ID_TYPE, 2);
    sess->sessSetPassword(sess, const_cast<char*>(kPassword));
    if (OpenSess(sess) != 0) return;
    if ((fsID = benchFs()) == 0 || !store(versions())) return;
    // The listing's messages come from the built catalogue.
    newNlsGlobalObject(nullptr, 0);
    gRC = GlobalRC::Instance();
    if (nlsGlobalObject.initMsgSys(nullptr, nullptr, ctCLBackup, 10, RVQ_NLS_DIR, nullptr) != 0)
      return;
    ok = true;
  }
  uint32_t benchFs() {
    static const unsigned char kInfo[8] = {};
    cuFSAdd(sess, "/BENCH", "EXT4", kInfo, sizeof kInfo, '/', 0, 1000, 400);
    if (cuFSQry(sess, nullptr, "/BENCH", 0) != RC_OK) return 0;
    uint32_t found = 0;
    for (;;) {
      char name[CU_FS_NAME_RESULT], type[CU_FS_TYPE_RESULT];
      unsigned char info[CU_FS_INFO_RESULT];
      uint16_t infoLen = 0;
      uint32_t id = 0;
      char delim = 0;
      if (cuGetFSQryResp(sess, name, &id, type, info, &infoLen, &delim, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr) != RC_OK)
        break;
      if (std::string(name) == "/BENCH") found = id;
    }
    return found;
  }
  bool store(unsigned n) {
    std::vector<unsigned char> info(NAH_LEN, 0);
    info[NAH_OFF_MAJOR] = 7;
    info[NAH_OFF_MINOR] = 9;
    info[NAH_OFF_HDRLEN] = NAH_LEN;
    info[NAH_OFF_PLATFORM] = ATTRIB_OS_UNIX;
    info[NAH_OFF_FSTYPE] = 3;
    info[NAH_OFF_CLIENT] = 1;
    SetTwo(info.data() + NAH_OFF_OBJTYPE, ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY);
    for (unsigned done = 0; done < n;) {
      if (cuBeginTxn(sess) != RC_OK) return false;
      for (unsigned k = 0; k < kBatch && done < n; ++k, ++done) {
        const std::string ll = "/F" + std::to_string(done);
        fileSpec_t* s = fmNewFileSpec("/BENCH", "/D", ll.c_str());
        s->fsID = fsID;
        s->bIsFSCaseSensitive = 1;
        const int rc = cuBackIns(sess, s, 1, 1, 1, "root", info.data(),
                                 static_cast<uint16_t>(info.size()), 0, 1);
        fmDeleteFileSpec(s);
        if (rc != RC_OK) return false;
      }
      if (commit(sess) != 0) return false;
    }
    return true;
  }
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> proc;
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  uint32_t fsID = 0;
  bool ok = false;
};
Setting& setting() {
  static Setting s;
  return s;
}

// The names are upper case, which the parser's case rule leaves as they are.
void BM_BareBackupQueryReader(benchmark::State& state) {
  Setting& s = setting();
  if (!s.ok) {
    state.SkipWithError("no server or no versions");
    return;
  }
  uint64_t read = 0;
  for (auto _ : state) {
    fileSpec_t* q = fmNewFileSpec("/BENCH", "/D", "/*");
    q->fsID = s.fsID;
    q->bIsFSCaseSensitive = 1;
    nfDate noPit;
    dateSetMinusInfinite(&noPit);
    int rc = cuBeginTxn(s.sess);
    if (rc == RC_OK) rc = cuBackQry(s.sess, kNode, q, 255, 0, 0, "", 1, 2, &noPit, 0);
    std::vector<char> hl(CU_QRY_HL_SIZE), ll(CU_QRY_LL_SIZE);
    while (rc == RC_OK) {
      uint32_t id = 0;
      Attrib attr{};
      ServerAttrib srv{};
      int cs = 0;
      uint8_t leader = 0;
      rc = cuGetBackQryResp(s.sess, &id, hl.data(), ll.data(), &attr, nullptr, &srv, 0, &cs,
                            &leader, 0, 0, nullptr, 0, nullptr);
      if (rc == RC_OK) ++read;
    }
    fmDeleteFileSpec(q);
    if (rc != RC_FINISHED) state.SkipWithError("the query failed");
  }
  state.counters["versions"] = benchmark::Counter(static_cast<double>(read),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareBackupQueryReader)->Unit(benchmark::kMillisecond)->UseRealTime();

// Standard output into a pipe that a thread drains for the life of the guard.
struct StdoutToPipe {
  StdoutToPipe() {
    fflush(stdout);
    if (pipe(fds) != 0) return;
    saved = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
    drain = std::thread([this] {
      char buf[65536];
      while (read(fds[0], buf, sizeof buf) > 0) {
      }
    });
  }
  ~StdoutToPipe() {
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    if (drain.joinable()) drain.join();
    close(fds[0]);
  }
  int fds[2] = {-1, -1};
  int saved = -1;
  std::thread drain;
};

void BM_QueryBackupListing(benchmark::State& state) {
  Setting& s = setting();
  if (!s.ok) {
    state.SkipWithError("no server or no versions");
    return;
  }
  optionsP = s.opts.get();
  char operand[] = "{/BENCH}/D/*";
  char* operands[] = {operand};
  InitRvqcCB(&rvqcCB, 0);
  rvqcCB.session = s.sess;
  // The node the listing addresses, as the QUERY dispatcher sets it.
  sessSetString(s.sess, SESS_FROM_NODE, const_cast<char*>(kNode));
  for (auto _ : state) {
    rvqcCB.cmdCode = CMD_QUERY;
    rvqcCB.subCmdCode = SUB_BACKUP;
    rvqcCB.operands = operands;
    rvqcCB.operandCount = 1;
    int rc;
    {
      auto out = std::make_unique<StdoutToPipe>();
      rc = QueryBA(RQC_QRY_BACKUP);
      out.reset();  // joins the drain once standard output is back
    }
    if (rc != 0) state.SkipWithError("QUERY BACKUP failed");
  }
  rvqcCB.operands = nullptr;
  rvqcCB.operandCount = 0;
  state.counters["versions"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * versions(), benchmark::Counter::kIsRate);
  optionsP = nullptr;
}
BENCHMARK(BM_QueryBackupListing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
