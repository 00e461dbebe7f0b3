// rvqserver --prompt: the CSSchedPing it builds, and the one it sends to the
// acceptor address a node registered.
#include "tools/rvqserver/srvprompt.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvrules.h"
#include "tools/rvqserver/srvserver.h"
#include "tools/rvqserver/srvstore.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(SrvPrompt, PingCarriesTheNameInTheServersCharacterSet) {
  struct Case {
    const char* name;
    unsigned char charSet;
    Bytes want;
  };
  const Case cases[] = {
      {"AB", 21, {0x00, 0x0A, 0x26, 0xA5, 0x00, 0x00, 0x00, 0x02, 'A', 'B'}},
      {"AB", 22, {0x00, 0x0A, 0x26, 0xA5, 0x00, 0x00, 0x00, 0x02, 0xC1, 0xC2}},
      {"", 21, {0x00, 0x08, 0x26, 0xA5, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(srvSchedPing(c.name, c.charSet), c.want) << c.name;
  EXPECT_EQ(srvSchedPing(std::string(65, 'N'), 21).size(), 8u + 65u);
}

// A listener on a free loopback port: its descriptor and port.
int listenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  *port = ntohs(a.sin_port);
  return fd;
}

void registerAddress(const std::string& dir, const std::string& node, const std::string& hl,
                     const std::string& ll) {
  std::unique_ptr<SrvStore> store;
  std::string why;
  ASSERT_EQ(SrvStore::open(dir, &store, &why), 0) << why;
  SrvProfile profile;
  SrvRules rules(store.get(), profile);  // makes the tables
  store->withInventory([&](sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO cad_addresses(node, hl, ll) VALUES(?1, ?2, ?3)", -1, &st,
                       nullptr);
    sqlite3_bind_text(st, 1, node.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, hl.data(), static_cast<int>(hl.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 3, ll.data(), static_cast<int>(ll.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    return 0;
  });
}

// Everything one connection to the listener carries (the watchdog: 20 s).
Bytes acceptAndRead(int listener) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 20000) != 1) return {};
  int fd = accept(listener, nullptr, nullptr);
  Bytes got;
  unsigned char buf[256];
  for (;;) {
    pollfd q{fd, POLLIN, 0};
    if (poll(&q, 1, 20000) != 1) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  close(fd);
  return got;
}

TEST(SrvPrompt, SendsOnePingToTheRegisteredAddress) {
  testsupport::TempDir dir;
  int port = 0;
  const int listener = listenLoopback(&port);
  ASSERT_GE(listener, 0);
  registerAddress(dir.file("srv"), "CADNODE", "", std::to_string(port));
  struct Case {
    std::vector<std::string> extra;
    Bytes name;
  };
  const Case cases[] = {
      {{}, {'C', 'A', 'D', 'N', 'O', 'D', 'E'}},
      {{"--prompt-name", "other"}, {'o', 't', 'h', 'e', 'r'}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--data", dir.file("srv"), "--prompt", "cadnode"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string out;
    EXPECT_EQ(testsupport::runProgram(RVQSERVER_PATH, args, {}, dir.path(), &out), 0) << out;
    Bytes want = {0x00, static_cast<unsigned char>(8 + c.name.size()), 0x26, 0xA5, 0, 0, 0,
                  static_cast<unsigned char>(c.name.size())};
    want.insert(want.end(), c.name.begin(), c.name.end());
    EXPECT_EQ(acceptAndRead(listener), want);
  }
  close(listener);

  std::string out;
  EXPECT_EQ(testsupport::runProgram(RVQSERVER_PATH,
                                    {"--data", dir.file("srv"), "--prompt", "NOBODY"}, {},
                                    dir.path(), &out),
            1);
  EXPECT_NE(out.find("--prompt NOBODY: the node registered no acceptor address"),
            std::string::npos)
      << out;
}

// The prompt's own arguments go with --prompt alone.
TEST(SrvPrompt, KeepAndAddressGoWithAPrompt) {
  struct Case {
    std::vector<std::string> args;
    int rc;
  } const kCases[] = {
      {{"--data", "d", "--prompt", "N", "--prompt-address", "127.0.0.1:1501", "--keep"}, RC_OK},
      {{"--data", "d", "--port", "0", "--keep"}, RC_INVALID_PARM},
      {{"--data", "d", "--port", "0", "--prompt-address", "127.0.0.1:1501"}, RC_INVALID_PARM},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"rvqserver"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    SrvOptions o;
    std::string why;
    EXPECT_EQ(srvParseArgs(static_cast<int>(argv.size()), argv.data(), &o, &why), c.rc) << why;
    if (c.rc == RC_OK) {
      EXPECT_TRUE(o.promptKeep);
      EXPECT_EQ(o.promptAddress, "127.0.0.1:1501");
    }
  }
}

}  // namespace
