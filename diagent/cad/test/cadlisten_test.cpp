// The daemon's listeners under a peer that holds connections open: idle ones
// on the verb port and HTTP requests whose head comes a byte at a time. The
// browser, the applet's connection request and the schedule prompt of
// everyone else are still served, the held connections end at their
// deadline, and the daemon's threads stay bounded. What peers that are no
// clients can write to the error log is bounded.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "diagent/cad/test/cadrun.h"
#include "diagent/test/heldconns.h"

namespace {

using cadtest::CadRun;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
using cadtest::runs;
using cadtest::waitRuns;
using ditest::threadsOf;
using testsupport::countOf;

// Idle verb connections and slow request heads, `each` of both from every
// one of `peers` addresses: the browser (a head ended by CR LF and one
// by bare line feeds), the applet's connection request and the server's
// prompt from another address are served before a held connection's
// deadline, the daemon's threads stay bounded and every held connection is
// closed in time.
void servedWhileHeld(int peers, int each) {
  // One daemon second is 200 ms: the held connections' deadline (30 daemon
  // seconds for a verb connection's first verb and for a request head) is 6 s.
  constexpr int kSecondMs = 200;
  constexpr int kDeadlineMs = 30 * kSecondMs;
  CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
  cadtest::writeFile(run.dir.file("sched.report"),
                     "VALID\\nPROMPTED\\nDAILY\\nIncremental\\n/home\\n-subdir=yes\\n"
                     "10:00:00 01/02/2027\\n\n");
  run.sys("MANAGEDSERVICES SCHEDULE WEBCLIENT\n");
  run.options("TESTFLAGS NODETACH DISABLECADREGISTRATION\n");
  ASSERT_TRUE(run.start({"RVQCAD_TEST_SECOND_MS=" + std::to_string(kSecondMs)}));
  const int verb = run.port("TCP/IP");
  const int http = run.port("HTTP");
  ASSERT_GT(verb, 0) << run.output();
  ASSERT_GT(http, 0) << run.output();
  // The scheduler waits for the server's prompt.
  ASSERT_TRUE(waitRuns(run, 1)) << run.output();
  ASSERT_TRUE(run.waitFor("QBS1338I")) << run.output();
  const int idleThreads = threadsOf(run.pid());

  ditest::HeldFromPeers idle(verb, peers, each);
  ditest::HeldFromPeers slow(http, peers, each, 2000);
  EXPECT_EQ(idle.opened(), peers * each);
  EXPECT_EQ(slow.opened(), peers * each);
  const Clock::time_point askedAt = Clock::now();

  for (const std::string get :
       {"GET / HTTP/1.0\r\nHost: h:1581\r\n\r\n", "GET / HTTP/1.0\nHost: h\n\n"}) {
    SCOPED_TRACE(get);
    const Bytes page = cadtest::exchange(http, Bytes(get.begin(), get.end()));
    EXPECT_EQ(std::string(page.begin(), page.end()).rfind("HTTP/1.0 302 Redirected\n", 0), 0u);
  }
  const Bytes answer = cadtest::exchange(verb, cadtest::connectionRequest());
  ASSERT_EQ(answer.size(), 44u) << run.output();
  EXPECT_EQ(answer[18] | answer[19], 0);  // the agent started
  const std::string node = "CADNODE";
  cadtest::exchange(verb, cadtest::schedPing(Bytes(node.begin(), node.end())));
  EXPECT_TRUE(waitRuns(run, 2, kDeadlineMs)) << run.output();
  // All of it sooner than a held connection is ended for its time.
  EXPECT_LT(Clock::now() - askedAt, std::chrono::milliseconds(kDeadlineMs));
  // Each listener serves a bounded number of connections at once.
  const int held = threadsOf(run.pid());
  EXPECT_LE(held, idleThreads + 24) << idleThreads << " threads before";
  EXPECT_LT(held, 60);

  EXPECT_EQ(idle.openAfter(kDeadlineMs + 20000), 0);
  EXPECT_EQ(slow.openAfter(kDeadlineMs + 20000), 0);
  EXPECT_EQ(run.stop(), 0);
}

TEST(CadListeners, HeldConnectionsStarveNeitherPortNorTheScheduler) { servedWhileHeld(1, 500); }

// Many peers, each within its own bound: none of them costs a thread
// before its first verb or head is in.
TEST(CadListeners, IdlePeersFromManyAddressesStarveNoListener) { servedWhileHeld(20, 25); }

// The start of a request or verb and then a reset, from a thousand
// connections on each port: the daemon traces them and logs nothing; the
// browser and the applet after them are served.
TEST(CadListeners, ResetsBeforeTheFirstMessageAreNotLogged) {
  CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
  run.options("TESTFLAGS NODETACH DISABLECADREGISTRATION\n");
  ASSERT_TRUE(run.start({"RVQCAD_TEST_SECOND_MS=200"}));
  const int verb = run.port("TCP/IP");
  const int http = run.port("HTTP");
  ASSERT_GT(verb, 0) << run.output();
  ASSERT_GT(http, 0) << run.output();
  const std::string before = run.errorLog();
  // Twelve bytes of each: a head not ended, an extended verb header whose
  // verb goes on.
  const Bytes verbStart = {0, 0, 8, 0xA5, 0, 1, 0x0a, 0, 0, 0, 0x40, 0};
  const std::string headStart = "GET / HTTP/1";
  for (int i = 0; i < 1000; ++i) {
    for (const auto& [port, bytes] :
         {std::pair{http, Bytes(headStart.begin(), headStart.end())}, std::pair{verb, verbStart}}) {
      const int fd = cadtest::connectTo(port);
      ASSERT_GE(fd, 0) << i;
      ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), 12);
      const linger reset{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(fd);
    }
  }
  // Each listener takes its connections in turn: these come after them all.
  const std::string get = "GET / HTTP/1.0\r\nHost: h\r\n\r\n";
  const Bytes page = cadtest::exchange(http, Bytes(get.begin(), get.end()));
  EXPECT_EQ(std::string(page.begin(), page.end()).rfind("HTTP/1.0 302 Redirected\n", 0), 0u);
  const Bytes answer = cadtest::exchange(verb, cadtest::connectionRequest());
  EXPECT_EQ(answer.size(), 44u) << run.output();
  EXPECT_EQ(run.errorLog(), before);
  EXPECT_EQ(run.stop(), 0);
}

