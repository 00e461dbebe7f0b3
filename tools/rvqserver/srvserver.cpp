#include "tools/rvqserver/srvserver.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "common/thrd/pssignal.h"
#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvadmsignon.h"
#include "tools/rvqserver/srvconn.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvnet.h"
#include "tools/rvqserver/srvpolicy.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvshm.h"
#include "tools/rvqserver/srvstore.h"

namespace {

// One accepted connection and the thread serving it.
struct LiveConn {
  Comm_p comm;
  std::thread thread;
  std::mutex lock;  // the serving thread and the main thread each shut comm down under it
  std::atomic<bool> done{false};
};

// Shuts the connection down unless its thread already did.
void shutDownConn(LiveConn& c) {
  std::lock_guard<std::mutex> g(c.lock);
  if (!c.done) srvShutDown(&c.comm);
}

void endConn(LiveConn& c) {
  if (c.thread.joinable()) c.thread.join();
  srvCloseSocket(&c.comm);
}

}  // namespace

int srvParseArgs(int argc, char** argv, SrvOptions* out, std::string* why) {
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (key == "--agent") {
      out->agent = true;
      continue;
    }
    if (key == "--keep") {
      out->promptKeep = true;
      continue;
    }
    if (i + 1 >= argc) {
      *why = key + " needs a value";
      return RC_INVALID_PARM;
    }
    std::string value = argv[++i];
    if (key == "--port" || key == "--shm-port") {
      char* end = nullptr;
      long n = strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n < 0 || n > 65535) {
        *why = key + " must be 0 to 65535";
        return RC_INVALID_PARM;
      }
      (key == "--port" ? out->port : out->shmPort) = static_cast<int>(n);
    } else if (key == "--data") {
      out->data = value;
    } else if (key == "--address") {
      out->address = value;
    } else if (key == "--profile") {
      out->profile = value;
    } else if (key == "--transcript") {
      out->transcript = value;
    } else if (key == "--add-node") {
      out->addNode = value;
    } else if (key == "--prompt") {
      out->promptNode = value;
    } else if (key == "--prompt-name") {
      out->promptName = value;
    } else if (key == "--prompt-address") {
      out->promptAddress = value;
    } else if (key == "--add-admin") {
      out->addAdmin = value;
    } else if (key == "--authority") {
      out->authority = value;
    } else if (key == "--server") {
      out->agentServer = value;
    } else {
      *why = "unknown option " + key;
      return RC_INVALID_PARM;
    }
  }
  if (out->agent != !out->agentServer.empty()) {
    *why = "--agent and --server HOST:PORT go together";
    return RC_INVALID_PARM;
  }
  SrvAgentConfig config;
  if (out->agent && srvSplitAgentServer(out->agentServer, &config) != RC_OK) {
    *why = "--server must be HOST:PORT";
    return RC_INVALID_PARM;
  }
  if (!out->addNode.empty() && !out->addAdmin.empty()) {
    *why = "--add-node and --add-admin are two runs";
    return RC_INVALID_PARM;
  }
  unsigned short authority = 0;
  if (!out->authority.empty() &&
      (out->addAdmin.empty() || !srvParseAuthority(out->authority, &authority))) {
    *why = "--authority N (0 to 65535) goes with --add-admin NAME";
    return RC_INVALID_PARM;
  }
  if ((!out->addNode.empty() || !out->addAdmin.empty()) && !out->data.empty()) return RC_OK;
  if (!out->promptNode.empty() && !out->data.empty()) return RC_OK;
  if (!out->promptName.empty() || !out->promptAddress.empty() || out->promptKeep) {
    *why = "--prompt-name, --prompt-address and --keep go with --prompt NODE";
    return RC_INVALID_PARM;
  }
  if (out->port < 0 || out->data.empty()) {
    *why = "--port and --data are required";
    return RC_INVALID_PARM;
  }
  return RC_OK;
}

int srvSplitAgentServer(const std::string& text, SrvAgentConfig* out) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return RC_INVALID_PARM;
  const std::string port = text.substr(colon + 1);
  char* end = nullptr;
  long n = strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || n < 1 || n > 65535) return RC_INVALID_PARM;
  out->hlAddress = text.substr(0, colon);
  out->llAddress = std::to_string(n);
  return RC_OK;
}

