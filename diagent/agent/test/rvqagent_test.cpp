// rvqagent as its callers start it: a local program in library mode with a
// result file, and the acceptor daemon with its start pipe; browsers are the
// test client over TCP.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/enginerun.h"
#include "common/testsupport/loopback.h"
#include "common/testsupport/tempdir.h"
#include "diagent/agent/agentaccept.h"
#include "diagent/test/dibrowser.h"
#include "diagent/test/diclient.h"
#include "diagent/test/heldconns.h"

namespace {

using ditest::AgentRun;
using ditest::Client;
using ditest::threadsOf;
using ditest::Verb;
using testsupport::countOf;

constexpr uid_t kNobody = 65534;

std::unique_ptr<AgentRun> makeRun() {
  return std::make_unique<AgentRun>(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
}

std::string token(const std::string& out) { return out.substr(0, out.find('\n')); }

bool waitUntil(const std::function<bool()>& ok, int ms = 20000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ok();
}

// ---- Library mode ----

TEST(LibraryMode, MissingResultFileStartsWithTokenAndPort) {
  std::string tokens[2];
  for (std::string& tok : tokens) {
    auto run = makeRun();
    const std::string file = run->dir.file("x.tmp");
    ASSERT_TRUE(run->startLibrary({"0", "0", "", "a", file}));
    const int port = run->resultPort(file);
    ASSERT_GT(port, 0) << run->err();
    EXPECT_EQ(testsupport::readFile(file), std::to_string(port) + "\n\n\n");
    Client c;
    EXPECT_TRUE(c.connect(port));
    ASSERT_TRUE(waitUntil([&] { return run->out().find('\n') != std::string::npos; }));
    tok = token(run->out());
    EXPECT_TRUE(std::regex_match(run->out(), std::regex("[0-9A-F]{32}\n"))) << run->out();
    c.close();
    EXPECT_EQ(run->stop(), 0);
  }
  EXPECT_NE(tokens[0], tokens[1]);
}

struct ResultCase {
  const char* what;
  const char* content;  // null: no file
  std::vector<std::string> env;
  const char* expect;  // the file afterwards; "PORT": a port line
  int exit;            // -1: still running
};

TEST(LibraryMode, ResultFileContents) {
  static const char kInjected[] =
      "<Options><GeneralPanel><ServerName>S&#10;PASSWORDACCESS GENERATE&#10;MAILPROG "
      "/tmp/x.sh</ServerName></GeneralPanel><CommPanel><CommMethodListItemSelected>2"
      "</CommMethodListItemSelected></CommPanel></Options>\n";
  const ResultCase cases[] = {
      {"ten characters are not a configuration", "01234\n56789\n", {}, "PORT", -1},
      {"a builder that fails leaves its code", "<Options>x</Options>\n",
       {"RVQAGENT_TEST_BUILDER_RC=5"}, "(5)\n\n\n", 1},
      {"a document that is no configuration", "<Options>x</Options>\n", {}, "(136)\n\n\n", 1},
      {"a server name that would add option lines", kInjected, {}, "(136)\n\n\n", 1},
      {"a builder that succeeds starts the agent", "<Options>x</Options>\n",
       {"RVQAGENT_TEST_BUILDER_RC=0"}, "PORT", -1},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = makeRun();
    const std::string file = run->dir.file("r.tmp");
    if (c.content != nullptr) run->dir.write("r.tmp", c.content);
    const std::string sys = testsupport::readFile(run->dir.file("inst/rvq.sys"));
    const std::string opt = testsupport::readFile(run->dir.file("rvq.opt"));
    ASSERT_TRUE(run->startLibrary({"0", "0", "", "a", file}, c.env));
    if (std::string(c.expect) == "PORT") {
      EXPECT_GT(run->resultPort(file), 0) << testsupport::readFile(file);
      EXPECT_EQ(run->wait(300), -1);
    } else {
      EXPECT_EQ(run->wait(), c.exit);
      EXPECT_EQ(testsupport::readFile(file), c.expect);
      // A configuration not made leaves both options files as they were.
      EXPECT_EQ(testsupport::readFile(run->dir.file("inst/rvq.sys")), sys);
      EXPECT_EQ(testsupport::readFile(run->dir.file("rvq.opt")), opt);
    }
  }
}

// The result file is the caller's: what another user or a link put at its
// name is neither read nor written, and a FIFO there does not hold the start.
TEST(LibraryMode, ResultFileOnlyARegularFileOfTheCaller) {
  struct Case {
    const char* what;
    std::function<void(AgentRun&, const std::string&)> plant;
  };
  const Case cases[] = {
      {"a link",
       [](AgentRun& r, const std::string& f) {
         ASSERT_EQ(symlink(r.dir.file("target").c_str(), f.c_str()), 0);
       }},
      {"a FIFO", [](AgentRun&, const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }},
      {"another user's file",
       [](AgentRun& r, const std::string& f) {
         r.dir.write("r.tmp", "12345678901\n");
         ASSERT_EQ(chown(f.c_str(), kNobody, kNobody), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = makeRun();
    run->dir.write("target", "<Options>not to be read</Options>\n");
    const std::string file = run->dir.file("r.tmp");
    c.plant(*run, file);
    struct stat before;
    ASSERT_EQ(lstat(file.c_str(), &before), 0);
    ASSERT_TRUE(run->startLibrary({"0", "0", "", "a", file}));
    EXPECT_NE(run->wait(5000), -1) << "still running";
    run->stop();
    struct stat after;
    ASSERT_EQ(lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(testsupport::readFile(run->dir.file("target")),
              "<Options>not to be read</Options>\n");
    if (S_ISREG(before.st_mode)) EXPECT_EQ(testsupport::readFile(file), "12345678901\n");
    // The caller learns why, on the console and in the error log.
    const std::string why = "QBS1405E The result file '" + file + "' is not used";
    EXPECT_NE((run->out() + run->err()).find(why), std::string::npos) << run->out() << run->err();
    EXPECT_NE(testsupport::readFile(run->dir.file("log/rvqerror.log")).find(why),
              std::string::npos);
  }
}

// The answer replaces the request as a new file: another name of the
// request's file keeps the request.
TEST(LibraryMode, ResultFileIsRewrittenBesideItsName) {
  auto run = makeRun();
  const std::string file = run->dir.file("r.tmp");
  run->dir.write("r.tmp", "0123\n");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(link(file.c_str(), run->dir.file("second").c_str()), 0);
  ASSERT_TRUE(run->startLibrary({"0", "0", "", "a", file}));
  const int port = run->resultPort(file);
  ASSERT_GT(port, 0) << run->err();
  EXPECT_EQ(testsupport::readFile(file), std::to_string(port) + "\n\n\n");
  EXPECT_EQ(testsupport::readFile(run->dir.file("second")), "0123\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(run->stop(), 0);
}

TEST(LibraryMode, TmpArgumentOnlyFromTheFifthOn) {
  // At argv[3] or argv[4] the argument is no result file: the agent starts
  // in daemon mode, where argv[1] "0" (standard input) is no start pipe.
  for (int at : {3, 4}) {
    SCOPED_TRACE(at);
    auto run = makeRun();
    const std::string file = run->dir.file("y.tmp");
    std::vector<std::string> args = {"0", "0", "", "", ""};
    args[at - 1] = file;
    ASSERT_TRUE(run->startLibrary(args));
    EXPECT_EQ(run->wait(), 1) << run->err();
    EXPECT_NE(access(file.c_str(), F_OK), 0);
  }
}

TEST(LibraryMode, PasswordArgumentLeavesTheArgumentList) {
  auto run = makeRun();
  const std::string file = run->dir.file("p.tmp");
  ASSERT_TRUE(run->startLibrary({"0", "0", "", "a", file, "-PASSWORD=secret"}));
  ASSERT_GT(run->resultPort(file), 0) << run->err();
  const std::string cmdline =
      testsupport::readFile("/proc/" + std::to_string(run->pid()) + "/cmdline");
  EXPECT_EQ(cmdline.find("secret"), std::string::npos);
  EXPECT_NE(cmdline.find("-PASSWORD="), std::string::npos);
  // Connections are served on the options the arguments made.
  for (int i = 0; i < 2; ++i) {
    Client c;
    ASSERT_TRUE(c.connect(run->resultPort(file)));
    ASSERT_TRUE(c.send(Verb(0x11b00, 2).u16(12, 1)));
    EXPECT_TRUE(c.closesSilently());
  }
  EXPECT_EQ(run->stop(), 0) << run->err();
}

TEST(LibraryMode, NodeNameArgumentStopsStartUp) {
  auto run = makeRun();
  const std::string file = run->dir.file("n.tmp");
  ASSERT_TRUE(run->startLibrary({"0", "0", "", "a", file, "-NODENAME=x"}));
  EXPECT_EQ(run->wait(), 1) << run->err();
  EXPECT_NE(run->err().find("QBS0267E"), std::string::npos) << run->err();
  EXPECT_NE(run->err().find("-NODENAME=x"), std::string::npos);
}

// ---- Daemon mode ----

TEST(DaemonMode, NonRootIsRefused) {
  auto run = makeRun();
  ASSERT_TRUE(run->startDaemon({}, kNobody));
  EXPECT_EQ(run->wait(), 1) << run->err();
  EXPECT_EQ(run->err(), "Execution terminated: Agent initialization failure\n");
  EXPECT_EQ(run->pipeText(2000), "");
}

TEST(DaemonMode, PipeHoldsVersionLineThenPort) {
  auto run = makeRun();
  ASSERT_TRUE(run->startDaemon());
  const std::string text = run->pipeText();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, std::regex("5540 \n([0-9]+)\n"))) << text << run->err();
  Client c;
  EXPECT_TRUE(c.connect(std::stoi(m[1].str())));
}

TEST(DaemonMode, StartPipeThatIsNoWritableDescriptorFails) {
  for (const char* fd : {"0", "77", "x"}) {
    SCOPED_TRACE(fd);
    auto run = makeRun();
    ASSERT_TRUE(run->startDaemon({}, 0, fd));
    EXPECT_EQ(run->wait(), 1) << run->err();
  }
}

// The port is one below the ephemeral range: an ephemeral one can be taken
// by another program's outgoing connection before the agent binds it, and
// the agent then moves on to the next port.
TEST(DaemonMode, TestPortFlagWinsOverWebPorts) {
  auto run = makeRun();
  const int port = testsupport::freeOptionPort();
  ASSERT_GT(port, 0);
  run->options("TESTFLAGS DIAGENTTCPPORT:" + std::to_string(port) + "\n");
  run->sys("WEBPORTS 0 1600\n");
  ASSERT_TRUE(run->startDaemon());
  EXPECT_EQ(run->pipeText(), "5540 \n" + std::to_string(port) + "\n") << run->err();
}

TEST(DaemonMode, ListensOnTheSecondPortOfWebPorts) {
  // The first port is the acceptor daemon's; a second port of 0 lets the
  // system choose.
  // The second ports are free ones, so that a port another test holds
  // cannot move the agent on to the next.
  struct Case {
    const char* separator;
    bool systemChooses;
  } cases[] = {{" ", false}, {",", false}, {" ", true}};
  for (const Case& k : cases) {
    const int want = k.systemChooses ? 0 : testsupport::freeOptionPort();
    const std::string ports = "1581" + std::string(k.separator) + std::to_string(want);
    SCOPED_TRACE(ports);
    auto run = makeRun();
    run->sys("WEBPORTS " + ports + "\n");
    ASSERT_TRUE(run->startDaemon());
    std::smatch m;
    const std::string text = run->pipeText();
    ASSERT_TRUE(std::regex_match(text, m, std::regex("5540 \n([0-9]+)\n"))) << text << run->err();
    const int port = std::stoi(m[1].str());
    if (want != 0) EXPECT_EQ(port, want);
    EXPECT_GT(port, 1023);
    Client c;
    EXPECT_TRUE(c.connect(port));
  }
}

TEST(DaemonMode, WithTcpV6BothEndpointsShareThePortTheSystemChose) {
  auto run = makeRun();
  run->sys("COMMMETHOD V6TCPIP\n");
  ASSERT_TRUE(run->startDaemon());
  std::smatch m;
  const std::string text = run->pipeText();
  ASSERT_TRUE(std::regex_match(text, m, std::regex("5540 \n([0-9]+)\n"))) << text << run->err();
  const int port = std::stoi(m[1].str());
  EXPECT_NE(port, 0);
  for (bool v6 : {true, false}) {
    Client c;
    EXPECT_TRUE(c.connect(port, v6)) << (v6 ? "IPv6" : "IPv4");
    ASSERT_TRUE(c.send(Verb(0x11b00, 2).u16(12, 1)));
    EXPECT_TRUE(c.closesSilently());
  }
}

// ---- Connections ----

class Connected : public ::testing::Test {
 protected:
  void SetUp() override {
    run = makeRun();
    ASSERT_TRUE(run->startDaemon());
    std::smatch m;
    const std::string text = run->pipeText();
    ASSERT_TRUE(std::regex_match(text, m, std::regex("5540 \n([0-9]+)\n"))) << text;
    port = std::stoi(m[1].str());
    ASSERT_TRUE(waitUntil([&] { return threadsOf(run->pid()) > 0; }));
    // The session monitor is the last thread started.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    idleThreads = threadsOf(run->pid());
  }
  std::unique_ptr<AgentRun> run;
  int port = 0;
  int idleThreads = 0;
};

TEST_F(Connected, ConnectAndCloseLeavesNoThreadAndNoEndMessage) {
  for (int i = 0; i < 3; ++i) {
    Client c;
    ASSERT_TRUE(c.connect(port));
    c.close();
  }
  EXPECT_TRUE(waitUntil([&] { return threadsOf(run->pid()) == idleThreads; }))
      << threadsOf(run->pid()) << " threads, " << idleThreads << " before";
  EXPECT_EQ(run->webLog().find("QBS3003I"), std::string::npos);
}

TEST_F(Connected, VerbsOutOfOrderCloseTheConnectionUnanswered) {
  struct Case {
    const char* what;
    unsigned code;
    unsigned fixed;
  } cases[] = {
      {"disconnect first", 0x11b00, 0},
      {"end of transaction first", 0x10c00, 3},
      {"backup first", 0x12500, 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_TRUE(c.send(Verb(k.code, k.fixed).u16(12, 1)));
    EXPECT_TRUE(c.closesSilently());
  }
}

TEST_F(Connected, BadFramingClosesTheConnectionUnanswered) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"longer than the buffer", Verb(0x10a00, 2).bytes().substr(0, 8) + std::string("\x00\x00\x80\x01", 4)},
      {"shorter than its header", Verb(0x10a00, 2).bytes().substr(0, 8) + std::string("\x00\x00\x00\x08", 4)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_TRUE(c.send(k.bytes));
    EXPECT_TRUE(c.closesSilently());
  }
  // The agent goes on serving.
  Client c;
  EXPECT_TRUE(c.connect(port));
}

TEST_F(Connected, HeldConnectionsDoNotStarveThePort) {
  // A connection's first verb is due within 10 s of its accept.
  constexpr int kDeadlineMs = 10000;
  ditest::HeldConnections idle(port, 500);
  EXPECT_EQ(idle.opened(), 500);
  // A browser from another address is served sooner than any held
  // connection is ended for its time.
  const auto askedAt = std::chrono::steady_clock::now();
  Client c;
  ASSERT_TRUE(c.connect(port));
  ASSERT_TRUE(c.send(ditest::identifyVerb(false)));
  ditest::Received r;
  EXPECT_EQ(c.recv(&r), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - askedAt, std::chrono::milliseconds(kDeadlineMs));
  const int held = threadsOf(run->pid());
  EXPECT_LE(held, idleThreads + 10) << idleThreads << " threads before";
  c.close();
  EXPECT_EQ(idle.openAfter(kDeadlineMs + 20000), 0);
}

TEST_F(Connected, IdlePeersFromManyAddressesDoNotStarveThePort) {
  constexpr int kDeadlineMs = 10000;
  ditest::HeldFromPeers idle(port, 20, 25);
  EXPECT_EQ(idle.opened(), 500);
  // A ping and a browser's first verb from another address are answered
  // sooner than any held connection is ended for its time, and the held
  // connections cost no session thread.
  const auto askedAt = std::chrono::steady_clock::now();
  for (const std::string& first : {ditest::pingVerb(), ditest::identifyVerb(false)}) {
    Client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_TRUE(c.send(first));
    ditest::Received r;
    EXPECT_EQ(c.recv(&r), 1);
    c.close();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - askedAt, std::chrono::milliseconds(kDeadlineMs));
  EXPECT_LE(threadsOf(run->pid()), idleThreads + 10) << idleThreads << " threads before";
  EXPECT_EQ(idle.openAfter(kDeadlineMs + 20000), 0);
}

TEST_F(Connected, ATermSignalEndsItWithoutAFaultLogged) {
  Client c;
  ASSERT_TRUE(c.connect(port));
  c.close();
  EXPECT_EQ(run->stop(), 0);
  const std::string errors = testsupport::readFile(run->dir.file("log/rvqerror.log"));
  EXPECT_EQ(errors.find("Attempt to free NULL pointer"), std::string::npos) << errors;
  EXPECT_EQ(run->webLog().find("Attempt to free NULL pointer"), std::string::npos) << run->webLog();
}

// ---- Before sign-on ----

// 1 when fd is sent something within ms.
bool answered(int fd, int ms = 10000) {
  pollfd p{fd, POLLIN, 0};
  char buf[256];
  return poll(&p, 1, ms) == 1 && recv(fd, buf, sizeof buf, 0) > 0;
}

// rvqagent in library mode for browsers, its node signed on to the stand-in
// server; port 0 when it did not start.
struct BrowserAgent {
  std::unique_ptr<AgentRun> run = makeRun();
  std::unique_ptr<testsupport::ServerProcess> server;
  std::string token;
  int port = 0;

  void start(const std::vector<std::string>& env = {}) {
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, run->dir.file("srv"), "PINGNODE", "pingpw1"),
              0);
    run->dir.write("profile", "funcmap " + testsupport::funcMapHex({6, 7}) + "\n");
    server = testsupport::startServerOnOptionPort(RVQSERVER_PATH, run->dir);
    ASSERT_GT(server->port(), 0);
    run->serverPort = server->port();
    run->sys("PASSWORD pingpw1\nNODENAME PINGNODE\n");
    port = run->startLibraryForBrowser(run->dir.file("lib.tmp"), &token, env);
    ASSERT_GT(port, 0) << run->err();
  }
};

// Connections that ping before they sign on and then go silent, as many as
// the agent has sessions: a browser that signs on is still served, and none
// of them outlives the sign-on time counted from its accept (120 agent
// seconds; 6 s here).
TEST(BeforeSignOn, PingedConnectionsKeepNeitherTheSessionsNorTheirTime) {
  constexpr int kSecondMs = 50;
  constexpr int kSignOnMs = 120 * kSecondMs;
  BrowserAgent agent;
  agent.start({"RVQAGENT_TEST_SECOND_MS=" + std::to_string(kSecondMs)});
  ASSERT_GT(agent.port, 0);
  AgentRun* run = agent.run.get();
  const int port = agent.port;
  const std::string& token = agent.token;
  std::vector<int> pinged;
  const std::string ping = ditest::pingVerb();
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    for (int i = 0; i < 4; ++i) {
      const int fd = testsupport::connectFrom(source, port);
      ASSERT_GE(fd, 0) << source;
      pinged.push_back(fd);
      ASSERT_EQ(send(fd, ping.data(), ping.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ping.size()));
      EXPECT_TRUE(answered(fd)) << source << " " << i;
    }
  }
  Client browser;
  const auto browserAt = std::chrono::steady_clock::now();
  const std::string why = ditest::connectAndSignOn(browser, port, token);
  EXPECT_TRUE(why.empty()) << why << run->err();
  ASSERT_TRUE(browser.send(ping));
  ditest::Received r;
  EXPECT_EQ(browser.recv(&r), 1);
  EXPECT_EQ(r.code, 0x10a00u);
  // Every pinged connection has been ended by then (the sign-on time, or
  // room for a newer one).
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSignOnMs + 20000);
  for (int fd : pinged) {
    pollfd p{fd, POLLIN, 0};
    char buf[256];
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < end) {
      if (poll(&p, 1, 100) == 1) closed = recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0;
    }
    EXPECT_TRUE(closed);
    close(fd);
  }
  // The browser that signed on is not bound by that time.
  std::this_thread::sleep_until(browserAt + std::chrono::milliseconds(kSignOnMs + 500));
  ASSERT_TRUE(browser.send(ping));
  EXPECT_EQ(browser.recv(&r), 1);
  EXPECT_EQ(r.code, 0x10a00u);
  browser.close();
  EXPECT_EQ(run->stop(), 0);
}

