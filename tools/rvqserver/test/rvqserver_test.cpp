// The program itself, run as a child process on a free port in a temporary
// data directory. Every socket read has a watchdog: a server that does not
// answer fails the test instead of hanging it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/tempdir.h"

namespace {

using testsupport::readWithWatchdog;
using testsupport::ServerProcess;

using Bytes = std::vector<unsigned char>;

// Both are bare short headers: total length 4, the code, then the magic byte.
const Bytes kIdentify = {0x00, 0x04, 0x1d, 0xA5};
const Bytes kPing = {0x00, 0x04, 0x18, 0xA5};

// The rest of a short verb whose first four bytes are in head.
int readVerb(int fd, Bytes* verb, const Bytes& head) {
  *verb = head;
  // The length is big-endian and counts the four header bytes, so a value below 4 is refused
  // before the subtraction further down.
  unsigned len = (*verb)[0] << 8 | (*verb)[1];
  if (len < 4) return -1;
  verb->resize(len);
  return len == 4 ? 0 : readWithWatchdog(fd, verb->data() + 4, len - 4);
}

// One verb from the server: 0 and the verb, or the read's result.
int readVerb(int fd, Bytes* verb) {
  Bytes head(4, 0);
  int rc = readWithWatchdog(fd, head.data(), 4);
  return rc == 0 ? readVerb(fd, verb, head) : rc;
}

// One write must take all the bytes; a partial write counts as failure and is not continued.
bool sendBytes(int fd, const Bytes& b) {
  return write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
}

// lstat looks at the path itself, so a symbolic link would show its own mode. A missing file gives
// 0, which matches none of the modes expected below.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Checks the identify answer byte by byte against the profile, then the echo of a ping, and after
// that the modes of the files the server made.
TEST(RvqServer, AnswersIdentifyWithTheProfileMapAndKeepsItsFilesPrivate) {
  testsupport::TempDir dir;
  std::string profile =
      dir.write("profile", "name STANDIN\nfuncmap DFF5FE8E00000000000000000000A501\n");
  ServerProcess server(RVQSERVER_PATH, dir,
                       {"--profile", profile, "--transcript", dir.file("transcript")});
  // A port of 0 means the server did not come up; its log is printed as the reason.
  ASSERT_GT(server.port(), 0) << server.log();
  int fd = server.connectClient();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendBytes(fd, kIdentify));
  Bytes resp;
  ASSERT_EQ(readVerb(fd, &resp), 0) << server.log();
  // 45 fixed bytes, the 7 letters of STANDIN and 5 further bytes whose content is not compared
  // here.
  ASSERT_EQ(resp.size(), 45u + 7 + 5);
  EXPECT_EQ(resp[2], 0x1e);
  EXPECT_EQ(resp[3], 0xA5);
  // The 16 bytes at offset 29 are the profile's funcmap line, two hex digits to a byte.
  EXPECT_EQ(Bytes(resp.begin() + 29, resp.begin() + 45),
            (Bytes{0xDF, 0xF5, 0xFE, 0x8E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA5, 0x01}));
  EXPECT_EQ(std::string(resp.begin() + 45, resp.begin() + 52), "STANDIN");
  ASSERT_TRUE(sendBytes(fd, kPing));
  Bytes echo;
  ASSERT_EQ(readVerb(fd, &echo), 0);
  EXPECT_EQ(echo, kPing);
  close(fd);

  // Owner access alone: 0700 on the directories, 0600 on the database and the transcript.
  EXPECT_EQ(modeOf(dir.file("srv")), 0700u);
  EXPECT_EQ(modeOf(dir.file("srv/data")), 0700u);
  EXPECT_EQ(modeOf(dir.file("srv/inventory.db")), 0600u);
  EXPECT_EQ(modeOf(dir.file("transcript")), 0600u);
  EXPECT_EQ(server.terminate(), 0) << server.log();
  // rfind with position 0 tests for a prefix, so later lines may be anything. The first line holds
  // the connection's number, the direction, the code, the length and the bytes in hex.
  EXPECT_EQ(testsupport::readFile(dir.file("transcript")).rfind("1 in 0x1d 4: 00041da5\n", 0), 0u);
}