int srvRun(const SrvOptions& o, FILE* announce, FILE* logStream) {
  SrvLog log(logStream);
  std::string why;
  SrvProfile profile;
  if (!o.profile.empty() && srvLoadProfile(o.profile.c_str(), &profile, &why) != RC_OK) {
    log.line("profile %s: %s", o.profile.c_str(), why.c_str());
    return 1;
  }
  std::unique_ptr<SrvStore> store;
  // The agent shares its server's inventory; the server sweeps it.
  if (SrvStore::open(o.data, &store, &why, !o.agent) != RC_OK) {
    log.line("data directory %s: %s", o.data.c_str(), why.c_str());
    return 1;
  }
  SrvPolicySet policySet;
  if (srvLoadPolicySet(o.data, &policySet, &why, profile.mgmtClasses) != RC_OK) {
    log.line("policy set: %s", why.c_str());
    return 1;
  }
  SrvAgentConfig agentConfig;
  if (o.agent) {
    srvSplitAgentServer(o.agentServer, &agentConfig);  // checked with the arguments
    agentConfig.ssName = profile.name;
    policySet.policy = policySet.lanFree;
  }
  const SrvAgentConfig* agent = o.agent ? &agentConfig : nullptr;
  SrvTranscript transcript;
  if (!o.transcript.empty() && transcript.open(o.transcript.c_str()) != 0) {
    log.line("transcript %s: %s", o.transcript.c_str(), strerror(errno));
    return 1;
  }
  // The shutdown signals stay blocked in every thread; one thread waits for
  // them, so no work runs in a signal handler and no read is interrupted.
  void* sets = nullptr;
  if (psSetupSignals(&sets) != 0) {
    log.line("cannot set up the signals");
    return 1;
  }
  Comm_p listener;
  int port = 0;
  if (srvListen(o.address.c_str(), o.port, &listener, &port, &why) != 0) {
    log.line("%s", why.c_str());
    return 1;
  }
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    psWaitShutdown(sets);
    stop = true;
    srvShutDown(&listener);
  });
  std::atomic<unsigned> nextId{0};
  auto serve = [&](unsigned id, SrvConnIo& io) {
    SrvConn conn(id, profile, store.get(), log, transcript.on() ? &transcript : nullptr);
    conn.setPolicySet(&policySet);
    conn.setAgent(agent);
    conn.run(io);
  };
  SrvShmListener shm(log, serve, &nextId);
  int shmPort = 0;
  if (o.shmPort >= 0 && shm.start(o.shmPort, &shmPort, &why) != 0) {
    log.line("shared memory: %s", why.c_str());
    srvShutDown(&listener);
    waiter.detach();
    srvCloseSocket(&listener);
    return 1;
  }
  if (announce) {
    fprintf(announce, "rvqserver: listening on %s port %d\n", o.address.c_str(), port);
    if (o.shmPort >= 0) fprintf(announce, "rvqserver: shared memory on 127.0.0.1 port %d\n", shmPort);
    fflush(announce);
  }

  std::list<std::unique_ptr<LiveConn>> live;
  int rc = 0;
  while (!stop) {
    std::unique_ptr<LiveConn> c(new LiveConn);
    if (srvAccept(&listener, &c->comm) != 0) {
      if (stop) break;
      if (errno == ECONNABORTED || errno == EINTR) continue;
      log.line("accept failed: %s", strerror(errno));
      rc = 1;
      break;
    }
    for (auto it = live.begin(); it != live.end();) {
      if ((*it)->done) {
        endConn(**it);
        it = live.erase(it);
      } else {
        ++it;
      }
    }
    LiveConn* raw = c.get();
    unsigned id = ++nextId;
    raw->thread = std::thread([raw, id, &profile, &store, &log, &transcript, &policySet, agent] {
      SrvConn conn(id, profile, store.get(), log, transcript.on() ? &transcript : nullptr);
      conn.setPolicySet(&policySet);
      conn.setAgent(agent);
      SrvSocketIo io(&raw->comm, true);
      conn.run(io);
      // The peer sees the end now; the descriptor is closed by the main
      // thread after the join, so that no other connection can reuse it
      // while the main thread may still shut this one down.
      std::lock_guard<std::mutex> g(raw->lock);
      srvShutDown(&raw->comm);
      raw->done = true;
    });
    live.push_back(std::move(c));
  }
  // Each thread sees its connection end, rolls back what it left open and
  // returns; a shared-memory connection also removes its segment and queues.
  shm.stop();
  for (auto& c : live) shutDownConn(*c);
  for (auto& c : live) endConn(*c);
  // The waiter has shut the listener down by now; it must be done with it
  // before the descriptor goes.
  if (stop)
    waiter.join();
  else
    waiter.detach();  // the process ends without a signal
  srvCloseSocket(&listener);
  return rc;
}