// A stream of connections from 127.0.0.41-44, each pinged once and then
// held, as a peer that keeps opening new ones would: each one admitted past
// the agent's bound of sessions not signed on ends one of those.
class PingStream {
 public:
  explicit PingStream(int port) : port_(port) {}
  ~PingStream() {
    for (int fd : open_) close(fd);
  }
  PingStream(const PingStream&) = delete;
  PingStream& operator=(const PingStream&) = delete;

  // Opens one more and waits for the answer to its ping: by then the agent
  // has admitted it and made its room.
  bool next() {
    const std::string source = "127.0.0." + std::to_string(41 + opened_++ % 4);
    const int fd = testsupport::connectFrom(source.c_str(), port_);
    if (fd < 0) return false;
    open_.push_back(fd);
    const std::string ping = ditest::pingVerb();
    return send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ping.size()) &&
           answered(fd);
  }
  // Those of them the agent has ended so far.
  int ended() {
    for (auto at = open_.begin(); at != open_.end();) {
      char buf[256];
      const ssize_t n = recv(*at, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        close(*at);
        at = open_.erase(at);
        ++ended_;
      } else {
        ++at;
      }
    }
    return ended_;
  }

 private:
  int port_;
  int opened_ = 0;
  int ended_ = 0;
  std::vector<int> open_;
};

