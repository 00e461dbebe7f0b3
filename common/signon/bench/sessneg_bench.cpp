// Full sign-ons against the stand-in server per second (open, identify, sign
// on, challenge and response, the result verb, sign off), from 1 and 8
// threads, with the single and with the node-and-user exchange. The server
// comes from RVQSERVER, else from the build tree beside this program.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"

namespace {

constexpr char kNode[] = "BENCHNODE";
constexpr char kPassword[] = "BENCHPW1";

// A server with the node; extended offers capability 10 (node and user).
struct Server {
  explicit Server(bool extended) {
    added = testsupport::addServerNode(testsupport::serverProgramBesideSelf(), dir.file("srv"),
                                       kNode, kPassword) == 0;
    server =
        testsupport::startServerWithProfile(testsupport::serverProgramBesideSelf(), dir,
                                            extended ? "funcmap 02200000000000000000000000000000\n"
                                                     : "funcmap 02000000000000000000000000000000\n",
                                            false);
  }
  testsupport::TempDir dir;
  bool added = false;
  std::unique_ptr<testsupport::ServerProcess> server;
};

Server& serverFor(bool extended) {
  static Server single(false), both(true);
  return extended ? both : single;
}

void processSetUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    psSetThreadMode(1);
    sessGlobalInit();
    commMutexInit();
    commInitGlobalFuncTable();
  });
}

void BM_FullSignOn(benchmark::State& state) {
  processSetUp();
  const bool extended = state.range(0) != 0;
  Server& s = serverFor(extended);
  if (!s.added || s.server->port() == 0) {
    state.SkipWithError("the server did not start");
    return;
  }
  clientOptions opts(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  opts.opt.TCPPORT = s.server->port();
  snprintf(opts.opt.TCPSERVERADDRESS, sizeof opts.opt.TCPSERVERADDRESS, "127.0.0.1");
  snprintf(opts.opt.NODENAME, sizeof opts.opt.NODENAME, "%s", kNode);
  for (auto _ : state) {
    Sess_o* sess = new_SessionObject(&opts, 1);
    if (sess == nullptr) {
      state.SkipWithError("no session");
      break;
    }
    sess->sessSetUint16(sess, SESS_COMM_METHOD, COMM_TCPIP);
    int rc = sess->sessInit(sess);
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>(kNode));
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, 4);
    sess->sessSetUint8(sess, SESS_ID_TYPE, 2);
    sess->sessSetBool(sess, SESS_PROMPT_ALLOWED, extended);
    sess->sessSetString(sess, SESS_USER_ID, const_cast<char*>(extended ? kNode : ""));
    sess->sessSetPassword(sess, const_cast<char*>(kPassword));
    if (rc == 0) rc = OpenSess(sess);
    // Deleting the session signs it off.
    delete_SessionObject(sess);
    if (rc != 0) {
      state.SkipWithError("sign-on failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FullSignOn)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
