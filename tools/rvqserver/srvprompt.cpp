/*
 * Opens one TCP connection to a node's acceptor, writes a ping on it, then either closes it or
 * serves it as a session. srvPromptNode settles the profile, store, address, policy set and
 * transcript first, so a bad setting ends the run before the node hears anything. With keep, a
 * ContactServer takes over the descriptor: the main session runs on the calling thread, and its
 * connect-back callback dials the same host and port again and gives each new session a thread.
 * The sessions share the profile, store, log, transcript and policy set, which must therefore
 * outlive the ContactServer.
 */
#include "tools/rvqserver/srvprompt.h"

#include <netdb.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "common/string/cvtcharset.h"
#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvauth.h"
#include "tools/rvqserver/srvconn.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvnet.h"
#include "tools/rvqserver/srvpolicy.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvstmt.h"
#include "tools/rvqserver/srvstore.h"

namespace {

constexpr unsigned char kCodePing = 0x26;
// Byte 3 of the short headers built here. kCodeNewClientSession has the same value but stands at
// byte 2, so the two are not interchangeable by meaning.
constexpr unsigned char kMagic = 0xA5;
constexpr unsigned char kCodeNewClientSession = 0xA5;
constexpr unsigned char kCharSetEbcdic = 22;
constexpr size_t kHeader = 8;

// The registered address and port of node, as the server keeps them.
int cadAddressOf(SrvStore& store, const std::string& node, std::string* hl, std::string* ll) {
  // A statement that does not prepare and a step that yields no row both give RC_NOT_FOUND, so the
  // caller has one case to report. The outputs are written only when a row was read.
  return store.withInventory([&](sqlite3* db) {
    Stmt st(db, "SELECT hl, ll FROM cad_addresses WHERE node = ?1");
    if (!st.ok()) return RC_NOT_FOUND;
    st.text(1, node);
    if (st.step() != SQLITE_ROW) return RC_NOT_FOUND;
    *hl = st.bytes(0);
    *ll = st.bytes(1);
    return RC_OK;
  });
}

// A connection to host and port: the descriptor, or -1.
int connectTo(const std::string& host, const std::string& port) {
  // The zeroed hints leave the address family open, so both IPv4 and IPv6 results are tried, in
  // the resolver's order.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    // A failed address gives its descriptor back and resets fd to -1, which is what keeps the loop
    // going to the next address.
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  return fd;
}

// Returns 0 once all bytes are out, 1 on an error. send may take only part of the buffer, hence
// the loop; MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
// end the process.
int sendAll(int fd, const std::vector<unsigned char>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return 1;
    sent += static_cast<size_t>(n);
  }
  return 0;
}

// An endpoint of the server's socket layer over a connected descriptor.
void adopt(int fd, Comm_p* comm) {
  // The socket's own address tells its family, as connectTo may have picked either. When
  // getsockname fails, the descriptor is entered as IPv4.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  const bool v6 = getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0 &&
                  ss.ss_family == AF_INET6;
  (v6 ? comm->sockV6 : comm->sockV4) = fd;
  (v6 ? comm->useV6 : comm->useV4) = 1;
}

// The sessions a kept contact leads to: the main one on the caller's thread,
// each connect-back on a thread of its own.
class ContactServer {
 public:
  ContactServer(const SrvProfile& profile, SrvStore* store, SrvLog& log, SrvTranscript* transcript,
                const SrvPolicySet& policySet, std::string host, std::string port)
      : profile_(profile),
        store_(store),
        log_(log),
        transcript_(transcript),
        policySet_(policySet),
        host_(std::move(host)),
        port_(std::move(port)) {}
  ~ContactServer() {
    // The session threads use this object's members, and destroying a std::thread that is still
    // joinable terminates the process, so each one is waited for here.
    for (std::thread& t : threads_) t.join();
  }
  ContactServer(const ContactServer&) = delete;
  ContactServer& operator=(const ContactServer&) = delete;

  void serveMain(int fd) {
    Comm_p comm;
    adopt(fd, &comm);
    // The main session takes id 1; connect-backs count on from 2.
    SrvConn conn(++ids_, profile_, store_, log_, transcript_);
    conn.setPolicySet(&policySet_);
    // Sessions started by connectBack get no such callback, so only the main session can open
    // further ones.
    conn.setConnectBack([this] { return connectBack(); });
    SrvSocketIo io(&comm);
    conn.run(io);
    srvCloseSocket(&comm);
  }