// A browser between its identify and its sign-on while another peer keeps
// opening connections that ping and wait: the sessions the agent ends for
// room are the stream's, never the browser's, however many there are.
TEST(BeforeSignOn, ABrowserInItsSignOnOutlastsAStreamOfPingedConnections) {
  BrowserAgent agent;
  agent.start();
  ASSERT_GT(agent.port, 0);
  AgentRun* run = agent.run.get();
  const int port = agent.port;
  const std::string& token = agent.token;
  // The stream's connections admitted between the identify and the sign-on;
  // all but the bound's worth of the round's sessions (the browser's among
  // them) are ended for room before the sign-on is sent.
  constexpr int kStream = 12;
  constexpr int kEnded = kStream + 1 - AGENT_MAX_UNSIGNED_SESSIONS;
  int signedOn = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Client browser;
    ASSERT_TRUE(browser.connect(port));
    ditest::Received r;
    ASSERT_TRUE(browser.send(ditest::identifyVerb(false)));
    ASSERT_EQ(browser.recv(&r), 1);
    ASSERT_EQ(r.u16(ditest::kIdentifyRespResult), 0u);
    PingStream stream(port);
    for (int i = 0; i < kStream; ++i) ASSERT_TRUE(stream.next()) << i;
    bool browserEnded = false;
    ASSERT_TRUE(waitUntil([&] {
      browserEnded = browserEnded || browser.closesSilently(0);
      return stream.ended() + browserEnded >= kEnded;
    })) << stream.ended() << " of the stream ended";
    EXPECT_FALSE(browserEnded);
    if (!browser.send(ditest::signOnVerb("anyone", token)) || browser.recv(&r) != 1 ||
        r.u16(ditest::kSignOnRespResult) != 0)
      continue;
    ++signedOn;
    // Signed on, it is served.
    ASSERT_TRUE(browser.send(ditest::pingVerb()));
    EXPECT_EQ(browser.recv(&r), 1);
    EXPECT_EQ(r.code, 0x10a00u);
  }
  EXPECT_EQ(signedOn, 10);
  // Without the stream, at once, as the everyday case.
  Client browser;
  const std::string why = ditest::connectAndSignOn(browser, port, token);
  EXPECT_TRUE(why.empty()) << why;
  browser.close();
  EXPECT_EQ(run->stop(), 0);
}

