// Session control against the stand-in server: IsConnected (one Ping round
// trip) per second on a signed-on session, and CheckSession with policy
// loading of a 50-class policy set per second. The server comes from
// RVQSERVER, else from the build tree beside this program.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/sesscntl.h"
#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/cu/cuopt.h"
#include "common/cu/cups.h"
#include "common/opt/clientopt.h"
#include "common/opt/optset.h"
#include "common/pol/policy.h"
#include "common/testsupport/policyfake.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"

namespace {

constexpr int kPolicyClasses = 50;

// A set RVQSERVER wins as it stands, even when empty. Otherwise the directory of the running
// program is taken from /proc/self/exe, so a program at /b/bench/x gives
// /b/bench/tools/rvqserver/rvqserver. When the link cannot be read, the bare name is left for a
// search of PATH.
std::string serverProgram() {
  if (const char* p = getenv("RVQSERVER")) return p;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "rvqserver";
  // readlink writes no terminating null, so the string is built from the returned length.
  std::string dir(self, static_cast<size_t>(n));
  return dir.substr(0, dir.rfind('/')) + "/tools/rvqserver/rvqserver";
}

// The seams the process start-up installs for the policy object and the
// option set.
int funcMapBit(Sess_o* sess, unsigned char function) { return sess->sessTestFuncMap(sess, function); }
// Adapts the session's setter, which takes a plain char pointer, to the const text of the option
// set's table.
void setText(Sess_o* sess, unsigned char id, const char* text) {
  sess->sessSetString(sess, id, const_cast<char*>(text));
}
void toClient(int codeSet, unsigned char* text, unsigned length) {
  Cvt2ClientCS(static_cast<unsigned char>(codeSet), text, length);
}
// The setters in processSetUp are given the addresses of these three tables, which therefore live
// at namespace scope, as long as the process.
const sessPolicyCalls_t kPolicyCalls = {.create = new_PolicyObject, .destroy = delete_PolicyObject};
const polSessionCalls_t kPolCalls = {
    .sessGetOptions = sessGetOptions,
    .sessGetString = sessGetString,
    .sessGetUint8 = sessGetUint8,
    .sessTestFuncMap = funcMapBit,
    .cuPSQry = cuPSQry,
    .cuGetPSQryResp = cuGetPSQryResp,
    .Cvt2ClientCS = toClient,
};
const optSetSessionCalls_t kOptCalls = {
    .sessGetOptions = sessGetOptions,
    .sessGetUint8 = sessGetUint8,
    .sessGetString = sessGetString,
    .sessSetString = setText,
    .cuOptQry = cuOptQry,
    .cuGetOptQryResp = cuGetOptQryResp,
    .Cvt2ClientCS = toClient,
};

// Both benchmarks call this first, and the library may run a benchmark function several times; the
// once flag keeps the global initialisation to a single run.
void processSetUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    psSetThreadMode(1);
    sessGlobalInit();
    commMutexInit();
    commInitGlobalFuncTable();
    sessSetPolicyCalls(&kPolicyCalls);
    polSetSessionCalls(&kPolCalls);
    optSetSessionCalls(&kOptCalls);
  });
}

// The policy set of the server's data directory: kPolicyClasses classes,
// each with a backup and an archive copy group.
void writePolicySet(const testsupport::TempDir& dir) {
  using namespace testsupport;
  Bytes set = psHeader("CLASS1", 1, 1);
  for (int i = 1; i <= kPolicyClasses; ++i) {
    const unsigned n = static_cast<unsigned>(i);
    // The numbers 2n and 2n+1 keep every copy group distinct across the set: class 1 gets 2 and 3,
    // class 50 gets 100 and 101.
    Bytes c = psClass("CLASS" + std::to_string(i), n, {psBcg(2 * n, 60), psAcg(2 * n + 1, 365)});
    set.insert(set.end(), c.begin(), c.end());
  }
  // The directory has to be there before the stream opens, since ofstream creates the file but no
  // directories.
  mkdir(dir.file("srv").c_str(), 0700);
  std::ofstream out(dir.file("srv/policyset"), std::ios::binary);
  out.write(reinterpret_cast<const char*>(set.data()), static_cast<std::streamsize>(set.size()));
}