// A fault on one connection must not disturb another that the same server holds.
TEST(RvqServer, BadMagicClosesThatConnectionWhileAnotherGoesOn) {
  testsupport::TempDir dir;
  ServerProcess server(RVQSERVER_PATH, dir, {});
  ASSERT_GT(server.port(), 0) << server.log();
  // Accepted in this order: once the second has its answer, the server holds both.
  int bad = server.connectClient();
  int good = server.connectClient();
  ASSERT_GE(bad, 0);
  ASSERT_GE(good, 0);
  Bytes resp;
  ASSERT_TRUE(sendBytes(good, kIdentify));
  ASSERT_EQ(readVerb(good, &resp), 0);

  // A valid Identify but for its last byte, 0x5A in place of 0xA5, so the magic check is what
  // refuses it.
  ASSERT_TRUE(sendBytes(bad, Bytes{0x00, 0x04, 0x1d, 0x5A}));
  unsigned char byte;
  EXPECT_EQ(readWithWatchdog(bad, &byte, 1), 1);  // closed, nothing sent

  // Sent after the other connection was seen closed, which shows that the server still serves this
  // one.
  ASSERT_TRUE(sendBytes(good, kPing));
  ASSERT_EQ(readVerb(good, &resp), 0);
  EXPECT_EQ(resp, kPing);
  EXPECT_NE(server.log().find(": verb Identify (0x1d, length 4): invalid magic; connection closed"),
            std::string::npos)
      << server.log();
  close(bad);
  close(good);
  EXPECT_EQ(server.terminate(), 0);
}

// Covers two states at the signal: one connection idle between verbs, the other stopped in the
// middle of a header.
TEST(RvqServer, SigtermEndsOpenConnectionsAndExitsZero) {
  testsupport::TempDir dir;
  ServerProcess server(RVQSERVER_PATH, dir, {});
  ASSERT_GT(server.port(), 0) << server.log();
  // Accepted in this order: once the second has its answer, the server holds both.
  int midVerb = server.connectClient();
  int identified = server.connectClient();
  ASSERT_GE(identified, 0);
  ASSERT_GE(midVerb, 0);
  Bytes resp;
  ASSERT_TRUE(sendBytes(identified, kIdentify));
  ASSERT_EQ(readVerb(identified, &resp), 0);
  // The server needs four bytes for a header and has two, so its read of this verb cannot
  // complete.
  ASSERT_TRUE(sendBytes(midVerb, Bytes{0x00, 0x40}));  // half a header
  EXPECT_EQ(server.terminate(), 0) << server.log();
  unsigned char byte;
  // A result of 1 is an orderly end with no byte before it, so neither client gets a stray reply
  // at shutdown.
  EXPECT_EQ(readWithWatchdog(identified, &byte, 1), 1);
  EXPECT_EQ(readWithWatchdog(midVerb, &byte, 1), 1);
  close(identified);
  close(midVerb);
}

// Each case runs the program to its exit and compares the exit code.
TEST(RvqServer, RefusesABadCommandLineOrDataDirectory) {
  testsupport::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
  // The cases expect 2 when the arguments themselves are refused, such as a missing --data, port
  // 65536, or --agent and --server without each other. They expect 1 when the arguments parse but
  // cannot be used: a data directory that is a symbolic link, a profile that does not exist, or
  // localhost as the address.
  struct Case {
    std::vector<std::string> args;
    int want;
  } cases[] = {
      {{"--port", "0"}, 2},
      {{"--data", dir.file("d")}, 2},
      {{"--port", "65536", "--data", dir.file("d")}, 2},
      {{"--port", "0", "--data", dir.file("d"), "--colour"}, 2},
      {{"--port", "0", "--data", dir.file("link")}, 1},
      {{"--port", "0", "--data", dir.file("d"), "--profile", dir.file("none")}, 1},
      {{"--port", "0", "--data", dir.file("d"), "--address", "localhost"}, 1},
      {{"--port", "0", "--data", dir.file("d"), "--agent"}, 2},
      {{"--port", "0", "--data", dir.file("d"), "--server", "127.0.0.1:1500"}, 2},
      {{"--port", "0", "--data", dir.file("d"), "--agent", "--server", "127.0.0.1"}, 2},
      {{"--port", "0", "--data", dir.file("d"), "--agent", "--server", ":1500"}, 2},
      {{"--port", "0", "--data", dir.file("d"), "--agent", "--server", "h:0"}, 2},
      {{"--port", "0", "--data", dir.file("d"), "--agent", "--server", "h:15x"}, 2},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(testsupport::runProgram(RVQSERVER_PATH, c.args, {}, dir.path(), &out), c.want) << out;
  }
}