// ---- The web log ----

TEST(WebLog, LinesGoToTheLogDirectoryWithDateTimeAndProgram) {
  auto run = makeRun();
  const std::string file = run->dir.file("w.tmp");
  ASSERT_TRUE(run->startLibrary({"0", "0", "", "a", file}));
  ASSERT_GT(run->resultPort(file), 0);
  ASSERT_TRUE(waitUntil([&] { return run->webLog().find("Web Client Agent") != std::string::npos; }));
  const std::string log = run->webLog();
  EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)[0-9/]+ +[0-9:]+ \\(rvqagent\\) QBS[0-9]+I Web Client Agent\n")))
      << log;
}

TEST(WebLog, WithoutLogDirectoryTheCurrentDirectory) {
  auto run = makeRun();
  const std::string file = run->dir.file("w.tmp");
  ASSERT_TRUE(run->startLibrary({"0", "0", "", "a", file}, {"-RVQ_LOG"}));
  ASSERT_GT(run->resultPort(file), 0) << run->err();
  EXPECT_TRUE(waitUntil([&] {
    return testsupport::readFile(run->dir.file("rvqwebcl.log")).find("Web Client Agent") !=
           std::string::npos;
  }));
}

TEST(WebLog, MessagesBeforeTheLogOpensGoToStandardError) {
  auto run = makeRun();
  run->options("NOSUCHOPTION yes\n");
  const std::string file = run->dir.file("e.tmp");
  ASSERT_TRUE(run->startLibrary({"0", "0", "", "a", file}));
  EXPECT_EQ(run->wait(), 1) << run->err();
  EXPECT_TRUE(std::regex_search(run->err(), std::regex("(^|\n)[0-9/]+ +[0-9:]+ \\(rvqagent\\) QBS")))
      << run->err();
}

}  // namespace

