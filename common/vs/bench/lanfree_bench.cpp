// Backup throughput through the in-process LAN-free proxy and the stand-in
// server playing the storage agent, beside a direct backup of the same data
// to the stand-in server. Each iteration is one transaction of one object of
// RVQ_BENCH_LANFREE_MB megabytes (default 8) sent in 30000-byte Data verbs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/ut/verbcodes.h"

namespace {

// Both benchmarks share runBackup, which builds one Setup and then times Setup::backup on its
// single session. The constructor starts the server, then the agent that connects to it, then
// signs on; a step that fails leaves its reason in a string that runBackup reads before it touches
// the session. The two runs differ only in the LAN-free options, the sign-on call and the check of
// the path taken, so their figures can be compared.
constexpr char kNode[] = "NODE1";
constexpr char kPswd[] = "SECRET1";
constexpr unsigned kLanFreeMc = 2, kLanFreeCg = 3;  // the stand-in's LAN-free class
// With its 4 header bytes a full piece makes a verb of 30004 bytes, which fits the 16-bit length
// of the short header.
constexpr size_t kPiece = 30000;

// Text that is not a number reads as 0 and, like a negative value, falls back to 8, giving 8388608
// bytes.
size_t objectBytes() {
  const char* mb = getenv("RVQ_BENCH_LANFREE_MB");
  const long n = mb != nullptr ? atol(mb) : 8;
  return static_cast<size_t>(n > 0 ? n : 8) << 20;
}

// The server and the agent on one data directory, and one signed-on session.
struct Setup {
  // Members are destroyed in reverse order, so the server and agent objects go before the
  // directories they were given.
  testsupport::TempDir dir, agentDir;
  std::unique_ptr<testsupport::ServerProcess> server, agent;
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  fileSpec_t* spec = nullptr;
  // Empty when the set-up succeeded; otherwise the reason, and sess and spec may still be null.
  std::string why;

  explicit Setup(bool lanFree) {
    testsupport::sessionProcessSetUp();
    const std::string program = testsupport::serverProgramBesideSelf();
    // The node is registered in the data directory before the server is started on it.
    if (testsupport::addServerNode(program, dir.file("srv"), kNode, kPswd) != 0) {
      why = "cannot register the node";
      return;
    }
    const std::string caps = "funcmap " + testsupport::funcMapHex({6, 10, 15, 29}) + "\n";
    server = testsupport::startServerWithProfile(program, dir, caps, false);
    if (server->port() <= 0) {
      why = "server did not start";
      return;
    }
    const std::string profile = agentDir.write("profile", "name AGENT1\n" + caps);
    // The agent is started second because its arguments need the port the server got.
    agent = std::make_unique<testsupport::ServerProcess>(
        program, agentDir,
        std::vector<std::string>{"--agent", "--server",
                                 "127.0.0.1:" + std::to_string(server->port()), "--profile",
                                 profile, "--data", dir.file("srv")});
    if (agent->port() <= 0) {
      why = "agent did not start";
      return;
    }
    opts = testsupport::tcpClientOptions(server->port(), kNode);
    snprintf(opts->opt.PASSWORD, sizeof opts->opt.PASSWORD, "%s", kPswd);
    if (lanFree) {
      opts->opt.ENABLELANFREE = 1;
      opts->opt.LANFREECOMMMETHOD = COMM_TCPIP;
      opts->opt.LANFREETCPPORT = agent->port();
      snprintf(opts->opt.LANFREETCPSERVERADDRESS, sizeof opts->opt.LANFREETCPSERVERADDRESS,
               "127.0.0.1");
    }
    sess = new_SessionObject(opts.get(), 1);
    if (sess == nullptr) {
      why = "no session";
      return;
    }
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, 4);
    const int rc = lanFree ? CheckAndSwitchSession(sess, SESS_LOAD_POLICY, 1)
                           : CheckSession(sess, SESS_LOAD_POLICY);
    if (rc != 0) {
      why = "sign-on failed: " + std::to_string(rc);
      return;
    }
    // Sign-on can succeed and still leave the session on the direct path; without this check the
    // proxy benchmark would report direct throughput under its own name.
    if (lanFree && sess->sessGetUint8(sess, SESS_DESTINATION) != 1) {
      why = "the session fell back to the direct path";
      return;
    }
    spec = fmNewFileSpec("/home", "/home/user", "/f.bin");
    spec->bIsFSCaseSensitive = 1;
    spec->fsID = 1;
  }
  // Also runs after an early return in the constructor, hence the null checks. The session is
  // deleted here, while the options it was made from still exist.
  ~Setup() {
    if (sess != nullptr) delete_SessionObject(sess);
    if (spec != nullptr) fmDeleteFileSpec(spec);
    // The process-wide session set-up stays for the benchmarks after this
    // one; only the communication methods this run started are ended.
    commGlobalTerminate();
    commInitGlobalFuncTable();
  }

  // One transaction of one object holding data: 0, or the failing step's code.
  int backup(const std::string& data) {
    static const unsigned char kInfo[] = {0, 1, 2, 0x18, 0xFF, 7, 7, 7, 0, 9};
    int rc = cuBeginTxnEnhanced(sess, data.size(), 0);
    if (rc == 0)
      rc = cuBackInsEnh(sess, spec, 1, kLanFreeMc, kLanFreeCg, "root", kInfo, sizeof kInfo,
                        data.size(), 2, nullptr, nullptr, 0, nullptr, 0);
    // Each pass needs rc 0, so a failed step skips the rest and its code is returned. The default
    // 8388608 bytes go out as 279 full pieces and a last one of 18608 bytes, 280 verbs in all.
    for (size_t at = 0; rc == 0 && at < data.size(); at += kPiece) {
      const size_t n = std::min(kPiece, data.size() - at);
      unsigned char* v = sess->sessGetBufferP(sess);
      if (v == nullptr) return -1;
      // The length counts the header too: a full piece stores 30004, bytes 0x75 0x34.
      SetTwo(v, static_cast<unsigned short>(n + 4));
      v[2] = VB_Data;
      v[3] = 0xA5;
      memcpy(v + 4, data.data() + at, n);
      rc = sess->sessSendVerb(sess, v);
    }
    unsigned char vote = 1, reason = 0;
    if (rc == 0) rc = cuEndTxn(sess, &vote, &reason);
    // The call can succeed although the transaction was not committed. Adding 1000 keeps the
    // result nonzero even for reason 0; reason 11 gives 1011.
    if (rc == 0 && vote != 1) rc = 1000 + reason;
    return rc;
  }
};

void runBackup(benchmark::State& state, bool lanFree) {
  Setup s(lanFree);
  // Must come before the first backup, which uses sess and spec without checking them.
  if (!s.why.empty()) {
    state.SkipWithError(s.why.c_str());
    return;
  }
  std::string data(objectBytes(), '\0');
  // Gives 7, 138, 13 and so on, a pattern that repeats every 256 bytes; it is built before the
  // loop and so not timed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  for (auto _ : state) {
    const int rc = s.backup(data);
    if (rc != 0) {
      state.SkipWithError(("backup failed: " + std::to_string(rc)).c_str());
      break;
    }
  }
  // Counts object data only, without verb headers.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}

void BM_LanFreeBackupThroughProxyAndAgent(benchmark::State& state) { runBackup(state, true); }
void BM_DirectBackupToServer(benchmark::State& state) { runBackup(state, false); }

// Wall-clock time is what matters here, since much of the work is done in the server and agent
// processes, whose CPU time this process does not see.
BENCHMARK(BM_LanFreeBackupThroughProxyAndAgent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectBackupToServer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