// Registers the bench node with the server's data directory (the server
// reads the password from its input).
void addNode(const testsupport::TempDir& dir) {
  // Node name and password must match those SignedOn puts into its options.
  const std::string cmd = "echo BENCHPW | '" + serverProgram() + "' --data '" + dir.file("srv") +
                          "' --add-node BENCHNODE";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "adding the bench node failed\n");
}

struct Server {
  // The comma expression writes the policy set and registers the node before the server object is
  // constructed on the same directory. It relies on dir being declared ahead of server: members
  // are constructed in that order, and destroyed in reverse, so the directory outlives the server.
  Server() : server((writePolicySet(dir), addNode(dir), serverProgram()), dir, {}) {}
  testsupport::TempDir dir;
  testsupport::ServerProcess server;
};
// Started by the first benchmark that asks and shared by the later ones, so its start-up is not
// repeated for each run; it is destroyed at process exit.
Server& sharedServer() {
  static Server s;
  return s;
}

// A session signed on to the shared server through CheckSession; null when
// the logon failed.
struct SignedOn {
  // The session is created with a pointer to these options; the destructor body deletes it before
  // this member is released.
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  explicit SignedOn(int port) {
    opts = std::make_unique<clientOptions>(ctCLBackup, optionTable, OPT_HIGHEST_ID,
                                           optSharedOptionTable);
    opts->opt.TCPPORT = port;
    snprintf(opts->opt.TCPSERVERADDRESS, sizeof opts->opt.TCPSERVERADDRESS, "127.0.0.1");
    snprintf(opts->opt.NODENAME, sizeof opts->opt.NODENAME, "BENCHNODE");
    snprintf(opts->opt.PASSWORD, sizeof opts->opt.PASSWORD, "BENCHPW");
    opts->opt.COMMMETHOD = 1;
    opts->opt.PASSWORDACCESS = 0;
    sess = new_SessionObject(opts.get(), 1);
    if (sess != nullptr && CheckSession(sess, SESS_CHECK_ONLY) != 0) {
      delete_SessionObject(sess);
      // Null tells the benchmarks that the logon failed, and keeps the destructor from deleting
      // the session a second time.
      sess = nullptr;
    }
  }
  ~SignedOn() {
    if (sess != nullptr) delete_SessionObject(sess);
  }
};

void BM_IsConnectedPing(benchmark::State& state) {
  processSetUp();
  Server& s = sharedServer();
  if (s.server.port() == 0) {
    state.SkipWithError("the server did not start");
    return;
  }
  SignedOn on(s.server.port());
  if (on.sess == nullptr) {
    state.SkipWithError("the logon failed");
    return;
  }
  for (auto _ : state) {
    if (IsConnected(on.sess) != 1) {
      state.SkipWithError("the Ping was not answered");
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall-clock time is what counts here, because the CPU time of this thread would leave out the
// wait for the server's answer.
BENCHMARK(BM_IsConnectedPing)->UseRealTime();

void BM_CheckSessionLoadPolicy50(benchmark::State& state) {
  processSetUp();
  Server& s = sharedServer();
  if (s.server.port() == 0) {
    state.SkipWithError("the server did not start");
    return;
  }
  // The logon happens ahead of the loop and is not timed; each iteration then calls CheckSession
  // again on this one session.
  SignedOn on(s.server.port());
  if (on.sess == nullptr) {
    state.SkipWithError("the logon failed");
    return;
  }
  for (auto _ : state) {
    if (CheckSession(on.sess, SESS_LOAD_POLICY) != 0) {
      state.SkipWithError("CheckSession failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckSessionLoadPolicy50)->UseRealTime();

}  // namespace