// One verb, short or extended header: 0 and the verb, or the read's result.
int readAnyVerb(int fd, Bytes* verb) {
  verb->assign(4, 0);
  int rc = readWithWatchdog(fd, verb->data(), 4);
  // Byte 2 equal to 8 marks the extended header; any other value is a short verb, which readVerb()
  // finishes from the four bytes already read.
  if (rc != 0 || (*verb)[2] != 8) return rc == 0 ? readVerb(fd, verb, *verb) : rc;
  verb->resize(12);
  rc = readWithWatchdog(fd, verb->data() + 4, 8);
  if (rc != 0) return rc;
  unsigned len = (*verb)[8] << 24 | (*verb)[9] << 16 | (*verb)[10] << 8 | (*verb)[11];
  // The upper bound keeps a wrong length from causing a huge allocation and a wait for bytes that
  // will not come.
  if (len < 12 || len > 65536) return -1;
  verb->resize(len);
  return len == 12 ? 0 : readWithWatchdog(fd, verb->data() + 12, len - 12);
}

// The descriptor at off of an extended verb (variable area at var).
std::string field(const Bytes& v, size_t off, size_t var) {
  // The descriptor's offset counts from var: with var 41, offset 0 and length 9 select bytes 41 to
  // 49. Content beyond the verb gives a marker text, so the comparison fails instead of reading
  // outside the vector.
  const size_t at = var + (v[off] << 8 | v[off + 1]), len = v[off + 2] << 8 | v[off + 3];
  return at + len <= v.size() ? std::string(v.begin() + at, v.begin() + at + len) : "<out>";
}

// Runs two processes, a server and an agent pointed at it, and sends both the same verbs to
// compare where they agree and where they differ.
TEST(RvqServer, AgentNamesItsServerAndBothAnswerSignOffEnhancedInKind) {
  testsupport::TempDir dir;
  std::string profile = dir.write("profile", "name AGENT1\n");
  // Started before the agent, whose --server argument needs the port this one was given.
  ServerProcess server(RVQSERVER_PATH, dir, {});
  ASSERT_GT(server.port(), 0) << server.log();
  // A second directory, so that the two processes do not share a data directory.
  testsupport::TempDir agentDir;
  ServerProcess agent(RVQSERVER_PATH, agentDir,
                      {"--agent", "--server", "127.0.0.1:" + std::to_string(server.port()),
                       "--profile", profile});
  ASSERT_GT(agent.port(), 0) << agent.log();

  // QueryConfig version 1, extended header, 29 bytes.
  Bytes queryConfig(29, 0);
  // Bytes 4 to 7 become 00 00 92 00, the code 0x9200, and bytes 8 to 11 hold the length 29. The
  // bytes not set here stay zero.
  queryConfig[2] = 8;
  queryConfig[3] = 0xA5;
  queryConfig[6] = 0x92;
  queryConfig[11] = 29;
  queryConfig[12] = 1;
  const Bytes signOffEnh = {0x00, 0x06, 0x10, 0xA5, 1, 1};

  int fd = agent.connectClient();
  ASSERT_GE(fd, 0);
  Bytes resp;
  ASSERT_TRUE(sendBytes(fd, kIdentify));
  ASSERT_EQ(readVerb(fd, &resp), 0) << agent.log();
  EXPECT_EQ(resp[2], 0x1e);
  ASSERT_TRUE(sendBytes(fd, queryConfig));
  ASSERT_EQ(readAnyVerb(fd, &resp), 0) << agent.log();
  // The variable area starts at 41, so this also makes the fixed offsets used below valid.
  ASSERT_GE(resp.size(), 41u);
  EXPECT_EQ(resp[2], 8);
  EXPECT_EQ(Bytes(resp.begin() + 4, resp.begin() + 8), (Bytes{0, 0, 0x93, 0}));
  EXPECT_EQ(resp[12], 1);
  // Three descriptors of four bytes each, at 13, 17 and 21: the server's address, its port as
  // text, and the agent's name from its profile.
  EXPECT_EQ(field(resp, 13, 41), "127.0.0.1");
  EXPECT_EQ(field(resp, 17, 41), std::to_string(server.port()));
  EXPECT_EQ(field(resp, 21, 41), "AGENT1");
  ASSERT_TRUE(sendBytes(fd, signOffEnh));
  ASSERT_EQ(readVerb(fd, &resp), 0) << agent.log();
  // The answer repeats the request byte for byte.
  EXPECT_EQ(resp, signOffEnh);
  EXPECT_EQ(readVerb(fd, &resp), 1);  // and the agent closes
  close(fd);

  // The server is no storage agent: QueryConfig ends the connection; it
  // answers SignOffEnhanced as the agent does.
  fd = server.connectClient();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendBytes(fd, kIdentify));
  ASSERT_EQ(readVerb(fd, &resp), 0);
  ASSERT_TRUE(sendBytes(fd, queryConfig));
  // 1 means closed without an answer. The sign-off check therefore needs a new connection, with
  // its own Identify first.
  EXPECT_EQ(readAnyVerb(fd, &resp), 1);
  close(fd);
  fd = server.connectClient();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendBytes(fd, kIdentify));
  ASSERT_EQ(readVerb(fd, &resp), 0);
  ASSERT_TRUE(sendBytes(fd, signOffEnh));
  ASSERT_EQ(readVerb(fd, &resp), 0) << server.log();
  EXPECT_EQ(resp, signOffEnh);
  EXPECT_EQ(readVerb(fd, &resp), 1);
  close(fd);
}