// Waits up to ms until the file holds what at least n times.
bool waitCount(const std::string& file, const std::string& what, size_t n, int ms = 5000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (countOf(testsupport::readFile(file), what) < n) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void resetAndClose(int fd) {
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
}

// Peers that are no clients, each road three hundred times: on the verb
// port twelve zero bytes, a bad magic byte and a declared length of
// 0x7FFFFFF0; on the HTTP port a name of a type not served, and a whole head
// whose peer resets before the answer. Each road adds less than 2 KB to the
// error log while the trace holds every line, and an error of the daemon's
// own is logged after them all.
TEST(CadListeners, PeersThatAreNoClientsAddAFewLinesToTheErrorLog) {
  constexpr int kEach = 300;
  CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
  const std::string trace = run.dir.file("trace.txt");
  run.options("TESTFLAGS NODETACH DISABLECADREGISTRATION\nTRACEFLAGS ERROR\nTRACEFILE " + trace +
              "\n");
  ASSERT_TRUE(run.start({"RVQCAD_TEST_SECOND_MS=200"}));
  const int verb = run.port("TCP/IP");
  const int http = run.port("HTTP");
  ASSERT_GT(verb, 0) << run.output();
  ASSERT_GT(http, 0) << run.output();
  const std::string name = "/" + std::string(1270, 'A') + ".zzz";
  const std::string longName = "GET " + name + " HTTP/1.0\r\n\r\n";
  const std::string head = "GET / HTTP/1.0\r\nHost: h\r\n\r\n";
  struct Road {
    const char* what;
    int port;
    Bytes bytes;
    // The line of each connection in the trace; the next connection goes
    // once the daemon closed this one (answered), or once the trace has its
    // line when the peer resets first.
    const char* traced;
    bool resetFirst;
  } const roads[] = {
      {"twelve zero bytes", verb, Bytes(12, 0), "sessRecvVerb(): Invalid verb received.", false},
      {"a bad magic byte",
       verb,
       {0x00, 0x0C, 0x1D, 0xA4, 0, 1, 2, 3, 4, 5, 6, 7},
       "sessRecvVerb(): Invalid verb received.",
       false},
      {"a declared length of 0x7FFFFFF0",
       verb,
       {0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0xFF, 0xF0},
       "sessRecvVerb(): Verb exceeds allowed length.",
       false},
      {"a type not served", http, Bytes(longName.begin(), longName.end()),
       "- file type not allowed.", false},
      {"a reset before the answer", http, Bytes(head.begin(), head.end()), "flushing ht response",
       true},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    const size_t logged = run.errorLog().size();
    const size_t tracedBefore = countOf(testsupport::readFile(trace), road.traced);
    size_t missed = 0;
    for (int i = 0; i < kEach; ++i) {
      const int fd = cadtest::connectTo(road.port);
      ASSERT_GE(fd, 0) << i;
      ASSERT_EQ(send(fd, road.bytes.data(), road.bytes.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(road.bytes.size()));
      if (road.resetFirst) {
        resetAndClose(fd);
        // A daemon that answered before the reset came logs nothing.
        missed += !waitCount(trace, road.traced, tracedBefore + i + 1 - missed);
      } else {
        cadtest::readAll(fd);
        resetAndClose(fd);
      }
    }
    const size_t traced = countOf(testsupport::readFile(trace), road.traced) - tracedBefore;
    if (road.resetFirst) {
      EXPECT_GT(traced, size_t{kEach / 2});
    } else {
      EXPECT_TRUE(waitCount(trace, road.traced, tracedBefore + kEach));
    }
    EXPECT_LT(run.errorLog().size() - logged, 2048u) << run.errorLog().substr(logged, 4096);
  }
  // Every line went to the trace whole.
  const std::string traced = testsupport::readFile(trace);
  EXPECT_EQ(countOf(traced, "sessRecvVerb(): Invalid verb received."), 2u * kEach);
  EXPECT_EQ(countOf(traced, "sessRecvVerb(): length=0000, verb=00,magic=00"), size_t{kEach});
  EXPECT_EQ(countOf(traced, "Invalid file name " + name.substr(1) + " - file type not allowed."),
            size_t{kEach});
  // An error of the daemon's own is logged whatever the peers did.
  run.dir.write("agent.mode", "fail");
  EXPECT_FALSE(cadtest::exchange(verb, cadtest::connectionRequest()).empty()) << run.output();
  EXPECT_NE(run.errorLog().find("Error starting Remote Client Agent."), std::string::npos)
      << run.errorLog();
  EXPECT_EQ(run.stop(), 0);
}

}  // namespace
