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
#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/cu/cuopt.h"
#include "common/cu/cups.h"
#include "common/opt/clientopt.h"
#include "common/opt/optset.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/policyfake.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"

namespace {

constexpr int kPolicyClasses = 50;

// The policy set of the server's data directory: kPolicyClasses classes,
// each with a backup and an archive copy group.
void writePolicySet(const testsupport::TempDir& dir) {
  using namespace testsupport;
  Bytes set = psHeader("CLASS1", 1, 1);
  for (int i = 1; i <= kPolicyClasses; ++i) {
    const unsigned n = static_cast<unsigned>(i);
    Bytes c = psClass("CLASS" + std::to_string(i), n, {psBcg(2 * n, 60), psAcg(2 * n + 1, 365)});
    set.insert(set.end(), c.begin(), c.end());
  }
  mkdir(dir.file("srv").c_str(), 0700);
  std::ofstream out(dir.file("srv/policyset"), std::ios::binary);
  out.write(reinterpret_cast<const char*>(set.data()), static_cast<std::streamsize>(set.size()));
}

// Registers the bench node with the server's data directory.
void addNode(const testsupport::TempDir& dir) {
  if (testsupport::addServerNode(testsupport::serverProgramBesideSelf(), dir.file("srv"),
                                 "BENCHNODE", "BENCHPW") != 0)
    fprintf(stderr, "adding the bench node failed\n");
}

struct Server {
  Server()
      : server((writePolicySet(dir), addNode(dir), testsupport::serverProgramBesideSelf()), dir,
               {}) {}
  testsupport::TempDir dir;
  testsupport::ServerProcess server;
};
Server& sharedServer() {
  static Server s;
  return s;
}

// A session signed on to the shared server through CheckSession; null when
// the logon failed.
struct SignedOn {
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  explicit SignedOn(int port) {
    opts = testsupport::tcpClientOptions(port, "BENCHNODE");
    snprintf(opts->opt.PASSWORD, sizeof opts->opt.PASSWORD, "BENCHPW");
    sess = new_SessionObject(opts.get(), 1);
    if (sess != nullptr && CheckSession(sess, SESS_CHECK_ONLY) != 0) {
      delete_SessionObject(sess);
      sess = nullptr;
    }
  }
  ~SignedOn() {
    if (sess != nullptr) delete_SessionObject(sess);
  }
};

void BM_IsConnectedPing(benchmark::State& state) {
  testsupport::sessionProcessSetUp();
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
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsConnectedPing)->UseRealTime();

void BM_CheckSessionLoadPolicy50(benchmark::State& state) {
  testsupport::sessionProcessSetUp();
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
    if (CheckSession(on.sess, SESS_LOAD_POLICY) != 0) {
      state.SkipWithError("CheckSession failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckSessionLoadPolicy50)->UseRealTime();

}  // namespace