namespace {

TEST(WebLog, InstallConsoleFlag) {
  struct Case {
    const char* value;
    const char* inLog;     // a line the web log holds
    bool bannerOnStdout;   // the console's lines are printed on standard output too
  } cases[] = {
      {"0", "Web Client Agent", true},
      {"1", "(rvqagent) Error installing console callback function.\n", false},
      {"2", "(rvqagent) Invalid value for INSTALLCONSOLE testflag.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto run = makeRun();
    run->options(std::string("TESTFLAGS INSTALLCONSOLE:") + c.value + "\n");
    const std::string file = run->dir.file("c.tmp");
    ASSERT_TRUE(run->startLibrary({"0", "0", "", "a", file}));
    ASSERT_GT(run->resultPort(file), 0) << run->err();
    EXPECT_TRUE(waitUntil([&] { return run->webLog().find(c.inLog) != std::string::npos; }))
        << run->webLog();
    EXPECT_EQ(run->out().find("Web Client Agent") != std::string::npos, c.bannerOnStdout)
        << run->out();
  }
}

// ---- The error log ----

// Peers that have not signed on, three hundred times each: a first verb with
// a bad magic byte, and one that declares a length of 0x7FFFFFF0. Each road
// adds less than 2 KB to the error log while the trace holds every line; a
// browser that signed on and then sends a bad verb has its lines logged.
TEST(BeforeSignOn, PeersNotSignedOnAddAFewLinesToTheErrorLog) {
  constexpr size_t kEach = 300;
  auto run = makeRun();
  ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, run->dir.file("srv"), "LOGNODE", "logpw1"),
            0);
  run->dir.write("profile", "funcmap " + testsupport::funcMapHex({6, 7}) + "\n");
  auto server = testsupport::startServerOnOptionPort(RVQSERVER_PATH, run->dir);
  ASSERT_GT(server->port(), 0);
  run->serverPort = server->port();
  run->sys("PASSWORD logpw1\nNODENAME LOGNODE\n");
  const std::string trace = run->dir.file("trace.txt");
  run->options("TRACEFLAGS ERROR\nTRACEFILE " + trace + "\n");
  std::string token;
  const int port = run->startLibraryForBrowser(run->dir.file("lib.tmp"), &token);
  ASSERT_GT(port, 0) << run->err();
  const std::string log = run->dir.file("log/rvqerror.log");
  const std::string badMagic("\x00\x0c\x1d\xa4\x00\x01\x02\x03\x04\x05\x06\x07", 12);
  struct Road {
    const char* what;
    std::string bytes;
    const char* line;
  } const roads[] = {
      {"a bad magic byte", badMagic, "sessRecvVerb(): Invalid verb received."},
      {"a declared length of 0x7FFFFFF0",
       std::string("\x00\x00\x08\xa5\x00\x01\x0a\x00\x7f\xff\xff\xf0", 12),
       "sessRecvVerb(): Verb exceeds allowed length."},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    const size_t logged = testsupport::readFile(log).size();
    for (size_t i = 0; i < kEach; ++i) {
      Client c;
      ASSERT_TRUE(c.connect(port)) << i;
      ASSERT_TRUE(c.send(road.bytes)) << i;
      ASSERT_TRUE(c.closesSilently()) << i;
    }
    EXPECT_LT(testsupport::readFile(log).size() - logged, 2048u)
        << testsupport::readFile(log).substr(logged, 4096);
    EXPECT_EQ(countOf(testsupport::readFile(trace), road.line), kEach);
  }
  Client browser;
  const std::string why = ditest::connectAndSignOn(browser, port, token);
  ASSERT_TRUE(why.empty()) << why << run->err();
  const size_t before = countOf(testsupport::readFile(log), roads[0].line);
  ASSERT_TRUE(browser.send(badMagic));
  EXPECT_TRUE(browser.closesSilently());
  EXPECT_EQ(countOf(testsupport::readFile(log), roads[0].line), before + 1);
  EXPECT_EQ(run->stop(), 0);
}

}  // namespace