TEST(RvqServer, IPv6ListenerLeavesTheSamePortToAnIPv4Listener) {
  // The kernel may give the IPv6-only listener a port that an IPv4 socket of
  // another process (a parallel test's client) already holds; a new server
  // gets a new port. A listener that took the IPv4 side too fails every time.
  testsupport::TempDir dir;
  std::unique_ptr<ServerProcess> server;
  int bindRc = -1, bindErr = 0;
  for (int attempt = 0; attempt < 5 && bindRc != 0; ++attempt) {
    // Ends the old server before the new one is constructed; the assignment alone would start the
    // new one on the same data directory while the old one still ran.
    server.reset();
    server = std::make_unique<ServerProcess>(RVQSERVER_PATH, dir,
                                             std::vector<std::string>{"--address", "::"});
    // A host without IPv6 cannot run this test, so it is skipped there rather than failed.
    if (server->port() == 0 && server->log().find("cannot listen") != std::string::npos)
      GTEST_SKIP() << "no IPv6: " << server->log();
    ASSERT_GT(server->port(), 0) << server->log();
    int v4 = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(server->port()));
    // The IPv4 wildcard address collides with a listener on :: that also takes IPv4, so bind alone
    // shows the conflict and no listen is needed.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bindRc = bind(v4, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Saved at once, because close() may change errno.
    bindErr = errno;
    close(v4);
    // Only a port in use is worth another attempt; any other error would come back.
    if (bindRc != 0 && bindErr != EADDRINUSE) break;
  }
  EXPECT_EQ(bindRc, 0) << strerror(bindErr);

  // Then connects over the IPv6 loopback, so a listener that left IPv4 alone but did not serve
  // IPv6 would fail as well.
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(static_cast<unsigned short>(server->port()));
  a6.sin6_addr = in6addr_loopback;
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a6), sizeof a6), 0);
  ASSERT_TRUE(sendBytes(fd, kIdentify));
  Bytes resp;
  ASSERT_EQ(readVerb(fd, &resp), 0) << server->log();
  EXPECT_EQ(resp[2], 0x1e);
  close(fd);
  EXPECT_EQ(server->terminate(), 0);
}

}  // namespace