 private:
  int connectBack() {
    const int fd = connectTo(host_, port_);
    if (fd < 0) {
      log_.line("no connection to %s port %s", host_.c_str(), port_.c_str());
      return RC_SESSION_FAILURE;
    }
    // A bare header without a body: total length 4, the code, the magic.
    const std::vector<unsigned char> opening = {0x00, 0x04, kCodeNewClientSession, kMagic};
    if (sendAll(fd, opening) != 0) {
      close(fd);
      return RC_SESSION_FAILURE;
    }
    const unsigned id = ++ids_;
    // Recorded before the thread starts, so the opening stands ahead of what the new session adds
    // to the transcript.
    if (transcript_) transcript_->verb(id, false, kCodeNewClientSession, opening.data(), 4);
    // The thread takes fd by value and closes it through its Comm_p when the session ends;
    // connectBack must not touch it after this.
    threads_.emplace_back([this, fd, id] {
      Comm_p comm;
      adopt(fd, &comm);
      SrvConn conn(id, profile_, store_, log_, transcript_);
      conn.setPolicySet(&policySet_);
      SrvSocketIo io(&comm, true);
      conn.run(io);
      srvCloseSocket(&comm);
    });
    return RC_OK;
  }

  const SrvProfile& profile_;
  SrvStore* store_;
  SrvLog& log_;
  SrvTranscript* transcript_;
  const SrvPolicySet& policySet_;
  std::string host_, port_;
  std::atomic<unsigned> ids_{0};
  std::vector<std::thread> threads_;  // the main session's thread alone adds to it
};

}  // namespace

// For "NODE1" in ASCII the total is 8 + 5 = 13, which gives 00 0D 26 A5 00 00 00 05 and then the
// five letters.
std::vector<unsigned char> srvSchedPing(const std::string& name, unsigned char charSet) {
  const size_t total = kHeader + name.size();
  std::vector<unsigned char> v = {static_cast<unsigned char>(total >> 8),
                                  static_cast<unsigned char>(total & 0xFF),
                                  kCodePing,
                                  kMagic,
                                  0,
                                  0,
                                  static_cast<unsigned char>(name.size() >> 8),
                                  static_cast<unsigned char>(name.size() & 0xFF)};
  for (char c : name)
    v.push_back(charSet == kCharSetEbcdic ? asciitoebcdic[static_cast<unsigned char>(c)]
                                          : static_cast<unsigned char>(c));
  return v;
}

int srvPromptNode(const SrvPromptRun& run, FILE* log) {
  SrvLog out(log);
  std::string why;
  SrvProfile profile;
  if (!run.profilePath.empty() &&
      srvLoadProfile(run.profilePath.c_str(), &profile, &why) != RC_OK) {
    out.line("profile %s: %s", run.profilePath.c_str(), why.c_str());
    return 1;
  }
  std::unique_ptr<SrvStore> store;
  if (SrvStore::open(run.dataDir, &store, &why, false) != RC_OK) {
    out.line("--prompt %s: %s", run.node.c_str(), why.c_str());
    return 1;
  }
  // The upper-case form is both the lookup key and the default ping name; a name given in run.name
  // is sent with its case unchanged.
  std::string upperNode = run.node;
  for (char& c : upperNode) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string hl, ll;
  if (!run.address.empty()) {
    // The last colon splits, so an IPv6 host keeps its own: "::1:1500" gives host "::1" and port
    // "1500".
    const size_t colon = run.address.rfind(':');
    if (colon == std::string::npos) {
      out.line("--prompt-address %s: not HOST:PORT", run.address.c_str());
      return 1;
    }
    hl = run.address.substr(0, colon);
    ll = run.address.substr(colon + 1);
  } else if (cadAddressOf(*store, upperNode, &hl, &ll) != RC_OK) {
    out.line("--prompt %s: the node registered no acceptor address", run.node.c_str());
    return 1;
  } else {
    // Registered values are stored in the server's character set and need converting before the
    // resolver can read them; an address given by the caller does not.
    hl = srvFromServerSet(hl, profile.charSet);
    ll = srvFromServerSet(ll, profile.charSet);
  }
  if (hl.empty()) hl = "127.0.0.1";
  SrvPolicySet policySet;
  if (run.keep && srvLoadPolicySet(run.dataDir, &policySet, &why, profile.mgmtClasses) != RC_OK) {
    out.line("policy set: %s", why.c_str());
    return 1;
  }
  SrvTranscript transcript;
  if (run.keep && !run.transcript.empty() && transcript.open(run.transcript.c_str()) != 0) {
    out.line("transcript %s: %s", run.transcript.c_str(), strerror(errno));
    return 1;
  }
  const std::vector<unsigned char> ping =
      srvSchedPing(run.name.empty() ? upperNode : run.name, profile.charSet);
  const int fd = connectTo(hl, ll);
  if (fd < 0 || sendAll(fd, ping) != 0) {
    if (fd >= 0) close(fd);
    out.line("--prompt %s: no connection to %s port %s", run.node.c_str(), hl.c_str(), ll.c_str());
    return 1;
  }
  if (!run.keep) {
    close(fd);
    return 0;
  }
  // Declared after everything it refers to, so it is destroyed first: its destructor waits for the
  // connect-back sessions while the store, policy set and transcript still exist.
  ContactServer server(profile, store.get(), out, transcript.on() ? &transcript : nullptr,
                       policySet, hl, ll);
  server.serveMain(fd);
  return 0;
}
