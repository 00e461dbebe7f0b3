#include "tools/rvqserver/srvprompt.h"

#include <netdb.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <memory>

#include "common/string/cvtcharset.h"
#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvauth.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvstmt.h"
#include "tools/rvqserver/srvstore.h"

namespace {

constexpr unsigned char kCodePing = 0x26;
constexpr unsigned char kMagic = 0xA5;
constexpr unsigned char kCharSetEbcdic = 22;
constexpr size_t kHeader = 8;

// The registered address and port of node, as the server keeps them.
int cadAddressOf(SrvStore& store, const std::string& node, std::string* hl, std::string* ll) {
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

int sendTo(const std::string& host, const std::string& port,
           const std::vector<unsigned char>& bytes) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return 1;
  int rc = 1;
  for (addrinfo* a = list; a != nullptr && rc != 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0 &&
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()))
      rc = 0;
    close(fd);
  }
  freeaddrinfo(list);
  return rc;
}

}  // namespace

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

int srvPromptNode(const std::string& dataDir, const std::string& node, const std::string& name,
                  const std::string& profilePath, FILE* log) {
  SrvLog out(log);
  std::string why;
  SrvProfile profile;
  if (!profilePath.empty() && srvLoadProfile(profilePath.c_str(), &profile, &why) != RC_OK) {
    out.line("profile %s: %s", profilePath.c_str(), why.c_str());
    return 1;
  }
  std::unique_ptr<SrvStore> store;
  if (SrvStore::open(dataDir, &store, &why, false) != RC_OK) {
    out.line("--prompt %s: %s", node.c_str(), why.c_str());
    return 1;
  }
  std::string upperNode = node;
  for (char& c : upperNode) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string hl, ll;
  if (cadAddressOf(*store, upperNode, &hl, &ll) != RC_OK) {
    out.line("--prompt %s: the node registered no acceptor address", node.c_str());
    return 1;
  }
  hl = srvFromServerSet(hl, profile.charSet);
  ll = srvFromServerSet(ll, profile.charSet);
  if (hl.empty()) hl = "127.0.0.1";
  const std::vector<unsigned char> ping =
      srvSchedPing(name.empty() ? upperNode : name, profile.charSet);
  if (sendTo(hl, ll, ping) != 0) {
    out.line("--prompt %s: no connection to %s port %s", node.c_str(), hl.c_str(), ll.c_str());
    return 1;
  }
  return 0;
}
